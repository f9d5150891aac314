// Shared routines of the brelta plugin family.
#pragma once

#include <htslib/vcf.h>

#include <cstdint>
#include <cstring>

#include "bcftools.h"
#include "tsv2vcf.h"

// htslib's hts_expand() declares this inside its body; declared here once with C linkage so
// that expansions inside C++ functions call the library's symbol, not a mangled one.
extern "C" size_t hts_realloc_or_die(size_t, size_t, size_t, size_t, int, void **, const char *);

extern "C" {

// Delimited column table. A delimiter of 0 separates columns by runs of white space; any other
// character separates them by exactly that character.

// A table with one column per entry of the list str; a column named "-" gets a null name and
// every setter starts null. The caller frees each name, cols and the table.
BRELTA_EXPORT tsv_t *tsv_init_delimiter(const char *str, char delimiter);
// Cuts the writable line str into columns and calls each column's setter on its text
// (tsv->ss up to tsv->se, not terminated). Returns 0 when at least one setter ran and none
// failed; -1 for an empty line, a failing setter (tsv then still describes its column) or
// when no setter ran.
BRELTA_EXPORT int tsv_parse_delimiter(tsv_t *tsv, bcf1_t *rec, char *str, char delimiter);
// Setter: rec is a bcf_hdr_t*; stores the column's sample index, or -1, in *(int *)usr.
BRELTA_EXPORT int tsv_read_sample_id(tsv_t *tsv, bcf1_t *rec, void *usr);
// Setter: stores a sex code in *(int *)usr: M 1, F 2, K 3, N or U 0 (first letter, any case),
// else the number the column starts with. Stops the run when the column holds neither.
BRELTA_EXPORT int tsv_read_computed_gender(tsv_t *tsv, bcf1_t *rec, void *usr);

// Median of the non-NaN values among v[0..n-1], or v[imap[i]] when imap is given; the quiet NaN
// 0x7fc00000 when there is none. v and imap are left unchanged.
BRELTA_EXPORT float get_median(const float *v, int n, const int *imap);

// htslib's ksort routines for float in ascending order (KSORT_INIT with plain less-than).
BRELTA_EXPORT int ks_mergesort_float(size_t n, float array[], float temp[]);
BRELTA_EXPORT void ks_heapadjust_float(size_t i, size_t n, float l[]);
BRELTA_EXPORT void ks_heapmake_float(size_t lsize, float l[]);
BRELTA_EXPORT void ks_heapsort_float(size_t lsize, float l[]);
BRELTA_EXPORT void ks_combsort_float(size_t n, float a[]);
BRELTA_EXPORT int ks_introsort_float(size_t n, float a[]);
// The value of 0-based rank kk < n; leaves it at arr[kk], nothing greater before it and
// nothing smaller after it.
BRELTA_EXPORT float ks_ksmall_float(size_t n, float arr[], size_t kk);
BRELTA_EXPORT void ks_shuffle_float(size_t n, float a[]);

}  // extern "C"

namespace brelta {

// Phase codes, one signed byte per sample.
inline constexpr int8_t phase_missing = -128;     // an allele missing, or a single allele
inline constexpr int8_t phase_hom = -127;         // both allele indexes equal
inline constexpr int8_t phase_unphased = 0;       // unphased heterozygote, or no usable GT
inline constexpr int8_t phase_lower_first = 1;    // as in 0|1
inline constexpr int8_t phase_higher_first = -1;  // as in 1|0

// The reserved values of one BCF integer width.
template <typename T>
struct int_traits;
template <>
struct int_traits<int8_t> {
    static constexpr int8_t missing = bcf_int8_missing, vector_end = bcf_int8_vector_end;
};
template <>
struct int_traits<int16_t> {
    static constexpr int16_t missing = bcf_int16_missing, vector_end = bcf_int16_vector_end;
};
template <>
struct int_traits<int32_t> {
    static constexpr int32_t missing = bcf_int32_missing, vector_end = bcf_int32_vector_end;
};

// Packed FORMAT values are little-endian and not necessarily aligned.
template <typename T>
inline T load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void store(uint8_t *p, T v) {
    memcpy(p, &v, sizeof v);
}

// Phase code of one diploid genotype given its two stored values. Written without
// short-circuits: on real genotypes the branches would mispredict at every other sample.
template <typename T>
constexpr int8_t genotype_phase(T gt0, T gt1) {
    constexpr T vector_end = int_traits<T>::vector_end;
    const int a0 = gt0 >> 1, a1 = gt1 >> 1;  // allele index + 1; 0 for a missing allele
    const bool missing = (gt0 == vector_end) | (a0 == 0) | (gt1 == vector_end) | (a1 == 0);
    int code = (gt1 & 1) * ((a0 < a1) - (a0 > a1));
    code = a0 == a1 ? phase_hom : code;
    code = missing ? phase_missing : code;
    return static_cast<int8_t>(code);
}

// Calls f.template operator()<T>() with T the integer type of a BCF type number, or otherwise()
// for any other type. The one list of the integer widths, with int_traits.
template <typename F, typename G>
inline void with_int_width(int type, F &&f, G &&otherwise) {
    switch (type) {
        case BCF_BT_INT8: f.template operator()<int8_t>(); break;
        case BCF_BT_INT16: f.template operator()<int16_t>(); break;
        case BCF_BT_INT32: f.template operator()<int32_t>(); break;
        default: otherwise();
    }
}
// The same, any other type stopping the run.
template <typename F>
inline void with_int_width(int type, F &&f) {
    with_int_width(type, f, [type] { error("Unexpected type %d\n", type); });
}

template <typename T>
inline void fill_phase_codes(const uint8_t *p, int8_t *codes, int nsmpl) {
    for (int s = 0; s < nsmpl; s++, p += 2 * sizeof(T))
        codes[s] = genotype_phase(load<T>(p), load<T>(p + sizeof(T)));
}

}  // namespace brelta

// Fills one phase code per sample from a diploid GT field. Returns 0, or -1 with the codes
// untouched when the field is absent or not diploid. Stops the run on a non-integer field.
// Kept for the family's tools, which share this header: this tool's per-site loop does not
// call it (it reads and turns members' genotypes in place).
static inline int bcf_get_genotype_phase(const bcf_fmt_t *fmt, int8_t *gt_phase_arr, int nsmpl) {
    if (!fmt || fmt->n != 2) return -1;
    brelta::with_int_width(fmt->type,
                           [&]<typename T>() { brelta::fill_phase_codes<T>(fmt->p, gt_phase_arr, nsmpl); });
    return 0;
}
