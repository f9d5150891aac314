// The rules of the vote against their tables and their vector forms: every step over byte
// vectors, on every vector unit the CPU has, against the scalar rule it stands for, over all its
// 8-bit inputs (every byte, every genotype of two bytes with each decision), and the tables the
// engine looks values up in against the rules they are made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "breltaphase_site.h"
#include "byte_steps.h"
#include "unit_support.h"
#include "vote_rules.h"

namespace {

using breltaphase::vector_unit;

constexpr int n_genotypes = 1 << 16;

// The genotype of index w: its two stored bytes, w's little-endian bytes.
int8_t first_of(int w) { return static_cast<int8_t>(w & 0xff); }
int8_t second_of(int w) { return static_cast<int8_t>(w >> 8); }

// What each step gives on one unit, for the inputs below.
struct step_results {
    std::vector<int8_t> fill_signs;        // fill_shift_signs<int8_t>() of every byte value
    std::vector<int8_t> signs8;            // shift_signs<int8_t>() of every byte value
    std::vector<int8_t> low, high;         // decision_bytes() of every byte value as a balance
    std::vector<int8_t> signs16, signs32;  // shift_signs() of wide_values() in each width
    std::vector<int8_t> classes;           // phase_classes() of every genotype
    std::vector<uint8_t> applied[3];       // every genotype after apply_8bit_decisions(), decisions 1, -1, 0
    // Over every pair (x, y) of -1, 0 and 1 (signs, classes, decisions), x = pair / 3 - 1 and
    // y = pair % 3 - 1: tied_signs(), pair_decisions() and turned_classes().
    std::vector<int8_t> tied, decided, turned;
};

// The pairs of step_results::tied, in the first 9 bytes of two vectors, the rest 0.
template <typename V>
[[gnu::always_inline]] inline void sign_pairs(typename V::type &x, typename V::type &y) {
    int8_t xs[V::bytes] = {}, ys[V::bytes] = {};
    for (int k = 0; k < 9; k++) {
        xs[k] = static_cast<int8_t>(k / 3 - 1);
        ys[k] = static_cast<int8_t>(k % 3 - 1);
    }
    x = V::load(xs);
    y = V::load(ys);
}

// Values of note in the wider widths: both reserved ones, the wide ones whose low byte is that
// of another sign or of 0 or a reserved 8-bit value, and every byte value.
template <typename T>
std::vector<T> wide_values() {
    std::vector<T> v{brelta::int_traits<T>::missing, brelta::int_traits<T>::vector_end};
    for (int b = -128; b < 128; b++) v.push_back(static_cast<T>(b));
    for (int64_t x : {128, 129, 200, 255, 256, 384, -129, -130, -255, -256, -384, 32767, -32766})
        v.push_back(static_cast<T>(x));
    if constexpr (sizeof(T) == 4)
        for (int64_t x : {40000, -40000, 65536, 65664, -65664, 2147483647, -2147483646})
            v.push_back(static_cast<T>(x));
    return v;
}

// The signs of values, a vector of them at a time, the last vector padded with zeros.
template <typename V, typename T>
[[gnu::always_inline]] inline std::vector<int8_t> vector_signs(const std::vector<T> &values) {
    constexpr size_t per_vector = V::bytes;  // values per call: their signs fill one vector
    std::vector<T> padded(values);
    padded.resize((values.size() + per_vector - 1) / per_vector * per_vector, 0);
    std::vector<int8_t> signs(padded.size());
    for (size_t k = 0; k < padded.size(); k += per_vector)
        V::store(signs.data() + k,
                 breltaphase::shift_signs<V, T>(reinterpret_cast<const int8_t *>(padded.data() + k)));
    signs.resize(values.size());
    return signs;
}

template <typename V>
[[gnu::always_inline]] inline void run_steps(step_results &r) {
    using vec = typename V::type;
    std::vector<uint8_t> bytes(256);
    for (int b = 0; b < 256; b++) bytes[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    r.fill_signs.assign(256, 99);
    breltaphase::fill_shift_signs<V, int8_t>(bytes.data(), r.fill_signs.data(), 256);
    std::vector<int8_t> all_bytes(bytes.begin(), bytes.end());
    r.signs8 = vector_signs<V, int8_t>(all_bytes);
    r.low.resize(256);
    r.high.resize(256);
    for (size_t k = 0; k < 256; k += V::bytes) {
        vec low, high;
        breltaphase::decision_bytes<V>(V::load(all_bytes.data() + k), low, high);
        V::store(r.low.data() + k, low);
        V::store(r.high.data() + k, high);
    }
    r.signs16 = vector_signs<V, int16_t>(wide_values<int16_t>());
    r.signs32 = vector_signs<V, int32_t>(wide_values<int32_t>());

    std::vector<uint8_t> genotypes(2 * n_genotypes);
    for (int w = 0; w < n_genotypes; w++) memcpy(&genotypes[2 * static_cast<size_t>(w)], &w, 2);
    r.classes.assign(n_genotypes, 99);
    for (size_t k = 0; k < genotypes.size(); k += 2 * V::bytes)
        V::store(r.classes.data() + k / 2,
                 breltaphase::phase_classes<V>(V::load(genotypes.data() + k),
                                               V::load(genotypes.data() + k + V::bytes)));
    // Per genotype's lane, decision_bytes() of balances 1, -1 and 0.
    const int8_t balances[3] = {1, -1, 0};
    for (int d = 0; d < 3; d++) {
        vec low, high;
        breltaphase::decision_bytes<V>(V::bytes_of(balances[d]), low, high);
        const vec order = V::unpacklo8(low, high);
        r.applied[d] = genotypes;
        for (size_t k = 0; k < genotypes.size(); k += V::bytes)
            breltaphase::apply_8bit_decisions<V>(r.applied[d].data() + k, order);
    }
}

template <typename V>
[[gnu::always_inline]] inline void run_pair_steps(step_results &r) {
    typename V::type x, y;
    sign_pairs<V>(x, y);
    int8_t tied[V::bytes], decided[V::bytes], turned[V::bytes];
    const typename V::type tied_v = breltaphase::tied_signs<V>(x, y);
    V::store(tied, tied_v);
    V::store(decided, breltaphase::pair_decisions<V>(x, y, tied_v));
    V::store(turned, breltaphase::turned_classes<V>(x, y));
    r.tied.assign(tied, tied + 9);
    r.decided.assign(decided, decided + 9);
    r.turned.assign(turned, turned + 9);
}

step_results steps_on(vector_unit u) {
    step_results r;
    breltaphase::with_vector_unit(u, [&]<typename V>() {
        run_steps<V>(r);
        run_pair_steps<V>(r);
    });
    return r;
}

TEST(Rules, VectorSteps_AsTheRulesOnEveryUnit) {
    for (vector_unit u : breltaphase::supported_vector_units()) {
        SCOPED_TRACE(unit::unit_name(u));
        const step_results r = steps_on(u);
        for (int b = 0; b < 256; b++) {
            const auto v = static_cast<int8_t>(b);
            EXPECT_EQ(r.fill_signs[static_cast<size_t>(b)], breltaphase::shift_sign(v)) << "byte " << b;
            EXPECT_EQ(r.signs8[static_cast<size_t>(b)], breltaphase::shift_sign(v)) << "byte " << b;
            const int8_t decision = breltaphase::decision_of(v);
            EXPECT_EQ(r.low[static_cast<size_t>(b)], decision != -1 ? -1 : 0) << "balance " << int{v};
            EXPECT_EQ(r.high[static_cast<size_t>(b)], decision != 1 ? -1 : 0) << "balance " << int{v};
        }
        const std::vector<int16_t> v16 = wide_values<int16_t>();
        for (size_t k = 0; k < v16.size(); k++)
            EXPECT_EQ(r.signs16[k], breltaphase::shift_sign(v16[k])) << "16-bit " << v16[k];
        const std::vector<int32_t> v32 = wide_values<int32_t>();
        for (size_t k = 0; k < v32.size(); k++)
            EXPECT_EQ(r.signs32[k], breltaphase::shift_sign(v32[k])) << "32-bit " << v32[k];
        int wrong_classes = 0, wrong_turns = 0;
        const int8_t decisions[3] = {1, -1, 0};
        for (int w = 0; w < n_genotypes; w++) {
            const int8_t gt0 = first_of(w), gt1 = second_of(w);
            wrong_classes += r.classes[static_cast<size_t>(w)] != breltaphase::phase_class(gt0, gt1);
            for (int d = 0; d < 3; d++) {
                const bool turned = breltaphase::turns(gt0, gt1, decisions[d]);
                const auto out0 = static_cast<int8_t>(turned ? gt1 | 1 : gt0),
                           out1 = static_cast<int8_t>(turned ? gt0 | 1 : gt1);
                const uint8_t *got = &r.applied[d][2 * static_cast<size_t>(w)];
                wrong_turns += static_cast<int8_t>(got[0]) != out0 || static_cast<int8_t>(got[1]) != out1;
            }
        }
        EXPECT_EQ(wrong_classes, 0);
        EXPECT_EQ(wrong_turns, 0);
        for (int k = 0; k < 9; k++) {
            const auto x = static_cast<int8_t>(k / 3 - 1), y = static_cast<int8_t>(k % 3 - 1);
            const auto k_at = static_cast<size_t>(k);
            EXPECT_EQ(r.tied[k_at], breltaphase::is_tie(x + y, x != 0) ? -1 : 0) << int{x} << " " << int{y};
            EXPECT_EQ(r.decided[k_at], breltaphase::decision_of(x + y)) << int{x} << " " << int{y};
            EXPECT_EQ(r.turned[k_at], breltaphase::turned_by(x, y) ? -1 : 0) << int{x} << " " << int{y};
        }
    }
}

// The phase class that a phase code stands for.
int8_t class_of_code(int8_t code) { return static_cast<int8_t>((code == 1) - (code == -1)); }

// The scalar rules against each other and the tables made from them, over every 8-bit genotype.
TEST(Rules, ScalarRulesAndTables_Agree) {
    for (int w = 0; w < n_genotypes; w++) {
        const int8_t gt0 = first_of(w), gt1 = second_of(w);
        const int8_t code = brelta::genotype_phase(gt0, gt1);
        const int8_t cls = breltaphase::phase_class(gt0, gt1);
        ASSERT_EQ(cls, class_of_code(code)) << "genotype " << w;
        const auto wide0 = static_cast<int16_t>(gt0), wide1 = static_cast<int16_t>(gt1);
        ASSERT_EQ(breltaphase::phase_class(wide0, wide1), class_of_code(brelta::genotype_phase(wide0, wide1)))
            << "genotype " << w << " in 16 bits";
        const uint8_t bits = breltaphase::swap_table[static_cast<size_t>(w)];
        for (int8_t decision : {int8_t{1}, int8_t{-1}, int8_t{0}}) {
            const bool turned = breltaphase::turns(gt0, gt1, decision);
            ASSERT_EQ(turned, breltaphase::turned_by(cls, decision)) << "genotype " << w;
            ASSERT_EQ(turned, decision != 0 && (bits & (decision > 0 ? 1 : 2)) != 0) << "genotype " << w;
            // apply_decision() in the values' width, as the voted groups take it.
            uint8_t p[2] = {static_cast<uint8_t>(gt0), static_cast<uint8_t>(gt1)};
            breltaphase::apply_decision<int8_t>(p, decision);
            ASSERT_EQ(static_cast<int8_t>(p[0]), turned ? static_cast<int8_t>(gt1 | 1) : gt0);
        }
    }
    for (int balance = -3; balance <= 3; balance++) {
        EXPECT_EQ(breltaphase::decision_of(balance), (balance > 0) - (balance < 0));
        EXPECT_EQ(breltaphase::is_tie(balance, true), balance == 0);
        EXPECT_FALSE(breltaphase::is_tie(balance, false));
    }
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(breltaphase::shift_sign_table[static_cast<size_t>(v)],
                  breltaphase::shift_sign(static_cast<int8_t>(v)));
}

}  // namespace
