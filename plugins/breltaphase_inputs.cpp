#include "breltaphase_inputs.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bcftools.h"
#include "breltaphase.h"

namespace breltaphase {

namespace {

// "0", "1" or "2" exactly, else -1.
int parse_overlap_digit(const char *arg) {
    return (arg[0] >= '0' && arg[0] <= '2' && !arg[1]) ? arg[0] - '0' : -1;
}

}  // namespace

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
