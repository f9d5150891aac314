#include "sample_names.h"

#include <cstring>

#include "brelta.h"

namespace breltaphase {

sample_names::sample_names(const bcf_srs_t *srs) : srs_(srs), cells_(srs) {
    const auto n = static_cast<size_t>(cells_.n_cells());
    size_t size = 16;
    while (size < n + n / 3) size *= 2;  // at most three slots in four taken
    slots_.assign(size, slot{0, -1});
    for (int i = 0; i < cells_.n_inputs(); i++)
        for (int s = 0; s < cells_.n_samples(i); s++) {
            const char *name = srs->readers[i].header->samples[s];
            const uint32_t h = hash(name, strlen(name));
            slot &at = slots_[probe(name, h)];
            if (at.cell < 0)
                at = {h, cells_.cell(i, s)};
            else
                n_shadowed_++;  // an earlier header holds the name: it wins
        }
}

// Of a name of n bytes, read 8 at a time, the last ones as one word that may overlap the one
// before: names are mostly short, and a byte at a time costs more than the rest of a look-up.
// Each word is mixed in by a multiply, which carries up only, so the bits are spread down by
// MurmurHash3's finaliser at the end: the low ones pick the slot.
uint32_t sample_names::hash(const char *text, size_t n) {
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

sample_ref sample_names::find(const char *name, size_t n) const {
    const int cell = slots_[probe(name, hash(name, n))].cell;
    return cell < 0 ? sample_ref{} : sample_of(cell);
}

// The slot that holds name, or the empty one where it would go.
size_t sample_names::probe(const char *name, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t k = h & mask;; k = (k + 1) & mask) {
        const slot &at = slots_[k];
        if (at.cell < 0 || (at.hash == h && !strcmp(name_of(sample_of(at.cell)), name))) return k;
    }
}

sample_ref sample_names::sample_of(int cell) const {
    const int input = cells_.input_of(cell);
    return {input, cell - cells_.first_cell(input)};
}

}  // namespace breltaphase
