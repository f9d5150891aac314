// The flipped-regions line grammar, its payloads and messages, and loading a whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flipped_regions_file.h"
#include "unit_support.h"

namespace {

// Positions are 0-based here, so this is the 1-based coordinate 2147483647 less one. Open-ended
// and whole-chromosome regions end on it too.
constexpr uint32_t END = 2147483646;  // the end of the chromosome
const std::string one_based = "Could not parse reg line, expected 1-based coordinate: ";
const std::string unparsed = "Could not parse reg line: ";
const std::string beyond = "Could not parse reg line, coordinate beyond 2147483647: ";

// `ret` is 0 for a region taken, -1 for a line to skip and -2 for a line that fails. `beg` and
// `end` are 0-based and both inclusive; like `chr`, they are compared only when the line is taken.
struct reg_case {
    const char *name;
    std::string line;
    int ret;
    std::string chr;  // checked when ret is 0
    uint32_t beg, end;
    std::string message;  // the whole of standard error; with ret -2 it is the line's message
};

// The payload starts at -1, which `payload_of()` does not give for any sample in `inputs`, so a
// test can tell whether the parser wrote it.
struct parsed {
    int ret;
    std::string chr, err;
    uint32_t beg = 0, end = 0;
    int64_t payload = -1;
};

// Runs either parser, as both take the same arguments, and captures standard error around that one
// call. `usr` goes through untouched: null for the region field alone, the reader for whole lines.
template <typename Parser>
parsed parse_with(Parser parse, const std::string &line, void *usr) {
    char *chr_beg = nullptr, *chr_end = nullptr;
    parsed p;
    testing::internal::CaptureStderr();
    p.ret = parse(line.c_str(), &chr_beg, &chr_end, &p.beg, &p.end, &p.payload, usr);
    p.err = testing::internal::GetCapturedStderr();
    // `chr_end` points at the last character of the name, not past it: for "chr1" the difference
    // is 3 and the length 4. The name is copied only for a line that was taken, since the pointers
    // start out null and need not be set otherwise.
    if (p.ret == 0) p.chr.assign(chr_beg, static_cast<size_t>(chr_end - chr_beg + 1));
    return p;
}

class RegionField : public testing::TestWithParam<reg_case> {};

TEST_P(RegionField, Parsed_AsTheLineSays) {
    const reg_case &c = GetParam();
    parsed p = parse_with(breltaphase::regidx_parse_reg2, c.line, nullptr);
    EXPECT_EQ(p.ret, c.ret);
    // An empty `message` demands silence. Otherwise standard error must hold the prefix, the line
    // as given and a newline, nothing more.
    EXPECT_EQ(p.err, c.message.empty() ? "" : c.message + c.line + "\n");
    if (c.ret == 0) {
        EXPECT_EQ(p.chr, c.chr);
        EXPECT_EQ(p.beg, c.beg);
        EXPECT_EQ(p.end, c.end);
    }
}

// Coordinates are cut to whole numbers first, then checked, then made 0-based. So 1.9-3.5 becomes
// 1-3 and gives 0 and 2, 0.5 becomes 0 and fails as not 1-based, and 2147483647.9 still fits and
// gives END. An end that is no number leaves a single base, while such a start fails the line. A
// reversed range is not put in order: 2000-1000 gives 1999 and 999.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionField,
    testing::Values(reg_case{"WholeChromosome", "chr1\tS1", 0, "chr1", 0, END, ""},
                    reg_case{"WholeChromosomeAlone", "chr1", 0, "chr1", 0, END, ""},
                    reg_case{"SingleBase", "chr1:1000\tS1", 0, "chr1", 999, 999, ""},
                    reg_case{"Range", "chr1:1000-2000\tS1", 0, "chr1", 999, 1999, ""},
                    reg_case{"OpenEnded", "chr1:1000-\tS1", 0, "chr1", 999, END, ""},
                    reg_case{"OpenEndedAtLineEnd", "chr1:1000-", 0, "chr1", 999, END, ""},
                    reg_case{"EndNotANumber_SingleBase", "chr1:1000-abc\tS1", 0, "chr1", 999, 999, ""},
                    reg_case{"OtherSeparator_ReadsEnd", "chr1:10x20\tS1", 0, "chr1", 9, 19, ""},
                    reg_case{"OtherSeparatorAlone_SingleBase", "chr1:10x\tS1", 0, "chr1", 9, 9, ""},
                    reg_case{"TextAfterEnd_Ignored", "chr1:10-20kb\tS1", 0, "chr1", 9, 19, ""},
                    reg_case{"Fraction_Truncated", "chr1:1.9-3.5\tS1", 0, "chr1", 0, 2, ""},
                    reg_case{"Exponent_Read", "chr1:1e3\tS1", 0, "chr1", 999, 999, ""},
                    reg_case{"Reversed_HandedOnUnordered", "chr1:2000-1000\tS1", 0, "chr1", 1999, 999, ""},
                    reg_case{"LeadingBlanks_Skipped", "  \tchr2:5 S1", 0, "chr2", 4, 4, ""},
                    reg_case{"LargestCoordinate_Kept", "chr1:2147483647\tS1", 0, "chr1", END, END, ""},
                    reg_case{"LargestEnd_Kept", "chr1:10-2147483647.9\tS1", 0, "chr1", 9, END, ""},
                    // Beyond the index's last position every region would land on that one.
                    reg_case{"HugeRange_Fails", "chr1:5000000000-6000000000\tS1", -2, "", 0, 0, beyond},
                    reg_case{"StartJustBeyond_Fails", "chr1:2147483648\tS1", -2, "", 0, 0, beyond},
                    reg_case{"HugeOpenEnded_Fails", "chr1:3000000000-\tS1", -2, "", 0, 0, beyond},
                    reg_case{"EndJustBeyond_Fails", "chr1:10-2147483648\tS1", -2, "", 0, 0, beyond},
                    reg_case{"HugeEnd_Fails", "chr1:10-1e10\tS1", -2, "", 0, 0, beyond},
                    reg_case{"InfiniteStart_Fails", "chr1:inf\tS1", -2, "", 0, 0, beyond},
                    reg_case{"EmptyLine_Skipped", "", -1, "", 0, 0, ""},
                    reg_case{"BlankLine_Skipped", " \t ", -1, "", 0, 0, ""},
                    reg_case{"Comment_Skipped", "#chr1:5\tS1", -1, "", 0, 0, ""},
                    reg_case{"IndentedComment_Skipped", "   # note", -1, "", 0, 0, ""},
                    reg_case{"ZeroStart_Fails", "chr1:0-10\tS1", -2, "", 0, 0, one_based},
                    reg_case{"ZeroEnd_Fails", "chr1:1000-0\tS1", -2, "", 0, 0, one_based},
                    reg_case{"FractionBelowOne_Fails", "chr1:0.5\tS1", -2, "", 0, 0, one_based},
                    reg_case{"NegativeStart_Fails", "chr1:-5\tS1", -2, "", 0, 0, one_based},
                    reg_case{"NanStart_Fails", "chr1:nan\tS1", -2, "", 0, 0, one_based},
                    reg_case{"FractionEndBelowOne_Fails", "chr1:10-0.5\tS1", -2, "", 0, 0, one_based},
                    reg_case{"StartNotANumber_Fails", "chr1:abc\tS1", -2, "", 0, 0, unparsed},
                    reg_case{"NothingAfterColon_Fails", "chr1:\tS1", -2, "", 0, 0, unparsed}),
    [](const testing::TestParamInfo<reg_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Whole lines: the sample field and its payload.

// Input 0: S1; input 1: 2000X, "two words", Y; input 2: Y, Z.
const std::vector<std::vector<std::string>> inputs = {{"S1"}, {"2000X", "two words", "Y"}, {"Y", "Z"}};

// The input index goes in the upper 32 bits and the sample index in the lower, so (1, 2) gives
// 4294967298. The cast comes before the shift because shifting a 32-bit int by 32 is undefined.
// The sample must not be negative, or its sign bits would overwrite the input.
int64_t payload_of(int input, int sample) { return static_cast<int64_t>(input) << 32 | sample; }

// In rows where `ret` is not 0, the region and payload are placeholders and are not compared.
struct line_case {
    const char *name;
    std::string line;
    int ret;
    uint32_t beg, end;
    int64_t payload;
    std::string message;
};

class FlippedLine : public testing::TestWithParam<line_case> {};

// The reader passed as `usr` is where the parser looks up the sample name. The chromosome is left
// to the RegionField cases.
TEST_P(FlippedLine, Parsed_RegionAndPayload) {
    const line_case &c = GetParam();
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    parsed p = parse_with(breltaphase::flipped_regs_parse, c.line, srs.get());
    EXPECT_EQ(p.ret, c.ret);
    EXPECT_EQ(p.err, c.message.empty() ? "" : c.message + c.line + "\n");
    if (c.ret == 0) {
        EXPECT_EQ(p.beg, c.beg);
        EXPECT_EQ(p.end, c.end);
        EXPECT_EQ(p.payload, c.payload);
    } else {
        // The payload may be written only once the name has been found, so skipped and failed
        // lines alike must leave it at its starting value.
        EXPECT_EQ(p.payload, -1) << "payload written although the line was not taken";
    }
}

// The name is everything after the blanks that follow the region, so "two words" is one name and
// "S1 " with its trailing blank matches none. An unknown name skips the line with -1, but a
// missing name fails it with -2 and no message. Y is in inputs 1 and 2, and the earlier one is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlippedLine,
    testing::Values(
        line_case{"WholeChromosome", "chr1\tS1", 0, 0, END, payload_of(0, 0), ""},
        line_case{"SingleBaseFirstInput", "chr1:1000\tS1", 0, 999, 999, payload_of(0, 0), ""},
        line_case{"NameBeginningWithDigits", "chr1:1000\t2000X", 0, 999, 999, payload_of(1, 0), ""},
        line_case{"NameWithBlank_OneName", "chr1:10-20 two words", 0, 9, 19, payload_of(1, 1), ""},
        line_case{"NameInSecondAndThird_SecondInput", "chr1:5-\tY", 0, 4, END, payload_of(1, 2), ""},
        line_case{"NameInThirdOnly", "chr1:5\tZ", 0, 4, 4, payload_of(2, 1), ""},
        line_case{"SeveralBlanksBeforeName", "chr1:5 \t  Z", 0, 4, 4, payload_of(2, 1), ""},
        line_case{"UnknownName_Skipped", "chr1:100\tNOPE", -1, 0, 0, 0, ""},
        line_case{"TrailingBlankInName_Skipped", "chr1:100\tS1 ", -1, 0, 0, 0, ""},
        line_case{"RegionAlone_FailsSilently", "chr1:100", -2, 0, 0, 0, ""},
        line_case{"RegionAndBlanks_FailsSilently", "chr1:100 \t ", -2, 0, 0, 0, ""},
        line_case{"ChromosomeAlone_FailsSilently", "chr1", -2, 0, 0, 0, ""},
        line_case{"Comment_Skipped", "# chr1:5\tS1", -1, 0, 0, 0, ""},
        line_case{"ZeroStart_FailsWithMessage", "chr1:0-10\tS1", -2, 0, 0, 0, one_based},
        line_case{"BadStart_FailsWithMessage", "chr1:abc\tS1", -2, 0, 0, 0, unparsed},
        line_case{"StartBeyond_FailsWithMessage", "chr1:5000000000-5000000001\tS1", -2, 0, 0, 0, beyond},
        line_case{"EndBeyond_FailsWithMessage", "chr1:10-6000000000\tZ", -2, 0, 0, 0, beyond}),
    [](const testing::TestParamInfo<line_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Loading a whole file.

// The payloads of the loaded regions that cover one 0-based position.
std::vector<int64_t> covering(regidx_t *idx, const char *chr, uint32_t pos) {
    // The iterator is freed on return, while the index stays the caller's.
    hts::regitr_ptr itr(regitr_init(idx));
    std::vector<int64_t> out;
    // Both ends of the query are inclusive, so `pos` twice asks for a single base. The result
    // needs no check: without an overlap the loop below ends at once and the list stays empty.
    regidx_overlap(idx, chr, pos, pos, itr.get());
    while (regitr_overlap(itr.get())) {
        int64_t v;
        // The payload is reached through an untyped pointer, so its bytes are copied out, which
        // asks nothing of its alignment.
        memcpy(&v, itr->payload, sizeof v);
        out.push_back(v);
    }
    return out;
}

// Empty, blank and comment lines must not end the loading. The range 200-300 is stored as 199-299,
// so position 249 is covered and 300 is not. The NOPE line also covers 249, and finding only Z's
// payload there shows that it was skipped.
TEST(LoadFlippedRegs, LinesAfterEmptyLine_StillLoaded) {
    const std::string text = "chr1:100\tS1\n\n# note\n   \nchr1:200-300\tZ\nchr1:250\tNOPE\n";
    for (bool compressed : {false, true}) {
        unit::temp_dir dir;
        unit::sr_ptr srs = unit::make_reader(dir, inputs);
        const std::string path = dir / "flipped.txt";
        compressed ? unit::write_bgzf(path, text) : unit::write_file(path, text);
        hts::regidx_ptr idx(breltaphase::load_flipped_regs(path.c_str(), srs.get()));
        // Stops here on a null index, which the queries below could not use.
        ASSERT_TRUE(idx) << "compressed " << compressed;
        EXPECT_EQ(covering(idx.get(), "chr1", 99), std::vector<int64_t>{payload_of(0, 0)});
        EXPECT_EQ(covering(idx.get(), "chr1", 249), std::vector<int64_t>{payload_of(2, 1)});
        EXPECT_TRUE(covering(idx.get(), "chr1", 300).empty());
    }
}

// One rejected line discards the whole index, even though a good line came before it. The first
// text fails with a message and the second, which lacks a name, silently; a file that cannot be
// opened gives null as well.
TEST(LoadFlippedRegs, RejectedLineOrUnreadableFile_NoIndex) {
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    for (const char *text : {"chr1:100\tS1\n\nchr1:0\tS1\n", "chr1:100\tS1\nchr1:200\n"}) {
        const std::string path = dir / "flipped.txt";
        unit::write_file(path, text);
        // Captured only to keep the expected complaints out of the test log; their wording is
        // checked by the line tests above.
        testing::internal::CaptureStderr();
        EXPECT_EQ(breltaphase::load_flipped_regs(path.c_str(), srs.get()), nullptr) << text;
        testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(breltaphase::load_flipped_regs((dir / "missing.txt").c_str(), srs.get()), nullptr);
    testing::internal::GetCapturedStderr();
}

}  // namespace
