// The FORMAT fields of a record read from its BCF-encoded block without bcf_unpack(): the same
// fields as bcf_unpack() finds, and nothing read beyond the block when it is cut short; and a
// layout learnt from one record gives another the GT and tag fields a walk finds, or no hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "site_reader.h"
#include "unit_support.h"

namespace {

// A field as found: header id, BCF type, values per sample, offset of its values in the block,
// and the end of its values there.
struct found {
    int id, type, n;
    long offset, end;
    bool operator==(const found &o) const {
        return std::tie(id, type, n, offset, end) == std::tie(o.id, o.type, o.n, o.offset, o.end);
    }
};

void PrintTo(const found &f, std::ostream *os) {
    *os << "{id " << f.id << ", type " << f.type << ", n " << f.n << ", at " << f.offset << "-" << f.end
        << "}";
}

std::vector<found> walk(bcf1_t *rec) {
    std::vector<found> fields;
    const auto *block = reinterpret_cast<const uint8_t *>(rec->indiv.s);
    breltaphase::for_each_format_field(rec, [&](int id, const breltaphase::format_field &f) {
        const long offset = f.values - block;
        const long bytes = static_cast<long>(f.n) * (1L << breltaphase::value_shift(f.type)) * rec->n_sample;
        fields.push_back({id, f.type, f.n, offset, offset + bytes});
    });
    return fields;
}

// 130 INFO tags first, so that the FORMAT tag HI gets a header id beyond 127: a 16-bit key.
std::string header_text() {
    std::string text = unit::vcf_header({"S1", "S2", "S3"});
    std::string more;
    for (int k = 0; k < 130; k++)
        more += "##INFO=<ID=I" + std::to_string(k) + ",Number=1,Type=Integer,Description=\"i\">\n";
    more +=
        "##FORMAT=<ID=XF,Number=1,Type=Float,Description=\"f\">\n"
        "##FORMAT=<ID=XS,Number=1,Type=String,Description=\"s\">\n"
        "##FORMAT=<ID=LN,Number=.,Type=Integer,Description=\"l\">\n"
        "##FORMAT=<ID=HI,Number=1,Type=Integer,Description=\"h\">\n";
    text.insert(text.find("##FORMAT"), more);
    return text;
}

const char *const records[] = {
    "GT:AS\t0|1:3\t1|0:-4\t./.:.",
    "AS:GT\t3:0|1\t-4:1|0\t.:0/0",
    "GT:XF:AS:XS\t0|1:0.5:3:abc\t1|0:.:200:x\t0|0:1e3:40000:.",
    "GT:LN:AS\t0|1:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20:1\t1|0:.:2\t0|0:1:3",
    "GT:HI:AS\t0|1:5:1\t1|0:6:-1\t0|0:7:0",
    "GT:AS:AS\t0|1:3:-3\t1|0:4:-4\t0|0:5:-5",
    "GT\t0|1\t1|0\t0|0",
    "XS\tabc\tde\tf",
};

std::string data_line(const char *format_and_samples) {
    return std::string("chr1\t100\t.\tA\tC\t.\t.\t.\t") + format_and_samples;
}

unit::rec_ptr packed_record(bcf_hdr_t *hdr, const char *format_and_samples) {
    unit::rec_ptr parsed = unit::parse_record(hdr, data_line(format_and_samples));
    return unit::rec_ptr(bcf_dup(parsed.get()));  // a copy starts packed
}

TEST(FormatFields, PackedAndUnpacked_AsBcfUnpackFindsThem) {
    unit::hdr_ptr hdr = unit::parse_header(header_text());
    for (const char *text : records) {
        unit::rec_ptr rec = packed_record(hdr.get(), text);
        ASSERT_FALSE(rec->unpacked & BCF_UN_FMT);
        const std::vector<found> packed = walk(rec.get());

        ASSERT_EQ(bcf_unpack(rec.get(), BCF_UN_FMT), 0);
        std::vector<found> unpacked_by_htslib;
        const auto *block = reinterpret_cast<const uint8_t *>(rec->indiv.s);
        for (int k = 0; k < rec->n_fmt; k++) {
            const bcf_fmt_t &f = rec->d.fmt[k];
            unpacked_by_htslib.push_back({f.id, f.type, f.n, f.p - block, f.p - block + f.p_len});
        }
        EXPECT_EQ(packed, unpacked_by_htslib) << text;
        EXPECT_EQ(walk(rec.get()), unpacked_by_htslib) << text << " (unpacked)";
        EXPECT_EQ(packed.back().end, static_cast<long>(rec->indiv.l)) << text;
    }
}

TEST(FormatFields, BlockCutShort_OnlyTheFieldsWithinIt) {
    unit::hdr_ptr hdr = unit::parse_header(header_text());
    for (const char *text : records) {
        unit::rec_ptr rec = packed_record(hdr.get(), text);
        const std::vector<found> whole = walk(rec.get());
        for (size_t cut = 0; cut < rec->indiv.l; cut++) {
            // Exactly the cut bytes on the heap, so that a sanitized build sees any read beyond.
            unit::rec_ptr short_rec(bcf_init());
            short_rec->n_fmt = rec->n_fmt;
            short_rec->n_sample = rec->n_sample;
            auto *bytes = static_cast<char *>(malloc(cut ? cut : 1));
            memcpy(bytes, rec->indiv.s, cut);
            short_rec->indiv = {cut, cut ? cut : 1, bytes};
            std::vector<found> expected;
            for (const found &f : whole)
                if (f.end <= static_cast<long>(cut)) expected.push_back(f);
            EXPECT_EQ(walk(short_rec.get()), expected) << text << " cut at " << cut;
        }
    }
}

// The GT and AS fields as a walk finds them: of a key given twice, the last.
breltaphase::site_fields walked_fields(bcf1_t *rec, int gt_id, int as_id) {
    breltaphase::site_fields f;
    breltaphase::for_each_format_field(rec, [&](int id, const breltaphase::format_field &field) {
        if (id == gt_id) f.gt = field;
        if (id == as_id) f.shift = field;
    });
    return f;
}

bool same_field(const breltaphase::format_field &x, const breltaphase::format_field &y) {
    return x.values == y.values && x.type == y.type && x.n == y.n;
}

// Beside the records above: the tag of every width before and after other fields, and other
// layouts that differ from those in one header only.
const char *const layouts[] = {
    "GT:AS\t0|1:3\t1|0:200\t./.:.",
    "GT:AS\t0|1:40000\t1|0:1\t0|0:2",
    "AS:GT\t200:0|1\t1:1|0\t2:0/0",
    "AS:GT\t-70000:0|1\t1:1|0\t2:0/0",
    "GT:AS:HI\t0|1:3:5\t1|0:4:6\t0|0:5:7",
    "GT:AS:HI\t0|1:300:5\t1|0:4:6\t0|0:5:7",
    "GT:AS:HI\t0|1:3:500\t1|0:4:6\t0|0:5:7",
    "GT:XF:AS:XS\t0|1:0.5:3:abc\t1|0:.:2:x\t0|0:1e3:4:.",
    "GT:XF:AS:XS\t0|1:0.5:3:ab\t1|0:.:2:x\t0|0:1e3:4:.",
    "GT:HI\t0|1:5\t1|0:6\t0|0:7",
    "GT:AS\t0|1/2:3\t1|0:4\t0|0:5",
    "AS\t1\t2\t3",
};

TEST(FormatLayout, LearntFromOneRecord_AnotherHitsWithTheWalksFieldsOrMisses) {
    unit::hdr_ptr hdr = unit::parse_header(header_text());
    const int gt_id = bcf_hdr_id2int(hdr.get(), BCF_DT_ID, "GT"),
              as_id = bcf_hdr_id2int(hdr.get(), BCF_DT_ID, "AS");
    std::vector<const char *> texts(std::begin(records), std::end(records));
    texts.insert(texts.end(), std::begin(layouts), std::end(layouts));
    std::vector<unit::rec_ptr> recs;
    for (const char *text : texts) recs.push_back(packed_record(hdr.get(), text));
    const auto hits = [&](size_t learnt, size_t read) {
        breltaphase::format_layout layout;
        layout.learn(recs[learnt].get(), gt_id, as_id, 3);
        breltaphase::site_fields f;
        if (!layout.read(recs[read].get(), f)) return false;
        const breltaphase::site_fields want = walked_fields(recs[read].get(), gt_id, as_id);
        EXPECT_TRUE(same_field(f.gt, want.gt) && same_field(f.shift, want.shift))
            << "learnt from " << texts[learnt] << ", read " << texts[read];
        return true;
    };
    int n_hits = 0;
    for (size_t learnt = 0; learnt < recs.size(); learnt++)
        for (size_t read = 0; read < recs.size(); read++) n_hits += hits(learnt, read);
    // The tag's width is free, before other fields and after them; nothing else is.
    const auto index = [&](const char *text) {
        return static_cast<size_t>(std::find(texts.begin(), texts.end(), std::string_view(text)) -
                                   texts.begin());
    };
    const size_t gt_as = index(records[0]), as_gt = index(records[1]), gt_as_hi = index(layouts[4]);
    EXPECT_TRUE(hits(gt_as, index(layouts[0])) && hits(gt_as, index(layouts[1])));
    EXPECT_TRUE(hits(index(layouts[0]), gt_as) && hits(as_gt, index(layouts[2])) &&
                hits(as_gt, index(layouts[3])));
    EXPECT_TRUE(hits(gt_as_hi, index(layouts[5])));
    EXPECT_FALSE(hits(gt_as_hi, index(layouts[6])));           // another field's width
    EXPECT_FALSE(hits(index(layouts[7]), index(layouts[8])));  // a string's length
    EXPECT_FALSE(hits(gt_as, index(layouts[10])));             // GT's number
    EXPECT_GT(n_hits, static_cast<int>(recs.size()));
}

TEST(FormatLayout, NoHitOnAnUnpackedRecordOrOtherSamplesOrABlockCutShort) {
    unit::hdr_ptr hdr = unit::parse_header(header_text());
    const int gt_id = bcf_hdr_id2int(hdr.get(), BCF_DT_ID, "GT"),
              as_id = bcf_hdr_id2int(hdr.get(), BCF_DT_ID, "AS");
    for (const char *text : layouts) {
        unit::rec_ptr rec = packed_record(hdr.get(), text);
        breltaphase::format_layout layout;
        breltaphase::site_fields f;
        layout.learn(rec.get(), gt_id, as_id, 2);  // the input has other than the record's samples
        EXPECT_FALSE(layout.read(rec.get(), f)) << text;
        layout.learn(rec.get(), gt_id, as_id, 3);
        EXPECT_TRUE(layout.read(rec.get(), f)) << text;
        for (size_t cut = 0; cut < rec->indiv.l; cut++) {
            unit::rec_ptr short_rec(bcf_init());
            short_rec->n_fmt = rec->n_fmt;
            short_rec->n_sample = rec->n_sample;
            auto *bytes = static_cast<char *>(malloc(cut ? cut : 1));
            memcpy(bytes, rec->indiv.s, cut);
            short_rec->indiv = {cut, cut ? cut : 1, bytes};
            EXPECT_FALSE(layout.read(short_rec.get(), f)) << text << " cut at " << cut;
            // Nor is one learnt from it.
            breltaphase::format_layout from_short;
            from_short.learn(short_rec.get(), gt_id, as_id, 3);
            EXPECT_FALSE(from_short.read(rec.get(), f)) << text << " cut at " << cut;
        }
        ASSERT_EQ(bcf_unpack(rec.get(), BCF_UN_FMT), 0);
        EXPECT_FALSE(layout.read(rec.get(), f)) << text << " (unpacked)";
    }
}

}  // namespace
