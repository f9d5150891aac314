#include "sample_names.h"

#include <cstring>

namespace breltaphase {

sample_names::sample_names(const bcf_srs_t *srs) : srs_(srs), cells_(srs) {
    const auto n = static_cast<size_t>(cells_.n_cells());
    size_t size = 16;
    while (size < n + n / 3) size *= 2;  // at most three slots in four taken
    slots_.assign(size, slot{0, -1});
    for (int i = 0; i < cells_.n_inputs(); i++) {
        const int first = cells_.first_cell(i), n_samples = cells_.n_samples(i);
        for (int s = 0; s < n_samples; s++) {
            const char *name = name_of({i, s});
            const uint32_t h = hash(name, strlen(name));
            slot &at = slots_[probe(name, h)];
            if (at.cell < 0)
                at = {h, first + s};
            else
                n_shadowed_++;  // an earlier header holds the name: it wins
        }
    }
}

}  // namespace breltaphase
