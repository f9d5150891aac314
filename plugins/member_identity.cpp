/*
 * Tells whether a group's members are one individual, from two kinds of evidence: agreement of
 * signs and concordance of genotypes. The constructor fixes the pairs to compare and, per input,
 * which samples to read; counts_ runs parallel to pairs_. Each counted site then adds to every
 * pair's counts, straight from 8-bit records where it can, else through one key per entry.
 * closest_mate() and with_mate() read those counts, and the free functions turn counts into
 * verdicts, which combined_identity() merges.
 */
#include "member_identity.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "vote_rules.h"

namespace breltaphase {

namespace {

// How many standard deviations a test asks of its evidence.
constexpr double clear_margin = 3;

// Whether `hits` of n trials lie clearly below (sign -1) or above (sign 1) a share of p.
bool clearly(int sign, int64_t hits, int64_t n, double p) {
    if (n <= 0) return false;
    // The standard deviation of a binomial count. For n = 100 and p = 0.5 it is 5, so a share is
    // clearly above only from 66 hits.
    const double spread = std::sqrt(static_cast<double>(n) * p * (1 - p));
    return sign * (static_cast<double>(hits) - p * static_cast<double>(n)) > clear_margin * spread;
}

// Lets count_pairs_of_bytes() get a key with one lookup, the genotype's two stored bytes being
// loaded as one 16-bit index.
constexpr auto genotype_key_table =
    genotype_table<uint8_t>([](int8_t gt0, int8_t gt1) { return genotype_key(gt0, gt1); });

}  // namespace

// Of 1000 compared sites, 413 to 492 agreements give other and 548 or more give same; counts
// between or below these ranges stay unknown.
identity sign_identity(int64_t agree, int64_t disagree) {
    const int64_t n = agree + disagree;
    // Clearly below chance is a member flipped over most of the run, not someone else.
    if (clearly(-1, agree, n, duplicate_agreement) && !clearly(-1, agree, n, 1 - duplicate_agreement))
        return identity::other;
    if (clearly(1, agree, n, 0.5)) return identity::same;
    return identity::unknown;
}

// With 100 non-reference sites, 33 or more differences give other and 7 or fewer give same. Below
// 36 such sites even no difference at all is too little for same.
identity genotype_identity(const genotype_counts &with_closest) {
    if (clearly(1, with_closest.discordant, with_closest.nonref, max_nrd)) return identity::other;
    if (clearly(-1, with_closest.discordant, with_closest.nonref, max_nrd)) return identity::same;
    return identity::unknown;
}

// The order matters: when the two tests contradict each other, other wins.
identity combined_identity(identity signs, identity genotypes) {
    if (signs == identity::other || genotypes == identity::other) return identity::other;
    if (signs == identity::same || genotypes == identity::same) return identity::same;
    return identity::unknown;
}

member_identity::member_identity(const std::vector<int> &ends, const std::vector<int> &input,
                                 const std::vector<int> &sample)
    : keys_(input.size(), 0) {
    for (size_t g = 0; g < ends.size(); g++) {
        // The ends are cumulative: {2, 5} makes entries 0 and 1 the first group, 2 to 4 the
        // second.
        const int first = g ? ends[g - 1] : 0, n = ends[g] - first;
        pair_base_.push_back(pairs_.size());
        for (int k = 0; k < n; k++)
            for (int l = k + 1; l < n; l++) {
                // The shorter way round the ring: in a group of 20, members 0 and 19 are 1 apart
                // and compared, 0 and 9 are 9 apart and skipped.
                if (std::min(l - k, n - (l - k)) > max_mate_distance) continue;
                const auto a = static_cast<size_t>(first + k), b = static_cast<size_t>(first + l);
                pairs_.push_back({first + k, first + l, input[a], input[b],
                                  2 * static_cast<size_t>(sample[a]), 2 * static_cast<size_t>(sample[b])});
            }
    }
    // Closes the last group, so that pair_base_[g + 1] can be read for every g.
    pair_base_.push_back(pairs_.size());
    counts_.resize(pairs_.size());
    for (size_t j = 0; j < input.size(); j++) {
        const auto i = static_cast<size_t>(input[j]);
        if (by_input_.size() <= i) by_input_.resize(i + 1);
        by_input_[i].push_back({static_cast<int>(j), sample[j]});
    }
    byte_fields_.resize(by_input_.size());
    // In sample order, an input's genotype field is read front to back.
    for (std::vector<listed_member> &members : by_input_)
        std::sort(members.begin(), members.end(),
                  [](const listed_member &x, const listed_member &y) { return x.sample < y.sample; });
}

// Pairs are listed by their first member, then their second.
size_t member_identity::pair_of(int g, int a, int b) const {
    const member_pair *const begin = pairs_.data() + pair_base_[static_cast<size_t>(g)],
                             *const end = pairs_.data() + pair_base_[static_cast<size_t>(g) + 1];
    const member_pair *const p = std::lower_bound(
        begin, end, std::pair(a, b),
        [](const member_pair &x, std::pair<int, int> key) { return std::pair(x.a, x.b) < key; });
    // The search stops at the first pair not below the key, which may be another pair, so both
    // entries are checked.
    return p != end && p->a == a && p->b == b ? static_cast<size_t>(p - pairs_.data()) : no_pair;
}

namespace {

// A site's counts of two members whose genotypes are the keys a and b.
[[gnu::always_inline]] inline void add_pair(genotype_counts &c, uint8_t a, uint8_t b) {
    // Key 0 is no call and counts nowhere. Keys that differ cannot both be 0/0, so discordant
    // never exceeds nonref.
    const bool called = a && b;
    c.called += called;
    c.nonref += called && (a != hom_ref_key || b != hom_ref_key);
    c.discordant += called && a != b;
}

}  // namespace

void member_identity::count_genotypes(const site &here) {
    // Mostly every input has a record with 8-bit genotypes: the pairs are then read straight
    // from the records.
    bool bytes = true;
    for (size_t i = 0; i < by_input_.size(); i++) {
        const format_field &gt = here.fields[i].gt;
        const bool usable = here.has_line[i] && gt.n == 2 && gt.type == BCF_BT_INT8;
        // A null is never read: one unusable input that has members sends the whole site to the
        // keys, and an input without members is in no pair.
        byte_fields_[i] = usable ? gt.values : nullptr;
        bytes &= usable || by_input_[i].empty();
    }
    if (bytes) {
        count_pairs_of_bytes();
        return;
    }
    uint8_t *const keys = keys_.data();
    // Each input's members, in one width.
    for (size_t i = 0; i < by_input_.size(); i++) {
        const format_field &gt = here.fields[i].gt;
        const bool read = here.has_line[i] && gt.n == 2;
        brelta::with_int_width(
            read ? gt.type : -1,
            [&]<typename T>() {
                for (const listed_member &m : by_input_[i]) {
                    const uint8_t *p = gt.values + 2 * sizeof(T) * static_cast<size_t>(m.sample);
                    keys[m.entry] = genotype_key(brelta::load<T>(p), brelta::load<T>(p + sizeof(T)));
                }
            },
            [&] {
                // Clears what an earlier site left, which would otherwise be counted again here.
                for (const listed_member &m : by_input_[i]) keys[m.entry] = 0;
            });
    }
    count_pairs_of_keys();
}

void member_identity::count_pairs_of_keys() {
    // Bytes may alias anything: without __restrict the compiler must assume that writing a count
    // can change the keys.
    const uint8_t *__restrict const keys = keys_.data();
    const member_pair *__restrict const pairs = pairs_.data();
    genotype_counts *__restrict const counts = counts_.data();
    for (size_t k = 0, n = pairs_.size(); k < n; k++) add_pair(counts[k], keys[pairs[k].a], keys[pairs[k].b]);
}

void member_identity::count_pairs_of_bytes() {
    const uint8_t *const *__restrict const fields = byte_fields_.data();
    const member_pair *__restrict const pairs = pairs_.data();
    genotype_counts *__restrict const counts = counts_.data();
    for (size_t k = 0, n = pairs_.size(); k < n; k++) {
        const member_pair &p = pairs[k];
        add_pair(counts[k],
                 genotype_key_table[brelta::load<uint16_t>(fields[static_cast<size_t>(p.input_a)] + p.at_a)],
                 genotype_key_table[brelta::load<uint16_t>(fields[static_cast<size_t>(p.input_b)] + p.at_b)]);
    }
}

genotype_counts member_identity::with_mate(int g, int j, int mate) const {
    // Pairs are stored with the lower entry first, so j and mate may come in either order.
    const size_t pair = pair_of(g, std::min(j, mate), std::max(j, mate));
    return pair == no_pair ? genotype_counts{} : counts_[pair];
}

int member_identity::closest_mate(int g, int j) const {
    int best = -1;
    genotype_counts b;
    for (size_t k = pair_base_[static_cast<size_t>(g)]; k < pair_base_[static_cast<size_t>(g) + 1]; k++) {
        const member_pair &p = pairs_[k];
        if (p.a != j && p.b != j) continue;
        const genotype_counts &c = counts_[k];
        if (!c.called) continue;
        // c's NRD below b's, without division: an NRD of no non-reference site counts as 0.
        const int64_t lhs = c.discordant * b.nonref, rhs = b.discordant * c.nonref;
        // 5 of 200 against a best of 3 of 100 compares 500 with 600, so the new pair is closer. On
        // a full tie the earlier pair stays.
        if (best < 0 || lhs < rhs || (lhs == rhs && c.called > b.called)) {
            best = p.a == j ? p.b : p.a;
            b = c;
        }
    }
    return best;
}

}  // namespace breltaphase
