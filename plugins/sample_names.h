// How a sample name of the duplicates file, of the flipped-regions file and of the report is
// resolved: to the first input, in the reader's order, whose header holds it. A name that several
// inputs hold therefore always stands for the sample of the lowest input.
#pragma once

#include <htslib/synced_bcf_reader.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brelta.h"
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
    sample_ref find(const char *name, size_t n) const {
        const int cell = slots_[probe(name, hash(name, n))].cell;
        return cell < 0 ? sample_ref{} : sample_of(cell);
    }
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
    // Of a name of n bytes, read 8 at a time, the last ones as one word that may overlap the one
    // before: names are mostly short, and a byte at a time costs more than the rest of a look-up.
    // Each word is mixed in by a multiply, which carries up only, so the bits are spread down by
    // MurmurHash3's finaliser at the end: the low ones pick the slot.
    static uint32_t hash(const char *text, size_t n) {
        const auto *name = reinterpret_cast<const uint8_t *>(text);
        uint64_t h = n;
        size_t k = 0;
        for (; k + 8 <= n; k += 8) h = (h ^ brelta::load<uint64_t>(name + k)) * 0x9e3779b97f4a7c15u;
        if (k < n) {
            uint64_t last;
            if (n >= 8)
                last = brelta::load<uint64_t>(name + n - 8);
            else if (n >= 4)
                last = brelta::load<uint32_t>(name) | uint64_t{brelta::load<uint32_t>(name + n - 4)} << 32;
            else
                last = uint64_t{name[0]} | uint64_t{name[n / 2]} << 8 | uint64_t{name[n - 1]} << 16;
            h = (h ^ last) * 0x9e3779b97f4a7c15u;
        }
        h = (h ^ h >> 33) * 0xff51afd7ed558ccdu;
        h = (h ^ h >> 33) * 0xc4ceb9fe1a85ec53u;
        return static_cast<uint32_t>(h ^ h >> 33);
    }
    // The slot that holds name, or the empty one where it would go.
    size_t probe(const char *name, uint32_t h) const {
        const size_t mask = slots_.size() - 1;
        for (size_t k = h & mask;; k = (k + 1) & mask) {
            const slot &at = slots_[k];
            if (at.cell < 0 || (at.hash == h && !strcmp(name_of(sample_of(at.cell)), name))) return k;
        }
    }
    // A scan, not a search: there are few inputs, and the synced reader visits them all at every
    // site anyway.
    sample_ref sample_of(int cell) const {
        const int input = cells_.input_of(cell);
        return {input, cell - cells_.first_cell(input)};
    }

    const bcf_srs_t *srs_;
    cell_map cells_;
    std::vector<slot> slots_;
    int n_shadowed_ = 0;  // samples whose names an earlier input holds
};

}  // namespace breltaphase
