// bcftools +breltaphase: gives the phased heterozygous genotypes of all duplicates of one
// individual one orientation per site, chosen by the majority sign of an allelic-shift tag.
#include "breltaphase.h"

#include <getopt.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "bcftools.h"
#include "breltaphase_version.h"
#include "contig_order.h"
#include "host.h"
#include "hts_owners.h"

namespace breltaphase {

const char *usage_text() {
    return "\n"
           "About: Integrates phase information across sample duplicates. (version " BRELTAPHASE_VERSION
           " https://github.com/breltaphase/breltaphase)\n"
           "Usage: bcftools +breltaphase [options] -d <duplicates_file> <in.vcf.gz> [<in2.vcf.gz> ...]\n"
           "\n"
           "Plugin Options:\n"
           "        --vcfs-file <file>          File of list of VCFs files to use\n"
           "    -d, --duplicates <file>         Tab delimited file with list of duplicates\n"
           "        --flipped-regs <file>       Region/sample pairs where the representation is flipped\n"
           "    -c, --custom-tag <string>       Use this tag instead of the default AS\n"
           "        --no-version                Do not append version and command line to the header\n"
           "    -o, --output <file|dir>         Write output to a file [standard output] or directory [.] if "
           "multiple inputs\n"
           "    -O, --output-type u|b|v|z[0-9]  u/b: un/compressed BCF, v/z: un/compressed VCF, 0-9: "
           "compression level [v]\n"
           "    -r, --regions <region>          restrict to comma-separated list of regions\n"
           "    -R, --regions-file <file>       Restrict to regions listed in a file\n"
           "        --regions-overlap 0|1|2     Include if POS in the region (0), record overlaps (1), "
           "variant overlaps (2) [1]\n"
           "    -t, --targets [^]<region>       Similar to -r but streams rather than index-jumps. Exclude "
           "regions with \"^\" prefix\n"
           "    -T, --targets-file [^]<file>    Similar to -R but streams rather than index-jumps. Exclude "
           "regions with \"^\" prefix\n"
           "        --targets-overlap 0|1|2     Include if POS in the region (0), record overlaps (1), "
           "variant overlaps (2) [0]\n"
           "        --threads <int>             Number of extra output compression threads [0]\n"
           "    -s, --samples [^]<list>         Comma separated list of samples to include (or exclude with "
           "\"^\" prefix)\n"
           "    -S, --samples-file [^]<file>    File of samples to include (or exclude with \"^\" prefix)\n"
           "        --force-samples             Only warn about unknown subset samples\n"
           "        --suffix <string>           Append string to output VCF names when working with multiple "
           "VCFs [.phased]\n"
           "    -W, --write-index[=FMT]         Automatically index the output files [off]\n"
           "\n"
           "Example:\n"
           "    bcftools +breltaphase --duplicates dups.tsv file1.bcf file2.bcf\n"
           "\n";
}

namespace {

// ---------------------------------------------------------------------------------------------
// What run() allocates is held by owners (hts_owners.h, and the one below). They are locals of
// run(): error() exits without unwinding, so a fatal error leaves open outputs unfinished
// rather than closing them as if complete.

// The lines of a --vcfs-file list, as hts_readlines() returns them.
struct line_list {
    char **lines = nullptr;
    int n = 0;
    line_list() = default;
    line_list(const line_list &) = delete;
    line_list &operator=(const line_list &) = delete;
    ~line_list() {
        for (int i = 0; i < n; i++) free(lines[i]);
        free(lines);
    }
};

// ---------------------------------------------------------------------------------------------
// Command line

struct settings {
    const char *vcfs_fname = nullptr;  // --vcfs-file: the file listing the inputs
    const char *duplicates_fname = nullptr;
    const char *flipped_regs_fname = nullptr;
    const char *custom_tag = "AS";
    const char *output_fname_dir = nullptr;
    const char *custom_sfx = ".phased";
    int output_type = FT_VCF;
    int clevel = -1;
    int n_threads = 0;
    int record_cmd_line = 1;
    int write_index = 0;
    const char *regions_list = nullptr;
    int regions_is_file = 0;
    int regions_overlap = 1;
    const char *targets_list = nullptr;
    int targets_is_file = 0;
    int targets_overlap = 0;
    int force_samples = 0;
};

// Codes of the long options that have no short letter.
enum long_only : int {
    opt_vcfs_file = 1000,
    opt_flipped_regs,
    opt_threads,
    opt_regions_overlap,
    opt_targets_overlap,
    opt_force_samples,
    opt_no_version,
    opt_suffix,
};

// A whole base-10 number from 0 to 9, else -1.
int parse_level(const char *text) {
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    return *end || errno || v < 0 || v > 9 ? -1 : static_cast<int>(v);
}

void parse_output_type(const char *arg, settings &opts) {
    switch (arg[0]) {
        case 'b': opts.output_type = FT_BCF_GZ; break;
        case 'u': opts.output_type = FT_BCF; break;
        case 'z': opts.output_type = FT_VCF_GZ; break;
        case 'v': opts.output_type = FT_VCF; break;
        default:
            opts.clevel = parse_level(arg);
            if (opts.clevel < 0) error("The output type \"%s\" not recognised\n", arg);
    }
    if (arg[0] && arg[1]) {
        opts.clevel = parse_level(arg + 1);
        if (opts.clevel < 0) error("Could not parse argument: --compression-level %s\n", arg + 1);
    }
}

// "0", "1" or "2" exactly, else -1.
int parse_overlap_digit(const char *arg) {
    return (arg[0] >= '0' && arg[0] <= '2' && !arg[1]) ? arg[0] - '0' : -1;
}

settings parse_command_line(int argc, char **argv) {
    static const struct option loptions[] = {
        {"vcfs-file", required_argument, nullptr, opt_vcfs_file},
        {"duplicates", required_argument, nullptr, 'd'},
        {"flipped-regs", required_argument, nullptr, opt_flipped_regs},
        {"custom-tag", required_argument, nullptr, 'c'},
        {"output", required_argument, nullptr, 'o'},
        {"output-type", required_argument, nullptr, 'O'},
        {"threads", required_argument, nullptr, opt_threads},
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"regions-overlap", required_argument, nullptr, opt_regions_overlap},
        {"targets", required_argument, nullptr, 't'},
        {"targets-file", required_argument, nullptr, 'T'},
        {"targets-overlap", required_argument, nullptr, opt_targets_overlap},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, 'S'},
        {"force-samples", no_argument, nullptr, opt_force_samples},
        {"no-version", no_argument, nullptr, opt_no_version},
        {"suffix", required_argument, nullptr, opt_suffix},
        {"write-index", optional_argument, nullptr, 'W'},
        {nullptr, 0, nullptr, 0}};

    settings opts;
    bool samples_given = false;
    int c;
    while ((c = getopt_long(argc, argv, "h?d:c:o:O:r:R:t:T:s:S:W::", loptions, nullptr)) >= 0) {
        switch (c) {
            case opt_vcfs_file: opts.vcfs_fname = optarg; break;
            case 'd': opts.duplicates_fname = optarg; break;
            case opt_flipped_regs: opts.flipped_regs_fname = optarg; break;
            case 'c': opts.custom_tag = optarg; break;
            case 'o': opts.output_fname_dir = optarg; break;
            case opt_suffix: opts.custom_sfx = optarg; break;
            case 'O': parse_output_type(optarg, opts); break;
            case opt_threads: {
                char *end;
                long n = strtol(optarg, &end, 0);
                if (*end) error("Could not parse argument: --threads %s\n", optarg);
                opts.n_threads = static_cast<int>(n);
                break;
            }
            case 'r': opts.regions_list = optarg; break;
            case 'R':
                opts.regions_list = optarg;
                opts.regions_is_file = 1;
                break;
            case 't': opts.targets_list = optarg; break;
            case 'T':
                opts.targets_list = optarg;
                opts.targets_is_file = 1;
                break;
            case opt_regions_overlap:
                opts.regions_overlap = parse_overlap_digit(optarg);
                if (opts.regions_overlap < 0) error("Could not parse: --regions-overlap %s\n", optarg);
                break;
            case opt_targets_overlap:
                opts.targets_overlap = parse_overlap_digit(optarg);
                if (opts.targets_overlap < 0) error("Could not parse: --targets-overlap %s\n", optarg);
                break;
            case 's':
            case 'S': samples_given = true; break;  // accepted for compatibility only
            case opt_force_samples: opts.force_samples = 1; break;
            case opt_no_version: opts.record_cmd_line = 0; break;
            case 'W':
                opts.write_index = write_index_parse(optarg);
                if (!opts.write_index) error("Unsupported index format '%s'\n", optarg);
                break;
            default: error("%s", usage_text());
        }
    }
    if (!opts.duplicates_fname)
        error("Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n%s",
              usage_text());
    if (samples_given)
        fprintf(
            stderr,
            "Warning: -s/-S are accepted but ignored; no sample subsetting takes place (use bcftools view "
            "-s before or after)\n");
    return opts;
}

// ---------------------------------------------------------------------------------------------
// Leaf helpers

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The index of a sample name in the first header that holds it: {input, sample}, or {-1, -1}.
std::pair<int, int> find_sample(const bcf_srs_t *srs, const char *name) {
    for (int k = 0; k < srs->nreaders; k++) {
        int s = bcf_hdr_id2int(srs->readers[k].header, BCF_DT_SAMPLE, name);
        if (s >= 0) return {k, s};
    }
    return {-1, -1};
}

// Grows an array of ints through htslib, which ends the process, naming the routine, when
// memory runs out.
void grow_ints(int **arr, int n, int *m, const char *func) {
    if (n > *m)
        *m = static_cast<int>(hts_realloc_or_die(static_cast<size_t>(n >= 1 ? n : 1), static_cast<size_t>(*m),
                                                 sizeof *m, sizeof **arr, 0, reinterpret_cast<void **>(arr),
                                                 func));
}

int bad_region_line(const char *msg, const char *line) {
    fprintf(stderr, msg, line);
    return -2;
}

// A 1-based coordinate read by strtod, made 0-based. The region index holds positions up to
// REGIDX_MAX: a larger one, stored clamped, would land every such region on one position.
// Returns -2 after the line's message when the coordinate is not at least 1 or lies beyond.
int zero_based_coordinate(double v, const char *line, uint32_t *pos) {
    if (!(v >= 1.0))
        return bad_region_line("Could not parse reg line, expected 1-based coordinate: %s\n", line);
    if (v >= REGIDX_MAX + 2.0)
        return bad_region_line("Could not parse reg line, coordinate beyond 2147483647: %s\n", line);
    *pos = static_cast<uint32_t>(v) - 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Duplicates file

int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples) {
    htsFile *fp = hts_open(fn, "r");
    if (!fp) error("Could not open %s: %s\n", fn, strerror(errno));

    kstring_t str = KS_INITIALIZE;
    int moff = 0, *off = nullptr;
    int n_ids = 0, n_idxs = 0, m_hdr_ids = 0, m_smpl_ids = 0, m_idxs = 0;
    while (hts_getline(fp, KS_SEP_LINE, &str) > 0) {
        int ncols = ksplit_core(str.s, '\t', &moff, &off);
        grow_ints(hdr_ids, n_ids + ncols, &m_hdr_ids, __func__);
        grow_ints(smpl_ids, n_ids + ncols, &m_smpl_ids, __func__);
        int j = 0;
        for (int i = 0; i < ncols; i++) {
            const char *name = str.s + off[i];
            auto [input, sample] = find_sample(srs, name);
            if (input < 0) {
                if (force_samples) continue;
                error("Cannot find sample %s in the headers\n", name);
            }
            (*hdr_ids)[n_ids + j] = input;
            (*smpl_ids)[n_ids + j] = sample;
            j++;
        }
        n_ids += j;
        grow_ints(idxs, n_idxs + 1, &m_idxs, __func__);
        (*idxs)[n_idxs++] = n_ids;
    }
    free(off);
    ks_free(&str);
    hts_close(fp);
    return n_idxs;
}

// ---------------------------------------------------------------------------------------------
// Flipped-regions file

int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end, void *,
                      void *) {
    const char *ss = line;
    while (*ss && is_space(*ss)) ss++;
    if (!*ss || *ss == '#') return -1;

    const char *se = ss;
    while (*se && !is_space(*se) && *se != ':') se++;
    *chr_beg = const_cast<char *>(ss);
    *chr_end = const_cast<char *>(se - 1);
    if (*se != ':') {
        *beg = 0;
        *end = REGIDX_MAX;
        return 0;
    }

    const char *num = se + 1;
    char *ep;
    double v = strtod(num, &ep);
    if (ep == num) return bad_region_line("Could not parse reg line: %s\n", line);
    if (zero_based_coordinate(v, line, beg) < 0) return -2;

    char c = *ep;
    if (!c || is_space(c)) {
        *end = *beg;
    } else if (!ep[1] || is_space(ep[1])) {
        *end = c == '-' ? REGIDX_MAX : *beg;
    } else {
        num = ep + 1;
        v = strtod(num, &ep);
        if (ep == num) {
            *end = *beg;
        } else if (zero_based_coordinate(v, line, end) < 0) {
            return -2;
        }
    }
    return 0;
}

int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr) {
    int ret = regidx_parse_reg2(line, chr_beg, chr_end, beg, end, payload, usr);
    if (ret < 0) return ret;

    // The sample field: whatever follows the region field and the white space after it.
    const char *ss = line;
    while (*ss && is_space(*ss)) ss++;
    while (*ss && !is_space(*ss)) ss++;
    while (*ss && is_space(*ss)) ss++;
    if (!*ss) return -2;

    auto [input, sample] = find_sample(static_cast<const bcf_srs_t *>(usr), ss);
    if (input < 0) return -1;
    int64_t value = static_cast<int64_t>(static_cast<uint64_t>(input) << 32 | static_cast<uint32_t>(sample));
    memcpy(payload, &value, sizeof value);
    return 0;
}

regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs) {
    // The index is filled line by line here rather than from the file name: the host's reader
    // stops at the first empty line and would silently drop the regions after it.
    hts::regidx_ptr idx(regidx_init(nullptr, flipped_regs_parse, nullptr, sizeof(int64_t), srs));
    if (!idx) return nullptr;
    hts::file_ptr fp(hts_open(fname, "r"));
    if (!fp) return nullptr;
    hts::kstring line;
    int ret;
    while ((ret = hts_getline(fp.get(), KS_SEP_LINE, &line.s)) >= 0) {
        if (!line.s.l) continue;
        if (regidx_insert(idx.get(), line.s.s) < 0) return nullptr;
    }
    if (ret < -1) return nullptr;  // a read error, not the end of the file
    if (regidx_insert(idx.get(), nullptr) < 0) return nullptr;
    return idx.release();
}

// ---------------------------------------------------------------------------------------------
// Output names

std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type) {
    const char *suffix = output_type & FT_BCF ? ".bcf" : output_type & FT_GZ ? ".vcf.gz" : ".vcf";
    // An empty directory means the current one, never the root.
    std::string name = output_dir && *output_dir ? output_dir : ".";
    if (name.back() != '/') name += '/';

    const char *slash = strrchr(input, '/');
    std::string_view base = slash ? slash + 1 : input;
    base.remove_suffix(host::file_ending(base).ending.size());
    name += base;
    name += custom_sfx;
    name += suffix;
    return name;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Init

// The largest end a whole-contig region may have: the synced reader refuses any beyond the
// CSI coordinate limit, 2^44.
constexpr const char *whole_contig_end = "17592186044415";

// Regions of whole contigs, in the given order, as the regions "file" of a data: URL, so that
// every contig name passes whatever characters it holds (a regions string splits at ':' and
// ','). The URL is percent-decoded, so everything but letters and digits is encoded.
std::string whole_contigs_url(const std::vector<std::string> &contigs) {
    std::string text;
    for (const std::string &c : contigs) text += c + "\t1\t" + whole_contig_end + "\n";
    std::string url = "data:,";
    for (char ch : text) {
        if (isalnum(static_cast<unsigned char>(ch))) {
            url += ch;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
            url += hex;
        }
    }
    return url;
}

// walk: the contigs to visit in this order, or null to leave the walk to the reader.
hts::sr_ptr create_reader(const settings &opts, const std::vector<std::string> *walk = nullptr) {
    hts::sr_ptr srs(bcf_sr_init());
    if (!srs) error("Failed to create the synced reader\n");
    if (opts.regions_list) {
        srs->require_index = 1;
        bcf_sr_set_opt(srs.get(), BCF_SR_REGIONS_OVERLAP, opts.regions_overlap);
        if (bcf_sr_set_regions(srs.get(), opts.regions_list, opts.regions_is_file) < 0)
            error("Failed to read the regions: %s\n", opts.regions_list);
    } else if (walk) {
        srs->require_index = 1;
        if (bcf_sr_set_regions(srs.get(), whole_contigs_url(*walk).c_str(), 1) < 0)
            error("Failed to set the order of the contigs\n");
    }
    if (opts.targets_list) {
        bcf_sr_set_opt(srs.get(), BCF_SR_TARGETS_OVERLAP, opts.targets_overlap);
        if (bcf_sr_set_targets(srs.get(), opts.targets_list, opts.targets_is_file, 0) < 0)
            error("Failed to read the targets: %s\n", opts.targets_list);
    }
    if (opts.n_threads && bcf_sr_set_threads(srs.get(), opts.n_threads) < 0)
        error("Failed to create threads\n");
    return srs;
}

// The input names: the --vcfs-file list, the words after the options, or standard input.
std::vector<const char *> input_names(const settings &opts, int argc, char **argv, line_list &listed) {
    static const char *stdin_str = "-";
    std::vector<const char *> filenames;
    if (opts.vcfs_fname) {
        listed.lines = hts_readlines(opts.vcfs_fname, &listed.n);
        if (!listed.lines) error("Failed to read from file %s\n", opts.vcfs_fname);
        if (!listed.n) error("%s", usage_text());
        filenames.assign(listed.lines, listed.lines + listed.n);
    } else if (optind < argc) {
        filenames.assign(argv + optind, argv + argc);
    } else if (!isatty(fileno(stdin))) {
        filenames.push_back(stdin_str);
    } else {
        error("%s", usage_text());
    }
    return filenames;
}

void add_inputs(bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    if (filenames.size() > 1) {
        bcf_sr_set_opt(srs, BCF_SR_REQUIRE_IDX);
        bcf_sr_set_opt(srs, BCF_SR_PAIR_LOGIC, BCF_SR_PAIR_EXACT);
    }
    for (const char *fname : filenames)
        if (!bcf_sr_add_reader(srs, fname))
            error("Error opening %s: %s\n", fname, bcf_sr_strerror(srs->errnum));
}

// With several inputs the synced reader walks the contigs of the first input (a VCF.gz's
// index order, a BCF's header order), then those that later inputs add; an input whose own contig order
// differs from that walk would be written out of its order. Returns the walk that keeps every input's own
// order (see contig_order.h) when it differs from the reader's, none when the reader's serves; stops the run
// when the inputs' orders cannot both be kept.
std::optional<std::vector<std::string>> walk_if_reordered(const bcf_srs_t *srs,
                                                          const std::vector<const char *> &filenames) {
    std::vector<std::vector<std::string>> reader_orders, own_orders;
    for (int i = 0; i < srs->nreaders; i++) {
        reader_orders.push_back(brelta::reader_contigs(srs->readers[i]));
        own_orders.push_back(brelta::own_order(brelta::indexed_contigs(srs->readers[i])));
    }
    brelta::contig_walk walk = brelta::merge_orders(own_orders);
    if (const std::optional<brelta::order_conflict> &c = walk.clash)
        error(
            "Error: the inputs %s and %s order %s and %s differently; sort one of them or give the order "
            "with -r/-R\n",
            filenames[c->first], filenames[c->second], c->before.c_str(), c->after.c_str());
    if (brelta::reader_walk_keeps(reader_orders, walk.contigs)) return std::nullopt;
    return std::move(walk.contigs);
}

// Whether two paths name the same file: the same text, or the same existing file (device and
// inode) however it is reached.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return a == b || (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
}

// Every file the run reads: the inputs and their named indexes, the --vcfs-file list, the
// duplicates and flipped-regions files, and the regions and targets files.
std::vector<std::string> files_read(const std::vector<const char *> &filenames, const settings &opts) {
    std::vector<std::string> read;
    for (const char *f : filenames) {
        if (!strcmp(f, "-")) continue;
        // htslib opens the part before "##idx##" and takes the part after it as the index.
        const auto [data, index] = host::split_index_name(f);
        read.emplace_back(data);
        if (!index.empty()) read.emplace_back(index);
    }
    // A leading "^" excludes the targets listed in the file that follows it.
    const char *targets_file = !opts.targets_is_file         ? nullptr
                               : opts.targets_list[0] == '^' ? opts.targets_list + 1
                                                             : opts.targets_list;
    for (const char *f : {opts.vcfs_fname, opts.duplicates_fname, opts.flipped_regs_fname,
                          opts.regions_is_file ? opts.regions_list : nullptr, targets_file})
        if (f && strcmp(f, "-")) read.emplace_back(f);  // "-" is standard input, not a file
    return read;
}

// The files that writing to `name` creates: the data file and, with -W, its index, named as
// init_index2() names it.
std::vector<std::string> files_written(const std::string &name, const settings &opts) {
    if (name == "-") return {};
    std::vector<std::string> written{std::string(host::split_index_name(name).first)};
    if (opts.write_index) {
        const bool vcf_output = !strchr(hts_bcf_wmode2(opts.output_type, name.c_str()), 'b');
        written.push_back(host::index_for(name, opts.write_index, vcf_output).name);
    }
    return written;
}

// Stops the run, before any output is opened, when an output would overwrite a file the run
// reads or when two outputs would be the same file.
void check_outputs(const std::vector<std::string> &names, const std::vector<const char *> &filenames,
                   const settings &opts) {
    const std::vector<std::string> read = files_read(filenames, opts);
    std::vector<std::vector<std::string>> written(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        written[i] = files_written(names[i], opts);
        for (const std::string &out : written[i]) {
            for (const std::string &in : read)
                if (same_file(out, in))
                    error("Error: the output %s would overwrite %s, which this run reads\n", out.c_str(),
                          in.c_str());
            for (size_t k = 0; k < i; k++)
                for (const std::string &earlier : written[k])
                    if (same_file(earlier, out))
                        error("Error: the inputs %s and %s would both be written to %s\n", filenames[k],
                              filenames[i], out.c_str());
        }
    }
}

struct output_file {
    hts::file_ptr fh;
    hts::cstr_ptr index_fname;
};

std::vector<output_file> open_outputs(const settings &opts, const std::vector<const char *> &filenames,
                                      bcf_srs_t *srs, int argc, char **argv) {
    const size_t n_files = filenames.size();
    // One input without --output goes to standard output, which has no name.
    const bool to_stdout = n_files == 1 && !opts.output_fname_dir;
    std::vector<std::string> names(n_files);
    for (size_t i = 0; i < n_files; i++) {
        if (n_files > 1)
            names[i] = output_name(opts.output_fname_dir, filenames[i], opts.custom_sfx, opts.output_type);
        else
            names[i] = to_stdout ? "-" : opts.output_fname_dir;
    }
    check_outputs(names, filenames, opts);

    std::vector<output_file> outs(n_files);
    for (size_t i = 0; i < n_files; i++) {
        output_file &out = outs[i];
        const char *fname = to_stdout ? nullptr : names[i].c_str();
        const char *opened = names[i].c_str();
        char wmode[8];
        set_wmode(wmode, opts.output_type, fname, opts.clevel);
        out.fh.reset(hts_open(opened, wmode));
        if (!out.fh) error("[%s] Error: cannot write to \"%s\": %s\n", "run", opened, strerror(errno));
        if (opts.n_threads) hts_set_opt(out.fh.get(), HTS_OPT_THREAD_POOL, srs->p);

        bcf_hdr_t *hdr = srs->readers[i].header;
        if (opts.record_cmd_line) bcf_hdr_append_version(hdr, argc, argv, "bcftools_plugin");
        if (bcf_hdr_write(out.fh.get(), hdr) < 0) error("Unable to write to output VCF file\n");
        char *index_fname = nullptr;
        int ret = init_index2(out.fh.get(), hdr, fname, &index_fname, opts.write_index);
        out.index_fname.reset(index_fname);
        if (ret < 0) error("Error: failed to initialise index for %s\n", opened);
    }
    return outs;
}

// ---------------------------------------------------------------------------------------------
// Finish

// What a close failure names: the --output value, "stdout" for "-" or for standard output, and
// "." for the current directory that several outputs go to without --output.
const char *close_name(const settings &opts, size_t n_files) {
    if (opts.output_fname_dir && *opts.output_fname_dir)
        return strcmp(opts.output_fname_dir, "-") ? opts.output_fname_dir : "stdout";
    return n_files > 1 ? "." : "stdout";
}

// An input without the bgzip EOF block has most often been cut short. The synced reader only
// warns, and the next input added clears its note of it, so each input is asked itself, before
// any output exists. Reading such an input with threads can also hang htslib 1.16 in a seek.
// Plain gzip has no EOF block (its own trailer shows truncation as a read error), and inputs
// that cannot be checked (a pipe on standard input) pass.
void check_inputs_complete(const bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    for (size_t i = 0; i < filenames.size(); i++) {
        BGZF *bgzf = hts_get_bgzfp(srs->readers[i].file);
        if (bgzf && !bgzf->is_gzip && bgzf_check_EOF(bgzf) == 0)
            error("Error: failed to read %s: %s\n", filenames[i], bcf_sr_strerror(no_eof));
    }
}

// A read error ends the record loop like the end of the inputs: it must not pass for one. The
// synced reader notes errors of the BCF and VCF parsers, but not one in the compression layer
// of a VCF input, and never which input failed; so each input's own state is asked first. Its
// missing-EOF note was judged by check_inputs_complete.
void check_read_errors(const bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    for (size_t i = 0; i < filenames.size(); i++) {
        const BGZF *bgzf = hts_get_bgzfp(srs->readers[i].file);
        if (bgzf && bgzf->errcode)
            error("Error: failed to read %s: truncated or corrupt compressed data\n", filenames[i]);
    }
    if (srs->errnum && srs->errnum != no_eof)
        error("Error: failed to read %s: %s\n", srs->nreaders == 1 ? filenames[0] : "the inputs",
              bcf_sr_strerror(srs->errnum));
}

void finish_outputs(std::vector<output_file> &outs, const settings &opts) {
    const char *what = close_name(opts, outs.size());
    for (output_file &out : outs) {
        if (opts.write_index && bcf_idx_save(out.fh.get()) < 0) {
            if (hts_close(out.fh.release()) != 0) error("Close failed %s\n", what);
            error("Error: cannot write to index %s\n", out.index_fname.get());
        }
        out.index_fname.reset();
        if (hts_close(out.fh.release()) != 0) error("Close failed %s\n", what);
    }
}

// After the steps of a site: every record to its own input's output.
void write_records(const bcf_srs_t *srs, std::vector<output_file> &outs) {
    for (int i = 0; i < srs->nreaders; i++) {
        if (!srs->has_line[i]) continue;
        if (bcf_write(outs[static_cast<size_t>(i)].fh.get(), srs->readers[i].header,
                      srs->readers[i].buffer[0]) < 0)
            error("Unable to write to output VCF file\n");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The per-site steps

namespace {

// The sorted runs of the samples whose flag is set.
std::vector<sample_run> runs_of(const char *flag, int n) {
    std::vector<sample_run> runs;
    for (int s = 0; s < n; s++) {
        if (!flag[s]) continue;
        if (!runs.empty() && runs.back().end == s)
            runs.back().end++;
        else
            runs.push_back({s, s + 1});
    }
    return runs;
}

// A simple pair as two cells, the smaller first; the inputs and samples they stand for.
struct cell_pair {
    int a, b;
    int in_a, in_b, smpl_a, smpl_b;
};

// Regular runs shorter than this are settled as scattered pairs: gathered, the loop of
// parallel pairs handles them at full width.
constexpr int min_regular_run = 16;

// Fewer scattered pairs than this cost less one by one than gathered.
constexpr int min_gathered_run = 4;

// Gathered pairs are settled in whole vectors: up to the next multiple of 16 pairs, the rest
// being whatever an earlier run left there, which is settled but never put back.
constexpr int padded_pairs(int n) { return (n + 15) / 16 * 16; }

// The samples of pair k of a run.
std::pair<int, int> pair_samples(const pair_run &r, int k, const phase_state &st) {
    switch (r.layout) {
        case pair_layout::parallel: return {r.a + k, r.b + k};
        case pair_layout::adjacent: return {r.a + 2 * k, r.a + 2 * k + 1};
        default: {
            const auto j = static_cast<size_t>(r.first + k);
            return {st.scattered_a[j], st.scattered_b[j]};
        }
    }
}

// Joins the pairs, in cell order, into runs of the layouts the pair loops know. A pair's
// members vote only with each other, so the pairs may be settled in any order.
void lay_out_pairs(std::vector<cell_pair> pairs, phase_state &st) {
    // Sorted through pointers: C++20 compares vector iterators with a standard-library
    // symbol that an unoptimised build would otherwise export from the plugin.
    std::sort(pairs.data(), pairs.data() + pairs.size(),
              [](const cell_pair &x, const cell_pair &y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    std::vector<pair_run> runs;
    for (const cell_pair &p : pairs) {
        if (!runs.empty()) {
            pair_run &r = runs.back();
            const bool same_inputs = r.in_a == p.in_a && r.in_b == p.in_b;
            const bool next_parallel = p.smpl_a == r.a + r.n && p.smpl_b == r.b + r.n;
            const bool next_adjacent =
                r.in_a == r.in_b && r.b == r.a + 1 && p.smpl_a == r.a + 2 * r.n && p.smpl_b == p.smpl_a + 1;
            if (same_inputs && next_parallel && (r.n == 1 || r.layout == pair_layout::parallel)) {
                r.layout = pair_layout::parallel;
                r.n++;
                continue;
            }
            if (same_inputs && next_adjacent && (r.n == 1 || r.layout == pair_layout::adjacent)) {
                r.layout = pair_layout::adjacent;
                r.n++;
                continue;
            }
        }
        runs.push_back({p.in_a, p.in_b, p.smpl_a, p.smpl_b, 0, 1, pair_layout::parallel});
    }

    // The short runs' pairs, one scattered run per pair of inputs.
    struct scattered_pair {
        int in_a, in_b, a, b;
    };
    std::vector<scattered_pair> scattered;
    for (const pair_run &r : runs) {
        if (r.n >= min_regular_run) {
            st.pair_runs.push_back(r);
            continue;
        }
        for (int k = 0; k < r.n; k++) {
            const auto [a, b] = pair_samples(r, k, st);
            scattered.push_back({r.in_a, r.in_b, a, b});
        }
    }
    std::stable_sort(scattered.data(), scattered.data() + scattered.size(),
                     [](const scattered_pair &x, const scattered_pair &y) {
                         return x.in_a != y.in_a ? x.in_a < y.in_a : x.in_b < y.in_b;
                     });
    int most = 0;
    for (const scattered_pair &p : scattered) {
        pair_run *r = st.pair_runs.empty() ? nullptr : &st.pair_runs.back();
        if (!r || r->layout != pair_layout::scattered || r->in_a != p.in_a || r->in_b != p.in_b) {
            st.pair_runs.push_back(
                {p.in_a, p.in_b, -1, -1, static_cast<int>(st.scattered_a.size()), 0, pair_layout::scattered});
            r = &st.pair_runs.back();
        }
        st.scattered_a.push_back(p.a);
        st.scattered_b.push_back(p.b);
        most = std::max(most, ++r->n);
    }
    st.gathered_capacity = padded_pairs(most);
    st.gathered_shift.resize(2 * static_cast<size_t>(st.gathered_capacity));
    st.gathered_gt.resize(2 * static_cast<size_t>(st.gathered_capacity) * 2 * sizeof(int32_t));
}

}  // namespace

phase_state make_phase_state(const bcf_srs_t *srs, const char *custom_tag, const duplicate_table &dups) {
    phase_state st;
    st.inputs.resize(static_cast<size_t>(srs->nreaders));
    std::vector<int> first_cell(st.inputs.size());
    int n_cells = 0;
    for (size_t i = 0; i < st.inputs.size(); i++) {
        input_state &in = st.inputs[i];
        in.hdr = srs->readers[i].header;
        in.nsmpl = bcf_hdr_nsamples(in.hdr);
        in.gt_id = bcf_hdr_id2int(in.hdr, BCF_DT_ID, "GT");
        in.as_id = bcf_hdr_id2int(in.hdr, BCF_DT_ID, custom_tag);
        first_cell[i] = n_cells;
        n_cells += in.nsmpl;
    }
    st.turn_codes.assign(static_cast<size_t>(n_cells), 0);
    st.shift_codes.assign(static_cast<size_t>(n_cells), 0);

    const int n_members = dups.n_idxs ? dups.idxs[dups.n_idxs - 1] : 0;
    std::vector<int> cell_of(static_cast<size_t>(n_members)), uses(static_cast<size_t>(n_cells), 0);
    for (size_t j = 0; j < cell_of.size(); j++) {
        cell_of[j] = first_cell[static_cast<size_t>(dups.hdr_ids[j])] + dups.smpl_ids[j];
        uses[static_cast<size_t>(cell_of[j])]++;
    }

    // A two-member group of two samples in no other group is a simple pair; every other group
    // is voted through the code arrays.
    std::vector<char> voter(static_cast<size_t>(n_cells), 0), paired(static_cast<size_t>(n_cells), 0);
    std::vector<cell_pair> pairs;
    int first = 0;
    for (int g = 0; g < dups.n_idxs; first = dups.idxs[g], g++) {
        const int last = dups.idxs[g];
        if (last - first == 2) {
            const auto j = static_cast<size_t>(first);
            size_t ja = j, jb = j + 1;
            if (cell_of[ja] > cell_of[jb]) std::swap(ja, jb);
            const int a = cell_of[ja], b = cell_of[jb];
            if (a != b && uses[static_cast<size_t>(a)] == 1 && uses[static_cast<size_t>(b)] == 1) {
                pairs.push_back(
                    {a, b, dups.hdr_ids[ja], dups.hdr_ids[jb], dups.smpl_ids[ja], dups.smpl_ids[jb]});
                paired[static_cast<size_t>(a)] = paired[static_cast<size_t>(b)] = 1;
                continue;
            }
        }
        for (int j = first; j < last; j++) {
            st.cells.push_back(cell_of[static_cast<size_t>(j)]);
            voter[static_cast<size_t>(cell_of[static_cast<size_t>(j)])] = 1;
        }
        st.group_ends.push_back(static_cast<int>(st.cells.size()));
    }
    lay_out_pairs(std::move(pairs), st);

    for (size_t i = 0; i < st.inputs.size(); i++) {
        input_state &in = st.inputs[i];
        in.turn_arr = st.turn_codes.data() + first_cell[i];
        in.as_arr = st.shift_codes.data() + first_cell[i];
        in.member_runs = runs_of(voter.data() + first_cell[i], in.nsmpl);
        in.pair_member_runs = runs_of(paired.data() + first_cell[i], in.nsmpl);
    }
    return st;
}

void note_flipped_contigs(regidx_t *idx, regitr_t *itr, phase_state &st) {
    for (input_state &in : st.inputs) {
        int n_contigs = in.hdr->n[BCF_DT_CTG];
        in.contig_has_regions.assign(static_cast<size_t>(n_contigs), 0);
        for (int rid = 0; rid < n_contigs; rid++) {
            // A header that numbers its contigs (IDX) can leave ids without a name.
            const char *name = bcf_hdr_id2name(in.hdr, rid);
            if (!name) continue;
            regidx_overlap(idx, name, 0, REGIDX_MAX, itr);
            in.contig_has_regions[static_cast<size_t>(rid)] = regitr_overlap(itr) ? 1 : 0;
        }
    }
}

namespace {

void clear_member_codes(int8_t *codes, const std::vector<sample_run> &runs) {
    for (const sample_run &r : runs) memset(codes + r.begin, 0, static_cast<size_t>(r.end - r.begin));
}

// Each member run is handled at once: a lone member (the scattered members of a few
// duplicates) directly, a longer run through the whole-vector loop, which vectorises but costs
// more to enter than one sample is worth.

// A member run's shift codes, and no turn yet.
template <typename T>
void start_run(const uint8_t *as, int8_t *codes, int8_t *turns, sample_run r) {
    const uint8_t *p = as + sizeof(T) * static_cast<size_t>(r.begin);
    if (r.end - r.begin == 1) {
        codes[r.begin] = allelic_shift_code(brelta::load<T>(p));
        turns[r.begin] = 0;
    } else {
        fill_shift_codes<T>(p, codes + r.begin, r.end - r.begin);
        memset(turns + r.begin, 0, static_cast<size_t>(r.end - r.begin));
    }
}

template <typename T>
void turn_run(uint8_t *gt, const int8_t *turns, sample_run r) {
    uint8_t *p = gt + 2 * sizeof(T) * static_cast<size_t>(r.begin);
    if (r.end - r.begin == 1)
        turn_genotype<T>(p, turns[r.begin]);
    else
        turn_genotypes<T>(p, turns + r.begin, r.end - r.begin);
}

// The pairs' shift values of an input whose record holds them in another width than 8 bits,
// or that has flipped regions here, are shift codes in as_arr until settle_pairs() makes them
// signs; values holds the tag's values in width T.
template <typename T>
void pair_shifts_to_arena(input_state &in, const uint8_t *values) {
    for (const sample_run &r : in.pair_member_runs)
        fill_shift_codes<T>(values + sizeof(T) * static_cast<size_t>(r.begin), in.as_arr + r.begin,
                            r.end - r.begin);
    in.pair_shift = in.as_arr;
}

void clear_pair_shifts(input_state &in) {
    clear_member_codes(in.as_arr, in.pair_member_runs);
    in.pair_shift = in.as_arr;
}

}  // namespace

// Step 1. Only members' codes are computed, but every usable field's type is checked, so that
// a non-integer tag stops the run at its first record whether or not its input has members.
site fill_codes(const bcf_srs_t *srs, phase_state &st) {
    site here;
    for (int i = 0; i < srs->nreaders; i++) {
        input_state &in = st.inputs[static_cast<size_t>(i)];
        in.gt_type = -1;
        in.gt_values = nullptr;
        if (!srs->has_line[i]) {
            clear_member_codes(in.as_arr, in.member_runs);
            clear_pair_shifts(in);
            continue;
        }
        bcf1_t *line = srs->readers[i].buffer[0];
        here.rid = line->rid;
        here.contig = line->rid >= 0 && line->rid < in.hdr->n[BCF_DT_CTG] ? bcf_hdr_id2name(in.hdr, line->rid)
                                                                          : nullptr;
        here.pos = line->pos;
        here.from = &in;

        // Genotypes are read only where they are turned, but a usable field of another type
        // stops the run here, at its first record, as the shift tag does.
        const bcf_fmt_t *gt = bcf_get_fmt_id(line, in.gt_id);
        if (gt && gt->n == 2) {
            brelta::with_int_width(gt->type, []<typename>() {});
            in.gt_type = gt->type;
            in.gt_values = gt->p;
        }

        const bcf_fmt_t *as = bcf_get_fmt_id(line, in.as_id);
        if (as && as->n == 1) {
            brelta::with_int_width(as->type, [&]<typename T>() {
                for (const sample_run &r : in.member_runs) start_run<T>(as->p, in.as_arr, in.turn_arr, r);
                if constexpr (std::is_same_v<T, int8_t>)
                    in.pair_shift = reinterpret_cast<const int8_t *>(as->p);
                else
                    pair_shifts_to_arena<T>(in, as->p);
            });
        } else {
            clear_member_codes(in.as_arr, in.member_runs);
            clear_member_codes(in.turn_arr, in.member_runs);
            clear_pair_shifts(in);
        }
    }
    return here;
}

// Step 2.
void invert_flipped(regidx_t *idx, regitr_t *itr, const site &here, const bcf_srs_t *srs, phase_state &st) {
    // A VCF may name contigs its header lacks; htslib adds them while reading, after the table
    // of contigs with regions was made, so those are always queried.
    const std::vector<char> &has_regions = here.from->contig_has_regions;
    const auto rid = static_cast<size_t>(here.rid);
    if (!here.contig || (rid < has_regions.size() && !has_regions[rid])) return;
    auto pos = static_cast<uint32_t>(here.pos < REGIDX_MAX ? here.pos : REGIDX_MAX);
    regidx_overlap(idx, here.contig, pos, pos, itr);
    while (regitr_overlap(itr)) {
        int64_t payload;
        memcpy(&payload, itr->payload, sizeof payload);
        int input = static_cast<int>(payload >> 32);
        int sample = static_cast<int32_t>(payload & 0xffffffff);
        if (!srs->has_line[input]) continue;
        input_state &in = st.inputs[static_cast<size_t>(input)];
        if (!in.pair_shifts_in_arena())
            pair_shifts_to_arena<int8_t>(in, reinterpret_cast<const uint8_t *>(in.pair_shift));
        int8_t &code = in.as_arr[sample];
        code = brelta::low8(-code);
    }
}

namespace {

constexpr int sign_of(int8_t code) { return (code > 0) - (code < 0); }

// A member's turn becomes the decision of its group when there is one, so a member of several
// groups keeps the last non-zero decision. A product, not a choice: a choice becomes a branch,
// which mispredicts at ties.
inline void note_turn(int8_t &turn, int decision) {
    turn = static_cast<int8_t>(turn + (decision != 0) * (decision - turn));
}

}  // namespace

// Step 4. Members of inputs without a record here have shift codes 0: they count for
// neither sign. The decision is the sign of alt_over - alt_under.
void vote_groups(phase_state &st) {
    // Locals, not members: the byte stores below may alias anything, and through the structs
    // the compiler would reload every pointer after each of them.
    const int *const ends = st.group_ends.data(), *const cells = st.cells.data();
    const int n_groups = static_cast<int>(st.group_ends.size());
    const int8_t *const shift = st.shift_codes.data();
    int8_t *const turn = st.turn_codes.data();
    int first = 0;
    for (int g = 0; g < n_groups; g++) {
        const int last = ends[g];
        int balance = 0;
        for (int j = first; j < last; j++) balance += sign_of(shift[cells[j]]);
        const int decision = majority(balance);
        for (int j = first; j < last; j++) note_turn(turn[cells[j]], decision);
        first = last;
    }
}

namespace {

template <typename T>
uint8_t *genotype_at(const input_state &in, int sample) {
    return in.gt_values + 2 * sizeof(T) * static_cast<size_t>(sample);
}

// The genotype of a side that is turned, or null: a side without genotypes has no address.
template <typename T, bool turned>
uint8_t *genotype_if(const input_state &in, int sample) {
    return turned ? genotype_at<T>(in, sample) : nullptr;
}

// Scattered pairs: their values gathered, settled as parallel pairs, the genotypes put back;
// a few pairs are settled where they are.
template <typename T, bool turn_a, bool turn_b>
void settle_scattered(const pair_run &r, const input_state &in_a, const input_state &in_b, phase_state &st) {
    constexpr size_t gt_size = 2 * sizeof(T);
    const int *const sa = st.scattered_a.data() + r.first, *const sb = st.scattered_b.data() + r.first;
    if (r.n < min_gathered_run) {
        for (int k = 0; k < r.n; k++)
            settle_pair<T, turn_a, turn_b>(in_a.pair_shift[sa[k]], in_b.pair_shift[sb[k]],
                                           genotype_if<T, turn_a>(in_a, sa[k]),
                                           genotype_if<T, turn_b>(in_b, sb[k]));
        return;
    }
    const int n = padded_pairs(r.n);
    int8_t *const shift_a = st.gathered_shift.data(), *const shift_b = shift_a + st.gathered_capacity;
    uint8_t *const ga = st.gathered_gt.data(), *const gb =
                                                   ga + gt_size * static_cast<size_t>(st.gathered_capacity);
    for (int k = 0; k < r.n; k++) {
        shift_a[k] = in_a.pair_shift[sa[k]];
        shift_b[k] = in_b.pair_shift[sb[k]];
        if constexpr (turn_a)
            memcpy(ga + gt_size * static_cast<size_t>(k), genotype_at<T>(in_a, sa[k]), gt_size);
        if constexpr (turn_b)
            memcpy(gb + gt_size * static_cast<size_t>(k), genotype_at<T>(in_b, sb[k]), gt_size);
    }
    settle_parallel_pairs<T, turn_a, turn_b>(shift_a, shift_b, ga, gb, n);
    for (int k = 0; k < r.n; k++) {
        if constexpr (turn_a)
            memcpy(genotype_at<T>(in_a, sa[k]), ga + gt_size * static_cast<size_t>(k), gt_size);
        if constexpr (turn_b)
            memcpy(genotype_at<T>(in_b, sb[k]), gb + gt_size * static_cast<size_t>(k), gt_size);
    }
}

// A run whose turned sides have genotypes of width T here.
template <typename T, bool turn_a, bool turn_b>
void settle_layout(const pair_run &r, const input_state &in_a, const input_state &in_b, phase_state &st) {
    switch (r.layout) {
        case pair_layout::scattered: settle_scattered<T, turn_a, turn_b>(r, in_a, in_b, st); break;
        case pair_layout::parallel:
            settle_parallel_pairs<T, turn_a, turn_b>(in_a.pair_shift + r.a, in_b.pair_shift + r.b,
                                                     genotype_if<T, turn_a>(in_a, r.a),
                                                     genotype_if<T, turn_b>(in_b, r.b), r.n);
            break;
        case pair_layout::adjacent:
            // Both members in one input: both sides have genotypes or neither has.
            if constexpr (turn_a && turn_b)
                settle_adjacent_pairs<T>(in_a.pair_shift + r.a, genotype_at<T>(in_a, r.a), r.n);
            break;
    }
}

void turn_member(const input_state &in, int sample, int8_t turn) {
    brelta::with_int_width(in.gt_type,
                           [&]<typename T>() { turn_genotype<T>(genotype_at<T>(in, sample), turn); });
}

// A run across two inputs whose genotypes differ in width here: member by member.
void settle_run_by_member(const pair_run &r, const input_state &in_a, const input_state &in_b,
                          const phase_state &st) {
    for (int k = 0; k < r.n; k++) {
        const auto [a, b] = pair_samples(r, k, st);
        const int8_t turn = pair_decision(in_a.pair_shift[a], in_b.pair_shift[b]);
        turn_member(in_a, a, turn);
        turn_member(in_b, b, turn);
    }
}

// Shift codes made signs, which read as bytes give what the codes give.
void codes_to_signs(int8_t *codes, int n) {
    for (int s = 0; s < n; s++) codes[s] = static_cast<int8_t>(sign_of(codes[s]));
}

void settle_run(const pair_run &r, const input_state &in_a, const input_state &in_b, phase_state &st) {
    const int type_a = in_a.gt_type, type_b = in_b.gt_type;
    if (type_a < 0 && type_b < 0) return;
    if (type_a >= 0 && type_b >= 0 && type_a != type_b) {
        settle_run_by_member(r, in_a, in_b, st);
        return;
    }
    brelta::with_int_width(type_a >= 0 ? type_a : type_b, [&]<typename T>() {
        if (type_a >= 0 && type_b >= 0)
            settle_layout<T, true, true>(r, in_a, in_b, st);
        else if (type_a >= 0)
            settle_layout<T, true, false>(r, in_a, in_b, st);
        else
            settle_layout<T, false, true>(r, in_a, in_b, st);
    });
}

}  // namespace

// Step 3.
void settle_pairs(phase_state &st) {
    if (st.pair_runs.empty()) return;
    for (input_state &in : st.inputs)
        if (in.pair_shifts_in_arena())
            for (const sample_run &r : in.pair_member_runs)
                codes_to_signs(in.as_arr + r.begin, r.end - r.begin);
    for (const pair_run &r : st.pair_runs)
        settle_run(r, st.inputs[static_cast<size_t>(r.in_a)], st.inputs[static_cast<size_t>(r.in_b)], st);
}

// Step 5: in the record's own unpacked data, so that it is written without
// re-encoding.
void rewrite_genotypes(phase_state &st) {
    for (input_state &in : st.inputs) {
        if (in.gt_type < 0 || in.member_runs.empty()) continue;
        brelta::with_int_width(in.gt_type, [&]<typename T>() {
            for (const sample_run &r : in.member_runs) turn_run<T>(in.gt_values, in.turn_arr, r);
        });
    }
}

void phase_site(const bcf_srs_t *srs, regidx_t *idx, regitr_t *itr, phase_state &st) {
    site here = fill_codes(srs, st);
    if (idx) invert_flipped(idx, itr, here, srs, st);
    settle_pairs(st);
    if (st.group_ends.empty()) return;
    vote_groups(st);
    rewrite_genotypes(st);
}

}  // namespace breltaphase

// ---------------------------------------------------------------------------------------------
// Entry points

extern "C" {

BRELTA_EXPORT const char *about() { return "Integrates phase information across sample duplicates.\n"; }

BRELTA_EXPORT int run(int argc, char **argv) {
    using namespace breltaphase;
    const settings opts = parse_command_line(argc, argv);

    // Declared before the outputs so that it is destroyed after them: the outputs share the
    // reader's thread pool.
    hts::sr_ptr srs = create_reader(opts);
    line_list listed;
    const std::vector<const char *> filenames = input_names(opts, argc, argv, listed);
    add_inputs(srs.get(), filenames);
    check_inputs_complete(srs.get(), filenames);
    if (filenames.size() > 1 && !opts.regions_list) {
        if (std::optional<std::vector<std::string>> walk = walk_if_reordered(srs.get(), filenames)) {
            // The walk is set before any input is added: the inputs are added again.
            srs.reset();
            srs = create_reader(opts, &*walk);
            add_inputs(srs.get(), filenames);
        }
    }

    duplicate_table dups;
    dups.n_idxs = read_duplicates(opts.duplicates_fname, srs.get(), &dups.hdr_ids, &dups.smpl_ids, &dups.idxs,
                                  opts.force_samples);
    phase_state st = make_phase_state(srs.get(), opts.custom_tag, dups);

    hts::regidx_ptr flipped_regs_idx;
    hts::regitr_ptr flipped_regs_itr;
    if (opts.flipped_regs_fname) {
        flipped_regs_idx.reset(load_flipped_regs(opts.flipped_regs_fname, srs.get()));
        if (!flipped_regs_idx)
            error("Error: failed to read flipped region file: --flipped-regs %s\n", opts.flipped_regs_fname);
        flipped_regs_itr.reset(regitr_init(flipped_regs_idx.get()));
        if (!flipped_regs_itr) error("Failed to create the flipped-region iterator\n");
        note_flipped_contigs(flipped_regs_idx.get(), flipped_regs_itr.get(), st);
    }

    std::vector<output_file> outs = open_outputs(opts, filenames, srs.get(), argc, argv);

    while (bcf_sr_next_line(srs.get())) {
        phase_site(srs.get(), flipped_regs_idx.get(), flipped_regs_itr.get(), st);
        write_records(srs.get(), outs);
    }
    check_read_errors(srs.get(), filenames);

    finish_outputs(outs, opts);
    return 0;
}

}  // extern "C"
