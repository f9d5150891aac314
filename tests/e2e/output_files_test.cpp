// Output files are written under a temporary name beside their own and renamed to it only when
// the run has ended well: a run that completes replaces what was there (with the permissions a
// file written in place would have); a run that is stopped leaves it as it was. Outputs that are
// not regular files are written in place; a symbolic link's target is replaced. (Runs that stop
// with a message: failing_runs_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::data_path;
using e2e::temp_dir;

const std::string dups = data_path("front.dups.tsv");
const std::string front = data_path("front.vcf");
const std::string precious = "precious\n";

std::string expected_front() { return e2e::read_file(data_path("front.1.out")); }

// The names in a directory that a run left under a temporary name.
std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path());
    return found;
}

unsigned permissions(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

// What a file made now gets: 0666 less the umask (which the plugin's runs inherit).
unsigned creation_permissions() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

TEST(OutputFiles, ExistingOutput_Replaced) {
    temp_dir dir;
    e2e::write_file(dir / "out.vcf", precious);
    chmod((dir / "out.vcf").c_str(), 0640);
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "out.vcf", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(dir / "out.vcf"), expected_front());
    EXPECT_EQ(permissions(dir / "out.vcf"), 0640u);  // as written in place
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(OutputFiles, NewOutputAndIndex_PermissionsOfTheUmask) {
    temp_dir dir;
    e2e::result r =
        e2e::run_plugin({"--no-version", "-d", dups, "-Oz", "-Wtbi", "-o", dir / "out.vcf.gz", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::view(dir / "out.vcf.gz"), expected_front());
    EXPECT_EQ(permissions(dir / "out.vcf.gz"), creation_permissions());
    EXPECT_EQ(permissions(dir / "out.vcf.gz.tbi"), creation_permissions());
    // A TBI index under its temporary name is still a TBI index.
    EXPECT_EQ(e2e::run_bcftools({"view", "-H", "-r", "chr1", dir / "out.vcf.gz"}).status, 0);
    e2e::result magic =
        e2e::run_command({"bash", "-c", "\"$1\" -dc \"$2\" | head -c 3", "-", BGZIP, dir / "out.vcf.gz.tbi"});
    EXPECT_EQ(magic.out, "TBI");
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(OutputFiles, ExistingOutputAndIndex_BothReplaced) {
    temp_dir dir;
    for (const char *f : {"out.vcf.gz", "out.vcf.gz.csi", "named.csi"}) e2e::write_file(dir / f, precious);
    for (const std::string &out : {dir / "out.vcf.gz", dir / "out.vcf.gz##idx##" + dir / "named.csi"}) {
        e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-Oz", "-W", "-o", out, front});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(e2e::view(dir / "out.vcf.gz"), expected_front());
    for (const char *index : {"out.vcf.gz.csi", "named.csi"})
        EXPECT_NE(e2e::read_file(dir / index), precious) << index;
    EXPECT_EQ(
        e2e::run_bcftools({"view", "-H", "-r", "chr1", dir / "out.vcf.gz##idx##" + dir / "named.csi"}).status,
        0);
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(OutputFiles, SeveralInputs_EveryOutputReplaced) {
    temp_dir dir;
    const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "a"),
                      b = e2e::make_indexed(front, dir, "vcf.gz", "b");
    fs::create_directory(dir / "out");
    for (const char *f : {"out/a.phased.vcf", "out/b.phased.vcf"}) e2e::write_file(dir / f, precious);
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "out", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    // The duplicates are the first input's samples: the second is written as it is.
    EXPECT_EQ(e2e::read_file(dir / "out/a.phased.vcf"), expected_front());
    EXPECT_EQ(e2e::view(dir / "out/b.phased.vcf"), e2e::view(front));
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(OutputFiles, ReportFiles_Replaced) {
    temp_dir dir;
    for (const char *f : {"report.tsv", "flipped.txt"}) e2e::write_file(dir / f, precious);
    e2e::result alone = e2e::run_stats({"-d", dups, front});
    ASSERT_EQ(alone.status, 0) << alone.err;
    e2e::result r =
        e2e::run_stats({"-d", dups, "-o", dir / "report.tsv", "--flipped-out", dir / "flipped.txt", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(dir / "report.tsv"), alone.out);
    EXPECT_NE(e2e::read_file(dir / "flipped.txt"), precious);
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A symbolic link's target is replaced (the link stays a link), a FIFO written as a stream.
TEST(OutputFiles, LinkTargetReplacedAndFifoWrittenInPlace) {
    temp_dir dir;
    e2e::write_file(dir / "target.vcf", precious);
    fs::create_symlink(dir / "target.vcf", dir / "link.vcf");
    e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / "link.vcf", front});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.vcf"));
    EXPECT_EQ(e2e::read_file(dir / "target.vcf"), expected_front());

    e2e::result fifo = e2e::run_command(
        {"bash", "-c",
         "mkfifo out.fifo && { cat out.fifo > got.vcf & } && BCFTOOLS_PLUGINS=\"$1\" \"$2\" +breltaphase "
         "--no-version -d \"$3\" -o out.fifo \"$4\" && wait",
         "-", PLUGIN_DIR, e2e::bcftools_program(), dups, front},
        {.cwd = dir.path()});
    ASSERT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(e2e::read_file(dir / "got.vcf"), expected_front());
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// The longest name a directory takes is a valid output: its temporary name is shortened.
TEST(OutputFiles, LongestName_Replaced) {
    temp_dir dir;
    for (const std::string &name : {std::string(251, 'n') + ".vcf", std::string(240, 'n') + ".vcf"}) {
        e2e::write_file(dir / name, precious);
        e2e::result r = e2e::run_plugin({"--no-version", "-d", dups, "-o", dir / name, front});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(e2e::read_file(dir / name), expected_front());
    }
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A file size limit reached while a regular file is written, its signal ignored (the write
// fails as on a full disk) or left to its default action (which would end the process unseen):
// the run stops naming the output, and the file it was to replace stays.
TEST(OutputFiles, FileSizeLimit_ExistingOutputsUnchangedAndNamed) {
    for (const char *trap : {"trap '' XFSZ; ", ""}) {
        SCOPED_TRACE(trap);
        temp_dir dir;
        e2e::write_file(dir / "in.vcf", support::many_block_vcf());
        e2e::write_file(dir / "dups.tsv", "A\tB\n");
        for (const char *f : {"out.vcf", "report.tsv"}) e2e::write_file(dir / f, precious);
        const std::string limited = std::string(trap) + "ulimit -f 64; BCFTOOLS_PLUGINS=\"$1\" \"$2\" ";
        e2e::result main =
            e2e::run_command({"bash", "-c", limited + "+breltaphase -d dups.tsv -o out.vcf in.vcf", "-",
                              PLUGIN_DIR, e2e::bcftools_program()},
                             {.cwd = dir.path()});
        EXPECT_EQ(main.status, 255);
        EXPECT_EQ(support::last_line(main.err), "Unable to write to output VCF file\n") << main.err;
        EXPECT_NE(main.err.find("Error: cannot write to out.vcf: file size limit exceeded\n"),
                  std::string::npos)
            << main.err;
        e2e::result stats = e2e::run_command(
            {"bash", "-c", limited + "+breltaphase-stats --window 1 -d dups.tsv -o report.tsv in.vcf", "-",
             PLUGIN_DIR, e2e::bcftools_program()},
            {.cwd = dir.path()});
        EXPECT_EQ(stats.status, 255);
        EXPECT_EQ(support::last_line(stats.err),
                  "Error: cannot write to report.tsv: file size limit exceeded\n")
            << stats.err;
        for (const char *f : {"out.vcf", "report.tsv"}) EXPECT_EQ(e2e::read_file(dir / f), precious) << f;
        EXPECT_TRUE(temporaries(dir.path()).empty());
    }
}

// Two outputs with their indexes replaced by a run whose commit meets, at each of its renames, a
// signal (held until every output is renamed) or a failure (which stops the run saying how far
// it went): every output ends old or new, and never beside an index not its own. strace makes
// the rename syscalls fail or the signal arrive.
TEST(OutputFiles, CommitInterruptedAtEachRename_NoOutputWithAnotherIndex) {
    if (e2e::run_command({"strace", "-o", "/dev/null", "true"}).status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    temp_dir dir;
    const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "a"),
                      b = e2e::make_indexed(front, dir, "vcf.gz", "b");
    const std::vector<std::string> outputs = {"/a.phased.vcf.gz", "/b.phased.vcf.gz"};
    const auto args = [&](const std::string &out) {
        return std::vector<std::string>{"--no-version", "-d", dups, "-Oz", "-W", "-o", out, a, b};
    };
    fs::create_directory(dir / "new");
    ASSERT_EQ(e2e::run_plugin(args(dir / "new")).status, 0);
    const std::string syscalls = "rename,renameat,renameat2";
    // Per output: its index set aside, the data file renamed, its index renamed.
    for (const char *fault : {"signal=SIGTERM", "error=EIO"}) {
        for (int n = 1; n <= 6; n++) {
            SCOPED_TRACE(std::string(fault) + " at rename " + std::to_string(n));
            fs::remove_all(dir / "out");
            fs::create_directory(dir / "out");
            for (const std::string &o : outputs)
                for (const std::string &f : {o, o + ".csi"}) e2e::write_file(dir / "out" + f, precious);
            // The shell tells the status of a run ended by a signal, which strace takes on itself.
            std::vector<std::string> argv{"bash",
                                          "-c",
                                          "\"$@\"; echo $?",
                                          "-",
                                          "env",
                                          std::string("BCFTOOLS_PLUGINS=") + PLUGIN_DIR,
                                          "strace",
                                          "-f",
                                          "-qq",
                                          "-o",
                                          "/dev/null",
                                          "-e",
                                          "trace=" + syscalls,
                                          "-e",
                                          "inject=" + syscalls + ":" + fault + ":when=" + std::to_string(n),
                                          e2e::bcftools_program(),
                                          "+breltaphase"};
            for (const std::string &arg : args(dir / "out")) argv.push_back(arg);
            e2e::result r = e2e::run_command(argv);
            const bool signalled = std::string(fault).starts_with("signal");
            EXPECT_EQ(r.out, std::to_string(signalled ? 128 + SIGTERM : 255) + "\n") << r.err;
            if (!signalled) EXPECT_NE(r.err.find("Error: cannot rename "), std::string::npos) << r.err;
            for (const std::string &o : outputs) {
                const std::string data = e2e::read_file(dir / "out" + o);
                const std::string index =
                    fs::exists(dir / "out" + o + ".csi") ? e2e::read_file(dir / "out" + o + ".csi") : "";
                const bool is_new = data == e2e::read_file(dir / "new" + o);
                const std::string new_index = e2e::read_file(dir / "new" + o + ".csi");
                if (signalled) {
                    EXPECT_TRUE(is_new && index == new_index) << o;
                } else if (is_new) {
                    EXPECT_TRUE(index == new_index || index.empty()) << o;
                } else {
                    EXPECT_EQ(data, precious) << o;
                    EXPECT_EQ(index, precious) << o;
                }
            }
            EXPECT_TRUE(temporaries(dir.path()).empty());
        }
    }
}

// A run stopped by a signal while it writes: its input a FIFO fed with many records and then
// left open, so that the run waits in the middle of its output.
struct stopped_run {
    const char *name;
    int signal;
    bool temporary_left;  // SIGKILL cannot be caught: its temporary file stays
};

class StoppedRun : public testing::TestWithParam<stopped_run> {};

TEST_P(StoppedRun, ExistingOutputUnchanged) {
    temp_dir dir;
    std::string records = e2e::vcf_header({{"chr1", 248956422}}, {"A", "B"});
    for (int i = 0; i < 20000; i++)
        records += "chr1\t" + std::to_string(100 + i) + "\t.\tA\tG\t.\tPASS\t.\tGT:AS\t0|1:1\t1|0:1\n";
    e2e::write_file(dir / "records.vcf", records);
    e2e::write_file(dir / "out.vcf", precious);
    const std::string script =
        // Job control on: else a job started with & ignores SIGINT.
        "set -m; mkfifo in.vcf && exec 3<>in.vcf\n"
        "BCFTOOLS_PLUGINS=\"$1\" \"$2\" +breltaphase -d \"$3\" -o out.vcf in.vcf & pid=$!\n"
        "cat records.vcf >&3\n"
        "for i in $(seq 300); do\n"
        "  [ -n \"$(find . -name '.out.vcf.tmp-*' -size +16k)\" ] && break; sleep 0.05\n"
        "done\n"
        "kill -" +
        std::to_string(GetParam().signal) + " $pid; wait $pid; echo $?\n";
    e2e::result r = e2e::run_command({"bash", "-c", script, "-", PLUGIN_DIR, e2e::bcftools_program(), dups},
                                     {.cwd = dir.path()});
    EXPECT_EQ(r.out, std::to_string(128 + GetParam().signal) + "\n") << r.err;
    EXPECT_EQ(e2e::read_file(dir / "out.vcf"), precious);
    EXPECT_EQ(temporaries(dir.path()).size(), GetParam().temporary_left ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         testing::Values(stopped_run{"Kill", SIGKILL, true},
                                         stopped_run{"Term", SIGTERM, false},
                                         stopped_run{"Interrupt", SIGINT, false},
                                         stopped_run{"Hangup", SIGHUP, false}),
                         [](const testing::TestParamInfo<stopped_run> &info) { return info.param.name; });

}  // namespace
