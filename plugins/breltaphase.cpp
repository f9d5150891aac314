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

namespace {

// Every sample name of the inputs' headers in one open-addressing table of 8-byte slots, each
// resolved as find_sample() resolves it (the first header that holds it): one look-up per name
// of the duplicates file instead of one per header, each far cheaper than a header's own.
class sample_names {
   public:
    explicit sample_names(const bcf_srs_t *srs) : srs_(srs), first_cells_{0} {
        for (int i = 0; i < srs->nreaders; i++)
            first_cells_.push_back(first_cells_.back() + bcf_hdr_nsamples(srs->readers[i].header));
        const auto n = static_cast<size_t>(first_cells_.back());
        size_t size = 16;
        while (size < n + n / 3) size *= 2;  // at most three slots in four taken
        slots_.assign(size, slot{0, -1});
        for (int i = 0; i < srs->nreaders; i++)
            for (int s = 0; s < bcf_hdr_nsamples(srs->readers[i].header); s++) {
                const char *name = srs->readers[i].header->samples[s];
                const uint32_t h = hash(name);
                slot &at = slots_[probe(name, h)];
                if (at.cell < 0)
                    at = {h, first_cells_[static_cast<size_t>(i)] + s};  // else an earlier header holds it
            }
    }
    // {input, sample}, or {-1, -1}.
    std::pair<int, int> find(const char *name) const {
        const int cell = slots_[probe(name, hash(name))].cell;
        if (cell < 0) return {-1, -1};
        const int input = input_of(cell);
        return {input, cell - first_cells_[static_cast<size_t>(input)]};
    }

   private:
    struct slot {
        uint32_t hash;
        int cell;  // the input's first cell plus the sample index; -1 empty
    };
    static uint32_t hash(const char *name) {
        uint32_t h = 0;
        for (; *name; name++) h = h * 31 + static_cast<unsigned char>(*name);
        return h * 2654435761u;  // spread into the low bits that pick the slot
    }
    // A scan, not a search: there are few inputs, and the synced reader visits them all at every
    // site anyway.
    int input_of(int cell) const {
        int input = 0;
        while (cell >= first_cells_[static_cast<size_t>(input) + 1]) input++;
        return input;
    }
    const char *name_of(int cell) const {
        const int input = input_of(cell);
        return srs_->readers[input].header->samples[cell - first_cells_[static_cast<size_t>(input)]];
    }
    // The slot that holds name, or the empty one where it would go.
    size_t probe(const char *name, uint32_t h) const {
        const size_t mask = slots_.size() - 1;
        for (size_t k = h & mask;; k = (k + 1) & mask) {
            const slot &at = slots_[k];
            if (at.cell < 0 || (at.hash == h && !strcmp(name_of(at.cell), name))) return k;
        }
    }
    const bcf_srs_t *srs_;
    std::vector<int> first_cells_;  // per input, and the total at the end
    std::vector<slot> slots_;
};

}  // namespace

int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples) {
    htsFile *fp = hts_open(fn, "r");
    if (!fp) error("Could not open %s: %s\n", fn, strerror(errno));

    const sample_names names(srs);
    kstring_t str = KS_INITIALIZE;
    int n_ids = 0, n_idxs = 0, m_hdr_ids = 0, m_smpl_ids = 0, m_idxs = 0;
    while (hts_getline(fp, KS_SEP_LINE, &str) > 0) {
        // The names: the runs of characters other than a tab (so empty fields count for
        // nothing), each ended in place.
        for (char *p = str.s; *p;) {
            if (*p == '\t') {
                p++;
                continue;
            }
            const char *name = p;
            while (*p && *p != '\t') p++;
            if (*p) *p++ = '\0';
            auto [input, sample] = names.find(name);
            if (input < 0) {
                if (force_samples) continue;
                error("Cannot find sample %s in the headers\n", name);
            }
            grow_ints(hdr_ids, n_ids + 1, &m_hdr_ids, __func__);
            grow_ints(smpl_ids, n_ids + 1, &m_smpl_ids, __func__);
            (*hdr_ids)[n_ids] = input;
            (*smpl_ids)[n_ids] = sample;
            n_ids++;
        }
        grow_ints(idxs, n_idxs + 1, &m_idxs, __func__);
        (*idxs)[n_idxs++] = n_ids;
    }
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
