// Internal routines of the breltaphase plugin, visible to its tests but not exported.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brelta.h"
#include "regidx.h"

namespace breltaphase {

const char *usage_text();

// The duplicate table: members (input index, sample index) of every group, groups in file
// order; idxs[g] is the end offset of group g.
struct duplicate_table {
    // hdr_ids[j] is member j's input index (which also indexes its header), smpl_ids[j] its
    // sample index in that input.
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
int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                      void *payload, void *usr);
// A whole flipped-regions line; the payload is input index << 32 | sample index.
int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr);
// The index of the flipped regions of a file, or null when the file cannot be read or a line
// is rejected.
regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs);

// Output name of an input when there are several inputs: dir/base-without-ending+sfx+ext.
std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type);

// A run of consecutive sample indexes, [begin, end).
struct sample_run {
    int begin, end;
};

// Two-member groups whose members belong to no other group (a person genotyped twice, by far
// the commonest case) are settled straight on the records' data, without code arrays, in runs
// laid out so that their loops vectorise.
enum class pair_layout {
    scattered,  // pair k joins samples scattered_a[first + k] and scattered_b[first + k]
    parallel,   // pair k joins samples a + k and b + k (a cohort and its duplicate cohort)
    adjacent,   // pair k joins samples a + 2k and a + 2k + 1 of one input (neighbours)
};

struct pair_run {
    int in_a, in_b;  // inputs of the two members
    int a, b;        // their samples in the run's first pair, when the layout is regular
    int first;       // the first pair's offset in the scattered lists
    int n;           // pairs in the run
    pair_layout layout;
};

// The per-input part of the record loop's working state.
struct input_state {
    bcf_hdr_t *hdr = nullptr;
    int nsmpl = 0;
    int gt_id = -1, as_id = -1;  // header ids of GT and of the shift tag, -1 when undefined
    // This input's codes, one per sample, inside the arrays of phase_state: the shift codes,
    // and the orientation the vote gives (1 lower allele first, -1 higher first, 0 none).
    int8_t *turn_arr = nullptr, *as_arr = nullptr;
    // The members of groups voted through the code arrays (every group but the simple pairs),
    // as sorted runs: only their codes are ever read and only their genotypes can change.
    // Consecutive members are one run, so that their codes and genotypes are handled by loops
    // over contiguous data.
    std::vector<sample_run> member_runs;
    // The members of simple pairs, as sorted runs.
    std::vector<sample_run> pair_member_runs;
    // Per contig id of the header: whether any flipped region lies on it.
    std::vector<char> contig_has_regions;

    // At the current site: the record's genotype values and their type (-1 when there is no
    // record or no usable GT here), and where the simple pairs' shift values are read, one byte
    // each: the record's own 8-bit tag values, or signs in as_arr.
    uint8_t *gt_values = nullptr;
    int gt_type = -1;
    const int8_t *pair_shift = nullptr;
    bool pair_shifts_in_arena() const { return pair_shift == as_arr; }
};

// The working state of the record loop, sized once at start-up; nothing is allocated per site.
struct phase_state {
    std::vector<input_state> inputs;
    // Every input's codes, input after input, so that a member is a single index (its cell).
    std::vector<int8_t> turn_codes, shift_codes;
    // The groups voted through the code arrays: the cells of their members, group after group,
    // and the end offset of each group in cells.
    std::vector<int> cells, group_ends;
    std::vector<pair_run> pair_runs;
    std::vector<int> scattered_a, scattered_b;  // the samples of scattered pairs
    // Scattered pairs are settled by the loop of parallel ones, on copies of their values
    // gathered here: shift bytes, then genotypes of up to 32-bit values.
    std::vector<int8_t> gathered_shift;
    std::vector<uint8_t> gathered_gt;
    int gathered_capacity = 0;  // pairs per side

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

// The steps of a site, in this order (then the records are written):
// 1. the shift codes of the members of every input (0 for inputs without a record here, so
//    that they do not vote), and no turn yet;
site fill_codes(const bcf_srs_t *srs, phase_state &st);
// 2. the shift codes of samples whose flipped regions cover the site, negated;
void invert_flipped(regidx_t *idx, regitr_t *itr, const site &here, const bcf_srs_t *srs, phase_state &st);
// 3. the simple pairs voted and their phased heterozygous members turned, in place;
void settle_pairs(phase_state &st);
// 4. every other group's majority sign, when there is one, noted as the turn of its members;
void vote_groups(phase_state &st);
// 5. their phased heterozygous members turned in place.
void rewrite_genotypes(phase_state &st);

// All the steps; idx and itr are null without flipped regions.
void phase_site(const bcf_srs_t *srs, regidx_t *idx, regitr_t *itr, phase_state &st);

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

// Turns a member's genotype to the orientation its groups chose (turn 1: lower allele index
// first, -1: higher first, 0: as it is): orient_genotype() with the phase code the vote leaves
// (a phased heterozygote's code becomes the turn, when there is one), computed in the values'
// own width so that a loop over 8-bit genotypes vectorises sixteen samples at a time. Only a
// phased heterozygote without a missing allele that lies the other way round is turned.
//
// Always inlined: the loops below vectorise only with it inside, and gcc, with many of them in
// one function, otherwise calls it.
template <typename T>
[[gnu::always_inline]] inline void turn_genotype(uint8_t *p, int8_t turn) {
    constexpr T vector_end = brelta::bcf_int_traits<T>::vector_end;
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const T a0 = static_cast<T>(gt0 >> 1), a1 = static_cast<T>(gt1 >> 1);
    const bool missing = (gt0 == vector_end) | (a0 == 0) | (gt1 == vector_end) | (a1 == 0);
    const bool wrong_way = ((turn > 0) & (a0 > a1)) | ((turn < 0) & (a0 < a1));
    const bool swap = (gt1 & 1) & !missing & wrong_way;
    brelta::store<T>(p, swap ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), swap ? static_cast<T>(gt0 | 1) : gt1);
}

template <typename T>
inline void turn_genotypes(uint8_t *p, const int8_t *turns, int n) {
    for (int s = 0; s < n; s++, p += 2 * sizeof(T)) turn_genotype<T>(p, turns[s]);
}

// The sign of a shift value read as one byte: of the shift code of an 8-bit tag value
// (missing and vector-end count as 0), and of a sign itself.
constexpr int shift_sign(int8_t v) { return (v > 0) - ((v < 0) & (v > bcf_int8_vector_end)); }

// The decision of a vote: the sign of alt_over - alt_under.
constexpr int8_t majority(int balance) { return static_cast<int8_t>((balance > 0) - (balance < 0)); }

// A simple pair's vote, from its members' shift bytes.
constexpr int8_t pair_decision(int8_t shift_a, int8_t shift_b) {
    return majority(shift_sign(shift_a) + shift_sign(shift_b));
}

// A pair's members voted and turned; ga and gb are the members' genotypes. Only the sides
// whose flag is set are turned (the other member has no record or no genotypes here, and its
// pointer may be null).
template <typename T, bool turn_a = true, bool turn_b = true>
[[gnu::always_inline]] inline void settle_pair(int8_t shift_a, int8_t shift_b, uint8_t *ga, uint8_t *gb) {
    const int8_t turn = pair_decision(shift_a, shift_b);
    if constexpr (turn_a) turn_genotype<T>(ga, turn);
    if constexpr (turn_b) turn_genotype<T>(gb, turn);
}

// n pairs, pair k of samples k of (shift_a, ga) and k of (shift_b, gb): distinct samples.
template <typename T, bool turn_a = true, bool turn_b = true>
inline void settle_parallel_pairs(const int8_t *__restrict shift_a, const int8_t *__restrict shift_b,
                                  uint8_t *__restrict ga, uint8_t *__restrict gb, int n) {
    for (int k = 0; k < n; k++) {
        const size_t at = 2 * sizeof(T) * static_cast<size_t>(k);
        settle_pair<T, turn_a, turn_b>(shift_a[k], shift_b[k], turn_a ? ga + at : nullptr,
                                       turn_b ? gb + at : nullptr);
    }
}

// n pairs, pair k of samples 2k and 2k + 1.
template <typename T>
inline void settle_adjacent_pairs(const int8_t *__restrict shift, uint8_t *__restrict gt, int n) {
    for (int k = 0; k < n; k++) {
        uint8_t *g = gt + 4 * sizeof(T) * static_cast<size_t>(k);
        settle_pair<T>(shift[2 * k], shift[2 * k + 1], g, g + 2 * sizeof(T));
    }
}

}  // namespace breltaphase

// Fills one shift code per sample from a one-value integer tag. Returns 0, or -1 with the
// codes untouched when the field is absent or has another number of values.
static inline int bcf_get_allelic_shift(const bcf_fmt_t *fmt, int8_t *as_arr, int nsmpl) {
    if (!fmt || fmt->n != 1) return -1;
    brelta::with_int_width(fmt->type,
                           [&]<typename T>() { breltaphase::fill_shift_codes<T>(fmt->p, as_arr, nsmpl); });
    return 0;
}

// Swaps, in place, the alleles of every diploid genotype that disagrees with its phase code;
// a swapped genotype carries the phased bit on both values.
static inline int bcf_update_genotype_phase(const bcf_fmt_t *fmt, const int8_t *gt_phase_arr, int nsmpl) {
    if (!fmt || fmt->n != 2) return -1;
    brelta::with_int_width(
        fmt->type, [&]<typename T>() { breltaphase::orient_genotypes<T>(fmt->p, gt_phase_arr, nsmpl); });
    return 0;
}
