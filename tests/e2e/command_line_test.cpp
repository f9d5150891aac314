// The command line as bcftools hands it to the plugin: usage paths, rejected values with their
// messages, and accepted values with their effect on the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "hts_files.h"

namespace {

using e2e::data_path;
using e2e::temp_dir;

// The expected text is kept in one data file, so a change of the usage text has to be made there
// too, or every usage path below fails.
std::string usage_text() { return e2e::read_file(data_path("usage.txt")); }

// Arguments with {dups}, {in}, {out} and {dir} standing for the duplicates file, the input,
// an output file and the scratch directory.
std::vector<std::string> expand(const std::vector<std::string> &args, const temp_dir &dir) {
    // {out} stands for out.vcf in the scratch directory, the very name whose absence the usage and
    // rejection tests check, so the two must stay the same.
    std::vector<std::string> out;
    for (const std::string &a : args)
        out.push_back(support::expand(a, {{"{dups}", data_path("front.dups.tsv")},
                                          {"{in}", data_path("front.vcf")},
                                          {"{out}", dir / "out.vcf"},
                                          {"{dir}", dir.path()}}));
    return out;
}

// ---------------------------------------------------------------------------------------------
// The usage text

// What a user sees on asking for help: 28 lines on standard error, the About line after an
// empty one, the example last, and nothing on standard output.
TEST(Usage, Help_PrintsUsageOnStandardError) {
    e2e::result r = e2e::run_plugin({"-h"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 28);
    // The eight characters are the newline and the seven of "About: ".
    EXPECT_EQ(r.err.substr(0, 8), "\nAbout: ");
    EXPECT_NE(r.err.find("Example:\n    bcftools +breltaphase --duplicates dups.tsv file1.bcf file2.bcf\n\n"),
              std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
    // This comparison covers the whole text. The checks before it do not read usage.txt, so they
    // still hold the layout in place when that file is changed along with the text.
    EXPECT_EQ(r.err, usage_text());
}

struct usage_case {
    // The instantiation's lambda makes this the last part of the test's name, so within one list
    // it must be unique and hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    std::string before_usage;  // what stderr holds before the usage text
};
// GoogleTest finds this overload by the argument's type and shows the case by its name in failures
// and listings, where it would otherwise dump the bytes of the struct.
void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

// The fixture is empty: it only ties the parameter type to the suite, and the test makes its own
// scratch directory.
class UsagePath : public testing::TestWithParam<usage_case> {};

TEST_P(UsagePath, Arguments_PrintUsageAndExit255) {
    const usage_case &c = GetParam();
    temp_dir dir;
    e2e::result r = e2e::run_plugin(expand(c.args, dir), {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    // Equality, not a search: nothing may come between the message and the usage text, or after
    // it.
    EXPECT_EQ(r.err, c.before_usage + usage_text());
    EXPECT_EQ(r.out, "");
    // This matters for the cases that pass {out}: the usage path must be taken before the output
    // is created.
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
}

// HelpAfterValidOptions is a complete command line but for -h, which must win over everything
// already parsed. --help is no option of the plugin and reaches the same text by way of an error
// message. --t is the beginning of four long options, so the parser cannot choose one. The
// parser's messages are matched to the letter in the wording of glibc's getopt_long, and the last
// two cases fail on the plugin's own check instead.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsagePath,
    testing::Values(
        usage_case{"ShortHelp", {"-h"}, ""}, usage_case{"QuestionMark", {"-?"}, ""},
        usage_case{"HelpAfterValidOptions", {"-d", "{dups}", "-o", "{out}", "-h", "{in}"}, ""},
        usage_case{"LongHelp", {"--help"}, "breltaphase: unrecognized option '--help'\n"},
        usage_case{"UnknownShort", {"-d", "{dups}", "-x", "{in}"}, "breltaphase: invalid option -- 'x'\n"},
        usage_case{"SamplesWithoutArgument",
                   {"-d", "{dups}", "{in}", "-s"},
                   "breltaphase: option requires an argument -- 's'\n"},
        usage_case{"LongWithoutArgument",
                   {"{in}", "--duplicates"},
                   "breltaphase: option '--duplicates' requires an argument\n"},
        usage_case{"AmbiguousAbbreviation",
                   {"-d", "{dups}", "--t", "1", "{in}"},
                   "breltaphase: option '--t' is ambiguous; possibilities: '--threads' '--targets' "
                   "'--targets-file' '--targets-overlap'\n"},
        usage_case{"NoOptions",
                   {},
                   "Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n"},
        usage_case{"NoDuplicates",
                   {"-o", "{out}", "{in}"},
                   "Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n"}),
    [](const testing::TestParamInfo<usage_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Rejected values: the first one stops the run before any input or output is opened.

struct rejected_case {
    const char *name;
    // Only the options under test: the test body adds the output and the input names itself.
    std::vector<std::string> args;
    // The whole of standard error: unlike the usage paths, a rejected value is not followed by the
    // usage text.
    std::string message;
};
void PrintTo(const rejected_case &c, std::ostream *os) { *os << c.name; }

// The messages of a rejected compression level, thread count and output type.
std::string bad_level(const std::string &level) {
    // Takes the level as the message quotes it, without the type letter: "10" for -O z10.
    return "Could not parse argument: --compression-level " + level +
           "\nThe compression level is a digit from 0 to 9\n";
}
std::string bad_threads(const std::string &value) {
    // The limit quoted is the largest value of a 32-bit int.
    return "Could not parse argument: --threads " + value +
           "\n--threads takes a whole number up to 2147483647 (0: none)\n";
}
std::string bad_output_type(const std::string &type) {
    // Takes the whole argument, unlike bad_level: for x5 the letter is at fault, so the level
    // after it is quoted too.
    return "The output type \"" + type +
           "\" not recognised\n-O takes u, b, v or z, each with an optional compression level from 0 to 9, "
           "or a level alone\n";
}

// Has the same form as UsagePath, but is a type of its own because the parameter type belongs to
// the fixture.
class RejectedValue : public testing::TestWithParam<rejected_case> {};

TEST_P(RejectedValue, Value_StopsWithMessageBeforeAnyFile) {
    const rejected_case &c = GetParam();
    temp_dir dir;
    // The input does not exist: a value judged after opening it would give another message.
    std::vector<std::string> args = expand(c.args, dir);
    // The options of the case come first, so its bad value is met before the output name added
    // here. The braces build strings from the paths, so the arguments do not depend on the
    // temporaries.
    args.insert(args.end(), {"-o", dir / "out.vcf", dir / "missing.vcf"});
    e2e::result r = e2e::run_plugin(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
}

// z10 has a valid type letter and fails on its level, whereas 12 has no letter and is no single
// digit, so it fails as a type. 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32
// bits. 09 begins with the octal prefix, and 9 is no octal digit. In -W=bai the equals sign
// belongs to the argument, as it does after any short option, so the message shows it; in
// --write-index=CSI it only separates the two.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, RejectedValue,
    testing::Values(
        rejected_case{"LevelTen", {"-d", "{dups}", "-O", "z10"}, bad_level("10")},
        rejected_case{"LevelWithText", {"-d", "{dups}", "-O", "b1x"}, bad_level("1x")},
        rejected_case{"LevelNegative", {"-d", "{dups}", "--output-type=v-1"}, bad_level("-1")},
        rejected_case{"NumberTwelve", {"-d", "{dups}", "-O", "12"}, bad_output_type("12")},
        rejected_case{"UpperCaseLetter", {"-d", "{dups}", "-O", "Z"}, bad_output_type("Z")},
        rejected_case{"UnknownLetter", {"-d", "{dups}", "-Ox"}, bad_output_type("x")},
        rejected_case{"UnknownLetterWithLevel", {"-d", "{dups}", "-O", "x5"}, bad_output_type("x5")},
        rejected_case{"ThreadsTrailingText", {"-d", "{dups}", "--threads", "4x"}, bad_threads("4x")},
        rejected_case{
            "ThreadsBeyondInt", {"-d", "{dups}", "--threads", "4294967297"}, bad_threads("4294967297")},
        rejected_case{"ThreadsBadOctal", {"-d", "{dups}", "--threads=09"}, bad_threads("09")},
        rejected_case{"RegionsOverlapWord",
                      {"-d", "{dups}", "--regions-overlap", "record"},
                      "Could not parse: --regions-overlap record\n"},
        rejected_case{"RegionsOverlapThree",
                      {"-d", "{dups}", "--regions-overlap", "3"},
                      "Could not parse: --regions-overlap 3\n"},
        rejected_case{"TargetsOverlapWord",
                      {"-d", "{dups}", "--targets-overlap", "pos"},
                      "Could not parse: --targets-overlap pos\n"},
        rejected_case{"TargetsOverlapTwoDigits",
                      {"-d", "{dups}", "--targets-overlap", "00"},
                      "Could not parse: --targets-overlap 00\n"},
        rejected_case{"IndexBaiAfterEquals", {"-d", "{dups}", "-W=bai"}, "Unsupported index format '=bai'\n"},
        rejected_case{
            "IndexUpperCase", {"-d", "{dups}", "--write-index=CSI"}, "Unsupported index format 'CSI'\n"},
        rejected_case{"IndexAttachedBai", {"-d", "{dups}", "-Wbai"}, "Unsupported index format 'bai'\n"},
        // Options are judged in order: the first bad value wins, and a bad value comes before the
        // missing --duplicates, which is checked after the loop.
        rejected_case{
            "FirstBadValueWins", {"-d", "{dups}", "-O", "x", "--threads", "4x"}, bad_output_type("x")},
        rejected_case{"BadValueBeforeMissingDuplicates", {"--threads", "4x"}, bad_threads("4x")}),
    [](const testing::TestParamInfo<rejected_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Accepted values: the run completes and writes the expected records in the expected format.

struct accepted_case {
    // Names the test in the same way as in usage_case, with the same limits on its characters.
    const char *name;
    std::vector<std::string> args;  // besides -d and the input
    // Has to match the -o inside args by hand: the test looks for the file under this name and
    // does not work it out from the options.
    std::string output;             // the output file, relative to the scratch directory
    std::string format;             // as e2e::file_format gives it, or "view -O<type>": as the
                                    // host's own `bcftools view -O<type>` writes that type
    std::string err = "";           // the whole of standard error
};

// Sample subsetting is not done: -s and -S are taken but only warned about, once.
const std::string samples_warning =
    "Warning: -s/-S are accepted but ignored; no sample subsetting takes place (use bcftools view -s before "
    "or after)\n";
void PrintTo(const accepted_case &c, std::ostream *os) { *os << c.name; }

// The format a case expects. Hosts differ in what some types mean (1.16 writes -Ou as raw BCF,
// later releases as BGZF with stored blocks): the plugin writes them as its host's view does.
std::string expected_format(const accepted_case &c, const temp_dir &dir) {
    // A search limited to position 0 is a test for the prefix. Other formats are returned as they
    // stand.
    if (c.format.rfind("view ", 0) != 0) return c.format;
    const std::string out = dir / "view.out";
    // Dropping the five characters of "view " leaves the option itself, such as -Ou. The name
    // view.out has an ending that stands for no type, so that option alone decides what is
    // written.
    e2e::result r =
        e2e::run_bcftools({"view", "--no-version", c.format.substr(5), "-o", out, data_path("front.vcf")});
    // The failure text equals no format, so the caller's comparison fails and prints the reason.
    return r.status == 0 ? e2e::file_format(out) : "view failed: " + r.err;
}

// These cases run as CommandLine/AcceptedValue, apart from the plain tests further down that use
// the bare suite name.
class AcceptedValue : public testing::TestWithParam<accepted_case> {};

TEST_P(AcceptedValue, Value_WritesExpectedOutput) {
    const accepted_case &c = GetParam();
    temp_dir dir;
    const std::string format = expected_format(c, dir);
    std::vector<std::string> args = expand(c.args, dir);
    // --no-version keeps the version and command lines out of the header, which would differ from
    // case to case and from the stored result.
    args.insert(args.end(), {"--no-version", "-d", data_path("front.dups.tsv"), data_path("front.vcf")});
    e2e::result r = e2e::run_plugin(args, {.cwd = dir.path()});
    // An assertion, because the checks below need the output file; the plugin's own message is
    // shown on failure.
    ASSERT_EQ(r.status, 0) << r.err;
    // Cases that leave err out require a silent run, so a new warning on any of these paths shows
    // up here.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e2e::file_format(dir / c.output), format);
    // Both sides are compared as view shows them, so one stored result serves every output type.
    // It also means that no option in the list may drop or change a record, the target and overlap
    // options included.
    EXPECT_EQ(e2e::view(dir / c.output), e2e::view(data_path("front.1.out")));
}

// Outputs named o.txt have an ending that says nothing about the type, so -O decides there. Thread
// counts are read with their base prefix, so 0x4 is 4 and 010 is 8, but the count does not show in
// the output: these cases prove only that the value is accepted. The sample files named do not
// exist, and the warning must still be all that is printed. --output is a full option name, so it
// is not ambiguous although --output-type begins with it.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, AcceptedValue,
    testing::Values(
        accepted_case{"DefaultPlainVcf", {"-o", "{dir}/o.txt"}, "o.txt", "vcf"},
        accepted_case{"CompressedVcf", {"-O", "z", "-o", "{dir}/o.txt"}, "o.txt", "vcf.bgzf"},
        accepted_case{"CompressedVcfLevel9", {"-Oz9", "-o", "{dir}/o.txt"}, "o.txt", "vcf.bgzf"},
        accepted_case{"UncompressedBcf", {"--output-type", "u", "-o", "{dir}/o.txt"}, "o.txt", "view -Ou"},
        accepted_case{"CompressedBcf", {"-O", "b", "-o", "{dir}/o.txt"}, "o.txt", "bcf.bgzf"},
        // A bare level keeps the type set before it, and an empty argument is level 0.
        accepted_case{"LevelKeepsType", {"-O", "b", "-O", "5", "-o", "{dir}/o.txt"}, "o.txt", "bcf.bgzf"},
        accepted_case{"LevelAlonePlainVcf", {"-O", "5", "-o", "{dir}/o.txt"}, "o.txt", "vcf"},
        accepted_case{"EmptyLevelKeepsType", {"-O", "z", "-O", "", "-o", "{dir}/o.txt"}, "o.txt", "vcf.bgzf"},
        // The name's ending decides the type, over -O.
        accepted_case{"BcfNameOverType", {"-O", "v", "-o", "{dir}/o.bcf"}, "o.bcf", "bcf.bgzf"},
        accepted_case{"LevelOnBcfName", {"-O", "u1", "-o", "{dir}/o.bcf"}, "o.bcf", "bcf.bgzf"},
        accepted_case{"VcfNameOverType", {"-O", "z", "-o", "{dir}/o.vcf"}, "o.vcf", "vcf"},
        accepted_case{
            "ThreadsHex", {"--threads", "0x4", "-Oz", "-o", "{dir}/o.vcf.gz"}, "o.vcf.gz", "vcf.bgzf"},
        accepted_case{"ThreadsOctal", {"--threads", "010", "-Ob", "-o", "{dir}/o.bcf"}, "o.bcf", "bcf.bgzf"},
        accepted_case{"ThreadsEmpty", {"--threads", "", "-o", "{dir}/o.vcf"}, "o.vcf", "vcf"},
        accepted_case{"SamplesIgnored",
                      {"-s", "A,B", "-S", "{dir}/no-such-samples.txt", "-o", "{dir}/o.vcf"},
                      "o.vcf",
                      "vcf",
                      samples_warning},
        accepted_case{"SamplesExcludeIgnored",
                      {"--samples", "^A", "--samples-file=x", "-o", "{dir}/o.vcf"},
                      "o.vcf",
                      "vcf",
                      samples_warning},
        accepted_case{
            "SamplesOnlyIgnored", {"-s", "A", "-o", "{dir}/o.vcf"}, "o.vcf", "vcf", samples_warning},
        accepted_case{"SamplesTwiceWarnedOnce",
                      {"-s", "A", "--samples", "B", "-o", "{dir}/o.vcf"},
                      "o.vcf",
                      "vcf",
                      samples_warning},
        accepted_case{"SamplesFileOnlyIgnored",
                      {"-S", "{dir}/none.txt", "-o", "{dir}/o.vcf"},
                      "o.vcf",
                      "vcf",
                      samples_warning},
        accepted_case{"RegionsOverlapDigit",
                      {"--regions-overlap", "2", "--targets-overlap", "1", "-o", "{dir}/o.vcf"},
                      "o.vcf",
                      "vcf"},
        accepted_case{"TargetsKeepAll", {"-t", "chr1,chr2", "-o", "{dir}/o.vcf"}, "o.vcf", "vcf"},
        accepted_case{"OutputTwiceKeepsSecond",
                      {"-o", "{dir}/first.vcf", "--output", "{dir}/second.vcf"},
                      "second.vcf",
                      "vcf"},
        accepted_case{"AbbreviatedLongOptions",
                      {"--output", "{dir}/o.vcf", "--output-t", "z", "--no-v", "--for"},
                      "o.vcf",
                      "vcf"}),
    [](const testing::TestParamInfo<accepted_case> &info) { return info.param.name; });

// Complements OutputTwiceKeepsSecond, which looks only at the second file: here the first name
// must not even have been created.
TEST(AcceptedValue, OutputTwice_FirstNameNotCreated) {
    temp_dir dir;
    e2e::result r = e2e::run_plugin({"-d", data_path("front.dups.tsv"), "-o", dir / "first.vcf", "-o",
                                     dir / "second.vcf", data_path("front.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(e2e::file_exists(dir / "first.vcf"));
    EXPECT_TRUE(e2e::file_exists(dir / "second.vcf"));
}

// Runs the same input twice, at level 0 and at the default level, and looks for plain header text
// in the raw bytes.
TEST(AcceptedValue, EmptyLevel_WritesStoredBlocks) {
    // Level 0 stores the text inside the bgzip blocks: it can be found in the raw file.
    temp_dir dir;
    // -Oz sets the type, and the empty -O after it changes only the level, to 0. In the other
    // order this would not test that the type is kept.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", data_path("front.dups.tsv"), "-Oz", "-O", "", "-o",
                                     dir / "o.vcf.gz", data_path("front.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(e2e::read_file(dir / "o.vcf.gz").find("#CHROM\tPOS"), std::string::npos);
    r = e2e::run_plugin({"--no-version", "-d", data_path("front.dups.tsv"), "-Oz", "-o", dir / "d.vcf.gz",
                         data_path("front.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The counterpart that gives the first check its meaning: at the default level the same text
    // is compressed and cannot be found, so finding it above is due to the level.
    EXPECT_EQ(e2e::read_file(dir / "d.vcf.gz").find("#CHROM\tPOS"), std::string::npos);
}

TEST(AcceptedValue, InputNamesAmongOptions_AreKeptInOrder) {
    // The parser moves the input names behind the options: the input may come first.
    e2e::result r =
        e2e::run_plugin({data_path("front.vcf"), "--no-version", "-d", data_path("front.dups.tsv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // There is no -o here, so the records come out on standard output as plain VCF and can be
    // compared byte for byte with the stored file.
    EXPECT_EQ(r.out, e2e::read_file(data_path("front.1.out")));
}

// ---------------------------------------------------------------------------------------------
// Index requests

struct index_request_case {
    const char *name;
    // Only the index options: the test adds an output named out.vcf.gz, on which the names in
    // index are based.
    std::vector<std::string> args;
    std::string index;  // the index file expected next to out.vcf.gz
    // As e2e::index_kind describes the file. A min_shift of 14 means that the smallest bins span
    // 2^14 = 16384 bases.
    std::string kind;
};
void PrintTo(const index_request_case &c, std::ostream *os) { *os << c.name; }

// One fixture serves both index formats, since the expected file and kind come with the case.
class IndexRequest : public testing::TestWithParam<index_request_case> {};

TEST_P(IndexRequest, Option_WritesIndexOfFormat) {
    const index_request_case &c = GetParam();
    temp_dir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-version", "-d", data_path("front.dups.tsv"), "-o", dir / "out.vcf.gz",
                             data_path("front.vcf")});
    e2e::result r = e2e::run_plugin(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::index_kind(dir / c.index), c.kind);
    // The index of the other format must be absent as well: in LaterWins the first request is for
    // TBI, and the second has to replace it, not add to it.
    const std::string other = c.index == "out.vcf.gz.tbi" ? "out.vcf.gz.csi" : "out.vcf.gz.tbi";
    EXPECT_FALSE(e2e::file_exists(dir / other));
    // Asking for an index must leave the records as they are without one.
    EXPECT_EQ(e2e::view(dir / "out.vcf.gz"), e2e::view(data_path("front.1.out")));
}

// After the short option the format may follow directly or after an equals sign, which getopt
// passes on as part of the argument, so =tbi has to be accepted as tbi. Without a format the index
// is CSI.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, IndexRequest,
    testing::Values(
        index_request_case{"Default", {"-W"}, "out.vcf.gz.csi", "CSI min_shift 14"},
        index_request_case{"LongDefault", {"--write-index"}, "out.vcf.gz.csi", "CSI min_shift 14"},
        index_request_case{"AttachedTbi", {"-Wtbi"}, "out.vcf.gz.tbi", "TBI"},
        index_request_case{"EqualsTbi", {"-W=tbi"}, "out.vcf.gz.tbi", "TBI"},
        index_request_case{"LongTbi", {"--write-index=tbi"}, "out.vcf.gz.tbi", "TBI"},
        index_request_case{"LongCsi", {"--write-index=csi"}, "out.vcf.gz.csi", "CSI min_shift 14"},
        index_request_case{"LaterWins", {"-Wtbi", "-Wcsi"}, "out.vcf.gz.csi", "CSI min_shift 14"}),
    [](const testing::TestParamInfo<index_request_case> &info) { return info.param.name; });

TEST(IndexRequest, DetachedTbi_IsAnInputName) {
    // "-W tbi": -W takes no detached argument, so tbi is the one input, indexed in the default format.
    temp_dir dir;
    // The input is copied under the bare name tbi and the run starts in that directory, so the
    // word can be opened as a relative path.
    e2e::write_file(dir / "tbi", e2e::read_file(data_path("front.vcf")));
    e2e::result r = e2e::run_plugin(
        {"--no-version", "-d", data_path("front.dups.tsv"), "-o", dir / "out.vcf.gz", "-W", "tbi"},
        {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The kind tells the two readings apart: had -W taken the word as its format, the index would
    // be TBI.
    EXPECT_EQ(e2e::index_kind(dir / "out.vcf.gz.csi"), "CSI min_shift 14");
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf.gz.tbi"));
    EXPECT_EQ(e2e::view(dir / "out.vcf.gz"), e2e::view(data_path("front.1.out")));
}

TEST(IndexRequest, DetachedTbiWithAnotherInput_OpensTbiAsInput) {
    temp_dir dir;
    // This time the scratch directory holds no file called tbi, so reading the word as an input
    // must fail, although the other input exists.
    e2e::result r = e2e::run_plugin({"-d", data_path("front.dups.tsv"), "-W", "tbi", data_path("front.vcf")},
                                    {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    // The first line comes from htslib's log and the second from the program, and both name tbi as
    // a file to open.
    EXPECT_EQ(r.err,
              "[E::hts_open_format] Failed to open file \"tbi\" : No such file or directory\n"
              "Error opening tbi: No such file or directory\n");
}

// ---------------------------------------------------------------------------------------------
// Region options

// Once -R (-T) has been seen, a later -r (-t) replaces the text but it is still a file name.
TEST(Regions, FileThenName_NameStillReadAsFile) {
    struct option_pair {
        // The option that takes a file, the one that takes a list, and the word for them in the
        // final error message.
        const char *file_opt, *name_opt, *what;
    };
    for (const option_pair &o : {option_pair{"-R", "-r", "regions"}, option_pair{"-T", "-t", "targets"}}) {
        // Adds the option to a failure's message, which would otherwise not tell the two rounds
        // apart.
        SCOPED_TRACE(o.file_opt);
        // Made anew in each round, so an output left by the first could not disturb the check of
        // the second.
        temp_dir dir;
        // A valid region file, so the first option alone would give no error and the failure can
        // only come from the name that replaces it.
        e2e::write_file(dir / "regs.txt", "chr1\t1\t1000\n");
        e2e::result r = e2e::run_plugin({"-d", data_path("front.dups.tsv"), o.file_opt, dir / "regs.txt",
                                         o.name_opt, "chr1", "-o", dir / "out.vcf", data_path("front.vcf")},
                                        {.cwd = dir.path()});
        EXPECT_EQ(r.status, 255);
        // The name chr1 is a valid region but no file in the working directory, so the attempt to
        // open it proves how it was read. The leading std::string is needed because two character
        // pointers cannot be joined with +.
        EXPECT_EQ(r.err, std::string(
                             "[E::hts_open_format] Failed to open file \"chr1\" : No such file or directory\n"
                             "[E::bcf_sr_regions_init] Could not open file: chr1\n"
                             "Failed to read the ") +
                             o.what + ": chr1\n");
        EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
    }
}

TEST(Regions, RegionList_KeepsOnlyItsRecords) {
    temp_dir dir;
    // Restricting by -r jumps to the region through an index, so the plain VCF is first turned
    // into a compressed and indexed copy.
    const std::string in = e2e::make_indexed(data_path("front.vcf"), dir, "vcf.gz");
    // With --regions-overlap 0 a record counts as inside the region by its POS alone.
    e2e::result r = e2e::run_plugin(
        {"--no-version", "-d", data_path("front.dups.tsv"), "-r", "chr2", "--regions-overlap", "0", in});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = e2e::read_file(data_path("front.1.out"));
    const size_t chr2 = expected.find("chr2\t50");
    const size_t body = expected.find("chr1\t100");
    // Joins the header, which is all that precedes the first chr1 record, to everything from the
    // first chr2 record on. This relies on front.1.out starting its records at chr1 100 and having
    // chr2, from position 50, as its last chromosome; if the chr2 text were not found, substr
    // would throw and fail the test.
    EXPECT_EQ(r.out, expected.substr(0, body) + expected.substr(chr2));
}

}  // namespace
