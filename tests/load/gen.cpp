// Writes a synthetic phased cohort as BCF: GT (phased heterozygotes mostly) and AS per sample.
// Usage: gen OUT.bcf N_SAMPLES N_SITES SAMPLE_PREFIX SEED
#include <htslib/vcf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Builds the header first, then refills one record and two per-sample arrays for each site, so
// memory grows with the samples but not with the sites. The seeded generator is the only source of
// variation and is drawn once per sample and site, so equal arguments give equal genotypes and
// shifts. Bad usage exits with 2, a checked header, open, write or close failure with 1.
int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: gen OUT.bcf N_SAMPLES N_SITES SAMPLE_PREFIX SEED\n");
        return 2;
    }
    const int n_samples = atoi(argv[2]);
    const long n_sites = atol(argv[3]);
    std::mt19937 rng(static_cast<unsigned>(atoi(argv[5])));

    bcf_hdr_t *hdr = bcf_hdr_init("w");
    bcf_hdr_append(hdr, "##contig=<ID=chr1,length=248956422>");
    bcf_hdr_append(hdr, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    bcf_hdr_append(hdr, "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">");
    for (int s = 0; s < n_samples; s++) bcf_hdr_add_sample(hdr, (argv[4] + std::to_string(s)).c_str());
    // Added samples count in the header only after this sync, so it has to come before the header
    // and records are written.
    if (bcf_hdr_sync(hdr) < 0) return 1;

    htsFile *out = hts_open(argv[1], "wb");
    if (!out || bcf_hdr_write(out, hdr) < 0) return 1;
    bcf1_t *rec = bcf_init();
    std::vector<int32_t> gt(2 * static_cast<size_t>(n_samples)), as(static_cast<size_t>(n_samples));
    for (long i = 0; i < n_sites; i++) {
        bcf_clear(rec);
        rec->rid = 0;
        rec->pos = 1000 + 7 * i;  // one record per position: the inputs pair up site by site
        bcf_update_alleles_str(hdr, rec, "A,G");
        for (int s = 0; s < n_samples; s++) {
            unsigned r = rng();
            // The low two bits choose the genotype: 0 gives 0|0, 1 and 3 give 1|0, 2 gives 0|1.
            int a = (r & 3) == 0 ? 0 : (r & 1), b = (r & 3) == 0 ? 0 : 1 - a;  // mostly 0|1 / 1|0
            gt[2 * static_cast<size_t>(s)] = bcf_gt_phased(a);
            gt[2 * static_cast<size_t>(s) + 1] = bcf_gt_phased(b);
            // Higher bits than the genotype's give a shift from -3 to 3; the cast precedes the
            // subtraction, which would wrap in unsigned arithmetic.
            as[static_cast<size_t>(s)] = static_cast<int32_t>((r >> 8) % 7) - 3;
        }
        bcf_update_genotypes(hdr, rec, gt.data(), static_cast<int>(gt.size()));
        bcf_update_format_int32(hdr, rec, "AS", as.data(), n_samples);
        if (bcf_write(out, hdr, rec) < 0) return 1;
    }
    bcf_destroy(rec);
    bcf_hdr_destroy(hdr);
    return hts_close(out) != 0;
}
