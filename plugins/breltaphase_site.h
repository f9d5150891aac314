// The per-site engine of the breltaphase plugin: the working state made once at start-up and the
// steps every site runs, in the order it runs them. Visible to the tests, not exported.
//
// Words used throughout:
// - cell: a sample of one input as one index over all inputs (the input's first cell plus the
//   sample index), so that a group member is a single number;
// - shift sign: the sign (1, 0 or -1) of a member's allelic-shift code at the site, its tag value
//   saturated to [-127, 127] (0 when missing, when its input has no usable tag or no record
//   here); the sign alone votes, so it is all the engine keeps of a member's tag value;
// - decision: what a vote chose, decision_of() of alt_over - alt_under: 1 lower allele index
//   first, -1 higher first, 0 leave as it is (vote_rules.h holds every rule);
// - applying a decision: swapping the alleles of a phased heterozygote that lies the other way.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brelta.h"
#include "byte_vector.h"
#include "duplicate_table.h"
#include "pair_layout.h"
#include "regidx.h"
#include "vote_rules.h"

namespace breltaphase {

// Whether simple pairs are decided in pair runs. The fast paths can be compiled out, so that
// what they save over the code arrays can be measured; the outputs are the same either way.
#ifdef BRELTAPHASE_NO_FAST_PATHS
inline constexpr bool fast_paths = false;
#else
inline constexpr bool fast_paths = true;
#endif

// The two samples of a simple pair, a of the first input and b of the second.
struct sample_pair {
    int a, b;
};

// Simple pairs that fall in no regular run, of one pair of inputs: pair k joins sample
// scattered[first + k].a of input in_a with sample scattered[first + k].b of input in_b.
struct scattered_run {
    int in_a, in_b;
    int first;
    int n;
};

// Whether applying decision 1 (bit 0) or -1 (bit 1) swaps the alleles of an 8-bit genotype,
// given its two stored values: the swap rule.
constexpr uint8_t swap_bits_of(int8_t gt0, int8_t gt1) {
    return static_cast<uint8_t>(turns(gt0, gt1, int8_t{1}) | turns(gt0, gt1, int8_t{-1}) << 1);
}

// swap_bits_of() for every 8-bit genotype, by its two stored bytes read as one little-endian
// 16-bit index: a scattered member is then settled in a few instructions without a vector to
// share the work. Made at compile time.
extern const std::array<uint8_t, 1 << 16> swap_table;

// A FORMAT field of a record as BCF stores it: the values of every sample, one sample after the
// other, their BCF type and their number per sample.
struct format_field {
    uint8_t *values = nullptr;
    int type = -1;
    int n = 0;
};

// The typed integer at p (a type byte, then a value of that width) read into v; returns the
// byte after it, or null when it is no 8-, 16- or 32-bit integer or does not end before end.
inline uint8_t *read_typed_int(uint8_t *p, const uint8_t *end, int64_t &v) {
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
inline void for_each_format_field(bcf1_t *line, F &&f) {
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
[[noreturn, gnu::cold, gnu::noinline]] inline void stop_at_non_integer_field(const bcf_srs_t *srs, int input,
                                                                             int tag_id, int type) {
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
inline void require_integer_field(const bcf_srs_t *srs, int input, int tag_id, int type) {
    if (type != BCF_BT_INT8 && type != BCF_BT_INT16 && type != BCF_BT_INT32) [[unlikely]]
        stop_at_non_integer_field(srs, input, tag_id, type);
}

// The fields of input `input`'s current record, line.
inline site_fields read_site_fields(const bcf_srs_t *srs, int input, bcf1_t *line, int gt_id, int as_id,
                                    int nsmpl) {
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

struct input_state {
    bcf_hdr_t *hdr = nullptr;
    int nsmpl = 0;
    int gt_id = -1, as_id = -1;  // header ids of GT and of the shift tag, -1 when undefined
    int first_cell = 0;
    // The members of voted groups: their shift signs are filled at every site. Runs of
    // consecutive members, and the members with no neighbour that is one, which cost less one
    // by one than as runs.
    std::vector<sample_run> member_runs;
    std::vector<int> lone_members;
    // The members of pair runs, whose signs are read where their runs are settled.
    std::vector<sample_run> run_members;
    // The members voted through group_ends and cells (not in a pair run): only their
    // decisions are kept, and their genotypes rewritten from them.
    std::vector<sample_run> voted_runs;
    // Whether there are any of the above: an input of scattered pairs only skips their steps.
    bool has_member_signs = false, has_voted = false;
    // Per contig id of the header: whether any flipped region lies on it.
    std::vector<char> contig_has_regions;

    // At the current site: the record's genotype and tag values and their types, or null and -1
    // when there is no record or no usable field here.
    uint8_t *gt_values = nullptr;
    int gt_type = -1;
    const uint8_t *as_values = nullptr;
    int as_type = -1;
};

// The working state of the record loop, sized once at start-up; nothing is allocated per site.
struct phase_state {
    std::vector<input_state> inputs;
    // One shift sign and one decision per cell; only members' entries are used. Signs rather
    // than codes: a scattered pair's decision is then an addition and a look-up.
    std::vector<int8_t> shift_signs, decisions;
    // The groups not in a pair run: the cells of their members, group after group, and the end
    // offset of each group in cells.
    std::vector<int> cells, group_ends;
    std::vector<pair_run> pair_runs;
    std::vector<scattered_run> scattered_runs;
    std::vector<sample_pair> scattered;  // side by side: one pair is one load
    // At the current site: whether the shift signs of the members of pair runs and scattered
    // pairs are in shift_signs. They are filled only when needed (a flipped region here, a tag
    // not 8 bits wide or missing, two genotype widths); otherwise their pairs read the signs
    // straight from the tag values.
    bool pair_signs_filled = false;
    // Whether every member is in a scattered pair (or there are none).
    bool scattered_only = false;
    vector_unit unit = vector_unit::base;

    phase_state() = default;
    phase_state(phase_state &&) = default;
    phase_state(const phase_state &) = delete;
    phase_state &operator=(const phase_state &) = delete;
};

// The working state for the synced reader's inputs and the duplicate table, running on the
// widest vector unit of the CPU.
phase_state make_phase_state(const bcf_srs_t *srs, const char *custom_tag, const duplicate_table &dups);

// Per contig id of hdr: whether any flipped region lies on it.
inline std::vector<char> contigs_with_regions(regidx_t *idx, regitr_t *itr, const bcf_hdr_t *hdr) {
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

// Notes, per contig of every input's header, whether a flipped region lies on it.
void note_flipped_contigs(regidx_t *idx, regitr_t *itr, phase_state &st);

// Whether the flipped regions are to be asked at a record on contig (its name, null when its
// header has none) with header id rid, given contigs_with_regions() of that header. A VCF may
// name contigs its header lacks; htslib adds them while reading, after the table was made, so
// those are always asked.
inline bool contig_may_have_regions(const std::vector<char> &has_regions, const char *contig, int rid) {
    return contig &&
           (static_cast<size_t>(rid) >= has_regions.size() || has_regions[static_cast<size_t>(rid)]);
}

// The steps of one site on every input's current record, on st.unit; idx and itr are null
// without flipped regions. Then the records are written.
void phase_site(const bcf_srs_t *srs, regidx_t *idx, regitr_t *itr, phase_state &st);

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

// Applies a member's decision to its genotype (two stored values at p), by the swap rule, in the
// values' own width and without branches, so that a loop over 8-bit genotypes takes a whole
// vector of samples at a time; a swapped genotype carries the phased bit on both values. Always
// inlined: the loops vectorise only with it inside, and gcc, with many of them in one function,
// otherwise calls it.
template <typename T>
[[gnu::always_inline]] inline void apply_decision(uint8_t *p, int8_t decision) {
    const T gt0 = brelta::load<T>(p), gt1 = brelta::load<T>(p + sizeof(T));
    const bool swap = turns(gt0, gt1, decision);
    brelta::store<T>(p, swap ? static_cast<T>(gt1 | 1) : gt0);
    brelta::store<T>(p + sizeof(T), swap ? static_cast<T>(gt0 | 1) : gt1);
}

}  // namespace breltaphase
