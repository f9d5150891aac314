// Phase codes, allelic-shift codes and the genotype rewrite over the three BCF integer widths,
// and the htslib encodings they rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "breltaphase_site.h"
#include "byte_steps.h"
#include "full_arrays.h"
#include "unit_support.h"

namespace {

// Markers for the reserved values, replaced by each width's own.
constexpr int64_t VE = std::numeric_limits<int64_t>::min();        // vector end
// Both markers lie far outside the 32-bit range, so they cannot be confused with a value meant for
// one of the three widths.
constexpr int64_t MISS = std::numeric_limits<int64_t>::min() + 1;  // missing integer

// Allele 0 is stored as 2 and allele 1 as 4, which leaves 0 for a missing allele with the bit
// clear.
constexpr int64_t un(int allele) { return (allele + 1) << 1; }  // allele, phased bit clear
// Allele 0 gives 3 and allele 63 gives 129, the first phased value beyond 8 bits.
constexpr int64_t ph(int allele) { return un(allele) | 1; }     // allele, phased bit set

template <typename T>
constexpr int type_number_of() {
    // Goes by size alone, so any T that is not 1 or 2 bytes wide counts as 32-bit.
    return sizeof(T) == 1 ? BCF_BT_INT8 : sizeof(T) == 2 ? BCF_BT_INT16 : BCF_BT_INT32;
}

template <typename T>
bool fits(int64_t v) {
    // The markers fit everywhere because each width has its own reserved values. Other values are
    // judged by range alone: -128 fits int8_t although it is reserved there, so a caller that
    // cares must sort such values out itself.
    return v == VE || v == MISS || (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max());
}

template <typename T>
T in_width(int64_t v) {
    using traits = brelta::int_traits<T>;
    // The cast does not check the range, so callers pass values through fits() first.
    return v == VE ? traits::vector_end : v == MISS ? traits::missing : static_cast<T>(v);
}

// A FORMAT field built in memory: n values per sample, packed in T's width.
template <typename T>
struct packed_field {
    // Owns the storage that fmt.p points to. Do not copy a packed_field: the fmt.p of the copy
    // would still point into the first object's bytes.
    std::vector<uint8_t> bytes;
    bcf_fmt_t fmt{};
    // n is the count per sample, so values must hold n entries for each sample, one sample after
    // another. The type can be overridden to make a field whose type number does not match its
    // bytes.
    packed_field(int n, const std::vector<int64_t> &values, int type = type_number_of<T>())
        : bytes(values.size() * sizeof(T)) {
        for (size_t k = 0; k < values.size(); k++)
            brelta::store<T>(bytes.data() + k * sizeof(T), in_width<T>(values[k]));
        fmt.n = n;
        fmt.type = type;
        // Bytes per sample, not per value: two 16-bit values make 4. p_len below covers all
        // samples.
        fmt.size = n * static_cast<int>(sizeof(T));
        fmt.p = bytes.data();
        fmt.p_len = static_cast<uint32_t>(bytes.size());
    }
    // Decodes the bytes afresh, so it shows what a routine has written through fmt.p. Reserved
    // values come back as the width's own numbers, not as VE or MISS.
    std::vector<int64_t> values() const {
        std::vector<int64_t> out;
        for (size_t k = 0; k < bytes.size(); k += sizeof(T)) out.push_back(brelta::load<T>(bytes.data() + k));
        return out;
    }
};

template <typename T>
class Codes : public testing::Test {};
using widths = testing::Types<int8_t, int16_t, int32_t>;
// Instantiates each TYPED_TEST of this suite once per width, so one table of cases serves all
// three.
TYPED_TEST_SUITE(Codes, widths);

// The two stored GT values of one sample and the code expected for them: 1 if phased with the
// larger allele second, -1 if it comes first, 0 for an unphased heterozygote, -127 for a
// homozygote and -128 if an allele is missing or absent.
struct gt_case {
    const char *what;
    int64_t gt0, gt1;
    int8_t code;
};

// Rows too large for a width are left out there. 0|63 stores 129 and so runs in 16 and 32 bits;
// 0|16383 stores 32769 and runs in 32 bits alone. Phasing is read from the second value: ph(0)
// with un(1) still counts as unphased.
const gt_case gt_cases[] = {
    {"0|1", un(0), ph(1), 1},
    {"1|0", un(1), ph(0), -1},
    {"1|2", un(1), ph(2), 1},
    {"2|1", un(2), ph(1), -1},
    {"0|2", un(0), ph(2), 1},
    {"0/1", un(0), un(1), 0},
    {"1/0", un(1), un(0), 0},
    {"0|0", un(0), ph(0), -127},
    {"1|1", un(1), ph(1), -127},
    {"1/1", un(1), un(1), -127},
    {"./.", 0, 0, -128},
    {".|1", 0, ph(1), -128},
    {"0|.", un(0), 1, -128},
    {"haploid 1 in a diploid field", un(1), VE, -128},
    {"no allele at all", VE, VE, -128},
    {"phased bit of the first allele is not consulted", ph(0), un(1), 0},
    {"phased bit on both, 1|0", ph(1), ph(0), -1},
    // Values whose low byte is an 8-bit reserved value must be read in their own width.
    {"0|63 (low byte 0x81)", un(0), ph(63), 1},
    {"63|0", ph(63), ph(0), -1},
    {"0|70 and 70|3", un(70), ph(3), -1},
    {"70|70", un(70), ph(70), -127},
    {"0|16383 (low half 0x8001)", un(0), ph(16383), 1},
};

TYPED_TEST(Codes, GenotypePhase_EveryRuleInEveryWidth) {
    using T = TypeParam;
    std::vector<int64_t> values;
    std::vector<const gt_case *> used;
    // The cases that fit become the samples of a single field; used maps a sample number back to
    // its row for the expected code and the message.
    for (const gt_case &c : gt_cases) {
        if (!fits<T>(c.gt0) || !fits<T>(c.gt1)) continue;
        values.push_back(c.gt0);
        values.push_back(c.gt1);
        used.push_back(&c);
    }
    packed_field<T> gt(2, values);
    // 99 is not a phase code, so an entry that the routine skipped would show.
    std::vector<int8_t> codes(used.size(), 99);
    ASSERT_EQ(bcf_get_genotype_phase(&gt.fmt, codes.data(), static_cast<int>(used.size())), 0);
    for (size_t s = 0; s < used.size(); s++) EXPECT_EQ(codes[s], used[s]->code) << used[s]->what;
}

struct shift_case {
    int64_t value;
    int8_t code;
};

// Every value votes with its own sign: saturated to [-127, 127], so that no wide value wraps to
// another sign or to 0, and every code's negation is a code.
TYPED_TEST(Codes, AllelicShift_SaturatedOrZeroWhenMissing) {
    using T = TypeParam;
    // The values are picked for what cutting them short would do: 256 has a zero low byte, 255
    // would turn into -1, and 40000 becomes negative in 16 bits. All three must give 127. Missing
    // and vector end give 0, a vote for neither side.
    const shift_case cases[] = {
        {1, 1},       {-1, -1},       {0, 0},         {127, 127},   {-120, -120}, {MISS, 0},
        {VE, 0},      {128, 127},     {200, 127},     {255, 127},   {256, 127},   {384, 127},
        {-129, -127}, {-128, -127},   {-127, -127},   {-255, -127}, {40000, 127}, {-40000, -127},
        {65536, 127}, {-32768, -127}, {-32767, -127},
    };
    std::vector<int64_t> values;
    std::vector<int8_t> expected;
    for (const shift_case &c : cases) {
        // In 8 bits -128 and -127 are the reserved values themselves, as are the 16-bit ones.
        bool reserved = (sizeof(T) == 1 && (c.value == -128 || c.value == -127)) ||
                        (sizeof(T) == 2 && (c.value == -32768 || c.value == -32767));
        // fits() lets a width's reserved numbers through, so they need the separate test; there
        // they would be read as missing and give 0 instead of the -127 listed.
        if (!fits<T>(c.value) || reserved) continue;
        values.push_back(c.value);
        expected.push_back(c.code);
    }
    packed_field<T> as(1, values);
    std::vector<int8_t> codes(values.size(), 99);
    ASSERT_EQ(bcf_get_allelic_shift(&as.fmt, codes.data(), static_cast<int>(values.size())), 0);
    for (size_t s = 0; s < values.size(); s++) EXPECT_EQ(codes[s], expected[s]) << "value " << values[s];
}

TYPED_TEST(Codes, WrongValueCount_FailsAndLeavesCodes) {
    using T = TypeParam;
    // 55 is no code of either kind, so a partial write before the failure would be visible.
    const std::vector<int8_t> untouched = {55, 55, 55};
    // Three samples in each field. One value per sample is wrong for a genotype but right for a
    // shift; three values are wrong for both.
    struct {
        int n;
        std::vector<int64_t> values;
    } fields[] = {{1, {un(0), un(1), un(1)}},
                  {3, {un(0), ph(1), ph(1), un(0), ph(1), ph(1), un(0), ph(1), ph(1)}}};
    for (auto &f : fields) {
        packed_field<T> field(f.n, f.values);
        std::vector<int8_t> codes = untouched;
        if (f.n != 2) {
            EXPECT_EQ(bcf_get_genotype_phase(&field.fmt, codes.data(), 3), -1) << "n " << f.n;
            EXPECT_EQ(codes, untouched);
            EXPECT_EQ(bcf_update_genotype_phase(&field.fmt, untouched.data(), 3), -1);
            // The rewrite works in place, so a refused call must leave the field's bytes equal to
            // those of a freshly packed one.
            EXPECT_EQ(field.values(), packed_field<T>(f.n, f.values).values());
        }
        // Skips the row with one value per sample, which the shift routine accepts.
        if (f.n != 1) {
            EXPECT_EQ(bcf_get_allelic_shift(&field.fmt, codes.data(), 3), -1) << "n " << f.n;
            EXPECT_EQ(codes, untouched);
        }
    }
    std::vector<int8_t> codes = untouched;
    // bcf_get_fmt() returns null for a tag the record lacks; the routines take that null and
    // answer -1, without touching the codes.
    EXPECT_EQ(bcf_get_genotype_phase(nullptr, codes.data(), 3), -1);
    EXPECT_EQ(bcf_get_allelic_shift(nullptr, codes.data(), 3), -1);
    EXPECT_EQ(bcf_update_genotype_phase(nullptr, codes.data(), 3), -1);
    EXPECT_EQ(codes, untouched);
}

// code is the phase wanted for the sample, out0 and out1 the stored values after the rewrite.
struct rewrite_case {
    const char *what;
    int64_t gt0, gt1;
    int8_t code;
    int64_t out0, out1;
};

// A swap sets the phased bit on both values: 1|0 is stored as 4, 3 and becomes 3, 5. A genotype
// already in the wanted order keeps its bytes, so 0|1 stays 2, 5 with the first bit clear. Codes
// 0, -127 and -128 ask for no order and change nothing.
const rewrite_case rewrite_cases[] = {
    {"1|0 to code 1", un(1), ph(0), 1, ph(0), ph(1)},
    {"0|1 to code -1", un(0), ph(1), -1, ph(1), ph(0)},
    {"1|2 to code -1", un(1), ph(2), -1, ph(2), ph(1)},
    {"2|1 to code 1", un(2), ph(1), 1, ph(1), ph(2)},
    {"unphased 1/0 to code 1 gets both bits", un(1), un(0), 1, ph(0), ph(1)},
    {"0|1 already at code 1", un(0), ph(1), 1, un(0), ph(1)},
    {"1|0 already at code -1", un(1), ph(0), -1, un(1), ph(0)},
    {"code 0 keeps 1|0", un(1), ph(0), 0, un(1), ph(0)},
    {"code -127 keeps 1|0", un(1), ph(0), -127, un(1), ph(0)},
    {"code -128 keeps 1|0", un(1), ph(0), -128, un(1), ph(0)},
    {"70|3 to code 1", un(70), ph(3), 1, ph(3), ph(70)},
    {"0|63 to code -1", un(0), ph(63), -1, ph(63), ph(0)},
};

TYPED_TEST(Codes, UpdateGenotypePhase_SwapsWithPhasedBitOnBoth) {
    using T = TypeParam;
    std::vector<int64_t> values, expected;
    std::vector<int8_t> codes;
    for (const rewrite_case &c : rewrite_cases) {
        if (!fits<T>(c.gt0) || !fits<T>(c.gt1)) continue;
        // values, expected and codes must grow together, as sample s is found by position in all
        // three.
        values.insert(values.end(), {c.gt0, c.gt1});
        expected.insert(expected.end(), {c.out0, c.out1});
        codes.push_back(c.code);
    }
    packed_field<T> gt(2, values);
    ASSERT_EQ(bcf_update_genotype_phase(&gt.fmt, codes.data(), static_cast<int>(codes.size())), 0);
    // Compares the whole field, so a rewrite that spilled into a neighbouring sample would fail as
    // well.
    EXPECT_EQ(gt.values(), expected);
}

// The signs of a run of members, filled as the record loop fills them, against the signs of
// their codes: every value of a byte, the reserved ones and values whose low byte alone counts.
TYPED_TEST(Codes, ShiftSigns_TheSignsOfTheCodes) {
    using T = TypeParam;
    std::vector<int64_t> values{MISS, VE};
    // In 8 bits this range includes the reserved -128 and -127. No filter is needed, because the
    // expected sign comes from shift_code() on the same stored value.
    for (int64_t v = -128; v <= 127; v++) values.push_back(v);
    for (const int64_t v : {128, 200, 255, 256, -129, 384, 40000, -40000, 65536, -32768, -32767})
        if (fits<T>(v)) values.push_back(v);
    packed_field<T> as(1, values);
    // Every length from one value to all of them: a vector at a time, the last one overlapping,
    // or one by one, on every vector unit.
    for (breltaphase::vector_unit u : breltaphase::supported_vector_units())
        for (size_t n = 1; n <= values.size(); n++) {
            // Sized to exactly n, so a last vector that wrote past the run would leave the buffer
            // instead of landing in spare room.
            std::vector<int8_t> signs(n, 99);
            // Calls the lambda with the vector type V that belongs to unit u, so each supported
            // unit is run and not just the best one.
            breltaphase::with_vector_unit(u, [&]<typename V>() {
                breltaphase::fill_shift_signs<V, T>(as.fmt.p, signs.data(), static_cast<int>(n));
            });
            for (size_t s = 0; s < n; s++) {
                const T v = brelta::load<T>(as.fmt.p + s * sizeof(T));
                // The expected sign comes from the one-value path, shift_code() and then
                // sign_of(). The plus in the message promotes an 8-bit value to int, so that it
                // prints as a number and not as a character.
                ASSERT_EQ(signs[s], breltaphase::sign_of(breltaphase::shift_code(v)))
                    << "value " << +v << " of " << n << " on " << unit::unit_name(u);
            }
        }
}

// A decision applied in the values' own width against the three steps it stands for: the
// phase code, the decision a phased heterozygote takes, and orient_genotype().
template <typename T>
std::pair<T, T> applied_by_steps(T gt0, T gt1, int8_t decision) {
    int8_t code = brelta::genotype_phase(gt0, gt1);
    // Only a phased heterozygote, code 1 or -1, takes a decision, and a decision of 0 leaves its
    // own code. With 1|0 stored as 4, 3 the code is -1; decision 1 turns it into 1, and the
    // rewrite gives 3, 5. Other genotypes keep their code, and so their bytes.
    if ((code == 1 || code == -1) && decision != 0) code = decision;
    uint8_t bytes[2 * sizeof(T)];
    brelta::store<T>(bytes, gt0);
    brelta::store<T>(bytes + sizeof(T), gt1);
    breltaphase::orient_genotype<T>(bytes, code);
    return {brelta::load<T>(bytes), brelta::load<T>(bytes + sizeof(T))};
}

template <typename T>
std::pair<T, T> applied(T gt0, T gt1, int8_t decision) {
    // Packed just as in applied_by_steps(), so that the two results can be compared directly.
    uint8_t bytes[2 * sizeof(T)];
    brelta::store<T>(bytes, gt0);
    brelta::store<T>(bytes + sizeof(T), gt1);
    breltaphase::apply_decision<T>(bytes, decision);
    return {brelta::load<T>(bytes), brelta::load<T>(bytes + sizeof(T))};
}

TEST(ApplyDecision, EveryEightBitPair_AsThePhaseCodeRewrite) {
    // All 3 x 65536 combinations, reserved values included. The counters are int because an int8_t
    // could not pass 127 to end the loop.
    for (int decision = -1; decision <= 1; decision++)
        for (int a = -128; a <= 127; a++)
            for (int b = -128; b <= 127; b++) {
                const auto d = static_cast<int8_t>(decision);
                ASSERT_EQ(applied<int8_t>(static_cast<int8_t>(a), static_cast<int8_t>(b), d),
                          applied_by_steps<int8_t>(static_cast<int8_t>(a), static_cast<int8_t>(b), d))
                    << a << " " << b << " decision " << decision;
            }
}

// The table scattered pairs are settled by: a bit set exactly when apply_decision() changes the
// genotype, for both decisions.
TEST(SwapTable, EveryEightBitGenotype_AsApplyDecision) {
    for (int w = 0; w < 1 << 16; w++) {
        // The low byte of the index is the first value and the high byte the second. The order
        // matters: 0x0304 is the pair 4, 3, that is 1|0, while 0x0403 is 3, 4.
        const auto gt0 = static_cast<int8_t>(w & 0xff), gt1 = static_cast<int8_t>(w >> 8);
        // Bit 0 stands for decision 1 and bit 1 for decision -1. For 1|0, stored as 4, 3, decision
        // 1 swaps and decision -1 finds the order already right, so the entry is 1.
        const int expected = (applied<int8_t>(gt0, gt1, 1) != std::pair{gt0, gt1}) |
                             (applied<int8_t>(gt0, gt1, -1) != std::pair{gt0, gt1}) << 1;
        ASSERT_EQ(breltaphase::swap_table[static_cast<size_t>(w)], expected) << int{gt0} << " " << int{gt1};
    }
}

TYPED_TEST(Codes, ApplyDecision_WideValuesAsThePhaseCodeRewrite) {
    using T = TypeParam;
    using limits = std::numeric_limits<T>;
    // Each width's reserved values and extremes, allele indexes near them, and small ones.
    std::vector<T> values = {limits::min(),
                             static_cast<T>(limits::min() + 1),
                             static_cast<T>(limits::min() + 2),
                             limits::max(),
                             static_cast<T>(limits::max() - 1),
                             -3,
                             -2,
                             -1,
                             0,
                             1,
                             2,
                             3,
                             4,
                             5,
                             6,
                             7};
    // Adds 40 values spread over the positive range. Dividing before multiplying keeps them within
    // T: in 8 bits the step is 3 and the last one is 3 * 39 + 1 = 118.
    for (int k = 0; k < 40; k++) values.push_back(static_cast<T>(limits::max() / 40 * k + k % 2));
    for (int decision = -1; decision <= 1; decision++)
        for (T a : values)
            for (T b : values)
                ASSERT_EQ(applied<T>(a, b, static_cast<int8_t>(decision)),
                          applied_by_steps<T>(a, b, static_cast<int8_t>(decision)))
                    << a << " " << b << " decision " << decision;
}

TEST(CodesDeath, NonIntegerField_StopsWithItsType) {
    // The counts per sample are right, 2 for the genotype and 1 for the shift, so it is the type
    // that stops the routine. A wrong count returns -1 to the caller, but a wrong type ends the
    // process.
    packed_field<int32_t> gt(2, {0, 0}, BCF_BT_FLOAT);
    packed_field<int32_t> as(1, {0}, BCF_BT_FLOAT);
    packed_field<int8_t> text(1, {0}, BCF_BT_CHAR);
    int8_t codes[1] = {0};
    // The pattern is anchored at both ends, so nothing else may be printed. 5 is the number of
    // BCF_BT_FLOAT, and 7 further down that of BCF_BT_CHAR.
    EXPECT_EXIT(bcf_get_genotype_phase(&gt.fmt, codes, 1), testing::ExitedWithCode(255),
                "^Unexpected type 5\n$");
    EXPECT_EXIT(bcf_get_allelic_shift(&as.fmt, codes, 1), testing::ExitedWithCode(255),
                "^Unexpected type 5\n$");
    EXPECT_EXIT(bcf_update_genotype_phase(&gt.fmt, codes, 1), testing::ExitedWithCode(255),
                "^Unexpected type 5\n$");
    EXPECT_EXIT(bcf_get_allelic_shift(&text.fmt, codes, 1), testing::ExitedWithCode(255),
                "^Unexpected type 7\n$");
}

// ---------------------------------------------------------------------------------------------
// What htslib does with the VCF text; the routines above take these encodings for granted.

std::string alts(int n) {
    // Builds "C1,C2,...", n distinct names that serve merely to make allele indexes up to n valid
    // in a record.
    std::string text;
    for (int i = 1; i <= n; i++) text += (i > 1 ? "," : "") + std::string(1, 'C') + std::to_string(i);
    return text;
}

// Each sample is given as "GT:AS" text, such as "0|1:1". The line has no newline at its end, which
// matters where it is compared with formatted output.
std::string record(const std::string &alt, const std::vector<std::string> &samples) {
    std::string line = "chr1\t100\t.\tA\t" + alt + "\t.\t.\t.\tGT:AS";
    for (const std::string &s : samples) line += "\t" + s;
    return line;
}

std::vector<int64_t> packed_values(const bcf_fmt_t *fmt) {
    std::vector<int64_t> out;
    // Any type other than the two narrow ones is read as 32-bit, so this is for integer fields
    // only.
    const size_t size = fmt->type == BCF_BT_INT8 ? 1 : fmt->type == BCF_BT_INT16 ? 2 : 4;
    for (size_t k = 0; k < fmt->p_len; k += size)
        out.push_back(size == 1   ? brelta::load<int8_t>(fmt->p + k)
                      : size == 2 ? brelta::load<int16_t>(fmt->p + k)
                                  : brelta::load<int32_t>(fmt->p + k));
    return out;
}

TEST(HtslibEncoding, GenotypeValuesAndReservedValues_AsRelied) {
    unit::hdr_ptr hdr = unit::parse_header(unit::vcf_header({"S1", "S2", "S3", "S4", "S5"}));
    unit::rec_ptr rec =
        unit::parse_record(hdr.get(), record("C", {"0|1:1", "1/0:-1", "./.:.", ".|.:0", "1:127"}));
    const bcf_fmt_t *gt = bcf_get_fmt(hdr.get(), rec.get(), "GT");
    const bcf_fmt_t *as = bcf_get_fmt(hdr.get(), rec.get(), "AS");
    ASSERT_TRUE(gt && as);
    EXPECT_EQ(gt->type, BCF_BT_INT8);
    EXPECT_EQ(gt->n, 2);
    // Two values per sample: 0|1 is 2, 5; 1/0 is 4, 2; ./. is 0, 0; .|. is 0, 1. The haploid 1 is
    // 4, padded with the vector end because the field is as wide as its longest genotype.
    EXPECT_EQ(packed_values(gt), (std::vector<int64_t>{2, 5, 4, 2, 0, 0, 0, 1, 4, bcf_int8_vector_end}));
    EXPECT_EQ(as->type, BCF_BT_INT8);
    EXPECT_EQ(as->n, 1);
    EXPECT_EQ(packed_values(as), (std::vector<int64_t>{1, -1, bcf_int8_missing, 0, 127}));
    // The shift test above leaves out -32768 and -32767 as literals, which holds only while these
    // constants have those values.
    EXPECT_EQ(bcf_int16_missing, -32768);
    EXPECT_EQ(bcf_int16_vector_end, -32767);
    EXPECT_EQ(bcf_int32_missing, INT32_MIN);
    EXPECT_EQ(bcf_int32_vector_end, INT32_MIN + 1);
}

TEST(HtslibEncoding, IntegerWidth_EightBitsOnlyWithinMinus120To127) {
    // The eight lowest numbers of a narrow width are kept for reserved values, so -121 already
    // takes 16 bits and -32761 takes 32, although both would fit by range.
    struct {
        const char *value;
        int type;
    } cases[] = {
        {"127", BCF_BT_INT8},     {"-120", BCF_BT_INT8},   {"128", BCF_BT_INT16},    {"-121", BCF_BT_INT16},
        {"200", BCF_BT_INT16},    {"256", BCF_BT_INT16},   {"-129", BCF_BT_INT16},   {"32767", BCF_BT_INT16},
        {"-32760", BCF_BT_INT16}, {"32768", BCF_BT_INT32}, {"-32761", BCF_BT_INT32}, {"40000", BCF_BT_INT32},
    };
    unit::hdr_ptr hdr = unit::parse_header(unit::vcf_header({"S1", "S2"}));
    for (auto &c : cases) {
        // The first sample holds a small 1 throughout, so the second decides: a field has one
        // width for all its samples.
        unit::rec_ptr rec =
            unit::parse_record(hdr.get(), record("C", {"0|1:1", std::string("0|1:") + c.value}));
        EXPECT_EQ(bcf_get_fmt(hdr.get(), rec.get(), "AS")->type, c.type) << c.value;
    }
    // GT takes the width of its largest stored value: allele 62 phased is 127, allele 63 is 129.
    unit::rec_ptr narrow = unit::parse_record(hdr.get(), record(alts(70), {"0|1:1", "0|62:1"}));
    EXPECT_EQ(bcf_get_fmt(hdr.get(), narrow.get(), "GT")->type, BCF_BT_INT8);
    unit::rec_ptr wide = unit::parse_record(hdr.get(), record(alts(70), {"0|1:1", "0|63:1"}));
    const bcf_fmt_t *gt = bcf_get_fmt(hdr.get(), wide.get(), "GT");
    EXPECT_EQ(gt->type, BCF_BT_INT16);
    EXPECT_EQ(packed_values(gt), (std::vector<int64_t>{2, 5, 2, 129}));
}

// The routines on records as htslib builds them, with 16-bit GT and 32-bit tag values.
TEST(Codes, ParsedWideRecord_CodesAndRewrite) {
    unit::hdr_ptr hdr = unit::parse_header(unit::vcf_header({"S1", "S2", "S3", "S4"}));
    // Allele 65 phased is stored as 133, which forces GT to 16 bits, and 40000 forces AS to 32.
    unit::rec_ptr rec =
        unit::parse_record(hdr.get(), record(alts(70), {"0|65:200", "65|0:-129", "3|3:40000", "2/64:."}));
    const bcf_fmt_t *gt = bcf_get_fmt(hdr.get(), rec.get(), "GT");
    const bcf_fmt_t *as = bcf_get_fmt(hdr.get(), rec.get(), "AS");
    ASSERT_EQ(gt->type, BCF_BT_INT16);
    ASSERT_EQ(as->type, BCF_BT_INT32);
    int8_t phase[4], shift[4];
    ASSERT_EQ(bcf_get_genotype_phase(gt, phase, 4), 0);
    ASSERT_EQ(bcf_get_allelic_shift(as, shift, 4), 0);
    EXPECT_EQ(std::vector<int8_t>(phase, phase + 4), (std::vector<int8_t>{1, -1, -127, 0}));
    EXPECT_EQ(std::vector<int8_t>(shift, shift + 4), (std::vector<int8_t>{127, -127, 127, 0}));

    // The first two samples are asked for the opposite order and swap. 3|3 reads the same in
    // either order, and the unphased 2/64 comes out as 64|2, now phased.
    const int8_t wanted[4] = {-1, 1, -1, -1};
    // gt is a const pointer, but the rewrite goes to the packed bytes it refers to. Those belong
    // to rec, so vcf_format() below prints the new genotypes.
    bcf_update_genotype_phase(gt, wanted, 4);
    kstring_t text = KS_INITIALIZE;
    vcf_format(hdr.get(), rec.get(), &text);
    // vcf_format() ends its line with a newline and record() does not, hence the one added here.
    EXPECT_EQ(std::string(text.s), record(alts(70), {"65|0:200", "0|65:-129", "3|3:40000", "64|2:."}) + "\n");
    // vcf_format() allocated the text's buffer, which the test has to release; the check above is
    // non-fatal, so this line is reached even when it fails.
    ks_free(&text);
}

}  // namespace
