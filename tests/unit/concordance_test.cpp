// The concordance counts on sites given as phase classes and shift signs: per group, per member, the regions
// and windows, and the report and flipped-regions text made of them.
#include "concordance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report_text.h"

namespace {

using breltaphase::concordance;

using member = std::pair<int, int>;  // input, sample

void fill_table(breltaphase::duplicate_table &t, const std::vector<std::vector<member>> &groups) {
    size_t n = 0;
    for (const auto &g : groups) n += g.size();
    t.hdr_ids = static_cast<int *>(malloc(sizeof(int) * (n + 1)));
    t.smpl_ids = static_cast<int *>(malloc(sizeof(int) * (n + 1)));
    t.idxs = static_cast<int *>(malloc(sizeof(int) * (groups.size() + 1)));
    int j = 0;
    for (const auto &g : groups) {
        for (auto [input, sample] : g) {
            t.hdr_ids[j] = input;
            t.smpl_ids[j] = sample;
            j++;
        }
        t.idxs[t.n_idxs++] = j;
    }
}

// Counts a site whose classes and signs are filled.
void count(concordance &c, const char *contig, int64_t pos, const int *has_line,
           const breltaphase::site_fields *raw = nullptr) {
    c.enter_contig(contig);
    c.count_filled(pos, has_line, raw);
}

// A site written as "contig:pos" and then, per input separated by " / ", one word per sample:
// its phase (l 0|1, h 1|0, u unphased, o homozygous, m missing) and its shift sign (+, -, 0);
// "~" for an input without a record here (its classes and signs are filled with noise that must
// be ignored).
void feed(concordance &c, const std::vector<int> &nsmpl, const std::string &text) {
    std::istringstream in(text);
    std::string where, word;
    in >> where;
    const std::string contig = where.substr(0, where.find(':'));
    const int64_t pos = std::stoll(where.substr(where.find(':') + 1)) - 1;
    std::vector<int> has_line(nsmpl.size(), 1);
    for (size_t i = 0; i < nsmpl.size(); i++) {
        if (i) in >> word;  // the "/" between inputs
        int8_t *phase = c.phase_classes(static_cast<int>(i)), *shift = c.shift_signs(static_cast<int>(i));
        for (int s = 0; s < nsmpl[i]; s++) {
            in >> word;
            if (word == "~") {
                has_line[i] = 0;
                for (int k = 0; k < nsmpl[i]; k++) phase[k] = 1, shift[k] = -1;
                break;
            }
            const char p = word[0], v = word[1];
            phase[s] = static_cast<int8_t>(p == 'l' ? 1 : p == 'h' ? -1 : 0);  // u, o and m alike
            shift[s] = static_cast<int8_t>(v == '+' ? 1 : v == '-' ? -1 : 0);
        }
    }
    count(c, contig.c_str(), pos, has_line.data());
}

std::string group_text(const breltaphase::group_counts &g) {
    return std::to_string(g.sites) + " " + std::to_string(g.informative) + " " +
           std::to_string(g.discordant) + " " + std::to_string(g.ties) + " " + std::to_string(g.turned);
}

std::string member_text(const breltaphase::member_counts &m) {
    return std::to_string(m.informative) + " " + std::to_string(m.agree) + " " + std::to_string(m.disagree) +
           " " + std::to_string(m.turned);
}

std::string region_text(const concordance &c, const breltaphase::candidate_region &r) {
    return std::to_string(r.entry) + " " + c.contigs()[static_cast<size_t>(r.contig)] + ":" +
           std::to_string(r.first) + "-" + std::to_string(r.last) + " " + std::to_string(r.sites) + "/" +
           std::to_string(r.disagree);
}

struct counts_case {
    const char *name;
    std::vector<int> nsmpl;
    std::vector<std::vector<member>> groups;
    std::vector<std::string> sites;
    std::vector<std::string> want_groups;   // sites informative discordant ties turned
    std::vector<std::string> want_members;  // informative agree disagree turned, per entry
    std::vector<std::string> want_regions;  // entry contig:first-last sites/disagree
    double switch_rate = 0.1;
};

class Counts : public testing::TestWithParam<counts_case> {};

TEST_P(Counts, Sites_GiveGroupMemberAndRegionCounts) {
    const counts_case &k = GetParam();
    breltaphase::duplicate_table dups;
    fill_table(dups, k.groups);
    concordance c(breltaphase::cell_map(k.nsmpl), dups, k.switch_rate, 0);
    for (const std::string &site : k.sites) feed(c, k.nsmpl, site);
    c.finish();

    std::vector<std::string> groups, members, regions;
    for (const auto &g : c.groups()) groups.push_back(group_text(g));
    for (const auto &m : c.members()) members.push_back(member_text(m));
    for (const auto &r : c.regions()) regions.push_back(region_text(c, r));
    EXPECT_EQ(groups, k.want_groups);
    EXPECT_EQ(members, k.want_members);
    EXPECT_EQ(regions, k.want_regions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Counts,
    testing::Values(
        // Agreeing pair: the 1|0 member is turned to the positive sign.
        counts_case{
            "PairAgrees", {2}, {{{0, 0}, {0, 1}}}, {"c:1 l+ h+"}, {"1 1 0 0 1"}, {"1 1 0 0", "1 1 0 1"}, {}},
        // Disagreeing pair: a tie, nothing turns, and both disagree, so neither is proposed.
        counts_case{"PairDisagrees_TieAndNoRun",
                    {2},
                    {{{0, 0}, {0, 1}}},
                    {"c:1 l+ l-", "c:2 l+ h-", "c:3 h- l+"},
                    {"3 3 3 3 0"},
                    {"3 0 3 0", "3 0 3 0"},
                    {},
                    1},
        // Two against one: only the outvoted member is compared (the others' sums are 0) and
        // turned where it lies the other way; two sites do not outweigh entering and leaving a flip.
        counts_case{"ThreeTwoAgainstOne",
                    {3},
                    {{{0, 0}, {0, 1}, {0, 2}}},
                    {"c:10 l+ l+ h-", "c:20 h- h- h+", "c:30 l+ h+ l+"},
                    {"3 3 2 0 2"},
                    {"3 1 0 0", "3 1 0 1", "3 1 2 1"},
                    {}},
        // Unphased, homozygous and missing members vote but are not informative.
        counts_case{"NonInformativeMembersVote",
                    {4},
                    {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
                    {"c:1 u+ o+ h- m0", "c:2 u- o- l+ l+"},
                    {"2 1 0 1 1"},
                    {"0 0 0 0", "0 0 0 0", "2 1 0 1", "1 1 0 0"},
                    {}},
        // A member listed twice votes twice and counts as two informative entries; its turn is
        // counted once, for its first entry.
        counts_case{"MemberTwice",
                    {2},
                    {{{0, 0}, {0, 0}, {0, 1}}},
                    {"c:1 h- l+", "c:2 l- l-"},
                    {"2 2 1 0 3"},
                    {"2 1 0 1", "2 1 0 0", "2 1 1 2"},
                    {}},
        // A member of two groups ends with the later group's decision: the first group's turn of
        // sample 1 is undone, and sample 2's turn is the second group's.
        counts_case{"MemberOfTwoGroups_LastDecisionCounts",
                    {4},
                    {{{0, 0}, {0, 1}}, {{0, 1}, {0, 2}, {0, 3}}},
                    {"c:1 l+ h+ l- h-"},
                    {"1 1 0 0 0", "1 1 1 0 1"},
                    {"1 1 0 0", "1 1 0 0", "1 0 1 0", "1 0 0 1", "1 0 0 0"},
                    {}},
        // Members of an input without a record neither vote nor count; the site still counts
        // for the group while one member has a record.
        counts_case{"InputWithoutRecord",
                    {1, 2},
                    {{{0, 0}, {1, 0}, {1, 1}}},
                    {"c:1 h+ / ~", "c:2 l+ / h- l-", "c:3 ~ / l+ h+"},
                    {"3 2 1 0 4"},
                    {"2 0 1 2", "2 1 0 0", "2 1 0 2"},
                    {}},
        // Regions: member 2 against the two others over chr1:1-4 and chr2:1-3; the contig's end
        // ends its region; sites where a single other stands against it (chr1:3) weigh less but
        // count; where it agrees with both it ends.
        counts_case{"Regions_EndedByAgreementAndContig",
                    {3},
                    {{{0, 0}, {0, 1}, {0, 2}}},
                    {"chr1:1 l+ l+ l-", "chr1:2 l+ l+ l-", "chr1:3 l+ u+ l-", "chr1:4 h- h- h+",
                     "chr1:5 l+ l+ l+", "chr1:6 l+ l+ l+", "chr1:7 l+ l+ l+", "chr1:8 l+ l+ l+",
                     "chr1:9 l+ l+ l+", "chr2:1 l+ l+ l-", "chr2:2 l+ l+ l-", "chr2:3 l+ l+ l-"},
                    {"12 12 7 0 0"},
                    {"12 5 1 0", "11 5 0 0", "12 5 7 0"},
                    {"2 chr1:1-4 4/4", "2 chr2:1-3 3/3"}}),
    [](const testing::TestParamInfo<counts_case> &info) { return info.param.name; });

// Simple pairs, listed in any order, laid out in runs of every kind of length (one pair, a partial block of
// the vector loop, whole blocks, whole blocks and a tail), neighbours in one input and a cohort across two,
// count member by member and window by window what each pair counts alone, over random codes,
// sites where the second input has no record, and more sites than the 8-bit counts hold.
TEST(PairRuns, EveryLayout_CountsAsEachPairAlone) {
    std::vector<std::vector<member>> pairs;
    int s = 0;
    for (int n : {1, 2, 31, 32, 33, 70}) {
        for (int k = 0; k < n; k++, s += 2) pairs.push_back({{0, s}, {0, s + 1}});
        s++;  // a sample in no group ends the run
    }
    const int cohort = 40;
    for (int k = 0; k < cohort; k++) pairs.push_back({{0, s + k}, {1, k}});
    const std::vector<int> nsmpl{s + cohort, cohort};
    // Listed in no order, some with their members the other way round: runs are found as the
    // samples lie, and each count stays with its member.
    std::reverse(pairs.begin(), pairs.end());
    for (size_t p = 0; p < pairs.size(); p += 3) std::swap(pairs[p][0], pairs[p][1]);

    breltaphase::duplicate_table dups;
    fill_table(dups, pairs);
    concordance all(breltaphase::cell_map(nsmpl), dups, 0.1, 3);
    std::vector<std::unique_ptr<concordance>> alone;
    std::vector<breltaphase::duplicate_table> alone_dups(pairs.size());
    for (size_t p = 0; p < pairs.size(); p++) {
        fill_table(alone_dups[p], {{{0, 0}, {1, 0}}});
        alone.push_back(std::make_unique<concordance>(breltaphase::cell_map({1, 1}), alone_dups[p], 2, 3));
    }
    std::srand(7);
    const int8_t classes[] = {1, -1, 0, 0, 0}, signs[] = {1, -1, 0};
    for (int pos = 0; pos < 600; pos++) {
        const std::vector<int> has_line{1, std::rand() % 8 != 0};
        for (int i = 0; i < 2; i++)
            for (int k = 0; k < nsmpl[static_cast<size_t>(i)]; k++) {
                all.phase_classes(i)[k] = classes[std::rand() % 5];
                all.shift_signs(i)[k] = signs[std::rand() % 3];
            }
        const char *contig = pos < 400 ? "a" : "b";
        count(all, contig, pos, has_line.data());
        for (size_t p = 0; p < pairs.size(); p++) {
            std::vector<int> lines(2);
            for (int m = 0; m < 2; m++) {
                const auto [input, sample] = pairs[p][static_cast<size_t>(m)];
                alone[p]->phase_classes(m)[0] = all.phase_classes(input)[sample];
                alone[p]->shift_signs(m)[0] = all.shift_signs(input)[sample];
                lines[static_cast<size_t>(m)] = has_line[static_cast<size_t>(input)];
            }
            // A pair with no record at all is not at the site; one within the second input
            // alone has one whenever it does.
            if (lines[0] || lines[1]) count(*alone[p], contig, pos, lines.data());
        }
    }
    all.finish();
    const std::vector<breltaphase::agreement_window> windows = all.take_windows();
    for (size_t p = 0; p < pairs.size(); p++) {
        SCOPED_TRACE("pair " + std::to_string(p));
        concordance &one = *alone[p];
        one.finish();
        EXPECT_EQ(group_text(all.groups()[p]), group_text(one.groups()[0]));
        std::vector<std::string> got, want;
        for (int m = 0; m < 2; m++) {
            got.push_back(member_text(all.members()[2 * p + static_cast<size_t>(m)]));
            want.push_back(member_text(one.members()[static_cast<size_t>(m)]));
        }
        const auto text = [](const concordance &c, const breltaphase::agreement_window &w, int entry) {
            return std::to_string(entry) + " " + c.contigs()[static_cast<size_t>(w.contig)] + ":" +
                   std::to_string(w.first) + "-" + std::to_string(w.last) + " " + std::to_string(w.agree) +
                   "/" + std::to_string(w.disagree);
        };
        for (const auto &w : windows)
            if (w.entry / 2 == static_cast<int>(p)) got.push_back(text(all, w, w.entry % 2));
        for (const auto &w : one.take_windows()) want.push_back(text(one, w, w.entry));
        EXPECT_EQ(got, want);
    }
}

// Runs of neighbours read from records, 8-bit genotypes and shifts, on every vector unit the CPU
// has, count as the same records with 16- and 32-bit shifts of the same signs do: each
// genotype and shift byte of note (missing, vector end, no allele, unphased, alleles above 62)
// in runs of every length around the loops' blocks, windows included.
TEST(PairRuns, NeighboursOf8BitRecords_CountAsWiderShiftsOfTheirSigns) {
    std::vector<std::vector<member>> pairs;
    int n_samples = 0;
    for (int n : {1, 2, 15, 16, 17, 31, 32, 33, 64, 70}) {
        for (int k = 0; k < n; k++, n_samples += 2) pairs.push_back({{0, n_samples}, {0, n_samples + 1}});
        n_samples++;  // a sample in no group ends the run
    }
    const uint8_t gts[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 0x7f, 0x80, 0x81, 0x83, 0xfe, 0xff};
    const int8_t shifts[] = {3, -5, 0, 1, -1, 127, -126, -127, -128};
    // The value moved away from 0 by a multiple of 256 (the low byte of 128 is -128's, that of
    // 256 is 0's: neither counts), or the reserved values of the width.
    const auto sign = [](int8_t v) { return (v > 0) - (v < 0); };
    const auto wider = [&](int8_t v, int high) -> int16_t {
        return v == bcf_int8_missing      ? bcf_int16_missing
               : v == bcf_int8_vector_end ? bcf_int16_vector_end
                                          : static_cast<int16_t>(v + 256 * high * sign(v));
    };
    const auto widest = [&](int8_t v, int high) -> int32_t {
        return v == bcf_int8_missing      ? bcf_int32_missing
               : v == bcf_int8_vector_end ? bcf_int32_vector_end
                                          : v + 65792 * high * sign(v);
    };
    for (breltaphase::vector_unit unit : breltaphase::supported_vector_units()) {
        SCOPED_TRACE("vector unit " + std::to_string(static_cast<int>(unit)));
        breltaphase::duplicate_table dups;
        fill_table(dups, pairs);
        const breltaphase::cell_map cells({n_samples});
        concordance narrow(cells, dups, 0.1, 3), wide(cells, dups, 0.1, 3), widest_c(cells, dups, 0.1, 3);
        narrow.use_vector_unit(unit);
        wide.use_vector_unit(unit);
        widest_c.use_vector_unit(unit);
        std::srand(11);
        std::vector<uint8_t> gt(2 * static_cast<size_t>(n_samples)), shift8(static_cast<size_t>(n_samples));
        std::vector<int16_t> shift16(static_cast<size_t>(n_samples));
        std::vector<int32_t> shift32(static_cast<size_t>(n_samples));
        const int has_line[] = {1};
        std::vector<std::string> narrow_windows, wide_windows, widest_windows;
        const auto take = [](concordance &c, std::vector<std::string> &texts) {
            for (const auto &w : c.take_windows())
                texts.push_back(std::to_string(w.entry) + " " + std::to_string(w.contig) + ":" +
                                std::to_string(w.first) + "-" + std::to_string(w.last) + " " +
                                std::to_string(w.agree) + "/" + std::to_string(w.disagree));
        };
        for (int pos = 0; pos < 600; pos++) {
            for (size_t s = 0; s < static_cast<size_t>(n_samples); s++) {
                gt[2 * s] = gts[std::rand() % 15];
                gt[2 * s + 1] = gts[std::rand() % 15];
                const int8_t v = shifts[std::rand() % 9];
                memcpy(&shift8[s], &v, 1);
                shift16[s] = wider(v, std::rand() % 3);
                shift32[s] = widest(v, std::rand() % 3);
            }
            const breltaphase::format_field gt_field{gt.data(), BCF_BT_INT8, 2};
            const breltaphase::site_fields f8{gt_field, {shift8.data(), BCF_BT_INT8, 1}},
                f16{gt_field, {reinterpret_cast<uint8_t *>(shift16.data()), BCF_BT_INT16, 1}},
                f32{gt_field, {reinterpret_cast<uint8_t *>(shift32.data()), BCF_BT_INT32, 1}};
            const char *contig = pos < 400 ? "a" : "b";
            count(narrow, contig, pos, has_line, &f8);
            count(wide, contig, pos, has_line, &f16);
            count(widest_c, contig, pos, has_line, &f32);
            take(narrow, narrow_windows);
            take(wide, wide_windows);
            take(widest_c, widest_windows);
        }
        narrow.finish();
        wide.finish();
        widest_c.finish();
        take(narrow, narrow_windows);
        take(wide, wide_windows);
        take(widest_c, widest_windows);
        for (size_t p = 0; p < pairs.size(); p++) {
            SCOPED_TRACE("pair " + std::to_string(p));
            EXPECT_EQ(group_text(narrow.groups()[p]), group_text(wide.groups()[p]));
            EXPECT_EQ(group_text(narrow.groups()[p]), group_text(widest_c.groups()[p]));
            for (size_t m = 2 * p; m < 2 * p + 2; m++) {
                EXPECT_EQ(member_text(narrow.members()[m]), member_text(wide.members()[m]));
                EXPECT_EQ(member_text(narrow.members()[m]), member_text(widest_c.members()[m]));
            }
        }
        EXPECT_EQ(narrow_windows, wide_windows);
        EXPECT_EQ(narrow_windows, widest_windows);
    }
}

// Groups of three and of four whose members are in no other entry, counted by their state, count
// as the same groups made five by members that never vote, counted member by member: over random
// codes, members across two inputs in any order, sites where the second input has no record,
// windows, and more sites than the 8-bit counts hold.
TEST(TabledGroups, CountAsGroupsCountedMemberByMember) {
    const std::vector<int> nsmpl{60, 60};
    for (int size : {3, 4}) {
        SCOPED_TRACE("groups of " + std::to_string(size));
        std::vector<std::vector<member>> groups, larger;
        const int added = 5 - size;
        std::vector<member> silent;  // the added members, in their group's first member's input
        for (int g = 0; g < 10; g++) {
            std::vector<member> group{{g % 4 == 3, g}, {g % 3 == 0 ? 0 : 1, 10 + g}, {g % 2, 29 - g}};
            if (size == 4) group.push_back({g % 5 == 1, 39 - g});
            groups.push_back(group);
            const auto at = group.begin() + g % (size + 1);
            for (int a = 0; a < added; a++) silent.push_back({group[0].first, 40 + 2 * g + a});
            group.insert(at, silent.end() - added, silent.end());
            larger.push_back(group);
        }
        breltaphase::duplicate_table dups, larger_dups;
        fill_table(dups, groups);
        fill_table(larger_dups, larger);
        concordance tabled(breltaphase::cell_map(nsmpl), dups, 0.1, 5);
        concordance plain(breltaphase::cell_map(nsmpl), larger_dups, 0.1, 5);
        std::srand(11);
        const int8_t classes[] = {1, -1, 0, 0}, signs[] = {1, -1, 0};
        for (int pos = 0; pos < 1500; pos++) {
            const std::vector<int> has_line{1, std::rand() % 6 != 0};
            for (int i = 0; i < 2; i++)
                for (int k = 0; k < nsmpl[static_cast<size_t>(i)]; k++) {
                    const int8_t phase = classes[std::rand() % 4], sign = signs[std::rand() % 3];
                    tabled.phase_classes(i)[k] = plain.phase_classes(i)[k] = phase;
                    tabled.shift_signs(i)[k] = plain.shift_signs(i)[k] = sign;
                }
            for (const auto [input, sample] : silent)
                plain.phase_classes(input)[sample] = plain.shift_signs(input)[sample] = 0;
            const char *contig = pos < 600 ? "a" : "b";
            count(tabled, contig, pos, has_line.data());
            count(plain, contig, pos, has_line.data());
        }
        tabled.finish();
        plain.finish();
        // Entry j of the tabled groups, as the larger groups list it.
        const auto larger_entry = [&](int j) {
            const int g = j / size, k = j % size;
            return 5 * g + (k >= g % (size + 1) ? k + added : k);
        };
        for (size_t g = 0; g < groups.size(); g++) {
            SCOPED_TRACE("group " + std::to_string(g));
            EXPECT_EQ(group_text(tabled.groups()[g]), group_text(plain.groups()[g]));
            for (int k = 0; k < size; k++) {
                const int j = size * static_cast<int>(g) + k;
                EXPECT_EQ(member_text(tabled.members()[static_cast<size_t>(j)]),
                          member_text(plain.members()[static_cast<size_t>(larger_entry(j))]));
            }
        }
        std::vector<std::string> got, want;
        const auto text = [](const concordance &c, const breltaphase::agreement_window &w, int entry) {
            return std::to_string(entry) + " " + c.contigs()[static_cast<size_t>(w.contig)] + ":" +
                   std::to_string(w.first) + "-" + std::to_string(w.last) + " " + std::to_string(w.agree) +
                   "/" + std::to_string(w.disagree);
        };
        for (const auto &w : tabled.take_windows()) got.push_back(text(tabled, w, larger_entry(w.entry)));
        for (const auto &w : plain.take_windows()) want.push_back(text(plain, w, w.entry));
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

// Windows of a member's compared sites: full ones as they fill, the rest where a contig ends
// and at the end of the inputs.
TEST(Windows, ComparedSites_InWindowsPerContig) {
    const std::vector<int> nsmpl{2};
    breltaphase::duplicate_table dups;
    fill_table(dups, {{{0, 0}, {0, 1}}});
    concordance c(breltaphase::cell_map(nsmpl), dups, 0.1, 2);
    for (const char *site : {"a:1 l+ l+", "a:2 u+ l+", "a:3 l+ l-", "a:4 l+ l+", "a:5 l- l+", "b:7 l+ l+"})
        feed(c, nsmpl, site);
    c.finish();
    std::vector<std::string> got;
    for (const auto &w : c.take_windows())
        got.push_back(std::to_string(w.entry) + " " + c.contigs()[static_cast<size_t>(w.contig)] + ":" +
                      std::to_string(w.first) + "-" + std::to_string(w.last) + " " + std::to_string(w.agree) +
                      "/" + std::to_string(w.disagree));
    EXPECT_EQ(got, (std::vector<std::string>{"0 a:1-3 1/1", "1 a:1-3 1/1", "0 a:4-5 1/1", "1 a:4-5 1/1",
                                             "0 b:7-7 1/0", "1 b:7-7 1/0"}));
    EXPECT_TRUE(c.take_windows().empty());
}

// The report rows and the flipped-regions file: members that a flipped-regions file cannot name
// left out of it; in the second group of three, one member's stretch runs straight into another's,
// which reads as well as the third member and the other flipped: both undecided, in no region.
TEST(ReportText, RowsAndMergedRegions) {
    const std::vector<int> nsmpl{4, 1};
    // Sample 3 of input 0 is in both groups; input 1's only sample shares a name with an
    // earlier input's sample.
    breltaphase::duplicate_table dups;
    fill_table(dups, {{{0, 0}, {0, 1}, {0, 3}}, {{0, 2}, {0, 3}, {1, 0}}});
    concordance c(breltaphase::cell_map(nsmpl), dups, 0.1, 0);
    for (const char *site :
         {"chr1:5 l+ l+ l+ l- / l+", "chr1:6 l+ l+ l+ l- / l+", "chr1:7 l+ u+ l+ l- / l+",
          "chr1:8 u+ l+ l+ l- / l+", "chr1:9 l+ l+ l+ l+ / h-", "chr1:10 l+ l+ l+ l+ / l-"})
        feed(c, nsmpl, site);
    c.finish();
    const std::vector<breltaphase::member_name> names{{"A", "a.bcf"}, {"B", "a.bcf"}, {"C", "a.bcf"},
                                                      {"D", "a.bcf"}, {"C", "a.bcf"}, {"C", "b.bcf", false}};
    std::string tail;
    breltaphase::append_report_tail(tail, c, names,
                                    [](std::string_view) { FAIL() << "a short tail spilled"; });
    std::string rows;
    std::istringstream in(tail);
    for (std::string line; std::getline(in, line);)
        if (line[0] != '#') rows += line + "\n";
    EXPECT_EQ(rows,
              "GRP\t1\t3\tA,B,C\t6\t6\t4\t0\t0\n"
              "GRP\t2\t3\tD,C,C\t6\t6\t6\t0\t1\n"
              // Fed classes and signs, not records: no genotype to compare, too few sites to tell.
              "MEM\t1\tA\ta.bcf\t5\t2\t1\t0\t.\t0\t0\t0\t.\n"
              "MEM\t1\tB\ta.bcf\t5\t2\t1\t0\t.\t0\t0\t0\t.\n"
              "MEM\t1\tC\ta.bcf\t6\t2\t4\t0\t.\t0\t0\t0\t.\n"
              "MEM\t2\tD\ta.bcf\t6\t0\t0\t0\t.\t0\t0\t0\t.\n"
              "MEM\t2\tC\ta.bcf\t6\t0\t4\t0\t.\t0\t0\t0\t.\n"
              "MEM\t2\tC\tb.bcf\t6\t0\t2\t1\t.\t0\t0\t0\t.\n"
              "MCT\t1\tA\ta.bcf\tchr1\t2\t1\n"
              "MCT\t1\tB\ta.bcf\tchr1\t2\t1\n"
              "MCT\t1\tC\ta.bcf\tchr1\t2\t4\n"
              "MCT\t2\tC\ta.bcf\tchr1\t0\t4\n"
              "MCT\t2\tC\tb.bcf\tchr1\t0\t2\n"
              "REG\t1\tC\ta.bcf\tchr1\t5\t8\t4\t4\t7.2\n"
              "AMB\t2\tchr1\t5\t8\tC\tD,C\n"
              "AMB\t2\tchr1\t9\t10\tC\tD,C\n");
    const std::string flipped = breltaphase::flipped_regions_text(c, names);
    EXPECT_EQ(flipped.substr(flipped.find('\n') + 1), "chr1:5-8\tC\n");
    EXPECT_EQ(flipped[0], '#');
}

// A tail of many rows comes in pieces of at least spill_size, then the rest: together the rows as
// written one by one, names of every length (each way of copying them) whole at every boundary.
TEST(ReportText, LongTail_SpillsInPiecesThatJoinUp) {
    constexpr int n_pairs = 3000;
    const std::vector<int> nsmpl{2 * n_pairs};
    std::vector<std::vector<member>> pairs;
    for (int k = 0; k < n_pairs; k++) pairs.push_back({{0, 2 * k}, {0, 2 * k + 1}});
    breltaphase::duplicate_table dups;
    fill_table(dups, pairs);
    concordance c(breltaphase::cell_map(nsmpl), dups, 0.1, 0);
    c.finish();
    std::vector<std::string> samples;
    for (int s = 0; s < 2 * n_pairs; s++) {
        const std::string id = std::to_string(s);
        samples.push_back(id + std::string(static_cast<size_t>(s % 41), 'x'));  // 1 to 45 bytes
    }
    std::vector<breltaphase::member_name> names;
    for (const std::string &sample : samples) names.push_back({sample, "in.bcf"});

    std::string expected;
    for (int k = 0; k < n_pairs; k++)
        expected += "GRP\t" + std::to_string(k + 1) + "\t2\t" + samples[2 * static_cast<size_t>(k)] + "," +
                    samples[2 * static_cast<size_t>(k) + 1] + "\t0\t0\t0\t0\t0\n";
    for (int s = 0; s < 2 * n_pairs; s++)
        expected += "MEM\t" + std::to_string(s / 2 + 1) + "\t" + samples[static_cast<size_t>(s)] +
                    "\tin.bcf\t0\t0\t0\t0\t.\t0\t0\t0\t.\n";
    for (int k = 0; k < n_pairs; k++)
        expected += "TWO\t" + std::to_string(k + 1) + "\t" + samples[2 * static_cast<size_t>(k)] + "," +
                    samples[2 * static_cast<size_t>(k) + 1] + "\n";

    std::string written, tail = "head\n";
    int pieces = 0;
    breltaphase::append_report_tail(tail, c, names, [&](std::string_view piece) {
        EXPECT_GE(piece.size(), breltaphase::spill_size);
        written += piece;
        pieces++;
    });
    written += tail;
    EXPECT_GE(pieces, 2);
    EXPECT_LT(tail.size(), breltaphase::spill_size);
    ASSERT_EQ(written.substr(0, 5), "head\n");
    std::string rows;
    std::istringstream in(written.substr(5));
    for (std::string line; std::getline(in, line);)
        if (line[0] != '#') rows += line + "\n";
    EXPECT_EQ(rows, expected);
}

}  // namespace
