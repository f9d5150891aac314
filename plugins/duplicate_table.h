// The duplicate table, which the input readers fill and the engine and the report lay out.
#pragma once

#include <cstdlib>
#include <utility>

namespace breltaphase {

// The members (input index, sample index) of every group, groups in file order; idxs[g] is the
// end offset of group g.
struct duplicate_table {
    // hdr_ids[j] is member j's input index (which also indexes its header), smpl_ids[j] its
    // sample index in that input.
    int *hdr_ids = nullptr, *smpl_ids = nullptr, *idxs = nullptr;
    int n_idxs = 0;
    duplicate_table() = default;
    duplicate_table(const duplicate_table &) = delete;
    duplicate_table &operator=(const duplicate_table &) = delete;
    // Moved out of the routine that reads it; the table moved from is left empty.
    duplicate_table(duplicate_table &&from) noexcept
        : hdr_ids(std::exchange(from.hdr_ids, nullptr)),
          smpl_ids(std::exchange(from.smpl_ids, nullptr)),
          idxs(std::exchange(from.idxs, nullptr)),
          n_idxs(std::exchange(from.n_idxs, 0)) {}
    ~duplicate_table() {
        free(hdr_ids);
        free(smpl_ids);
        free(idxs);
    }
};

}  // namespace breltaphase
