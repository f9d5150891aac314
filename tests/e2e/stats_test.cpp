// bcftools +breltaphase-stats: its report on the fixtures, its agreement with what the main
// plugin turns, and the planted-inversion round trip. Its failing runs are in the table of
// failing_runs_test.cpp.
//
// Expected reports are tests/data/<case>.stats; BRELTAPHASE_REGENERATE=1 writes what the plugin
// produced to <case>.stats.new for review instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::data_path;
using e2e::temp_dir;

using sample_key = std::pair<std::string, std::string>;  // input as named, sample

// Genotypes turned per member, as the report's MEM rows count them.
std::map<sample_key, long> reported_turns(const std::string &report) {
    std::map<sample_key, long> turns;
    for (const auto &row : e2e::report_rows(report, "MEM"))
        if (long n = std::stol(row.at(7))) turns[{row.at(3), row.at(2)}] += n;
    return turns;
}

long reported_group_turns(const std::string &report) {
    long n = 0;
    for (const auto &row : e2e::report_rows(report, "GRP")) n += std::stol(row.at(8));
    return n;
}

// Runs both plugins with the same input options on inputs inside dir (named relative to it)
// and checks that the report counts exactly the genotypes the main plugin changes. Returns the
// report.
std::string report_matching_main_plugin(const temp_dir &dir, const std::vector<std::string> &options,
                                        const std::vector<std::string> &inputs,
                                        const std::vector<std::string> &report_options = {},
                                        const std::string &err = "") {
    std::vector<std::string> args = options;
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::vector<std::string> stats_args = report_options;
    stats_args.insert(stats_args.end(), args.begin(), args.end());
    e2e::result stats = e2e::run_stats(stats_args, {.cwd = dir.path()});
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(stats.err, err);

    std::filesystem::create_directory(dir / "phased");
    std::vector<std::string> main_args{"--no-version", "-o", inputs.size() > 1 ? "phased" : "phased/0.vcf"};
    main_args.insert(main_args.end(), args.begin(), args.end());
    e2e::result main = e2e::run_plugin(main_args, {.cwd = dir.path()});
    EXPECT_EQ(main.status, 0) << main.err;

    std::map<sample_key, long> changed;
    long total = 0;
    for (const std::string &in : inputs) {
        std::string stem = std::filesystem::path(in).filename().string();
        for (const char *ending : {".vcf.gz", ".bcf", ".vcf"})
            if (stem.size() > strlen(ending) && stem.ends_with(ending)) {
                stem.resize(stem.size() - strlen(ending));
                break;
            }
        const std::string out =
            inputs.size() > 1 ? dir / ("phased/" + stem + ".phased.vcf") : dir / "phased/0.vcf";
        for (const auto &[sample, n] : e2e::changed_genotypes(dir / in, out)) changed[{in, sample}] += n;
    }
    for (const auto &[key, n] : changed) total += n;
    EXPECT_EQ(reported_turns(stats.out), changed);
    EXPECT_EQ(reported_group_turns(stats.out), total);
    return stats.out;
}

// ---------------------------------------------------------------------------------------------
// The report on the fixtures

struct report_case {
    const char *name;
    std::vector<const char *> vcfs;  // fixtures, indexed copies made when there are several
    const char *dups;
    std::vector<std::string> report_options;
    std::vector<std::string> input_options = {};  // data:<name> is a fixture
    std::string err = {};                         // what the report prints on standard error
};

class Report : public testing::TestWithParam<report_case> {};

TEST_P(Report, Fixture_SectionsAsExpectedAndTurnsAsMainPlugin) {
    const report_case &c = GetParam();
    temp_dir dir;
    std::vector<std::string> inputs;
    for (const char *vcf : c.vcfs) {
        const std::string stem = std::filesystem::path(vcf).stem().string();
        if (c.vcfs.size() == 1) {
            e2e::write_file(dir / (stem + ".vcf"), e2e::read_file(data_path(vcf)));
            inputs.push_back(stem + ".vcf");
        } else {
            inputs.push_back(std::filesystem::path(e2e::make_indexed(data_path(vcf), dir, "vcf.gz", stem))
                                 .filename()
                                 .string());
        }
    }
    std::vector<std::string> options{"-d", data_path(c.dups)};
    for (const std::string &o : c.input_options)
        options.push_back(o.rfind("data:", 0) == 0 ? data_path(o.substr(5)) : o);
    const std::string report = report_matching_main_plugin(dir, options, inputs, c.report_options, c.err);

    const std::string expected_path = data_path(std::string(c.name) + ".stats");
    if (getenv("BRELTAPHASE_REGENERATE")) {
        e2e::write_file(expected_path + ".new", report);
        return;
    }
    EXPECT_EQ(report, e2e::read_file(expected_path));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Report,
    testing::Values(
        // A group of three beside a sample of no group: votes of unphased and homozygous
        // members, a tie, sites without votes.
        report_case{"stats_three", {"within.vcf"}, "within.dups.tsv", {"--switch-rate", "0.1"}},
        // Two pairs that share a member: the later group's decision is the one counted.
        report_case{
            "stats_pairs", {"member_two_groups.vcf"}, "member_two_groups.dups.tsv", {"--switch-rate", "0.1"}},
        // Two sites, whose flip of S2 must pay for entering and leaving it: a high rate.
        report_case{"stats_member_twice",
                    {"member_twice.vcf"},
                    "member_twice.dups.tsv",
                    {"--switch-rate", "0.2"},
                    {},
                    "Warning: the sample S1 is named more than once in the group of line 1 of " +
                        data_path("member_twice.dups.tsv") + ": its vote counts as often\n"},
        // S3's sign read the other way over its first three sites.
        report_case{"stats_flipped",
                    {"within.vcf"},
                    "within.dups.tsv",
                    {"--switch-rate", "0.1"},
                    {"--flipped-regs", "data:stats_flipped.flipped.txt"}},
        // A pair across two inputs, records in one input only and with other alleles.
        report_case{
            "stats_two_inputs", {"across.a.vcf", "across.b.vcf"}, "across.dups.tsv", {"--window", "2"}},
        // Tag values of every width, each of its own sign: wide ones saturated, never wrapped,
        // and read the other way in a flipped region (128, 384 and a 16-bit -128 included).
        report_case{"widths",
                    {"widths.vcf"},
                    "widths.dups.tsv",
                    {"--switch-rate", "0.1"},
                    {"--flipped-regs", "data:widths.flipped.txt"}},
        // X is someone else than A and B: homozygous at half the sites, with signs of its own. It
        // is flagged and warned of, and no region is proposed for it; E's flip in the other group
        // is found.
        report_case{
            "swapped",
            {"swapped.vcf"},
            "swapped.dups.tsv",
            {"--switch-rate", "0.1"},
            {},
            "Warning: the sample X of swapped.vcf, in the group of line 1 of " +
                data_path("swapped.dups.tsv") +
                ", is someone else than the rest of its group: its allelic-shift sign agrees with theirs "
                "at 9 of 13 compared sites, and its genotypes differ from those of its closest mate A at 20 "
                "of 40 non-reference sites; no flipped region is proposed for it\n"},
        // The planted inversion, as the README draws it.
        report_case{"inversion", {"inversion.vcf"}, "inversion.dups.tsv", {"--window", "10"}},
        // Two members flipped over overlapping stretches (make_undecided.py): in five a region
        // each, in four and in three the overlap undecided.
        report_case{"undecided", {"undecided.vcf"}, "undecided.dups.tsv", {"--switch-rate", "0.1"}}),
    [](const testing::TestParamInfo<report_case> &info) { return info.param.name; });

// A member that is someone else has no line in the flipped-regions file; its group's others
// and the other groups keep theirs.
TEST(Identity, SomeoneElse_NoFlippedOutLine) {
    temp_dir dir;
    const e2e::result r =
        e2e::run_stats({"-d", data_path("swapped.dups.tsv"), "--switch-rate", "0.1", "--flipped-out",
                        "found.txt", "-o", "report.tsv", data_path("swapped.vcf")},
                       {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string found = e2e::read_file(dir / "found.txt");
    EXPECT_EQ(found.substr(found.find('\n') + 1), "chr1:1100-2000\tE\n");
}

// ---------------------------------------------------------------------------------------------
// A BCF record with more sample columns than its header names: htslib reads it so (a VCF
// line's extra columns it drops), and writes no such record. Both plugins stop at it, naming the
// input and the site.

// An uncompressed BCF of the VCF text: magic, header length, header, then the records. Written
// compressed and then expanded: bcftools 1.23 wraps even -Ou output in BGZF blocks.
std::string uncompressed_bcf(const temp_dir &dir, const std::string &vcf) {
    e2e::write_file(dir / "text.vcf", vcf);
    const e2e::result made =
        e2e::run_bcftools({"view", "--no-version", "-Ob", "-o", dir / "text.bcf", dir / "text.vcf"});
    EXPECT_EQ(made.status, 0) << made.err;
    const e2e::result expanded =
        e2e::run_command({"bgzip", "-dc", dir / "text.bcf"}, {.stdout_file = dir / "text.raw"});
    EXPECT_EQ(expanded.status, 0) << expanded.err;
    return e2e::read_file(dir / "text.raw");
}

size_t bcf_header_end(const std::string &bcf) {
    uint32_t text_length = 0;
    memcpy(&text_length, bcf.data() + 5, sizeof text_length);
    return 9 + text_length;
}

TEST(WideRecord, MoreSampleColumnsThanHeader_BothPluginsStopAtIt) {
    temp_dir dir;
    const std::string head =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
        "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"a\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB";
    std::string sites;
    for (int pos : {10, 20, 30})
        sites += "chr1\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\tGT:AS\t0|1:3\t1|0:-3\t0|0:1\n";
    const std::string header = uncompressed_bcf(dir, head + "\n");
    const std::string wide = uncompressed_bcf(dir, head + "\tC\n" + sites);
    e2e::write_file(dir / "in.bcf",
                    header.substr(0, bcf_header_end(header)) + wide.substr(bcf_header_end(wide)));
    e2e::write_file(dir / "dups.tsv", "A\tB\n");

    const e2e::result main =
        e2e::run_plugin({"-d", "dups.tsv", "-o", "out.vcf", "in.bcf"}, {.cwd = dir.path()});
    const e2e::result report = e2e::run_stats({"-d", "dups.tsv", "in.bcf"}, {.cwd = dir.path()});
    for (const e2e::result *r : {&main, &report}) {
        EXPECT_EQ(r->status, 255);
        EXPECT_EQ(r->err,
                  "Error: failed to read in.bcf: the record at chr1:10 has 3 sample columns where the header "
                  "has 2\n");
    }
    EXPECT_EQ(report.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.vcf"));
}

// ---------------------------------------------------------------------------------------------
// The planted inversion: three duplicates, S2's sign inverted over one interval of chr1

std::string fixture_region() {
    const std::string text = e2e::read_file(data_path("inversion.regions.txt"));
    return text;
}

long noise_sites() {
    long n = 0;
    std::istringstream in(e2e::read_file(data_path("inversion.noise.txt")));
    for (std::string line; std::getline(in, line);) n += std::stol(line.substr(line.find('\t') + 1));
    return n;
}

long disagreements(const std::string &report, const std::string &sample) {
    for (const auto &row : e2e::report_rows(report, "MEM"))
        if (row.at(2) == sample) return std::stol(row.at(6));
    ADD_FAILURE() << "no MEM row for " << sample;
    return -1;
}

TEST(PlantedInversion, ProposedRegion_CoversIntervalAndFeedsBack) {
    temp_dir dir;
    e2e::write_file(dir / "inversion.vcf", e2e::read_file(data_path("inversion.vcf")));
    const std::string before = report_matching_main_plugin(dir, {"-d", data_path("inversion.dups.tsv")},
                                                           {"inversion.vcf"}, {"--flipped-out", "found.txt"});

    // The planted interval's informative sites, for S2 alone, and the site before it, chr1:13042,
    // where S2 stands against S1 alone (S3 is not informative): S2 flipped explains it as well
    // as S1 flipped, and S2 is flipped right after.
    const std::string found = e2e::read_file(dir / "found.txt");
    ASSERT_EQ(found[0], '#');
    EXPECT_EQ(fixture_region(), "chr1:13143-18805\tS2\n");
    EXPECT_EQ(found.substr(found.find('\n') + 1), "chr1:13042-18805\tS2\n");
    ASSERT_EQ(e2e::report_rows(before, "REG").size(), 1u);
    EXPECT_GT(disagreements(before, "S2"), 3 * noise_sites());

    // Fed back, the interval's disagreements become agreements: S2's fall to the noise level
    // and nothing more is proposed; the main plugin turns what the report says.
    const std::string after = report_matching_main_plugin(
        dir, {"-d", data_path("inversion.dups.tsv"), "--flipped-regs", "found.txt"}, {"inversion.vcf"},
        {"--flipped-out", "again.txt"});
    for (const char *s : {"S1", "S2", "S3"}) EXPECT_LE(disagreements(after, s), noise_sites()) << s;
    EXPECT_TRUE(e2e::report_rows(after, "REG").empty());
    const std::string again = e2e::read_file(dir / "again.txt");
    EXPECT_EQ(again.substr(again.find('\n') + 1), "");
}

// A region proposed for a member of several groups is one line even where its regions from the
// groups overlap: two overlapping regions of one sample would cancel out.
TEST(PlantedInversion, MemberInTwoGroups_OneMergedRegion) {
    temp_dir dir;
    e2e::write_file(dir / "inversion.vcf", e2e::read_file(data_path("inversion.vcf")));
    e2e::write_file(dir / "dups.tsv", "S1\tS2\tS3\nS3\tS2\tS1\n");
    e2e::result r = e2e::run_stats({"-d", "dups.tsv", "--flipped-out", "found.txt", "inversion.vcf"},
                                   {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::report_rows(r.out, "REG").size(), 2u);
    const std::string found = e2e::read_file(dir / "found.txt");
    EXPECT_EQ(found.substr(found.find('\n') + 1), "chr1:13042-18805\tS2\n");
}

// What a group cannot decide is in no flipped-regions line: the five members' stretches whole,
// the four's and the three's where one member stands alone.
TEST(Undecided, FlippedOut_OnlyTheDecided) {
    temp_dir dir;
    e2e::write_file(dir / "undecided.vcf", e2e::read_file(data_path("undecided.vcf")));
    e2e::result r = e2e::run_stats({"-d", data_path("undecided.dups.tsv"), "--switch-rate", "0.1",
                                    "--flipped-out", "found.txt", "undecided.vcf"},
                                   {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::report_rows(r.out, "AMB").size(), 2u);
    const std::string found = e2e::read_file(dir / "found.txt");
    EXPECT_EQ(
        found.substr(found.find('\n') + 1),
        "chr1:600-2000\tF1\nchr1:1100-2500\tF2\nchr1:600-1000\tQ1\nchr1:2100-2500\tQ2\nchr1:600-1000\tT1\n"
        "chr1:2100-2500\tT2\n");
}

}  // namespace
