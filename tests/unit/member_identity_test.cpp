// Whether a member is its group's individual: the genotype keys, the two tests and their
// verdict, the genotypes' concordance of a group's members, and a member that is someone else
// as the concordance reads it (left out of the model, given no region).
#include "member_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "concordance.h"

namespace {

using breltaphase::genotype_counts;
using breltaphase::identity;

// A stored allele: (index + 1) << 1, with the phased bit; 0 for a missing one.
constexpr int8_t allele(int index, bool phased = false) {
    return static_cast<int8_t>((index + 1) << 1 | phased);
}
constexpr int8_t missing = 0, vector_end = bcf_int8_vector_end;

TEST(MemberIdentity, GenotypeKey_UnorderedAlleles_ZeroWhenNotBothCalled) {
    struct key_case {
        int8_t gt0, gt1;
        uint8_t key;
    };
    for (const key_case &k : std::vector<key_case>{
             {allele(0), allele(0), 1},
             {allele(0), allele(1), 2},
             {allele(1), allele(0, true), 2},  // phased or not, either order
             {allele(1), allele(1, true), 3},
             {allele(0), allele(2), 4},
             {allele(2), allele(2), 6},
             {missing, allele(1), 0},
             {allele(0), missing, 0},
             {allele(1), vector_end, 0},  // haploid
         }) {
        EXPECT_EQ(breltaphase::genotype_key(k.gt0, k.gt1), k.key) << int{k.gt0} << " " << int{k.gt1};
        EXPECT_EQ(breltaphase::genotype_key(int16_t{k.gt0}, int16_t{k.gt1}), k.gt1 == vector_end ? 0 : k.key);
    }
    EXPECT_EQ(breltaphase::genotype_key(int16_t{2 * 300}, int16_t{2 * 300}), 0);  // past a byte
}

TEST(MemberIdentity, Tests_OtherOnlyOnClearEvidence) {
    struct sign_case {
        int64_t agree, disagree;
        identity verdict;
    };
    for (const sign_case &c : std::vector<sign_case>{
             {0, 0, identity::unknown},
             {60, 40, identity::unknown},      // too few sites to tell chance from a noisy duplicate
             {600, 600, identity::unknown},    // chance, yet not 3 deviations below 0.54
             {800, 800, identity::other},      // now it is
             {5000, 5100, identity::other},    // chance over many sites
             {3000, 7000, identity::unknown},  // against the others: flipped over most of the run
             {5800, 4200, identity::same},     // a pair at 30 % noise on both sides
             {30, 0, identity::same},
         })
        EXPECT_EQ(breltaphase::sign_identity(c.agree, c.disagree), c.verdict) << c.agree << "/" << c.disagree;

    struct genotype_case {
        genotype_counts counts;
        identity verdict;
    };
    for (const genotype_case &c : std::vector<genotype_case>{
             {{0, 0, 0}, identity::unknown},
             {{5, 5, 1}, identity::unknown},
             {{40, 40, 20}, identity::other},  // half the non-reference sites differ
             {{40, 40, 0}, identity::same},
             {{1000, 900, 100}, identity::same},   // NRD 0.11: a noisy duplicate
             {{1000, 900, 250}, identity::other},  // NRD 0.28
             {{1000, 10, 0}, identity::unknown},   // called alike, but mostly 0/0
         })
        EXPECT_EQ(breltaphase::genotype_identity(c.counts), c.verdict)
            << c.counts.discordant << "/" << c.counts.nonref;

    EXPECT_EQ(breltaphase::combined_identity(identity::same, identity::other), identity::other);
    EXPECT_EQ(breltaphase::combined_identity(identity::other, identity::same), identity::other);
    EXPECT_EQ(breltaphase::combined_identity(identity::unknown, identity::same), identity::same);
    EXPECT_EQ(breltaphase::combined_identity(identity::unknown, identity::unknown), identity::unknown);
}

// A site of one input's 8-bit genotypes, two values a sample.
struct genotype_site {
    std::vector<int8_t> values;
    int has_line = 1;
    breltaphase::site here;
    explicit genotype_site(std::vector<int8_t> gt) : values(std::move(gt)) {
        here.has_line = &has_line;
        breltaphase::site_fields f;
        f.gt = {reinterpret_cast<uint8_t *>(values.data()), BCF_BT_INT8, 2};
        here.fields.push_back(f);
    }
};

// A group of three (samples 0, 1, 2) and a pair (3, 4) of one input: per pair of members the
// sites both are called, those not both 0/0, and those that differ; the closest mate by NRD.
TEST(MemberIdentity, GroupPairs_CountedAndClosestMateByNrd) {
    breltaphase::member_identity ids({3, 5}, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4});
    const int8_t r = allele(0), a = allele(1, true);
    // Sample 2 differs from 0 and 1 at the second and third sites; 1 is missing at the fourth;
    // all are 0/0 at the third but 2.
    for (std::vector<int8_t> gt : {std::vector<int8_t>{r, a, r, a, r, a, r, r, r, a},
                                   std::vector<int8_t>{r, a, r, a, a, a, r, a, a, a},
                                   std::vector<int8_t>{r, r, r, r, r, a, r, r, r, r},
                                   std::vector<int8_t>{a, a, missing, missing, a, a, a, a, a, a}}) {
        genotype_site s(gt);
        ids.count_genotypes(s.here);
    }
    const auto text = [](const genotype_counts &c) {
        return std::to_string(c.called) + " " + std::to_string(c.nonref) + " " + std::to_string(c.discordant);
    };
    EXPECT_EQ(text(ids.with_mate(0, 0, 1)), "3 2 0");
    EXPECT_EQ(text(ids.with_mate(0, 1, 0)), "3 2 0");
    EXPECT_EQ(text(ids.with_mate(0, 0, 2)), "4 4 2");
    EXPECT_EQ(text(ids.with_mate(0, 2, 1)), "3 3 2");
    EXPECT_EQ(text(ids.with_mate(1, 3, 4)), "4 3 2");
    EXPECT_EQ(ids.closest_mate(0, 0), 1);
    EXPECT_EQ(ids.closest_mate(0, 1), 0);
    EXPECT_EQ(ids.closest_mate(0, 2), 0);  // NRD 2/4 against 2/3
    EXPECT_EQ(ids.closest_mate(1, 4), 3);
}

// A member of a large group is compared with the eight on either side of it, round the group.
TEST(MemberIdentity, LargeGroup_ComparedWithItsNeighbours) {
    std::vector<int> input(20, 0), sample(20);
    for (int s = 0; s < 20; s++) sample[static_cast<size_t>(s)] = s;
    breltaphase::member_identity ids({20}, input, sample);
    genotype_site s(std::vector<int8_t>(40, allele(1)));
    ids.count_genotypes(s.here);
    for (const auto [mate, called] :
         std::vector<std::pair<int, int>>{{1, 1}, {8, 1}, {9, 0}, {11, 0}, {12, 1}, {19, 1}})
        EXPECT_EQ(ids.with_mate(0, 0, mate).called, called) << mate;
    EXPECT_EQ(ids.with_mate(0, 15, 3).called, 1);  // 8 apart round the ring
    EXPECT_EQ(ids.closest_mate(0, 10), 2);         // the first of the equally close
}

// A group of three whose third member's signs are its own: flagged at the end, and given no
// region however its signs run. A member whose first stretch is someone else's but whose whole
// run agrees is, in the end, the same. A member flipped over a long early stretch, whose
// agreement so far passes through chance on its way back, keeps its region, ended where the
// flip ends: the signs alone never leave a member out of the model.
TEST(MemberIdentity, SomeoneElse_NoRegion_VerdictOfTheWholeRun) {
    breltaphase::duplicate_table dups;
    dups.hdr_ids = static_cast<int *>(malloc(sizeof(int) * 6));
    dups.smpl_ids = static_cast<int *>(malloc(sizeof(int) * 6));
    dups.idxs = static_cast<int *>(malloc(sizeof(int) * 2));
    for (int j = 0; j < 6; j++) dups.hdr_ids[j] = 0, dups.smpl_ids[j] = j;
    dups.idxs[0] = 3;
    dups.idxs[1] = 6;
    dups.n_idxs = 2;
    const std::vector<int> nsmpl{6};
    breltaphase::concordance c(breltaphase::cell_map(nsmpl), dups, 1e-6, 0);
    std::mt19937 rng(5);
    const int n_sites = 12000;
    const std::vector<int> nsmpl3{3};
    breltaphase::duplicate_table trio;
    trio.hdr_ids = static_cast<int *>(malloc(sizeof(int) * 3));
    trio.smpl_ids = static_cast<int *>(malloc(sizeof(int) * 3));
    trio.idxs = static_cast<int *>(malloc(sizeof(int)));
    for (int j = 0; j < 3; j++) trio.hdr_ids[j] = 0, trio.smpl_ids[j] = j;
    trio.idxs[0] = 3;
    trio.n_idxs = 1;
    breltaphase::concordance flipped(breltaphase::cell_map(nsmpl3), trio, 1e-6, 0);
    for (int pos = 0; pos < n_sites; pos++) {
        int8_t *phase = flipped.phase_classes(0), *shift = flipped.shift_signs(0);
        const int8_t truth = rng() % 2 ? 1 : -1;
        for (int s = 0; s < 3; s++) {
            phase[s] = 1;
            shift[s] = truth;
        }
        if (pos >= 900 && pos < 2700) shift[1] = static_cast<int8_t>(-truth);
        const int has_line = 1;
        flipped.enter_contig("chr1");
        flipped.count_filled(pos, &has_line);
    }
    flipped.finish();
    ASSERT_EQ(flipped.regions().size(), 1u);
    EXPECT_EQ(flipped.regions()[0].entry, 1);
    EXPECT_EQ(flipped.regions()[0].first, 901);
    EXPECT_EQ(flipped.regions()[0].last, 2700);
    EXPECT_EQ(flipped.member_identity_of(1), identity::same);

    for (int pos = 0; pos < n_sites; pos++) {
        int8_t *phase = c.phase_classes(0), *shift = c.shift_signs(0);
        const int8_t truth = rng() % 2 ? 1 : -1, own = rng() % 2 ? 1 : -1;
        for (int s = 0; s < 6; s++) {
            phase[s] = 1;
            shift[s] = truth;
        }
        shift[2] = own;                  // someone else throughout
        if (pos < 1500) shift[5] = own;  // someone else's signs at first only
        const int has_line = 1;
        c.enter_contig("chr1");
        c.count_filled(pos, &has_line);
    }
    c.finish();
    EXPECT_EQ(c.member_identity_of(0), identity::same);
    EXPECT_EQ(c.member_identity_of(1), identity::same);
    EXPECT_EQ(c.member_identity_of(2), identity::other);
    EXPECT_EQ(c.member_identity_of(5), identity::same);
    for (const breltaphase::candidate_region &r : c.regions()) {
        EXPECT_NE(r.entry, 2);
        EXPECT_TRUE(r.entry != 5 || r.last <= 1500) << r.first << "-" << r.last;
    }
}

}  // namespace
