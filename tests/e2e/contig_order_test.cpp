// Several inputs whose contigs come in different orders: every output keeps its input's own
// order, inputs whose orders cannot both be kept are refused before any output exists, and
// -r/-R keep the order the user gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Describes one input, which vcf_text writes as text and make_input turns into an indexed file.
// The header list and the record list are kept apart because their contig orders may differ, and
// the cases turn on that difference.
struct input_spec {
    std::vector<std::string> header;   // contig names, in header order
    std::vector<std::string> records;  // "chrom:pos", in file order
    std::string format;                // "tbi" or "csi" (VCF.gz), "bcf"
};

// A non-empty error makes the test expect a refusal and end before expected is looked at.
// Otherwise expected, when given, needs one list per input, since it is indexed by the input's
// number. The extension has to fit the -O in args, as the output paths are built from it: -Oz goes
// with ".vcf.gz".
struct walk_case {
    const char *label;
    std::vector<input_spec> inputs;
    std::vector<std::string> args;
    std::string error;  // the whole of standard error when the run is refused
    std::vector<std::vector<std::string>> expected = {};  // empty: every input's own records
    std::string extension = ".vcf";
};
// Lets a failing test print the label instead of the raw bytes of the struct.
void PrintTo(const walk_case &c, std::ostream *os) { *os << c.label; }

// A bare name without a directory: the run starts in the scratch directory, so its messages hold
// just "in0.vcf.gz" and can be compared word for word.
std::string input_name(size_t i, const input_spec &in) {
    return "in" + std::to_string(i) + (in.format == "bcf" ? ".bcf" : ".vcf.gz");
}

std::string vcf_text(const input_spec &in, const std::string &sample) {
    std::vector<std::pair<std::string, long>> contigs;
    for (const std::string &c : in.header) contigs.emplace_back(c, 1000000);
    std::string text = e2e::vcf_header(contigs, {sample});
    for (const std::string &r : in.records) {
        // The last colon parts contig from position, because a contig name may hold colons itself:
        // "HLA-A*01:01:5" gives "HLA-A*01:01" and 5, where the first colon would give "HLA-A*01".
        const size_t colon = r.rfind(':');
        text += r.substr(0, colon) + "\t" + r.substr(colon + 1) + "\t.\tA\tG\t.\t.\t.\tGT:AS\t0|1:1\n";
    }
    return text;
}

// bcftools view converts without sorting, so the file keeps the order of in.records. A failed
// ASSERT only leaves this function, so the caller has to check for fatal failures itself.
void make_input(const e2e::temp_dir &dir, size_t i, const input_spec &in) {
    const std::string vcf = dir / ("in" + std::to_string(i) + ".vcf"), out = dir / input_name(i, in);
    e2e::write_file(vcf, vcf_text(in, "S" + std::to_string(i)));
    e2e::result r =
        e2e::run_bcftools({"view", "--no-version", "-O", in.format == "bcf" ? "b" : "z", "-o", out, vcf});
    ASSERT_EQ(r.status, 0) << r.err;
    // A BCF can only have a CSI index, so "csi" and "bcf" both take -c.
    r = e2e::run_bcftools({"index", "-f", in.format == "tbi" ? "-t" : "-c", out});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The "chrom:pos" of every record of a file, in file order.
std::vector<std::string> positions(const std::string &path) {
    e2e::result r = e2e::run_bcftools({"query", "-f", "%CHROM:%POS\\n", path});
    // EXPECT, because ASSERT returns without a value and so does not compile in a function that
    // returns a vector.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

class ContigWalk : public testing::TestWithParam<walk_case> {};

TEST_P(ContigWalk, OutputsKeepTheirInputsOrder) {
    const walk_case &c = GetParam();
    e2e::temp_dir dir;
    // With several inputs -o names a directory that has to exist already; a refused run must leave
    // it empty.
    fs::create_directory(dir / "out");
    std::string dups;
    std::vector<std::string> args{"--no-version", "-o"};
    // A single output is given the name that several get by themselves, so the loop at the end
    // finds both under one path pattern.
    args.push_back(c.inputs.size() > 1 ? "out" : "out/in0.phased" + c.extension);
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (size_t i = 0; i < c.inputs.size(); i++) {
        ASSERT_NO_FATAL_FAILURE(make_input(dir, i, c.inputs[i]));
        args.push_back(input_name(i, c.inputs[i]));
        // Puts one sample of each input on a single tab-separated line: "S0" after the first
        // input, "S0\tS1" after the second.
        dups += (i ? "\tS" : "S") + std::to_string(i);
    }
    e2e::write_file(dir / "dups.tsv", dups + "\n");
    args.insert(args.end(), {"-d", "dups.tsv"});

    e2e::result r = e2e::run_plugin(args, {.cwd = dir.path()});
    if (!c.error.empty()) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < c.inputs.size(); i++) {
        const std::vector<std::string> &expected = c.expected.empty() ? c.inputs[i].records : c.expected[i];
        EXPECT_EQ(positions(dir / ("out/in" + std::to_string(i) + ".phased" + c.extension)), expected)
            << "output " << i;
    }
}

// In a BCF a contig's number follows its place in the header, so chr1 is 0 under chr12 and 1 under
// chr21.
const std::vector<std::string> chr12{"chr1", "chr2"}, chr21{"chr2", "chr1"};

// In the refused cycle no two inputs contradict each other directly: in0 puts chr1 before chr2,
// in1 chr2 before chr3 and in2 chr3 before chr1, so the conflict shows only when the three are
// taken together. RegionsKeptAsGiven has the orders that are refused without -r, and there both
// outputs follow the option, even in0, whose own file starts with chr1. The label becomes part of
// the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContigWalk,
    testing::Values(
        walk_case{
            "FirstLacksFirstContig_Tbi",
            {{chr12, {"chr2:100", "chr2:200"}, "tbi"}, {chr12, {"chr1:50", "chr2:100", "chr2:200"}, "tbi"}},
            {}},
        walk_case{
            "FirstLacksFirstContig_Csi",
            {{chr12, {"chr2:100", "chr2:200"}, "csi"}, {chr12, {"chr1:50", "chr2:100", "chr2:200"}, "csi"}},
            {}},
        // The first header's order is not the records' order, which both inputs share.
        walk_case{"BcfHeaderOrdersDiffer_RecordsAgree",
                  {{chr21, {"chr1:10", "chr2:20"}, "bcf"}, {chr12, {"chr1:10", "chr2:20"}, "bcf"}},
                  {}},
        // A BCF is walked in its header's order, contigs without records included.
        walk_case{"BcfFirstHeaderListsEmptyContigFirst",
                  {{chr21, {"chr1:10"}, "bcf"}, {chr12, {"chr1:10", "chr2:20"}, "bcf"}},
                  {}},
        walk_case{"ContigOnlyInLaterInput",
                  {{{"chr1", "chr2", "chr3"}, {"chr1:10", "chr3:10"}, "csi"},
                   {{"chr1", "chr2", "chr3"}, {"chr1:10", "chr2:10", "chr3:10"}, "bcf"}},
                  {}},
        walk_case{"NameWithColon",
                  {{{"chr1", "HLA-A*01:01"}, {"chr1:10"}, "tbi"},
                   {{"HLA-A*01:01", "chr1"}, {"HLA-A*01:01:5", "chr1:10"}, "bcf"}},
                  {}},
        walk_case{
            "WithTargetsThreadsAndIndex",
            {{chr12, {"chr2:100", "chr2:200"}, "tbi"}, {chr12, {"chr1:50", "chr2:100", "chr2:200"}, "csi"}},
            {"-t", "chr1,chr2:200", "--threads", "2", "-W", "-Oz"},
            "",
            {{"chr2:200"}, {"chr1:50", "chr2:200"}},
            ".vcf.gz"},
        // One input streams: its records in the file's order, whatever its header says.
        walk_case{"OneBcfNotInHeaderOrder", {{chr12, {"chr2:20", "chr1:10"}, "bcf"}}, {}},
        walk_case{
            "OppositeOrders_Refused",
            {{chr12, {"chr1:10", "chr2:10"}, "csi"}, {chr21, {"chr2:10", "chr1:10"}, "bcf"}},
            {},
            "Error: the inputs in0.vcf.gz and in1.bcf order chr1 and chr2 differently; sort one of them or "
            "give the order with -r/-R\n"},
        walk_case{
            "CycleThroughThree_Refused",
            {{{"chr1", "chr2", "chr3"}, {"chr1:10", "chr2:10"}, "csi"},
             {{"chr1", "chr2", "chr3"}, {"chr2:10", "chr3:10"}, "csi"},
             {{"chr1", "chr2", "chr3"}, {"chr3:10", "chr1:10"}, "bcf"}},
            {},
            "Error: the inputs in0.vcf.gz and in2.bcf order chr1 and chr3 differently; sort one of them or "
            "give the order with -r/-R\n"},
        walk_case{"RegionsKeptAsGiven",
                  {{chr12, {"chr1:10", "chr2:10"}, "csi"}, {chr21, {"chr2:10", "chr1:10"}, "bcf"}},
                  {"-r", "chr2,chr1"},
                  "",
                  {{"chr2:10", "chr1:10"}, {"chr2:10", "chr1:10"}}}),
    [](const testing::TestParamInfo<walk_case> &info) { return info.param.label; });

}  // namespace
