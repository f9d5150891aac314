// How both plugins lay out the duplicate groups: the simple pairs (two-member groups whose
// members belong to no other group, a person genotyped twice, by far the commonest case), the
// runs they make, the pairs in no run, and every other group.
#pragma once

#include <vector>

#include "cell_map.h"
#include "duplicate_table.h"

namespace breltaphase {

// Whether simple pairs are decided in pair runs and groups of three unrolled. The fast paths can
// be compiled out, so that what they save over the code arrays can be measured; the outputs are
// the same either way.
#ifdef BRELTAPHASE_NO_FAST_PATHS
inline constexpr bool fast_paths = false;
#else
inline constexpr bool fast_paths = true;
#endif

// A run of consecutive sample indexes, [begin, end).
struct sample_run {
    int begin, end;
};

// The sorted runs of the samples whose flag is set.
std::vector<sample_run> runs_of(const char *flag, int n);

// A simple pair: its group, the duplicate-table entries of its members, and their inputs and
// samples, a being the one of the lower cell (cell_map.h).
struct simple_pair {
    int group;
    int entry_a, entry_b;
    int in_a, a, in_b, b;
};

// A run of simple pairs, pairs first to first + n - 1 of the layout: pair k joins sample
// a + k * stride of input in_a with sample b + k * stride of input in_b. Stride 1 is a cohort
// and its duplicate cohort, stride 2 (b = a + 1) neighbours in one input.
struct pair_run {
    int in_a, in_b;
    int a, b;
    int stride;
    int n;
    int first;
};

struct pair_layout {
    std::vector<simple_pair> pairs;  // in the order of their a cells: a run's pairs follow each other
    std::vector<pair_run> runs;      // of at least the minimum number of pairs, in the pairs' order
    std::vector<int> scattered;      // the other pairs, in their order
    std::vector<int> groups;         // every group that is no simple pair, in file order
};

// The layout of dups over the inputs of cells: runs of min_run pairs or more. Without
// simple_pairs, every group is one of the others.
pair_layout lay_out_pairs(const duplicate_table &dups, const cell_map &cells, int min_run,
                          bool simple_pairs = true);

}  // namespace breltaphase
