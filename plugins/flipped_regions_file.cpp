#include "flipped_regions_file.h"

#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bcftools.h"
#include "file_opening.h"

namespace breltaphase {

namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skip_space(const char *p) {
    while (*p && is_space(*p)) p++;
    return p;
}

int bad_region_line(const char *msg, const char *line) {
    fprintf(stderr, msg, line);
    return -2;
}

// A 1-based coordinate read by strtod, made 0-based. The region index holds positions up to
// REGIDX_MAX: a larger one, stored clamped, would land every such region on one position.
// Returns -2 after the line's message when the coordinate is not at least 1 or lies beyond.
int zero_based_coordinate(double v, const char *line, uint32_t *pos) {
    if (!(v >= 1.0))
        return bad_region_line("Could not parse reg line, expected 1-based coordinate: %s\n", line);
    if (v >= REGIDX_MAX + 2.0)
        return bad_region_line("Could not parse reg line, coordinate beyond 2147483647: %s\n", line);
    *pos = static_cast<uint32_t>(v) - 1;
    return 0;
}

// The end of a region whose start was read up to ep: the single base when nothing or one
// character other than '-' follows it, the end of the chromosome for '-' alone, else the number
// after the separator (the single base when there is none).
int read_region_end(const char *ep, const char *line, uint32_t beg, uint32_t *end) {
    const char c = *ep;
    *end = beg;
    if (!c || is_space(c)) return 0;
    if (!ep[1] || is_space(ep[1])) {
        if (c == '-') *end = REGIDX_MAX;
        return 0;
    }
    const char *num = ep + 1;
    char *after;
    const double v = strtod(num, &after);
    return after == num ? 0 : zero_based_coordinate(v, line, end);
}

// The sample field of a line: whatever follows the region field and the white space after it;
// null when nothing does.
const char *sample_field(const char *line) {
    const char *ss = skip_space(line);
    while (*ss && !is_space(*ss)) ss++;
    ss = skip_space(ss);
    return *ss ? ss : nullptr;
}

// A whole line, its sample resolved through names.
int parse_line(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end, void *payload,
               const sample_names &names) {
    const int ret = regidx_parse_reg2(line, chr_beg, chr_end, beg, end, nullptr, nullptr);
    if (ret < 0) return ret;
    const char *name = sample_field(line);
    if (!name) return -2;
    const sample_ref s = names.find(name);
    if (!s.found()) return -1;
    const auto value =
        static_cast<int64_t>(static_cast<uint64_t>(s.input) << 32 | static_cast<uint32_t>(s.sample));
    memcpy(payload, &value, sizeof value);
    return 0;
}

// The region index's parser for the lines of one file, usr the table of the inputs' names.
int parse_with_names(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                     void *payload, void *usr) {
    return parse_line(line, chr_beg, chr_end, beg, end, payload, *static_cast<const sample_names *>(usr));
}

// Whether a contig is named in an input's header; true when a header names no contig at all
// (htslib adds a VCF's contigs as it reads their records).
bool contig_known(const bcf_srs_t *srs, const std::string &contig) {
    for (int i = 0; i < srs->nreaders; i++) {
        const bcf_hdr_t *hdr = srs->readers[i].header;
        if (!hdr->n[BCF_DT_CTG] || bcf_hdr_name2id(hdr, contig.c_str()) >= 0) return true;
    }
    return false;
}

// Why a line the index takes is skipped: its sample or its contig is in no input; empty when
// it is not skipped so.
std::string skip_reason(const char *line, const sample_names &names, const bcf_srs_t *srs) {
    char *chr_beg, *chr_end;
    uint32_t beg, end;
    int64_t payload;
    const int ret = parse_line(line, &chr_beg, &chr_end, &beg, &end, &payload, names);
    if (ret == -1 && regidx_parse_reg2(line, &chr_beg, &chr_end, &beg, &end, nullptr, nullptr) == 0)
        return "its sample is in no input";
    if (ret != 0) return "";
    const std::string contig(chr_beg, static_cast<size_t>(chr_end - chr_beg + 1));
    return contig_known(srs, contig) ? "" : "its contig " + contig + " is in no input";
}

// The lines of a flipped-regions file skipped for a sample or a contig that no input holds, for
// one warning line: how many, and the first.
class skipped_lines {
   public:
    // Notes line `line_no` when it is skipped so.
    void check(const char *line, int line_no, const sample_names &names, const bcf_srs_t *srs) {
        const std::string why = skip_reason(line, names, srs);
        if (why.empty() || n_++) return;
        first_no_ = line_no;
        first_ = why + ": \"" + line + "\"";
    }
    void warn(const char *fname) const {
        if (n_ == 1)
            fprintf(stderr, "Warning: line %d of the flipped-regions file %s is skipped, as %s\n", first_no_,
                    fname, first_.c_str());
        else if (n_)
            fprintf(stderr,
                    "Warning: %d lines of the flipped-regions file %s are skipped, as their sample or contig "
                    "is in "
                    "no input; the first, line %d, as %s\n",
                    n_, fname, first_no_, first_.c_str());
    }

   private:
    int n_ = 0, first_no_ = 0;
    std::string first_;
};

}  // namespace

int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end, void *,
                      void *) {
    const char *ss = skip_space(line);
    if (!*ss || *ss == '#') return -1;

    const char *se = ss;
    while (*se && !is_space(*se) && *se != ':') se++;
    *chr_beg = const_cast<char *>(ss);
    *chr_end = const_cast<char *>(se - 1);
    if (*se != ':') {
        *beg = 0;
        *end = REGIDX_MAX;
        return 0;
    }

    const char *num = se + 1;
    char *ep;
    const double v = strtod(num, &ep);
    if (ep == num) return bad_region_line("Could not parse reg line: %s\n", line);
    if (zero_based_coordinate(v, line, beg) < 0) return -2;
    return read_region_end(ep, line, *beg, end);
}

int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr) {
    return parse_line(line, chr_beg, chr_end, beg, end, payload,
                      sample_names(static_cast<const bcf_srs_t *>(usr)));
}

regidx_t *load_flipped_regs(const char *fname, const bcf_srs_t *srs, const sample_names &names,
                            std::string *why) {
    // The index is filled line by line here rather than from the file name: the host's reader
    // stops at the first empty line and would silently drop the regions after it.
    hts::regidx_ptr idx(
        regidx_init(nullptr, parse_with_names, nullptr, sizeof(int64_t), const_cast<sample_names *>(&names)));
    if (!idx) return nullptr;
    hts::file_ptr fp(open_text(fname));
    if (!fp) {
        if (why) *why = open_failure(fname, errno, file_kind::text);
        return nullptr;
    }
    hts::kstring line;
    skipped_lines skipped;
    int ret, line_no = 0;
    while ((ret = hts_getline(fp.get(), KS_SEP_LINE, &line.s)) >= 0) {
        line_no++;
        if (!line.s.l) continue;
        if (regidx_insert(idx.get(), line.s.s) < 0) return nullptr;
        skipped.check(line.s.s, line_no, names, srs);
    }
    if (ret < -1) return nullptr;  // a read error, not the end of the file
    if (regidx_insert(idx.get(), nullptr) < 0) return nullptr;
    skipped.warn(fname);
    return idx.release();
}

regidx_t *load_flipped_regs(const char *fname, const bcf_srs_t *srs, std::string *why) {
    return load_flipped_regs(fname, srs, sample_names(srs), why);
}

flipped_regions open_flipped_regions(const input_settings &opts, const bcf_srs_t *srs,
                                     const sample_names &names) {
    flipped_regions flipped;
    if (!opts.flipped_regs_fname) return flipped;
    std::string why;
    flipped.idx.reset(load_flipped_regs(opts.flipped_regs_fname, srs, names, &why));
    if (!flipped.idx) {
        if (!why.empty()) fprintf(stderr, "Could not open %s: %s\n", opts.flipped_regs_fname, why.c_str());
        error("Error: failed to read flipped region file: --flipped-regs %s\n", opts.flipped_regs_fname);
    }
    flipped.itr.reset(regitr_init(flipped.idx.get()));
    if (!flipped.itr) error("Failed to create the flipped-region iterator\n");
    return flipped;
}

}  // namespace breltaphase
