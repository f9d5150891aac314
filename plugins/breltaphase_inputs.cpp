#include "breltaphase_inputs.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bcftools.h"
#include "contig_order.h"
#include "file_opening.h"

namespace breltaphase {

namespace {

// The value of --threads: a whole number that fits an int; stops the run on any other.
int parse_threads(const char *arg) {
    char *end;
    errno = 0;
    const long n = strtol(arg, &end, 0);
    if (*end || errno || n < INT_MIN || n > INT_MAX)
        error("Could not parse argument: --threads %s\n--threads takes a whole number up to %d (0: none)\n",
              arg, INT_MAX);
    return static_cast<int>(n);
}

// The value of an overlap option: "0", "1" or "2" exactly; stops the run on any other.
int parse_overlap(const char *option, const char *arg) {
    if (arg[0] < '0' || arg[0] > '2' || arg[1]) error("Could not parse: --%s %s\n", option, arg);
    return arg[0] - '0';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Input options and the synced reader

bool parse_input_option(int c, const char *arg, input_settings &opts) {
    switch (c) {
        case opt_vcfs_file: opts.vcfs_fname = arg; break;
        case 'd': opts.duplicates_fname = arg; break;
        case opt_flipped_regs: opts.flipped_regs_fname = arg; break;
        case 'c': opts.custom_tag = arg; break;
        case opt_threads: opts.n_threads = parse_threads(arg); break;
        case 'r': opts.regions_list = arg; break;
        case 'R':
            opts.regions_list = arg;
            opts.regions_is_file = 1;
            break;
        case 't': opts.targets_list = arg; break;
        case 'T':
            opts.targets_list = arg;
            opts.targets_is_file = 1;
            break;
        case opt_regions_overlap: opts.regions_overlap = parse_overlap("regions-overlap", arg); break;
        case opt_targets_overlap: opts.targets_overlap = parse_overlap("targets-overlap", arg); break;
        case opt_force_samples: opts.force_samples = 1; break;
        default: return false;
    }
    return true;
}

namespace {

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

}  // namespace

hts::sr_ptr create_reader(const input_settings &opts, const std::vector<std::string> *walk) {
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

std::vector<const char *> input_names(const input_settings &opts, int argc, char **argv, line_list &listed,
                                      const char *usage) {
    static const char *stdin_str = "-";
    std::vector<const char *> filenames;
    if (opts.vcfs_fname) {
        listed.lines = hts_readlines(opts.vcfs_fname, &listed.n);
        if (!listed.lines) error("Failed to read from file %s\n", opts.vcfs_fname);
        if (!listed.n) error("%s", usage);
        filenames.assign(listed.lines, listed.lines + listed.n);
    } else if (optind < argc) {
        filenames.assign(argv + optind, argv + argc);
    } else if (!isatty(fileno(stdin))) {
        filenames.push_back(stdin_str);
    } else {
        error("%s", usage);
    }
    return filenames;
}

void add_inputs(bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    if (filenames.size() > 1) {
        bcf_sr_set_opt(srs, BCF_SR_REQUIRE_IDX);
        bcf_sr_set_opt(srs, BCF_SR_PAIR_LOGIC, BCF_SR_PAIR_EXACT);
    }
    for (const char *fname : filenames) {
        errno = 0;
        if (bcf_sr_add_reader(srs, fname)) continue;
        // The reader's text for a failed open is strerror(errno), which htslib may have left stale.
        if (srs->errnum == open_failed)
            error("Error opening %s: %s\n", fname, open_failure(fname, errno, file_kind::variants).c_str());
        error("Error opening %s: %s\n", fname, bcf_sr_strerror(srs->errnum));
    }
}

// An input without the bgzip EOF block has most often been cut short. The synced reader only
// warns, and the next input added clears its note of it, so each input is asked itself, before
// any output exists. Reading such an input with threads can also hang htslib 1.16 in a seek.
// Plain gzip has no EOF block (its own trailer shows truncation as a read error), nor has an
// uncompressed BCF; inputs that cannot be checked (a pipe on standard input) pass.
void check_inputs_complete(const bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    for (size_t i = 0; i < filenames.size(); i++) {
        BGZF *bgzf = hts_get_bgzfp(srs->readers[i].file);
        if (bgzf && bgzf->is_compressed && !bgzf->is_gzip && bgzf_check_EOF(bgzf) == 0)
            error("Error: failed to read %s: %s\n", filenames[i], bcf_sr_strerror(no_eof));
    }
}

namespace {

// What htslib found wrong with a record, from its errcode.
std::string record_fault(int errcode) {
    static constexpr std::pair<int, const char *> faults[] = {
        {BCF_ERR_NCOLS, "its number of columns does not match the header's"},
        {BCF_ERR_LIMITS, "a value beyond what htslib can hold"},
        {BCF_ERR_CHAR, "an invalid character"},
        {BCF_ERR_CTG_INVALID, "a contig name that cannot be declared"},
        {BCF_ERR_TAG_INVALID, "a tag that cannot be declared"},
        {BCF_ERR_CTG_UNDEF, "an undeclared contig"},
        {BCF_ERR_TAG_UNDEF, "an undeclared tag"}};
    std::string text;
    for (const auto &[bit, what] : faults)
        if (errcode & bit) text += (text.empty() ? "" : "; ") + std::string(what);
    return text.empty() ? "a parse error" : text;
}

}  // namespace

input_checks make_input_checks(const bcf_srs_t *srs) {
    input_checks checks;
    for (int i = 0; i < srs->nreaders; i++)
        (srs->readers[i].file->format.format == vcf ? checks.text_inputs : checks.binary_inputs).push_back(i);
    return checks;
}

void stop_at_failed_input(const bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    for (int i = 0; i < srs->nreaders; i++) {
        if (!srs->has_line[i]) continue;
        const bcf1_t *line = srs->readers[i].buffer[0];
        const bcf_hdr_t *hdr = srs->readers[i].header;
        if (!record_failed(line, hdr)) continue;
        const char *contig =
            line->rid >= 0 && line->rid < hdr->n[BCF_DT_CTG] ? bcf_hdr_id2name(hdr, line->rid) : nullptr;
        std::string fault = record_fault(line->errcode & ~repaired_record);
        if (!(line->errcode & ~repaired_record)) {
            char columns[96];
            snprintf(columns, sizeof columns, "%u sample columns where the header has %d", line->n_sample,
                     bcf_hdr_nsamples(hdr));
            fault = columns;
        }
        // A POS that is no number is read as 0 by older htslib, which then names no position.
        if (line->pos < 0)
            error("Error: failed to read %s: the record at %s has no valid POS, and %s\n",
                  filenames[static_cast<size_t>(i)], contig ? contig : "?", fault.c_str());
        error("Error: failed to read %s: the record at %s:%lld has %s\n", filenames[static_cast<size_t>(i)],
              contig ? contig : "?", static_cast<long long>(line->pos) + 1, fault.c_str());
    }
    check_read_errors(srs, filenames);
    error("Error: failed to read the inputs\n");  // not reached: check_read_errors() found the fault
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

namespace {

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

}  // namespace

void keep_contig_orders(hts::sr_ptr &srs, const input_settings &opts,
                        const std::vector<const char *> &filenames) {
    if (filenames.size() < 2 || opts.regions_list) return;
    if (std::optional<std::vector<std::string>> walk = walk_if_reordered(srs.get(), filenames)) {
        // The walk is set before any input is added: the inputs are added again.
        srs.reset();
        srs = create_reader(opts, &*walk);
        add_inputs(srs.get(), filenames);
    }
}

namespace {

// The header id of a FORMAT tag that hdr defines, else -1.
int format_tag_id(const bcf_hdr_t *hdr, const char *tag) {
    const int id = bcf_hdr_id2int(hdr, BCF_DT_ID, tag);
    return id >= 0 && bcf_hdr_idinfo_exists(hdr, BCF_HL_FMT, id) ? id : -1;
}

// A tag that no header defines (-c XS typed for -c AS) leaves every run without a vote, as GT
// defined in none leaves it without a genotype to turn (htslib, assuming it a String when it
// meets it, adds it to the header only then).
void warn_if_undefined(const bcf_srs_t *srs, const char *tag, const char *consequence) {
    for (int i = 0; i < srs->nreaders; i++)
        if (format_tag_id(srs->readers[i].header, tag) >= 0) return;
    fprintf(stderr, "Warning: the FORMAT tag %s is defined in no input's header: %s\n", tag, consequence);
}

// A shift tag declared so that it is never read: of another type than Integer (one declared
// Float stops the run at its first record instead). htslib reads a type it does not know
// (Type=integer) as String. The number of values is the record's own, whatever Number says
// (counted by the site stage's tag_shape_notes).
bool never_read(const bcf_hdr_t *hdr, int id) {
    const auto type = static_cast<int>(bcf_hdr_id2type(hdr, BCF_HL_FMT, id));
    return type != BCF_HT_INT && type != BCF_HT_REAL;
}

// Warns of every input whose header declares the shift tag so that it is never read, naming the
// input and quoting the header line.
void warn_if_never_read(const bcf_srs_t *srs, const std::vector<const char *> &filenames, const char *tag) {
    for (size_t i = 0; i < filenames.size(); i++) {
        bcf_hdr_t *hdr = srs->readers[i].header;
        const int id = format_tag_id(hdr, tag);
        if (id < 0 || !never_read(hdr, id)) continue;
        kstring_t line = KS_INITIALIZE;
        if (bcf_hrec_t *hrec = bcf_hdr_get_hrec(hdr, BCF_HL_FMT, "ID", tag, nullptr))
            bcf_hrec_format(hrec, &line);
        while (line.l && line.s[line.l - 1] == '\n') line.s[--line.l] = '\0';
        fprintf(stderr,
                "Warning: %s declares the FORMAT tag %s so that it is never read (the tag needs to be an "
                "Integer): %s\n",
                filenames[i], tag, line.s ? line.s : "");
        ks_free(&line);
    }
}

// A plain-text input whose last line does not end in a newline has most often been cut short,
// and htslib reads what is left of that line as a record. Only a regular file can be asked
// (standard input too, when it is one); pread() leaves its offset where the reader has it.
void warn_if_last_line_open(const bcf_srs_t *srs, const std::vector<const char *> &filenames) {
    for (size_t i = 0; i < filenames.size(); i++) {
        const htsFormat &format = srs->readers[i].file->format;
        if (format.format != vcf || format.compression != no_compression) continue;
        const bool is_stdin = !strcmp(filenames[i], "-");
        const int fd = is_stdin ? STDIN_FILENO : open(filenames[i], O_RDONLY);
        struct stat st;
        char last = '\n';
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            fprintf(stderr, "Warning: the last line of %s does not end in a newline: %s may be cut short\n",
                    filenames[i], filenames[i]);
        if (fd >= 0 && !is_stdin) close(fd);
    }
}

}  // namespace

std::vector<const char *> open_inputs(hts::sr_ptr &srs, const input_settings &opts, int argc, char **argv,
                                      line_list &listed, const char *usage) {
    std::vector<const char *> filenames = input_names(opts, argc, argv, listed, usage);
    add_inputs(srs.get(), filenames);
    check_inputs_complete(srs.get(), filenames);
    warn_if_last_line_open(srs.get(), filenames);
    keep_contig_orders(srs, opts, filenames);
    warn_if_undefined(srs.get(), opts.custom_tag, "no allelic shift is read, so no genotype can be turned");
    warn_if_undefined(srs.get(), "GT", "no genotype is read, so none can be turned");
    warn_if_never_read(srs.get(), filenames, opts.custom_tag);
    return filenames;
}

bool tag_is_read(const bcf_hdr_t *hdr, const char *tag) {
    const int id = format_tag_id(hdr, tag);
    return id >= 0 && !never_read(hdr, id);
}

// Whether two paths name the same file: the same text, or the same existing file (device and
// inode) however it is reached.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return a == b || (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
}

namespace {

// The index files that htslib would load for the data file `data`, those that exist: its name
// with ".csi" or ".tbi" added, or put in place of its last extension.
void add_local_indexes(std::string_view data, std::vector<std::string> &read) {
    const size_t slash = data.rfind('/'), dot = data.rfind('.');
    const bool has_extension =
        dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    for (const char *ending : {".csi", ".tbi"}) {
        std::string names[] = {std::string(data) + ending,
                               has_extension ? std::string(data.substr(0, dot)) + ending : std::string()};
        for (std::string &name : names)
            if (!name.empty() && access(name.c_str(), F_OK) == 0) read.push_back(std::move(name));
    }
}

}  // namespace

// Every file the run reads: the inputs and their indexes (named, or found beside them), the
// --vcfs-file list, the duplicates and flipped-regions files, and the regions and targets files.
std::vector<std::string> files_read(const std::vector<const char *> &filenames, const input_settings &opts) {
    std::vector<std::string> read;
    for (const char *f : filenames) {
        if (!strcmp(f, "-")) continue;
        // htslib opens the part before "##idx##" and takes the part after it as the index.
        const auto [data, index] = host::split_index_name(f);
        read.emplace_back(data);
        if (!index.empty())
            read.emplace_back(index);
        else
            add_local_indexes(data, read);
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

}  // namespace breltaphase
