// The family's delimited column table, its sample-name and sex-code readers, and the median.
#include "brelta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hts_owners.h"

namespace {

using hts::tsv_ptr;

// Takes the column as the range from ss up to but not including se, so the text needs no
// terminator and ss == se gives an empty string.
std::string column_text(const tsv_t *tsv) {
    return std::string(tsv->ss, static_cast<size_t>(tsv->se - tsv->ss));
}

// ---- tsv_init_delimiter ------------------------------------------------------------------

struct init_case {
    // Also becomes the test's name through the lambda that ends the instantiation, so it must be
    // unique within the table and made of letters, digits and underscores.
    const char *label;
    const char *list;
    char delimiter;
    std::vector<std::optional<std::string>> names;  // nullopt: a column named "-"
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// init_case; failures then show the label instead of a dump of the struct's bytes.
void PrintTo(const init_case &c, std::ostream *os) { *os << c.label; }

class TsvInit : public testing::TestWithParam<init_case> {};

TEST_P(TsvInit, List_BuildsColumns) {
    const init_case &c = GetParam();
    tsv_ptr tsv(tsv_init_delimiter(c.list, c.delimiter));
    // Fatal, since the lines below dereference the table.
    ASSERT_TRUE(tsv);
    ASSERT_EQ(tsv->ncols, static_cast<int>(c.names.size()));
    // An empty list gives zero columns and a null cols; the loop below then makes no pass, so the
    // null array is not indexed.
    if (c.names.empty()) EXPECT_EQ(tsv->cols, nullptr);
    for (int i = 0; i < tsv->ncols; i++) {
        SCOPED_TRACE(i);
        const tsv_col_t &col = tsv->cols[i];
        // A new table has no readers. Callers attach setter and usr to the columns they want
        // before parsing, as the tests further down do.
        EXPECT_EQ(col.setter, nullptr);
        const std::optional<std::string> &want = c.names[static_cast<size_t>(i)];
        if (!want) {
            EXPECT_EQ(col.name, nullptr);
        } else {
            // Fatal, because comparing a null char pointer with a std::string is undefined. A null
            // name stands for "-" in the list, an empty one for nothing between two delimiters.
            ASSERT_NE(col.name, nullptr);
            EXPECT_EQ(col.name, *want);
        }
    }
}

// Delimiter 0 means runs of white space: "a  b\tc" gives three columns, whereas "a,,b" with a
// comma keeps the empty middle one. Under both kinds a leading delimiter opens an empty first
// column and a trailing one adds no column, so "a,b," has two.
INSTANTIATE_TEST_SUITE_P(
    Lists, TsvInit,
    testing::Values(init_case{"DashIsNull", "a,-,c", ',', {"a", std::nullopt, "c"}},
                    init_case{"EmptyMiddleIsEmptyString", "a,,b", ',', {"a", "", "b"}},
                    init_case{"TrailingDelimiterAddsNothing", "a,b,", ',', {"a", "b"}},
                    init_case{"EmptyListComma", "", ',', {}}, init_case{"EmptyListWhiteSpace", "", 0, {}},
                    init_case{"LoneDash", "-", ',', {std::nullopt}},
                    init_case{"DelimiterKeepsSpaces", "x, y ", ',', {"x", " y "}},
                    init_case{"WhiteSpaceRuns", "a  b\tc", 0, {"a", "b", "c"}},
                    init_case{"LeadingWhiteSpaceEmptyFirst", " a", 0, {"", "a"}},
                    init_case{"TrailingWhiteSpaceAddsNothing", "a b \t\n", 0, {"a", "b"}},
                    init_case{"TabDelimiterEmptyFirst", "\tb", '\t', {"", "b"}}),
    [](const testing::TestParamInfo<init_case> &info) { return std::string(info.param.label); });

// ---- tsv_parse_delimiter -----------------------------------------------------------------

// What the setters saw: "icol=text" per call.
using calls_t = std::vector<std::string>;

// usr is the calls_t that the test hung on the column. The entry holds the zero-based icol, so
// "1=y" is the second column; returning 0 lets the parser go on.
int record_column(tsv_t *tsv, bcf1_t *, void *usr) {
    static_cast<calls_t *>(usr)->push_back(std::to_string(tsv->icol) + "=" + column_text(tsv));
    return 0;
}

// Records before failing, so that the expected calls show that the parser reached this column and
// went no further.
int fail_column(tsv_t *tsv, bcf1_t *rec, void *usr) {
    record_column(tsv, rec, usr);
    return -1;
}

// Reads its column and the next one as one field, moving se and icol on.
int swallow_next_column(tsv_t *tsv, bcf1_t *rec, void *usr) {
    // se stands on the delimiter that ends the setter's own column, so the next column begins one
    // further on. On the last column of a line se + 1 would lie past the terminator, so attach
    // this setter only where another column follows.
    char *next = tsv->se + 1;
    while (*next && *next != ',') next++;
    // Moved before recording, so that the recorded text covers both columns: for "x,y,z" it is
    // "0=x,y".
    tsv->se = next;
    record_column(tsv, rec, usr);
    // Counts the swallowed column. The parser adds its own step afterwards, so the next call is
    // for column 2, giving "2=z".
    tsv->icol++;
    return 0;
}

struct parse_case {
    const char *label;
    const char *line;
    char delimiter;
    // The test indexes this by column number, so a row needs exactly three entries; a null one
    // marks a column to be skipped.
    std::vector<tsv_setter_t> setters;  // one per column of a three-column table
    int result;
    calls_t calls;
};
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.label; }

// A row passes when both the return value and the exact sequence of setter calls match, so a call
// too many, too few or out of order fails it.
class TsvParse : public testing::TestWithParam<parse_case> {};

TEST_P(TsvParse, Line_CallsSettersInOrder) {
    const parse_case &c = GetParam();
    tsv_ptr tsv(tsv_init_delimiter("c1,c2,c3", ','));
    calls_t calls;
    for (int i = 0; i < tsv->ncols; i++) {
        tsv->cols[i].setter = c.setters[static_cast<size_t>(i)];
        // All three columns share one vector, which keeps the order of the calls across columns.
        tsv->cols[i].usr = &calls;
    }
    // The parser takes a mutable char pointer, hence a copy of the literal. The null record does
    // no harm here because these setters do not use it.
    std::string line = c.line;
    EXPECT_EQ(tsv_parse_delimiter(tsv.get(), nullptr, line.data(), c.delimiter), c.result);
    EXPECT_EQ(calls, c.calls);
}

// Short names that keep a table row readable; they are of the exact setter type, so the braces in
// parse_case accept them.
constexpr tsv_setter_t record = record_column, fail = fail_column, none = nullptr;

// The result is 0 once at least one setter has run and none has failed. An empty line and a table
// without setters both give -1, with no calls. Too few columns are no error: "x" runs the first
// setter and leaves the others uncalled. An empty column in the middle is read as "", but the one
// after a trailing delimiter is not, so "x," yields just "0=x".
INSTANTIATE_TEST_SUITE_P(
    Lines, TsvParse,
    testing::Values(
        parse_case{"ExtraColumnIgnored", "x,y,z,w", ',', {record, record, record}, 0, {"0=x", "1=y", "2=z"}},
        parse_case{"ShortLineReadsWhatThereIs", "x", ',', {record, record, record}, 0, {"0=x"}},
        parse_case{"NoSetterFails", "x,y,z", ',', {none, none, none}, -1, {}},
        parse_case{"EmptyLineFails", "", ',', {record, record, record}, -1, {}},
        parse_case{"OnlyMiddleSetter", "x,y,z", ',', {none, record, none}, 0, {"1=y"}},
        parse_case{"EmptyColumnRead", "a,,b", ',', {record, record, record}, 0, {"0=a", "1=", "2=b"}},
        parse_case{"TrailingEmptyColumnNotRead", "x,", ',', {record, record, record}, 0, {"0=x"}},
        parse_case{"DelimiterKeepsSpaces", " x , y", ',', {record, record, record}, 0, {"0= x ", "1= y"}},
        parse_case{"FailingSetterStops", "x,y,z", ',', {record, fail, record}, -1, {"0=x", "1=y"}},
        parse_case{"WhiteSpaceRuns", "x  y\t\tz", 0, {record, record, record}, 0, {"0=x", "1=y", "2=z"}},
        parse_case{
            "LeadingWhiteSpaceEmptyFirst", " x  y z", 0, {record, record, record}, 0, {"0=", "1=x", "2=y"}},
        parse_case{"SetterMovesSeAndIcol",
                   "x,y,z",
                   ',',
                   {swallow_next_column, record, record},
                   0,
                   {"0=x,y", "2=z"}}),
    [](const testing::TestParamInfo<parse_case> &info) { return std::string(info.param.label); });

// After a failure the table still describes the column that failed, which lets a caller name it in
// a message.
TEST(TsvParse, FailingSetter_LeavesItsColumnDescribed) {
    tsv_ptr tsv(tsv_init_delimiter("c1,c2,c3", ','));
    calls_t calls;
    tsv->cols[1].setter = fail_column;
    tsv->cols[1].usr = &calls;
    std::string line = "x,yy,z";
    ASSERT_EQ(tsv_parse_delimiter(tsv.get(), nullptr, line.data(), ','), -1);
    EXPECT_EQ(tsv->icol, 1);
    EXPECT_EQ(column_text(tsv.get()), "yy");
    // Offset 2 is where "yy" starts in "x,yy,z". ss points into the caller's buffer and not into a
    // copy, so that buffer must outlive any use of the column text.
    EXPECT_EQ(tsv->ss, line.data() + 2);
}

// ---- tsv_read_computed_gender ------------------------------------------------------------

// The column text sits in a line with a further numeric column after it, so that reading
// past the column's end would show.
int read_gender(const std::string &column, const std::string &rest = "\t5") {
    std::string line = column + rest;
    // Zeroed but for ss and se: the reader is exercised on the column's bounds alone, without a
    // parser or a column table.
    tsv_t tsv{};
    tsv.ss = line.data();
    tsv.se = line.data() + column.size();
    // A value that no row expects, so a reader that returned 0 without storing a result would be
    // noticed.
    int gender = -99;
    EXPECT_EQ(tsv_read_computed_gender(&tsv, nullptr, &gender), 0);
    return gender;
}

// The column text and the number the reader should store for it; the text itself serves as the
// printed name of the case.
struct gender_case {
    const char *column;
    int gender;
};
void PrintTo(const gender_case &c, std::ostream *os) { *os << '"' << c.column << '"'; }

class Gender : public testing::TestWithParam<gender_case> {};

TEST_P(Gender, Code_GivesNumber) { EXPECT_EQ(read_gender(GetParam().column), GetParam().gender); }

// Words count by their first letter in either case, so "undetermined" reads as u. Numbers follow
// the C prefixes: "0x2" is 2 and "010" is octal 8. Leading spaces and trailing text are tolerated,
// as in "7abc", and the value is not held to a range: -1 and 12 come through as they are.
INSTANTIATE_TEST_SUITE_P(Codes, Gender,
                         testing::Values(gender_case{"m", 1}, gender_case{"Male", 1}, gender_case{"M", 1},
                                         gender_case{"f", 2}, gender_case{"female", 2}, gender_case{"F", 2},
                                         gender_case{"k", 3}, gender_case{"K", 3}, gender_case{"n", 0},
                                         gender_case{"NA", 0}, gender_case{"u", 0},
                                         gender_case{"undetermined", 0}, gender_case{"1", 1},
                                         gender_case{"0", 0}, gender_case{"0x2", 2}, gender_case{"010", 8},
                                         gender_case{"7abc", 7}, gender_case{" 2", 2}, gender_case{"-1", -1},
                                         gender_case{"12", 12}));

// The whole of standard error expected from a refused column. The column text is inserted without
// quotes, so an empty column leaves a space right before the line break.
std::string gender_message(const std::string &column) {
    return "Could not parse gender " + column +
           "\n(Acceptable values: 1/M/m = male, 2/F/f = female, 0/U/u/N/n = missing)\n";
}

struct bad_gender_case {
    const char *label;
    // rest follows directly on the column in the line. Where it holds a number, a conversion that
    // skips white space from ss would run over se and find it: "" before "\t2" would give 2
    // instead of stopping.
    std::string column, rest;
};
void PrintTo(const bad_gender_case &c, std::ostream *os) { *os << c.label; }

class GenderDeath : public testing::TestWithParam<bad_gender_case> {};

TEST_P(GenderDeath, Unreadable_StopsWithColumnText) {
    const bad_gender_case &c = GetParam();
    // The reader ends the process itself, so it runs in a child. Eq compares the complete output
    // as plain text; given as a bare string the message would be taken for a regular expression,
    // in which its parentheses have a meaning of their own.
    EXPECT_EXIT(read_gender(c.column, c.rest), testing::ExitedWithCode(255),
                testing::Eq(gender_message(c.column)));
}

INSTANTIATE_TEST_SUITE_P(Codes, GenderDeath,
                         testing::Values(bad_gender_case{"UnknownLetter", "G", "\t5"},
                                         bad_gender_case{"EmptyAtEndOfLine", "", ""},
                                         bad_gender_case{"EmptyBeforeNumericColumn", "", "\t2"},
                                         bad_gender_case{"SignOnly", "-", "\t2"},
                                         bad_gender_case{"SpaceOnlyBeforeNumber", " ", " 3"}),
                         [](const testing::TestParamInfo<bad_gender_case> &info) {
                             return std::string(info.param.label);
                         });

// Through the parser: with white space as delimiter a leading tab makes an empty first column,
// whose number must not be taken from the second.
TEST(GenderDeath, EmptyFirstColumnOfLine_StopsWithoutReadingNext) {
    tsv_ptr tsv(tsv_init_delimiter("sex", 0));
    int gender = -99;
    // The reader stores through usr as an int, so the column's usr must point to one that lives
    // through the parse.
    tsv->cols[0].setter = tsv_read_computed_gender;
    tsv->cols[0].usr = &gender;
    // The tab ends the empty first column at once, leaving ss == se, and the "2" belongs to a
    // second column that the one-column table does not have.
    std::string line = "\t2";
    EXPECT_EXIT(tsv_parse_delimiter(tsv.get(), nullptr, line.data(), 0), testing::ExitedWithCode(255),
                testing::Eq(gender_message("")));
}

// ---- tsv_read_sample_id ------------------------------------------------------------------

using hts::hdr_ptr;

// Samples are numbered in the order in which they are added, and those numbers are the ids the
// tests expect. bcf_hdr_sync() has to follow the additions, as it brings the header's sample
// arrays up to date. The caller owns the returned header.
hdr_ptr header_with_samples(const std::vector<const char *> &samples) {
    hdr_ptr hdr(bcf_hdr_init("w"));
    for (const char *s : samples) EXPECT_EQ(bcf_hdr_add_sample(hdr.get(), s), 0);
    EXPECT_EQ(bcf_hdr_sync(hdr.get()), 0);
    return hdr;
}

struct sample_case {
    const char *label;
    const char *line;
    char delimiter;
    int column;  // the one column with the reader attached
    // The index in the header A, B, C10, that is 0, 1 or 2, or -1 for a name the header lacks.
    int id;
};
void PrintTo(const sample_case &c, std::ostream *os) { *os << c.label; }

class SampleId : public testing::TestWithParam<sample_case> {};

TEST_P(SampleId, Name_GivesIndexAndLeavesLine) {
    const sample_case &c = GetParam();
    hdr_ptr hdr = header_with_samples({"A", "B", "C10"});
    tsv_ptr tsv(tsv_init_delimiter("c1,c2,c3", ','));
    // Differs from -1, so an unknown name can be told from a reader that was not called.
    int id = -99;
    tsv->cols[c.column].setter = tsv_read_sample_id;
    tsv->cols[c.column].usr = &id;
    std::string line = c.line;
    const std::string before = line;
    // A setter has no parameter for a header, so the header travels in the record argument under a
    // cast. Any setter attached to the same table would receive that pointer too and must not
    // treat it as a record. The result is 0 for an unknown name as well: that is reported through
    // id and does not fail the parse.
    EXPECT_EQ(tsv_parse_delimiter(tsv.get(), reinterpret_cast<bcf1_t *>(hdr.get()), line.data(), c.delimiter),
              0);
    EXPECT_EQ(id, c.id);
    // A terminator written at the end of the name for the lookup must be undone. std::string
    // compares by length, so a stray zero byte in the middle would show here.
    EXPECT_EQ(line, before);
    EXPECT_EQ(line.size(), before.size());
}

// Names must match in full and in case: "C1" does not find C10, nor "b" B. In "x \t B  y" the
// mixed run of blanks is one delimiter, which makes B column 1.
INSTANTIATE_TEST_SUITE_P(
    Names, SampleId,
    testing::Values(sample_case{"First", "A", ',', 0, 0}, sample_case{"FirstOfSeveral", "A,B,C10", ',', 0, 0},
                    sample_case{"Middle", "x,C10,y", ',', 1, 2}, sample_case{"Last", "x,y,B", ',', 2, 1},
                    sample_case{"WhiteSpace", "x \t B  y", 0, 1, 1},
                    sample_case{"Unknown", "Z,A", ',', 0, -1}, sample_case{"CaseMatters", "b", ',', 0, -1},
                    sample_case{"PrefixIsNotName", "C1,A", ',', 0, -1},
                    sample_case{"Empty", ",A", ',', 0, -1}),
    [](const testing::TestParamInfo<sample_case> &info) { return std::string(info.param.label); });

// ---- get_median --------------------------------------------------------------------------

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
// The exact NaN that get_median() returns when it has no value to give. std::isnan() would accept
// other NaN patterns too, so the tests compare bits.
constexpr uint32_t no_median_bits = 0x7fc00000u;

struct median_case {
    const char *label;
    std::vector<float> v;
    int n;                  // the count of values considered, possibly 0 or negative
    // Entry i selects v[imap[i]], so n counts entries of the map and may exceed the size of v when
    // indexes repeat.
    std::vector<int> imap;  // empty: none
    float median;           // NaN: expect the bit pattern 0x7fc00000
};
void PrintTo(const median_case &c, std::ostream *os) { *os << c.label; }

class Median : public testing::TestWithParam<median_case> {};

TEST_P(Median, Values_GiveMedianAndLeaveInput) {
    const median_case &c = GetParam();
    std::vector<float> v = c.v;
    // Kept as bits because a NaN does not equal itself; comparing floats would report an untouched
    // NaN as changed.
    const std::vector<uint32_t> before = [&] {
        std::vector<uint32_t> bits;
        for (float x : v) bits.push_back(std::bit_cast<uint32_t>(x));
        return bits;
    }();
    const float got = get_median(v.data(), c.n, c.imap.empty() ? nullptr : c.imap.data());
    if (std::isnan(c.median))
        EXPECT_EQ(std::bit_cast<uint32_t>(got), no_median_bits);
    else
        EXPECT_EQ(got, c.median);
    // Goes over the whole vector, including the values beyond n and those the index map leaves
    // out.
    for (size_t i = 0; i < v.size(); i++)
        EXPECT_EQ(std::bit_cast<uint32_t>(v[i]), before[i]) << "v[" << i << "]";
}

// NaN values are dropped before the middle is taken: {3, NaN, 1} leaves 1 and 3, whose mean is 2.
// An even count averages the two middle values, so {0, 2, 1, 3} gives (1 + 2) / 2 = 1.5. With the
// map {1, 1, 0} over {1, 9} the values are 9, 9, 1 and the median 9.
INSTANTIATE_TEST_SUITE_P(
    Values, Median,
    testing::Values(
        median_case{"NoValues", {1, 2}, 0, {}, nan_f}, median_case{"NegativeCount", {1, 2}, -3, {}, nan_f},
        median_case{"AllNaN", {nan_f, nan_f, nan_f}, 3, {}, nan_f}, median_case{"Single", {5}, 1, {}, 5},
        median_case{"OddCount", {1, 2, 3}, 3, {}, 2}, median_case{"NaNLeftOut", {3, nan_f, 1}, 3, {}, 2},
        median_case{"EvenCountMeanOfMiddle", {0, 2, 1, 3}, 4, {}, 1.5f},
        median_case{"EvenCountShuffled", {5, 1, 7, 3, 8, 2, 6, 4}, 8, {}, 4.5f},
        median_case{"OddCountShuffled", {9, -4, 7, 0, 3, 12, -1}, 7, {}, 3},
        median_case{"Ties", {2, 2, 7, 2}, 4, {}, 2}, median_case{"Negatives", {-3, -1}, 2, {}, -2},
        median_case{"CountBelowSize", {4, 1, 100, 100}, 2, {}, 2.5f},
        median_case{"IndexMapSkipsNaN", {10, nan_f, 4}, 2, {2, 0}, 7},
        median_case{"IndexMapRepeats", {1, 9}, 3, {1, 1, 0}, 9},
        median_case{"Infinity", {1, inf_f}, 2, {}, inf_f},
        median_case{"BothInfinities", {-inf_f, 0, inf_f}, 3, {}, 0}),
    [](const testing::TestParamInfo<median_case> &info) { return std::string(info.param.label); });

// The working copy of INT_MAX floats cannot be had under a 1 GiB address-space limit: the
// median is then NaN, and v (one value long) is never read. Exits 0 on NaN.
[[noreturn]] void median_without_memory() {
    // Lowers the soft and the hard limit of the whole process, so this may run only in the child
    // of a death test. INT_MAX floats need about 8 GiB, far above the limit.
    const rlimit limit{1ul << 30, 1ul << 30};
    // Status 2 keeps a refused limit apart from status 1, a wrong median.
    if (setrlimit(RLIMIT_AS, &limit) != 0) exit(2);
    const float one = 1;
    exit(std::bit_cast<uint32_t>(get_median(&one, INT_MAX, nullptr)) == no_median_bits ? 0 : 1);
}

// Whether a child held to a 1 GiB address space is refused 2 GiB. qemu-user accepts the limit
// but does not enforce it on the program it runs (it would bind the emulator itself).
bool address_space_limit_holds() {
    // The limit is tried in a child so that the test process keeps its own address space.
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{1ul << 30, 1ul << 30};
        // _exit() and not exit(): the child must not run the parent's exit handlers or flush its
        // copied output buffers.
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(1);
        void *volatile block = malloc(size_t{2} << 30);  // volatile: the call is not elided
        _exit(block == nullptr ? 0 : 1);
    }
    int status = 0;
    // pid > 0 is tested first, since waitpid() with the -1 of a failed fork would wait for any
    // child. A failed fork or wait, or a child ended by a signal, counts as "not enforced", and
    // the test is then skipped.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MedianDeath, WorkingCopyUnavailable_GivesNaN) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves address space beyond the limit";
#endif
    if (!address_space_limit_holds()) GTEST_SKIP() << "the address-space limit is not enforced here";
    EXPECT_EXIT(median_without_memory(), testing::ExitedWithCode(0), "");
}

// ---- ksort for float ---------------------------------------------------------------------

using sort_f = void (*)(std::vector<float> &);

struct sort_case {
    const char *label;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    sort_f sort;
};
void PrintTo(const sort_case &c, std::ostream *os) { *os << c.label; }

class FloatSort : public testing::TestWithParam<sort_case> {};

// Covers negatives, a tie, a very large value and minus infinity. NaN has to stay out: std::sort
// needs a strict weak order, and the final comparison would fail on it.
TEST_P(FloatSort, Shuffled_SortsAscending) {
    std::vector<float> v{3.5f, -1, 8, 0,  2,  2,  -inf_f, 7,  1e30f, -0.5f, 4,
                         6,    5,  9, 11, 10, 13, 12,     15, 14,    16};
    std::vector<float> want = v;
    std::sort(want.begin(), want.end());
    GetParam().sort(v);
    EXPECT_EQ(v, want);
}

// The four routines share one input. The null passed to the merge sort is its optional work array;
// without one it allocates its own.
INSTANTIATE_TEST_SUITE_P(
    Routines, FloatSort,
    testing::Values(
        sort_case{"Merge", [](std::vector<float> &v) { ks_mergesort_float(v.size(), v.data(), nullptr); }},
        sort_case{"Heap",
                  [](std::vector<float> &v) {
                      // The heap sort expects its input to be a heap already, so this call has to
                      // come first.
                      ks_heapmake_float(v.size(), v.data());
                      ks_heapsort_float(v.size(), v.data());
                  }},
        sort_case{"Comb", [](std::vector<float> &v) { ks_combsort_float(v.size(), v.data()); }},
        sort_case{"Intro", [](std::vector<float> &v) { ks_introsort_float(v.size(), v.data()); }}),
    [](const testing::TestParamInfo<sort_case> &info) { return std::string(info.param.label); });

// The resulting order is random and cannot be compared, so the values are sorted again to show
// that none was lost or duplicated.
TEST(FloatSort, Shuffle_KeepsValues) {
    std::vector<float> v{1, 2, 3, 4, 5, 6, 7, 8};
    ks_shuffle_float(v.size(), v.data());
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
