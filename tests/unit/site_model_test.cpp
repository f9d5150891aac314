// The per-site steps against a plain pass over all samples, on random sites: one and two inputs,
// duplicate tables that make every layout of the working state (pair runs of both strides,
// scattered pairs, groups voted through the code arrays), inputs without a record, flipped
// regions, genotypes and tag values of each BCF integer width, and either phased-bit style of
// the first allele. Every vector unit the CPU has is run on the same sites. The plain pass reads
// the records through htslib's public calls only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "breltaphase_site.h"
#include "cell_map.h"
#include "duplicate_groups.h"
#include "fixture.h"
#include "flipped_regions_file.h"
#include "site_reader.h"
#include "unit_support.h"

namespace {

constexpr const char *contigs[] = {"chr1", "chr2"};

std::string sample_name(int input, int sample) {
    return "I" + std::to_string(input) + "S" + std::to_string(sample);
}

unit::hdr_ptr make_header(int input, int nsmpl) {
    std::vector<std::string> names;
    for (int s = 0; s < nsmpl; s++) names.push_back(sample_name(input, s));
    std::string text = unit::vcf_header(names);
    text.insert(text.find("##FORMAT"), "##contig=<ID=chr2,length=1000000>\n");
    if (!nsmpl) text.replace(text.find("\tFORMAT"), 7, "");  // htslib takes no FORMAT column without samples
    unit::hdr_ptr hdr = unit::parse_header(text);
    if (bcf_hdr_sync(hdr.get()) < 0) throw std::runtime_error("bad header");
    return hdr;
}

// A stand-in reader over inputs of nsmpl[i] samples.
std::unique_ptr<fuzz::fake_reader> make_reader(const std::vector<int> &nsmpl) {
    std::vector<unit::hdr_ptr> headers;
    for (size_t i = 0; i < nsmpl.size(); i++) headers.push_back(make_header(static_cast<int>(i), nsmpl[i]));
    return std::make_unique<fuzz::fake_reader>(std::move(headers));
}

using support::group;
using support::member;

struct flipped_region {
    int contig;
    int64_t beg0, end0;  // 0-based, both included
    member who;
};

// A random duplicate table over the inputs: regular runs of pairs of both strides (some too
// short to be kept as runs), scattered pairs, and groups that only the code arrays vote (three
// members, a sample in two groups, a sample twice, one member, none).
std::vector<group> random_groups(std::mt19937 &rng, const std::vector<int> &nsmpl) {
    const int n_inputs = static_cast<int>(nsmpl.size());
    std::set<member> used;
    std::vector<group> groups;
    auto pick = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };
    auto free_run = [&](int input, int first, int n, int stride) {
        for (int k = 0; k < n; k++)
            if (first + k * stride >= nsmpl[static_cast<size_t>(input)] ||
                used.count({input, first + k * stride}))
                return false;
        return true;
    };
    // Where a run of n samples may start in an input.
    auto start = [&](int input, int n) {
        return pick(std::max(1, nsmpl[static_cast<size_t>(input)] - n + 1));
    };
    const bool long_runs = pick(4) == 0;
    for (int tries = 0; tries < 12; tries++) {
        const int in_a = pick(n_inputs), in_b = pick(n_inputs);
        if (!nsmpl[static_cast<size_t>(in_a)] || !nsmpl[static_cast<size_t>(in_b)]) continue;
        // Runs as long as the inputs allow, past whole blocks of the widest vector steps, at a
        // quarter of the tables, with no group after them that would break them up.
        const int room = std::min(nsmpl[static_cast<size_t>(in_a)], nsmpl[static_cast<size_t>(in_b)]) /
                         (in_a == in_b ? 2 : 1);
        const int n = 1 + pick(long_runs ? std::max(1, room) : 24);
        // Runs first, so that later groups do not break them up.
        switch (tries < 4 || long_runs ? pick(3) : pick(6)) {
            case 0:
            case 1: {  // a cohort and its duplicate cohort
                const int a = start(in_a, n), b = start(in_b, n);
                if ((in_a == in_b && a < b + n && b < a + n) || !free_run(in_a, a, n, 1) ||
                    !free_run(in_b, b, n, 1))
                    continue;
                for (int k = 0; k < n; k++) {
                    groups.push_back({{in_a, a + k}, {in_b, b + k}});
                    used.insert({in_a, a + k});
                    used.insert({in_b, b + k});
                }
                break;
            }
            case 2: {  // neighbours
                const int a = start(in_a, 2 * n);
                if (!free_run(in_a, a, 2 * n, 1)) continue;
                for (int k = 0; k < n; k++) {
                    groups.push_back({{in_a, a + 2 * k}, {in_a, a + 2 * k + 1}});
                    used.insert({in_a, a + 2 * k});
                    used.insert({in_a, a + 2 * k + 1});
                }
                break;
            }
            case 3: {  // a scattered pair
                const member x{in_a, pick(nsmpl[static_cast<size_t>(in_a)])};
                const member y{in_b, pick(nsmpl[static_cast<size_t>(in_b)])};
                if (x == y || used.count(x) || used.count(y)) continue;
                groups.push_back({x, y});
                used.insert(x);
                used.insert(y);
                break;
            }
            default: {  // any members, used or not
                group g;
                const int size = pick(5);
                for (int k = 0; k < size; k++) {
                    const int input = pick(n_inputs);
                    if (nsmpl[static_cast<size_t>(input)])
                        g.push_back({input, pick(nsmpl[static_cast<size_t>(input)])});
                }
                if (!g.empty() && pick(3) == 0) g.push_back(g.front());
                for (const member &m : g) used.insert(m);
                groups.push_back(g);
            }
        }
    }
    std::shuffle(groups.begin(), groups.end(), rng);
    return groups;
}

std::string alts(int n) {
    std::string text;
    for (int i = 1; i <= n; i++) text += (i > 1 ? ",C" : "C") + std::to_string(i);
    return text;
}

// One random record of input i at contig:pos, its alleles chosen so that GT takes each width.
unit::rec_ptr random_record(std::mt19937 &rng, bcf_hdr_t *hdr, int contig, int pos) {
    auto pick = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };
    const int width_choice = pick(20);
    const int n_alt = width_choice < 15 ? 2 : width_choice < 19 ? 70 : 16400;
    const int nsmpl = bcf_hdr_nsamples(hdr);
    const bool with_gt = pick(12) != 0, with_as = pick(12) != 0, haploid = pick(15) == 0;
    const int as_width = pick(10);  // 8 bits mostly, else values that need 16 or 32
    auto allele = [&]() {
        if (pick(12) == 0) return std::string(".");
        // Low alleles mostly, so that heterozygotes are common, and now and then the highest.
        return std::to_string(pick(4) ? pick(3) : n_alt - pick(3));
    };
    auto shift = [&]() {
        if (pick(15) == 0) return std::string(".");
        static const int wide[] = {128, -128, 200, 255, 256, -129, 384, 40000, -40000, 65536, -32768, 127};
        if (as_width >= 7) return std::to_string(wide[pick(12)]);
        return std::to_string(pick(3) ? pick(11) - 5 : pick(248) - 120);
    };
    std::string line =
        std::string(contigs[contig]) + "\t" + std::to_string(pos) + "\t.\tA\t" + alts(n_alt) + "\t.\t.\t.\t";
    line += with_gt && with_as ? "GT:AS" : with_gt ? "GT" : with_as ? "AS" : "GT";
    for (int s = 0; s < nsmpl; s++) {
        std::string gt = haploid || pick(25) == 0 ? allele() : allele() + (pick(5) ? "|" : "/") + allele();
        line += "\t";
        if (with_gt || !with_as) line += gt;
        if (with_gt && with_as) line += ":";
        if (with_as) line += shift();
    }
    if (!nsmpl) line.resize(line.rfind('\t'));
    unit::rec_ptr rec = unit::parse_record(hdr, line);
    // Half the records as a BCF writer may store them: the phased bit on the first allele too.
    const bcf_fmt_t *gt = bcf_get_fmt(hdr, rec.get(), "GT");
    if (gt && pick(2)) {
        const size_t size = gt->type == BCF_BT_INT8 ? 1 : gt->type == BCF_BT_INT16 ? 2 : 4;
        for (int s = 0; s < nsmpl; s++)
            if (pick(2))
                gt->p[static_cast<size_t>(s * gt->n) * size] |=
                    1;  // little-endian: bit 0 is in the first byte
    }
    // Now and then an 8-bit tag value of vector end, which htslib writes for no one-value field
    // but a file may hold: no sign, as missing.
    const bcf_fmt_t *as = bcf_get_fmt(hdr, rec.get(), "AS");
    if (as && as->type == BCF_BT_INT8 && as->n == 1 && pick(4) == 0)
        for (int s = 0; s < nsmpl; s++)
            if (pick(6) == 0) as->p[s] = static_cast<uint8_t>(bcf_int8_vector_end);
    return rec;
}

std::vector<int32_t> genotypes(const bcf_hdr_t *hdr, bcf1_t *rec) {
    int32_t *gt = nullptr;
    int n = 0;
    const int ret = bcf_get_genotypes(hdr, rec, &gt, &n);
    std::vector<int32_t> v;
    if (ret > 0) v.assign(gt, gt + ret);
    free(gt);
    return v;
}

// The plain pass: every sample's phase code and shift code (its tag value saturated to
// [-127, 127]), the flips, every group's vote, the
// rewrite; returns each input's expected genotypes (empty without a record).
std::vector<std::vector<int32_t>> plain_pass(fuzz::fake_reader &reader, const std::vector<bcf1_t *> &recs,
                                             const std::vector<group> &groups,
                                             const std::vector<flipped_region> &flips) {
    const size_t n = recs.size();
    std::vector<std::vector<int32_t>> gts(n);
    std::vector<std::vector<int8_t>> phase(n), code(n);
    int contig = -1;
    int64_t pos0 = -1;
    for (size_t i = 0; i < n; i++) {
        if (!recs[i]) continue;
        bcf_hdr_t *hdr = reader.header(i);
        const auto nsmpl = static_cast<size_t>(bcf_hdr_nsamples(hdr));
        gts[i] = genotypes(hdr, recs[i]);
        phase[i].assign(nsmpl, 0);
        code[i].assign(nsmpl, 0);
        contig = recs[i]->rid;
        pos0 = recs[i]->pos;
        if (nsmpl && gts[i].size() == 2 * nsmpl)
            for (size_t s = 0; s < nsmpl; s++) {
                const int32_t g0 = gts[i][2 * s], g1 = gts[i][2 * s + 1];
                const int32_t a0 = g0 >> 1, a1 = g1 >> 1;
                if (g0 == bcf_int32_vector_end || a0 == 0 || g1 == bcf_int32_vector_end || a1 == 0)
                    phase[i][s] = -128;
                else if (a0 == a1)
                    phase[i][s] = -127;
                else if (g1 & 1)
                    phase[i][s] = a0 < a1 ? 1 : -1;
            }
        int32_t *as = nullptr;
        int m = 0;
        const int ret = bcf_get_format_int32(hdr, recs[i], "AS", &as, &m);
        if (nsmpl && ret == static_cast<int>(nsmpl))
            for (size_t s = 0; s < nsmpl; s++)
                if (as[s] != bcf_int32_missing && as[s] != bcf_int32_vector_end)
                    code[i][s] = static_cast<int8_t>(std::clamp(as[s], -127, 127));
        free(as);
    }
    for (const flipped_region &f : flips) {
        auto [i, s] = f.who;
        if (!recs[static_cast<size_t>(i)] || f.contig != contig || pos0 < f.beg0 || pos0 > f.end0) continue;
        int8_t &c = code[static_cast<size_t>(i)][static_cast<size_t>(s)];
        c = static_cast<int8_t>(-c);
    }
    for (const group &g : groups) {
        int over = 0, under = 0;
        for (auto [i, s] : g) {
            if (!recs[static_cast<size_t>(i)]) continue;
            over += code[static_cast<size_t>(i)][static_cast<size_t>(s)] > 0;
            under += code[static_cast<size_t>(i)][static_cast<size_t>(s)] < 0;
        }
        if (over == under) continue;
        for (auto [i, s] : g) {
            if (!recs[static_cast<size_t>(i)]) continue;
            int8_t &c = phase[static_cast<size_t>(i)][static_cast<size_t>(s)];
            if (c == 1 || c == -1) c = over > under ? 1 : -1;
        }
    }
    for (size_t i = 0; i < n; i++) {
        if (!recs[i] || gts[i].size() != 2 * phase[i].size()) continue;
        for (size_t s = 0; s < phase[i].size(); s++) {
            int32_t &g0 = gts[i][2 * s], &g1 = gts[i][2 * s + 1];
            const int32_t a0 = g0 >> 1, a1 = g1 >> 1;
            if ((phase[i][s] == 1 && a0 > a1) || (phase[i][s] == -1 && a0 < a1)) {
                const int32_t old0 = g0;
                g0 = g1 | 1;
                g1 = old0 | 1;
            }
        }
    }
    return gts;
}

TEST(SiteModel, EveryLayoutAndVectorUnit_AsAPlainPass) {
    const std::vector<breltaphase::vector_unit> units = breltaphase::supported_vector_units();
    bool seen_stride[3] = {}, seen_scattered = false, seen_voted = false;
    bool seen_scattered_only = false;  // every member in a scattered pair, no flipped region
    int longest[3] = {};               // pairs of the longest run of each stride
    for (unsigned seed = 1; seed <= 400; seed++) {
        std::mt19937 rng(seed);
        auto pick = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };
        std::vector<int> nsmpl(1 + static_cast<size_t>(pick(2)));
        for (int &n : nsmpl) n = pick(12) ? 1 + pick(80) : 0;
        const std::unique_ptr<fuzz::fake_reader> stand_in = make_reader(nsmpl);
        fuzz::fake_reader &reader = *stand_in;
        const std::vector<group> groups = random_groups(rng, nsmpl);
        breltaphase::duplicate_table dups;
        support::fill_duplicate_table(dups, groups);
        breltaphase::phase_state st =
            breltaphase::make_phase_state(breltaphase::cell_map(reader.get()), dups);
        for (const breltaphase::pair_run &r : st.pair_runs) {
            seen_stride[r.stride] = true;
            longest[r.stride] = std::max(longest[r.stride], r.n);
        }
        seen_scattered |= !st.scattered_runs.empty();
        seen_voted |= !st.group_ends.empty();

        std::vector<flipped_region> flips;
        hts::regidx_ptr idx(
            regidx_init(nullptr, breltaphase::flipped_regs_parse, nullptr, sizeof(int64_t), reader.get()));
        for (int k = pick(2) ? pick(8) : 0; k > 0 && !groups.empty(); k--) {
            const group &g = groups[static_cast<size_t>(pick(static_cast<int>(groups.size())))];
            if (g.empty()) continue;
            const member who = g[static_cast<size_t>(pick(static_cast<int>(g.size())))];
            const int contig = pick(2);
            const int64_t beg0 = pick(60), end0 = beg0 + pick(30);
            flips.push_back({contig, beg0, end0, who});
            std::string line = std::string(contigs[contig]) + ":" + std::to_string(beg0 + 1) + "-" +
                               std::to_string(end0 + 1) + "\t" + sample_name(who.first, who.second);
            ASSERT_EQ(regidx_insert(idx.get(), line.data()), 0) << line;
        }
        regidx_insert(idx.get(), nullptr);
        hts::regitr_ptr itr(regitr_init(idx.get()));
        breltaphase::site_reader sites(reader.get(), "AS", flips.empty() ? nullptr : idx.get(),
                                       flips.empty() ? nullptr : itr.get());
        seen_scattered_only |= st.scattered_only && !st.scattered_runs.empty() && flips.empty();

        for (int site = 0; site < 8; site++) {
            const int contig = pick(2), pos = 1 + pick(100);
            std::vector<unit::rec_ptr> originals(nsmpl.size());
            std::vector<bcf1_t *> recs(nsmpl.size(), nullptr);
            for (size_t i = 0; i < nsmpl.size(); i++) {
                if (pick(6) == 0) continue;  // no record for this input here
                originals[i] = random_record(rng, reader.header(i), contig, pos);
                recs[i] = originals[i].get();
            }
            if (std::all_of(recs.begin(), recs.end(), [](bcf1_t *r) { return !r; })) continue;  // not a site
            const std::vector<std::vector<int32_t>> expected = plain_pass(reader, recs, groups, flips);
            for (breltaphase::vector_unit u : units) {
                std::vector<unit::rec_ptr> copies(nsmpl.size());
                for (size_t i = 0; i < nsmpl.size(); i++) {
                    if (recs[i]) copies[i].reset(bcf_dup(recs[i]));  // packed, as a reader leaves it
                    // Every other one unpacked, as after a caller's bcf_get_fmt_id().
                    if (copies[i] && (site + i) % 2) bcf_unpack(copies[i].get(), BCF_UN_FMT);
                    reader.set_line(i, copies[i].get());
                }
                breltaphase::use_vector_unit(st, u);
                breltaphase::phase_site(sites.read(), st);
                for (size_t i = 0; i < nsmpl.size(); i++) {
                    if (!copies[i]) continue;
                    ASSERT_EQ(genotypes(reader.header(i), copies[i].get()), expected[i])
                        << "seed " << seed << " site " << site << " input " << i << " " << unit::unit_name(u);
                }
            }
        }
    }
    if (breltaphase::fast_paths) {
        EXPECT_TRUE(seen_stride[1] && seen_stride[2] && seen_scattered && seen_scattered_only)
            << "a layout was never made";
        // Past a whole 256-bit block of 8-bit signs: 32 pairs of stride 1, 16 of stride 2.
        EXPECT_GT(longest[1], 32);
        EXPECT_GT(longest[2], 16);
    }
    EXPECT_TRUE(seen_voted);
}

}  // namespace
