// Duplicate tables made from lists of groups, as read_duplicates() leaves them, for the tests and
// fuzz targets that give the engine groups of their own.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "duplicate_table.h"

namespace support {

using member = std::pair<int, int>;  // input index, sample index
using group = std::vector<member>;

// Fills t (empty on entry) with the groups, members in order.
inline void fill_duplicate_table(breltaphase::duplicate_table &t, const std::vector<group> &groups) {
    std::vector<int> hdr, smpl, idxs;
    for (const group &g : groups) {
        for (auto [i, s] : g) {
            hdr.push_back(i);
            smpl.push_back(s);
        }
        idxs.push_back(static_cast<int>(hdr.size()));
    }
    auto copy = [](const std::vector<int> &v) {
        int *p = static_cast<int *>(malloc((v.size() + 1) * sizeof(int)));
        std::copy(v.begin(), v.end(), p);
        return p;
    };
    t.hdr_ids = copy(hdr);
    t.smpl_ids = copy(smpl);
    t.idxs = copy(idxs);
    t.n_idxs = static_cast<int>(idxs.size());
}

}  // namespace support
