// How the plugins of this repository read their inputs: the input options, the synced reader
// set up over the inputs and the checks that a run has read them whole.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/synced_bcf_reader.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hts_owners.h"

namespace breltaphase {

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

// What the input options set.
struct input_settings {
    const char *vcfs_fname = nullptr;  // --vcfs-file: the file listing the inputs
    const char *duplicates_fname = nullptr;
    const char *flipped_regs_fname = nullptr;
    const char *custom_tag = "AS";
    int n_threads = 0;
    const char *regions_list = nullptr;
    int regions_is_file = 0;
    int regions_overlap = 1;
    const char *targets_list = nullptr;
    int targets_is_file = 0;
    int targets_overlap = 0;
    int force_samples = 0;
};

// Codes of the long options that have no short letter; each plugin's codes of its own follow
// opt_first_own.
enum long_only : int {
    opt_vcfs_file = 1000,
    opt_flipped_regs,
    opt_threads,
    opt_regions_overlap,
    opt_targets_overlap,
    opt_force_samples,
    opt_first_own,
};

// Takes the value of an input option (getopt code c, its argument arg) into opts; false when c
// is no input option. Stops the run on a bad value.
bool parse_input_option(int c, const char *arg, input_settings &opts);

// The synced reader with the regions, targets and threads asked for; walk: the contigs to
// visit in this order, or null to leave the walk to the reader.
hts::sr_ptr create_reader(const input_settings &opts, const std::vector<std::string> *walk = nullptr);
// The input names: the --vcfs-file list, the words after the options, or standard input; the
// usage text when there is none.
std::vector<const char *> input_names(const input_settings &opts, int argc, char **argv, line_list &listed,
                                      const char *usage);
void add_inputs(bcf_srs_t *srs, const std::vector<const char *> &filenames);
// With several inputs and no -r/-R, the reader made again, when its own walk would not keep
// every input's contig order, to walk the contigs so that it does (contig_order.h); stops the
// run when the inputs' orders cannot both be kept.
void keep_contig_orders(hts::sr_ptr &srs, const input_settings &opts,
                        const std::vector<const char *> &filenames);
// The inputs of a run, as every plugin here opens them: named (the usage text when there are
// none), added to srs, checked for being whole, and walked in an order that keeps each input's
// own. Returns their names.
std::vector<const char *> open_inputs(hts::sr_ptr &srs, const input_settings &opts, int argc, char **argv,
                                      line_list &listed, const char *usage);
// Stops the run, before any output exists, when an input has been cut short.
void check_inputs_complete(const bcf_srs_t *srs, const std::vector<const char *> &filenames);
// Stops the run when the record loop ended on a read error rather than at the end.
void check_read_errors(const bcf_srs_t *srs, const std::vector<const char *> &filenames);

// The errcode bits of a record that htslib repaired as it read it: a contig or a tag that the
// header did not declare, which htslib adds to the header (so a VCF without ##contig lines is
// read).
constexpr int repaired_record = BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF;

// Whether htslib parsed a record with an error it did not repair, or read fewer sample columns
// than its header has (a line cut short).
inline bool record_failed(const bcf1_t *line, const bcf_hdr_t *hdr) {
    return (line->errcode & ~repaired_record) != 0 ||
           line->n_sample != static_cast<uint32_t>(bcf_hdr_nsamples(hdr));
}

[[noreturn, gnu::cold]] void stop_at_failed_input(const bcf_srs_t *srs,
                                                  const std::vector<const char *> &filenames);

// What the record loop checks of each input at every site: only records that htslib parses from
// text (VCF, compressed or not) carry a parse state, and only such an input's compression layer
// fails unseen by the synced reader, which notes a BCF input's read errors itself. A BCF record
// carries its own sample count, which htslib reads without comparing it with the header's.
struct input_checks {
    std::vector<int> text_inputs;
    std::vector<int> binary_inputs;
};
input_checks make_input_checks(const bcf_srs_t *srs);

// Stops the run at the site where an input failed, before anything is written for it: a read
// error the synced reader noted, a text record that htslib parsed with an error, or an error in
// the compression layer of a text input that has no record here (the reader reads ahead, so an
// input's error shows where it delivers no more records).
inline void check_site(const bcf_srs_t *srs, const input_checks &checks,
                       const std::vector<const char *> &filenames) {
    bool failed = srs->errnum && srs->errnum != no_eof;
    for (const int i : checks.text_inputs) {
        const htsFile *file = srs->readers[i].file;
        failed |= srs->has_line[i] ? record_failed(srs->readers[i].buffer[0], srs->readers[i].header)
                                   : file->is_bgzf && file->fp.bgzf->errcode;
    }
    if (failed) [[unlikely]]
        stop_at_failed_input(srs, filenames);
}

// Stops the run at a BCF record of another sample count than its header's, before anything is
// written for its site. The site stage reads no field of such a record, so that a site it finds
// uniform has none: the record loops ask only at the others.
inline void check_sample_counts(const bcf_srs_t *srs, const input_checks &checks,
                                const std::vector<const char *> &filenames) {
    for (const int i : checks.binary_inputs)
        if (srs->has_line[i] && srs->readers[i].buffer[0]->n_sample !=
                                    static_cast<uint32_t>(bcf_hdr_nsamples(srs->readers[i].header)))
            stop_at_failed_input(srs, filenames);
}

// Whether hdr declares the FORMAT tag so that its values are read: defined, and an Integer (a
// Float one stops the run at its first record).
bool tag_is_read(const bcf_hdr_t *hdr, const char *tag);

// Whether two paths name the same file: the same text, or the same existing file.
bool same_file(const std::string &a, const std::string &b);
// Every file the run reads: the inputs and their indexes (named, or found beside them), the
// --vcfs-file list, the duplicates and flipped-regions files, and the regions and targets files.
std::vector<std::string> files_read(const std::vector<const char *> &filenames, const input_settings &opts);

}  // namespace breltaphase
