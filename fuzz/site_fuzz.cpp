// The per-site engine on sites the input makes: its first bytes choose the layout of the
// duplicate groups (pair runs of both strides, scattered pairs, groups of three, all of them
// mixed), one input or two, which inputs have a record, flipped regions here or not, the widths
// of the genotypes and tag values, and the vector unit; the rest are the samples' genotypes and
// tag values. The engine's rewrite of every input's record is checked against a plain pass over
// all samples by the rules of vote_rules.h, and so are the genotypes the concordance report
// counts as turned at the site. Headers, layouts and the flipped-region index do not
// depend on the input: they are made once per process.
#include <htslib/hts_log.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "breltaphase_site.h"
#include "cell_map.h"
#include "concordance.h"
#include "duplicate_groups.h"
#include "fixture.h"
#include "flipped_regions_file.h"
#include "site_reader.h"
#include "vote_rules.h"

namespace {

constexpr int n_samples =
    72;  // per input: a run of 36 neighbours is a whole block of the report's loop and more
constexpr int n_layouts = 6;

// The groups of a layout, as (input, sample) members; `two`: whether it spans two inputs.
std::vector<support::group> layout_groups(int layout, bool two) {
    std::vector<support::group> g;
    const int other = two ? 1 : 0;
    switch (layout) {
        case 0:  // neighbours: one pair run of stride 2
            for (int k = 0; k < n_samples / 2; k++) g.push_back({{0, 2 * k}, {0, 2 * k + 1}});
            if (two)
                for (int k = 0; k < n_samples / 2; k++) g.push_back({{1, 2 * k}, {1, 2 * k + 1}});
            break;
        case 1:  // a cohort and its duplicates: one pair run of stride 1
            for (int k = 0; k < n_samples / 2; k++)
                g.push_back({{0, k}, {other, k + (two ? 0 : n_samples / 2)}});
            break;
        case 2:  // scattered pairs: runs too short to be runs, across inputs when two
            for (int k = 0; k < 12; k++)
                g.push_back(
                    {{0, (7 * k + 3) % n_samples}, {other, (11 * k + 5 + (two ? 0 : 1)) % n_samples}});
            break;
        case 3:  // groups of three
            for (int k = 0; k + 2 < n_samples; k += 3) g.push_back({{0, k}, {other, k + 1}, {0, k + 2}});
            break;
        case 4:  // few scattered pairs only, where single members are read one by one
            g.push_back({{0, 1}, {other, 38}});
            g.push_back({{0, 20}, {other, 9}});
            break;
        default:  // all of them: a run, scattered pairs, a group of three, a member twice, one in two groups
            for (int k = 0; k < 16; k++) g.push_back({{0, k}, {other, k + (two ? 0 : 16)}});
            g.push_back({{0, 33}, {other, 35}});
            g.push_back({{0, 34}, {0, 36}, {other, 37}});
            g.push_back({{0, 38}, {0, 38}});
            g.push_back({{0, 39}, {other, 32}});
            g.push_back({{0, 39}, {0, 37}});
            break;
    }
    return g;
}

std::string header_text(int input);

// The headers of the first n inputs.
std::vector<hts::hdr_ptr> headers(int n) {
    std::vector<hts::hdr_ptr> h;
    for (int i = 0; i < n; i++) {
        h.emplace_back(bcf_hdr_init("r"));
        std::string text = header_text(i);
        if (bcf_hdr_parse(h.back().get(), text.data()) < 0 || bcf_hdr_sync(h.back().get()) < 0) abort();
    }
    return h;
}

std::string header_text(int input) {
    std::string h =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n";
    // The second header's GT and AS come after 130 other tags: their keys in a record's FORMAT block
    // are 16-bit integers.
    for (int k = 0; input && k < 130; k++)
        h += "##INFO=<ID=I" + std::to_string(k) + ",Number=1,Type=Integer,Description=\"Other\">\n";
    h += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < n_samples; s++) h += "\t" + std::string(input ? "B" : "A") + std::to_string(s);
    return h + "\n";
}

// What every run shares: the two inputs' headers, a stand-in reader over them, the flipped
// regions (on chr1: every fifth sample of each input, and two regions over one sample, which
// cancel), and the working state of every layout for one input and two.
struct world {
    // The stand-in readers of one input and of two, given the same records.
    fuzz::fake_reader readers[2] = {fuzz::fake_reader(headers(1)), fuzz::fake_reader(headers(2))};
    bcf1_t *current[2] = {};
    int has_line[2] = {};
    bcf_srs_t *srs[2] = {readers[0].get(), readers[1].get()};
    bcf_hdr_t *hdr[2] = {readers[1].header(0), readers[1].header(1)};
    hts::regidx_ptr idx[2];  // one input, two inputs
    hts::regitr_ptr itr[2];
    std::vector<breltaphase::phase_state> states;  // layout * 2 + (two inputs)
    // The values htslib's getters fill, kept from run to run.
    struct value_buffer {
        int32_t *p = nullptr;
        int m = 0;
        ~value_buffer() { free(p); }
    } values;
    std::vector<std::vector<support::group>> groups;
    std::vector<std::unique_ptr<breltaphase::concordance>> reports = decltype(reports)(2 * n_layouts);
    std::vector<std::unique_ptr<breltaphase::site_reader>> sites;  // per 2 * (two inputs) + (flipped)
    std::vector<breltaphase::vector_unit> units = breltaphase::supported_vector_units();

    world() {
        hts_set_log_level(HTS_LOG_OFF);
        // The table the steps look 8-bit genotypes up in, made at compile time, is the swap rule's.
        if (breltaphase::genotype_table<uint8_t>(breltaphase::swap_bits_of) != breltaphase::swap_table)
            abort();
        // The index of each view, from its own reader: the first input's regions, or both inputs'.
        for (int two = 0; two < 2; two++) {
            idx[two].reset(
                regidx_init(nullptr, breltaphase::flipped_regs_parse, nullptr, sizeof(int64_t), srs[two]));
            std::vector<std::string> lines{"chr1:50-60\tA3", "chr1:55\tA3"};
            for (int s = 0; s < n_samples; s += 5)
                for (const char *who : {"A", "B"})
                    if (two || *who == 'A')
                        lines.push_back("chr1:1-1000\t" + std::string(who) + std::to_string(s));
            for (std::string &l : lines)
                if (regidx_insert(idx[two].get(), l.data()) < 0) abort();
            regidx_insert(idx[two].get(), nullptr);
            itr[two].reset(regitr_init(idx[two].get()));
            for (int flipped = 0; flipped < 2; flipped++)
                sites.push_back(std::make_unique<breltaphase::site_reader>(
                    srs[two], "AS", flipped ? idx[two].get() : nullptr, flipped ? itr[two].get() : nullptr));
        }
        for (int layout = 0; layout < n_layouts; layout++)
            for (int two = 0; two < 2; two++) {
                groups.push_back(layout_groups(layout, two));
                breltaphase::duplicate_table dups;
                support::fill_duplicate_table(dups, groups.back());
                states.push_back(breltaphase::make_phase_state(breltaphase::cell_map(srs[two]), dups));
            }
    }
};

world &the_world() {
    static world w;
    return w;
}

// The bytes of the input, read from the front, zeros when they run out.
struct bytes {
    const uint8_t *p, *end;
    uint8_t next() { return p < end ? *p++ : 0; }
};

// A record of input i at chr (0 or 1, chr1 or chr2) position pos with the input's genotypes and
// tag values; gt16 makes the genotypes 16 bits wide, scale the tag values' width.
void fill_record(bcf1_t *rec, bcf_hdr_t *hdr, int chr, int pos, bytes &in, bool gt16, int scale, bool tag) {
    bcf_clear(rec);
    rec->rid = chr;
    rec->pos = pos;
    bcf_update_alleles_str(hdr, rec, "A,C,G");
    int32_t gt[2 * n_samples], as[n_samples];
    for (int s = 0; s < n_samples; s++) {
        const uint8_t g = in.next(), v = in.next();
        // Alleles 0-2 and missing, each phased or not; with gt16 some allele 70.
        const int a0 = (g & 3) == 3 ? -1 : g & 3, a1 = (g >> 2 & 3) == 3 ? -1 : g >> 2 & 3;
        const auto code = [&](int a, bool phased) {
            const int allele = a == 2 && gt16 ? 70 : a;
            return allele < 0 ? (phased ? bcf_gt_missing | 1 : bcf_gt_missing)
                              : (phased ? bcf_gt_phased(allele) : bcf_gt_unphased(allele));
        };
        gt[2 * s] = code(a0, g & 16);
        gt[2 * s + 1] = (g & 0xc0) == 0xc0 ? bcf_int32_vector_end : code(a1, g & 32);
        as[s] = v == 0x80 ? bcf_int32_missing : static_cast<int8_t>(v) * (v & 1 ? scale : 1);
    }
    bcf_update_genotypes(hdr, rec, gt, 2 * n_samples);
    if (tag) bcf_update_format_int32(hdr, rec, "AS", as, n_samples);
}

// What the plain pass expects of a site: the genotypes of every input with a record, and per
// input and sample whether its genotype is turned.
struct expectation {
    std::vector<std::vector<int32_t>> gts;
    std::vector<std::vector<int>> turned;
};

// The plain pass: every sample's code, the flips here, every group's vote in order, the rewrite
// by the swap rule.
expectation expected(world &w, int n_in, const std::vector<support::group> &groups, bool flipped,
                     const char *contig, int pos, bcf1_t *const *sources) {
    std::vector<std::vector<int32_t>> gts(2), codes(2);
    for (int i = 0; i < n_in; i++) {
        if (!w.has_line[i]) continue;
        int32_t *&buf = w.values.p;
        int &m = w.values.m;
        if (bcf_get_genotypes(w.hdr[i], sources[i], &buf, &m) == 2 * n_samples)
            gts[i].assign(buf, buf + 2 * n_samples);
        codes[i].assign(n_samples, 0);
        if (bcf_get_format_int32(w.hdr[i], sources[i], "AS", &buf, &m) == n_samples)
            for (int s = 0; s < n_samples; s++) codes[i][s] = breltaphase::shift_code(buf[s]);
    }
    if (flipped)
        breltaphase::for_each_flipped_sample(w.idx[1].get(), w.itr[1].get(), contig, pos, [&](int i, int s) {
            if (i < n_in && w.has_line[i])
                codes[i][s] = breltaphase::flipped_code(static_cast<int8_t>(codes[i][s]));
        });
    std::vector<std::vector<int8_t>> decision(2, std::vector<int8_t>(n_samples, 0));
    for (const support::group &g : groups) {
        int balance = 0;
        for (auto [i, s] : g)
            if (w.has_line[i]) balance += breltaphase::sign_of(codes[i][s]);
        const int8_t d = breltaphase::decision_of(balance);
        if (d)
            for (auto [i, s] : g) decision[i][s] = d;
    }
    std::vector<std::vector<int>> turned(2, std::vector<int>(n_samples, 0));
    for (int i = 0; i < n_in; i++)
        for (int s = 0; s < n_samples && !gts[i].empty(); s++) {
            int32_t &g0 = gts[i][2 * s], &g1 = gts[i][2 * s + 1];
            if (breltaphase::turns(g0, g1, decision[i][s])) {
                const int32_t t = g0;
                g0 = g1 | 1;
                g1 = t | 1;
                turned[i][s] = 1;
            }
        }
    return {gts, turned};
}

// The concordance report counts the site over the same layout and reader: the genotypes it
// says its groups' decisions turn are those the plain pass turns, member by member. Each layout's
// report is made once and its counts read as they grow; it is made anew when its regions, which
// grow with every site that ends them, are many.
void check_report(world &w, size_t layout, int two, const breltaphase::site &here,
                  const std::vector<std::vector<int>> &turned, breltaphase::vector_unit unit) {
    std::unique_ptr<breltaphase::concordance> &c = w.reports[layout];
    if (!c || c->regions().size() > 10000) {
        breltaphase::duplicate_table dups;
        support::fill_duplicate_table(dups, w.groups[layout]);
        c = std::make_unique<breltaphase::concordance>(
            breltaphase::cell_map(std::vector<int>(static_cast<size_t>(two + 1), n_samples)), dups, 0.1, 2);
    }
    c->use_vector_unit(unit);
    std::vector<int64_t> before;
    for (const breltaphase::member_counts &m : c->members()) before.push_back(m.turned);
    int64_t total = 0;
    for (const breltaphase::group_counts &g : c->groups()) total -= g.turned;

    c->count_site(here);
    c->finish();
    c->take_windows();

    std::vector<std::vector<int>> counted(2, std::vector<int>(n_samples, 0));
    for (size_t j = 0; j < c->members().size(); j++)
        counted[static_cast<size_t>(c->entry_input(static_cast<int>(j)))]
               [static_cast<size_t>(c->entry_sample(static_cast<int>(j)))] +=
            static_cast<int>(c->members()[j].turned - before[j]);
    for (const breltaphase::group_counts &g : c->groups()) total += g.turned;
    int64_t want_total = 0;
    for (const auto &input : turned)
        for (int t : input) want_total += t;
    if (counted != turned || total != want_total) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    world &w = the_world();
    bytes in{data, data + size};
    const uint8_t layout = in.next(), shape = in.next(), widths = in.next();
    const int two = layout & 1, n_in = two + 1;
    breltaphase::phase_state &st = w.states[static_cast<size_t>(layout / 2 % n_layouts * 2 + two)];
    breltaphase::use_vector_unit(st, w.units[static_cast<size_t>(layout / 16) % w.units.size()]);
    const bool flipped = shape & 1, on_chr1 = shape & 2;
    const int scales[4] = {1, 1, 300, 100000};
    static hts::rec_ptr recs[2] = {hts::rec_ptr(bcf_init()), hts::rec_ptr(bcf_init())};
    static hts::rec_ptr packed(bcf_init());
    const int pos = on_chr1 ? 50 + (shape >> 4) : 500;
    for (int i = 0; i < 2; i++) {
        w.has_line[i] = i < n_in && !(shape & (4 << i) && shape & 64);
        w.current[i] = recs[i].get();
        if (!w.has_line[i]) continue;
        fill_record(recs[i].get(), w.hdr[i], on_chr1 ? 0 : 1, pos, in, widths & (1 << i),
                    scales[widths >> 2 & 3], !(widths & (16 << i)));
        // The second input's record packed, as a reader leaves it: the steps walk its FORMAT
        // block; the first's stays unpacked.
        if (i == 1) {
            if (!bcf_copy(packed.get(), recs[i].get())) abort();
            w.current[i] = packed.get();
        }
    }
    for (int view = 0; view < 2; view++)
        for (int i = 0; i <= view; i++) w.readers[view].set_line(i, w.has_line[i] ? w.current[i] : nullptr);
    if (!w.has_line[0] && !w.has_line[1]) return 0;  // a site has a record
    // The plain pass reads the records as they were made (reading unpacks them), not the
    // packed copy the engine is given.
    bcf1_t *const sources[2] = {recs[0].get(), recs[1].get()};
    const std::vector<support::group> &groups =
        w.groups[static_cast<size_t>(layout / 2 % n_layouts * 2 + two)];
    const expectation e = expected(w, n_in, groups, flipped, on_chr1 ? "chr1" : "chr2", pos, sources);
    const auto &want = e.gts;
    // One site read for both, the report first: the engine rewrites the records in place.
    const breltaphase::site &here = w.sites[static_cast<size_t>(2 * two + flipped)]->read();
    check_report(w, static_cast<size_t>(layout / 2 % n_layouts * 2 + two), two, here, e.turned, st.unit);
    breltaphase::phase_site(here, st);
    for (int i = 0; i < n_in; i++) {
        if (!w.has_line[i] || want[i].empty()) continue;
        if (bcf_get_genotypes(w.hdr[i], w.current[i], &w.values.p, &w.values.m) != 2 * n_samples)
            __builtin_trap();
        if (memcmp(w.values.p, want[i].data(), sizeof(int32_t) * want[i].size())) __builtin_trap();
    }
    return 0;
}
