// The per-site engine of the breltaphase plugin: the working state made once at start-up and the
// steps every site runs, in the order it runs them. Visible to the tests, not exported.
//
// Words used throughout:
// - cell: a sample of one input as one index over all inputs (the input's first cell plus the
//   sample index), so that a group member is a single number;
// - shift sign: the sign (1, 0 or -1) of a member's allelic-shift code at the site, the low byte
//   of its tag value (0 when missing, when its input has no usable tag or no record here); the
//   sign alone votes, so it is all the engine keeps of a member's tag value;
// - decision: what a vote chose, the sign of alt_over - alt_under: 1 lower allele index first,
//   -1 higher first, 0 leave as it is;
// - applying a decision: swapping the alleles of a phased heterozygote that lies the other way.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brelta.h"
#include "regidx.h"

namespace breltaphase {

struct duplicate_table;

// A run of consecutive sample indexes, [begin, end).
struct sample_run {
    int begin, end;
};

// The sorted runs of the samples whose flag is set.
inline std::vector<sample_run> runs_of(const char *flag, int n) {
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

// A run of simple pairs (two-member groups whose members belong to no other group: a person
// genotyped twice, by far the commonest case), decided straight from their own two shift signs:
// pair k joins sample a + k * stride of input in_a with sample b + k * stride of input in_b.
// Stride 1 is a cohort and its duplicate cohort, stride 2 (b = a + 1) neighbours in one input.
struct pair_run {
    int in_a, in_b;
    int a, b;
    int stride;
    int n;
};

// Whether pair (in_a: a, in_b: b) continues run r.
inline bool continues(const pair_run &r, int in_a, int a, int in_b, int b) {
    if (in_a != r.in_a || in_b != r.in_b) return false;
    if (r.n > 1) return a == r.a + r.n * r.stride && b == r.b + r.n * r.stride;
    return (a == r.a + 1 && b == r.b + 1) || (in_a == in_b && r.b == r.a + 1 && a == r.a + 2 && b == a + 1);
}

// Whether simple pairs are decided in pair runs. The fast paths can be compiled out, so that
// what they save over the code arrays can be measured; the outputs are the same either way.
#ifdef BRELTAPHASE_NO_FAST_PATHS
inline constexpr bool fast_paths = false;
#else
inline constexpr bool fast_paths = true;
#endif

// The two samples of a simple pair, a of the first input and b of the second.
struct sample_pair {
    int a, b;
};

// Simple pairs that fall in no regular run, of one pair of inputs: pair k joins sample
// scattered[first + k].a of input in_a with sample scattered[first + k].b of input in_b. The
// first gatherable pairs have both members at least 4 samples before their input's end, so that
// 4 bytes may be read at a member's 8-bit tag value or genotype.
struct scattered_run {
    int in_a, in_b;
    int first;
    int n;
    int gatherable = 0;
};

// Whether applying decision 1 (bit 0) or -1 (bit 1) swaps the alleles of an 8-bit genotype,
// given its two stored values: apply_decision()'s rule, a swap of equal alleles being none.
constexpr uint8_t swap_bits_of(int8_t gt0, int8_t gt1) {
    constexpr int8_t vector_end = brelta::int_traits<int8_t>::vector_end;
    const int a0 = gt0 >> 1, a1 = gt1 >> 1;
    const bool usable = (gt1 & 1) && gt0 != vector_end && gt1 != vector_end && a0 != 0 && a1 != 0;
    return static_cast<uint8_t>(usable ? (a0 > a1) | (a0 < a1) << 1 : 0);
}

// swap_bits_of() for every 8-bit genotype, by its two stored bytes read as one little-endian
// 16-bit index: a scattered member is then settled in a few instructions without a vector to
// share the work. Made at compile time.
extern const std::array<uint8_t, 1 << 16> swap_table;

// A FORMAT field of a record as BCF stores it: the values of every sample, one sample after the
// other, their BCF type and their number per sample.
struct format_field {
    uint8_t *values = nullptr;
    int type = -1;
    int n = 0;
};

// The typed integer at p (a type byte, then a value of that width) read into v; returns the
// byte after it, or null when it is no 8-, 16- or 32-bit integer or does not end before end.
inline uint8_t *read_typed_int(uint8_t *p, const uint8_t *end, int64_t &v) {
    if (end - p < 2) return nullptr;
    const int type = *p & 0xf;
    if (type == BCF_BT_INT8) {
        v = brelta::load<int8_t>(p + 1);
        return p + 2;
    }
    if (type == BCF_BT_INT16 && end - p >= 3) {
        v = brelta::load<int16_t>(p + 1);
        return p + 3;
    }
    if (type == BCF_BT_INT32 && end - p >= 5) {
        v = brelta::load<int32_t>(p + 1);
        return p + 5;
    }
    return nullptr;
}

// log2 of the size of one value of a BCF type, as htslib's bcf_type_shift[] gives it.
constexpr int value_shift(int type) {
    switch (type) {
        case BCF_BT_INT16: return 1;
        case BCF_BT_INT32:
        case BCF_BT_FLOAT: return 2;
        case BCF_BT_INT64: return 3;
        default: return 0;
    }
}

// Calls f(id, field) for every FORMAT field of a record, in its order, with no bcf_unpack(): an
// unpacked record's fields are read from d.fmt, any other's from its BCF-encoded FORMAT block
// (line->indiv, which htslib keeps for records read from VCF text too), where the field's
// values are. In the block every field is checked to lie within it; a field that does not ends
// the walk, as does a record without samples (bcf_unpack() reads no FORMAT field of those).
template <typename F>
inline void for_each_format_field(bcf1_t *line, F &&f) {
    if (line->unpacked & BCF_UN_FMT) {
        for (int k = 0; k < line->n_fmt; k++) {
            const bcf_fmt_t &fmt = line->d.fmt[k];
            f(fmt.id, format_field{fmt.p, fmt.type, fmt.n});
        }
        return;
    }
    const uint64_t n_sample = line->n_sample;
    if (!n_sample) return;
    auto *p = reinterpret_cast<uint8_t *>(line->indiv.s);
    const uint8_t *const end = p + line->indiv.l;
    for (int k = line->n_fmt; k > 0; k--) {
        // The key, then the type and number of values: a byte, or 15 and a typed integer.
        int64_t id, n;
        if (!(p = read_typed_int(p, end, id)) || p == end) return;
        const int type = *p & 0xf;
        n = *p++ >> 4;
        if (n == 15 && (!(p = read_typed_int(p, end, n)) || n < 0)) return;
        const uint64_t bytes = (static_cast<uint64_t>(n) << value_shift(type)) * n_sample;
        if (bytes > static_cast<uint64_t>(end - p)) return;
        f(static_cast<int>(id), format_field{p, type, static_cast<int>(n)});
        p += bytes;
    }
}

// The vector unit the whole-run loops are compiled for; every x86-64 CPU has SSE2.
enum class vector_unit { sse2, avx2 };

// The units this CPU can run, the baseline first.
inline std::vector<vector_unit> supported_vector_units() {
    std::vector<vector_unit> units{vector_unit::sse2};
    __builtin_cpu_init();  // idempotent; the plugin's copy of libgcc may not have run it yet
    if (__builtin_cpu_supports("avx2")) units.push_back(vector_unit::avx2);
    return units;
}

// The operations of hand-written byte steps on one vector, SSE2 (every x86-64 CPU) or AVX2, so
// that a step is written once over either: the engine's 8-bit pair-run steps and sign fill. The
// AVX2 operations carry their target, so they are inlined only into code built for AVX2 (the
// engine's flattened AVX2 copy of its steps).
struct sse2_vector {
    using type = __m128i;
    static constexpr int bytes = 16;
    [[gnu::always_inline]] static type load(const void *p) {
        return _mm_loadu_si128(static_cast<const type *>(p));
    }
    [[gnu::always_inline]] static void store(void *p, type v) { _mm_storeu_si128(static_cast<type *>(p), v); }
    [[gnu::always_inline]] static type zero() { return _mm_setzero_si128(); }
    [[gnu::always_inline]] static type bytes_of(int8_t b) { return _mm_set1_epi8(b); }
    [[gnu::always_inline]] static type lanes_of(int16_t w) { return _mm_set1_epi16(w); }
    [[gnu::always_inline]] static type add8(type x, type y) { return _mm_add_epi8(x, y); }
    [[gnu::always_inline]] static type sub8(type x, type y) { return _mm_sub_epi8(x, y); }
    [[gnu::always_inline]] static type and_(type x, type y) { return _mm_and_si128(x, y); }
    [[gnu::always_inline]] static type andnot(type x, type y) { return _mm_andnot_si128(x, y); }
    [[gnu::always_inline]] static type or_(type x, type y) { return _mm_or_si128(x, y); }
    [[gnu::always_inline]] static type xor_(type x, type y) { return _mm_xor_si128(x, y); }
    [[gnu::always_inline]] static type eq8(type x, type y) { return _mm_cmpeq_epi8(x, y); }
    [[gnu::always_inline]] static type eq16(type x, type y) { return _mm_cmpeq_epi16(x, y); }
    [[gnu::always_inline]] static type gt8(type x, type y) { return _mm_cmpgt_epi8(x, y); }
    [[gnu::always_inline]] static type gt16(type x, type y) { return _mm_cmpgt_epi16(x, y); }
    [[gnu::always_inline]] static type gt32(type x, type y) { return _mm_cmpgt_epi32(x, y); }
    [[gnu::always_inline]] static type words_of(int32_t w) { return _mm_set1_epi32(w); }
    [[gnu::always_inline]] static type unpacklo8(type x, type y) { return _mm_unpacklo_epi8(x, y); }
    [[gnu::always_inline]] static type unpackhi8(type x, type y) { return _mm_unpackhi_epi8(x, y); }
    [[gnu::always_inline]] static type unpacklo16(type x, type y) { return _mm_unpacklo_epi16(x, y); }
    [[gnu::always_inline]] static type unpackhi16(type x, type y) { return _mm_unpackhi_epi16(x, y); }
    // The two bytes of every 16-bit lane swapped.
    [[gnu::always_inline]] static type swap_bytes(type v) {
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    // Per 16-bit lane of two signs: their sum in the low byte, a byte of its sign in the high
    // one (here its sign itself: two shifts and an add, where swapping the bytes takes five
    // instructions without AVX's three operands).
    [[gnu::always_inline]] static type pair_balances(type v) {
        return _mm_srai_epi16(_mm_add_epi8(v, _mm_slli_epi16(v, 8)), 8);
    }
    // Bytes of y where mask is all ones, of x where it is 0.
    [[gnu::always_inline]] static type select(type mask, type x, type y) {
        return _mm_xor_si128(x, _mm_and_si128(mask, _mm_xor_si128(x, y)));
    }
    // The 64-bit quarters ordered so that the unpacks, which take the low or high half of each
    // 128-bit lane, take the low or high half of the vector: nothing to do in 128 bits.
    [[gnu::always_inline]] static type for_unpack(type v) { return v; }
    // x where y > 0, -x where y < 0, 0 where y is 0.
    [[gnu::always_inline]] static type sign8(type x, type y) {
        const type z = _mm_setzero_si128();
        return _mm_sub_epi8(_mm_and_si128(x, _mm_cmpgt_epi8(y, z)), _mm_and_si128(x, _mm_cmpgt_epi8(z, y)));
    }
    // x - y as unsigned bytes, 0 where y is more.
    [[gnu::always_inline]] static type subs_u8(type x, type y) { return _mm_subs_epu8(x, y); }
    // The first and the second bytes of x's 16-bit lanes then y's, in quarters for_unpack() orders.
    [[gnu::always_inline]] static void split_bytes(type x, type y, type &first, type &second) {
        const type low = _mm_set1_epi16(0x00ff);
        first = _mm_packus_epi16(_mm_and_si128(x, low), _mm_and_si128(y, low));
        second = _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
    }
};

// A struct around the vector: the generic steps, compiled without AVX2 until they are inlined,
// may then pass it to these functions (an AVX2 vector itself they may not).
struct avx2_vector {
    struct type {
        __m256i v;
    };
    static constexpr int bytes = 32;
    [[gnu::target("avx2")]] static type load(const void *p) {
        return {_mm256_loadu_si256(static_cast<const __m256i *>(p))};
    }
    [[gnu::target("avx2")]] static void store(void *p, type x) {
        _mm256_storeu_si256(static_cast<__m256i *>(p), x.v);
    }
    [[gnu::target("avx2")]] static type zero() { return {_mm256_setzero_si256()}; }
    [[gnu::target("avx2")]] static type bytes_of(int8_t b) { return {_mm256_set1_epi8(b)}; }
    [[gnu::target("avx2")]] static type lanes_of(int16_t w) { return {_mm256_set1_epi16(w)}; }
    [[gnu::target("avx2")]] static type add8(type x, type y) { return {_mm256_add_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type sub8(type x, type y) { return {_mm256_sub_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type and_(type x, type y) { return {_mm256_and_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type andnot(type x, type y) { return {_mm256_andnot_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type or_(type x, type y) { return {_mm256_or_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type xor_(type x, type y) { return {_mm256_xor_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type eq8(type x, type y) { return {_mm256_cmpeq_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type eq16(type x, type y) { return {_mm256_cmpeq_epi16(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type gt8(type x, type y) { return {_mm256_cmpgt_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type gt16(type x, type y) { return {_mm256_cmpgt_epi16(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type gt32(type x, type y) { return {_mm256_cmpgt_epi32(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type words_of(int32_t w) { return {_mm256_set1_epi32(w)}; }
    [[gnu::target("avx2")]] static type unpacklo8(type x, type y) { return {_mm256_unpacklo_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type unpackhi8(type x, type y) { return {_mm256_unpackhi_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type unpacklo16(type x, type y) {
        return {_mm256_unpacklo_epi16(x.v, y.v)};
    }
    [[gnu::target("avx2")]] static type unpackhi16(type x, type y) {
        return {_mm256_unpackhi_epi16(x.v, y.v)};
    }
    [[gnu::target("avx2")]] static type swap_bytes(type x) {
        const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                               2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        return {_mm256_shuffle_epi8(x.v, order)};
    }
    [[gnu::target("avx2")]] static type pair_balances(type x) { return add8(x, swap_bytes(x)); }
    [[gnu::target("avx2")]] static type select(type mask, type x, type y) {
        return {_mm256_blendv_epi8(x.v, y.v, mask.v)};
    }
    // Quarters 0, 2, 1, 3: the unpacks of 128-bit lanes then read the vector's halves in order.
    [[gnu::target("avx2")]] static type for_unpack(type x) { return {_mm256_permute4x64_epi64(x.v, 0xd8)}; }
    [[gnu::target("avx2")]] static type sign8(type x, type y) { return {_mm256_sign_epi8(x.v, y.v)}; }
    [[gnu::target("avx2")]] static type subs_u8(type x, type y) { return {_mm256_subs_epu8(x.v, y.v)}; }
    // Each 128-bit lane's first bytes then its second ones, whose 64-bit halves the unpacks pair.
    [[gnu::target("avx2")]] static void split_bytes(type x, type y, type &first, type &second) {
        const __m256i order = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4,
                                               6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        const __m256i sx = _mm256_shuffle_epi8(x.v, order), sy = _mm256_shuffle_epi8(y.v, order);
        first = {_mm256_unpacklo_epi64(sx, sy)};
        second = {_mm256_unpackhi_epi64(sx, sy)};
    }
};

struct input_state {
    bcf_hdr_t *hdr = nullptr;
    int nsmpl = 0;
    int gt_id = -1, as_id = -1;  // header ids of GT and of the shift tag, -1 when undefined
    int first_cell = 0;
    // Every member but those of scattered pairs: its shift sign is filled at every site. Runs of
    // consecutive members, and the members with no neighbour that is one, which cost less one
    // by one than as runs.
    std::vector<sample_run> member_runs;
    std::vector<int> lone_members;
    // The members voted through group_ends and cells (not in a pair run): only their
    // decisions are kept, and their genotypes rewritten from them.
    std::vector<sample_run> voted_runs;
    // Whether there are any of the above: an input of scattered pairs only skips their steps.
    bool has_member_signs = false, has_voted = false;
    // Per contig id of the header: whether any flipped region lies on it.
    std::vector<char> contig_has_regions;

    // At the current site: the record's genotype and tag values and their types, or null and -1
    // when there is no record or no usable field here.
    uint8_t *gt_values = nullptr;
    int gt_type = -1;
    const uint8_t *as_values = nullptr;
    int as_type = -1;
};

// The working state of the record loop, sized once at start-up; nothing is allocated per site.
struct phase_state {
    std::vector<input_state> inputs;
    // One shift sign and one decision per cell; only members' entries are used. Signs rather
    // than codes: a scattered pair's decision is then an addition and a look-up.
    std::vector<int8_t> shift_signs, decisions;
    // The groups not in a pair run: the cells of their members, group after group, and the end
    // offset of each group in cells.
    std::vector<int> cells, group_ends;
    std::vector<pair_run> pair_runs;
    std::vector<scattered_run> scattered_runs;
    std::vector<sample_pair> scattered;  // side by side: one pair is one load
    // At the current site: whether the scattered members' shift signs are in shift_signs. They
    // are filled only when needed (a flipped region here, a tag not 8 bits wide or missing, two
    // genotype widths); otherwise their pairs read the signs straight from the tag values.
    bool scattered_signs_filled = false;
    // Whether every member is in a scattered pair (or there are none).
    bool scattered_only = false;
    vector_unit unit = vector_unit::sse2;

    phase_state() = default;
    phase_state(phase_state &&) = default;
    phase_state(const phase_state &) = delete;
    phase_state &operator=(const phase_state &) = delete;
};

// The working state for the synced reader's inputs and the duplicate table, running on the
// widest vector unit of the CPU.
phase_state make_phase_state(const bcf_srs_t *srs, const char *custom_tag, const duplicate_table &dups);

// Notes, per contig of every input's header, whether a flipped region lies on it.
void note_flipped_contigs(regidx_t *idx, regitr_t *itr, phase_state &st);

// The steps of one site on every input's current record, on st.unit; idx and itr are null
// without flipped regions. Then the records are written.
void phase_site(const bcf_srs_t *srs, regidx_t *idx, regitr_t *itr, phase_state &st);

// Calls f(input, sample) for the sample of every flipped region that covers the 0-based
// position pos of contig (each region once, so two regions of one sample call it twice). A
// position beyond the index's range meets only the regions that reach the index's end.
template <typename F>
inline void for_each_flipped_sample(regidx_t *idx, regitr_t *itr, const char *contig, int64_t pos, F &&f) {
    const auto at = static_cast<uint32_t>(pos < REGIDX_MAX ? pos : REGIDX_MAX);
    regidx_overlap(idx, contig, at, at, itr);
    while (regitr_overlap(itr)) {
        int64_t payload;
        memcpy(&payload, itr->payload, sizeof payload);
        f(static_cast<int>(payload >> 32), static_cast<int>(static_cast<int32_t>(payload & 0xffffffff)));
    }
}

// The shift code of a sample read with the opposite sign: its 8-bit negation (-128 stays).
constexpr int8_t flipped_code(int8_t code) { return brelta::low8(-code); }

// The shift code of one tag value: its low byte, 0 when missing or vector-end.
template <typename T>
constexpr int8_t shift_code(T v) {
    using traits = brelta::int_traits<T>;
    return v == traits::missing || v == traits::vector_end ? 0 : brelta::low8(v);
}

template <typename T>
inline void fill_shift_codes(const uint8_t *p, int8_t *codes, int n) {
    for (int s = 0; s < n; s++, p += sizeof(T)) codes[s] = shift_code(brelta::load<T>(p));
}

constexpr int sign_of(int8_t code) { return (code > 0) - (code < 0); }

// The sign of a tag value's shift code, as selections on bytes, which vectorise at full width
// where the arithmetic of sign_of() would widen to 32 bits. An 8-bit value is its code but for
// missing (-128) and vector end (-127), the two below -126: its sign is the difference of two
// byte masks, three compares a vector.
template <typename T>
constexpr int8_t shift_sign(T v) {
    if constexpr (sizeof(T) == 1) {
        const int8_t up = v > 0 ? int8_t{-1} : int8_t{0}, down = v < 0 && v > -127 ? int8_t{-1} : int8_t{0};
        return static_cast<int8_t>(down - up);
    } else {
        const int8_t code = shift_code(v);
        return code > 0 ? int8_t{1} : code < 0 ? int8_t{-1} : int8_t{0};
    }
}

template <typename T>
inline void fill_shift_signs(const uint8_t *p, int8_t *signs, int n) {
    for (int s = 0; s < n; s++, p += sizeof(T)) signs[s] = shift_sign(brelta::load<T>(p));
}

// The decision of a vote from its balance, alt_over - alt_under.
constexpr int8_t majority(int balance) { return static_cast<int8_t>((balance > 0) - (balance < 0)); }

// Rewrites one sample's genotype (two stored values at p) to agree with its phase code; a
// swapped genotype carries the phased bit on both values.
template <typename T>
inline void orient_genotype(uint8_t *p, int8_t code) {
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const int a0 = gt0 >> 1, a1 = gt1 >> 1;
    const bool swap = ((code == brelta::phase_lower_first) & (a0 > a1)) |
                      ((code == brelta::phase_higher_first) & (a0 < a1));
    brelta::store<T>(p, swap ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), swap ? static_cast<T>(gt0 | 1) : gt1);
}

// Applies a member's decision to its genotype (two stored values at p): the same as taking its
// phase code, replacing a phased heterozygote's code by the decision when there is one, and
// orient_genotype(). Computed in the values' own width and without branches, so that a loop
// over 8-bit genotypes takes a whole vector of samples at a time; a swapped genotype carries
// the phased bit on both values.
//
// Always inlined: the loops vectorise only with it inside, and gcc, with many of them in one
// function, otherwise calls it. Written as one expression: split into a predicate returning
// bool, gcc widens the loops' vectors and they cost half as much again.
template <typename T>
[[gnu::always_inline]] inline void apply_decision(uint8_t *p, int8_t decision) {
    constexpr T vector_end = brelta::int_traits<T>::vector_end;
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const T a0 = static_cast<T>(gt0 >> 1), a1 = static_cast<T>(gt1 >> 1);
    const bool missing = (gt0 == vector_end) | (a0 == 0) | (gt1 == vector_end) | (a1 == 0);
    const bool wrong_way = ((decision > 0) & (a0 > a1)) | ((decision < 0) & (a0 < a1));
    const bool swap = (gt1 & 1) & !missing & wrong_way;
    brelta::store<T>(p, swap ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), swap ? static_cast<T>(gt0 | 1) : gt1);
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
