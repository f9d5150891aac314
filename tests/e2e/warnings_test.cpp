// Runs that can do nothing, or less than their files say, complete as before and say so: one
// warning line on standard error each, in both plugins (they read their inputs through the
// same code). Their outputs are byte for byte what they were before the warnings
// (warn_<case>.out of the main plugin and warn_<case>.stats of the report, under tests/data).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

using e2e::data_path;

// Each run has in.vcf (front.vcf: samples A, B and C, changed as the case says) in its working
// directory, beside the files of its case.
struct warning_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> args;
    std::string warning;  // all of standard error (with htslib_warns, less htslib's warning lines)
    std::vector<std::pair<std::string, std::string>> edits = {};  // of in.vcf: text, replacement
    size_t cut = 0;                                               // bytes cut off in.vcf's end
    bool htslib_warns = false;  // htslib warns too, in words of its own version
};

const std::string dups_ab = "A\tB\n";

const warning_case cases[] = {
    {"tag_in_no_header",
     {{"dups.tsv", dups_ab}},
     {"-c", "XS", "-d", "dups.tsv", "in.vcf"},
     "Warning: the FORMAT tag XS is defined in no input's header: no allelic shift is read, so no genotype "
     "can "
     "be turned\n"},
    {"duplicates_empty",
     {{"dups.tsv", ""}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the duplicates file dups.tsv holds no group\n"},
    {"duplicates_first_line_empty",
     {{"dups.tsv", "\n" + dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the empty line 1 ends the duplicates file dups.tsv: the 1 line with text after it is not "
     "read\n"
     "Warning: the duplicates file dups.tsv holds no group\n"},
    {"duplicates_empty_line_then_lines",
     {{"dups.tsv", dups_ab + "\nA\tC\n\nB\tC\n\n"}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the empty line 2 ends the duplicates file dups.tsv: the 2 lines with text after it are not "
     "read\n"},
    // Nothing is lost: no warning.
    {"duplicates_empty_lines_at_end", {{"dups.tsv", dups_ab + "\n\n"}}, {"-d", "dups.tsv", "in.vcf"}, ""},
    {"duplicates_member_named_twice",
     {{"dups.tsv", "A\tB\tA\tA\n"}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the sample A is named more than once in the group of line 1 of dups.tsv: its vote counts as "
     "often\n"},
    {"force_samples_dropped",
     {{"dups.tsv", "A\tX\tB\tY\n\tZ\tW\tV\n"}},
     {"--force-samples", "-d", "dups.tsv", "in.vcf"},
     "Warning: --force-samples dropped 5 names of dups.tsv that no input holds: X, Y, Z, ...; 1 group has no "
     "name left\n"},
    {"force_samples_dropped_one",
     {{"dups.tsv", "A\tX\tB\n"}},
     {"--force-samples", "-d", "dups.tsv", "in.vcf"},
     "Warning: --force-samples dropped 1 name of dups.tsv that no input holds: X\n"},
    // A BED-style line makes a sample name of its columns.
    {"flipped_lines_skipped",
     {{"dups.tsv", dups_ab},
      {"flipped.txt", "chr1:100-200\tA\nchr1\t100\t200\tB\nchrZ:1-10\tA\nchr1:1-50\tNOPE\n"}},
     {"-d", "dups.tsv", "--flipped-regs", "flipped.txt", "in.vcf"},
     "Warning: 3 lines of the flipped-regions file flipped.txt are skipped, as their sample or contig is in "
     "no "
     "input; the first, line 2, as its sample is in no input: \"chr1\t100\t200\tB\"\n"},
    {"flipped_contig_in_no_input",
     {{"dups.tsv", dups_ab}, {"flipped.txt", "# a comment\n\nchrZ:1-10\tA\n"}},
     {"-d", "dups.tsv", "--flipped-regs", "flipped.txt", "in.vcf"},
     "Warning: line 3 of the flipped-regions file flipped.txt is skipped, as its contig chrZ is in no input: "
     "\"chrZ:1-10\tA\"\n"},
    // Fields that can never vote, and their runs that turn nothing.
    {"tag_declared_string",
     {{"dups.tsv", dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: in.vcf declares the FORMAT tag AS so that it is never read (the tag needs to be an Integer): "
     "##FORMAT=<ID=AS,Number=1,Type=String,Description=\"Allelic shift\">\n",
     {{"Type=Integer", "Type=String"}}},
    {"tag_declared_in_lower_case",
     {{"dups.tsv", dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: in.vcf declares the FORMAT tag AS so that it is never read (the tag needs to be an Integer): "
     "##FORMAT=<ID=AS,Number=1,Type=integer,Description=\"Allelic shift\">\n",
     {{"Type=Integer", "Type=integer"}},
     0,
     true},
    {"gt_in_no_header",
     {{"dups.tsv", dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the FORMAT tag GT is defined in no input's header: no genotype is read, so none can be "
     "turned\n",
     {{"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n", ""}},
     0,
     true},
    // Votes that a record's data lose.
    {"tag_with_two_values_in_one_sample",
     {{"dups.tsv", dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: 2 records of in.vcf carry the FORMAT tag AS with other than one value per sample, so none of "
     "their samples votes there; the first at chr1:200\n",
     {{"0|1:-2", "0|1:-2,1"}, {"1|0:4", "1|0:4,4"}}},
    {"last_line_cut",
     {{"dups.tsv", dups_ab}},
     {"-d", "dups.tsv", "in.vcf"},
     "Warning: the last line of in.vcf does not end in a newline: in.vcf may be cut short\n",
     {},
     2},
};

void PrintTo(const warning_case &c, std::ostream *os) { *os << c.name; }

std::string without_htslib_warnings(const std::string &err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("[W::")) kept += line + "\n";
    return kept;
}

class Warning : public testing::TestWithParam<warning_case> {};

TEST_P(Warning, BothPlugins_OneLineEachAndOutputsAsBefore) {
    const warning_case &c = GetParam();
    e2e::temp_dir dir;
    std::string in = e2e::read_file(data_path("front.vcf"));
    for (const auto &[text, replacement] : c.edits) in.replace(in.find(text), text.size(), replacement);
    e2e::write_file(dir / "in.vcf", in.substr(0, in.size() - c.cut));
    for (const auto &[name, content] : c.files) e2e::write_file(dir / name, content);

    std::vector<std::string> main_args{"--no-version"};
    main_args.insert(main_args.end(), c.args.begin(), c.args.end());
    const e2e::result main = e2e::run_plugin(main_args, {.cwd = dir.path()});
    const e2e::result stats = e2e::run_stats(c.args, {.cwd = dir.path()});
    for (const e2e::result *r : {&main, &stats}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(c.htslib_warns ? without_htslib_warnings(r->err) : r->err, c.warning);
    }
    const std::string stem = data_path(std::string("warn_") + c.name);
    if (getenv("BRELTAPHASE_REGENERATE")) {
        e2e::write_file(stem + ".out.new", main.out);
        e2e::write_file(stem + ".stats.new", stats.out);
        return;
    }
    EXPECT_EQ(main.out, e2e::read_file(stem + ".out"));
    EXPECT_EQ(stats.out, e2e::read_file(stem + ".stats"));
}

INSTANTIATE_TEST_SUITE_P(Runs, Warning, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<warning_case> &info) { return info.param.name; });

}  // namespace
