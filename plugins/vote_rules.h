// The rules of the vote, each written once, as scalar functions: a tag value's shift code and
// sign, a genotype's phase class, a vote's decision and when it is a tie (the tie rule), whether
// a decision turns a genotype (the swap rule) and what a turned genotype becomes. Every table the engine and
// the report look values up in is made from these functions, and every vector step that restates one of them
// is checked against it over all its 8-bit inputs (tests/unit/rules_test.cpp).
//
// The functions compute in their inputs' own widths, with selections rather than branches, so
// that loops over bytes built from them vectorise at full width.
#pragma once

#include <array>
#include <cstdint>

#include "brelta.h"

namespace breltaphase {

// The shift code of one tag value: the value saturated to [-127, 127], 0 when missing or vector
// end. Every value votes with its own sign, whatever its width (an 8-bit value is its own code),
// and every code's negation is a code.
template <typename T>
constexpr int8_t shift_code(T v) {
    using traits = brelta::int_traits<T>;
    if (v == traits::missing || v == traits::vector_end) return 0;
    return static_cast<int8_t>(v > 127 ? 127 : v < -127 ? -127 : v);
}

// The shift codes of n tag values of type T at p.
template <typename T>
inline void fill_shift_codes(const uint8_t *p, int8_t *codes, int n) {
    for (int s = 0; s < n; s++, p += sizeof(T)) codes[s] = shift_code(brelta::load<T>(p));
}

// The shift code of a sample read with the opposite sign.
constexpr int8_t flipped_code(int8_t code) { return static_cast<int8_t>(-code); }

constexpr int sign_of(int v) { return (v > 0) - (v < 0); }

// The sign of a tag value's shift code: that of the value, but for missing and vector end, the
// two least values of every width.
template <typename T>
constexpr int8_t shift_sign(T v) {
    const int8_t up = v > 0 ? int8_t{-1} : int8_t{0},
                 down = v < 0 && v > brelta::int_traits<T>::vector_end ? int8_t{-1} : int8_t{0};
    return static_cast<int8_t>(down - up);
}

// The tie rule: the decision of a vote from its balance, the positive minus the negative votes:
// 1 lower allele index first, -1 higher first, 0 (a tie, or no vote) leave as it is.
template <typename I>
constexpr int8_t decision_of(I balance) {
    return static_cast<int8_t>(static_cast<int8_t>(balance > 0) - static_cast<int8_t>(balance < 0));
}

// The shift sign of every 8-bit tag value, by its byte: one look-up where the selections of
// shift_sign() take a dozen instructions one value at a time.
inline constexpr auto shift_sign_table = [] {
    std::array<int8_t, 256> signs{};
    for (int v = 0; v < 256; v++) signs[static_cast<size_t>(v)] = shift_sign(static_cast<int8_t>(v));
    return signs;
}();

// The tie rule, counted: a vote in which some voted (voted) and whose balance decides nothing.
template <typename I>
constexpr bool is_tie(I balance, bool voted) {
    return voted & (decision_of(balance) == 0);
}

// The phase class of a diploid genotype given its two stored values: 1 for a phased
// heterozygote with the lower allele index first, -1 with the higher first, 0 for anything else
// (unphased, homozygous, an allele missing, vector end): the phase codes 1 and -1 of
// brelta::genotype_phase(), the others 0. A value with its low (phased) bit set orders as its
// allele index does and is 1 for a missing allele, without the shift that bytes lack.
template <typename T>
constexpr int8_t phase_class(T gt0, T gt1) {
    constexpr T vector_end = brelta::int_traits<T>::vector_end;
    const T a0 = static_cast<T>(gt0 | 1), a1 = static_cast<T>(gt1 | 1);
    const bool usable = (gt1 & 1) & (gt0 != vector_end) & (a0 != 1) & (gt1 != vector_end) & (a1 != 1);
    return static_cast<int8_t>(static_cast<int8_t>(usable & (a0 < a1)) -
                               static_cast<int8_t>(usable & (a0 > a1)));
}

// The swap rule: a decision turns a phased heterozygote that lies the other way, its phase
// class against the decision. Of classes and decisions -1, 0 and 1, that is a class that is
// the decision's negation.
constexpr bool turned_by(int8_t phase_class, int8_t decision) {
    return (phase_class != 0) & (static_cast<int8_t>(phase_class + decision) == 0);
}

// The swap rule on a genotype's two stored values: turned_by() of its phase_class(), as one
// expression in the values' width (the allele indexes + 1 compared, 0 for a missing allele):
// the voted groups' loops over 8-bit genotypes vectorise at full width only with it so.
template <typename T>
[[gnu::always_inline]] constexpr bool turns(T gt0, T gt1, int8_t decision) {
    constexpr T vector_end = brelta::int_traits<T>::vector_end;
    const T a0 = static_cast<T>(gt0 >> 1), a1 = static_cast<T>(gt1 >> 1);
    const bool missing = (gt0 == vector_end) | (a0 == 0) | (gt1 == vector_end) | (a1 == 0);
    const bool wrong_way = ((decision > 0) & (a0 > a1)) | ((decision < 0) & (a0 < a1));
    return (gt1 & 1) & !missing & wrong_way;
}

// A genotype's two stored values written back at p, turned or as they were: a turned genotype
// has its values swapped, each with the phased bit set. Without a branch, so that loops over
// genotypes vectorise.
template <typename T>
[[gnu::always_inline]] inline void store_genotype(uint8_t *p, T gt0, T gt1, bool turned) {
    brelta::store<T>(p, turned ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), turned ? static_cast<T>(gt0 | 1) : gt1);
}

// A rule's value for every 8-bit genotype, by its two stored bytes read as one little-endian
// 16-bit index: an 8-bit member is then looked up in one load, without a vector to share the
// work. Made at compile time.
template <typename R, typename F>
constexpr std::array<R, 1 << 16> genotype_table(F rule) {
    std::array<R, 1 << 16> table{};
    for (int w = 0; w < 1 << 16; w++)
        table[static_cast<size_t>(w)] = rule(static_cast<int8_t>(w & 0xff), static_cast<int8_t>(w >> 8));
    return table;
}

}  // namespace breltaphase
