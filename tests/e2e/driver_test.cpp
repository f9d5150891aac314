// The run driver: input list, headers, empty inputs and plain-gzip and plain-VCF inputs that
// end the record loop early (the runs that stop are in failing_runs_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "hts_files.h"

namespace {

using e2e::data_path;
using e2e::temp_dir;

// Passed to -d by every run of the plugin here, so a change to this table can shift the expected
// output of tests that differ only in their other options.
const std::string dups = data_path("front.dups.tsv");
const std::string front = data_path("front.vcf");

// Matched byte for byte, header included, so a run compared with it directly needs --no-version:
// without that option the host adds its own ## lines.
std::string expected_front() { return e2e::read_file(data_path("front.1.out")); }

using support::last_line;

// ---------------------------------------------------------------------------------------------
// Input list

TEST(InputList, StdinNotTerminal_IsTheOneInput) {
    // No input is named at all: the run has to take the redirected standard input by itself, and
    // the empty standard error checked below shows that it does so without a notice.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups}, {.stdin_file = front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_front());
}

TEST(InputList, StdinNamedDash_IsRead) {
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-"}, {.stdin_file = front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_front());
}

TEST(InputList, VcfsFile_OverridesCommandLineNames) {
    temp_dir dir;
    e2e::write_file(dir / "inputs.list", front + "\n");
    // The name on the command line is of a file that was never made, so a run that tried to open
    // it could not end with status 0 and an empty standard error.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "--vcfs-file", dir / "inputs.list", "-o",
                                     dir / "out.vcf", dir / "no-such.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::read_file(dir / "out.vcf"), expected_front());
}

TEST(InputList, VcfsFileOneName_WritesStandardOutput) {
    temp_dir dir;
    e2e::write_file(dir / "inputs.list", front + "\n");
    // Neither -o nor a second name in the list: a single input found through a list goes to
    // standard output, as one named on the command line does.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "--vcfs-file", dir / "inputs.list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_front());
}

// ---------------------------------------------------------------------------------------------
// Headers and records

TEST(Headers, NoVersion_KeepsInputHeaderExactly) {
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_front());
}

TEST(Headers, WithoutNoVersion_AppendsHostRecords) {
    e2e::result r = e2e::run_plugin({"-d", dups, front});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string line, kept;
    std::vector<std::string> added;
    // Splits the output in two: the host's lines are set aside and the rest is put back together,
    // each with the newline that getline() drops, so that it can equal the expected file exactly.
    while (std::getline(out, line)) {
        if (line.rfind("##bcftools_plugin", 0) == 0)
            added.push_back(line);
        else
            kept += line + "\n";
    }
    EXPECT_EQ(kept, expected_front());
    // An assertion that stops the test, since the two elements are indexed next.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].rfind("##bcftools_pluginVersion=", 0), 0u) << added[0];
    // rfind() with position 0 is a prefix test. It ends at "Date=", because what follows changes
    // from run to run, while the options and file names before it must be recorded as they were
    // given.
    EXPECT_EQ(added[1].rfind("##bcftools_pluginCommand=breltaphase -d " + dups + " " + front + "; Date=", 0),
              0u)
        << added[1];
    // They stand last in the meta-information, just before the column line.
    EXPECT_NE(r.out.find(added[1] + "\n#CHROM"), std::string::npos);
}

TEST(Records, InputWithoutGtOrTag_WrittenUnchanged) {
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, data_path("nofields.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, e2e::view(data_path("nofields.vcf")));
}

TEST(Records, CustomTagMissingFromHeader_RecordsUnchanged) {
    // The input is the one that expected_front() shows being changed, so -c alone accounts for the
    // records staying as they are.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-c", "XS", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, e2e::view(front));
}

TEST(Records, InputWithoutRecords_HeaderOnlyAndIndex) {
    temp_dir dir;
    for (const char *format : {"z", "b"}) {
        // The extension follows the -O letter: "z" gives out.vcf.gz and "b" gives out.bcf. A bare
        // -W must yield a CSI index for both.
        const std::string out = dir / (std::string("out.") + (format[0] == 'z' ? "vcf.gz" : "bcf"));
        e2e::result r = e2e::run_plugin(
            {"--no-version", "-d", dups, "-O", format, "-W", "-o", out, data_path("empty.vcf")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(e2e::view(out), e2e::view(data_path("empty.vcf")));
        EXPECT_EQ(e2e::index_kind(out + ".csi"), "CSI min_shift 14");
    }
}

TEST(Records, SeveralInputsWithoutRecords_EachHeaderOnlyAndIndexed) {
    temp_dir dir;
    const std::string a = e2e::make_indexed(data_path("empty.vcf"), dir, "vcf.gz", "a");
    const std::string b = e2e::make_indexed(data_path("empty.vcf"), dir, "bcf", "b");
    std::filesystem::create_directory(dir / "out");
    // The inputs differ in container, but -Oz applies to both outputs. As -o is an existing
    // directory, each output takes its name from its input: a.vcf.gz becomes a.phased.vcf.gz and
    // b.bcf becomes b.phased.vcf.gz.
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-Oz", "-Wtbi", "-o", dir / "out", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"a.phased.vcf.gz", "b.phased.vcf.gz"}) {
        EXPECT_EQ(e2e::view(dir / ("out/" + std::string(name))), e2e::view(data_path("empty.vcf"))) << name;
        EXPECT_EQ(e2e::index_kind(dir / ("out/" + std::string(name) + ".tbi")), "TBI") << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Read errors that end the record loop early: the run must not pass for complete.

// A VCF large enough for many bgzip blocks.
std::string big_vcf(const temp_dir &dir) {
    // The file lives in the caller's directory, so the path returned is good only while that
    // temp_dir exists.
    const std::string path = dir / "big.vcf";
    e2e::write_file(path, support::many_block_vcf());
    return path;
}

// Plain gzip has no EOF block to look for; its own trailer shows a cut as a read error.
TEST(DamagedInput, PlainGzip_WholeAcceptedCutStops) {
    temp_dir dir;
    const std::string big = big_vcf(dir);
    ASSERT_EQ(e2e::run_command({"gzip", "-c", big}, {.stdout_file = dir / "whole.vcf.gz"}).status, 0);
    e2e::result r =
        e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "whole.out.vcf", dir / "whole.vcf.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Sizes are compared, not text: a turned genotype such as 0|1 becomes 1|0, which has the same
    // length, so equal sizes still show a lost record where the phasing has changed.
    EXPECT_EQ(e2e::view(dir / "whole.out.vcf").size(), e2e::view(big).size());

    // Cut from the very file that was just accepted, so the failure below can come only from the
    // missing half.
    const std::string bad =
        support::damaged_copy(dir / "whole.vcf.gz", support::damage::cut_in_half, dir / "bad.vcf.gz");
    r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "bad.out.vcf", bad});
    EXPECT_EQ(r.status, 255);
    // Only the last line is compared, so messages printed ahead of the run's own error do not
    // matter.
    EXPECT_EQ(last_line(r.err), "Error: failed to read " + bad + ": truncated or corrupt compressed data\n")
        << r.err;
}

TEST(DamagedInput, WholeInputs_Complete) {
    // The same runs on the untruncated files pass and write every record.
    temp_dir dir;
    const std::string big = big_vcf(dir);
    const std::string a = e2e::make_indexed(big, dir, "vcf.gz", "a");
    const std::string b = e2e::make_indexed(big, dir, "bcf", "b");
    std::filesystem::create_directory(dir / "out");
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "--threads", "2", "-o", dir / "out", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected = e2e::view(big);
    EXPECT_EQ(e2e::view(dir / "out/a.phased.vcf").size(), expected.size());
    EXPECT_EQ(e2e::view(dir / "out/b.phased.vcf").size(), expected.size());
}

// A read error in one of several inputs stops the run at the site where it shows, not at the
// end: the other input's output (a FIFO, written in place) ends about there.
class DamagedSecondInput : public testing::TestWithParam<const char *> {};

TEST_P(DamagedSecondInput, StopsAtItsSite) {
    temp_dir dir;
    const std::string big = big_vcf(dir);
    // The parameter serves twice, as the container to make and as the extension of the damaged
    // copy.
    const std::string whole = e2e::make_indexed(big, dir, GetParam(), "whole");
    const std::string bad = support::damaged_copy(whole, support::damage::scrambled_block,
                                                  dir / (std::string("bad.") + GetParam()));
    std::filesystem::create_directory(dir / "out");
    // The FIFO is no regular file, so stage() hands back its own name and the records pass through
    // as they are written; a temporary file would be removed on failure, leaving nothing to
    // measure. cat must already be reading, or opening the FIFO for writing would block. The
    // plugin's status is saved before wait, which lets cat finish the copy, and is then returned.
    // "-" fills $0, so the paths start at $1.
    e2e::result r = e2e::run_command(
        {"bash", "-c",
         "mkfifo out/whole.phased.vcf && { cat out/whole.phased.vcf > whole.out.vcf & } && "
         "BCFTOOLS_PLUGINS=\"$1\" \"$2\" +breltaphase --no-version -d \"$3\" -Ov -o out \"$4\" \"$5\"; "
         "status=$?; wait; exit $status",
         "-", PLUGIN_DIR, e2e::bcftools_program(), dups, whole, bad},
        {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.err), "Error: failed to read " + bad + ": truncated or corrupt compressed data\n")
        << r.err;
    const std::string written = e2e::read_file(dir / "whole.out.vcf");
    const auto body_size = [](const std::string &text) { return e2e::data_lines(text).size(); };
    EXPECT_GT(body_size(written), 0u);
    // The upper bound shows an early stop: of 1000 records, fewer than 750 may have been written.
    // Multiplying before dividing keeps the integer arithmetic from rounding the bound to 0.
    EXPECT_LT(body_size(written), body_size(e2e::read_file(big)) * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(DamagedInput, DamagedSecondInput, testing::Values("vcf.gz", "bcf"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so the dot of "vcf.gz" has to go.
                             return std::string(info.param) == "bcf" ? "bcf" : "vcfgz";
                         });

TEST(DamagedInput, PlainVcfCutInFormatColumn_StopsNamingInput) {
    temp_dir dir;
    const std::string big = big_vcf(dir);
    const std::string text = e2e::read_file(big);
    const size_t line = text.find("chr1\t50000\t");
    ASSERT_NE(line, std::string::npos);
    // "GT:AS" and its tab are 6 characters, so the text ends right after that tab, with no sample
    // and no newline. In plain text no compression layer can notice the cut; the parser has to,
    // hence the different message below.
    const size_t cut_at = text.find("GT:AS\t", line) + 6;  // a FORMAT column without its samples
    const std::string cut = dir / "cut.vcf";
    e2e::write_file(cut, text.substr(0, cut_at));
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "out.vcf", cut});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.err), "Error: failed to read " + cut + ": VCF parse error\n") << r.err;
}

}  // namespace
