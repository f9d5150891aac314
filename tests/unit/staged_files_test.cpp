// Which outputs are written under a temporary name and which in place, and what becomes of the
// temporary files: renamed on commit, removed when the run ends without it.
#include "staged_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using support::temp_dir;

// What lies under the name before the run, in a fresh directory.
enum class before {
    // The name is left absent; the cases for "-", /dev/null and a path in a missing directory use
    // this too, as the test creates nothing for them.
    nothing,
    file,
    read_only_file,
    link_to_file,
    // Two hops, both relative: out.vcf names hop, which names sub/target, so each has to be
    // resolved against the directory that holds the link.
    relative_link,
    dangling_link,
    fifo,
    directory
};

// One row of the table: what to put under a name, and whether stage() should then answer with a
// temporary name or the name itself.
struct stage_case {
    const char *label;
    std::string name;  // {dir}/... or a name as given
    before what;
    bool staged;
    // Needed for the link cases, where the commit renames over the file at the end of the links
    // and the link itself stays.
    std::string replaced = {};  // the file renamed over, when not the name itself: {dir}/...
};

// GoogleTest prints a parameter through this operator, so a failure shows the label.
std::ostream &operator<<(std::ostream &os, const stage_case &c) { return os << c.label; }

class Stage : public testing::TestWithParam<stage_case> {};

// Puts what the case asks for under the name, stages it, then takes one of two paths: stage()
// gives back the name itself and the test ends, or it gives a temporary file whose place, name and
// content are checked before and after the commit.
TEST_P(Stage, TemporaryBesideItOrTheNameItself) {
    const stage_case &c = GetParam();
    temp_dir dir;
    std::string name = c.name;
    // rfind() from position 0 tests for a prefix. Dropping its 5 characters turns {dir}/out.vcf
    // into the directory's path plus /out.vcf, while "-" and /dev/null go through as they stand.
    if (name.rfind("{dir}", 0) == 0) name = dir.path() + name.substr(5);
    switch (c.what) {
        case before::nothing: break;
        case before::file: support::write_file(name, "old\n"); break;
        case before::read_only_file:
            support::write_file(name, "old\n");
            chmod(name.c_str(), 0444);
            break;
        case before::link_to_file:
            support::write_file(dir / "target", "old\n");
            fs::create_symlink(dir / "target", name);
            break;
        case before::relative_link:
            fs::create_directory(dir / "sub");
            support::write_file(dir / "sub/target", "old\n");
            fs::create_symlink("sub/target", dir / "hop");
            fs::create_symlink("hop", name);  // a link to a link
            break;
        case before::dangling_link: fs::create_symlink(dir / "new-target", name); break;
        case before::fifo: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
        case before::directory: fs::create_directory(name); break;
    }
    // Root may write to a read-only file: staging follows access(), as an in-place open would.
    const bool writable =
        access(name.c_str(), W_OK) == 0 || c.what == before::nothing || c.what == before::dangling_link;
    breltaphase::staged_files staged(2);
    const std::string path = staged.stage(name);
    // The read-only case expects staging, yet ends here for an ordinary user, whom access()
    // refuses; as root it goes on to the checks below. access() also fails for an absent name and
    // for a link whose target is absent, which is why those two count as writable above.
    if (!c.staged || !writable) {
        EXPECT_EQ(path, name);
        return;
    }
    ASSERT_NE(path, name);
    // The 5 characters of {dir} are cut off without a check, so a non-empty replaced has to start
    // with them.
    const fs::path replaced =
        c.replaced.empty() ? fs::path(name) : fs::path(dir.path() + c.replaced.substr(5));
    // The temporary must share the directory of the file it replaces, not that of the link:
    // rename() cannot move a file to another file system.
    EXPECT_EQ(fs::path(path).parent_path(), replaced.parent_path());
    const std::string base = replaced.filename().string(), temp = fs::path(path).filename().string();
    // Within the longest name a directory takes, the whole base kept where it fits.
    EXPECT_LE(temp.size(), static_cast<size_t>(NAME_MAX)) << temp;
    // With a NAME_MAX of 255, up to 239 bytes of the base are kept. A base of 239 (235 n's and
    // .vcf) stays whole and must be followed by .tmp-, 245 bytes with the leading dot; a base of
    // 255 is cut to its first 239, and where .tmp- follows is left open.
    EXPECT_EQ(
        temp.rfind("." + base.substr(0, NAME_MAX - 16) + (base.size() > NAME_MAX - 16 ? "" : ".tmp-"), 0), 0u)
        << path;
    EXPECT_NE(temp.find(".tmp-"), std::string::npos) << temp;
    // stage() has already created the file, empty, before anything is written to it.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(support::read_file(path), "");
    support::write_file(path, "new\n");
    staged.commit();
    EXPECT_EQ(support::read_file(replaced), "new\n");
    // A rename over the link's own name would have put a regular file in its place.
    if (c.what == before::link_to_file || c.what == before::relative_link) EXPECT_TRUE(fs::is_symlink(name));
}

// The labels become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stage,
    testing::Values(stage_case{"NewFile_Staged", "{dir}/out.vcf", before::nothing, true},
                    stage_case{"ExistingFile_Staged", "{dir}/out.vcf", before::file, true},
                    stage_case{"ReadOnlyFile_InPlaceUnlessWritable", "{dir}/out.vcf", before::read_only_file,
                               true},
                    stage_case{"SymbolicLink_BesideItsTarget", "{dir}/out.vcf", before::link_to_file, true,
                               "{dir}/target"},
                    stage_case{"RelativeLinkToLink_BesideTheLastTarget", "{dir}/out.vcf",
                               before::relative_link, true, "{dir}/sub/target"},
                    stage_case{"LinkToNothing_BesideTheTargetItNames", "{dir}/out.vcf", before::dangling_link,
                               true, "{dir}/new-target"},
                    // 255 bytes: a valid name, whose temporary name is shortened to fit.
                    stage_case{"LongestName_ShortenedTemporary", "{dir}/" + std::string(251, 'n') + ".vcf",
                               before::file, true},
                    stage_case{"NameJustShortEnough_WholeInTemporary",
                               "{dir}/" + std::string(235, 'n') + ".vcf", before::nothing, true},
                    stage_case{"Fifo_InPlace", "{dir}/out.fifo", before::fifo, false},
                    stage_case{"Directory_InPlace", "{dir}/out", before::directory, false},
                    stage_case{"MissingDirectory_InPlace", "{dir}/no-such/out.vcf", before::nothing, false},
                    stage_case{"StandardOutput_InPlace", "-", before::nothing, false},
                    stage_case{"Device_InPlace", "/dev/null", before::nothing, false}),
    [](const testing::TestParamInfo<stage_case> &info) { return info.param.label; });

TEST(StagedFiles, Commit_RenamesInOrderWithThePermissionsOfTheFileReplaced) {
    temp_dir dir;
    support::write_file(dir / "out.vcf", "old\n");
    // 0640 differs from the mode a new file usually gets, so a commit that ignored the old file's
    // permissions would show.
    chmod((dir / "out.vcf").c_str(), 0640);
    breltaphase::staged_files staged(2);
    const std::string data = staged.stage(dir / "out.vcf"),
                      index = staged.stage_index(dir / "out.vcf.tbi", ".tbi");
    // The suffix passed to stage_index() has to end the temporary name too, after the .tmp- part.
    EXPECT_TRUE(index.ends_with(".tbi")) << index;
    support::write_file(data, "new\n");
    support::write_file(index, "index\n");
    // Until the commit, a reader of the real name still sees the old content.
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "old\n");
    staged.commit();
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "new\n");
    EXPECT_EQ(support::read_file(dir / "out.vcf.tbi"), "index\n");
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(fs::status(dir / "out.vcf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Two outputs with their indexes, one name of which cannot take its file: found before the first
// rename, so that every output stays old; or a rename that fails part-way, which says how far the
// commit went.
TEST(StagedFilesDeathTest, CommitRefused_EveryOutputOldOrTheReplacedNamed) {
    // One way for commit() to fail, with the text expected on standard error; {dir} in it is
    // replaced by the test's directory before matching.
    struct refusal {
        const char *label;
        bool directory_at_second_index;  // else: the second data file's directory made unwritable
        std::string message;
    };
    const refusal refusals[] = {
        {"DirectoryAtSecondIndex", true, "Is a directory\nNo output has been replaced\n"},
        {"SecondOutputVanishes", false,
         "No such file or directory\nReplaced already: {dir}/a.vcf.gz, "
         "{dir}/a.vcf.gz.csi\n"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.label);
        temp_dir dir;
        for (const char *f : {"a.vcf.gz", "a.vcf.gz.csi", "b.vcf.gz", "b.vcf.gz.csi"})
            support::write_file(dir / f, "old\n");
        // The statement runs in a child process, so its variables are lost but its changes on disk
        // remain for the checks below. A commit that returned would reach exit(0) and fail the
        // test, which expects status 255.
        EXPECT_EXIT(
            {
                breltaphase::staged_files staged(4);
                for (const char *out : {"a.vcf.gz", "b.vcf.gz"}) {
                    support::write_file(staged.stage(dir / out), "new\n");
                    support::write_file(staged.stage_index(dir / (std::string(out) + ".csi")), "new\n");
                }
                if (r.directory_at_second_index) {
                    // Done after staging, so that it is commit() that meets the directory; a
                    // regular file cannot be renamed over one.
                    fs::remove(dir / "b.vcf.gz.csi");
                    fs::create_directory(dir / "b.vcf.gz.csi");
                } else {
                    // The prefix picks out the second data file's temporary and not its index's,
                    // which has .csi before .tmp-. The rename then finds no source.
                    for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
                        if (e.path().filename().string().starts_with(".b.vcf.gz.tmp-")) fs::remove(e.path());
                }
                staged.commit();
                exit(0);
            },
            testing::ExitedWithCode(255), support::expand(r.message, {{"{dir}", dir.path()}}));
        // The directory is found before any rename, so the first output stays old; the missing
        // temporary is met after both of the first output's renames, so that pair is new.
        const char *first = r.directory_at_second_index ? "old\n" : "new\n";
        EXPECT_EQ(support::read_file(dir / "a.vcf.gz"), first);
        EXPECT_EQ(support::read_file(dir / "a.vcf.gz.csi"), first);
        EXPECT_EQ(support::read_file(dir / "b.vcf.gz"), "old\n");
        // In the other case this name is a directory and has no content to read. Here it stays old
        // because its rename comes after the one that failed.
        if (!r.directory_at_second_index) EXPECT_EQ(support::read_file(dir / "b.vcf.gz.csi"), "old\n");
        // Temporaries that were never renamed must be gone after the failed commit as well.
        for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST(StagedFiles, NoCommit_TemporariesRemovedAndOutputKept) {
    temp_dir dir;
    support::write_file(dir / "out.vcf", "old\n");
    // Declared outside the block so that the name can still be checked once the destructor has
    // run.
    std::string data;
    {
        // The block ends without commit(), so leaving it destroys the object and with it the
        // half-written temporary.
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
    // exit() does not unwind the stack, so the destructor of the local staged object never runs in
    // the child and cannot be what removes the file. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            breltaphase::staged_files staged(1);
            support::write_file(staged.stage(dir / "out.vcf"), "half\n");
            exit(255);
        },
        testing::ExitedWithCode(255), "");
    // A leftover temporary would appear here as a second name, whatever it was called.
    for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "out.vcf");
    EXPECT_EQ(support::read_file(dir / "out.vcf"), "old\n");
}

}  // namespace
