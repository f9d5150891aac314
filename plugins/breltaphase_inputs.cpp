#include "breltaphase_inputs.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bcftools.h"
#include "breltaphase.h"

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

// A 1-based coordinate read by strtod, clamped to the region index's 32-bit range so that a
// huge number cannot wrap around into another region. Returns 0 when it is not at least 1.
uint32_t one_based_coordinate(double v) {
    if (!(v >= 1.0)) return 0;
    return v >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(v);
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

// "0", "1" or "2" exactly, else -1.
int parse_overlap_digit(const char *arg) {
    return (arg[0] >= '0' && arg[0] <= '2' && !arg[1]) ? arg[0] - '0' : -1;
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
    uint32_t from = one_based_coordinate(v);
    if (!from) return bad_region_line("Could not parse reg line, expected 1-based coordinate: %s\n", line);
    *beg = from - 1;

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
        } else {
            uint32_t to = one_based_coordinate(v);
            if (!to)
                return bad_region_line("Could not parse reg line, expected 1-based coordinate: %s\n", line);
            *end = to - 1;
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
    regidx_ptr idx(regidx_init(nullptr, flipped_regs_parse, nullptr, sizeof(int64_t), srs));
    if (!idx) return nullptr;
    hts_file_ptr fp(hts_open(fname, "r"));
    if (!fp) return nullptr;
    kstring_box line;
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
// Input options and the synced reader

bool parse_input_option(int c, const char *arg, input_settings &opts) {
    switch (c) {
        case opt_vcfs_file: opts.pathname = arg; break;
        case 'd': opts.duplicates_fname = arg; break;
        case opt_flipped_regs: opts.flipped_regs_fname = arg; break;
        case 'c': opts.custom_tag = arg; break;
        case opt_threads: {
            char *end;
            long n = strtol(arg, &end, 0);
            if (*end) error("Could not parse argument: --threads %s\n", arg);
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

sr_ptr create_reader(const input_settings &opts) {
    sr_ptr srs(bcf_sr_init());
    if (!srs) error("Failed to create the synced reader\n");
    if (opts.regions_list) {
        srs->require_index = 1;
        bcf_sr_set_opt(srs.get(), BCF_SR_REGIONS_OVERLAP, opts.regions_overlap);
        if (bcf_sr_set_regions(srs.get(), opts.regions_list, opts.regions_is_file) < 0)
            error("Failed to read the regions: %s\n", opts.regions_list);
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
    if (opts.pathname) {
        listed.lines = hts_readlines(opts.pathname, &listed.n);
        if (!listed.lines) error("Failed to read from file %s\n", opts.pathname);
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
    for (const char *fname : filenames)
        if (!bcf_sr_add_reader(srs, fname))
            error("Error opening %s: %s\n", fname, bcf_sr_strerror(srs->errnum));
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

flipped_regions open_flipped_regions(const input_settings &opts, bcf_srs_t *srs) {
    flipped_regions flipped;
    if (!opts.flipped_regs_fname) return flipped;
    flipped.idx.reset(load_flipped_regs(opts.flipped_regs_fname, srs));
    if (!flipped.idx)
        error("Error: failed to read flipped region file: --flipped-regs %s\n", opts.flipped_regs_fname);
    flipped.itr.reset(regitr_init(flipped.idx.get()));
    if (!flipped.itr) error("Failed to create the flipped-region iterator\n");
    return flipped;
}

}  // namespace breltaphase
