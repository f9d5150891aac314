// The per-site engine of the breltaphase plugin: the working state made once at start-up and the
// steps every site runs, in the order it runs them. Visible to the tests, not exported.
//
// Words used throughout:
// - cell: a sample of one input as one index over all inputs (the input's first cell plus the
//   sample index), so that a group member is a single number;
// - shift sign: the sign (1, 0 or -1) of a member's allelic-shift code at the site, its tag value
//   saturated to [-127, 127] (0 when missing, when its input has no usable tag or no record
//   here); the sign alone votes, so it is all the engine keeps of a member's tag value;
// - decision: what a vote chose, decision_of() of alt_over - alt_under: 1 lower allele index
//   first, -1 higher first, 0 leave as it is (vote_rules.h holds every rule);
// - applying a decision: swapping the alleles of a phased heterozygote that lies the other way.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "brelta.h"
#include "byte_vector.h"
#include "cell_map.h"
#include "duplicate_table.h"
#include "pair_layout.h"
#include "site_reader.h"
#include "vote_rules.h"

namespace breltaphase {

// The two samples of a simple pair, a of the first input and b of the second.
struct sample_pair {
    int a, b;
};

// Simple pairs that fall in no regular run, of one pair of inputs: pair k joins sample
// scattered[first + k].a of input in_a with sample scattered[first + k].b of input in_b.
struct scattered_run {
    int in_a, in_b;
    int first;
    int n;
};

// Whether applying decision 1 (bit 0) or -1 (bit 1) swaps the alleles of an 8-bit genotype,
// given its two stored values: the swap rule.
constexpr uint8_t swap_bits_of(int8_t gt0, int8_t gt1) {
    return static_cast<uint8_t>(turns(gt0, gt1, int8_t{1}) | turns(gt0, gt1, int8_t{-1}) << 1);
}

// swap_bits_of() for every 8-bit genotype, by its two stored bytes read as one little-endian
// 16-bit index: a scattered member is then settled in a few instructions without a vector to
// share the work. Made at compile time.
extern const std::array<uint8_t, 1 << 16> swap_table;

struct input_state {
    int nsmpl = 0;
    int first_cell = 0;
    // The members of voted groups: their shift signs are filled at every site. Runs of
    // consecutive members, and the members with no neighbour that is one, which cost less one
    // by one than as runs.
    std::vector<sample_run> member_runs;
    std::vector<int> single_members;
    // The members of pair runs, whose signs are read where their runs are settled.
    std::vector<sample_run> run_members;
    // The members voted through group_ends and cells (not in a pair run): only their
    // decisions are kept, and their genotypes rewritten from them.
    std::vector<sample_run> voted_runs;
    // Whether there are any of the above: an input of scattered pairs only skips their steps.
    bool has_member_signs = false, has_voted = false;

    // At the current site: the record's genotype and tag values and their types, or null and -1
    // when there is no record or no usable field here.
    uint8_t *gt_values = nullptr;
    int gt_type = -1;
    const uint8_t *as_values = nullptr;
    int as_type = -1;
};

struct phase_state;
// The steps of one site for a kind of layout, compiled for one vector unit.
using site_step = void (*)(const site &, phase_state &);

// The working state of the record loop, sized once at start-up; nothing is allocated per site.
struct phase_state {
    std::vector<input_state> inputs;
    // One shift sign and one decision per cell; only members' entries are used. Signs rather
    // than codes: a scattered pair's decision is then an addition and a look-up.
    std::vector<int8_t> shift_signs, decisions;
    // The groups not in a pair run: the cells of their members, group after group, and the end
    // offset of each group in cells.
    std::vector<int> cells, group_ends;
    std::vector<pair_run> pair_runs;
    std::vector<scattered_run> scattered_runs;
    std::vector<sample_pair> scattered;  // side by side: one pair is one load
    // At the current site: whether the shift signs of the members of pair runs and scattered
    // pairs are in shift_signs. They are filled only when needed (a flipped region here, a tag
    // not 8 bits wide or missing, two genotype widths); otherwise their pairs read the signs
    // straight from the tag values.
    bool pair_signs_filled = false;
    // Whether every member is in a scattered pair (or there are none).
    bool scattered_only = false;
    vector_unit unit = vector_unit::base;
    // The steps of a site for this layout on unit, chosen by use_vector_unit(), and those of
    // any layout, which the layout's own take where their fast path does not apply.
    site_step step = nullptr, any_site = nullptr;

    phase_state() = default;
    phase_state(phase_state &&) = default;
    phase_state(const phase_state &) = delete;
    phase_state &operator=(const phase_state &) = delete;
};

// The working state for the inputs of cells and the duplicate table, running on the widest
// vector unit of the CPU.
phase_state make_phase_state(const cell_map &cells, const duplicate_table &dups);

// Runs the steps on unit from the next site on, those of the layout's own kind.
void use_vector_unit(phase_state &st, vector_unit unit);

// The steps of one site, on st.unit: the genotypes of its records rewritten in place, to be
// written.
inline void phase_site(const site &here, phase_state &st) { st.step(here, st); }

// Applies a member's decision to its genotype (two stored values at p), by the swap rule, in the
// values' own width and without branches, so that a loop over 8-bit genotypes takes a whole
// vector of samples at a time; a swapped genotype carries the phased bit on both values. Always
// inlined: the loops vectorise only with it inside, and gcc, with many of them in one function,
// otherwise calls it.
template <typename T>
[[gnu::always_inline]] inline void apply_decision(uint8_t *p, int8_t decision) {
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    store_genotype<T>(p, gt0, gt1, turns(gt0, gt1, decision));
}

}  // namespace breltaphase
