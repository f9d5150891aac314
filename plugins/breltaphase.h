// Internal routines of the breltaphase plugin, visible to its tests but not exported.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brelta.h"
#include "duplicate_table.h"
#include "regidx.h"
#include "vote_rules.h"

namespace breltaphase {

const char *usage_text();

// Reads the duplicates file into the three arrays (null on entry) and returns the number of
// groups. Stops the run when the file cannot be opened or a name is unknown (unless
// force_samples drops it).
int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples);

// Region field of a flipped-regions line; -1 blank or comment, -2 bad coordinate, 0 region.
int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                      void *payload, void *usr);
// A whole flipped-regions line; the payload is input index << 32 | sample index.
int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr);
// The index of the flipped regions of a file, or null when the file cannot be read or a line
// is rejected (why, when given: the reason a file that cannot be opened was not). Warns of the
// lines skipped for a sample or a contig that no input holds.
regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs, std::string *why = nullptr);

// Output name of an input when there are several inputs: dir/base-without-ending+sfx+ext.
std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type);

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

// The full-array forms of the shift codes and of the rewrite, over every sample of a field: the
// plugin's per-field interface beside the family's bcf_get_genotype_phase(). The record loop
// itself reads and rewrites group members only; these are what its results are checked against.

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
