// The host utility routines: write modes, index options, index set-up and fatal errors.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bcftools.h"
#include "hts_files.h"
#include "hts_owners.h"
#include "support.h"

namespace {

using e2e::index_kind;

// Death-test matcher for the whole of standard error, not a regular expression over it.
testing::Matcher<const std::string &> stderr_is(const std::string &text) { return text; }

// ---------------------------------------------------------------------------------------------
// Write modes

struct wmode_case {
    // Bit 1 of the type asks for compression: in the cases below 2 gives "w" and 3 gives "wz",
    // while 4 gives "wbu" and 5 gives "wb". The ending of the name can still override all of this.
    int file_type;
    const char *fname;  // null: standard output
    int clevel;
    const char *mode;
};

class SetWmode : public testing::TestWithParam<wmode_case> {};

TEST_P(SetWmode, TypeNameAndLevel_GiveMode) {
    const wmode_case &c = GetParam();
    char dst[8];
    // Filling the buffer with 'X' makes the comparison depend on set_wmode writing its own
    // terminating NUL; a zeroed buffer would hide a missing one. The longest modes expected, such
    // as "wbu" and "wb5", need four of the eight bytes.
    memset(dst, 'X', sizeof dst);
    set_wmode(dst, c.file_type, c.fname, c.clevel);
    EXPECT_STREQ(dst, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetWmode,
    testing::Values(
        // The type alone, without a name.
        wmode_case{2, nullptr, -1, "w"}, wmode_case{3, nullptr, -1, "wz"}, wmode_case{4, nullptr, -1, "wbu"},
        wmode_case{5, nullptr, -1, "wb"}, wmode_case{1, nullptr, -1, "wz"}, wmode_case{0, nullptr, -1, "w"},
        // A recognised ending overrides the type, whatever its case.
        wmode_case{2, "x.BCF", -1, "wb"}, wmode_case{4, "x.bcf", -1, "wb"}, wmode_case{3, "x.vcf", -1, "w"},
        wmode_case{2, "x.vcf.gz", -1, "wz"}, wmode_case{5, "x.VCF.BGZ", -1, "wz"},
        wmode_case{4, ".vcf", -1, "w"}, wmode_case{5, ".bcf", -1, "wb"},
        // An unknown ending keeps the type.
        wmode_case{5, "x.txt", -1, "wb"}, wmode_case{4, "x.gz", -1, "wbu"}, wmode_case{2, "", -1, "w"},
        // A seven-character name is never compared with ".vcf.bgz".
        wmode_case{4, "vcf.bgz", -1, "wbu"}, wmode_case{4, "a.vcf.bgz", -1, "wz"},
        wmode_case{4, ".vcf.gz", -1, "wz"}, wmode_case{4, "vcf.gz", -1, "wbu"},
        // Only the part before the first "##idx##" names the file.
        wmode_case{3, "out.vcf.gz##idx##out.csi", -1, "wz"}, wmode_case{2, "out.bcf##idx##x.vcf", -1, "wb"},
        wmode_case{5, "out.vcf##idx##a##idx##b.bcf", -1, "w"},
        // Levels 0 to 9 are appended; any other value is no level.
        wmode_case{4, "x.bcf", 5, "wb5"}, wmode_case{2, nullptr, 5, "w5"}, wmode_case{3, nullptr, 0, "wz0"},
        wmode_case{5, nullptr, 9, "wb9"}, wmode_case{3, nullptr, 10, "wz"}, wmode_case{3, nullptr, -1, "wz"},
        wmode_case{3, nullptr, -2, "wz"}));

// The ending matters here: "x.out" is not recognised, so type 4 stays "wbu" and cannot take a
// level. With "x.bcf" the same type turns into "wb" first, and level 5 then gives "wb5" in the
// cases above.
TEST(SetWmode, LevelOnUncompressedBcf_StopsNamingLevelAndFile) {
    char dst[8];
    EXPECT_EXIT(set_wmode(dst, 4, "x.out", 1), testing::ExitedWithCode(255),
                stderr_is("Error: compression level (1) cannot be set on uncompressed streams (x.out)\n"));
}

// A null name means standard output and has to appear as "-" in the message. The call exits inside
// the death test's child process, so the test program itself carries on.
TEST(SetWmode, LevelOnUncompressedStdout_StopsNamingDash) {
    char dst[8];
    EXPECT_EXIT(set_wmode(dst, 4, nullptr, 5), testing::ExitedWithCode(255),
                stderr_is("Error: compression level (5) cannot be set on uncompressed streams (-)\n"));
}

struct wmode2_case {
    int file_type;
    const char *fname;
    const char *mode;
};

class HtsBcfWmode2 : public testing::TestWithParam<wmode2_case> {};

TEST_P(HtsBcfWmode2, TypeAndName_GiveMode) {
    const wmode2_case &c = GetParam();
    EXPECT_STREQ(hts_bcf_wmode2(c.file_type, c.fname), c.mode);
}

// These modes carry no level. Type 4 becomes "wb" through "a.Bcf" but stays "wbu" with "a.bcf.gz",
// because ".bcf.gz" is not a recognised ending. For "a##idx##b.bcf" only "a" is looked at, so type
// 2 keeps "w" although the index name ends in ".bcf".
INSTANTIATE_TEST_SUITE_P(Modes, HtsBcfWmode2,
                         testing::Values(wmode2_case{4, nullptr, "wbu"}, wmode2_case{4, "a.Bcf", "wb"},
                                         wmode2_case{5, "a.vcf", "w"}, wmode2_case{2, "a.vcf.bgz", "wz"},
                                         wmode2_case{3, "a.bgz", "wz"}, wmode2_case{2, "a##idx##b.bcf", "w"},
                                         wmode2_case{4, "a.bcf.gz", "wbu"}));

TEST(HtsBcfWmode, EachType_GivesItsMode) {
    // Only the exact value 4 gives uncompressed BCF. Values that hold bit 4 along with others,
    // such as 6 (4 + 2) and 12 (8 + 4), give "wb", and 0 falls back to plain "w".
    const struct {
        int file_type;
        const char *mode;
    } cases[] = {{0, "w"},  {1, "wz"}, {2, "w"},  {3, "wz"}, {4, "wbu"},
                 {5, "wb"}, {6, "wb"}, {7, "wb"}, {12, "wb"}};
    for (const auto &c : cases) EXPECT_STREQ(hts_bcf_wmode(c.file_type), c.mode) << "type " << c.file_type;
}

// ---------------------------------------------------------------------------------------------
// Option words

TEST(WriteIndexParse, Arguments_GiveIndexRequest) {
    // A request is 128 plus the index format, 0 for CSI and 2 for TBI, so that even CSI differs
    // from 0, the answer for an unknown word. One leading "=" is dropped: "=tbi" gives 130, but
    // "==tbi" leaves "=tbi" and gives 0. A null argument asks for the default CSI, whereas an
    // empty one is refused.
    const struct {
        const char *arg;
        int request;
    } cases[] = {{nullptr, 128}, {"csi", 128}, {"=csi", 128}, {"tbi", 130}, {"=tbi", 130},
                 {"CSI", 0},     {"TBI", 0},   {"bai", 0},    {"=bai", 0},  {"", 0},
                 {"=", 0},       {"csi ", 0},  {"tbix", 0},   {"==tbi", 0}};
    for (const auto &c : cases) {
        // The parser takes a writable string, so each literal is copied first. Null must be passed
        // on as null, since turning it into "" would test the refused case instead of the default.
        std::string copy = c.arg ? c.arg : "";
        EXPECT_EQ(write_index_parse(c.arg ? copy.data() : nullptr), c.request) << (c.arg ? c.arg : "(null)");
    }
}

TEST(ParseOverlapOption, Arguments_GiveOverlapMode) {
    // Words match whole and in either case, and digits match as text, not as numbers: "00" and
    // "+1" give -1 although their values would be 0 and 1. A part of a word ("po") or a longer one
    // ("posx") gives -1 too.
    const struct {
        const char *arg;
        int mode;
    } cases[] = {{"pos", 0},     {"POS", 0},     {"0", 0},     {"record", 1}, {"Record", 1}, {"1", 1},
                 {"variant", 2}, {"VARIANT", 2}, {"2", 2},     {"3", -1},     {"00", -1},    {"1 ", -1},
                 {"+1", -1},     {"", -1},       {"posx", -1}, {"po", -1},    {"-1", -1}};
    for (const auto &c : cases) EXPECT_EQ(parse_overlap_option(c.arg), c.mode) << '"' << c.arg << '"';
}

// ---------------------------------------------------------------------------------------------
// Index set-up on real outputs

using support::temp_dir;

// A one-sample header with one contig.
hts::hdr_ptr make_header() {
    hts::hdr_ptr hdr(bcf_hdr_init("w"));
    bcf_hdr_append(hdr.get(), "##contig=<ID=chr1,length=1000>");
    bcf_hdr_append(hdr.get(), "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    bcf_hdr_add_sample(hdr.get(), "S1");
    // Lines and samples added to a header reach its lookup tables only with a sync, and both
    // parsing and writing the record below rely on those tables.
    if (bcf_hdr_sync(hdr.get()) < 0) throw std::runtime_error("cannot sync the header");
    return hdr;
}

// The helper returns void because a failed ASSERT leaves by a plain return. It ends only this
// helper, and the calling test goes on to its next check.
void write_one_record(htsFile *fh, bcf_hdr_t *hdr) {
    hts::rec_ptr rec(bcf_init());
    kstring_t line = KS_INITIALIZE;
    kputs("chr1\t10\t.\tA\tG\t.\t.\t.\tGT\t0|1", &line);
    // vcf_parse splits the text in place, which is why the line is built in a kstring and not
    // passed as a literal.
    ASSERT_EQ(vcf_parse(&line, hdr, rec.get()), 0);
    ks_free(&line);
    ASSERT_EQ(bcf_write(fh, hdr, rec.get()), 0);
}

struct index_case {
    const char *file;    // the output file created in the scratch directory
    const char *mode;    // its write mode
    bool explicit_name;  // the name carries "##idx##" and the index path
    // Same numbers as write_index_parse returns: 128 for CSI, 130 for TBI.
    int idx_fmt;
    const char *index;  // the index name expected, relative to the scratch directory
    const char *kind;   // the index written by bcf_idx_save
};

class InitIndex2 : public testing::TestWithParam<index_case> {};

// The order of calls is part of what is tested. The header is written before the index is set up,
// because indexing starts from the file position after it; records written later are added to the
// index as they go out; and the index is saved while the file is still open.
TEST_P(InitIndex2, Request_NamesAndWritesIndex) {
    const index_case &c = GetParam();
    temp_dir dir;
    // With an explicit name the result looks like "DIR/out.vcf.gz##idx##DIR/my.tbi". Both halves
    // carry the scratch directory, so neither file lands in the working directory.
    const std::string fname = dir / c.file + (c.explicit_name ? "##idx##" + dir / c.index : "");
    htsFile *fh = hts_open(fname.c_str(), c.mode);
    ASSERT_NE(fh, nullptr);
    auto hdr = make_header();
    ASSERT_EQ(bcf_hdr_write(fh, hdr.get()), 0);

    char *idx_fname = nullptr;
    ASSERT_EQ(init_index2(fh, hdr.get(), fname.c_str(), &idx_fname, c.idx_fmt), 0);
    ASSERT_NE(idx_fname, nullptr);
    EXPECT_EQ(std::string(idx_fname), dir / c.index);
    write_one_record(fh, hdr.get());
    EXPECT_EQ(bcf_idx_save(fh), 0);
    EXPECT_EQ(hts_close(fh), 0);
    // The name alone cannot tell the kind: the row with "my.csi" and request 130 expects "TBI",
    // and "my.TBI" with 128 expects CSI.
    EXPECT_EQ(index_kind(idx_fname), c.kind);
    // hts_open was given the whole text, marker included, so this shows that the data file bears
    // only the part before the marker.
    EXPECT_TRUE(std::filesystem::exists(dir / c.file));
    // The caller owns the index name. htslib keeps the pointer it is given until bcf_idx_save, so
    // the name may be freed only after the save.
    free(idx_fname);
}

// The rows are named by their position, since file names repeat among them and contain dots, which
// GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Outputs, InitIndex2,
    testing::Values(index_case{"out.vcf.gz", "wz", false, 130, "out.vcf.gz.tbi", "TBI"},
                    index_case{"out.vcf.gz", "wz", false, 128, "out.vcf.gz.csi", "CSI min_shift 14"},
                    // A TBI request on BCF silently stays CSI.
                    index_case{"out.bcf", "wb", false, 130, "out.bcf.csi", "CSI min_shift 14"},
                    index_case{"out.bcf", "wb", false, 128, "out.bcf.csi", "CSI min_shift 14"},
                    // An explicit name decides the index format by its exact ".tbi" ending only.
                    index_case{"out.vcf.gz", "wz", true, 128, "my.tbi", "TBI"},
                    index_case{"out.vcf.gz", "wz", true, 128, "my.TBI", "CSI min_shift 14"},
                    index_case{"out.vcf.gz", "wz", true, 130, "my.csi", "TBI"},
                    index_case{"out.vcf.gz", "wz", true, 128, "my.idx", "CSI min_shift 14"}),
    [](const testing::TestParamInfo<index_case> &info) { return "case" + std::to_string(info.index); });

TEST(InitIndex2, ExplicitIndexName_IsTextAfterFirstMarker) {
    temp_dir dir;
    const std::string out = dir / "o.vcf.gz";
    htsFile *fh = hts_open(out.c_str(), "wz");
    ASSERT_NE(fh, nullptr);
    auto hdr = make_header();
    ASSERT_EQ(bcf_hdr_write(fh, hdr.get()), 0);
    // The index name holds a marker of its own, so the full name has two. Splitting at the last
    // one would give "b.tbi" as the index; splitting at the first keeps "a##idx##b.tbi" whole. Its
    // ".tbi" ending then turns the CSI request 128 into a TBI index.
    const std::string index = dir / "a##idx##b.tbi";
    const std::string fname = out + "##idx##" + index;
    char *idx_fname = nullptr;
    ASSERT_EQ(init_index2(fh, hdr.get(), fname.c_str(), &idx_fname, 128), 0);
    EXPECT_STREQ(idx_fname, index.c_str());
    write_one_record(fh, hdr.get());
    EXPECT_EQ(bcf_idx_save(fh), 0);
    EXPECT_EQ(hts_close(fh), 0);
    EXPECT_EQ(index_kind(index), "TBI");
    free(idx_fname);
}

TEST(InitIndex2, NoRequestOrNoName_LeavesIndexNameUntouched) {
    temp_dir dir;
    const std::string out = dir / "o.vcf.gz";
    htsFile *fh = hts_open(out.c_str(), "wz");
    ASSERT_NE(fh, nullptr);
    auto hdr = make_header();
    ASSERT_EQ(bcf_hdr_write(fh, hdr.get()), 0);

    char sentinel[] = "untouched";
    // Request 0 succeeds with any name, as there is nothing to do. A request with no usable file
    // name, whether null, empty or "-", returns -1. No row sets up an index, so a single open file
    // can serve them all.
    const struct {
        const char *fname;
        int idx_fmt;
        int ret;
    } cases[] = {{out.c_str(), 0, 0}, {nullptr, 0, 0},    {"-", 0, 0},   {"-", 128, -1},
                 {"-", 130, -1},      {nullptr, 128, -1}, {"", 130, -1}, {"", 128, -1}};
    for (const auto &c : cases) {
        // The pointer is set again for each row, and the check below compares addresses, not text,
        // so even a new copy of the same word would be noticed.
        char *idx_fname = sentinel;
        EXPECT_EQ(init_index2(fh, hdr.get(), c.fname, &idx_fname, c.idx_fmt), c.ret)
            << (c.fname ? c.fname : "(null)") << " " << c.idx_fmt;
        EXPECT_EQ(idx_fname, sentinel);
    }
    EXPECT_EQ(hts_close(fh), 0);
    EXPECT_FALSE(std::filesystem::exists(out + ".csi"));
    EXPECT_FALSE(std::filesystem::exists(out + ".tbi"));
}

// There is no format argument here, and the result is 0 even for a real BCF name, which
// init_index2 would index on request 128. A record is written before closing to show that no index
// appears afterwards either.
TEST(InitIndex, NeverSetsUpAnIndex) {
    temp_dir dir;
    const std::string out = dir / "o.bcf";
    htsFile *fh = hts_open(out.c_str(), "wb");
    ASSERT_NE(fh, nullptr);
    auto hdr = make_header();
    ASSERT_EQ(bcf_hdr_write(fh, hdr.get()), 0);
    char sentinel[] = "untouched";
    // The cast gives the list a single element type; a bare nullptr beside the strings would not
    // compile.
    for (const char *fname : {out.c_str(), "-", static_cast<const char *>(nullptr)}) {
        char *idx_fname = sentinel;
        EXPECT_EQ(init_index(fh, hdr.get(), fname, &idx_fname), 0);
        EXPECT_EQ(idx_fname, sentinel);
    }
    write_one_record(fh, hdr.get());
    EXPECT_EQ(hts_close(fh), 0);
    EXPECT_FALSE(std::filesystem::exists(out + ".csi"));
}

// ---------------------------------------------------------------------------------------------
// Fatal errors

TEST(Error, Message_PrintedVerbatimAndExit255) {
    EXPECT_EXIT(error("Failed to read %s: %d%%\n", "x.vcf", 5), testing::ExitedWithCode(255),
                stderr_is("Failed to read x.vcf: 5%\n"));
    // Nothing is added: no newline when the message has none.
    EXPECT_EXIT(error("no newline"), testing::ExitedWithCode(255), stderr_is("no newline"));
}

// errno is cleared within the statement itself, as a value left by an earlier call would add
// system text. Unlike error(), this routine ends the line on its own: the format passed here has
// no newline.
TEST(ErrorErrno, ErrnoZero_EndsWithBareNewline) {
    EXPECT_EXIT(
        {
            errno = 0;
            error_errno("Could not open %s", "a.txt");
        },
        testing::ExitedWithCode(255), stderr_is("Could not open a.txt\n"));
}

TEST(ErrorErrno, ErrnoSet_AppendsSystemText) {
    EXPECT_EXIT(
        {
            errno = ENOENT;
            error_errno("Could not open %s", "a.txt");
        },
        testing::ExitedWithCode(255), stderr_is("Could not open a.txt: No such file or directory\n"));
    // The expected text comes from strerror, so this case does not depend on the C library's
    // wording.
    EXPECT_EXIT(
        {
            errno = EACCES;
            error_errno("[%s] cannot write", "run");
        },
        testing::ExitedWithCode(255),
        stderr_is(std::string("[run] cannot write: ") + strerror(EACCES) + "\n"));
}

}  // namespace
