// The per-site engine: the working state, then the steps of a site in the order they run.
#include "breltaphase_site.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "byte_steps.h"

namespace breltaphase {

// ---------------------------------------------------------------------------------------------
// Start-up

namespace {

// Regular runs shorter than this cost more to enter than they save: their pairs are voted
// through the code arrays.
constexpr int min_regular_run = 16;

// The pairs in no run of the layout, as scattered pairs: one run of them per pair of inputs. A
// pair's members vote only with each other, so pairs may be settled in any order.
void scatter_pairs(const pair_layout &layout, phase_state &st) {
    std::vector<int> scattered = layout.scattered;
    const auto inputs = [&](int k) {
        const simple_pair &p = layout.pairs[static_cast<size_t>(k)];
        return std::pair{p.in_a, p.in_b};
    };
    std::stable_sort(scattered.begin(), scattered.end(), [&](int x, int y) { return inputs(x) < inputs(y); });
    for (int k : scattered) {
        const simple_pair &p = layout.pairs[static_cast<size_t>(k)];
        if (st.scattered_runs.empty() || st.scattered_runs.back().in_a != p.in_a ||
            st.scattered_runs.back().in_b != p.in_b)
            st.scattered_runs.push_back({p.in_a, p.in_b, static_cast<int>(st.scattered.size()), 0});
        st.scattered.push_back({p.a, p.b});
        st.scattered_runs.back().n++;
    }
}

// Splits the sorted runs of members into longer runs and single members (no neighbour is a member).
void split_single_members(input_state &in) {
    std::vector<sample_run> runs;
    for (const sample_run &r : in.member_runs) {
        if (r.end - r.begin == 1)
            in.single_members.push_back(r.begin);
        else
            runs.push_back(r);
    }
    in.member_runs = std::move(runs);
    in.has_member_signs = !in.single_members.empty() || !in.member_runs.empty();
}

}  // namespace

phase_state make_phase_state(const cell_map &cells, const duplicate_table &dups) {
    phase_state st;
    st.inputs.resize(static_cast<size_t>(cells.n_inputs()));
    for (size_t i = 0; i < st.inputs.size(); i++) {
        input_state &in = st.inputs[i];
        in.nsmpl = cells.n_samples(static_cast<int>(i));
        in.first_cell = cells.first_cell(static_cast<int>(i));
    }
    const auto cells_size = static_cast<size_t>(cells.n_cells());
    st.shift_signs.assign(cells_size, 0);
    st.decisions.assign(cells_size, 0);

    const pair_layout layout = lay_out_pairs(dups, cells, min_regular_run, fast_paths);
    const auto cell_of = [&](int input, int sample) {
        return static_cast<size_t>(cells.cell(input, sample));
    };
    std::vector<char> run_member(cells_size, 0), voted(cells_size, 0);
    for (const pair_run &r : layout.runs) {
        st.pair_runs.push_back(r);
        for (int k = 0; k < r.n; k++) {
            run_member[cell_of(r.in_a, r.a + k * r.stride)] = 1;
            run_member[cell_of(r.in_b, r.b + k * r.stride)] = 1;
        }
    }
    scatter_pairs(layout, st);
    for (int g : layout.groups) {
        for (int j = g ? dups.idxs[g - 1] : 0; j < dups.idxs[g]; j++) {
            const size_t cell = cell_of(dups.hdr_ids[j], dups.smpl_ids[j]);
            st.cells.push_back(static_cast<int>(cell));
            voted[cell] = 1;
        }
        st.group_ends.push_back(static_cast<int>(st.cells.size()));
    }

    st.scattered_only = st.pair_runs.empty() && st.group_ends.empty();
    for (input_state &in : st.inputs) {
        in.voted_runs = runs_of(voted.data() + in.first_cell, in.nsmpl);
        in.member_runs = in.voted_runs;
        split_single_members(in);
        in.has_voted = !in.voted_runs.empty();
        in.run_members = runs_of(run_member.data() + in.first_cell, in.nsmpl);
    }
    use_vector_unit(st, supported_vector_units().back());
    return st;
}

constexpr std::array<uint8_t, 1 << 16> swap_table = genotype_table<uint8_t>(swap_bits_of);

// ---------------------------------------------------------------------------------------------
// The steps of a site

namespace {

// Single members are handled one by one and runs through the whole-run loops, which vectorise
// but cost more to enter than one sample is worth.

void clear_member_signs(int8_t *signs, const input_state &in) {
    for (int s : in.single_members) signs[s] = 0;
    for (const sample_run &r : in.member_runs)
        memset(signs + r.begin, 0, static_cast<size_t>(r.end - r.begin));
}

template <typename T>
int8_t member_shift_sign(const uint8_t *values, int s) {
    if constexpr (sizeof(T) == 1)
        return shift_sign_table[values[s]];
    else
        return shift_sign(brelta::load<T>(values + sizeof(T) * static_cast<size_t>(s)));
}

// The shift signs of the samples of runs, from tag values of width T.
template <typename V, typename T>
void fill_run_signs(const uint8_t *values, int8_t *signs, const std::vector<sample_run> &runs) {
    for (const sample_run &r : runs)
        fill_shift_signs<V, T>(values + sizeof(T) * static_cast<size_t>(r.begin), signs + r.begin,
                               r.end - r.begin);
}

template <typename V, typename T>
void fill_member_signs(const uint8_t *values, int8_t *signs, const input_state &in) {
    for (int s : in.single_members) signs[s] = member_shift_sign<T>(values, s);
    fill_run_signs<V, T>(values, signs, in.member_runs);
}

void clear_decisions(int8_t *decisions, const std::vector<sample_run> &runs) {
    for (const sample_run &r : runs) {
        if (r.end - r.begin == 1)
            decisions[r.begin] = 0;
        else
            memset(decisions + r.begin, 0, static_cast<size_t>(r.end - r.begin));
    }
}

// Step 1: the shift signs of every member, 0 for inputs without a record or without a usable
// tag here, so that those do not vote; no decision yet. Every usable field's type is checked,
// so that a non-integer field stops the run at its first record whether or not it is read.
template <typename V>
[[gnu::always_inline]] inline void fill_signs(const site &here, phase_state &st) {
    st.pair_signs_filled = false;
    for (int i = 0; i < here.n_inputs(); i++) {
        input_state &in = st.inputs[static_cast<size_t>(i)];
        int8_t *const signs = st.shift_signs.data() + in.first_cell;
        in.gt_values = nullptr;
        in.gt_type = -1;
        in.as_values = nullptr;
        in.as_type = -1;
        if (!here.has_line[i]) {
            clear_member_signs(signs, in);
            continue;
        }
        const format_field &gt = here.fields[static_cast<size_t>(i)].gt,
                           &as = here.fields[static_cast<size_t>(i)].shift;
        if (gt.n == 2) {
            in.gt_type = gt.type;
            in.gt_values = gt.values;
        }
        if (as.n == 1) {
            if (in.has_member_signs)
                brelta::with_int_width(as.type,
                                       [&]<typename T>() { fill_member_signs<V, T>(as.values, signs, in); });
            in.as_type = as.type;
            in.as_values = as.values;
        } else {
            clear_member_signs(signs, in);
        }
        if (in.has_voted) clear_decisions(st.decisions.data() + in.first_cell, in.voted_runs);
    }
}

// The shift sign of a sample of an input, 0 without a usable tag here.
int8_t shift_sign_at(const input_state &in, int sample) {
    if (!in.as_values) return 0;
    int8_t sign = 0;
    brelta::with_int_width(in.as_type,
                           [&]<typename T>() { sign = member_shift_sign<T>(in.as_values, sample); });
    return sign;
}

// The shift signs of the members of pair runs and scattered pairs put in shift_signs, once per
// site.
template <typename V>
void fill_pair_signs(phase_state &st) {
    if (st.pair_signs_filled) return;
    st.pair_signs_filled = true;
    for (input_state &in : st.inputs) {
        int8_t *const signs = st.shift_signs.data() + in.first_cell;
        if (!in.as_values)
            for (const sample_run &r : in.run_members)
                memset(signs + r.begin, 0, static_cast<size_t>(r.end - r.begin));
        else
            brelta::with_int_width(
                in.as_type, [&]<typename T>() { fill_run_signs<V, T>(in.as_values, signs, in.run_members); });
    }
    for (const scattered_run &r : st.scattered_runs) {
        const input_state &in_a = st.inputs[static_cast<size_t>(r.in_a)];
        const input_state &in_b = st.inputs[static_cast<size_t>(r.in_b)];
        for (int k = r.first; k < r.first + r.n; k++) {
            const sample_pair &p = st.scattered[static_cast<size_t>(k)];
            st.shift_signs[static_cast<size_t>(in_a.first_cell + p.a)] = shift_sign_at(in_a, p.a);
            st.shift_signs[static_cast<size_t>(in_b.first_cell + p.b)] = shift_sign_at(in_b, p.b);
        }
    }
}

// Step 2: the shift signs of the samples whose flipped regions cover the site reversed.
template <typename V>
void invert_flipped(const site &here, phase_state &st) {
    for (const auto [input, sample] : here.flipped) {
        const input_state &in = st.inputs[static_cast<size_t>(input)];
        if (!in.as_values) continue;
        fill_pair_signs<V>(st);  // the sign to reverse may be a pair's member's
        int8_t &sign = st.shift_signs[static_cast<size_t>(in.first_cell + sample)];
        sign = static_cast<int8_t>(-sign);
    }
}

template <typename T>
uint8_t *genotype_at(const input_state &in, int sample) {
    return in.gt_values + 2 * sizeof(T) * static_cast<size_t>(sample);
}

// The pairs of settle_pair_run() with 8-bit genotypes, in blocks of V::bytes signs of sa;
// returns the number of pairs settled: all of them, or none when they are fewer than a block.
// Stride 1: V::bytes pairs, sb beside sa; stride 2: half as many, sb = sa + 1 and gb = ga + 2
// interleaved with them, so only sa and ga are read. A run that is not whole blocks ends with a
// block overlapping the one before, not with a tail one pair at a time: a pair settled twice
// takes the same decision from the same signs, and its genotypes already lie that way.
template <typename V, int stride, bool apply_a, bool apply_b, bool from_tags>
[[gnu::always_inline]] inline int settle_8bit_blocks(const int8_t *sa, const int8_t *sb, uint8_t *ga,
                                                     uint8_t *gb, int n) {
    using vec = typename V::type;
    constexpr int block = V::bytes / stride, half = V::bytes;  // bytes of genotypes per unpacked half
    auto settle_block = [&](int k) {
        const auto signs_at = [](const int8_t *p) {
            return from_tags ? shift_signs<V, int8_t>(p) : V::load(p);
        };
        const vec a = signs_at(sa + stride * k);
        const vec balance = V::for_unpack(stride == 1 ? V::add8(a, signs_at(sb + k)) : V::pair_balances(a));
        // Only a side that is rewritten has genotypes; the other's pointer may be null.
        uint8_t *const pa = apply_a ? ga + 2 * stride * k : nullptr;
        if constexpr (stride == 1) {
            vec low, high;
            decision_bytes<V>(balance, low, high);
            const vec lo = V::unpacklo8(low, high), hi = V::unpackhi8(low, high);
            if constexpr (apply_a) {
                apply_8bit_decisions<V>(pa, lo);
                apply_8bit_decisions<V>(pa + half, hi);
            }
            if constexpr (apply_b) {
                apply_8bit_decisions<V>(gb + 2 * k, lo);
                apply_8bit_decisions<V>(gb + 2 * k + half, hi);
            }
        } else {
            // The balance is in both bytes of each lane: the low byte of its low order byte, the
            // high of its high.
            vec low, high;
            decision_bytes<V>(balance, low, high);
            const vec order = V::select(V::lanes_of(static_cast<int16_t>(0xff00)), low, high);
            apply_8bit_decisions<V>(pa, V::unpacklo16(order, order));
            apply_8bit_decisions<V>(pa + half, V::unpackhi16(order, order));
        }
    };
    if (n < block) return 0;
    int k = 0;
    for (; k + block <= n; k += block) settle_block(k);
    if (k < n) settle_block(n - block);
    return n;
}

// n pairs, pair k of the shift signs k * stride of sa and sb (from_tags: of the 8-bit tag
// values there) and of the genotypes k * stride of ga and gb. Only the sides whose flag is set
// are rewritten: the other member has no record or no genotypes here, and its pointer may be
// null.
//
// 8-bit genotypes go a vector of signs at a time through the steps above, which the compiler's
// own vectorising of this loop, deinterleaving bytes, does at about three times the cost.
template <typename V, typename T, int stride, bool apply_a, bool apply_b, bool from_tags>
[[gnu::always_inline]] inline void settle_pair_run(const int8_t *__restrict sa, const int8_t *__restrict sb,
                                                   uint8_t *__restrict ga, uint8_t *__restrict gb, int n) {
    int k = 0;
    if constexpr (sizeof(T) == 1)
        k = settle_8bit_blocks<V, stride, apply_a, apply_b, from_tags>(sa, sb, ga, gb, n);
    const auto sign = [](int8_t v) { return from_tags ? shift_sign(v) : v; };
    for (; k < n; k++) {
        const auto at = static_cast<size_t>(stride * k);
        const int8_t decision = decision_of(sign(sa[at]) + sign(sb[at]));
        if constexpr (apply_a) apply_decision<T>(ga + 2 * sizeof(T) * at, decision);
        if constexpr (apply_b) apply_decision<T>(gb + 2 * sizeof(T) * at, decision);
    }
}

// A run whose rewritten sides have genotypes of width T here, its signs read from shift_signs or,
// from_tags, straight from both inputs' 8-bit tag values.
template <typename V, typename T, bool apply_a, bool apply_b, bool from_tags>
[[gnu::always_inline]] inline void settle_run_in(const pair_run &r, const input_state &in_a,
                                                 const input_state &in_b, const int8_t *signs) {
    const int8_t *sa =
        from_tags ? reinterpret_cast<const int8_t *>(in_a.as_values) + r.a : signs + in_a.first_cell + r.a;
    const int8_t *sb =
        from_tags ? reinterpret_cast<const int8_t *>(in_b.as_values) + r.b : signs + in_b.first_cell + r.b;
    uint8_t *ga = apply_a ? genotype_at<T>(in_a, r.a) : nullptr;
    uint8_t *gb = apply_b ? genotype_at<T>(in_b, r.b) : nullptr;
    if (r.stride == 1)
        settle_pair_run<V, T, 1, apply_a, apply_b, from_tags>(sa, sb, ga, gb, r.n);
    else if constexpr (apply_a && apply_b)  // neighbours: one input, genotypes on both sides or none
        // Said as offsets from the first member, so that the compiler sees the two sides
        // interleave without overlapping and needs no run-time check that would fail.
        settle_pair_run<V, T, 2, true, true, from_tags>(sa, sa + 1, ga, ga + 2 * sizeof(T), r.n);
}

void apply_member_decision(const input_state &in, int sample, int8_t decision) {
    brelta::with_int_width(in.gt_type,
                           [&]<typename T>() { apply_decision<T>(genotype_at<T>(in, sample), decision); });
}

// A pair across two inputs whose genotypes differ in width here.
void settle_pair_by_member(const input_state &in_a, int a, const input_state &in_b, int b,
                           const int8_t *signs) {
    const int8_t decision = decision_of(signs[in_a.first_cell + a] + signs[in_b.first_cell + b]);
    apply_member_decision(in_a, a, decision);
    apply_member_decision(in_b, b, decision);
}

// The swap-table bit of the decision of a pair whose signs add up to balance (-2 to 2).
constexpr auto swap_bit_of = [] {
    std::array<uint8_t, 5> bits{};
    for (int balance = -2; balance <= 2; balance++) {
        const int8_t decision = decision_of(balance);
        bits[static_cast<size_t>(balance + 2)] = decision > 0 ? 1 : decision < 0 ? 2 : 0;
    }
    return bits;
}();

// A scattered pair's decision applied to an 8-bit genotype through the swap table; wider ones
// are rare (more than 62 alleles) and take apply_decision().
template <typename T>
inline void apply_scattered(uint8_t *p, int balance) {
    if constexpr (sizeof(T) == 1) {
        const auto w = brelta::load<uint16_t>(p);
        if (swap_table[w] & swap_bit_of[static_cast<size_t>(balance + 2)])
            store_genotype<int8_t>(p, static_cast<int8_t>(w & 0xff), static_cast<int8_t>(w >> 8), true);
    } else {
        apply_decision<T>(p, decision_of(balance));
    }
}

// Scattered pairs whose rewritten sides have genotypes of width T here, their signs read from
// shift_signs or, with Tag not void, straight from both inputs' tag values, of width Tag.
template <typename T, bool apply_a, bool apply_b, typename Tag>
[[gnu::always_inline]] inline void settle_scattered_in(const scattered_run &r, const input_state &in_a,
                                                       const input_state &in_b, const phase_state &st) {
    constexpr bool from_tags = !std::is_void_v<Tag>;
    // Locals, not members: the genotype stores may alias anything, and through the structs the
    // compiler would reload every pointer after each of them.
    const sample_pair *const pairs = st.scattered.data() + r.first;
    const int n = r.n;
    const int8_t *const sa = st.shift_signs.data() + in_a.first_cell;
    const int8_t *const sb = st.shift_signs.data() + in_b.first_cell;
    uint8_t *const ga = in_a.gt_values, *const gb = in_b.gt_values;
    const uint8_t *const ta = in_a.as_values, *const tb = in_b.as_values;
    for (int k = 0; k < n; k++) {
        const auto [a, b] = pairs[k];
        int balance;
        if constexpr (from_tags)
            balance = member_shift_sign<Tag>(ta, a) + member_shift_sign<Tag>(tb, b);
        else
            balance = sa[a] + sb[b];
        if (!balance) continue;  // a tie turns nothing (two in five pairs of random signs)
        if constexpr (apply_a) apply_scattered<T>(ga + 2 * sizeof(T) * static_cast<size_t>(a), balance);
        if constexpr (apply_b) apply_scattered<T>(gb + 2 * sizeof(T) * static_cast<size_t>(b), balance);
    }
}

// Calls settle.template operator()<T, apply_a, apply_b>() for the widths of the two inputs'
// genotypes here (a side without genotypes is not rewritten), or by_member() when they differ.
template <typename F, typename G>
[[gnu::always_inline]] inline void with_pair_widths(const input_state &in_a, const input_state &in_b,
                                                    F &&settle, G &&by_member) {
    const int type_a = in_a.gt_type, type_b = in_b.gt_type;
    if (type_a < 0 && type_b < 0) return;
    if (type_a >= 0 && type_b >= 0 && type_a != type_b) {
        by_member();
        return;
    }
    brelta::with_int_width(type_a >= 0 ? type_a : type_b, [&]<typename T>() {
        if (type_a >= 0 && type_b >= 0)
            settle.template operator()<T, true, true>();
        else if (type_a >= 0)
            settle.template operator()<T, true, false>();
        else
            settle.template operator()<T, false, true>();
    });
}

// Step 3, scattered pairs: decided and their members' decisions applied, in place.
template <typename V>
[[gnu::always_inline]] inline void settle_pairs(phase_state &st) {
    const int8_t *signs = st.shift_signs.data();
    for (const scattered_run &r : st.scattered_runs) {
        const input_state &in_a = st.inputs[static_cast<size_t>(r.in_a)];
        const input_state &in_b = st.inputs[static_cast<size_t>(r.in_b)];
        // Signs from the tag values when they are the signs (no flipped region here) and of one
        // width on both sides.
        const bool from_tags =
            !st.pair_signs_filled && in_a.as_values && in_b.as_values && in_a.as_type == in_b.as_type;
        // The common case first, without the dispatch below.
        if (from_tags && in_a.gt_type == BCF_BT_INT8 && in_b.gt_type == BCF_BT_INT8 &&
            in_a.as_type == BCF_BT_INT8) {
            settle_scattered_in<int8_t, true, true, int8_t>(r, in_a, in_b, st);
            continue;
        }
        if (!from_tags) fill_pair_signs<V>(st);
        with_pair_widths(
            in_a, in_b,
            [&]<typename T, bool apply_a, bool apply_b>() {
                if (!from_tags)
                    settle_scattered_in<T, apply_a, apply_b, void>(r, in_a, in_b, st);
                else
                    brelta::with_int_width(in_a.as_type, [&]<typename Tag>() {
                        settle_scattered_in<T, apply_a, apply_b, Tag>(r, in_a, in_b, st);
                    });
            },
            [&]() {
                fill_pair_signs<V>(st);
                for (int k = r.first; k < r.first + r.n; k++) {
                    const sample_pair &p = st.scattered[static_cast<size_t>(k)];
                    settle_pair_by_member(in_a, p.a, in_b, p.b, signs);
                }
            });
    }
}

// Step 3, pair runs: decided and their members' decisions applied, in place, on vectors V.
template <typename V>
[[gnu::always_inline]] inline void settle_pair_runs(phase_state &st) {
    const int8_t *signs = st.shift_signs.data();
    for (const pair_run &r : st.pair_runs) {
        const input_state &in_a = st.inputs[static_cast<size_t>(r.in_a)];
        const input_state &in_b = st.inputs[static_cast<size_t>(r.in_b)];
        // Signs from the tag values when they are the signs (no flipped region here) and 8 bits
        // wide on both sides.
        const bool from_tags =
            !st.pair_signs_filled && in_a.as_type == BCF_BT_INT8 && in_b.as_type == BCF_BT_INT8;
        if (!from_tags) fill_pair_signs<V>(st);
        with_pair_widths(
            in_a, in_b,
            [&]<typename T, bool apply_a, bool apply_b>() {
                if (from_tags)
                    settle_run_in<V, T, apply_a, apply_b, true>(r, in_a, in_b, signs);
                else
                    settle_run_in<V, T, apply_a, apply_b, false>(r, in_a, in_b, signs);
            },
            [&]() {
                fill_pair_signs<V>(st);
                for (int k = 0; k < r.n; k++)
                    settle_pair_by_member(in_a, r.a + k * r.stride, in_b, r.b + k * r.stride, signs);
            });
    }
}

// A member's decision becomes its group's when that is not 0, so a member of several groups
// keeps the last non-zero one. A product, not a choice: a choice becomes a branch, which
// mispredicts at ties.
inline void note_decision(int8_t &noted, int decision) {
    noted = static_cast<int8_t>(noted + (decision != 0) * (decision - noted));
}

// A group's majority over the n cells at c (size of them, when not 0), noted as the decision of
// its members.
template <int size>
[[gnu::always_inline]] inline void vote_group(const int *c, int n, const int8_t *signs, int8_t *decisions) {
    if constexpr (size) n = size;
    int balance = 0;
    for (int k = 0; k < n; k++) balance += signs[c[k]];
    const int decision = decision_of(balance);
    for (int k = 0; k < n; k++) note_decision(decisions[c[k]], decision);
}

// Step 4: every other group's majority, noted as the decision of its members. Members of
// inputs without a record here have shift signs 0: they count for neither side.
void vote_groups(phase_state &st) {
    // Locals, not members: the byte stores below may alias anything, and through the structs
    // the compiler would reload every pointer after each of them.
    const int *const ends = st.group_ends.data(), *const cells = st.cells.data();
    const int n_groups = static_cast<int>(st.group_ends.size());
    const int8_t *const signs = st.shift_signs.data();
    int8_t *const decisions = st.decisions.data();
    int first = 0;
    for (int g = 0; g < n_groups; g++) {
        const int last = ends[g];
        // Groups of three, the commonest after pairs, with the loops unrolled: they cost twice as much.
        if (fast_paths && last - first == 3)
            vote_group<3>(cells + first, 3, signs, decisions);
        else
            vote_group<0>(cells + first, last - first, signs, decisions);
        first = last;
    }
}

template <typename T>
void apply_run_decisions(uint8_t *gt, const int8_t *decisions, sample_run r) {
    uint8_t *p = gt + 2 * sizeof(T) * static_cast<size_t>(r.begin);
    const int n = r.end - r.begin;
    if (n == 1) {
        apply_decision<T>(p, decisions[r.begin]);
        return;
    }
    for (int s = 0; s < n; s++, p += 2 * sizeof(T)) apply_decision<T>(p, decisions[r.begin + s]);
}

// Step 5: their decisions applied, in the record's own unpacked data, so that it is written
// without re-encoding.
[[gnu::always_inline]] inline void rewrite_genotypes(phase_state &st) {
    for (input_state &in : st.inputs) {
        if (in.gt_type < 0 || in.voted_runs.empty()) continue;
        const int8_t *decisions = st.decisions.data() + in.first_cell;
        brelta::with_int_width(in.gt_type, [&]<typename T>() {
            for (const sample_run &r : in.voted_runs) apply_run_decisions<T>(in.gt_values, decisions, r);
        });
    }
}

template <typename V>
[[gnu::always_inline]] inline void site_steps(const site &here, phase_state &st) {
    fill_signs<V>(here, st);
    if (!here.flipped.empty()) invert_flipped<V>(here, st);
    settle_pairs<V>(st);
    settle_pair_runs<V>(st);
    if (st.group_ends.empty()) return;
    vote_groups(st);
    rewrite_genotypes(st);
}

// A site of a layout of scattered pairs only, without flipped samples, where every input has a
// record with 8-bit genotypes and integer tag values of one width for all its samples (a few
// duplicates in a cohort, the common case): its pairs settled straight from the tag values,
// without the other steps' set-up, which costs more than the pairs.
void settle_scattered_site(const site &here, phase_state &st) {
    for (int i = 0; i < here.n_inputs(); i++) {
        input_state &in = st.inputs[static_cast<size_t>(i)];
        const site_fields &f = here.fields[static_cast<size_t>(i)];
        in.gt_values = f.gt.values;
        in.gt_type = BCF_BT_INT8;
        in.as_values = f.shift.values;
        in.as_type = f.shift.type;
    }
    brelta::with_int_width(here.fields[0].shift.type, [&]<typename Tag>() {
        for (const scattered_run &r : st.scattered_runs)
            settle_scattered_in<int8_t, true, true, Tag>(r, st.inputs[static_cast<size_t>(r.in_a)],
                                                         st.inputs[static_cast<size_t>(r.in_b)], st);
    });
}

// A site of a layout of pair runs only, without flipped samples, where every input has a record
// with 8-bit genotypes and integer tag values of width Tag for all its samples: its runs settled
// from the site's fields, without the other steps' set-up and the choice of widths for each run.
// 8-bit tag values are the signs' codes; wider ones are made signs first.
template <typename V, typename Tag>
[[gnu::always_inline]] inline void settle_runs_of_site(const site &here, phase_state &st) {
    constexpr bool from_tags = sizeof(Tag) == 1;
    int8_t *const signs = st.shift_signs.data();
    if constexpr (!from_tags)
        for (int i = 0; i < here.n_inputs(); i++) {
            const input_state &in = st.inputs[static_cast<size_t>(i)];
            fill_run_signs<V, Tag>(here.fields[static_cast<size_t>(i)].shift.values, signs + in.first_cell,
                                   in.run_members);
        }
    for (const pair_run &r : st.pair_runs) {
        const site_fields &fa = here.fields[static_cast<size_t>(r.in_a)],
                          &fb = here.fields[static_cast<size_t>(r.in_b)];
        const int8_t *const sa = from_tags ? reinterpret_cast<const int8_t *>(fa.shift.values) + r.a
                                           : signs + st.inputs[static_cast<size_t>(r.in_a)].first_cell + r.a;
        const int8_t *const sb = from_tags ? reinterpret_cast<const int8_t *>(fb.shift.values) + r.b
                                           : signs + st.inputs[static_cast<size_t>(r.in_b)].first_cell + r.b;
        uint8_t *const ga = fa.gt.values + 2 * static_cast<size_t>(r.a);
        if (r.stride == 1)
            settle_pair_run<V, int8_t, 1, true, true, from_tags>(
                sa, sb, ga, fb.gt.values + 2 * static_cast<size_t>(r.b), r.n);
        else
            settle_pair_run<V, int8_t, 2, true, true, from_tags>(sa, sa + 1, ga, ga + 2, r.n);
    }
}

// The steps of a site for each kind of layout, on vectors V.
struct any_layout_site {
    template <typename V>
    static void run(const site &here, phase_state &st) {
        site_steps<V>(here, st);
    }
};
// Scattered pairs have no vector step: their sites are settled outside the units' flattened
// functions, whose compile of their loop costs about one instruction a pair more, and only the
// other sites are sent to the unit's steps.
void scattered_pairs_site(const site &here, phase_state &st) {
    if (here.uniform && here.flipped.empty())
        settle_scattered_site(here, st);
    else
        st.any_site(here, st);
}
struct pair_runs_site {
    template <typename V>
    static void run(const site &here, phase_state &st) {
        if (!here.uniform || !here.flipped.empty()) {
            site_steps<V>(here, st);
            return;
        }
        switch (here.fields[0].shift.type) {
            case BCF_BT_INT8: settle_runs_of_site<V, int8_t>(here, st); break;
            case BCF_BT_INT16: settle_runs_of_site<V, int16_t>(here, st); break;
            default: settle_runs_of_site<V, int32_t>(here, st); break;
        }
    }
};

}  // namespace

void use_vector_unit(phase_state &st, vector_unit unit) {
    st.unit = unit;
    const bool runs_only = !st.pair_runs.empty() && st.scattered_runs.empty() && st.group_ends.empty();
    st.any_site = unit_step<any_layout_site, const site &, phase_state &>(unit);
    if (st.scattered_only)
        st.step = scattered_pairs_site;
    else if (runs_only)
        st.step = unit_step<pair_runs_site, const site &, phase_state &>(unit);
    else
        st.step = st.any_site;
}

}  // namespace breltaphase
