// Reading the duplicates file into the duplicate table, names resolved through the inputs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "duplicates_file.h"
#include "unit_support.h"

namespace {

using member = std::pair<int, int>;  // input index, sample index
using groups = std::vector<std::vector<member>>;

// Input 0: A B "S P" #hash; input 1: C D X2; input 2: X2 E.
const std::vector<std::vector<std::string>> inputs = {
    {"A", "B", "S P", "#hash"}, {"C", "D", "X2"}, {"X2", "E"}};
// A name's pair is its place in `inputs`. X2 stands in both input 1 and input 2, and the constant
// means the one in input 1, the earlier of the two.
const member A{0, 0}, B{0, 1}, SP{0, 2}, HASH{0, 3}, C{1, 0}, X2{1, 2}, E{2, 1};

// One row: the whole text of the duplicates file, the `force` flag handed to the reader, and the
// groups wanted back, in file order with their members in line order.
struct dups_case {
    const char *name;
    std::string text;
    bool force;
    groups expected;
    bool compressed = false;
};

// `idxs[g]` is one past the last member of group g, and a group starts where the one before it
// ended. Ends of {2, 3} give members 0-1 and then member 2. Two equal ends give an empty group,
// which is kept, so that group numbers still match the file's lines. With `n_idxs` 0 no array is
// touched, so null ones are fine.
groups table_groups(const breltaphase::duplicate_table &t) {
    groups out;
    // The step reads the end of the group just done and only then moves g on, so `first` becomes
    // the start of the next one.
    for (int g = 0, first = 0; g < t.n_idxs; first = t.idxs[g++]) {
        out.emplace_back();
        for (int j = first; j < t.idxs[g]; j++) out.back().emplace_back(t.hdr_ids[j], t.smpl_ids[j]);
    }
    return out;
}

class ReadDuplicates : public testing::TestWithParam<dups_case> {};

TEST_P(ReadDuplicates, Table_AsTheFileSays) {
    const dups_case &c = GetParam();
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    const std::string path = dir / "dups.tsv";
    if (c.compressed)
        unit::write_bgzf(path, c.text);
    else
        unit::write_file(path, c.text);

    // The reader fills the three arrays through pointers but hands back the number of groups as
    // its return value, which must be stored before `table_groups()` can walk the table.
    breltaphase::duplicate_table t;
    t.n_idxs =
        breltaphase::read_duplicates(path.c_str(), srs.get(), &t.hdr_ids, &t.smpl_ids, &t.idxs, c.force);
    EXPECT_EQ(table_groups(t), c.expected);
    // No groups at all must leave the arrays null. A file whose only line yields an empty group is
    // not such a case: it expects {{}}, which has one group.
    if (c.expected.empty()) {
        EXPECT_EQ(t.hdr_ids, nullptr);
        EXPECT_EQ(t.smpl_ids, nullptr);
        EXPECT_EQ(t.idxs, nullptr);
    }
}

// Without force an unknown name ends the process, so NOPE after the empty second line shows that
// reading stopped there. The exact-match row is forced for the same reason: "a" and " S P" are
// dropped and only B is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDuplicates,
    testing::Values(dups_case{"EmptyFile_NoGroups", "", false, {}},
                    dups_case{"EmptyFirstLine_NoGroups", "\nA\tB\n", false, {}},
                    dups_case{"EmptySecondLine_StopsReading", "A\tC\n\nNOPE\tB\n", false, {{A, C}}},
                    dups_case{"OneName_OneMemberGroup", "A\n", false, {{A}}},
                    dups_case{"NoFinalNewline_LastLineRead", "A\tB\nC", false, {{A, B}, {C}}},
                    dups_case{"DoubleTab_Collapsed", "A\t\tB\n", false, {{A, B}}},
                    dups_case{"LeadingAndTrailingTabs_Collapsed", "\tA\tB\t\n", false, {{A, B}}},
                    dups_case{"OnlyTabs_EmptyGroupKeepsItsPlace", "\t\t\nA\tB\n", false, {{}, {A, B}}},
                    dups_case{"ForcedUnknownName_Dropped", "A\tNOPE\tB\n", true, {{A, B}}},
                    dups_case{"ForcedAllUnknown_EmptyGroup", "NOPE\tNADA\nC\n", true, {{}, {C}}},
                    dups_case{"NameTwiceOnALine_TwoMembers", "A\tA\n", false, {{A, A}}},
                    dups_case{"NameOnTwoLines_InBothGroups", "A\tB\nC\tA\n", false, {{A, B}, {C, A}}},
                    dups_case{"NameInSecondAndThirdInput_SecondInput", "X2\tE\n", false, {{X2, E}}},
                    dups_case{"HashLine_ReadAsName", "#hash\tC\n", false, {{HASH, C}}},
                    dups_case{"ForcedHashNote_EmptyGroup", "# note\n", true, {{}}},
                    dups_case{"SpaceInsideName_OneName", "S P\tB\n", false, {{SP, B}}},
                    dups_case{"NamesMatchedExactly_CaseAndSpaces", "a\t S P\tB\n", true, {{B}}},
                    dups_case{"CompressedFile_ReadAsText", "A\tC\nB\tE\n", false, {{A, C}, {B, E}}, true}),
    [](const testing::TestParamInfo<dups_case> &info) { return info.param.name; });

TEST(ReadDuplicatesDeath, UnreadableFile_StopsNamingIt) {
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    const std::string path = dir / "missing.tsv";
    breltaphase::duplicate_table t;
    // The call runs in a child process, so its exit does not end the test program. Other output
    // may come before the message, but nothing after it.
    EXPECT_EXIT(breltaphase::read_duplicates(path.c_str(), srs.get(), &t.hdr_ids, &t.smpl_ids, &t.idxs, 0),
                testing::ExitedWithCode(255),
                "(^|\n)Could not open " + path + ": No such file or directory\n$");
}

// The anchors make the message the whole of standard error. In the first text the good line
// passes, NOPE is reported and NADA is never reached.
TEST(ReadDuplicatesDeath, UnknownName_StopsAtTheFirst) {
    struct {
        const char *text, *message;
    } cases[] = {
        {"A\tB\nA\tNOPE\tNADA\n", "^Cannot find sample NOPE in the headers\n$"},
        {"# note\n", "^Cannot find sample # note in the headers\n$"},
        {"A\ta\n", "^Cannot find sample a in the headers\n$"},
    };
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    for (auto &c : cases) {
        const std::string path = dir / "dups.tsv";
        unit::write_file(path, c.text);
        breltaphase::duplicate_table t;
        EXPECT_EXIT(
            breltaphase::read_duplicates(path.c_str(), srs.get(), &t.hdr_ids, &t.smpl_ids, &t.idxs, 0),
            testing::ExitedWithCode(255), c.message)
            << c.text;
    }
}

}  // namespace
