#!/usr/bin/env python3
"""Writes the planted-inversion fixture: one individual genotyped three times (S1, S2, S3, and an
unrelated X) over 300 sites of chr1 and 60 of chr2. The allelic-shift signs of the three agree
but for S2 over a planted interval of chr1, where its sign is inverted, and for a little noise
elsewhere (a member's sign inverted at a single site now and then).

Writes, next to this script:
  inversion.vcf           the input
  inversion.dups.tsv      S1, S2, S3 as one group
  inversion.regions.txt   the region expected for S2: its first to its last site in the interval
                          where it and two others are informative, as a flipped-regions line
  inversion.noise.txt     per member, the sites outside the interval where its sign was inverted

Rerun with `python3 tests/data/make_inversion.py`; the seed is fixed, so the files do not change.
"""
import os
import random

SEED = 20241223
MEMBERS = ["S1", "S2", "S3"]
FLIPPED = "S2"
NOISE = 0.02
here = os.path.dirname(os.path.abspath(__file__))


def main():
    rng = random.Random(SEED)
    sites = [("chr1", 1000 + 100 * k + rng.randint(0, 50)) for k in range(300)]
    sites += [("chr2", 500 + 100 * k + rng.randint(0, 50)) for k in range(60)]
    beg, end = sites[120][1] - 20, sites[179][1] + 20  # the planted interval, on chr1
    lines = [
        "##fileformat=VCFv4.2",
        "##contig=<ID=chr1,length=100000>",
        "##contig=<ID=chr2,length=100000>",
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=AS,Number=1,Type=Integer,Description="Allelic shift">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(MEMBERS + ["X"]),
    ]
    region_sites = []
    noise = {m: [] for m in MEMBERS}
    for chrom, pos in sites:
        planted = chrom == "chr1" and beg <= pos <= end
        het = rng.random() < 0.8
        truth = rng.choice([1, -1])
        cols, informative = [], {}
        for m in MEMBERS:
            kind = rng.random()
            if not het:
                gt = rng.choice(["0|0", "1|1"])
            elif kind < 0.85:
                gt = rng.choice(["0|1", "1|0"])
            elif kind < 0.92:
                gt = "0/1"
            else:
                gt = "./."
            sign = truth
            if m == FLIPPED and planted:
                sign = -sign
            elif not planted and rng.random() < NOISE:
                sign = -sign
            value = "." if rng.random() < 0.05 else str(sign * rng.randint(1, 20))
            informative[m] = gt in ("0|1", "1|0") and value != "."
            if informative[m] and sign != truth and not (m == FLIPPED and planted):
                noise[m].append(f"{chrom}:{pos}")
            cols.append(f"{gt}:{value}")
        cols.append(f"{rng.choice(['0|1', '1|0', '0|0'])}:{rng.randint(-5, 5)}")
        if planted and informative[FLIPPED] and sum(informative[m] for m in MEMBERS if m != FLIPPED) == 2:
            region_sites.append(pos)
        lines.append(f"{chrom}\t{pos}\t.\tA\tG\t.\t.\t.\tGT:AS\t" + "\t".join(cols))

    with open(os.path.join(here, "inversion.vcf"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(here, "inversion.dups.tsv"), "w") as f:
        f.write("\t".join(MEMBERS) + "\n")
    with open(os.path.join(here, "inversion.regions.txt"), "w") as f:
        f.write(f"chr1:{region_sites[0]}-{region_sites[-1]}\t{FLIPPED}\n")
    with open(os.path.join(here, "inversion.noise.txt"), "w") as f:
        for m in MEMBERS:
            f.write(f"{m}\t{len(noise[m])}\t{','.join(noise[m])}\n")


if __name__ == "__main__":
    main()
