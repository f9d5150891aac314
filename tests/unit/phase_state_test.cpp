// The record loop's working state: which groups are settled as simple pairs, how their pairs
// are laid out in runs, and which members are voted through the code arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "breltaphase_site.h"
#include "duplicate_groups.h"
#include "unit_support.h"

namespace {

using member = support::member;
using groups = std::vector<support::group>;

// "0:3 1:3 x20 stride 1".
std::string describe(const breltaphase::pair_run &r) {
    // Both ends are those of the first pair: pair k joins a + k * stride and b + k * stride, so
    // "0:0 0:1 x16 stride 2" ends at samples 30 and 31.
    return std::to_string(r.in_a) + ":" + std::to_string(r.a) + " " + std::to_string(r.in_b) + ":" +
           std::to_string(r.b) + " x" + std::to_string(r.n) + " stride " + std::to_string(r.stride);
}

// "scattered 0-1 [2:5 7:1]".
std::string describe(const breltaphase::scattered_run &r, const breltaphase::phase_state &st) {
    // The two inputs are named once, since they hold for the whole run; its pairs are the n
    // entries of st.scattered from r.first on. The leading word tells these texts from those of
    // regular runs in one list.
    std::string text = "scattered " + std::to_string(r.in_a) + "-" + std::to_string(r.in_b) + " [";
    for (int k = 0; k < r.n; k++) {
        const auto j = static_cast<size_t>(r.first + k);
        text += (k ? " " : "") + std::to_string(st.scattered[j].a) + ":" + std::to_string(st.scattered[j].b);
    }
    return text + "]";
}

// One table row: the groups given and the layout wanted of them. The order within runs and voted
// counts, as both are compared as whole vectors; an empty runs means that no group became a pair.
struct layout_case {
    const char *name;
    groups dups;
    std::vector<std::string> runs;
    std::vector<std::vector<int>> voted;  // cells of the groups voted through the code arrays
};

// n pairs, pair k joining (in_a, a + k * step_a) and (in_b, b + k * step_b).
groups pairs(int n, int in_a, int a, int step_a, int in_b, int b, int step_b) {
    // A negative step lists the pairs from the last sample down: pairs(16, 0, 30, -2, 0, 31, -2)
    // begins with samples 30 and 31 and ends with 0 and 1.
    groups g;
    for (int k = 0; k < n; k++) g.push_back({{in_a, a + k * step_a}, {in_b, b + k * step_b}});
    return g;
}

// Joins two lists of groups, x's first; x is taken by value, so the caller's list stays as it was.
groups operator+(groups x, const groups &y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// Two inputs of 40 samples each: cell c is sample c of input 0, or sample c - 40 of input 1.
const layout_case layout_cases[] = {
    {"a cohort and its duplicate cohort", pairs(20, 0, 0, 1, 1, 0, 1), {"0:0 1:0 x20 stride 1"}, {}},
    {"neighbours within one input", pairs(16, 1, 4, 2, 1, 5, 2), {"1:4 1:5 x16 stride 2"}, {}},
    {"two halves of one input", pairs(20, 0, 0, 1, 0, 20, 1), {"0:0 0:20 x20 stride 1"}, {}},
    {"members listed the other way round", pairs(16, 1, 0, 1, 0, 0, 1), {"0:0 1:0 x16 stride 1"}, {}},
    {"pairs listed backwards", pairs(16, 0, 30, -2, 0, 31, -2), {"0:0 0:1 x16 stride 2"}, {}},
    {"a run too short to be regular", pairs(3, 0, 0, 1, 1, 0, 1), {"scattered 0-1 [0:0 1:1 2:2]"}, {}},
    {"scattered pairs, one run per pair of inputs",
     groups{{{0, 7}, {0, 2}}, {{1, 3}, {0, 30}}, {{1, 9}, {1, 1}}, {{0, 5}, {1, 39}}},
     {"scattered 0-0 [2:7]", "scattered 0-1 [5:39 30:3]", "scattered 1-1 [1:9]"},
     {}},
    {"a regular run and scattered pairs",
     pairs(16, 0, 0, 1, 1, 0, 1) + groups{{{0, 30}, {1, 30}}, {{0, 35}, {0, 37}}},
     {"0:0 1:0 x16 stride 1", "scattered 0-0 [35:37]", "scattered 0-1 [30:30]"},
     {}},
    {"a sample in two groups keeps both out of the pairs",
     groups{{{0, 1}, {1, 1}}, {{0, 1}, {1, 2}}, {{0, 3}, {1, 3}}},
     {"scattered 0-1 [3:3]"},
     {{1, 41}, {1, 42}}},
    {"a sample twice in one group", groups{{{0, 4}, {0, 4}}}, {}, {{4, 4}}},
    {"groups of one and of three", groups{{{0, 4}}, {{0, 5}, {1, 5}, {1, 6}}}, {}, {{4}, {5, 45, 46}}},
};

class PhaseState : public testing::TestWithParam<layout_case> {};

TEST_P(PhaseState, PairRunsAndVotedGroups) {
    // Without the fast paths no group is settled as a pair, so the runs the cases expect would not
    // be there.
    if (!breltaphase::fast_paths) GTEST_SKIP() << "every group is voted through the code arrays";
    const layout_case &c = GetParam();
    // The 40 samples of each input fix the cell numbers written in the cases: sample 5 of input 1
    // is cell 45.
    std::vector<std::vector<std::string>> names(2);
    for (int s = 0; s < 40; s++) {
        names[0].push_back("A" + std::to_string(s));
        names[1].push_back("B" + std::to_string(s));
    }
    // Declared before the reader, so that it is destroyed after it.
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, names);
    breltaphase::duplicate_table t;
    support::fill_duplicate_table(t, c.dups);
    const breltaphase::phase_state st = breltaphase::make_phase_state(breltaphase::cell_map(srs.get()), t);

    // Regular runs go first, then scattered ones, the order in which the cases list them.
    std::vector<std::string> runs;
    for (const breltaphase::pair_run &r : st.pair_runs) runs.push_back(describe(r));
    for (const breltaphase::scattered_run &r : st.scattered_runs) runs.push_back(describe(r, st));
    EXPECT_EQ(runs, c.runs);

    std::vector<std::vector<int>> voted;
    // group_ends holds the end of each group in st.cells, one past its last cell, and a group
    // starts where the one before it ended. Ends 1 and 4 over cells 4, 5, 45, 46 give {4} and {5,
    // 45, 46}.
    for (size_t g = 0, first = 0; g < st.group_ends.size(); first = static_cast<size_t>(st.group_ends[g++]))
        voted.emplace_back(st.cells.begin() + static_cast<long>(first), st.cells.begin() + st.group_ends[g]);
    EXPECT_EQ(voted, c.voted);

    // Every member is in one of its input's member runs, a single member, in a pair run or in a
    // scattered pair (one of these only), and in its voted runs when it is voted.
    for (const auto &group : c.dups)
        for (auto [i, s] : group) {
            const breltaphase::input_state &in = st.inputs[static_cast<size_t>(i)];
            // Runs are half-open: a sample equal to r.end is outside.
            auto holds = [s = s](const std::vector<breltaphase::sample_run> &rs) {
                for (const auto &r : rs)
                    if (s >= r.begin && s < r.end) return true;
                return false;
            };
            const int cell = in.first_cell + s;
            const bool single =
                std::find(in.single_members.begin(), in.single_members.end(), s) != in.single_members.end();
            bool scattered = false;
            for (const breltaphase::scattered_run &r : st.scattered_runs)
                for (int k = r.first; k < r.first + r.n; k++) {
                    const breltaphase::sample_pair &p = st.scattered[static_cast<size_t>(k)];
                    // Both ends are tried, as a run within one input has in_a equal to in_b and
                    // the sample may be either of the pair.
                    scattered |= (r.in_a == i && p.a == s) || (r.in_b == i && p.b == s);
                }
            // The four bools add up as integers: 0 would be a member left out, 2 one held in two
            // places. A sample listed twice is checked twice, each time with the sum 1.
            EXPECT_EQ(holds(in.member_runs) + holds(in.run_members) + single + scattered, 1) << i << ":" << s;
            // Checked both ways: a voted member must be in a voted run, and one settled in a pair
            // must not be.
            EXPECT_EQ(holds(in.voted_runs),
                      std::find(st.cells.begin(), st.cells.end(), cell) != st.cells.end())
                << i << ":" << s;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhaseState, testing::ValuesIn(layout_cases), [](const auto &info) {
    std::string name = info.param.name;
    // GoogleTest takes only letters, digits and underscores in a parameter's name, and the names
    // must stay distinct after the change. The cast is needed because isalnum() is undefined for
    // negative values other than EOF.
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
