#include "pair_layout.h"

#include <algorithm>
#include <cstdint>

namespace breltaphase {

std::vector<sample_run> runs_of(const char *flag, int n) {
    std::vector<sample_run> runs;
    for (int s = 0; s < n; s++) {
        if (!flag[s]) continue;
        if (!runs.empty() && runs.back().end == s)
            runs.back().end++;
        else
            runs.push_back({s, s + 1});
    }
    return runs;
}

namespace {

// Whether pair p continues run r: the next of its stride, or, after one pair, the second of
// a run of stride 1 or of neighbours.
bool continues(const pair_run &r, const simple_pair &p) {
    if (p.in_a != r.in_a || p.in_b != r.in_b) return false;
    // A run at a = 4 with stride 2 and 3 pairs holds a = 4, 6 and 8, so only a = 10 continues it.
    if (r.n > 1) return p.a == r.a + r.n * r.stride && p.b == r.b + r.n * r.stride;
    return (p.a == r.a + 1 && p.b == r.b + 1) ||
           (p.in_a == p.in_b && r.b == r.a + 1 && p.a == r.a + 2 && p.b == p.a + 1);
}

}  // namespace

pair_layout lay_out_pairs(const duplicate_table &dups, const cell_map &cell_of, int min_run,
                          bool simple_pairs) {
    const int n_cells = cell_of.n_cells();
    const int n_entries = dups.n_idxs ? dups.idxs[dups.n_idxs - 1] : 0;
    // Per entry its cell; per cell up to 2 uses: whether it is in one group only.
    std::vector<int> cells(static_cast<size_t>(n_entries));
    std::vector<uint8_t> uses(static_cast<size_t>(n_cells), 0);
    for (int j = 0; j < n_entries; j++) {
        const int cell = cell_of.cell(dups.hdr_ids[j], dups.smpl_ids[j]);
        cells[static_cast<size_t>(j)] = cell;
        uint8_t &u = uses[static_cast<size_t>(cell)];
        u = static_cast<uint8_t>(u + (u < 2));
    }

    pair_layout layout;
    // Per cell, the pair whose a it is: pairs are then walked in the order of their a cells.
    std::vector<int> pair_at(static_cast<size_t>(n_cells), -1);
    std::vector<simple_pair> by_group;
    by_group.reserve(static_cast<size_t>(dups.n_idxs));
    for (int g = 0, first = 0; g < dups.n_idxs; first = dups.idxs[g], g++) {
        if (simple_pairs && dups.idxs[g] - first == 2) {
            int ja = first, jb = first + 1;
            if (cells[static_cast<size_t>(jb)] < cells[static_cast<size_t>(ja)]) std::swap(ja, jb);
            const int a = cells[static_cast<size_t>(ja)], b = cells[static_cast<size_t>(jb)];
            if (a != b && uses[static_cast<size_t>(a)] == 1 && uses[static_cast<size_t>(b)] == 1) {
                pair_at[static_cast<size_t>(a)] = static_cast<int>(by_group.size());
                by_group.push_back(
                    {g, ja, jb, dups.hdr_ids[ja], dups.smpl_ids[ja], dups.hdr_ids[jb], dups.smpl_ids[jb]});
                continue;
            }
        }
        layout.groups.push_back(g);
    }

    std::vector<pair_run> runs;
    layout.pairs.reserve(by_group.size());
    for (int k : pair_at) {
        if (k < 0) continue;
        const simple_pair &p = by_group[static_cast<size_t>(k)];
        const int index = static_cast<int>(layout.pairs.size());
        layout.pairs.push_back(p);
        if (!runs.empty() && continues(runs.back(), p)) {
            pair_run &r = runs.back();
            if (r.n++ == 1) r.stride = p.a - r.a;
            continue;
        }
        runs.push_back({p.in_a, p.in_b, p.a, p.b, 1, 1, index});
    }
    for (const pair_run &r : runs) {
        if (r.n >= min_run)
            layout.runs.push_back(r);
        else
            for (int k = r.first; k < r.first + r.n; k++) layout.scattered.push_back(k);
    }
    return layout;
}

}  // namespace breltaphase
