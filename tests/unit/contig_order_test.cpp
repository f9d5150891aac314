// The walk over several inputs' contigs: each input's own order read from its index, the
// merge that keeps every one of them, and the conflicts that forbid a walk.
#include "contig_order.h"

#include <gtest/gtest.h>
#include <htslib/hts.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "unit_support.h"

namespace {

using order = std::vector<std::string>;

// A row with `clash` set expects a refusal and leaves `walk` empty. A row whose last initialiser
// is `{}` has no clash and expects exactly `walk`.
struct merge_case {
    const char *name;
    std::vector<order> orders;
    order walk;  // when there is no conflict
    std::optional<brelta::order_conflict> clash;
};
// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name and
// not as a dump of the struct's bytes.
void PrintTo(const merge_case &c, std::ostream *os) { *os << c.name; }

class MergeOrders : public testing::TestWithParam<merge_case> {};

TEST_P(MergeOrders, WalkOrConflict) {
    const merge_case &c = GetParam();
    brelta::contig_walk w = brelta::merge_orders(c.orders);
    // Both optionals must agree before either is dereferenced below, so a mismatch ends the test
    // here.
    ASSERT_EQ(w.clash.has_value(), c.clash.has_value());
    if (c.clash) {
        // `first` and `second` are input indexes from 0, and `second` is the input that puts
        // `after` ahead of `before`. In Opposite_Refused input 1 has "2" ahead of "1", so `before`
        // is "1" and `after` is "2".
        EXPECT_EQ(w.clash->first, c.clash->first);
        EXPECT_EQ(w.clash->second, c.clash->second);
        EXPECT_EQ(w.clash->before, c.clash->before);
        EXPECT_EQ(w.clash->after, c.clash->after);
        // A refused merge must not hand back the part of the walk it had already built.
        EXPECT_TRUE(w.contigs.empty());
    } else {
        EXPECT_EQ(w.contigs, c.walk);
    }
}

// A contig waits while some input still has another one ahead of it: with {"2"} and {"1", "2"},
// "2" heads input 0 but input 1 puts "1" first, so the walk is 1, 2. Where nothing decides, the
// earlier input goes first, as 5, 6 before 1, 2. In CycleThroughThree input 0 offers "1" but input
// 2 has "3" ahead of it, which gives (0, 2, "1", "3") although input 0 holds no "3".
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOrders,
    testing::Values(
        merge_case{"OneInput_ItsOrder", {{"2", "1", "X"}}, {"2", "1", "X"}, {}},
        merge_case{"SameOrders", {{"1", "2"}, {"1", "2"}}, {"1", "2"}, {}},
        merge_case{"FirstLacksFirstContig", {{"2"}, {"1", "2"}}, {"1", "2"}, {}},
        merge_case{"ContigOnlyInLater_WhereItPlacesIt", {{"1", "3"}, {"1", "2", "3"}}, {"1", "2", "3"}, {}},
        merge_case{"UnrelatedContigs_TieToEarlierInput", {{"5", "6"}, {"1", "2"}}, {"5", "6", "1", "2"}, {}},
        merge_case{"LaterInputFillsBothEnds", {{"2", "3"}, {"1", "2", "3", "4"}}, {"1", "2", "3", "4"}, {}},
        merge_case{"ThreeInputsChained", {{"b", "c"}, {"a", "b"}, {"c", "d"}}, {"a", "b", "c", "d"}, {}},
        merge_case{"EmptyInput_Ignored", {{}, {"1", "2"}}, {"1", "2"}, {}},
        merge_case{"Opposite_Refused", {{"1", "2"}, {"2", "1"}}, {}, brelta::order_conflict{0, 1, "1", "2"}},
        merge_case{"OppositeAmongShared_NamesFirstBreak",
                   {{"1", "2", "3", "4"}, {"1", "4", "2", "3"}},
                   {},
                   brelta::order_conflict{0, 1, "3", "4"}},
        // The pair (0,2) is checked before (1,2).
        merge_case{"PairsInOrder",
                   {{"1", "2"}, {"3", "4"}, {"4", "3", "2", "1"}},
                   {},
                   brelta::order_conflict{0, 2, "1", "2"}},
        merge_case{
            "LaterPairOnly", {{"1"}, {"3", "4"}, {"4", "3"}}, {}, brelta::order_conflict{1, 2, "3", "4"}},
        // No pair disagrees, but the three together form a cycle.
        merge_case{"CycleThroughThree",
                   {{"1", "2"}, {"2", "3"}, {"3", "1"}},
                   {},
                   brelta::order_conflict{0, 2, "1", "3"}},
        merge_case{"CycleBlockedByEarlierInput",
                   {{"3", "1"}, {"1", "2"}, {"2", "3"}},
                   {},
                   brelta::order_conflict{0, 2, "3", "2"}}),
    [](const testing::TestParamInfo<merge_case> &info) { return info.param.name; });

// `reader_contigs` has one list per reader, in reader order, which matters: swapping two lists can
// change the answer. `keeps` says whether reading them together would visit the contigs in the
// order of `walk`.
struct reader_case {
    const char *name;
    std::vector<order> reader_contigs;
    order walk;
    bool keeps;
};
void PrintTo(const reader_case &c, std::ostream *os) { *os << c.name; }

class ReaderWalk : public testing::TestWithParam<reader_case> {};

TEST_P(ReaderWalk, KeepsTheWalkOrNot) {
    // The expected order is the first reader's contigs, then what later readers add, without
    // contigs the walk does not name. {"1", "3"} with {"1", "2", "3", "4"} gives 1, 3, 2, 4, so
    // that walk is kept and 1, 2, 3, 4 is not.
    EXPECT_EQ(brelta::reader_walk_keeps(GetParam().reader_contigs, GetParam().walk), GetParam().keeps);
}

// In ContigsWithoutRecords_Ignored the readers give 2, 9, 1; "9" is not in the walk and drops out,
// leaving 2, 1. The last row fails the other way round: the walk names "2", which no reader would
// reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWalk,
    testing::Values(
        reader_case{"SameOrders_Keeps", {{"1", "2"}, {"1", "2"}}, {"1", "2"}, true},
        reader_case{"FirstLacksFirstContig", {{"2"}, {"1", "2"}}, {"1", "2"}, false},
        reader_case{"LaterAddsAtEnd", {{"1", "3"}, {"1", "2", "3", "4"}}, {"1", "2", "3", "4"}, false},
        reader_case{"LaterAddsAtEnd_Keeps", {{"1", "3"}, {"1", "2", "3", "4"}}, {"1", "3", "2", "4"}, true},
        // A BCF's reader walks its whole header, contigs without records too.
        reader_case{"ContigsWithoutRecords_Ignored", {{"2", "9", "1"}, {"1", "2"}}, {"2", "1"}, true},
        reader_case{"EmptyContigFirstInHeader", {{"2", "1"}, {"1", "2"}}, {"1", "2"}, false},
        reader_case{"WalkContigUnknownToReaders", {{"1"}}, {"1", "2"}, false}),
    [](const testing::TestParamInfo<reader_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// An input's own order, from its index.

std::string vcf_text(const order &header_contigs, const std::vector<std::pair<std::string, int>> &records) {
    std::string text = "##fileformat=VCFv4.2\n";
    // The order of these lines fixes the contig numbers in a BCF. The declared length leaves room
    // for the largest position in the cases, 999999.
    for (const std::string &c : header_contigs) text += "##contig=<ID=" + c + ",length=1000000>\n";
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // Records go out in the order given, unsorted. A case must keep a contig's records together
    // and their positions ascending, or building the index fails; the contigs themselves may come
    // in any order.
    for (const auto &[chrom, pos] : records)
        text += chrom + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\n";
    return text;
}

// The VCF text written as format ("tbi", "csi": VCF.gz; "bcf") and indexed.
std::string write_indexed(const unit::temp_dir &dir, const std::string &text, const std::string &format) {
    if (format != "bcf") {
        const std::string path = dir / "in.vcf.gz";
        unit::write_bgzf(path, text);
        // The second argument picks the index kind: 0 makes a TBI, a positive minimum shift such
        // as 14 a CSI.
        if (tbx_index_build(path.c_str(), format == "csi" ? 14 : 0, &tbx_conf_vcf) != 0)
            throw std::runtime_error("cannot index " + path);
        return path;
    }
    const std::string vcf = dir / "in.vcf", path = dir / "in.bcf";
    unit::write_file(vcf, text);
    // Mode "wb" writes BGZF-compressed BCF, which indexing needs.
    htsFile *in = hts_open(vcf.c_str(), "r"), *out = hts_open(path.c_str(), "wb");
    bcf_hdr_t *hdr = bcf_hdr_read(in);
    bcf1_t *rec = bcf_init();
    if (bcf_hdr_write(out, hdr) < 0) throw std::runtime_error("cannot write " + path);
    // `bcf_read` returns 0 for a record and -1 at the end of the file.
    while (bcf_read(in, hdr, rec) == 0)
        if (bcf_write(out, hdr, rec) < 0) throw std::runtime_error("cannot write " + path);
    bcf_destroy(rec);
    bcf_hdr_destroy(hdr);
    hts_close(in);
    // The output has to be closed before it is indexed, because closing flushes the last
    // compressed block to disk.
    hts_close(out);
    if (bcf_index_build(path.c_str(), 14) != 0) throw std::runtime_error("cannot index " + path);
    return path;
}

// `by_index` is what a BCF's index is expected to list: contigs holding records, in header order.
// `own` has the same contigs ordered by where their records begin in the file, which is also what
// a VCF.gz index lists.
struct own_case {
    const char *name;
    order header;
    std::vector<std::pair<std::string, int>> records;
    order by_index, own;
};
void PrintTo(const own_case &c, std::ostream *os) { *os << c.name; }

class OwnOrder : public testing::TestWithParam<std::tuple<own_case, std::string>> {};

TEST_P(OwnOrder, ContigsHoldingRecords_ByFirstRecord) {
    const auto &[c, format] = GetParam();
    unit::temp_dir dir;
    const std::string path = write_indexed(dir, vcf_text(c.header, c.records), format);
    // Declared after `dir`, so the readers are closed before the directory object is destroyed.
    unit::sr_ptr srs(bcf_sr_init());
    // This has to come before the reader is added, since adding it is what loads the index.
    bcf_sr_set_opt(srs.get(), BCF_SR_REQUIRE_IDX);
    ASSERT_TRUE(bcf_sr_add_reader(srs.get(), path.c_str()));
    std::vector<brelta::indexed_contig> contigs = brelta::indexed_contigs(srs->readers[0]);
    order by_index;
    for (const brelta::indexed_contig &ic : contigs) by_index.push_back(ic.name);
    // A VCF.gz index numbers the contigs as the file brings them, a BCF one as its header does.
    EXPECT_EQ(by_index, format == "bcf" ? c.by_index : c.own);
    // The result must not depend on the format, so there is one expectation for the three of them.
    EXPECT_EQ(brelta::own_order(contigs), c.own);
    // The reader walks a VCF.gz as its index numbers the contigs, a BCF as its header lists them.
    EXPECT_EQ(brelta::reader_contigs(srs->readers[0]), format == "bcf" ? c.header : c.own);
}

// Five cases times three formats make 15 tests. NoRecords expects empty orders throughout, except
// that a BCF's reader still lists chr1 from the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnOrder,
    testing::Combine(testing::Values(own_case{"HeaderOrder",
                                              {"chr1", "chr2", "chr3"},
                                              {{"chr1", 5}, {"chr1", 9}, {"chr3", 1}},
                                              {"chr1", "chr3"},
                                              {"chr1", "chr3"}},
                                     own_case{"RecordsNotInHeaderOrder",
                                              {"chr1", "chr2", "chr3"},
                                              {{"chr3", 5}, {"chr1", 1}, {"chr1", 2}, {"chr2", 7}},
                                              {"chr1", "chr2", "chr3"},
                                              {"chr3", "chr1", "chr2"}},
                                     own_case{"NameWithColon",
                                              {"HLA-A*01:01", "chr1"},
                                              {{"chr1", 1}, {"HLA-A*01:01", 3}},
                                              {"HLA-A*01:01", "chr1"},
                                              {"chr1", "HLA-A*01:01"}},
                                     // Found by a query widened from the contig's start.
                                     own_case{"FirstRecordsFarFromStart",
                                              {"chr1", "chr2"},
                                              {{"chr2", 999000}, {"chr2", 999999}, {"chr1", 700000}},
                                              {"chr1", "chr2"},
                                              {"chr2", "chr1"}},
                                     own_case{"NoRecords", {"chr1"}, {}, {}, {}}),
                     testing::Values("tbi", "csi", "bcf")),
    [](const auto &info) {
        // The format is part of the name because test names in a suite must be unique:
        // HeaderOrder_tbi, HeaderOrder_csi, HeaderOrder_bcf.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
