// The run driver: input list, opening inputs and outputs, headers, empty inputs, read errors
// that end the record loop early, and failures when outputs are finished.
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

const std::string dups = data_path("front.dups.tsv");
const std::string front = data_path("front.vcf");

std::string usage_text() { return e2e::read_file(data_path("usage.txt")); }
std::string expected_front() { return e2e::read_file(data_path("front.1.out")); }

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string drop_version_warning(const std::string &err) {
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("WARNING: bcftools version mismatch", 0) != 0 &&
            line.find("WARNING: AddressSanitizer failed to allocate") ==
                std::string::npos)  // sanitized build
            kept += line + "\n";
    return kept;
}

// Runs the plugin through a shell command line, for redirections the harness does not offer:
// `shell_tail` is appended after the arguments (e.g. "> /dev/full"). Standard error is kept in
// a file so that it stays apart from what a terminal would mix into it.
e2e::result run_shell(const std::vector<std::string> &args, const std::string &shell_tail,
                      const temp_dir &dir, bool terminal_stdin = false) {
    setenv("BCFTOOLS_PLUGINS", PLUGIN_DIR, 1);
    std::string cmd = "cd " + quoted(dir.path()) + " && " + quoted(e2e::bcftools_program()) + " +breltaphase";
    for (const std::string &a : args) cmd += " " + quoted(a);
    cmd += " " + shell_tail + " 2> " + quoted(dir / "stderr.txt");
    // script(1) gives the command a terminal as standard input and returns its exit status.
    std::vector<std::string> argv = terminal_stdin
                                        ? std::vector<std::string>{"script", "-qec", cmd, "/dev/null"}
                                        : std::vector<std::string>{"sh", "-c", cmd};
    e2e::result r = e2e::run_command(argv);
    r.err = drop_version_warning(e2e::read_file(dir / "stderr.txt"));
    return r;
}

std::string last_line(const std::string &text) {
    if (text.empty()) return "";
    size_t from = text.rfind('\n', text.size() - 2);
    return from == std::string::npos ? text : text.substr(from + 1);
}

// ---------------------------------------------------------------------------------------------
// Input list

struct terminal_case {
    const char *name;
    std::vector<std::string> args;
    std::string err;  // {usage} stands for the usage text
};
void PrintTo(const terminal_case &c, std::ostream *os) { *os << c.name; }

class TerminalStdin : public testing::TestWithParam<terminal_case> {};

TEST_P(TerminalStdin, NoInputNames_MessageInDriverOrder) {
    const terminal_case &c = GetParam();
    temp_dir dir;
    e2e::result r = run_shell(c.args, "> out.vcf", dir, true);
    std::string expected = c.err;
    if (size_t at = expected.find("{usage}"); at != std::string::npos) expected.replace(at, 7, usage_text());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(e2e::read_file(dir / "out.vcf"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Driver, TerminalStdin,
    testing::Values(
        terminal_case{"Usage", {"-d", dups}, "{usage}"},
        // Regions, targets and threads are set up before the input list is looked at.
        terminal_case{"RegionsFirst",
                      {"-d", dups, "-R", "no-such-regions.txt"},
                      "[E::hts_open_format] Failed to open file \"no-such-regions.txt\" : No such file or "
                      "directory\n[E::bcf_sr_regions_init] Could not open file: no-such-regions.txt\n"
                      "Failed to read the regions: no-such-regions.txt\n"},
        terminal_case{"TargetsFirst",
                      {"-d", dups, "-T", "no-such-targets.txt"},
                      "[E::hts_open_format] Failed to open file \"no-such-targets.txt\" : No such file or "
                      "directory\n[E::bcf_sr_regions_init] Could not open file: no-such-targets.txt\n"
                      "Failed to read the targets: no-such-targets.txt\n"},
        terminal_case{"ThreadsFirst", {"-d", dups, "--threads", "-1"}, "Failed to create threads\n"},
        terminal_case{"EmptyVcfsFile", {"-d", dups, "--vcfs-file", "/dev/null"}, "{usage}"}),
    [](const testing::TestParamInfo<terminal_case> &info) { return info.param.name; });

TEST(InputList, StdinNotTerminal_IsTheOneInput) {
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

TEST(InputList, VcfsFileUnreadable_StopsNamingIt) {
    temp_dir dir;
    e2e::result r =
        e2e::run_plugin({"-d", dups, "--vcfs-file", dir / "no-such.list", "-o", dir / "out.vcf", front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to read from file " + dir / "no-such.list" + "\n");
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
}

TEST(InputList, EmptyVcfsFile_PrintsUsage) {
    temp_dir dir;
    e2e::write_file(dir / "empty.list", "");
    e2e::result r =
        e2e::run_plugin({"-d", dups, "--vcfs-file", dir / "empty.list", "-o", dir / "out.vcf", front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, usage_text());
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
}

TEST(InputList, VcfsFile_OverridesCommandLineNames) {
    temp_dir dir;
    e2e::write_file(dir / "inputs.list", front + "\n");
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "--vcfs-file", dir / "inputs.list", "-o",
                                     dir / "out.vcf", dir / "no-such.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::read_file(dir / "out.vcf"), expected_front());
}

TEST(InputList, VcfsFileOneName_WritesStandardOutput) {
    temp_dir dir;
    e2e::write_file(dir / "inputs.list", front + "\n");
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "--vcfs-file", dir / "inputs.list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_front());
}

// ---------------------------------------------------------------------------------------------
// Failures before the first output: nothing is created.

struct early_failure_case {
    const char *name;
    std::vector<std::string> args;  // {dir} stands for the scratch directory
    std::string err;
};
void PrintTo(const early_failure_case &c, std::ostream *os) { *os << c.name; }

class EarlyFailure : public testing::TestWithParam<early_failure_case> {};

TEST_P(EarlyFailure, Failure_StopsBeforeAnyOutput) {
    const early_failure_case &c = GetParam();
    temp_dir dir;
    const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "a");
    e2e::write_file(dir / "b.vcf.gz", e2e::read_file(a));  // the same data, without an index
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        for (size_t at; (at = arg.find("{dir}")) != std::string::npos;) arg.replace(at, 5, dir.path());
        args.push_back(arg);
    }
    e2e::result r = e2e::run_plugin(args, {.cwd = dir.path()});
    std::string err = c.err;
    for (size_t at; (at = err.find("{dir}")) != std::string::npos;) err.replace(at, 5, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Driver, EarlyFailure,
    testing::Values(
        early_failure_case{"MissingInput",
                           {"-d", dups, "-o", "{dir}/out/x.vcf", "{dir}/no-such.vcf"},
                           "[E::hts_open_format] Failed to open file \"{dir}/no-such.vcf\" : No such file or "
                           "directory\nError opening {dir}/no-such.vcf: No such file or directory\n"},
        early_failure_case{"SecondInputWithoutIndex",
                           {"-d", dups, "-o", "{dir}/out", "{dir}/a.vcf.gz", "{dir}/b.vcf.gz"},
                           "[E::idx_find_and_load] Could not retrieve index file for '{dir}/b.vcf.gz'\n"
                           "Error opening {dir}/b.vcf.gz: could not load index\n"},
        early_failure_case{"PlainVcfAmongSeveral",
                           {"-d", dups, "-o", "{dir}/out", "{dir}/a.vcf.gz", front},
                           "Error opening " + front + ": not compressed with bgzip\n"},
        early_failure_case{"RegionsNeedIndex",
                           {"-d", dups, "-r", "chr1", "-o", "{dir}/out/x.vcf", "{dir}/b.vcf.gz"},
                           "[E::idx_find_and_load] Could not retrieve index file for '{dir}/b.vcf.gz'\n"
                           "Error opening {dir}/b.vcf.gz: could not load index\n"},
        early_failure_case{"DuplicatesUnreadable",
                           {"-d", "{dir}/no-such.tsv", "-o", "{dir}/out/x.vcf", front},
                           "[E::hts_open_format] Failed to open file \"{dir}/no-such.tsv\" : No such file or "
                           "directory\nCould not open {dir}/no-such.tsv: No such file or directory\n"},
        early_failure_case{
            "FlippedRegionsUnreadable",
            {"-d", dups, "--flipped-regs", "{dir}/no-such.txt", "-o", "{dir}/out/x.vcf", front},
            "[E::hts_open_format] Failed to open file \"{dir}/no-such.txt\" : No such file or "
            "directory\nError: failed to read flipped region file: --flipped-regs {dir}/no-such.txt\n"},
        early_failure_case{"LevelOnUncompressedBcfStdout",
                           {"-d", dups, "-O", "u1", front},
                           "Error: compression level (1) cannot be set on uncompressed streams (-)\n"},
        early_failure_case{
            "LevelOnUncompressedBcfFile",
            {"-d", dups, "-O", "u1", "-o", "{dir}/out/x", front},
            "Error: compression level (1) cannot be set on uncompressed streams ({dir}/out/x)\n"}),
    [](const testing::TestParamInfo<early_failure_case> &info) { return info.param.name; });

TEST(Outputs, OutputCannotBeOpened_StopsNamingIt) {
    temp_dir dir;
    const std::string out = dir / "no-such-dir/out.vcf";
    e2e::result r = e2e::run_plugin({"-d", dups, "-o", out, front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[E::hts_open_format] Failed to open file \"" + out +
                         "\" : No such file or directory\n[run] Error: cannot write to \"" + out +
                         "\": No such file or directory\n");
}

TEST(Outputs, IndexForStandardOutput_StopsNamingDash) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", dups, "-W", front}, {"-d", dups, "-Wtbi", "-o", "-", front}}) {
        e2e::result r = e2e::run_plugin(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Error: failed to initialise index for -\n");
    }
}

TEST(Outputs, IndexCannotBeSaved_StopsNamingIndex) {
    temp_dir dir;
    const std::string index = dir / "no-such-dir/x.csi";
    e2e::result r = e2e::run_plugin({"-d", dups, "-W", "-o", dir / "out.vcf.gz##idx##" + index, front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: cannot write to index " + index + "\n");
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
    while (std::getline(out, line)) {
        if (line.rfind("##bcftools_plugin", 0) == 0)
            added.push_back(line);
        else
            kept += line + "\n";
    }
    EXPECT_EQ(kept, expected_front());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].rfind("##bcftools_pluginVersion=", 0), 0u) << added[0];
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
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-c", "XS", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, e2e::view(front));
}

TEST(Records, InputWithoutRecords_HeaderOnlyAndIndex) {
    temp_dir dir;
    for (const char *format : {"z", "b"}) {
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
    std::string text = e2e::vcf_header({{"chr1", 10000000}}, {"A", "B"});
    for (int i = 0; i < 20000; i++)
        text += "chr1\t" + std::to_string(1000 + 10 * i) +
                "\t.\tA\tG\t.\tPASS\t.\tGT:AS\t0|1:" + std::to_string(i % 11 - 5) +
                "\t1|0:" + std::to_string(i % 7 - 3) + "\n";
    const std::string path = dir / "big.vcf";
    e2e::write_file(path, text);
    return path;
}

// A copy of `path`, with its index, damaged as `damage` says.
enum class damage { cut_in_block, no_eof_block, corrupt_block };

std::string damaged_copy(const std::string &path, damage how, const std::string &name, const temp_dir &dir) {
    constexpr size_t bgzf_eof_size = 28;
    std::string data = e2e::read_file(path);
    switch (how) {
        case damage::cut_in_block: data.resize(data.size() / 2); break;
        case damage::no_eof_block: data.resize(data.size() - bgzf_eof_size); break;
        case damage::corrupt_block:
            // Scrambles compressed bytes in the middle; the size and the EOF block stay.
            for (size_t i = data.size() / 2; i < data.size() / 2 + 200; i++)
                data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) * 7 + 13);
            break;
    }
    const std::string copy = dir / name;
    e2e::write_file(copy, data);
    if (e2e::file_exists(path + ".csi")) std::filesystem::copy_file(path + ".csi", copy + ".csi");
    return copy;
}

struct damaged_case {
    const char *name;
    const char *format;  // "vcf.gz" or "bcf"
    damage how;
    int position;         // 0 the only input, 1 first of two, 2 second of two
    const char *threads;  // --threads value, or null
};
void PrintTo(const damaged_case &c, std::ostream *os) { *os << c.name; }

class DamagedInput : public testing::TestWithParam<damaged_case> {};

TEST_P(DamagedInput, ReadError_StopsNamingInput) {
    const damaged_case &c = GetParam();
    temp_dir dir;
    const std::string whole = e2e::make_indexed(big_vcf(dir), dir, c.format, "whole");
    const std::string bad = damaged_copy(whole, c.how, std::string("bad.") + c.format, dir);
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> args{"--no-version", "-d", dups, "-o",
                                  c.position ? dir / "out" : dir / "out/x.vcf"};
    if (c.threads) args.insert(args.end(), {"--threads", c.threads});
    if (c.position == 2) args.push_back(whole);
    args.push_back(bad);
    if (c.position == 1) args.push_back(whole);
    e2e::result r = e2e::run_plugin(args);
    EXPECT_EQ(r.status, 255);
    if (c.how == damage::corrupt_block) {
        EXPECT_EQ(last_line(r.err),
                  "Error: failed to read " + bad + ": truncated or corrupt compressed data\n")
            << r.err;
    } else {
        // Found before the first record is read: no output has been created.
        EXPECT_EQ(last_line(r.err),
                  "Error: failed to read " + bad + ": no BGZF EOF marker; file may be truncated\n")
            << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DamagedInput,
    testing::Values(damaged_case{"VcfGzCut", "vcf.gz", damage::cut_in_block, 0, nullptr},
                    damaged_case{"VcfGzCutFirstOfTwo", "vcf.gz", damage::cut_in_block, 1, nullptr},
                    damaged_case{"VcfGzCutSecondOfTwo", "vcf.gz", damage::cut_in_block, 2, nullptr},
                    damaged_case{"VcfGzNoEof", "vcf.gz", damage::no_eof_block, 0, nullptr},
                    damaged_case{"VcfGzNoEofFirstOfTwo", "vcf.gz", damage::no_eof_block, 1, nullptr},
                    damaged_case{"VcfGzNoEofSecondOfTwo", "vcf.gz", damage::no_eof_block, 2, "2"},
                    damaged_case{"VcfGzCorrupt", "vcf.gz", damage::corrupt_block, 0, nullptr},
                    damaged_case{"VcfGzCorruptFirstOfTwo", "vcf.gz", damage::corrupt_block, 1, nullptr},
                    damaged_case{"VcfGzCorruptSecondOfTwo", "vcf.gz", damage::corrupt_block, 2, "2"},
                    damaged_case{"VcfGzCorruptThreads", "vcf.gz", damage::corrupt_block, 0, "2"},
                    damaged_case{"BcfCut", "bcf", damage::cut_in_block, 0, nullptr},
                    damaged_case{"BcfCutFirstOfTwo", "bcf", damage::cut_in_block, 1, nullptr},
                    damaged_case{"BcfCutSecondOfTwo", "bcf", damage::cut_in_block, 2, nullptr},
                    damaged_case{"BcfNoEof", "bcf", damage::no_eof_block, 0, nullptr},
                    damaged_case{"BcfNoEofFirstOfTwo", "bcf", damage::no_eof_block, 1, "2"},
                    damaged_case{"BcfCorrupt", "bcf", damage::corrupt_block, 0, nullptr},
                    damaged_case{"BcfCorruptFirstOfTwo", "bcf", damage::corrupt_block, 1, "2"},
                    damaged_case{"BcfCorruptSecondOfTwo", "bcf", damage::corrupt_block, 2, nullptr}),
    [](const testing::TestParamInfo<damaged_case> &info) { return info.param.name; });

TEST(DamagedInput, StandardInputWithoutEofBlock_StopsNamingDash) {
    temp_dir dir;
    const std::string whole = e2e::make_indexed(big_vcf(dir), dir, "bcf", "whole");
    const std::string bad = damaged_copy(whole, damage::no_eof_block, "bad.bcf", dir);
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "out.vcf"}, {.stdin_file = bad});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.err), "Error: failed to read -: no BGZF EOF marker; file may be truncated\n")
        << r.err;
    EXPECT_FALSE(e2e::file_exists(dir / "out.vcf"));
}

// Plain gzip has no EOF block to look for; its own trailer shows a cut as a read error.
TEST(DamagedInput, PlainGzip_WholeAcceptedCutStops) {
    temp_dir dir;
    const std::string big = big_vcf(dir);
    ASSERT_EQ(e2e::run_command({"sh", "-c", "gzip -c " + quoted(big) + " > " + quoted(dir / "whole.vcf.gz")})
                  .status,
              0);
    e2e::result r =
        e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "whole.out.vcf", dir / "whole.vcf.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::view(dir / "whole.out.vcf").size(), e2e::view(big).size());

    const std::string bad = damaged_copy(dir / "whole.vcf.gz", damage::cut_in_block, "bad.vcf.gz", dir);
    r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "bad.out.vcf", bad});
    EXPECT_EQ(r.status, 255);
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

TEST(DamagedInput, PlainVcfCutInFormatColumn_StopsNamingInput) {
    temp_dir dir;
    const std::string big = big_vcf(dir);
    const std::string text = e2e::read_file(big);
    const size_t line = text.find("chr1\t50000\t");
    ASSERT_NE(line, std::string::npos);
    const size_t cut_at = text.find("GT:AS\t", line) + 6;  // a FORMAT column without its samples
    const std::string cut = dir / "cut.vcf";
    e2e::write_file(cut, text.substr(0, cut_at));
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "out.vcf", cut});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.err), "Error: failed to read " + cut + ": VCF parse error\n") << r.err;
}

// ---------------------------------------------------------------------------------------------
// The final close of an output can fail (a full disk): the run must not pass for complete.

TEST(CloseFailure, OutputFile_NamesOutputValue) {
    e2e::result r = e2e::run_plugin({"-d", dups, "-o", "/dev/full", front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Close failed /dev/full\n");
}

TEST(CloseFailure, IndexSaveAndCloseFail_NamesOutputValue) {
    temp_dir dir;
    const std::string out = "/dev/full##idx##" + dir / "no-such-dir/x.csi";
    e2e::result r = e2e::run_plugin({"-d", dups, "-Oz", "-W", "-o", out, front});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.err), "Close failed " + out + "\n") << r.err;
}

TEST(CloseFailure, StandardOutput_NamesStdout) {
    temp_dir dir;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", dups, front}, {"-d", dups, "-o", "-", front}}) {
        e2e::result r = run_shell(args, "> /dev/full", dir);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Close failed stdout\n");
    }
}

TEST(CloseFailure, SeveralInputsNoOutput_NamesCurrentDirectory) {
    temp_dir dir;
    const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "a");
    const std::string b = e2e::make_indexed(front, dir, "vcf.gz", "b");
    std::filesystem::create_symlink("/dev/full", dir / "a.phased.vcf");
    e2e::result r = e2e::run_plugin({"-d", dups, a, b}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Close failed .\n");
}

TEST(CloseFailure, SeveralInputs_NamesOutputDirectory) {
    temp_dir dir;
    const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "a");
    const std::string b = e2e::make_indexed(front, dir, "vcf.gz", "b");
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_symlink("/dev/full", dir / "out/b.phased.vcf");
    e2e::result r = e2e::run_plugin({"-d", dups, "-o", dir / "out", a, b});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Close failed " + dir / "out" + "\n");
}

}  // namespace
