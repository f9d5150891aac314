// Which outputs are written under a temporary name and which in place, and what becomes of the
// temporary files: renamed on commit, removed when the run ends without it.
#include "staged_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using support::temp_dir;

// What lies under the name before the run, in a fresh directory.
enum class before { nothing, file, read_only_file, link_to_file, fifo, directory };

// One row of the table: what to put at the name, and whether stage() should then hand back a
// temporary path (true) or the name itself (false).
struct stage_case {
    const char *label;
    std::string name;  // {dir}/... or a name as given
    before what;
    bool staged;
};

// GoogleTest prints a parameter through this operator in its messages; without it a failing row
// would show as raw bytes.
std::ostream &operator<<(std::ostream &os, const stage_case &c) { return os << c.label; }

class Stage : public testing::TestWithParam<stage_case> {};

TEST_P(Stage, TemporaryBesideItOrTheNameItself) {
    const stage_case &c = GetParam();
    temp_dir dir;
    std::string name = c.name;
    // Drops the five characters of the placeholder: "{dir}/out.vcf" becomes the fresh directory's
    // path plus "/out.vcf". "-" and "/dev/null" go through unchanged.
    if (name.rfind("{dir}", 0) == 0) name = dir.path() + name.substr(5);
    switch (c.what) {
        case before::nothing: break;
        case before::file: support::write_file(name, "old\n"); break;
        case before::read_only_file:
            support::write_file(name, "old\n");
            chmod(name.c_str(), 0444);
            break;
        case before::link_to_file:
            // The target exists and is writable, so the in-place result expected here comes from
            // the name being a link, not from failing access.
            support::write_file(dir / "target", "old\n");
            fs::create_symlink(dir / "target", name);
            break;
        case before::fifo: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
        case before::directory: fs::create_directory(name); break;
    }
    // Root may write to a read-only file: staging follows access(), as an in-place open would.
    const bool writable = access(name.c_str(), W_OK) == 0 || c.what == before::nothing;
    // Declared after dir, so destroyed before it: the uncommitted temporary goes while its
    // directory still exists.
    breltaphase::staged_files staged(2);
    const std::string path = staged.stage(name);
    // A read-only row marked staged ends here for an ordinary user, as access() refuses mode 0444,
    // and goes on to the checks below for root.
    if (!c.staged || !writable) {
        EXPECT_EQ(path, name);
        return;
    }
    ASSERT_NE(path, name);
    // The same directory means the same file system, which rename() needs to replace the output in
    // one step.
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(name).parent_path());
    // rfind(prefix, 0) looks at position 0 alone, so this is a "starts with" test: for out.vcf the
    // name must begin ".out.vcf.tmp-", with the rest left open.
    EXPECT_EQ(fs::path(path).filename().string().rfind("." + fs::path(name).filename().string() + ".tmp-", 0),
              0u)
        << path;
    // stage() has to create the file itself, empty, before the caller writes anything.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(support::read_file(path), "");
}

// The labels become part of the test names, so each must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stage,
    testing::Values(stage_case{"NewFile_Staged", "{dir}/out.vcf", before::nothing, true},
                    stage_case{"ExistingFile_Staged", "{dir}/out.vcf", before::file, true},
                    stage_case{"ReadOnlyFile_InPlaceUnlessWritable", "{dir}/out.vcf", before::read_only_file,
                               true},
                    stage_case{"SymbolicLink_InPlace", "{dir}/out.vcf", before::link_to_file, false},
                    stage_case{"Fifo_InPlace", "{dir}/out.fifo", before::fifo, false},
                    stage_case{"Directory_InPlace", "{dir}/out", before::directory, false},
                    stage_case{"MissingDirectory_InPlace", "{dir}/no-such/out.vcf", before::nothing, false},
                    stage_case{"StandardOutput_InPlace", "-", before::nothing, false},
                    stage_case{"Device_InPlace", "/dev/null", before::nothing, false}),
    [](const testing::TestParamInfo<stage_case> &info) { return info.param.label; });

TEST(StagedFiles, Commit_RenamesInOrderWithThePermissionsOfTheFileReplaced) {
    temp_dir dir;
    support::write_file(dir / "out.vcf", "old\n");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so the last check can
    // tell a carried-over mode from a default one.
    chmod((dir / "out.vcf").c_str(), 0640);
    breltaphase::staged_files staged(2);
    const std::string data = staged.stage(dir / "out.vcf"), index = staged.stage(dir / "out.vcf.tbi", ".tbi");
    EXPECT_TRUE(index.ends_with(".tbi")) << index;
    support::write_file(data, "new\n");
    support::write_file(index, "index\n");
    // Both temporaries are fully written by now, yet the output must keep its old content until
    // commit().
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "old\n");
    staged.commit();
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "new\n");
    EXPECT_EQ(support::read_file(dir / "out.vcf.tbi"), "index\n");
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(fs::status(dir / "out.vcf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(StagedFiles, NoCommit_TemporariesRemovedAndOutputKept) {
    temp_dir dir;
    support::write_file(dir / "out.vcf", "old\n");
    // Outlives the inner block, whose end destroys the uncommitted staged_files; the path is still
    // needed to look for the file afterwards.
    std::string data;
    {
        breltaphase::staged_files staged(1);
        data = staged.stage(dir / "out.vcf");
        support::write_file(data, "half\n");
    }
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "old\n");
}

// error() ends the process with exit(): the exit hook removes what the run left.
TEST(StagedFilesDeathTest, ErrorExit_TemporariesRemoved) {
    temp_dir dir;
    support::write_file(dir / "out.vcf", "old\n");
    // The statement runs in a child process, and exit() skips the destructors of local objects, so
    // neither staged nor dir cleans up there.
    EXPECT_EXIT(
        {
            breltaphase::staged_files staged(1);
            support::write_file(staged.stage(dir / "out.vcf"), "half\n");
            exit(255);
        },
        testing::ExitedWithCode(255), "");
    // The temporary's name was chosen in the child and is unknown here, so the whole directory is
    // listed; the iterator also yields names with a leading dot.
    for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "out.vcf");
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "old\n");
}

}  // namespace
