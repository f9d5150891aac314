#include "breltaphase_inputs.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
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
#include "breltaphase.h"
#include "breltaphase_site.h"
#include "contig_order.h"

namespace breltaphase {

namespace {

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

// Opens a text file as htslib reads one, errno cleared first so that the errno of a failure is
// the attempt's own.
htsFile *open_text(const char *fn) {
    errno = 0;
    return hts_open(fn, "r");
}

// The kinds of file the plugins open, and whether htslib sees a format as one of them.
enum class file_kind { text, variants };
bool is_kind(const htsFormat &fmt, file_kind kind) {
    if (kind == file_kind::variants) return fmt.format == vcf || fmt.format == bcf;
    switch (fmt.format) {
        case text_format:
        case empty_format:
        case vcf:
        case sam:
        case bed:
        case fasta_format:
        case fastq_format: return true;
        default: return false;
    }
}

// Why htslib would not open fn (err: errno after the attempt) as a file of the kind: for an
// existing regular file of another kind, the format htslib took it for; else the system's reason,
// never that of errno 0.
std::string open_failure(const char *fn, int err, file_kind kind) {
    struct stat st;
    if (stat(fn, &st) == 0 && S_ISREG(st.st_mode))
        if (hFILE *hf = hopen(fn, "r")) {
            htsFormat fmt;
            const bool detected = hts_detect_format2(hf, fn, &fmt) == 0;
            hclose_abruptly(hf);
            if (detected && !is_kind(fmt, kind)) {
                hts::cstr_ptr seen(hts_format_description(&fmt));
                return std::string(kind == file_kind::text ? "not a text file" : "not a VCF or BCF file") +
                       " (htslib reads it as " + (seen ? seen.get() : "another format") + ")";
            }
        }
    return err ? strerror(err) : "cannot be opened";
}

// "0", "1" or "2" exactly, else -1.
int parse_overlap_digit(const char *arg) {
    return (arg[0] >= '0' && arg[0] <= '2' && !arg[1]) ? arg[0] - '0' : -1;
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
                const uint32_t h = hash(name, strlen(name));
                slot &at = slots_[probe(name, h)];
                if (at.cell < 0)
                    at = {h, first_cells_[static_cast<size_t>(i)] + s};  // else an earlier header holds it
            }
    }
    // {input, sample}, or {-1, -1}, of the name of n bytes at name.
    std::pair<int, int> find(const char *name, size_t n) const {
        const int cell = slots_[probe(name, hash(name, n))].cell;
        if (cell < 0) return {-1, -1};
        const int input = input_of(cell);
        return {input, cell - first_cells_[static_cast<size_t>(input)]};
    }

   private:
    struct slot {
        uint32_t hash;
        int cell;  // the input's first cell plus the sample index; -1 empty
    };
    // Of a name of n bytes, read 8 at a time, the last ones as one word that may overlap the one
    // before: names are mostly short, and a byte at a time costs more than the rest of a look-up.
    // Each word is mixed in by a multiply, which carries up only, so the bits are spread down by
    // MurmurHash3's finaliser at the end: the low ones pick the slot.
    static uint32_t hash(const char *text, size_t n) {
        const auto *name = reinterpret_cast<const uint8_t *>(text);
        uint64_t h = n;
        size_t k = 0;
        for (; k + 8 <= n; k += 8) h = (h ^ brelta::load<uint64_t>(name + k)) * 0x9e3779b97f4a7c15u;
        if (k < n) {
            uint64_t last;
            if (n >= 8)
                last = brelta::load<uint64_t>(name + n - 8);
            else if (n >= 4)
                last = brelta::load<uint32_t>(name) | uint64_t{brelta::load<uint32_t>(name + n - 4)} << 32;
            else
                last = uint64_t{name[0]} | uint64_t{name[n / 2]} << 8 | uint64_t{name[n - 1]} << 16;
            h = (h ^ last) * 0x9e3779b97f4a7c15u;
        }
        h = (h ^ h >> 33) * 0xff51afd7ed558ccdu;
        h = (h ^ h >> 33) * 0xc4ceb9fe1a85ec53u;
        return static_cast<uint32_t>(h ^ h >> 33);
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

namespace {

// The names that --force-samples dropped, for one warning line: how many, and the first few.
class dropped_names {
   public:
    void add(const char *name) {
        if (n_++ < shown) names_.emplace_back(name);
    }
    int count() const { return n_; }
    void add_group_emptied() { groups_emptied_++; }
    void warn(const char *fn) const {
        if (!n_) return;
        std::string list;
        for (const std::string &name : names_) list += (list.empty() ? "" : ", ") + name;
        if (n_ > shown) list += ", ...";
        // snprintf, not std::to_string: its digit table would be one more exported symbol.
        char groups[64] = "";
        if (groups_emptied_)
            snprintf(groups, sizeof groups, "; %d group%s no name left", groups_emptied_,
                     groups_emptied_ == 1 ? " has" : "s have");
        fprintf(stderr, "Warning: --force-samples dropped %d name%s of %s that no input holds: %s%s\n", n_,
                n_ == 1 ? "" : "s", fn, list.c_str(), groups);
    }

   private:
    static constexpr int shown = 3;
    int n_ = 0;
    int groups_emptied_ = 0;
    std::vector<std::string> names_;
};

// Warns of every member of a group (members [first, end)) named twice in it: its vote counts
// twice.
void warn_named_twice(const char *fn, int line_no, const bcf_srs_t *srs, const int *hdr_ids,
                      const int *smpl_ids, int first, int end) {
    for (int j = first + 1; j < end; j++) {
        int k = first;
        while (k < j && (hdr_ids[k] != hdr_ids[j] || smpl_ids[k] != smpl_ids[j])) k++;
        if (k == j) continue;
        // Once per name: only at its second naming.
        int earlier = 0;
        for (int m = first; m < j; m++) earlier += hdr_ids[m] == hdr_ids[j] && smpl_ids[m] == smpl_ids[j];
        if (earlier == 1)
            fprintf(stderr,
                    "Warning: the sample %s is named more than once in the group of line %d of %s: its vote "
                    "counts as often\n",
                    srs->readers[hdr_ids[j]].header->samples[smpl_ids[j]], line_no, fn);
    }
}

// After the empty line that ends the duplicates file: warns when lines with text follow it,
// which are not read.
void warn_after_empty_line(htsFile *fp, kstring_t *str, const char *fn, int line_no) {
    int unread = 0, ret;
    while ((ret = hts_getline(fp, KS_SEP_LINE, str)) >= 0) unread += ret > 0;
    if (unread)
        fprintf(stderr,
                "Warning: the empty line %d ends the duplicates file %s: the %d line%s with text after it %s "
                "not read\n",
                line_no, fn, unread, unread == 1 ? "" : "s", unread == 1 ? "is" : "are");
}

}  // namespace

int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples) {
    htsFile *fp = open_text(fn);
    if (!fp) error("Could not open %s: %s\n", fn, open_failure(fn, errno, file_kind::text).c_str());

    const sample_names names(srs);
    kstring_t str = KS_INITIALIZE;
    dropped_names dropped;
    int n_ids = 0, n_idxs = 0, m_hdr_ids = 0, m_smpl_ids = 0, m_idxs = 0, ret;
    while ((ret = hts_getline(fp, KS_SEP_LINE, &str)) > 0) {
        const int first = n_ids, dropped_before = dropped.count();
        // The names: the runs of characters other than a tab (so empty fields count for
        // nothing), each ended in place.
        for (char *p = str.s; *p;) {
            if (*p == '\t') {
                p++;
                continue;
            }
            const char *name = p;
            p += strcspn(p, "\t");
            const auto n = static_cast<size_t>(p - name);
            if (*p) *p++ = '\0';
            auto [input, sample] = names.find(name, n);
            if (input < 0) {
                if (!force_samples) error("Cannot find sample %s in the headers\n", name);
                dropped.add(name);
                continue;
            }
            grow_ints(hdr_ids, n_ids + 1, &m_hdr_ids, __func__);
            grow_ints(smpl_ids, n_ids + 1, &m_smpl_ids, __func__);
            (*hdr_ids)[n_ids] = input;
            (*smpl_ids)[n_ids] = sample;
            n_ids++;
        }
        if (n_ids == first && dropped.count() > dropped_before) dropped.add_group_emptied();
        grow_ints(idxs, n_idxs + 1, &m_idxs, __func__);
        (*idxs)[n_idxs++] = n_ids;
        warn_named_twice(fn, n_idxs, srs, *hdr_ids, *smpl_ids, first, n_ids);
    }
    if (ret == 0) warn_after_empty_line(fp, &str, fn, n_idxs + 1);
    dropped.warn(fn);
    if (!n_idxs) fprintf(stderr, "Warning: the duplicates file %s holds no group\n", fn);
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

namespace {

// Whether a contig is named in an input's header; true when a header names no contig at all
// (htslib adds a VCF's contigs as it reads their records).
bool contig_known(const bcf_srs_t *srs, const std::string &contig) {
    for (int i = 0; i < srs->nreaders; i++) {
        const bcf_hdr_t *hdr = srs->readers[i].header;
        if (!hdr->n[BCF_DT_CTG] || bcf_hdr_name2id(hdr, contig.c_str()) >= 0) return true;
    }
    return false;
}

// The lines of a flipped-regions file skipped for a sample or a contig that no input holds, for
// one warning line: how many, and the first.
class skipped_lines {
   public:
    // Notes line `line_no` when it is skipped so.
    void check(const char *line, int line_no, bcf_srs_t *srs) {
        char *chr_beg, *chr_end;
        uint32_t beg, end;
        int64_t payload;
        const int ret = flipped_regs_parse(line, &chr_beg, &chr_end, &beg, &end, &payload, srs);
        std::string why;
        if (ret == -1 && regidx_parse_reg2(line, &chr_beg, &chr_end, &beg, &end, nullptr, nullptr) == 0) {
            why = "its sample is in no input";
        } else if (ret == 0) {
            const std::string contig(chr_beg, static_cast<size_t>(chr_end - chr_beg + 1));
            if (!contig_known(srs, contig)) why = "its contig " + contig + " is in no input";
        }
        if (why.empty()) return;
        if (n_++) return;
        first_no_ = line_no;
        first_ = why + ": \"" + line + "\"";
    }
    void warn(const char *fname) const {
        if (n_ == 1)
            fprintf(stderr, "Warning: line %d of the flipped-regions file %s is skipped, as %s\n", first_no_,
                    fname, first_.c_str());
        else if (n_)
            fprintf(stderr,
                    "Warning: %d lines of the flipped-regions file %s are skipped, as their sample or contig "
                    "is in "
                    "no input; the first, line %d, as %s\n",
                    n_, fname, first_no_, first_.c_str());
    }

   private:
    int n_ = 0, first_no_ = 0;
    std::string first_;
};

}  // namespace

regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs, std::string *why) {
    // The index is filled line by line here rather than from the file name: the host's reader
    // stops at the first empty line and would silently drop the regions after it.
    hts::regidx_ptr idx(regidx_init(nullptr, flipped_regs_parse, nullptr, sizeof(int64_t), srs));
    if (!idx) return nullptr;
    hts::file_ptr fp(open_text(fname));
    if (!fp) {
        if (why) *why = open_failure(fname, errno, file_kind::text);
        return nullptr;
    }
    hts::kstring line;
    skipped_lines skipped;
    int ret, line_no = 0;
    while ((ret = hts_getline(fp.get(), KS_SEP_LINE, &line.s)) >= 0) {
        line_no++;
        if (!line.s.l) continue;
        if (regidx_insert(idx.get(), line.s.s) < 0) return nullptr;
        skipped.check(line.s.s, line_no, srs);
    }
    if (ret < -1) return nullptr;  // a read error, not the end of the file
    if (regidx_insert(idx.get(), nullptr) < 0) return nullptr;
    skipped.warn(fname);
    return idx.release();
}

// ---------------------------------------------------------------------------------------------
// Input options and the synced reader

bool parse_input_option(int c, const char *arg, input_settings &opts) {
    switch (c) {
        case opt_vcfs_file: opts.vcfs_fname = arg; break;
        case 'd': opts.duplicates_fname = arg; break;
        case opt_flipped_regs: opts.flipped_regs_fname = arg; break;
        case 'c': opts.custom_tag = arg; break;
        case opt_threads: {
            char *end;
            errno = 0;
            long n = strtol(arg, &end, 0);
            if (*end || errno || n < INT_MIN || n > INT_MAX)
                error(
                    "Could not parse argument: --threads %s\n--threads takes a whole number up to %d (0: "
                    "none)\n",
                    arg, INT_MAX);
            opts.n_threads = static_cast<int>(n);
            break;
        }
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
        case opt_regions_overlap:
            opts.regions_overlap = parse_overlap_digit(arg);
            if (opts.regions_overlap < 0) error("Could not parse: --regions-overlap %s\n", arg);
            break;
        case opt_targets_overlap:
            opts.targets_overlap = parse_overlap_digit(arg);
            if (opts.targets_overlap < 0) error("Could not parse: --targets-overlap %s\n", arg);
            break;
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
// (counted by tag_shape_notes).
bool never_read(const bcf_hdr_t *hdr, int id) {
    const int type = bcf_hdr_id2type(hdr, BCF_HL_FMT, id);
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

tag_shape_notes::tag_shape_notes(const bcf_srs_t *srs, const char *tag) : tag_(tag) {
    for (int i = 0; i < srs->nreaders; i++) {
        // A tag declared so that it is never read has had its warning: its values are not counted.
        const int id = format_tag_id(srs->readers[i].header, tag);
        inputs_.emplace_back().tag_id = id >= 0 && !never_read(srs->readers[i].header, id) ? id : -1;
    }
}

void tag_shape_notes::note_site(const bcf_srs_t *srs) {
    for (size_t i = 0; i < inputs_.size(); i++) {
        input_notes &notes = inputs_[i];
        if (notes.tag_id < 0 || !srs->has_line[i]) continue;
        bcf1_t *line = srs->readers[i].buffer[0];
        int n = 1;
        for_each_format_field(line, [&](int id, const format_field &field) {
            if (id == notes.tag_id) n = field.n;
        });
        if (n == 1) [[likely]]
            continue;
        if (!notes.records++) {
            const char *contig = contig_name(srs->readers[i].header, line);
            char pos[24];
            snprintf(pos, sizeof pos, ":%lld", static_cast<long long>(line->pos) + 1);
            notes.first = std::string(contig ? contig : "?") + pos;
        }
    }
}

void tag_shape_notes::warn(const std::vector<const char *> &filenames) const {
    for (size_t i = 0; i < inputs_.size(); i++) {
        const long long n = inputs_[i].records;
        if (!n) continue;
        fprintf(stderr,
                "Warning: %lld record%s of %s carr%s the FORMAT tag %s with other than one value per sample, "
                "so none of %s samples votes there; the first at %s\n",
                n, n == 1 ? "" : "s", filenames[i], n == 1 ? "ies" : "y", tag_, n == 1 ? "its" : "their",
                inputs_[i].first.c_str());
    }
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

flipped_regions open_flipped_regions(const input_settings &opts, bcf_srs_t *srs) {
    flipped_regions flipped;
    if (!opts.flipped_regs_fname) return flipped;
    std::string why;
    flipped.idx.reset(load_flipped_regs(opts.flipped_regs_fname, srs, &why));
    if (!flipped.idx) {
        if (!why.empty()) fprintf(stderr, "Could not open %s: %s\n", opts.flipped_regs_fname, why.c_str());
        error("Error: failed to read flipped region file: --flipped-regs %s\n", opts.flipped_regs_fname);
    }
    flipped.itr.reset(regitr_init(flipped.idx.get()));
    if (!flipped.itr) error("Failed to create the flipped-region iterator\n");
    return flipped;
}

}  // namespace breltaphase
