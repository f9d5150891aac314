// The site stage: a site read once, for the engine and the report.
#include "site_reader.h"

#include <cstdio>
#include <cstring>

#include "breltaphase_inputs.h"

namespace breltaphase {

// Ends the run through error(). It reads the input's current record from buffer[0], so the reader
// must still be at the failing site. A contig the header cannot name prints as "?", and the
// 0-based position is printed 1-based.
void stop_at_non_integer_field(const bcf_srs_t *srs, int input, int tag_id, int type) {
    const bcf_hdr_t *hdr = srs->readers[input].header;
    const bcf1_t *line = srs->readers[input].buffer[0];
    const char *contig = contig_name(hdr, line);
    const char *kind = type == BCF_BT_FLOAT ? "Float" : type == BCF_BT_CHAR ? "String" : "unknown";
    error(
        "Unexpected type %d\n"
        "Error: the FORMAT tag %s at %s:%lld of %s is of type %s: it needs to be an integer tag\n",
        type, bcf_hdr_int2id(hdr, BCF_DT_ID, tag_id), contig ? contig : "?",
        static_cast<long long>(line->pos) + 1, srs->readers[input].fname, kind);
}

// Walks the block of one record and keeps what read() needs to recognise the next one. The layout
// counts as learnt only once n_fields_ is set, as the last step: every early return leaves it at
// -1, which no record's n_fmt equals, so half-filled headers are never used.
void format_layout::learn(const bcf1_t *line, int gt_id, int as_id, int nsmpl) {
    n_fields_ = -1;
    if (line->unpacked & BCF_UN_FMT || line->n_sample != static_cast<uint32_t>(nsmpl) || !nsmpl ||
        line->n_fmt < 1 || line->n_fmt > max_fields)
        return;
    // The walk of for_each_format_field(), keeping where each header starts and how long it is.
    struct walked {
        uint32_t at, key_bytes, header_bytes, values_at;
        int id, type, n;
    };
    walked fields[max_fields];
    auto *const block = reinterpret_cast<uint8_t *>(line->indiv.s);
    uint8_t *p = block;
    const uint8_t *const end = p + line->indiv.l;
    // For a key that fits 8 bits and two 8-bit values a sample, the header is a type byte, the id
    // and the byte 0x21: key_bytes is 2 and header_bytes 3. A 16-bit key makes it 4, the longest
    // that fits one 4-byte comparison; a 32-bit key gives up.
    for (int k = 0; k < line->n_fmt; k++) {
        walked &w = fields[k];
        w.at = static_cast<uint32_t>(p - block);
        int64_t id, n;
        if (!(p = read_typed_int(p, end, id)) || p == end) return;
        w.key_bytes = static_cast<uint32_t>(p - block) - w.at;
        w.type = *p & 0xf;
        n = *p++ >> 4;
        if (n == 15 && (!(p = read_typed_int(p, end, n)) || n < 0)) return;
        w.values_at = static_cast<uint32_t>(p - block);
        w.header_bytes = w.values_at - w.at;
        if (w.header_bytes > 4) return;
        // Computed in 64 bits and compared with what is left of the block before p moves, so a
        // huge count can neither wrap nor carry p past the end.
        const uint64_t bytes = (static_cast<uint64_t>(n) << value_shift(w.type)) * line->n_sample;
        if (bytes > static_cast<uint64_t>(end - p)) return;
        w.id = static_cast<int>(id);
        w.n = static_cast<int>(n);
        p += bytes;
    }
    int gt = -1, shift = -1;  // of a key given twice, the last, as read_site_fields() takes it
    for (int k = 0; k < line->n_fmt; k++) {
        if (fields[k].id == gt_id) gt = k;
        if (fields[k].id == as_id) shift = k;
    }
    const int tag_type = shift >= 0 ? fields[shift].type : -1;
    free_width_ = shift >= 0 && shift != gt && fields[shift].n == 1 &&
                  (tag_type == BCF_BT_INT8 || tag_type == BCF_BT_INT16 || tag_type == BCF_BT_INT32);
    const uint64_t tag_bytes = free_width_ ? static_cast<uint64_t>(nsmpl) << value_shift(tag_type) : 0;
    // With 100 samples, 3-byte headers, two 8-bit GT values and then an 8-bit tag, the block has
    // 203 + 3 + 100 = 306 bytes and the base is 206. The same layout with a 16-bit tag has 206 +
    // 200 = 406, which read() accepts.
    base_length_ = line->indiv.l - tag_bytes;
    // The tag itself counts as before, since its header precedes its values; when no width is
    // free, every field does.
    n_before_ = free_width_ ? shift + 1 : static_cast<int>(line->n_fmt);
    const auto after = [&](int k) { return k >= n_before_; };
    const auto base_at = [&](int k, uint32_t at) {
        return static_cast<uint32_t>(at - (after(k) ? tag_bytes : 0));
    };
    for (int k = 0; k < line->n_fmt; k++) {
        const walked &w = fields[k];
        header &h = headers_[k];
        h.at = base_at(k, w.at);
        // Every 4-byte read within the block, whatever the tag's width: at least a byte a sample.
        const uint64_t slack = free_width_ && !after(k) ? tag_bytes - static_cast<uint64_t>(nsmpl) : 0;
        // Example: one sample, GT in bytes 0 to 4, then a 32-bit tag's header at 5 and its values
        // at 8, 12 bytes in all. The slack is 3, and 5 + 4 + 3 = 12 just passes: with an 8-bit tag
        // the block has 9 bytes, and the read at 5 ends exactly there.
        if (w.at + 4 + slack > line->indiv.l) return;
        uint8_t mask[4] = {};
        memset(mask, 0xff, w.header_bytes);
        // Drops the type in the low four bits but keeps the number of values in the high four, so
        // a tag that turns from one value a sample to two is no hit.
        if (free_width_ && k == shift) mask[w.key_bytes] = 0xf0;
        memcpy(&h.mask, mask, sizeof mask);
        h.bytes = brelta::load<uint32_t>(block + w.at) & h.mask;
    }
    const auto place_of = [&](int k) {
        if (k < 0) return place{};
        return place{base_at(k, fields[k].values_at), after(k), fields[k].type, fields[k].n};
    };
    gt_ = place_of(gt);
    shift_ = place_of(shift);
    // Needs no base_at(): the tag's header lies before its own values, so their width never moves
    // it.
    type_at_ = shift >= 0 ? fields[shift].at + fields[shift].key_bytes : 0;
    // The tag's type is not tested here: walk_fields() calls read_site_fields() first, which stops
    // the run on a single value of a non-integer type.
    uniform_ = gt_.n == 2 && gt_.type == BCF_BT_INT8 && shift_.n == 1;
    nsmpl_ = static_cast<uint32_t>(nsmpl);
    n_fields_ = line->n_fmt;
}

std::vector<char> contigs_with_regions(regidx_t *idx, regitr_t *itr, const bcf_hdr_t *hdr) {
    const int n_contigs = hdr->n[BCF_DT_CTG];
    std::vector<char> has_regions(static_cast<size_t>(n_contigs), 0);
    for (int rid = 0; rid < n_contigs; rid++) {
        // A header that numbers its contigs (IDX) can leave ids without a name.
        const char *name = bcf_hdr_id2name(hdr, rid);
        if (!name) continue;
        regidx_overlap(idx, name, 0, REGIDX_MAX, itr);
        // One region is enough, so the iterator is asked once and not run to its end.
        has_regions[static_cast<size_t>(rid)] = regitr_overlap(itr) ? 1 : 0;
    }
    return has_regions;
}

site_reader::site_reader(const bcf_srs_t *srs, const char *custom_tag, regidx_t *idx, regitr_t *itr)
    : srs_(srs), idx_(idx), itr_(itr) {
    for (int i = 0; i < srs->nreaders; i++) {
        const bcf_hdr_t *hdr = srs->readers[i].header;
        inputs_.push_back({bcf_hdr_nsamples(hdr),
                           bcf_hdr_id2int(hdr, BCF_DT_ID, "GT"),
                           bcf_hdr_id2int(hdr, BCF_DT_ID, custom_tag),
                           {}});
        // Filled only with an index, one entry per input in reader order; note_flipped(), which
        // looks it up by input, runs only then.
        if (idx) contig_has_regions_.push_back(contigs_with_regions(idx, itr, hdr));
    }
    here_.fields.resize(static_cast<size_t>(srs->nreaders));
    here_.has_line = srs->has_line;  // the reader's, which lives as long
    here_.srs = srs;
}

// The flipped samples of the site, whose contig and position are read. A VCF may name contigs its
// header lacks; htslib adds them while reading, after the contigs' flags were made, so those are
// always asked.
void site_reader::note_flipped() {
    here_.flipped.clear();
    const char *const contig = here_.contig();
    const auto rid = static_cast<size_t>(here_.line()->rid);
    const std::vector<char> &has_regions = contig_has_regions_[static_cast<size_t>(here_.named_by)];
    // The null check also covers a negative rid, which the cast has turned into a huge index.
    if (!contig || (rid < has_regions.size() && !has_regions[rid])) return;
    for_each_flipped_sample(idx_, itr_, contig, here_.pos(), [&](int input, int sample) {
        if (srs_->has_line[input]) here_.flipped.push_back({input, sample});
    });
}

// Called when the learnt layout does not match; the record's own layout then replaces it, so
// inputs that alternate between two layouts are walked at every record.
bool site_reader::walk_fields(int i, bcf1_t *line, site_fields &f) {
    input_ids &in = inputs_[static_cast<size_t>(i)];
    f = read_site_fields(srs_, i, line, in.gt_id, in.as_id, in.nsmpl);
    in.layout.learn(line, in.gt_id, in.as_id, in.nsmpl);
    return f.gt.n == 2 && f.gt.type == BCF_BT_INT8 && f.shift.n == 1;
}

tag_shape_notes::tag_shape_notes(const bcf_srs_t *srs, const char *tag) : tag_(tag) {
    // A tag declared so that it is never read has had its warning: its values are not counted.
    for (int i = 0; i < srs->nreaders; i++)
        inputs_.emplace_back().counted = tag_is_read(srs->readers[i].header, tag);
}

// Must run while the reader is still at the site, as the first record's contig and position come
// from its buffer.
void tag_shape_notes::note(const site &here) {
    for (int i = 0; i < here.n_inputs(); i++) {
        input_notes &notes = inputs_[static_cast<size_t>(i)];
        const format_field &shift = here.fields[static_cast<size_t>(i)].shift;
        // A record without the tag has no value to count.
        if (!notes.counted || !here.has_line[i] || !shift.values || shift.n == 1) continue;
        if (!notes.records++) {
            const bcf1_t *line = here.srs->readers[i].buffer[0];
            const char *contig = contig_name(here.srs->readers[i].header, line);
            char pos[24];
            snprintf(pos, sizeof pos, ":%lld", static_cast<long long>(line->pos) + 1);
            notes.first = std::string(contig ? contig : "?") + pos;
        }
    }
}

// filenames is indexed by input, in the reader's order, and needs an entry for each input with a
// count.
void tag_shape_notes::warn(const std::vector<const char *> &filenames) const {
    for (size_t i = 0; i < inputs_.size(); i++) {
        const long long n = inputs_[i].records;
        if (!n) continue;
        fprintf(stderr,
                "Warning: %lld record%s of %s carr%s the FORMAT tag %s with other than one value per sample, "
                "so none of %s samples votes there; the first at %s\n",
                n, n == 1 ? "" : "s", filenames[i], n == 1 ? "ies" : "y", tag_, n == 1 ? "its" : "their",
                inputs_[i].first.c_str());
    }
}

}  // namespace breltaphase
