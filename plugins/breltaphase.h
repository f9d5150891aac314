// Internal routines of the breltaphase plugin, visible to its tests but not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include "brelta.h"
#include "regidx.h"

namespace breltaphase {

const char *usage_text();

// The duplicate table: members (input index, sample index) of every group, groups in file
// order; idxs[g] is the end offset of group g.
struct duplicate_table {
    int *hdr_ids = nullptr, *smpl_ids = nullptr, *idxs = nullptr;
    int n_idxs = 0;
    duplicate_table() = default;
    duplicate_table(const duplicate_table &) = delete;
    duplicate_table &operator=(const duplicate_table &) = delete;
    ~duplicate_table() {
        free(hdr_ids);
        free(smpl_ids);
        free(idxs);
    }
};

// Reads the duplicates file into the three arrays (null on entry) and returns the number of
// groups. Stops the run when the file cannot be opened or a name is unknown (unless
// force_samples drops it).
int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples);

// Region field of a flipped-regions line; -1 blank or comment, -2 bad coordinate, 0 region.
int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg,
                      uint32_t *end, void *payload, void *usr);
// A whole flipped-regions line; the payload is input index << 32 | sample index.
int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg,
                       uint32_t *end, void *payload, void *usr);
// The index of the flipped regions of a file, or null when the file cannot be read or a line
// is rejected.
regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs);

// Output name of an input when there are several inputs: dir/base-without-ending+sfx+ext.
std::string output_name(const char *output_dir, const char *input, const char *custom_sfx,
                        int output_type);

// A run of consecutive sample indexes, [begin, end).
struct sample_run {
    int begin, end;
};

// The per-input part of the record loop's working state.
struct input_state {
    bcf_hdr_t *hdr = nullptr;
    int nsmpl = 0;
    int gt_id = -1, as_id = -1;  // header ids of GT and of the shift tag, -1 when undefined
    // This input's codes, one per sample, inside the arrays of phase_state: the shift codes,
    // and the orientation the vote gives (1 lower allele first, -1 higher first, 0 none).
    int8_t *turn_arr = nullptr, *as_arr = nullptr;
    // The samples that belong to some duplicate group, as sorted runs: only their codes are
    // ever read and only their genotypes can change. Consecutive members are one run, so
    // that their codes and genotypes are handled by loops over contiguous data.
    std::vector<sample_run> member_runs;
    // Per contig id of the header: whether any flipped region lies on it.
    std::vector<char> contig_has_regions;
};

// The working state of the record loop, sized once at start-up; nothing is allocated per site.
struct phase_state {
    std::vector<input_state> inputs;
    // Every input's codes, input after input, so that a member is a single index (its cell).
    std::vector<int8_t> turn_codes, shift_codes;
    std::vector<int> cells;  // per duplicate-table entry: the member's cell

    phase_state() = default;
    phase_state(phase_state &&) = default;
    phase_state(const phase_state &) = delete;  // the inputs point into the code arrays
    phase_state &operator=(const phase_state &) = delete;
};

// The working state for the synced reader's inputs and the duplicate table.
phase_state make_phase_state(const bcf_srs_t *srs, const char *custom_tag, const duplicate_table &dups);

// Notes, per contig of every input's header, whether a flipped region lies on it.
void note_flipped_contigs(regidx_t *idx, regitr_t *itr, phase_state &st);

// The site the synced reader is at, for the flipped-region query.
struct site {
    const char *contig = nullptr;  // null when the record's contig is not in its header
    int64_t pos = -1;              // 0-based
    int rid = -1;
    const input_state *from = nullptr;  // the input whose record gave contig and pos
};

// The four steps of a site, in this order:
// 1. the shift codes of the members of every input (0 for inputs without a record here, so
//    that they do not vote), and no turn yet;
site fill_codes(const bcf_srs_t *srs, phase_state &st);
// 2. the shift codes of samples whose flipped regions cover the site, negated;
void invert_flipped(regidx_t *idx, regitr_t *itr, const site &here, const bcf_srs_t *srs, phase_state &st);
// 3. each group's majority sign, when there is one, noted as the turn of its members;
void vote_groups(const duplicate_table &dups, phase_state &st);
// 4. the phased heterozygous members turned in place (then the records are written).
void rewrite_genotypes(const bcf_srs_t *srs, phase_state &st);

// The shift code of one tag value: its low byte, 0 when missing or vector-end.
template <typename T>
inline int8_t allelic_shift_code(T v) {
    using traits = brelta::bcf_int_traits<T>;
    return v == traits::missing || v == traits::vector_end ? 0 : brelta::low8(v);
}

template <typename T>
inline void fill_shift_codes(const uint8_t *p, int8_t *codes, int nsmpl) {
    for (int s = 0; s < nsmpl; s++, p += sizeof(T)) codes[s] = allelic_shift_code(brelta::load<T>(p));
}

// Turns one sample's genotype (two stored values at p) to agree with its phase code; a
// turned genotype carries the phased bit on both values. Branch-free, as genotype_phase().
template <typename T>
inline void orient_genotype(uint8_t *p, int8_t code) {
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const int a0 = gt0 >> 1, a1 = gt1 >> 1;
    const bool swap = ((code == brelta::phase_lower_first) & (a0 > a1)) |
                      ((code == brelta::phase_higher_first) & (a0 < a1));
    brelta::store<T>(p, swap ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), swap ? static_cast<T>(gt0 | 1) : gt1);
}

template <typename T>
inline void orient_genotypes(uint8_t *p, const int8_t *codes, int nsmpl) {
    for (int s = 0; s < nsmpl; s++, p += 2 * sizeof(T)) orient_genotype<T>(p, codes[s]);
}

// A phased heterozygote's phase code becomes a group's decision, when there is one. A
// product, not a choice: the compiler makes a choice a branch, which mispredicts at ties.
inline void take_decision(int8_t &code, int decision) {
    const int turn = ((code == brelta::phase_lower_first) | (code == brelta::phase_higher_first)) & (decision != 0);
    code = static_cast<int8_t>(code + turn * (decision - code));
}

// Turns a member's genotype to the orientation its groups chose (turn 1: lower allele index
// first, -1: higher first, 0: as it is): its phase code, as the vote leaves it, then the
// rewrite, without storing the code. Written from the same branch-free pieces, it vectorises
// over a run of members.
template <typename T>
inline void turn_genotype(uint8_t *p, int8_t turn) {
    int8_t code = brelta::genotype_phase(brelta::load<T>(p), brelta::load<T>(p + sizeof(T)));
    take_decision(code, turn);
    orient_genotype<T>(p, code);
}

template <typename T>
inline void turn_genotypes(uint8_t *p, const int8_t *turns, int n) {
    for (int s = 0; s < n; s++, p += 2 * sizeof(T)) turn_genotype<T>(p, turns[s]);
}

}  // namespace breltaphase

// Fills one shift code per sample from a one-value integer tag. Returns 0, or -1 with the
// codes untouched when the field is absent or has another number of values.
static inline int bcf_get_allelic_shift(const bcf_fmt_t *fmt, int8_t *as_arr, int nsmpl) {
    if (!fmt || fmt->n != 1) return -1;
    brelta::with_int_width(fmt->type, [&]<typename T>() {
        breltaphase::fill_shift_codes<T>(fmt->p, as_arr, nsmpl);
    });
    return 0;
}

// Swaps, in place, the alleles of every diploid genotype that disagrees with its phase code;
// a swapped genotype carries the phased bit on both values.
static inline int bcf_update_genotype_phase(const bcf_fmt_t *fmt, const int8_t *gt_phase_arr,
                                            int nsmpl) {
    if (!fmt || fmt->n != 2) return -1;
    brelta::with_int_width(fmt->type, [&]<typename T>() {
        breltaphase::orient_genotypes<T>(fmt->p, gt_phase_arr, nsmpl);
    });
    return 0;
}
