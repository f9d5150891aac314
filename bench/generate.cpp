// Writes the benchmark's inputs: two cohorts a and b of S samples each over M sites, as indexed
// BCF and as indexed VCF.gz, with phased GT and an integer AS tag, and the duplicates files
// and a flipped-regions file that go with them. The same seed gives the same files.
//
// Usage: generate -s SAMPLES -m SITES [-c CONTIGS] [--seed N] [--gt vcf|both] [--vcf [--vcf-sites N]]
//                 [--narrow-shifts | --16bit-sites PERCENT] [--same-individual N] -o DIR
//
// --gt says how phased genotypes are stored: "vcf" as htslib's VCF parser stores them, the
// phased bit on the second allele only (0|1 is 2, 5), "both" with it on both alleles (3, 5),
// which is the default. --narrow-shifts keeps every AS value within [-120, 127] (8 bits);
// --16bit-sites PERCENT gives that share of the sites values that need 16 bits (at least one
// beyond 8 bits in each cohort), the others 8-bit ones. By default nine sites in ten draw 8-bit
// values and the others values of which some may need 16 bits or, at one site in fifty, 32.
// --same-individual N makes the samples of a in runs of N neighbours calls of one person, each
// in an orientation of its own, as b's duplicates are; by default every sample of a is its own
// person, which the report tells as listed duplicates that are someone else. 36 keeps every
// group of every dups file of a within one person.
//
// In DIR:
//   a.bcf b.bcf (+.csi), and with --vcf also a.vcf.gz b.vcf.gz (+.csi), which hold only
//                   the first --vcf-sites sites when that is given
//   dups_few_1.tsv  S/40 pairs within a (one-input runs)
//   dups_all_1.tsv  every sample of a paired with its neighbour in a
//   dups_few_2.tsv  S/40 pairs: half across a and b, a quarter within each
//   dups_all_2.tsv  every sample of a paired with its duplicate in b
//   dups_three_1.tsv  the samples of a in groups of three neighbours
//   dups_mix_1.tsv  the samples of a in groups of neighbours of two, three and four in turn
//   flipped.tsv     flipped regions for some members of the "few" pairs
#include <getopt.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hts_owners.h"

namespace {

[[noreturn]] void die(const char *msg, const std::string &what) {
    fprintf(stderr, "generate: %s %s\n", msg, what.c_str());
    exit(1);
}

// splitmix64: small, fast and the same on every platform.
struct rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
    bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
};

struct settings {
    int n_samples = 2000;
    int n_sites = 20000;
    int n_contigs = 3;
    uint64_t seed = 1;
    bool gt_vcf = false;  // the first allele without the phased bit
    bool vcf = false;
    int vcf_sites = -1;   // how many of the first sites go to the VCF.gz files; -1 all
    bool narrow = false;  // every shift in [-120, 127], which htslib stores in 8 bits
    int wide_sites = -1;  // percent of sites with 16-bit shifts, the others 8-bit; -1 the default mix
    int individual = 1;   // neighbours of a in runs of this many are one person's calls
    std::string dir;
};

constexpr const char *usage =
    "generate -s SAMPLES(>=2) -m SITES [-c CONTIGS] [--seed N] [--gt vcf|both] [--vcf [--vcf-sites N]] "
    "[--narrow-shifts | --16bit-sites PERCENT] [--same-individual N] -o DIR";

settings parse(int argc, char **argv) {
    static const option longopts[] = {{"samples", required_argument, nullptr, 's'},
                                      {"sites", required_argument, nullptr, 'm'},
                                      {"contigs", required_argument, nullptr, 'c'},
                                      {"seed", required_argument, nullptr, 'S'},
                                      {"vcf", no_argument, nullptr, 'v'},
                                      {"vcf-sites", required_argument, nullptr, 'V'},
                                      {"gt", required_argument, nullptr, 'g'},
                                      {"narrow-shifts", no_argument, nullptr, 'n'},
                                      {"16bit-sites", required_argument, nullptr, 'w'},
                                      {"same-individual", required_argument, nullptr, 'I'},
                                      {"out", required_argument, nullptr, 'o'},
                                      {nullptr, 0, nullptr, 0}};
    settings opts;
    int c;
    while ((c = getopt_long(argc, argv, "s:m:c:o:", longopts, nullptr)) >= 0) {
        switch (c) {
            case 's': opts.n_samples = atoi(optarg); break;
            case 'm': opts.n_sites = atoi(optarg); break;
            case 'c': opts.n_contigs = atoi(optarg); break;
            case 'S': opts.seed = strtoull(optarg, nullptr, 10); break;
            case 'v': opts.vcf = true; break;
            case 'V': opts.vcf_sites = atoi(optarg); break;
            case 'g':
                if (strcmp(optarg, "vcf") != 0 && strcmp(optarg, "both") != 0)
                    die("--gt must be vcf or both, not", optarg);
                opts.gt_vcf = strcmp(optarg, "vcf") == 0;
                break;
            case 'n': opts.narrow = true; break;
            case 'w':
                opts.wide_sites = atoi(optarg);
                if (opts.wide_sites < 0) die("--16bit-sites must be a percentage, not", optarg);
                break;
            case 'I':
                opts.individual = atoi(optarg);
                if (opts.individual < 1) die("--same-individual must be a number above 0, not", optarg);
                break;
            case 'o': opts.dir = optarg; break;
            default: die("usage:", usage);
        }
    }
    if (opts.dir.empty() || opts.n_samples < 2 || opts.n_sites < 1 || opts.n_contigs < 1 ||
        opts.wide_sites > 100 || (opts.narrow && opts.wide_sites >= 0))
        die("usage:", usage);
    return opts;
}

std::string sample_name(char cohort, int i) {
    char buf[32];
    snprintf(buf, sizeof buf, "%c%06d", cohort, i);
    return buf;
}

std::string contig_name(int c) { return "chr" + std::to_string(c + 1); }

using hts::file_ptr;
using hts::hdr_ptr;
using hts::rec_ptr;

hdr_ptr make_header(const settings &opts, char cohort) {
    hdr_ptr hdr(bcf_hdr_init("w"));
    for (int c = 0; c < opts.n_contigs; c++)
        bcf_hdr_printf(hdr.get(), "##contig=<ID=%s,length=1000000000>", contig_name(c).c_str());
    bcf_hdr_append(hdr.get(), "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    bcf_hdr_append(hdr.get(), "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">");
    for (int i = 0; i < opts.n_samples; i++) bcf_hdr_add_sample(hdr.get(), sample_name(cohort, i).c_str());
    if (bcf_hdr_sync(hdr.get()) < 0) die("cannot build the header of cohort", std::string(1, cohort));
    return hdr;
}

// One cohort's output files, BCF and optionally VCF.gz.
struct cohort_out {
    hdr_ptr hdr;
    std::vector<std::pair<std::string, file_ptr>> files;
    rec_ptr rec{bcf_init()};
    std::vector<int32_t> gt, as;

    cohort_out(const settings &opts, char cohort) : hdr(make_header(opts, cohort)) {
        std::string stem = opts.dir + "/" + static_cast<char>(cohort - 'A' + 'a');
        open(stem + ".bcf", "wb");
        if (opts.vcf) open(stem + ".vcf.gz", "wz");
        gt.resize(2 * static_cast<size_t>(opts.n_samples));
        as.resize(static_cast<size_t>(opts.n_samples));
    }
    void open(const std::string &name, const char *mode) {
        file_ptr fp(hts_open(name.c_str(), mode));
        if (!fp) die("cannot write", name);
        hts_set_threads(fp.get(), 1);
        if (bcf_hdr_write(fp.get(), hdr.get()) < 0) die("cannot write", name);
        files.emplace_back(name, std::move(fp));
    }
    void write(int rid, int64_t pos, const std::string &alleles, bool to_vcf) {
        bcf1_t *r = rec.get();
        bcf_clear(r);
        r->rid = rid;
        r->pos = pos;
        bcf_update_alleles_str(hdr.get(), r, alleles.c_str());
        bcf_update_genotypes(hdr.get(), r, gt.data(), static_cast<int>(gt.size()));
        bcf_update_format_int32(hdr.get(), r, "AS", as.data(), static_cast<int>(as.size()));
        for (size_t k = 0; k < (to_vcf ? files.size() : 1); k++)
            if (auto &[name, fp] = files[k]; bcf_write(fp.get(), hdr.get(), r) < 0) die("cannot write", name);
    }
    void close_and_index() {
        for (auto &[name, fp] : files) {
            if (hts_close(fp.release()) != 0) die("cannot close", name);
            if (bcf_index_build3(name.c_str(), nullptr, 14, 1) != 0) die("cannot index", name);
        }
    }
};

// Width class of a site's AS values: most sites fit 8 bits, some need 16 or 32.
enum class as_width { w8, w16, w32 };

// A value that does not fit 8 bits, of 16 or of 32.
int32_t beyond_8_bits(rng &r, as_width w) {
    int32_t mag = w == as_width::w16 ? 128 + static_cast<int32_t>(r.below(2000))
                                     : 40000 + static_cast<int32_t>(r.below(100000));
    return r.below(2) ? mag : -mag - 1;
}

int32_t shift_value(rng &r, as_width w) {
    if (r.chance(10)) return bcf_int32_missing;
    if (w != as_width::w8 && r.chance(20)) return beyond_8_bits(r, w);
    // Mostly small shifts, as real read counts give, some anywhere in [-120, 127].
    return r.chance(700) ? static_cast<int32_t>(r.below(41)) - 20 : static_cast<int32_t>(r.below(248)) - 120;
}

// One sample's genotype at a site with n_alleles alleles: mostly phased heterozygous, some
// homozygous, unphased or missing.
void draw_genotype(rng &r, int n_alleles, int32_t *gt) {
    uint32_t u = r.below(100);
    auto allele = [&]() { return static_cast<int>(r.below(static_cast<uint32_t>(n_alleles))); };
    if (u < 60) {
        int a0 = 0, a1 = 1;
        if (n_alleles > 2) {
            a0 = allele();
            do a1 = allele();
            while (a1 == a0);
        } else if (r.below(2)) {
            std::swap(a0, a1);
        }
        gt[0] = bcf_gt_phased(a0);
        gt[1] = bcf_gt_phased(a1);
    } else if (u < 85) {
        int a = u < 75 ? 0 : allele();
        gt[0] = bcf_gt_phased(a);
        gt[1] = bcf_gt_phased(a);
    } else if (u < 92) {
        gt[0] = bcf_gt_unphased(0);
        gt[1] = bcf_gt_unphased(1);
    } else if (u < 97) {
        gt[0] = bcf_gt_missing;
        gt[1] = bcf_gt_missing;
    } else {
        gt[0] = bcf_gt_phased(0);
        gt[1] = bcf_gt_missing | 1;
    }
}

// b's copy of a duplicate: the same alleles, in an orientation of its own, and a shift of
// mostly the same sign.
void duplicate_genotype(rng &r, const int32_t *from, int32_t *to) {
    bool turn = r.below(2) && (from[1] & 1);
    to[0] = turn ? (from[1] | 1) : from[0];
    to[1] = turn ? (from[0] | 1) : from[1];
}

// htslib's VCF parser takes an allele's phased bit from the separator before it: the first
// allele has none.
void store_as_vcf_parser(std::vector<int32_t> &gt) {
    for (size_t k = 0; k < gt.size(); k += 2) gt[k] &= ~1;
}

std::string alleles_of(rng &r, int n_alleles) {
    static const char bases[] = "ACGT";
    uint32_t ref = r.below(4);
    std::string s(1, bases[ref]);
    for (int k = 1; k < n_alleles; k++) {
        s += ',';
        s += bases[(ref + static_cast<uint32_t>(k)) % 4];
    }
    return s;
}

void write_sites(const settings &opts, rng &r, cohort_out &a, cohort_out &b) {
    const auto n = static_cast<size_t>(opts.n_samples);
    int per_contig = (opts.n_sites + opts.n_contigs - 1) / opts.n_contigs;
    int written = 0;
    for (int c = 0; c < opts.n_contigs && written < opts.n_sites; c++) {
        int64_t pos = 0;
        for (int k = 0; k < per_contig && written < opts.n_sites; k++, written++) {
            pos += 1 + r.below(200);
            int n_alleles = r.chance(100) ? 3 : 2;
            std::string alleles = alleles_of(r, n_alleles);
            uint32_t w = r.below(100);
            as_width width = w < 90 ? as_width::w8 : w < 98 ? as_width::w16 : as_width::w32;
            if (opts.narrow) width = as_width::w8;
            if (opts.wide_sites >= 0)
                width = w < static_cast<uint32_t>(opts.wide_sites) ? as_width::w16 : as_width::w8;
            const auto individual = static_cast<size_t>(opts.individual);
            for (size_t s = 0; s < n; s++) {
                if (const size_t first = s - s % individual; first == s) {
                    draw_genotype(r, n_alleles, &a.gt[2 * s]);
                    a.as[s] = shift_value(r, width);
                } else {
                    duplicate_genotype(r, &a.gt[2 * first], &a.gt[2 * s]);
                    a.as[s] = r.chance(900) ? a.as[first] : shift_value(r, width);
                }
                duplicate_genotype(r, &a.gt[2 * s], &b.gt[2 * s]);
                b.as[s] = r.chance(900) ? a.as[s] : shift_value(r, width);
            }
            if (opts.wide_sites >= 0 && width == as_width::w16) {  // 16 bits in both cohorts, surely
                const size_t s = r.below(static_cast<uint32_t>(n));
                a.as[s] = b.as[s] = beyond_8_bits(r, width);
            }
            // Most sites are in both cohorts with the same alleles; some are in one only, and
            // some in both with other alleles, so that exact pairing leaves records alone.
            uint32_t kind = r.below(100);
            if (opts.gt_vcf) {
                store_as_vcf_parser(a.gt);
                store_as_vcf_parser(b.gt);
            }
            const bool to_vcf = opts.vcf_sites < 0 || written < opts.vcf_sites;
            if (kind != 0) a.write(c, pos, alleles, to_vcf);
            if (kind == 1) continue;
            if (kind == 2) alleles = n_alleles == 2 ? alleles + ",AC" : alleles.substr(0, 3);
            b.write(c, pos, alleles, to_vcf);
        }
    }
}

void write_text(const std::string &name, const std::string &text) {
    std::unique_ptr<FILE, int (*)(FILE *)> fp(fopen(name.c_str(), "w"), fclose);
    if (!fp || fwrite(text.data(), 1, text.size(), fp.get()) != text.size()) die("cannot write", name);
}

// Distinct random sample indexes, n of them, from [0, n_samples).
std::vector<int> pick(rng &r, int n, int n_samples) {
    std::vector<int> all(static_cast<size_t>(n_samples));
    for (int i = 0; i < n_samples; i++) all[static_cast<size_t>(i)] = i;
    for (int i = 0; i < n; i++)
        std::swap(all[static_cast<size_t>(i)],
                  all[static_cast<size_t>(i) + r.below(static_cast<uint32_t>(n_samples - i))]);
    all.resize(static_cast<size_t>(n));
    return all;
}

void write_duplicates(const settings &opts, rng &r) {
    const int S = opts.n_samples;
    const int D = std::max(1, S / 40);
    std::string all1, all2, three1, mix1, few1, few2, flipped;
    for (int i = 0; i + 1 < S; i += 2) all1 += sample_name('A', i) + "\t" + sample_name('A', i + 1) + "\n";
    if (S % 2) all1 += sample_name('A', S - 1) + "\n";
    for (int i = 0; i < S; i++) three1 += sample_name('A', i) + (i % 3 == 2 || i == S - 1 ? "\n" : "\t");
    // Groups of 2, 3, 4, 2, ...: the last one takes what is left.
    for (int i = 0, size = 2, in_group = 0; i < S; i++) {
        const bool ends = ++in_group == size || i == S - 1;
        mix1 += sample_name('A', i) + (ends ? "\n" : "\t");
        if (ends) {
            in_group = 0;
            size = size == 4 ? 2 : size + 1;
        }
    }
    for (int i = 0; i < S; i++) all2 += sample_name('A', i) + "\t" + sample_name('B', i) + "\n";

    std::vector<int> in_a = pick(r, 2 * D, S);
    for (int d = 0; d < D; d++)
        few1 += sample_name('A', in_a[2 * static_cast<size_t>(d)]) + "\t" +
                sample_name('A', in_a[2 * static_cast<size_t>(d) + 1]) + "\n";

    // Two inputs: half the pairs across a and b, a quarter within a, a quarter within b.
    std::vector<int> pa = pick(r, 2 * D, S), pb = pick(r, 2 * D, S);
    size_t ia = 0, ib = 0;
    for (int d = 0; d < D; d++) {
        std::string x, y;
        if (d % 4 < 2) {
            x = sample_name('A', pa[ia++]);
            y = sample_name('B', pb[ib++]);
        } else if (d % 4 == 2) {
            x = sample_name('A', pa[ia++]);
            y = sample_name('A', pa[ia++]);
        } else {
            x = sample_name('B', pb[ib++]);
            y = sample_name('B', pb[ib++]);
        }
        few2 += x + "\t" + y + "\n";
        if (d % 5 == 0) {
            int c = static_cast<int>(r.below(static_cast<uint32_t>(opts.n_contigs)));
            uint32_t beg = 1 + r.below(1000000);
            flipped += contig_name(c) + ":" + std::to_string(beg) + "-" +
                       std::to_string(beg + 1 + r.below(2000000)) + "\t" + x + "\n";
        }
    }
    write_text(opts.dir + "/dups_all_1.tsv", all1);
    write_text(opts.dir + "/dups_all_2.tsv", all2);
    write_text(opts.dir + "/dups_three_1.tsv", three1);
    write_text(opts.dir + "/dups_mix_1.tsv", mix1);
    write_text(opts.dir + "/dups_few_1.tsv", few1);
    write_text(opts.dir + "/dups_few_2.tsv", few2);
    write_text(opts.dir + "/flipped.tsv", flipped);
}

}  // namespace

int main(int argc, char **argv) {
    const settings opts = parse(argc, argv);
    rng r{opts.seed};
    cohort_out a(opts, 'A'), b(opts, 'B');
    write_sites(opts, r, a, b);
    a.close_and_index();
    b.close_and_index();
    write_duplicates(opts, r);
    return 0;
}
