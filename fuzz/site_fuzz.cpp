// The per-site steps on arbitrary VCF records: up to two lines, one per input, parsed against
// fixed headers, then codes, flipped-region inversion, vote, rewrite and a write to memory.
// After each input: one record out for each record in, samples outside the duplicate groups
// untouched, and a group member's genotype either unchanged or turned into the other order of
// its own two alleles.
#include <htslib/hfile.h>
#include <htslib/kstring.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "breltaphase.h"
#include "breltaphase_site.h"
#include "duplicate_groups.h"
#include "fixture.h"

namespace {

using record_ptr = hts::rec_ptr;

// Groups: S1 with S1_rep and the S1 of the second input (a name in both headers resolves to
// the first: here kept apart to hold a member of input 1), S2 with S2_rep, and S3 alone.
// S4 and S5 are in no group.
const std::vector<support::group> groups = {{{0, 0}, {1, 0}, {1, 2}}, {{0, 1}, {1, 1}}, {{0, 2}}};

bool is_member(int input, int sample) {
    for (const support::group &g : groups)
        if (std::find(g.begin(), g.end(), support::member{input, sample}) != g.end()) return true;
    return false;
}

// All genotype values of a record, as bcf_get_genotypes gives them (empty when it has none).
std::vector<int32_t> genotypes(const bcf_hdr_t *hdr, bcf1_t *rec) {
    int32_t *gt = nullptr;
    int n = 0;
    int ret = bcf_get_genotypes(hdr, rec, &gt, &n);
    std::vector<int32_t> v;
    if (ret > 0) v.assign(gt, gt + ret);
    free(gt);
    return v;
}

void check_genotypes(int input, int nsmpl, const std::vector<int32_t> &before,
                     const std::vector<int32_t> &after) {
    if (before.size() != after.size()) __builtin_trap();
    if (before.empty() || nsmpl == 0) return;
    const size_t ploidy = before.size() / static_cast<size_t>(nsmpl);
    for (int s = 0; s < nsmpl; s++) {
        const size_t o = static_cast<size_t>(s) * ploidy;
        bool same =
            std::equal(before.begin() + static_cast<long>(o), before.begin() + static_cast<long>(o + ploidy),
                       after.begin() + static_cast<long>(o));
        if (same) continue;
        if (!is_member(input, s) || ploidy != 2) __builtin_trap();
        // Turned: the same two alleles, the other way round, phased.
        const int32_t b0 = before[o], b1 = before[o + 1], a0 = after[o], a1 = after[o + 1];
        if (bcf_gt_allele(a0) != bcf_gt_allele(b1) || bcf_gt_allele(a1) != bcf_gt_allele(b0))
            __builtin_trap();
        if (!bcf_gt_is_phased(a1) || bcf_gt_allele(b0) == bcf_gt_allele(b1)) __builtin_trap();
    }
}

// An output held in memory (a memfd): VCF text or uncompressed BCF, as the plugin writes.
htsFile *memory_output(const char *mode) {
    int fd = memfd_create("breltaphase-fuzz-out", 0);
    hFILE *h = fd < 0 ? nullptr : hdopen(fd, "w");
    htsFile *out = h ? hts_hopen(h, strchr(mode, 'b') ? "memory.bcf" : "memory.vcf", mode) : nullptr;
    if (!out) __builtin_trap();
    return out;
}

// Writes the header and one record to input i's kind of output (0: VCF, 1: BCF) in memory.
bool write_record(int i, bcf_hdr_t *hdr, bcf1_t *rec) {
    htsFile *out = memory_output(i ? "wbu" : "w");
    if (bcf_hdr_write(out, hdr) < 0) __builtin_trap();
    const bool written = bcf_write(out, hdr, rec) == 0;
    hts_close(out);
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Fresh headers for every input: parsing a record may add contigs and tags to its header.
    fuzz::fake_reader reader(2);
    bcf_srs_t *srs = reader.get();

    breltaphase::duplicate_table dups;
    support::fill_duplicate_table(dups, groups);
    breltaphase::phase_state st = breltaphase::make_phase_state(srs, "AS", dups);

    hts::regidx_ptr idx(regidx_init(nullptr, breltaphase::flipped_regs_parse, nullptr, sizeof(int64_t), srs));
    for (const char *line : {"chr1:100-200\tS1_rep", "chr1:150\tS2", "chr2\tS3", "chrU:1-1000\tS1"}) {
        std::string l = line;
        if (regidx_insert(idx.get(), l.data()) < 0) __builtin_trap();
    }
    regidx_insert(idx.get(), nullptr);
    hts::regitr_ptr itr(regitr_init(idx.get()));
    breltaphase::note_flipped_contigs(idx.get(), itr.get(), st);

    // One line per input; a line that does not parse leaves that input without a record.
    std::string_view text(reinterpret_cast<const char *>(data), size);
    record_ptr recs[2];
    std::vector<int32_t> before[2];
    int n_in = 0;
    for (int i = 0; i < 2; i++) {
        size_t eol = text.find('\n');
        std::string line(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        reader.set_line(i, nullptr);
        if (line.empty()) continue;
        kstring_t ks = {line.size(), line.size() + 1, line.data()};
        record_ptr rec(bcf_init());
        if (vcf_parse(&ks, reader.header(i), rec.get()) != 0 || bcf_unpack(rec.get(), BCF_UN_ALL) != 0)
            continue;
        // Values of another width than the header's type would stop the run in with_int_width:
        // that stop is the designed outcome for a non-integer tag, not a fault to fuzz.
        const bcf_fmt_t *gt = bcf_get_fmt_id(rec.get(), st.inputs[static_cast<size_t>(i)].gt_id);
        const bcf_fmt_t *as = bcf_get_fmt_id(rec.get(), st.inputs[static_cast<size_t>(i)].as_id);
        auto is_int = [](const bcf_fmt_t *f) {
            return !f || f->type == BCF_BT_INT8 || f->type == BCF_BT_INT16 || f->type == BCF_BT_INT32;
        };
        if (!is_int(gt) || !is_int(as)) continue;
        // A record that htslib will not write as it was read (a contig or tag its header lacked,
        // for BCF; columns that do not match the samples) stops the run with "Unable to write to
        // output VCF file" whatever the plugin does: not what is fuzzed here.
        if (!write_record(i, reader.header(i), rec.get())) continue;
        before[i] = genotypes(reader.header(i), rec.get());
        // The second input's record packed, as a reader leaves it: the steps walk its FORMAT
        // block; the first's stays unpacked.
        if (i == 1) rec.reset(bcf_dup(rec.get()));
        recs[i] = std::move(rec);
        reader.set_line(i, recs[i].get());
        n_in++;
    }
    if (!n_in) return 0;

    breltaphase::phase_site(srs, idx.get(), itr.get(), st);

    int n_out = 0;
    for (int i = 0; i < 2; i++) {
        if (!srs->has_line[i]) continue;
        check_genotypes(i, st.inputs[static_cast<size_t>(i)].nsmpl, before[i],
                        genotypes(reader.header(i), recs[i].get()));
        if (write_record(i, reader.header(i), recs[i].get())) n_out++;
    }
    if (n_out != n_in) __builtin_trap();
    return 0;
}
