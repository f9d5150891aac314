// The plugin against a straightforward model of its job, on generated data.
//
// The model reads the same inputs with htslib and makes the full pass over every sample with
// htslib's public calls alone (bcf_get_genotypes, bcf_get_format_int32, bcf_update_genotypes):
// the phase and the shift sign of every sample, the sign inversion, the group vote and the
// turned genotypes, where the plugin reads and turns the packed values of group members only.
// It shares no code with the plugin, so that a fault in the plugin's routines cannot hide in
// both. The random test compares every output record with the model's for a handful of
// seeds (replay one with BRELTAPHASE_SEED=<n>); the exactness test checks, byte for byte, that
// the plugin writes exactly what `bcftools view` writes except for the genotypes it turns.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/synced_bcf_reader.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "hts_owners.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Generated data

struct region {
    std::string chr;
    int beg, end;  // 1-based, inclusive
    std::string sample;
};

struct dataset {
    std::vector<std::vector<std::string>> samples;  // per input
    std::vector<std::string> vcf;                   // per input, the whole text
    std::vector<std::vector<std::string>> groups;   // sample names per duplicates line
    std::vector<region> regions;
};

struct sizes {
    int min_samples, max_samples, n_sites, n_groups, max_members, n_regions;
    // Runs of pairs laid out regularly (needs 72 samples per input), and the percentage of
    // sites with 70 alternate alleles, whose genotypes may be 16-bit in one input only.
    bool regular_pairs = false;
    int wide_sites = 0;
};

class generator {
   public:
    explicit generator(uint64_t seed) : rng_(seed) {}

    dataset make(const sizes &z) {
        dataset d;
        for (char prefix : {'A', 'B'}) {
            int n = pick(z.min_samples, z.max_samples);
            d.samples.emplace_back();
            for (int s = 0; s < n; s++) d.samples.back().push_back(prefix + std::to_string(s));
        }
        for (const auto &names : d.samples)
            d.vcf.push_back(e2e::vcf_header({{"chr1", 100000}, {"chr2", 100000}}, names));
        add_sites(d, z.n_sites, z.wide_sites);
        if (z.regular_pairs) add_regular_pairs(d);
        add_groups(d, z.n_groups, z.max_members);
        add_regions(d, z.n_regions, z.n_sites);
        return d;
    }

   private:
    std::mt19937_64 rng_;
    int group_tail_ = 0;  // when set, the first sample other groups mostly take

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string genotype(int n_alt) {
        if (chance(5)) return std::to_string(pick(0, n_alt));  // haploid among diploids
        auto allele = [&] { return chance(8) ? std::string(".") : std::to_string(pick(0, n_alt)); };
        return allele() + (chance(70) ? "|" : "/") + allele();
    }

    // One record's tag values reach one of the three widths.
    std::string shift(int width) {
        static const std::vector<int> narrow = {-3, -2, -1, 0, 1, 2, 3, 127, -120};
        static const std::vector<int> mid = {128, 200, 255, 256, -129, -128, -255, 300, 1, -1, 5};
        static const std::vector<int> wide = {40000, -40000, 65536, -65535, 1, -1};
        if (chance(15)) return ".";
        const std::vector<int> &pool = width == 0 ? narrow : width == 1 ? mid : wide;
        return std::to_string(pool[static_cast<size_t>(pick(0, static_cast<int>(pool.size()) - 1))]);
    }

    std::string record(const std::string &chr, int pos, const std::string &alt, size_t n_samples) {
        int n_alt = static_cast<int>(std::count(alt.begin(), alt.end(), ',') + 1);
        if (n_alt > 3 && chance(50)) n_alt = 3;  // a wide site whose genotypes here fit in 8 bits
        const int width = pick(0, 2);
        const int fields = chance(5) ? 1 : chance(5) ? 2 : 3;  // GT only, AS only, both
        std::string line = chr + "\t" + std::to_string(pos) + "\t.\tA\t" + alt + "\t.\t.\t.\t" +
                           (fields == 1   ? "GT"
                            : fields == 2 ? "AS"
                                          : "GT:AS");
        for (size_t s = 0; s < n_samples; s++) {
            line += "\t";
            if (fields != 2) line += genotype(n_alt);
            if (fields == 3) line += ":";
            if (fields != 1) line += shift(width);
        }
        return line + "\n";
    }

    static std::string wide_alt() {
        std::string alt = "C";
        for (int k = 1; k < 70; k++) alt += ",C" + std::string(static_cast<size_t>(k), 'A');
        return alt;
    }

    void add_sites(dataset &d, int n_sites, int wide_sites) {
        static const std::vector<std::string> alts = {"C", "C", "C,G", "C,G,T"};
        int pos = 0;
        for (int k = 0; k < n_sites; k++) {
            const std::string chr = k < n_sites * 4 / 5 ? "chr1" : "chr2";
            if (k == n_sites * 4 / 5) pos = 0;
            pos += pick(1, 3);
            const int where = pick(0, 9);  // both inputs mostly, sometimes one alone
            const std::string alt = chance(wide_sites) ? wide_alt() : alts[static_cast<size_t>(pick(0, 3))];
            if (where != 9) d.vcf[0] += record(chr, pos, alt, d.samples[0].size());
            if (where != 8) {
                // Now and then the other input has other alleles here: not the same site.
                const std::string other = chance(10) ? "T" : alt;
                d.vcf[1] += record(chr, pos, other, d.samples[1].size());
            }
        }
    }

    const std::string &any_sample(const dataset &d, int input) {
        const auto &names = d.samples[static_cast<size_t>(input)];
        return names[static_cast<size_t>(pick(0, static_cast<int>(names.size()) - 1))];
    }

    // A0-23 with B0-23 (now and then a pair left out, so that the run breaks), A24-71 as
    // neighbours, B24-47 with B48-71; some pairs listed the other way round. Other groups then
    // take their members mostly from the samples after these.
    void add_regular_pairs(dataset &d) {
        auto pair = [&](const std::string &x, const std::string &y) {
            d.groups.push_back(chance(20) ? std::vector{y, x} : std::vector{x, y});
        };
        auto A = [](int s) { return "A" + std::to_string(s); };
        auto B = [](int s) { return "B" + std::to_string(s); };
        for (int k = 0; k < 24; k++)
            if (!chance(5)) pair(A(k), B(k));
        for (int k = 24; k < 72; k += 2) pair(A(k), A(k + 1));
        for (int k = 24; k < 48; k++) pair(B(k), B(k + 24));
        group_tail_ = 72;
    }

    void add_groups(dataset &d, int n_groups, int max_members) {
        for (int g = 0; g < n_groups; g++) {
            const int within = chance(40) ? pick(0, 1) : -1;  // one input only, or across both
            std::vector<std::string> group;
            for (int m = pick(1, max_members); m > 0; m--) {
                const int input = within >= 0 ? within : pick(0, 1);
                const auto &names = d.samples[static_cast<size_t>(input)];
                const int n = static_cast<int>(names.size());
                group.push_back(group_tail_ && chance(80)
                                    ? names[static_cast<size_t>(pick(group_tail_, n - 1))]
                                    : any_sample(d, input));
            }
            d.groups.push_back(group);
        }
    }

    void add_regions(dataset &d, int n_regions, int n_sites) {
        for (int r = 0; r < n_regions; r++) {
            const int beg = pick(1, 3 * n_sites);
            const std::string chr = chance(80) ? "chr1" : "chr2";
            d.regions.push_back(
                {chr, beg, beg + pick(0, 12), chance(5) ? "NOPE" : any_sample(d, pick(0, 1))});
        }
    }
};

std::string duplicates_text(const dataset &d) {
    std::string text;
    for (const auto &group : d.groups) {
        for (size_t m = 0; m < group.size(); m++) text += (m ? "\t" : "") + group[m];
        text += "\n";
    }
    return text;
}

std::string flipped_text(const dataset &d) {
    std::string text;
    for (const region &r : d.regions)
        text += r.chr + ":" + std::to_string(r.beg) + "-" + std::to_string(r.end) + "\t" + r.sample + "\n";
    return text;
}

// ---------------------------------------------------------------------------------------------
// The model

struct turned_gt {
    size_t record;  // 0-based record number in its input
    int sample;
};

struct model_result {
    std::vector<std::string> body;  // per input: its data lines as the output must hold them
    std::vector<std::vector<turned_gt>> turned;
    std::vector<int> gt_id;
    int phased_het_members = 0;  // member genotypes that could have turned
};

std::pair<int, int> find_sample(const bcf_srs_t *srs, const std::string &name) {
    for (int k = 0; k < srs->nreaders; k++) {
        int s = bcf_hdr_id2int(srs->readers[k].header, BCF_DT_SAMPLE, name.c_str());
        if (s >= 0) return {k, s};
    }
    return {-1, -1};
}

// One input's values at a site: every sample's genotype values (two per sample, when the
// field is diploid) and its shift value saturated to [-127, 127], the part the tool reads (0
// when missing, or when the field holds another number of values than one per sample).
struct site_values {
    std::vector<int32_t> gt;
    bool diploid = false;
    std::vector<int8_t> shift;
};

site_values read_site(const bcf_hdr_t *hdr, bcf1_t *line) {
    const int nsmpl = bcf_hdr_nsamples(hdr);
    site_values v;
    v.shift.assign(static_cast<size_t>(nsmpl), 0);
    int32_t *buf = nullptr;
    int m = 0;
    const int ngt = bcf_get_genotypes(hdr, line, &buf, &m);
    if (ngt > 0 && ngt == 2 * nsmpl) {
        v.gt.assign(buf, buf + ngt);
        v.diploid = true;
    }
    const int nas = bcf_get_format_int32(hdr, line, "AS", &buf, &m);
    if (nas > 0 && nas == nsmpl)
        for (int s = 0; s < nsmpl; s++) {
            if (buf[s] != bcf_int32_missing && buf[s] != bcf_int32_vector_end)
                v.shift[static_cast<size_t>(s)] = static_cast<int8_t>(std::clamp(buf[s], -127, 127));
        }
    free(buf);
    return v;
}

// Whether sample s holds two known, different alleles with the second marked phased.
bool phased_het(const std::vector<int32_t> &gt, int s) {
    const int32_t g0 = gt[2 * static_cast<size_t>(s)], g1 = gt[2 * static_cast<size_t>(s) + 1];
    if (g0 == bcf_int32_vector_end || g1 == bcf_int32_vector_end) return false;
    if (bcf_gt_is_missing(g0) || bcf_gt_is_missing(g1)) return false;
    return bcf_gt_is_phased(g1) && bcf_gt_allele(g0) != bcf_gt_allele(g1);
}

// Puts a phased heterozygote's alleles in the order the vote chose (1 lower first, -1 higher
// first), both marked phased; returns whether they were swapped.
bool turn_genotype(std::vector<int32_t> &gt, int s, int turn) {
    if (!turn || !phased_het(gt, s)) return false;
    int32_t &g0 = gt[2 * static_cast<size_t>(s)], &g1 = gt[2 * static_cast<size_t>(s) + 1];
    const int a0 = bcf_gt_allele(g0), a1 = bcf_gt_allele(g1);
    if ((turn > 0) == (a0 < a1)) return false;
    g0 = bcf_gt_phased(a1);
    g1 = bcf_gt_phased(a0);
    return true;
}

// The whole job over every sample; names no input holds are dropped (as --force-samples does).
model_result run_model(const std::vector<std::string> &paths, const dataset &d) {
    hts::sr_ptr srs(bcf_sr_init());
    if (paths.size() > 1) {
        bcf_sr_set_opt(srs.get(), BCF_SR_REQUIRE_IDX);
        bcf_sr_set_opt(srs.get(), BCF_SR_PAIR_LOGIC, BCF_SR_PAIR_EXACT);
    }
    for (const std::string &p : paths)
        if (!bcf_sr_add_reader(srs.get(), p.c_str())) throw std::runtime_error("model cannot read " + p);
    const size_t n = paths.size();

    std::vector<std::vector<std::pair<int, int>>> groups;
    for (const auto &names : d.groups) {
        groups.emplace_back();
        for (const std::string &name : names)
            if (auto m = find_sample(srs.get(), name); m.first >= 0) groups.back().push_back(m);
    }
    struct flip {
        std::string chr;
        int64_t beg0, end0;
        std::pair<int, int> who;
    };
    std::vector<flip> flips;
    for (const region &r : d.regions)
        if (auto m = find_sample(srs.get(), r.sample); m.first >= 0)
            flips.push_back({r.chr, r.beg - 1, r.end - 1, m});

    model_result out;
    out.body.resize(n);
    out.turned.resize(n);
    std::vector<site_values> values(n);
    std::vector<size_t> n_records(n, 0);
    for (size_t i = 0; i < n; i++)
        out.gt_id.push_back(bcf_hdr_id2int(srs->readers[i].header, BCF_DT_ID, "GT"));

    kstring_t text = KS_INITIALIZE;
    while (bcf_sr_next_line(srs.get())) {
        std::string chr;
        int64_t pos0 = -1;
        for (size_t i = 0; i < n; i++) {
            if (!bcf_sr_has_line(srs.get(), static_cast<int>(i))) continue;
            bcf_hdr_t *hdr = srs->readers[i].header;
            bcf1_t *line = bcf_sr_get_line(srs.get(), static_cast<int>(i));
            chr = bcf_seqname(hdr, line);
            pos0 = line->pos;
            values[i] = read_site(hdr, line);
        }
        for (const flip &f : flips) {
            auto [i, s] = f.who;
            if (!bcf_sr_has_line(srs.get(), i) || f.chr != chr || pos0 < f.beg0 || pos0 > f.end0) continue;
            int8_t &shift = values[static_cast<size_t>(i)].shift[static_cast<size_t>(s)];
            shift = static_cast<int8_t>(-shift);
        }
        std::vector<std::vector<int>> turn(n);
        for (size_t i = 0; i < n; i++)
            turn[i].assign(static_cast<size_t>(bcf_hdr_nsamples(srs->readers[i].header)), 0);
        for (const auto &group : groups) {
            int over = 0, under = 0;
            for (auto [i, s] : group) {
                if (!bcf_sr_has_line(srs.get(), i)) continue;
                const int8_t shift = values[static_cast<size_t>(i)].shift[static_cast<size_t>(s)];
                over += shift > 0;
                under += shift < 0;
            }
            if (over == under) continue;
            for (auto [i, s] : group)
                turn[static_cast<size_t>(i)][static_cast<size_t>(s)] = over > under ? 1 : -1;
        }
        for (size_t i = 0; i < n; i++) {
            if (!bcf_sr_has_line(srs.get(), static_cast<int>(i))) continue;
            bcf_hdr_t *hdr = srs->readers[i].header;
            bcf1_t *line = bcf_sr_get_line(srs.get(), static_cast<int>(i));
            site_values &v = values[i];
            if (v.diploid) {
                for (const auto &group : groups)
                    for (auto [k, s] : group)
                        if (static_cast<size_t>(k) == i && phased_het(v.gt, s)) out.phased_het_members++;
                bool changed = false;
                for (int s = 0; s < static_cast<int>(v.shift.size()); s++)
                    if (turn_genotype(v.gt, s, turn[i][static_cast<size_t>(s)])) {
                        out.turned[i].push_back({n_records[i], s});
                        changed = true;
                    }
                if (changed &&
                    bcf_update_genotypes(hdr, line, v.gt.data(), static_cast<int>(v.gt.size())) < 0)
                    throw std::runtime_error("model cannot update genotypes");
            }
            text.l = 0;
            vcf_format(hdr, line, &text);
            out.body[i] += std::string(text.s, text.l);
            n_records[i]++;
        }
    }
    ks_free(&text);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Helpers

size_t count_turned(const model_result &m) {
    size_t n = 0;
    for (const auto &t : m.turned) n += t.size();
    return n;
}

struct written_inputs {
    std::vector<std::string> paths;
    std::string dups, flipped;
};

written_inputs write_dataset(const dataset &d, const e2e::temp_dir &dir, const std::string &format,
                             size_t n_inputs) {
    written_inputs w;
    for (size_t i = 0; i < n_inputs; i++) {
        const std::string vcf = dir / ("in" + std::to_string(i) + ".vcf");
        e2e::write_file(vcf, d.vcf[i]);
        w.paths.push_back(e2e::make_indexed(vcf, dir, format));
    }
    w.dups = dir / "dups.tsv";
    w.flipped = dir / "flipped.txt";
    e2e::write_file(w.dups, duplicates_text(d));
    e2e::write_file(w.flipped, flipped_text(d));
    return w;
}

std::vector<std::string> plugin_args(const written_inputs &w, std::vector<std::string> extra) {
    std::vector<std::string> args{"--no-version", "--force-samples", "-d",
                                  w.dups,         "--flipped-regs",  w.flipped};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), w.paths.begin(), w.paths.end());
    return args;
}

// ---------------------------------------------------------------------------------------------
// The random test

std::vector<uint64_t> seeds() {
    if (const char *s = getenv("BRELTAPHASE_SEED")) return {std::stoull(s)};
    return {1, 2, 3, 4, 5, 6, 7, 8};
}

TEST(Model, RandomData_PluginEqualsFullPass) {
    const sizes z{2, 5, 40, 4, 4, 6};
    for (uint64_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     " (replay with BRELTAPHASE_SEED=" + std::to_string(seed) + ")");
        const dataset d = generator(seed).make(z);
        // Two inputs as BCF, groups across and within them.
        {
            e2e::temp_dir dir;
            const written_inputs w = write_dataset(d, dir, "bcf", 2);
            const std::string out = dir / "out";
            std::filesystem::create_directory(out);
            e2e::result r = e2e::run_plugin(plugin_args(w, {"-O", "b", "-o", out}));
            ASSERT_EQ(r.status, 0) << r.err;
            const model_result m = run_model(w.paths, d);
            EXPECT_EQ(e2e::data_lines(e2e::view(out + "/in0.phased.bcf")), m.body[0]);
            EXPECT_EQ(e2e::data_lines(e2e::view(out + "/in1.phased.bcf")), m.body[1]);
        }
        // The first input alone as VCF.gz: names of the other input are dropped.
        {
            e2e::temp_dir dir;
            const written_inputs w = write_dataset(d, dir, "vcf.gz", 1);
            e2e::result r = e2e::run_plugin(plugin_args(w, {}));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(e2e::data_lines(r.out), run_model(w.paths, d).body[0]);
        }
        if (HasFailure()) break;
    }
}

// Two-member groups are settled straight on the records, in runs: a cohort with its duplicate
// cohort, neighbours, scattered pairs, with random groups taking some of their members.
TEST(Model, PairRuns_PluginEqualsFullPass) {
    sizes z{76, 80, 30, 6, 3, 16};
    z.regular_pairs = true;
    z.wide_sites = 10;
    for (uint64_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     " (replay with BRELTAPHASE_SEED=" + std::to_string(seed) + ")");
        const dataset d = generator(seed).make(z);
        for (size_t n_inputs : {2, 1}) {
            e2e::temp_dir dir;
            const written_inputs w = write_dataset(d, dir, "bcf", n_inputs);
            const std::string out = dir / "out";
            std::filesystem::create_directory(out);
            e2e::result r = e2e::run_plugin(
                plugin_args(w, {"-O", "b", "-o", n_inputs == 2 ? out : out + "/in0.phased.bcf"}));
            ASSERT_EQ(r.status, 0) << r.err;
            const model_result m = run_model(w.paths, d);
            EXPECT_GT(count_turned(m), 0u);
            for (size_t i = 0; i < n_inputs; i++)
                EXPECT_EQ(e2e::data_lines(e2e::view(out + "/in" + std::to_string(i) + ".phased.bcf")),
                          m.body[i])
                    << "input " << i;
        }
        if (HasFailure()) break;
    }
}

// The concordance report counts, per member, exactly the genotypes the plugin turns: the GT
// values that differ between each input and the plugin's output for it. On the random data
// and on the pair runs, with groups across both inputs and flipped regions.
TEST(Model, RandomData_ReportCountsTheTurnedGenotypes) {
    sizes pair_sizes{76, 80, 30, 6, 3, 16};
    pair_sizes.regular_pairs = true;
    pair_sizes.wide_sites = 10;
    for (const sizes &z : {sizes{2, 5, 40, 4, 4, 6}, pair_sizes}) {
        for (uint64_t seed : seeds()) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with BRELTAPHASE_SEED=" +
                         std::to_string(seed) + "), " + std::to_string(z.min_samples) + " samples or more");
            const dataset d = generator(seed).make(z);
            e2e::temp_dir dir;
            const written_inputs w = write_dataset(d, dir, "bcf", 2);
            const std::string out = dir / "out";
            std::filesystem::create_directory(out);
            e2e::result r = e2e::run_plugin(plugin_args(w, {"-O", "b", "-o", out}));
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::string> args{"--force-samples", "-d", w.dups, "--flipped-regs", w.flipped};
            args.insert(args.end(), w.paths.begin(), w.paths.end());
            e2e::result report = e2e::run_stats(args);
            ASSERT_EQ(report.status, 0) << report.err;

            std::map<std::pair<std::string, std::string>, long> changed, reported;
            long total = 0, reported_total = 0;
            for (size_t i = 0; i < 2; i++)
                for (const auto &[sample, n] :
                     e2e::changed_genotypes(w.paths[i], out + "/in" + std::to_string(i) + ".phased.bcf")) {
                    changed[{w.paths[i], sample}] += n;
                    total += n;
                }
            for (const auto &row : e2e::report_rows(report.out, "MEM"))
                if (long n = std::stol(row.at(7))) reported[{row.at(3), row.at(2)}] += n;
            for (const auto &row : e2e::report_rows(report.out, "GRP"))
                reported_total += std::stol(row.at(8));
            EXPECT_GT(total, 0);
            EXPECT_EQ(reported, changed);
            EXPECT_EQ(reported_total, total);
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Exactness: what bcftools view writes, but for the turned genotypes

std::string decompressed(const std::string &path) {
    BGZF *fp = bgzf_open(path.c_str(), "r");
    if (!fp) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = bgzf_read(fp, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    bgzf_close(fp);
    if (n < 0) throw std::runtime_error("cannot read " + path);
    return bytes;
}

uint32_t u32(const std::string &b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, sizeof v);
    return v;
}

size_t type_size(int type) {
    return type == BCF_BT_INT16 ? 2 : type == BCF_BT_INT32 || type == BCF_BT_FLOAT ? 4 : 1;
}

int64_t typed_int(const std::string &b, size_t &at) {
    const int type = b[at++] & 0xf;
    int64_t v = type == BCF_BT_INT8    ? static_cast<int8_t>(b[at])
                : type == BCF_BT_INT16 ? static_cast<int16_t>(u32(b, at) & 0xffff)
                                       : static_cast<int32_t>(u32(b, at));
    at += type_size(type);
    return v;
}

// Swaps, in raw uncompressed BCF, the genotypes the model turned, each with its phased bit set.
void patch_bcf(std::string &b, int gt_id, const std::vector<turned_gt> &turned) {
    ASSERT_EQ(b.compare(0, 5, "BCF\2\2"), 0);
    size_t at = 5 + 4 + u32(b, 5), record = 0;
    auto next = turned.begin();
    for (; at < b.size(); record++) {
        const size_t l_shared = u32(b, at), l_indiv = u32(b, at + 4), shared = at + 8,
                     indiv = shared + l_shared;
        const uint32_t n_sample = u32(b, shared + 20) & 0xffffff, n_fmt = u32(b, shared + 20) >> 24;
        size_t f = indiv;
        for (uint32_t k = 0; k < n_fmt; k++) {
            const int64_t key = typed_int(b, f);
            const int type = b[f] & 0xf;
            int64_t n = (b[f] >> 4) & 0xf;
            f++;
            if (n == 15) n = typed_int(b, f);
            const size_t size = type_size(type), values = f;
            f += static_cast<size_t>(n) * n_sample * size;
            if (key != gt_id) continue;
            for (; next != turned.end() && next->record == record; ++next) {
                char *p = b.data() + values + static_cast<size_t>(next->sample) * 2 * size;
                std::string gt0(p, size), gt1(p + size, size);
                memcpy(p, gt1.data(), size);
                memcpy(p + size, gt0.data(), size);
                p[0] |= 1, p[size] |= 1;  // little-endian: bit 0 is in the first byte
            }
        }
        at = indiv + l_indiv;
    }
    EXPECT_EQ(next, turned.end()) << "turned genotypes left unpatched";
}

// The same in VCF text: "a|b" or "a/b" becomes "b|a".
void patch_vcf(std::string &text, const std::vector<turned_gt> &turned) {
    std::istringstream in(text);
    std::string line, out;
    size_t record = 0;
    auto next = turned.begin();
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
            continue;
        }
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string c; std::getline(fields, c, '\t');) cols.push_back(c);
        for (; next != turned.end() && next->record == record; ++next) {
            std::string &c = cols[9 + static_cast<size_t>(next->sample)];
            const size_t sep = c.find_first_of("|/"), end = c.find(':');
            c = c.substr(sep + 1, end - sep - 1) + "|" + c.substr(0, sep) +
                (end == std::string::npos ? "" : c.substr(end));
        }
        for (size_t k = 0; k < cols.size(); k++) out += (k ? "\t" : "") + cols[k];
        out += "\n";
        record++;
    }
    text = out;
}

class Exactness : public testing::TestWithParam<std::string> {
   protected:
    static dataset fixture() {
        dataset d = generator(20241105).make({8, 8, 300, 0, 0, 20});
        // Every sample of the first input with its namesake in the second, and some within one.
        for (int s = 0; s < 8; s++) d.groups.push_back({"A" + std::to_string(s), "B" + std::to_string(s)});
        d.groups.push_back({"A0", "A1", "A2"});
        d.groups.push_back({"B5", "B6"});
        return d;
    }
};

TEST_P(Exactness, OneInput_ViewOutputButTurnedGenotypes) {
    const std::string &format = GetParam();
    e2e::temp_dir dir;
    const dataset d = fixture();
    const written_inputs w = write_dataset(d, dir, format, 1);
    const model_result m = run_model(w.paths, d);
    ASSERT_GT(count_turned(m), 100u);
    ASSERT_GT(m.phased_het_members - static_cast<int>(count_turned(m)), 100);

    e2e::result got = e2e::run_plugin(plugin_args(w, {"-O", "u"}));
    e2e::result want = e2e::run_bcftools({"view", "--no-version", "-O", "u", w.paths[0]});
    ASSERT_EQ(got.status, 0) << got.err;
    e2e::write_file(dir / "got.bcf", got.out);
    e2e::write_file(dir / "want.bcf", want.out);
    std::string got_bytes = decompressed(dir / "got.bcf"), want_bytes = decompressed(dir / "want.bcf");
    patch_bcf(want_bytes, m.gt_id[0], m.turned[0]);
    EXPECT_TRUE(got_bytes == want_bytes)
        << "BCF output differs from bcftools view beyond the turned genotypes";

    got = e2e::run_plugin(plugin_args(w, {"-O", "v"}));
    want = e2e::run_bcftools({"view", "--no-version", "-O", "v", w.paths[0]});
    ASSERT_EQ(got.status, 0) << got.err;
    patch_vcf(want.out, m.turned[0]);
    EXPECT_EQ(got.out, want.out);
}

TEST_P(Exactness, TwoInputs_ViewOutputButTurnedGenotypes) {
    const std::string &format = GetParam();
    e2e::temp_dir dir;
    const dataset d = fixture();
    const written_inputs w = write_dataset(d, dir, format, 2);
    const model_result m = run_model(w.paths, d);
    ASSERT_GT(count_turned(m), 200u);

    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    e2e::result r = e2e::run_plugin(plugin_args(w, {"-O", "b", "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::run_plugin(plugin_args(w, {"-O", "v", "-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("input " + std::to_string(i));
        const std::string stem = out + "/in" + std::to_string(i) + ".phased";
        const std::string want_path = dir / ("want" + std::to_string(i) + ".bcf");
        ASSERT_EQ(e2e::run_bcftools({"view", "--no-version", "-O", "b", "-o", want_path, w.paths[i]}).status,
                  0);
        std::string got_bytes = decompressed(stem + ".bcf"), want_bytes = decompressed(want_path);
        patch_bcf(want_bytes, m.gt_id[i], m.turned[i]);
        EXPECT_TRUE(got_bytes == want_bytes)
            << "BCF output differs from bcftools view beyond the turned genotypes";

        e2e::result want = e2e::run_bcftools({"view", "--no-version", "-O", "v", w.paths[i]});
        patch_vcf(want.out, m.turned[i]);
        EXPECT_EQ(e2e::read_file(stem + ".vcf"), want.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Exactness, testing::Values("bcf", "vcf.gz"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == "bcf" ? "bcf" : "vcfgz";
                         });

}  // namespace
