// Byte vectors of any width, and the vector units the engine's steps are compiled for.
//
// A step over bytes is written once, as a template over V = byte_vector<N>, and compiled once per
// unit: the 16-byte vector every CPU of the architecture has (SSE2 on x86-64, NEON/ASIMD on
// aarch64) and, on x86-64, AVX2's 32 bytes, chosen at start-up by with_vector_unit(). The
// operations are GCC/Clang vector extensions (operators on vector_size types and
// __builtin_shufflevector), which both compilers lower to each unit's own instructions: no
// intrinsics, no architecture's header, the same code for every width. They keep x86's lane
// semantics: the unpacks and split_bytes() work within each 16-byte lane, and for_unpack() orders
// a vector's 8-byte quarters so that the unpacks then take its low and high halves in order,
// which AVX2 does in one instruction each.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace breltaphase {

template <int N>
struct byte_vector {
    static_assert(N % 16 == 0, "whole 16-byte lanes");
    typedef int8_t type __attribute__((vector_size(N)));
    typedef int16_t words __attribute__((vector_size(N)));
    typedef int32_t dwords __attribute__((vector_size(N)));
    typedef int64_t qwords __attribute__((vector_size(N)));
    static constexpr int bytes = N;

    template <typename To, typename From>
    [[gnu::always_inline]] static To as(From v) {
        return __builtin_bit_cast(To, v);
    }

    [[gnu::always_inline]] static type load(const void *p) {
        type v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(void *p, type v) { memcpy(p, &v, sizeof v); }
    [[gnu::always_inline]] static type zero() { return type{}; }
    [[gnu::always_inline]] static type bytes_of(int8_t b) { return type{} + b; }
    [[gnu::always_inline]] static type lanes_of(int16_t w) { return as<type>(words{} + w); }
    [[gnu::always_inline]] static type words_of(int32_t w) { return as<type>(dwords{} + w); }
    [[gnu::always_inline]] static type add8(type x, type y) { return x + y; }
    [[gnu::always_inline]] static type sub8(type x, type y) { return x - y; }
    [[gnu::always_inline]] static type and_(type x, type y) { return x & y; }
    [[gnu::always_inline]] static type andnot(type x, type y) { return ~x & y; }
    [[gnu::always_inline]] static type or_(type x, type y) { return x | y; }
    [[gnu::always_inline]] static type xor_(type x, type y) { return x ^ y; }
    // Compares: all ones where true, per lane of 8, 16 or 32 bits.
    [[gnu::always_inline]] static type eq8(type x, type y) { return as<type>(x == y); }
    [[gnu::always_inline]] static type gt8(type x, type y) { return as<type>(x > y); }
    [[gnu::always_inline]] static type eq16(type x, type y) { return as<type>(as<words>(x) == as<words>(y)); }
    [[gnu::always_inline]] static type gt16(type x, type y) { return as<type>(as<words>(x) > as<words>(y)); }
    [[gnu::always_inline]] static type gt32(type x, type y) {
        return as<type>(as<dwords>(x) > as<dwords>(y));
    }
    // Bytes (words) of the low or high half of each 16-byte lane of x and y, interleaved.
    [[gnu::always_inline]] static type unpacklo8(type x, type y) { return interleave<1, 0>(x, y); }
    [[gnu::always_inline]] static type unpackhi8(type x, type y) { return interleave<1, 8>(x, y); }
    [[gnu::always_inline]] static type unpacklo16(type x, type y) { return interleave<2, 0>(x, y); }
    [[gnu::always_inline]] static type unpackhi16(type x, type y) { return interleave<2, 8>(x, y); }
    // The two bytes of every 16-bit lane swapped.
    [[gnu::always_inline]] static type swap_bytes(type v) {
        return shuffle<swapped_index>(v, v, std::make_integer_sequence<int, N>());
    }
    // Per 16-bit lane of two signs: their sum in both bytes.
    [[gnu::always_inline]] static type pair_balances(type v) { return v + swap_bytes(v); }
    // Bytes of y where mask is all ones, of x where it is 0 (a blend by the mask's sign bits).
    [[gnu::always_inline]] static type select(type mask, type x, type y) { return mask < 0 ? y : x; }
    [[gnu::always_inline]] static type min8(type x, type y) { return x < y ? x : y; }
    [[gnu::always_inline]] static type max8(type x, type y) { return x > y ? x : y; }
    // Each 16-bit lane shifted left by n bits.
    template <int n>
    [[gnu::always_inline]] static type shl16(type x) {
        return as<type>(as<words>(x) << n);
    }
    // The 8-byte quarters ordered so that the unpacks, which take the low or high half of each
    // 16-byte lane, take the low or high half of the vector.
    [[gnu::always_inline]] static type for_unpack(type v) {
        if constexpr (N == 16)
            return v;
        else
            return as<type>(shuffle<quarter_order>(as<qwords>(v), as<qwords>(v),
                                                   std::make_integer_sequence<int, N / 8>()));
    }
    // The first and the second bytes of x's 16-bit lanes then y's, in quarters for_unpack()
    // orders: per 16-byte lane, 8 of x's then 8 of y's.
    [[gnu::always_inline]] static void split_bytes(type x, type y, type &first, type &second) {
        if constexpr (N == 16) {  // two-input shuffles: one operation each on NEON (uzp1, uzp2)
            first = shuffle<split_index<0>>(x, y, std::make_integer_sequence<int, N>());
            second = shuffle<split_index<1>>(x, y, std::make_integer_sequence<int, N>());
        } else {
            // Each 16-byte lane's first bytes then its second ones, whose halves are then paired:
            // four operations on AVX2, where the two-input shuffles above take six and reloads.
            const auto lane_halves = [](type v) {
                return shuffle<halves_index>(v, v, std::make_integer_sequence<int, N>());
            };
            const type sx = lane_halves(x), sy = lane_halves(y);
            first = interleave<8, 0>(sx, sy);
            second = interleave<8, 8>(sx, sy);
        }
    }

   private:
    // Indexes of shuffles: element k of the result is element index(k) of x then y, as
    // __builtin_shufflevector numbers them.
    static constexpr int swapped_index(int k) { return k ^ 1; }
    static constexpr int quarter_order(int k) { return (k & ~3) | (k & 1) << 1 | (k & 2) >> 1; }
    static constexpr int halves_index(int k) {
        const int lane = k & ~15, j = k & 15;
        return lane + (j < 8 ? 2 * j : 2 * (j - 8) + 1);
    }
    template <int odd>
    static constexpr int split_index(int k) {
        const int lane = k & ~15, j = k & 15;
        return (j < 8 ? lane : N + lane) + 2 * (j & 7) + odd;
    }
    // Elements of `size` bytes; per 16-byte lane, those of its `half` bytes on, x's and y's in turn.
    template <int size, int half>
    static constexpr int interleaved_index(int k) {
        constexpr int per_lane = 16 / size;
        const int lane = k / per_lane * per_lane, j = k % per_lane;
        return (j & 1 ? N / size : 0) + lane + half / size + j / 2;
    }
    template <int (*index)(int), typename V, int... k>
    [[gnu::always_inline]] static V shuffle(V x, V y, std::integer_sequence<int, k...>) {
        return __builtin_shufflevector(x, y, index(k)...);
    }
    template <int size, int half>
    [[gnu::always_inline]] static type interleave(type x, type y) {
        if constexpr (size == 1)
            return shuffle<interleaved_index<1, half>>(x, y, std::make_integer_sequence<int, N>());
        else if constexpr (size == 2)
            return as<type>(shuffle<interleaved_index<size, half>>(as<words>(x), as<words>(y),
                                                                   std::make_integer_sequence<int, N / 2>()));
        else
            return as<type>(shuffle<interleaved_index<size, half>>(as<qwords>(x), as<qwords>(y),
                                                                   std::make_integer_sequence<int, N / 8>()));
    }
};

// The vector units: the 16-byte one every CPU of the architecture has, and AVX2 on x86-64.
enum class vector_unit { base, avx2 };
// The units this CPU can run, the baseline first.
inline std::vector<vector_unit> supported_vector_units() {
    std::vector<vector_unit> units{vector_unit::base};
#if defined(__x86_64__)
    __builtin_cpu_init();  // idempotent; the plugin's copy of libgcc may not have run it yet
    if (__builtin_cpu_supports("avx2")) units.push_back(vector_unit::avx2);
#endif
    return units;
}

// f.template operator()<V>() with V the unit's byte_vector, compiled for the unit with everything
// it calls inlined (flatten), so that every loop in it is vectorised for that unit. Not cloned:
// gcc's clone that takes a closure's captures one by one (IPA-SRA) is not flattened, and the
// steps' lambdas are then called, not inlined (clang has no such clone, nor the attribute).
#if defined(__clang__)
#define BRELTAPHASE_UNIT_ENTRY gnu::flatten
#else
#define BRELTAPHASE_UNIT_ENTRY gnu::flatten, gnu::noclone
#endif
template <typename F>
[[BRELTAPHASE_UNIT_ENTRY]] void on_base_unit(F &f) {
    f.template operator()<byte_vector<16>>();
}
#if defined(__x86_64__)
template <typename F>
[[BRELTAPHASE_UNIT_ENTRY, gnu::target("avx2")]] void on_avx2_unit(F &f) {
    f.template operator()<byte_vector<32>>();
}
#endif

// Step::template run<V>(a...) compiled for one unit in the same way, as a function whose address
// is taken once, so that a step chosen at start-up is called with no choice at each call.
template <typename Step, typename... A>
[[BRELTAPHASE_UNIT_ENTRY]] void base_unit_step(A... a) {
    Step::template run<byte_vector<16>>(a...);
}
#if defined(__x86_64__)
template <typename Step, typename... A>
[[BRELTAPHASE_UNIT_ENTRY, gnu::target("avx2")]] void avx2_unit_step(A... a) {
    Step::template run<byte_vector<32>>(a...);
}
#endif

// Step compiled for unit u.
template <typename Step, typename... A>
inline auto unit_step(vector_unit u) -> void (*)(A...) {
#if defined(__x86_64__)
    if (u == vector_unit::avx2) return &avx2_unit_step<Step, A...>;
#endif
    (void)u;
    return &base_unit_step<Step, A...>;
}

template <typename F>
inline void with_vector_unit(vector_unit u, F &&f) {
#if defined(__x86_64__)
    if (u == vector_unit::avx2) {
        on_avx2_unit(f);
        return;
    }
#endif
    (void)u;
    on_base_unit(f);
}

}  // namespace breltaphase
