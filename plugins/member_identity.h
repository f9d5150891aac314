// Whether each listed duplicate is its group's individual at all. A sample swap or a mislabelled
// tube puts someone else in a group: its allelic-shift signs then agree with its mates' by chance
// only, and its genotypes differ from theirs far more than calls of one person do. Per member: the
// genotypes' concordance with each of its mates (at sites where both are called), its sign
// agreement per contig, and the verdict both lead to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "brelta.h"
#include "site_reader.h"

namespace breltaphase {

// A diploid genotype as one byte, its alleles unordered: 1 + a + b(b + 1) / 2 for alleles a <= b
// (0/0 is 1), or 0 when an allele is missing, the genotype is haploid or of alleles past what a
// byte holds.
template <typename T>
constexpr uint8_t genotype_key(T gt0, T gt1) {
    constexpr T vector_end = brelta::int_traits<T>::vector_end;
    if (gt0 == vector_end || gt1 == vector_end) return 0;
    const int a0 = (gt0 >> 1) - 1, a1 = (gt1 >> 1) - 1;  // -1 for a missing allele
    const int lo = a0 < a1 ? a0 : a1, hi = a0 < a1 ? a1 : a0;
    const int key = 1 + lo + hi * (hi + 1) / 2;
    return lo < 0 || key > 255 ? 0 : static_cast<uint8_t>(key);
}
inline constexpr uint8_t hom_ref_key = 1;

// Two members' genotypes: sites where both are called, those where either is not 0/0, and among
// these the ones where they differ. Non-reference discordance (NRD) is discordant / nonref.
struct genotype_counts {
    int64_t called = 0, nonref = 0, discordant = 0;
};

// What the evidence says of a member: too little to tell, its group's individual, or someone else.
enum class identity : int8_t { unknown, same, other };

// The sign test: a member of its group agrees with the others' sign at well over half of its
// compared sites even at 30 % noise on both sides ((1 - p)^2 + p^2 = 0.58 for a pair, a little
// less with flipped stretches; duplicate_agreement leaves room for them), someone else at half
// of them. "other" when its agreement lies clearly (3 standard deviations) below
// the duplicate's and not clearly below its mirror image (a member flipped over most of the
// run), "same" when clearly above chance, else "unknown".
identity sign_identity(int64_t agree, int64_t disagree);
// The genotype test on a member and its closest mate: calls of one person differ at a few per
// cent of their non-reference sites (genotyping error), a first-degree relative's at about 40 %,
// an unrelated person's at half or more. "other" when the NRD lies clearly above max_nrd, "same"
// when clearly below it, else "unknown".
identity genotype_identity(const genotype_counts &with_closest);
// Someone else when either test says so, the same when either says that.
identity combined_identity(identity signs, identity genotypes);
inline constexpr double duplicate_agreement = 0.54, max_nrd = 0.2;

// The genotypes' concordance of every pair of members of each group, counted site by site.
class member_identity {
   public:
    member_identity() = default;
    // ends: per group, the end of its entries; input, sample: per entry, where it is read.
    member_identity(const std::vector<int> &ends, const std::vector<int> &input,
                    const std::vector<int> &sample);

    // Counts the genotypes of a site's members.
    void count_genotypes(const site &here);
    // A site of the run: its genotypes are counted if it is among the first full_sites or one in
    // stride after them. Some thousands of sites tell calls of one person from another's at any
    // NRD the test needs, and every pair at every site would cost a fifth of the report on pairs.
    static constexpr int64_t full_sites = 128, stride = 64;
    void count_site(const site &here) {
        if (sites_ < full_sites || sites_ % stride == 0) count_genotypes(here);
        sites_++;
    }

    // Entry j of group g with each of its mates: the mate whose genotypes differ least from its
    // own (the lowest NRD; the most sites called on a tie; -1 when none is called with it), and
    // their counts (none for mates it is not compared with). A member is compared with the
    // max_mate_distance members on either side of it in its group, taken as a ring: with every
    // other member in groups of up to 17, so that the work grows with a large group's size
    // rather than its square.
    static constexpr int max_mate_distance = 8;
    int closest_mate(int g, int j) const;
    genotype_counts with_mate(int g, int j, int mate) const;

   private:
    // The pair of entries a < b of group g, or no_pair when they are not compared.
    static constexpr size_t no_pair = SIZE_MAX;
    size_t pair_of(int g, int a, int b) const;

    // A member as a site's genotypes are read: its entry and its sample.
    struct listed_member {
        int entry, sample;
    };
    // Two members of a group, in the order of their counts: their entries, their inputs, and
    // where their genotypes begin in an 8-bit GT field.
    struct member_pair {
        int a, b;
        int input_a, input_b;
        size_t at_a, at_b;
    };
    void count_pairs_of_keys();
    void count_pairs_of_bytes();

    std::vector<size_t> pair_base_;  // per group and one past the last: where its pairs begin
    std::vector<std::vector<listed_member>> by_input_;  // per input, by sample
    std::vector<member_pair> pairs_;
    std::vector<uint8_t> keys_;                 // per entry, at the current site
    std::vector<const uint8_t *> byte_fields_;  // per input, its 8-bit GT field here
    std::vector<genotype_counts> counts_;       // per pair
    int64_t sites_ = 0;                         // of the run, counted or not
};

}  // namespace breltaphase
