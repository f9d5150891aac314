// The tool's job end to end: fixtures in tests/data run through the real bcftools, each on
// bgzipped VCF and on BCF inputs.
//
// Case <case>: inputs <case>.vcf (or the listed ones; "vcf" runs them as they are, unindexed), duplicates
// <case>.dups.tsv, flipped regions <case>.flipped.txt when present, expected outputs <case>.out. The expected
// text is one dump of all outputs: "== <output name less its extension>" then the file as `bcftools view`
// prints it. BRELTAPHASE_REGENERATE=1 writes what the plugin produced to <case>.out.new
// instead of failing on a difference; never set it in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct phase_case {
    const char *name;
    std::vector<std::string> inputs;  // under tests/data; empty: <name>.vcf
    std::vector<std::string> args;    // extra options
    std::vector<std::string> formats = {"vcf.gz", "bcf"};
    std::string err;  // what the run prints on standard error; {in} is the (last) input
};

const std::string undeclared =
    "[W::vcf_parse] Contig '%s' is not defined in the header. (Quick workaround: index the file with "
    "tabix.)\n";
std::string undeclared_contigs(std::initializer_list<const char *> names) {
    std::string text;
    for (const char *n : names)
        text +=
            undeclared.substr(0, undeclared.find("%s")) + n + undeclared.substr(undeclared.find("%s") + 2);
    return text;
}

const std::string member_twice_warning =
    "Warning: the sample S1 is named more than once in the group of line 1 of " +
    support::data_path("member_twice.dups.tsv") + ": its vote counts as often\n";

const phase_case cases[] = {
    {"across", {"across.a.vcf", "across.b.vcf"}, {}},
    {"within", {}, {}, {"vcf.gz", "bcf", "vcf"}},
    {"flipped_bounds", {}, {}},
    {"flipped_overlap", {}, {}},
    {"flipped_empty_line", {}, {}},
    // Open-ended regions reach records beyond the region index's last position; BCF cannot hold them.
    {"flipped_beyond", {}, {}, {"vcf.gz", "vcf"}},
    {"multiallelic", {}, {}},
    // A member named twice votes twice: said on standard error.
    {"member_twice", {}, {}, {"vcf.gz", "bcf"}, member_twice_warning},
    {"member_two_groups", {}, {}},
    {"custom_tag", {}, {"-c", "XS"}},
    {"widths", {}, {}},
    // A record whose shift tag has two values a sample: said once, at the end.
    {"missing_fields",
     {},
     {},
     {"vcf.gz", "bcf"},
     "Warning: 1 record of {in} carries the FORMAT tag AS with other than one value per sample, so none of "
     "its "
     "samples votes there; the first at chr1:600\n"},
    {"no_gt_no_tag", {"no_gt_no_tag.a.vcf", "no_gt_no_tag.b.vcf"}, {}},
    // Only a plain VCF keeps contigs undeclared: htslib adds them to the header while reading.
    {"no_contig_lines", {}, {}, {"vcf"}, undeclared_contigs({"chr1", "chr2"})},
    // A header that numbers its contigs itself (IDX) can leave ids without a contig.
    {"contig_gap", {}, {}, {"vcf.gz", "bcf", "vcf"}},
    // Two-member groups, settled straight on the records: neighbours, a cohort and its
    // duplicates, a pair listed the other way round, beside a group of three; shift values
    // of each width, genotypes of 8 and 16 bits, flipped regions (one on a value of -128).
    {"pairs_within", {}, {}, {"vcf.gz", "bcf", "vcf"}},
    // Pairs across two inputs, with sites that one input lacks or holds with other alleles,
    // and the two inputs' values of different widths at one site.
    {"pairs_across", {"pairs_across.a.vcf", "pairs_across.b.vcf"}, {}},
};

std::vector<std::tuple<phase_case, std::string>> case_runs() {
    std::vector<std::tuple<phase_case, std::string>> runs;
    for (const phase_case &c : cases)
        for (const std::string &f : c.formats) runs.emplace_back(c, f);
    return runs;
}

const char *output_letter(const std::string &format) {
    return format == "bcf" ? "b" : format == "vcf" ? "v" : "z";
}

void PrintTo(const phase_case &c, std::ostream *os) { *os << c.name; }

// The plugin's arguments for a case whose inputs were converted to format inside dir.
std::vector<std::string> plugin_args(const phase_case &c, const e2e::temp_dir &dir, const std::string &format,
                                     const std::string &out_dir) {
    std::vector<std::string> inputs = c.inputs;
    if (inputs.empty()) inputs.push_back(std::string(c.name) + ".vcf");
    std::vector<std::string> args{"--no-version", "-d", e2e::data_path(std::string(c.name) + ".dups.tsv"),
                                  "-O", output_letter(format)};
    const std::string flipped = e2e::data_path(std::string(c.name) + ".flipped.txt");
    if (e2e::file_exists(flipped)) args.insert(args.end(), {"--flipped-regs", flipped});
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", inputs.size() > 1 ? out_dir : out_dir + "/out." + format});
    for (const std::string &in : inputs)
        args.push_back(format == "vcf" ? e2e::data_path(in)
                                       : e2e::make_indexed(e2e::data_path(in), dir, format));
    return args;
}

class PhaseCase : public testing::TestWithParam<std::tuple<phase_case, std::string>> {};

TEST_P(PhaseCase, Outputs_MatchExpected) {
    const auto &[c, format] = GetParam();
    e2e::temp_dir dir;
    const std::string out_dir = dir / "out";
    fs::create_directory(out_dir);
    const std::vector<std::string> args = plugin_args(c, dir, format, out_dir);
    e2e::result r = e2e::run_plugin(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, support::expand(c.err, {{"{in}", args.back()}}));

    const std::string got = e2e::dump_outputs(out_dir);
    const std::string expected_path = e2e::data_path(std::string(c.name) + ".out");
    if (getenv("BRELTAPHASE_REGENERATE") || !e2e::file_exists(expected_path)) {
        e2e::write_file(expected_path + ".new", got);
        ASSERT_TRUE(e2e::file_exists(expected_path))
            << "no expected output; wrote " << expected_path << ".new";
        if (getenv("BRELTAPHASE_REGENERATE")) return;
    }
    EXPECT_EQ(got, e2e::read_file(expected_path));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PhaseCase, testing::ValuesIn(case_runs()),
                         [](const testing::TestParamInfo<PhaseCase::ParamType> &info) {
                             const std::string &f = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (f == "vcf.gz" ? "vcfgz" : f);
                         });

}  // namespace
