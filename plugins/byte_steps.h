// The engine's and the report's steps over byte vectors, each a vector form of a rule of
// vote_rules.h, written once over V = byte_vector<N> (byte_vector.h) for every unit; the tests
// check each against its rule over all its 8-bit inputs on every unit the CPU has.
#pragma once

#include <cstdint>

#include "brelta.h"
#include "byte_vector.h"
#include "vote_rules.h"

namespace breltaphase {

// All ones in every 16-bit lane of 8-bit genotypes v that turns() turns; turned is v with the
// bytes of each lane swapped and their low bits set, what such a lane becomes. The lane's
// decision is in order_bytes: the low byte all ones unless the decision is -1, the high byte
// unless it is 1 (decision_bytes()).
template <typename V>
[[gnu::always_inline]] inline typename V::type turned_lanes(typename V::type v, typename V::type turned,
                                                            typename V::type order_bytes) {
    using vec = typename V::type;
    const vec zero = V::zero();
    // Non-zero in a lane whose genotype is not to be turned: an allele missing (a value of 0 or
    // 1) or vector end, or the second value's phased bit clear.
    const vec unusable = V::or_(V::or_(V::eq8(v, V::bytes_of(brelta::int_traits<int8_t>::vector_end)),
                                       V::eq8(V::and_(v, V::bytes_of(static_cast<int8_t>(0xfe))), zero)),
                                V::andnot(v, V::lanes_of(0x0100)));
    // Low byte a0 > a1, high byte a1 > a0: a value orders against the other with its low bit set
    // as their allele indexes do.
    const vec order = V::gt8(v, turned);
    // Turned where the order is the one its decision's bytes ask for, both for a tie: never.
    return V::eq16(V::or_(V::andnot(order, order_bytes), unusable), zero);
}

// The order bytes of turned_lanes() per byte of vote balances: the low ones, then the high.
template <typename V>
[[gnu::always_inline]] inline void decision_bytes(typename V::type balance, typename V::type &low,
                                                  typename V::type &high) {
    low = V::gt8(balance, V::bytes_of(-1));  // not -1
    high = V::gt8(V::bytes_of(1), balance);  // not 1
}

// apply_decision<int8_t>() on the V::bytes / 2 genotypes at p, their decisions as in turned_lanes().
template <typename V>
[[gnu::always_inline]] inline void apply_8bit_decisions(uint8_t *p, typename V::type order_bytes) {
    using vec = typename V::type;
    const vec v = V::load(p);
    const vec turned = V::or_(V::swap_bytes(v), V::bytes_of(1));  // store_genotype()'s turned values
    V::store(p, V::select(turned_lanes<V>(v, turned, order_bytes), v, turned));
}

// The phase classes (1, 0, -1) of the 8-bit genotypes of x's then y's 16-bit lanes, as
// phase_class() decides them, in order.
template <typename V>
[[gnu::always_inline]] inline typename V::type phase_classes(typename V::type x, typename V::type y) {
    using T = typename V::type;
    T gt0, gt1;
    V::split_bytes(x, y, gt0, gt1);
    const T one = V::bytes_of(1), a0 = V::or_(gt0, one);
    // Where gt1 is odd (phased, else the class is 0) it is a1, and 1 and vector end alone of
    // its values have no allele.
    const T no_allele = V::or_(V::or_(V::eq8(a0, one), V::eq8(gt0, V::bytes_of(bcf_int8_vector_end))),
                               V::eq8(V::and_(gt1, V::bytes_of(0x7f)), one));
    const T order = V::andnot(no_allele, V::sub8(V::gt8(a0, gt1), V::gt8(gt1, a0)));
    // 0 unless phased: gt1's low bit moved to its sign, which select() reads.
    return V::for_unpack(V::select(V::template shl16<7>(gt1), V::zero(), order));
}

// The vector of V's size in lanes of T.
template <typename V, typename T>
struct lanes_of_type {
    typedef T type __attribute__((vector_size(V::bytes)));
};

// Per byte of two vectors of shift signs a and b (1, 0, -1), all ones where the pair's vote is a
// tie: is_tie(a + b, a != 0), which of signs is a = -b, not 0 (their xor is -2).
template <typename V>
[[gnu::always_inline]] inline typename V::type tied_signs(typename V::type a, typename V::type b) {
    return V::eq8(V::xor_(a, b), V::bytes_of(-2));
}

// Per byte of shift signs a and b, the decision of their sum, given tied_signs(a, b): either
// sign where they do not differ.
template <typename V>
[[gnu::always_inline]] inline typename V::type pair_decisions(typename V::type a, typename V::type b,
                                                              typename V::type tied) {
    return V::andnot(tied, V::or_(a, b));
}

// Per byte of phase classes and decisions (1, 0, -1), all ones where turned_by(): a class that
// is the decision's negation, not 0 (their xor is -2).
template <typename V>
[[gnu::always_inline]] inline typename V::type turned_classes(typename V::type phase,
                                                              typename V::type decision) {
    return V::eq8(V::xor_(phase, decision), V::bytes_of(-2));
}

// All ones in the lanes of width T where x > y.
template <typename V, typename T>
[[gnu::always_inline]] inline typename V::type greater(typename V::type x, typename V::type y) {
    using L = typename lanes_of_type<V, T>::type;
    return V::template as<typename V::type>(V::template as<L>(x) > V::template as<L>(y));
}

// Every lane of width T holding v.
template <typename V, typename T>
[[gnu::always_inline]] inline typename V::type lanes_holding(T v) {
    using L = typename lanes_of_type<V, T>::type;
    return V::template as<typename V::type>(L{} + v);
}

// The first bytes of x's then y's 16-bit lanes, in order.
template <typename V>
[[gnu::always_inline]] inline typename V::type low_bytes(typename V::type x, typename V::type y) {
    typename V::type first, second;
    V::split_bytes(x, y, first, second);
    return V::for_unpack(first);
}

// Per value of type T of the V::bytes / sizeof(T) at p, all ones in its lanes where shift_sign()
// is 1 (up) or -1 (down); the values' own signs but for missing and vector end, the two least of
// each width.
template <typename V, typename T>
[[gnu::always_inline]] inline void value_signs(const int8_t *p, typename V::type &up,
                                               typename V::type &down) {
    using U = typename V::type;
    const U v = V::load(p), zero = V::zero();
    const U above_reserved = lanes_holding<V, T>(brelta::int_traits<T>::vector_end);
    up = greater<V, T>(v, zero);
    down = V::and_(greater<V, T>(zero, v), greater<V, T>(v, above_reserved));
}

// The shift signs (1, 0, -1) of the V::bytes values of type T at p, in order: the masks of
// value_signs(), their lanes' first bytes taken until a byte is a value.
template <typename V, typename T>
[[gnu::always_inline]] inline typename V::type shift_signs(const int8_t *p) {
    using U = typename V::type;
    if constexpr (sizeof(T) == 1) {  // the value itself within [-1, 1], 0 where reserved
        const U v = V::load(p), one = V::bytes_of(1);
        return V::and_(V::max8(V::min8(v, one), V::bytes_of(-1)),
                       V::gt8(v, V::bytes_of(bcf_int8_vector_end)));
    }
    U up[sizeof(T)], down[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); k++) value_signs<V, T>(p + k * V::bytes, up[k], down[k]);
    for (size_t n = sizeof(T); n > 1; n /= 2)
        for (size_t k = 0; k < n / 2; k++) {
            up[k] = low_bytes<V>(up[2 * k], up[2 * k + 1]);
            down[k] = low_bytes<V>(down[2 * k], down[2 * k + 1]);
        }
    return V::sub8(down[0], up[0]);
}

// shift_sign() of n tag values of type T at p, a vector of signs at a time (a plain loop takes
// half as many instructions again for 8-bit values, several times as many for wider ones),
// fewer than a vector one by one.
template <typename V, typename T>
[[gnu::always_inline]] inline void fill_shift_signs(const uint8_t *p, int8_t *signs, int n) {
    const auto *values = reinterpret_cast<const int8_t *>(p);
    auto fill_block = [&](int s) {
        V::store(signs + s, shift_signs<V, T>(values + sizeof(T) * static_cast<size_t>(s)));
    };
    if (n < V::bytes) {
        for (int s = 0; s < n; s++)
            signs[s] = shift_sign(brelta::load<T>(p + sizeof(T) * static_cast<size_t>(s)));
        return;
    }
    int s = 0;
    for (; s + V::bytes <= n; s += V::bytes) fill_block(s);
    if (s < n) fill_block(n - V::bytes);  // overlapping the block before
}

}  // namespace breltaphase
