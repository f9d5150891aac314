// The site stage: what both plugins read of a site, read once. Made from the synced reader, the
// shift tag and the flipped regions, it reads the reader's current site into one value, a site:
// the GT and shift-tag fields of every input with a record, contig and position, the flipped
// samples, and whether the fast paths of both plugins apply. The engine and the report are steps
// over that value.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bcftools.h"
#include "brelta.h"
#include "regidx.h"

namespace breltaphase {

// A FORMAT field of a record as BCF stores it: the values of every sample, one sample after the
// other, their BCF type and their number per sample.
struct format_field {
    uint8_t *values = nullptr;
    int type = -1;
    int n = 0;
};

// The typed integer at p (a type byte, then a value of that width) read into v; returns the
// byte after it, or null when it is no 8-, 16- or 32-bit integer or does not end before end.
[[gnu::always_inline]] inline uint8_t *read_typed_int(uint8_t *p, const uint8_t *end, int64_t &v) {
    if (end - p < 2) return nullptr;
    const int type = *p & 0xf;
    if (type == BCF_BT_INT8) {
        v = brelta::load<int8_t>(p + 1);
        return p + 2;
    }
    if (type == BCF_BT_INT16 && end - p >= 3) {
        v = brelta::load<int16_t>(p + 1);
        return p + 3;
    }
    if (type == BCF_BT_INT32 && end - p >= 5) {
        v = brelta::load<int32_t>(p + 1);
        return p + 5;
    }
    return nullptr;
}

// log2 of the size of one value of a BCF type, as htslib's bcf_type_shift[] gives it.
constexpr int value_shift(int type) {
    switch (type) {
        case BCF_BT_INT16: return 1;
        case BCF_BT_INT32:
        case BCF_BT_FLOAT: return 2;
        case BCF_BT_INT64: return 3;
        default: return 0;
    }
}

// Calls f(id, field) for every FORMAT field of a record, in its order, with no bcf_unpack(): an
// unpacked record's fields are read from d.fmt, any other's from its BCF-encoded FORMAT block
// (line->indiv, which htslib keeps for records read from VCF text too), where the field's
// values are. In the block every field is checked to lie within it; a field that does not ends
// the walk, as does a record without samples (bcf_unpack() reads no FORMAT field of those).
template <typename F>
[[gnu::always_inline]] inline void for_each_format_field(bcf1_t *line, F &&f) {
    if (line->unpacked & BCF_UN_FMT) {
        for (int k = 0; k < line->n_fmt; k++) {
            const bcf_fmt_t &fmt = line->d.fmt[k];
            f(fmt.id, format_field{fmt.p, fmt.type, fmt.n});
        }
        return;
    }
    const uint64_t n_sample = line->n_sample;
    if (!n_sample) return;
    auto *p = reinterpret_cast<uint8_t *>(line->indiv.s);
    const uint8_t *const end = p + line->indiv.l;
    for (int k = line->n_fmt; k > 0; k--) {
        // The key, then the type and number of values: a byte, or 15 and a typed integer.
        int64_t id, n;
        if (!(p = read_typed_int(p, end, id)) || p == end) return;
        const int type = *p & 0xf;
        n = *p++ >> 4;
        if (n == 15 && (!(p = read_typed_int(p, end, n)) || n < 0)) return;
        const uint64_t bytes = (static_cast<uint64_t>(n) << value_shift(type)) * n_sample;
        if (bytes > static_cast<uint64_t>(end - p)) return;
        f(static_cast<int>(id), format_field{p, type, static_cast<int>(n)});
        p += bytes;
    }
}

// A record's GT and shift-tag fields as both plugins read them: of a tag given twice, the last. A
// usable field (GT of two values a sample, the tag of one) of another type than the integer
// widths stops the run whether or not it is read, so at its first record. The fields of a record
// of another number of samples than its header are left absent (n 0): such a record is not
// written (bcf_write() refuses it), and its values may end before a member's.
struct site_fields {
    format_field gt, shift;  // of n 0 where absent
};

// The name of a record's contig, null when its header lacks it.
inline const char *contig_name(const bcf_hdr_t *hdr, const bcf1_t *line) {
    return line->rid >= 0 && line->rid < hdr->n[BCF_DT_CTG] ? bcf_hdr_id2name(hdr, line->rid) : nullptr;
}

// Stops the run when a FORMAT field that is read (tag id tag_id of input `input`'s header, at the
// input's current record) is not of an integer type: "Unexpected type <type>", then a line that
// names the tag, the site and the input.
[[noreturn, gnu::cold, gnu::noinline]] void stop_at_non_integer_field(const bcf_srs_t *srs, int input,
                                                                      int tag_id, int type);
inline void require_integer_field(const bcf_srs_t *srs, int input, int tag_id, int type) {
    if (type != BCF_BT_INT8 && type != BCF_BT_INT16 && type != BCF_BT_INT32) [[unlikely]]
        stop_at_non_integer_field(srs, input, tag_id, type);
}

// The fields of input `input`'s current record, line.
[[gnu::always_inline]] inline site_fields read_site_fields(const bcf_srs_t *srs, int input, bcf1_t *line,
                                                           int gt_id, int as_id, int nsmpl) {
    site_fields f;
    for_each_format_field(line, [&](int id, const format_field &field) {
        if (id == gt_id) f.gt = field;
        if (id == as_id) f.shift = field;
    });
    if (f.gt.n == 2) require_integer_field(srs, input, gt_id, f.gt.type);
    if (f.shift.n == 1) require_integer_field(srs, input, as_id, f.shift.type);
    if (line->n_sample != static_cast<uint32_t>(nsmpl)) f = {};
    return f;
}

// Where a record's GT and tag fields lie in its FORMAT block, learnt from one record of an input
// and taken for the next ones laid out alike, without a walk of their blocks. A block has the
// learnt layout when it has as many fields and each field's header (key, type and number, at
// most 4 bytes) is the learnt one at the learnt offset: a field's size follows from its header
// and the sample count, so every next field's offset, and the block's length, is the learnt one
// (by induction over the fields). The tag's own width is left free, as tag values change width
// from record to record: the fields after it move by the difference. Anything else a walk would
// find otherwise (another field, width or sample count, an unpacked record, a block cut short)
// is no hit.
class format_layout {
   public:
    // Learns line's layout when its block is walked whole, has at most max_fields fields and
    // headers of at most 4 bytes, and it has nsmpl samples; otherwise nothing is learnt, so that
    // no next record hits.
    void learn(const bcf1_t *line, int gt_id, int as_id, int nsmpl);
    // Whether line's block has the learnt layout: then f holds its fields, as read_site_fields()
    // finds them (their types checked by the walk the layout was learnt from).
    [[gnu::always_inline]] inline bool read(const bcf1_t *line, site_fields &f) const;

    // Whether the fields read have 8-bit GT values, two a sample, and tag values, one a sample.
    bool uniform() const { return uniform_; }

   private:
    static constexpr int max_fields = 4;
    // A field's header, read as 4 bytes at `at`; mask keeps its own bytes, and of the tag's, all
    // but the type.
    struct header {
        uint32_t at, mask, bytes;
    };
    // GT or the tag: where its values are, its type and number; absent when n is 0.
    struct place {
        uint32_t at = 0;
        bool after = false;
        int type = -1, n = 0;
    };
    int n_fields_ = -1;  // -1: nothing learnt
    uint32_t nsmpl_ = 0;
    // The fields up to the tag's, whose offsets do not depend on its width; the others' `at`
    // is where they would be if the tag's values took no bytes.
    int n_before_ = 0;
    bool free_width_ = false;  // whether the tag's width is left free
    bool uniform_ = false;
    uint32_t type_at_ = 0;      // the tag's type byte
    uint64_t base_length_ = 0;  // the block's length less the tag's values, when free
    place gt_, shift_;
    header headers_[max_fields] = {};
};

bool format_layout::read(const bcf1_t *line, site_fields &f) const {
    if (line->n_fmt != n_fields_ || line->n_sample != nsmpl_ || line->unpacked & BCF_UN_FMT) return false;
    auto *const p = reinterpret_cast<uint8_t *>(line->indiv.s);  // the record's own, rewritten in place
    const uint64_t length = line->indiv.l;
    uint64_t tag_bytes = 0;
    int tag_type = shift_.type;
    if (free_width_) {
        if (length < base_length_) return false;  // then the type byte lies within the block
        tag_type = p[type_at_] & 0xf;
        static constexpr uint8_t int_width[16] = {0, 1, 2, 4};  // bytes of a value, 0: no integer
        tag_bytes = static_cast<uint64_t>(int_width[tag_type]) * nsmpl_;
        if (!tag_bytes || length != base_length_ + tag_bytes) return false;
    } else if (length != base_length_) {
        return false;
    }
    uint8_t *const moved = p + tag_bytes;  // where the fields after the tag's count from
    for (int k = 0; k < n_before_; k++)
        if ((brelta::load<uint32_t>(p + headers_[k].at) & headers_[k].mask) != headers_[k].bytes)
            return false;
    for (int k = n_before_; k < n_fields_; k++)
        if ((brelta::load<uint32_t>(moved + headers_[k].at) & headers_[k].mask) != headers_[k].bytes)
            return false;
    f.gt = gt_.n ? format_field{(gt_.after ? moved : p) + gt_.at, gt_.type, gt_.n} : format_field{};
    f.shift = shift_.n ? format_field{p + shift_.at, tag_type, shift_.n} : format_field{};
    return true;
}

// A sample of an input that a flipped region names.
struct flipped_sample {
    int input, sample;
};

// One site, as both plugins take it.
struct site {
    // Per input: whether it has a record here, and that record's fields (absent without one).
    const int *has_line = nullptr;
    std::vector<site_fields> fields;
    // The input of the last record here, which gives contig and position.
    const bcf_srs_t *srs = nullptr;
    int named_by = -1;
    // The samples, of inputs with a record here, whose flipped regions cover the site: one entry
    // per region, so a sample of two regions is listed twice.
    std::vector<flipped_sample> flipped;
    // Whether every input has a record here with 8-bit GT values, two a sample, and shift values,
    // one a sample, of one integer width in all: the fast paths read such records' values as
    // they lie.
    bool uniform = false;

    int n_inputs() const { return static_cast<int>(fields.size()); }
    const bcf1_t *line() const { return srs->readers[named_by].buffer[0]; }
    int64_t pos() const { return line()->pos; }  // 0-based
    const char *contig() const { return contig_name(srs->readers[named_by].header, line()); }
};

// Per contig id of hdr: whether any flipped region lies on it.
std::vector<char> contigs_with_regions(regidx_t *idx, regitr_t *itr, const bcf_hdr_t *hdr);

// Calls f(input, sample) for the sample of every flipped region that covers the 0-based
// position pos of contig (each region once, so two regions of one sample call it twice). A
// position beyond the index's range meets only the regions that reach the index's end.
template <typename F>
inline void for_each_flipped_sample(regidx_t *idx, regitr_t *itr, const char *contig, int64_t pos, F &&f) {
    const auto at = static_cast<uint32_t>(pos < REGIDX_MAX ? pos : REGIDX_MAX);
    regidx_overlap(idx, contig, at, at, itr);
    while (regitr_overlap(itr)) {
        int64_t payload;
        memcpy(&payload, itr->payload, sizeof payload);
        f(static_cast<int>(payload >> 32), static_cast<int>(static_cast<int32_t>(payload & 0xffffffff)));
    }
}

class site_reader {
   public:
    // idx and itr: the flipped regions, both null without them.
    site_reader(const bcf_srs_t *srs, const char *custom_tag, regidx_t *idx = nullptr,
                regitr_t *itr = nullptr);
    site_reader(const site_reader &) = delete;
    site_reader &operator=(const site_reader &) = delete;

    // The site the synced reader is at (a site has a record in one input at least), in a value
    // that the next read() overwrites.
    const site &read();

   private:
    void note_flipped();
    // Input i's record line read by a walk of its block, whose layout is learnt; returns
    // whether its fields are 8-bit GT values, two a sample, and tag values, one a sample. Out
    // of the loop, which it would crowd.
    [[gnu::noinline]] bool walk_fields(int i, bcf1_t *line, site_fields &f);

    const bcf_srs_t *srs_;
    regidx_t *idx_;
    regitr_t *itr_;
    // Per input: its sample count and the header ids of GT and of the tag, -1 where undefined.
    struct input_ids {
        int nsmpl, gt_id, as_id;
        format_layout layout;  // of its last record's FORMAT block
    };
    std::vector<input_ids> inputs_;
    // Per input, per contig id of its header: whether any flipped region lies on it.
    std::vector<std::vector<char>> contig_has_regions_;
    site here_;
};

// Inlined into the record loops: a call and the frames of two functions cost more per site
// than the plugins' fast paths spend on a few pairs.
[[gnu::always_inline]] inline const site &site_reader::read() {
    bool uniform = true;
    for (int i = 0; i < srs_->nreaders; i++) {
        site_fields &f = here_.fields[static_cast<size_t>(i)];
        if (!srs_->has_line[i]) {
            f = {};
            uniform = false;
            continue;
        }
        bcf1_t *line = srs_->readers[i].buffer[0];
        here_.named_by = i;
        input_ids &in = inputs_[static_cast<size_t>(i)];
        const bool fields_uniform = in.layout.read(line, f) ? in.layout.uniform() : walk_fields(i, line, f);
        uniform = uniform && fields_uniform && f.shift.type == here_.fields[0].shift.type;
    }
    here_.uniform = uniform;
    if (idx_) note_flipped();
    return here_;
}

// Records whose shift tag has other than one value a sample, so that none of their samples
// votes (one stray ',' in one sample is enough): counted per input from the sites read, the first
// one named, for one warning line per input once the record loop has ended.
class tag_shape_notes {
   public:
    tag_shape_notes(const bcf_srs_t *srs, const char *tag);
    // A site's records; a uniform site has one value a sample in every input, so the record loops
    // ask only at the others.
    void note(const site &here);
    void warn(const std::vector<const char *> &filenames) const;

   private:
    struct input_notes {
        bool counted = false;  // false: the header declares no tag to read, so nothing to note
        long long records = 0;
        std::string first;  // the site of the first, contig:position
    };
    const char *tag_;
    std::vector<input_notes> inputs_;
};

}  // namespace breltaphase
