// How a sample name of the duplicates file, of the flipped-regions file and of the report is
// resolved: to the first input, in the reader's order, whose header holds it. A name that several
// inputs hold therefore always stands for the sample of the lowest input.
#pragma once

#include <htslib/synced_bcf_reader.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cell_map.h"

namespace breltaphase {

// A sample of the inputs: its input index and its index in that input's header; {-1, -1} for a
// name that no input holds.
struct sample_ref {
    int input = -1, sample = -1;
    bool found() const { return input >= 0; }
    bool operator==(const sample_ref &) const = default;
};

// Every sample name of the inputs' headers in one open-addressing table of 8-byte slots: one
// look-up per name instead of one per header, each far cheaper than a header's own.
class sample_names {
   public:
    explicit sample_names(const bcf_srs_t *srs);

    // The sample of the name of n bytes at name, which a NUL ends.
    sample_ref find(const char *name, size_t n) const;
    sample_ref find(const char *name) const { return find(name, strlen(name)); }
    // The name of a sample, as its header holds it.
    const char *name_of(sample_ref s) const { return srs_->readers[s.input].header->samples[s.sample]; }
    // Whether the name of a sample stands for it, and not for the sample of an earlier input that
    // holds the same name.
    bool resolves_to_itself(sample_ref s) const { return !n_shadowed_ || find(name_of(s)) == s; }

   private:
    struct slot {
        uint32_t hash;
        int cell;  // cell_map's numbering; -1 empty
    };
    static uint32_t hash(const char *text, size_t n);
    size_t probe(const char *name, uint32_t h) const;
    sample_ref sample_of(int cell) const;

    const bcf_srs_t *srs_;
    cell_map cells_;
    std::vector<slot> slots_;
    int n_shadowed_ = 0;  // samples whose names an earlier input holds
};

}  // namespace breltaphase
