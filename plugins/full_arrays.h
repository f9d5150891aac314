// The rules of the vote (vote_rules.h) over every sample of a field, one stored value at a time:
// the shift codes of a tag and the rewrite of a genotype field. The record loop reads and
// rewrites group members only, in steps of its own; these plain forms are the reference its
// results are tested against, and the plugin's per-field interface beside the family's
// bcf_get_genotype_phase().
#pragma once

#include <htslib/vcf.h>

#include <cstdint>

#include "brelta.h"
#include "vote_rules.h"

namespace breltaphase {

// Rewrites one sample's genotype (two stored values at p) to agree with its phase code; a
// swapped genotype carries the phased bit on both values.
template <typename T>
inline void orient_genotype(uint8_t *p, int8_t code) {
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const int a0 = gt0 >> 1, a1 = gt1 >> 1;
    const bool swap = ((code == brelta::phase_lower_first) & (a0 > a1)) |
                      ((code == brelta::phase_higher_first) & (a0 < a1));
    store_genotype<T>(p, gt0, gt1, swap);
}

}  // namespace breltaphase

// Fills one shift code per sample from a one-value integer tag. Returns 0, or -1 with the
// codes untouched when the field is absent or has another number of values.
static inline int bcf_get_allelic_shift(const bcf_fmt_t *fmt, int8_t *as_arr, int nsmpl) {
    if (!fmt || fmt->n != 1) return -1;
    brelta::with_int_width(fmt->type,
                           [&]<typename T>() { breltaphase::fill_shift_codes<T>(fmt->p, as_arr, nsmpl); });
    return 0;
}

// Swaps, in place, the alleles of every diploid genotype that disagrees with its phase code;
// a swapped genotype carries the phased bit on both values.
static inline int bcf_update_genotype_phase(const bcf_fmt_t *fmt, const int8_t *gt_phase_arr, int nsmpl) {
    if (!fmt || fmt->n != 2) return -1;
    brelta::with_int_width(fmt->type, [&]<typename T>() {
        uint8_t *p = fmt->p;
        for (int s = 0; s < nsmpl; s++, p += 2 * sizeof(T))
            breltaphase::orient_genotype<T>(p, gt_phase_arr[s]);
    });
    return 0;
}
