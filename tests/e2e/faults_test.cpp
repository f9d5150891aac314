// Faults from outside the plugin: damaged or unreadable inputs, unwritable outputs and indexes.
// Each must stop the run with exit status 255 and a message naming what failed, never pass for
// a complete run; and no input may change (run_plugin checks that for every run).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Inputs shared by every case: two cohorts that share one person, long enough to span several
// compressed blocks, so that a cut or a damaged byte falls in the middle of the records.
struct cohorts {
    e2e::temp_dir dir;
    // Full paths of files under dir, set once by the constructor. Cases get them through a const
    // reference and may only read them, because the cases that follow use the same files.
    std::string a_vcf, a_gz, b_gz, a_bcf, tiny_vcf, dups_one, dups_two, flipped;

    // Each plain VCF is written before make_indexed reads it. dups_one pairs two samples inside
    // a.vcf, so one input is enough; dups_two pairs S1 with S1_rep across a.vcf and b.vcf, so its
    // runs pass both inputs.
    cohorts() {
        a_vcf = dir / "a.vcf";
        e2e::write_file(a_vcf, cohort_vcf({"S1", "S2"}, 3));
        e2e::write_file(dir / "b.vcf", cohort_vcf({"S1_rep", "S3"}, 5));
        // Five records make so little output that a write error is expected to show only when the
        // file is closed; FullDiskAtClose depends on that.
        tiny_vcf = dir / "tiny.vcf";
        e2e::write_file(tiny_vcf, cohort_vcf({"S1", "S2"}, 3, 5));
        a_gz = e2e::make_indexed(a_vcf, dir, "vcf.gz");
        b_gz = e2e::make_indexed(dir / "b.vcf", dir, "vcf.gz");
        a_bcf = e2e::make_indexed(a_vcf, dir, "bcf");
        dups_one = dir / "dups_one.tsv";
        e2e::write_file(dups_one, "S1\tS2\n");
        dups_two = dir / "dups_two.tsv";
        e2e::write_file(dups_two, "S1\tS1_rep\n");
        flipped = dir / "flipped.txt";
        // Takes in the sites 100, 110, ... 5000, which is i = 0 to 490 of the 6000, so a run meets
        // records both inside and outside the region.
        e2e::write_file(flipped, "chr1:100-5000\tS2\n");
    }

    // Builds the VCF text from the seed alone, so a seed gives the same text in every run.
    // Positions do not depend on the seed: a.vcf and b.vcf have the same sites, 100 to 60090 by
    // default, and differ in samples and values.
    static std::string cohort_vcf(const std::vector<std::string> &samples, int seed, int n_sites = 6000) {
        std::string text = e2e::vcf_header({{"chr1", 248956422}}, samples);
        static const char *gts[] = {"0|1", "1|0", "0/1", "1|1"};
        unsigned state = static_cast<unsigned>(seed);
        for (int i = 0; i < n_sites; i++) {
            text += "chr1\t" + std::to_string(100 + 10 * i) + "\t.\tA\tG\t.\tPASS\t.\tGT:AS";
            for (size_t s = 0; s < samples.size(); s++) {
                // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition.
                // The low bits of such a generator repeat quickly, so the values are taken from
                // bit 16 upwards.
                state = state * 1103515245u + 12345u;
                // The remainder is converted to int before 3 is subtracted, since an unsigned 0 -
                // 3 would wrap; the result lies in -3 to 3. With seed 3 the first state is
                // 3310558080: shifted by 16 it is 50515, remainder 3, "1|1"; shifted by 20 it is
                // 3157, remainder 0, -3. The first sample of the first site is thus "1|1:-3".
                text += std::string("\t") + gts[(state >> 16) % 4] + ":" +
                        std::to_string(int((state >> 20) % 7) - 3);
            }
            text += "\n";
        }
        return text;
    }
};

// Damages a copy because the source is shared by the whole suite. Callers use the returned string
// as the path of the copy.
std::string truncated_copy(const std::string &from, const std::string &to) {
    return support::damaged_copy(from, support::damage::cut_in_half, to);
}

std::string damaged_copy(const std::string &from, const std::string &to) {
    return support::damaged_copy(from, support::damage::scrambled_block, to);
}

struct plugin_run {
    std::vector<std::string> args;
    e2e::run_options opts;
    // Given without its newline, which the Fault test appends before comparing.
    std::string expected;  // a fault: the last line of standard error; else the output to check
};

// The case tables are filled during static initialization, before the cohorts or a test's
// directory exist. A case therefore holds a function, which the test body calls once both are
// there. The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct run_case {
    const char *name;
    std::function<plugin_run(const cohorts &, const e2e::temp_dir &)> make;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, the
// parameter would be shown as raw bytes.
void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

class Fault : public testing::TestWithParam<run_case> {
   protected:
    // Runs once before the first case. GoogleTest makes a new fixture object for every test, so
    // inputs kept for the whole suite must be static.
    static void SetUpTestSuite() { inputs_ = std::make_unique<cohorts>(); }
    static void TearDownTestSuite() { inputs_.reset(); }
    static std::unique_ptr<cohorts> inputs_;
};
std::unique_ptr<cohorts> Fault::inputs_;

// The work directory is declared first so that it outlives the run and the checks on it. Only the
// last line of standard error is compared, so other messages may precede it; the full text is
// printed on failure.
TEST_P(Fault, StopsWithMessage_Exit255) {
    e2e::temp_dir work;
    plugin_run run = GetParam().make(*inputs_, work);
    e2e::result r = e2e::run_plugin(run.args, run.opts);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(support::last_line(r.err), run.expected + "\n") << r.err;
}

// A case prepares its fault in w and returns the command line with the message expected. The
// damaged path is kept in a variable where both need it.
const run_case fault_cases[] = {
    {"TruncatedBgzipInput",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         std::string in = truncated_copy(c.a_gz, w / "cut.vcf.gz");
         return {{"-d", c.dups_one, "-o", w / "out.vcf", in},
                 {},
                 "Error: failed to read " + in + ": no BGZF EOF marker; file may be truncated"};
     }},
    {"TruncatedBcfInput",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         std::string in = truncated_copy(c.a_bcf, w / "cut.bcf");
         return {{"-d", c.dups_one, "-o", w / "out.vcf", in},
                 {},
                 "Error: failed to read " + in + ": no BGZF EOF marker; file may be truncated"};
     }},
    {"DamagedBcfBlock",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // Here the expected message is about the compressed data itself, not the missing end
         // marker reported for a cut file.
         std::string in = damaged_copy(c.a_bcf, w / "bad.bcf");
         return {{"-d", c.dups_one, "-o", w / "out.vcf", in},
                 {},
                 "Error: failed to read " + in + ": truncated or corrupt compressed data"};
     }},
    {"DamagedBgzipBlock",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         std::string in = damaged_copy(c.a_gz, w / "bad.vcf.gz");
         return {{"-d", c.dups_one, "-o", w / "out.vcf", in},
                 {},
                 "Error: failed to read " + in + ": truncated or corrupt compressed data"};
     }},
    {"TruncatedBgzipOnStdin",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // With no input among the arguments the plugin reads standard input, which the message
         // calls "-".
         return {{"-d", c.dups_one, "-o", w / "out.vcf"},
                 {.stdin_file = truncated_copy(c.a_gz, w / "cut.vcf.gz")},
                 "Error: failed to read -: no BGZF EOF marker; file may be truncated"};
     }},
    {"PlainVcfCutMidLineOnStdin",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // Plain text has no end marker, so the cut can be noticed only through the incomplete
         // last line, as a parse error.
         return {{"-d", c.dups_one, "-o", w / "out.vcf"},
                 {.stdin_file = truncated_copy(c.a_vcf, w / "cut.vcf")},
                 "Error: failed to read -: VCF parse error"};
     }},
    {"DuplicatesFileMissing",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", w / "none.tsv", "-o", w / "out.vcf", c.a_gz},
                 {},
                 "Could not open " + (w / "none.tsv") + ": No such file or directory"};
     }},
    {"DuplicatesFileIsDirectory",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", w.path(), "-o", w / "out.vcf", c.a_gz},
                 {},
                 "Could not open " + w.path() + ": Is a directory"};
     }},
    {"DuplicatesFileOfUnknownBinaryKind",  // found by fuzzing: the library will not open it
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         e2e::write_file(w / "dups.tsv", std::string("S1\tS2\x01\n"));
         return {{"-d", w / "dups.tsv", "-o", w / "out.vcf", c.a_gz},
                 {},
                 "Could not open " + (w / "dups.tsv") + ": Exec format error"};
     }},
    {"UndeclaredContigToBcf",  // found by fuzzing: htslib writes no BCF record of an unknown contig
     [](const cohorts &, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", e2e::data_path("undeclared_contigs.dups.tsv"), "-Ob", "-o", w / "out.bcf",
                  e2e::data_path("undeclared_contigs.vcf")},
                 {},
                 "Unable to write to output VCF file"};
     }},
    {"FlippedRegionsFileMissing",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", c.dups_one, "--flipped-regs", w / "none.txt", "-o", w / "out.vcf", c.a_gz},
                 {},
                 "Error: failed to read flipped region file: --flipped-regs " + (w / "none.txt")};
     }},
    {"FlippedRegionsFileIsDirectory",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", c.dups_one, "--flipped-regs", w.path(), "-o", w / "out.vcf", c.a_gz},
                 {},
                 "Error: failed to read flipped region file: --flipped-regs " + w.path()};
     }},
    {"InputIsDirectory",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", c.dups_one, "-o", w / "out.vcf", w.path()},
                 {},
                 "Error opening " + w.path() + ": Is a directory"};
     }},
    {"OutputDirectoryMissing",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {
             {"-d", c.dups_two, "-o", w / "none", c.a_gz, c.b_gz},
             {},
             "[run] Error: cannot write to \"" + (w / "none/a.phased.vcf") + "\": No such file or directory"};
     }},
    {"OutputDirectoryIsDevice",
     [](const cohorts &c, const e2e::temp_dir &) -> plugin_run {
         // /dev/full exists but is not a directory, so the reason differs from that of a missing
         // path.
         return {{"-d", c.dups_two, "-o", "/dev/full", c.a_gz, c.b_gz},
                 {},
                 "[run] Error: cannot write to \"/dev/full/a.phased.vcf\": Not a directory"};
     }},
    {"FullDiskDuringRecords",
     [](const cohorts &c, const e2e::temp_dir &) -> plugin_run {
         // /dev/full can be opened, but writes to it fail for lack of space. The 6000 records
         // outgrow the output buffers, so the error comes up while records are still being
         // written.
         return {{"-d", c.dups_one, "-o", "/dev/full", c.a_gz}, {}, "Unable to write to output VCF file"};
     }},
    {"FullDiskCompressedDuringRecords",
     [](const cohorts &c, const e2e::temp_dir &) -> plugin_run {
         return {
             {"-d", c.dups_one, "-Oz", "-o", "/dev/full", c.a_gz}, {}, "Unable to write to output VCF file"};
     }},
    {"FullDiskAtClose",
     [](const cohorts &c, const e2e::temp_dir &) -> plugin_run {
         return {{"-d", c.dups_one, "-Ob", "-o", "/dev/full", c.tiny_vcf}, {}, "Close failed /dev/full"};
     }},
    {"IndexPathIsDirectory",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // A directory already holds the index's default name, so the output can be created but
         // its index cannot.
         std::filesystem::create_directory(w / "out.vcf.gz.csi");
         return {{"-d", c.dups_one, "-Oz", "-W", "-o", w / "out.vcf.gz", c.a_gz},
                 {},
                 "Error: cannot write to index " + (w / "out.vcf.gz.csi")};
     }},
    {"IndexInMissingDirectory",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // In htslib file names, ##idx## separates the output from an explicit index path. Only
         // the index lies in a missing directory.
         return {
             {"-d", c.dups_one, "-Oz", "-W", "-o", w / "out.vcf.gz##idx##" + (w / "none/out.csi"), c.a_gz},
             {},
             "Error: cannot write to index " + (w / "none/out.csi")};
     }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Fault, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<run_case> &info) { return info.param.name; });

// The same runs on intact files complete: the checks above do not fire on a sound input.

class Intact : public testing::TestWithParam<run_case> {
   protected:
    static void SetUpTestSuite() { inputs_ = std::make_unique<cohorts>(); }
    static void TearDownTestSuite() { inputs_.reset(); }
    static std::unique_ptr<cohorts> inputs_;
};
std::unique_ptr<cohorts> Intact::inputs_;

// Compares the number of records, not their contents. The reference is a_gz for every case, since
// a.vcf, its BCF and its compressed form hold the same records.
TEST_P(Intact, Completes_SameRecordsAsInput) {
    e2e::temp_dir work;
    plugin_run run = GetParam().make(*inputs_, work);
    e2e::result r = e2e::run_plugin(run.args, run.opts);
    // Stops here on failure, as there may then be no output to count.
    ASSERT_EQ(r.status, 0) << r.err;
    // Any text on standard error, even a warning, fails an intact run.
    EXPECT_EQ(r.err, "");
    // -H leaves out the header, so each newline counts one record.
    e2e::result in = e2e::run_bcftools({"view", "-H", inputs_->a_gz});
    e2e::result out = e2e::run_bcftools({"view", "-H", run.expected});
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'),
              std::count(in.out.begin(), in.out.end(), '\n'));
}

const run_case intact_cases[] = {
    {"BgzipVcfWithIndexAndFlippedRegions",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", c.dups_one, "--flipped-regs", c.flipped, "-Oz", "-W", "-o", w / "out.vcf.gz", c.a_gz},
                 {},
                 w / "out.vcf.gz"};
     }},
    {"Bcf",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {{"-d", c.dups_one, "-Oz", "-o", w / "out.vcf.gz", c.a_bcf}, {}, w / "out.vcf.gz"};
     }},
    {"PlainVcfOnStdin",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         return {
             {"-d", c.dups_one, "-Oz", "-o", w / "out.vcf.gz"}, {.stdin_file = c.a_vcf}, w / "out.vcf.gz"};
     }},
    {"TwoInputsWithThreads",
     [](const cohorts &c, const e2e::temp_dir &w) -> plugin_run {
         // The output directory exists this time. Of the two outputs, the one for a.vcf.gz is
         // counted.
         return {{"-d", c.dups_two, "--flipped-regs", c.flipped, "--threads", "2", "-Oz", "-o", w.path(),
                  c.a_gz, c.b_gz},
                 {},
                 w / "a.phased.vcf.gz"};
     }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Intact, testing::ValuesIn(intact_cases),
                         [](const testing::TestParamInfo<run_case> &info) { return info.param.name; });

}  // namespace
