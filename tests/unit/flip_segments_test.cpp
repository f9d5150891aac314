// The flipped-region model on tables of observation sequences: where its regions begin and end,
// what they carry, what it leaves alone, how it learns each member's noise, and that what it holds
// does not grow with the sites.
#include "flip_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using breltaphase::flip_region;
using breltaphase::flip_segments;

// A stretch of sites: `count` times the signs of the members, one character each (+, -, 0 for
// not informative); "|" ends the stretch (a contig ends).
struct stretch {
    std::string signs;
    int count = 1;
};

std::string region_text(const flip_region &r) {
    return "m" + std::to_string(r.member) + " " + std::to_string(r.first) + "-" + std::to_string(r.last) +
           " " + std::to_string(r.sites) + "/" + std::to_string(r.disagree);
}

// Feeds the stretches to one group, position = site number from 1, and returns its regions.
std::vector<std::string> regions_of(const std::vector<stretch> &sites, double switch_rate = 1e-6) {
    flip_segments f(switch_rate);
    const int g = f.add_group(static_cast<int>(sites.front().signs.size()));
    int64_t pos = 0;
    std::vector<std::string> got;
    for (const stretch &s : sites) {
        if (s.signs == "|") {
            f.end_stretch();
            continue;
        }
        std::vector<int8_t> signs;
        for (char c : s.signs) signs.push_back(static_cast<int8_t>(c == '+' ? 1 : c == '-' ? -1 : 0));
        for (int k = 0; k < s.count; k++) f.observe(g, signs.data(), ++pos);
    }
    f.end_stretch();
    for (const flip_region &r : f.take_regions()) got.push_back(region_text(r));
    std::sort(got.begin(), got.end());
    return got;
}

// Each of the stretches after 2,100 sites of a group of four where each member in turn is the odd
// one at one site in 21.
std::vector<stretch> with_noise(const std::vector<stretch> &stretches) {
    std::vector<stretch> sites;
    for (const stretch &s : stretches) {
        for (int k = 0; k < 100; k++) {
            std::string odd = "++++";
            odd[static_cast<size_t>(k % 4)] = '-';
            sites.push_back({"++++", 10});
            sites.push_back({odd});
            sites.push_back({"++++", 10});
        }
        sites.push_back(s);
    }
    sites.push_back({"++++", 100});
    return sites;
}

struct sequence_case {
    const char *name;
    std::vector<stretch> sites;
    std::vector<std::string> want;  // m<member> first-last sites/disagree
};

class Sequences : public testing::TestWithParam<sequence_case> {};

TEST_P(Sequences, Observations_GiveRegions) { EXPECT_EQ(regions_of(GetParam().sites), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Sequences,
    testing::Values(
        sequence_case{"Agreement_NoRegion", {{"+++", 300}, {"---", 300}}, {}},
        // The odd member's stretch, to the site; the other two, whose signs cancel, get none.
        sequence_case{
            "OneFlipped_ItsStretchExactly", {{"+++", 100}, {"++-", 40}, {"+++", 100}}, {"m2 101-140 40/40"}},
        sequence_case{"FlipAtBothEnds_EndsAtTheStretch",
                      {{"-++", 30}, {"+++", 100}, {"+-+", 30}},
                      {"m0 1-30 30/30", "m1 131-160 30/30"}},
        // A contig's end ends the region; the next contig starts afresh.
        sequence_case{"ContigEnd_EndsTheRegion",
                      {{"+++", 50}, {"++-", 30}, {"|"}, {"++-", 30}, {"+++", 50}},
                      {"m2 51-80 30/30", "m2 81-110 30/30"}},
        // A few agreeing sites after a flip, or before it, at a contig's end: fewer than a
        // switch's worth, they still end it where the evidence changes, as inside a contig.
        sequence_case{"FewSitesAfterFlipBeforeContigEnd_EndAtTheFlip",
                      {{"+++", 100}, {"++-", 40}, {"+++", 4}, {"|"}, {"+-+", 40}, {"+++", 3}},
                      {"m1 145-184 40/40", "m2 101-140 40/40"}},
        sequence_case{"FewSitesBeforeFlipAtContigStart_StartAtTheFlip",
                      {{"+++", 3}, {"-++", 40}, {"+++", 100}},
                      {"m0 4-43 40/40"}},
        // After the flip, the member's disagreement falls to one site in three: more than its
        // noise, yet less than in the flip, where the region ends.
        sequence_case{"FlipThenNoisierMember_EndsWhereEvidenceChanges",
                      {{"+++", 100},
                       {"++-", 40},
                       {"+++", 2},
                       {"++-", 1},
                       {"+++", 2},
                       {"++-", 1},
                       {"+++", 2},
                       {"++-", 1},
                       {"+++", 100}},
                      {"m2 101-140 40/40"}},
        // Noise: single odd sites, and short bursts, are no flip.
        sequence_case{
            "ScatteredDisagreement_NoRegion",
            {{"+++", 20}, {"+-+", 1}, {"+++", 20}, {"++-", 2}, {"+++", 20}, {"-++", 3}, {"+++", 20}},
            {}},
        // Within a stretch, scattered agreement (noise) does not cut it in pieces.
        sequence_case{
            "NoisyStretch_OnePiece",
            {{"+++", 100}, {"++-", 20}, {"+++", 1}, {"++-", 20}, {"-+-", 1}, {"++-", 20}, {"+++", 100}},
            {"m2 101-162 61/60"}},
        // Sites where the member is not informative neither start nor end its region; where a
        // single other stands against it they count, with less weight.
        sequence_case{"MemberUninformative_RegionFromItsSites",
                      {{"+++", 100}, {"++0", 5}, {"++-", 30}, {"+0-", 5}, {"++0", 5}, {"+++", 100}},
                      {"m2 106-140 35/35"}},
        // A group of four: the odd member of a stretch, and none where two stand against two:
        // any one of the four flipped explains those sites as well as any other.
        sequence_case{"GroupOfFour", with_noise({{"+-++", 40}, {"++--", 40}}), {"m1 2101-2140 40/40"}},
        // A group too large for a table of its sign patterns: its emissions made site by site.
        sequence_case{
            "GroupOfSeven", {{"+++++++", 100}, {"++-++++", 40}, {"+++++++", 100}}, {"m2 101-140 40/40"}}),
    [](const testing::TestParamInfo<sequence_case> &info) { return info.param.name; });

// Random signs: each member's true sign inverted in its planted stretches, each sign wrong with
// its member's noise rate. The planted stretches are found, nothing else, and the noise rates
// are learnt.
TEST(FlipSegments, NoisyGroups_FindPlantedStretchesAndLearnNoise) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    const double noise[3] = {0.05, 0.15, 0.25};
    flip_segments f(1e-6);
    const int g = f.add_group(3);
    for (int64_t pos = 1; pos <= 20000; pos++) {
        const int truth = u(rng) < 0.5 ? 1 : -1;
        int8_t signs[3];
        for (int k = 0; k < 3; k++) {
            const bool flipped =
                (k == 1 && pos > 3000 && pos <= 4000) || (k == 2 && pos > 12000 && pos <= 12500);
            signs[k] = static_cast<int8_t>(truth * (flipped ? -1 : 1) * (u(rng) < noise[k] ? -1 : 1));
            if (u(rng) < 0.1) signs[k] = 0;
        }
        f.observe(g, signs, pos);
    }
    f.end_stretch();
    std::vector<flip_region> regions = f.take_regions();
    ASSERT_EQ(regions.size(), 2u);
    std::sort(regions.begin(), regions.end(), [](auto &a, auto &b) { return a.first < b.first; });
    EXPECT_EQ(regions[0].member, 1);
    EXPECT_NEAR(regions[0].first, 3001, 5);
    EXPECT_NEAR(regions[0].last, 4000, 5);
    EXPECT_EQ(regions[1].member, 2);
    EXPECT_NEAR(regions[1].first, 12001, 40);  // the noisiest member: weaker evidence per site
    EXPECT_NEAR(regions[1].last, 12500, 40);
    for (const flip_region &r : regions) {
        EXPECT_GT(r.score, 20);
        EXPECT_GT(r.disagree, r.sites / 2);
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(f.noise(g, k), noise[k], 0.02) << k;
}

// What the model holds stays bounded by the open stretch: a million sites of noise, a long
// flip, and what is left once its stretch ends.
TEST(FlipSegments, LongInput_SegmentsHeldStayBounded) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    flip_segments f(1e-6);
    const int g = f.add_group(3);
    size_t most = 0;
    for (int64_t pos = 1; pos <= 1000000; pos++) {
        const bool flipped = pos % 100000 > 50000 && pos % 100000 <= 52000;
        int8_t signs[3] = {1, 1, static_cast<int8_t>(flipped ? -1 : 1)};
        for (int8_t &s : signs)
            if (u(rng) < 0.1) s = static_cast<int8_t>(-s);
        f.observe(g, signs, pos);
        most = std::max(most, f.live_segments());
    }
    EXPECT_LT(most, 20u);
    EXPECT_EQ(f.take_regions().size(), 10u);
    f.end_stretch();
    EXPECT_EQ(f.live_segments(), 0u);
}

// Random signs with one member inverted in a stretch, each sign wrong at 10 %.
std::vector<int8_t> noisy_site(std::mt19937 &rng, int members, int64_t pos) {
    std::uniform_real_distribution<double> u(0, 1);
    const int truth = u(rng) < 0.5 ? 1 : -1;
    std::vector<int8_t> signs(static_cast<size_t>(members));
    for (int k = 0; k < members; k++) {
        const bool flipped = k == members - 1 && pos % 3000 > 1000 && pos % 3000 <= 1400;
        signs[static_cast<size_t>(k)] =
            static_cast<int8_t>(truth * (flipped ? -1 : 1) * (u(rng) < 0.1 ? -1 : 1));
        if (u(rng) < 0.2) signs[static_cast<size_t>(k)] = 0;
    }
    return signs;
}

std::vector<std::string> texts(std::vector<flip_region> regions, int group) {
    std::vector<std::string> got;
    for (const flip_region &r : regions)
        if (r.group == group) got.push_back(region_text(r) + " " + std::to_string(r.score));
    std::sort(got.begin(), got.end());
    return got;
}

// Groups of several sizes side by side in one model, their sites interleaved and a stretch ended
// midway, find what each finds alone: their state does not mix.
TEST(FlipSegments, GroupsOfSeveralSizes_AsEachAlone) {
    const std::vector<int> sizes{3, 5, 3, 4, 8};
    flip_segments together(1e-6);
    std::vector<flip_segments> alone;
    for (size_t g = 0; g < sizes.size(); g++) {
        alone.emplace_back(1e-6);
        EXPECT_EQ(together.add_group(sizes[g]), static_cast<int>(g));
        EXPECT_EQ(alone[g].add_group(sizes[g]), 0);
    }
    std::mt19937 rng(11);
    std::vector<flip_region> found;
    for (int64_t pos = 1; pos <= 12000; pos++) {
        for (size_t g = 0; g < sizes.size(); g++) {
            if (pos % (static_cast<int64_t>(g) + 2) == 0) continue;  // each group skips sites of its own
            const std::vector<int8_t> signs = noisy_site(rng, sizes[g], pos);
            together.observe(static_cast<int>(g), signs.data(), pos);
            alone[g].observe(0, signs.data(), pos);
        }
        if (pos == 7000) {
            together.end_stretch();
            for (flip_segments &f : alone) f.end_stretch();
        }
    }
    together.end_stretch();
    const std::vector<flip_region> all = together.take_regions();
    for (size_t g = 0; g < sizes.size(); g++) {
        alone[g].end_stretch();
        const std::vector<std::string> want = texts(alone[g].take_regions(), 0);
        EXPECT_FALSE(want.empty()) << g;
        EXPECT_EQ(texts(all, static_cast<int>(g)), want) << g;
        for (int k = 0; k < sizes[g]; k++)
            EXPECT_EQ(together.noise(static_cast<int>(g), k), alone[g].noise(0, k));
    }
}

// The switch rate sets how much evidence a region needs: a short stretch is a region only at a
// high rate.
TEST(FlipSegments, SwitchRate_SetsTheEvidenceNeeded) {
    const std::vector<stretch> sites{{"+++", 50}, {"++-", 6}, {"+++", 50}};
    EXPECT_EQ(regions_of(sites, 1e-6), std::vector<std::string>{});
    EXPECT_EQ(regions_of(sites, 0.01), std::vector<std::string>{"m2 51-56 6/6"});
}

}  // namespace
