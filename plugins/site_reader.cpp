// The site stage: a site read once, for the engine and the report.
#include "site_reader.h"

#include <cstdio>

#include "breltaphase_inputs.h"

namespace breltaphase {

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

std::vector<char> contigs_with_regions(regidx_t *idx, regitr_t *itr, const bcf_hdr_t *hdr) {
    const int n_contigs = hdr->n[BCF_DT_CTG];
    std::vector<char> has_regions(static_cast<size_t>(n_contigs), 0);
    for (int rid = 0; rid < n_contigs; rid++) {
        // A header that numbers its contigs (IDX) can leave ids without a name.
        const char *name = bcf_hdr_id2name(hdr, rid);
        if (!name) continue;
        regidx_overlap(idx, name, 0, REGIDX_MAX, itr);
        has_regions[static_cast<size_t>(rid)] = regitr_overlap(itr) ? 1 : 0;
    }
    return has_regions;
}

site_reader::site_reader(const bcf_srs_t *srs, const char *custom_tag, regidx_t *idx, regitr_t *itr)
    : srs_(srs), idx_(idx), itr_(itr) {
    for (int i = 0; i < srs->nreaders; i++) {
        const bcf_hdr_t *hdr = srs->readers[i].header;
        inputs_.push_back({bcf_hdr_nsamples(hdr), bcf_hdr_id2int(hdr, BCF_DT_ID, "GT"),
                           bcf_hdr_id2int(hdr, BCF_DT_ID, custom_tag)});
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
    if (!contig || (rid < has_regions.size() && !has_regions[rid])) return;
    for_each_flipped_sample(idx_, itr_, contig, here_.pos(), [&](int input, int sample) {
        if (srs_->has_line[input]) here_.flipped.push_back({input, sample});
    });
}

tag_shape_notes::tag_shape_notes(const bcf_srs_t *srs, const char *tag) : tag_(tag) {
    // A tag declared so that it is never read has had its warning: its values are not counted.
    for (int i = 0; i < srs->nreaders; i++)
        inputs_.emplace_back().counted = tag_is_read(srs->readers[i].header, tag);
}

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
