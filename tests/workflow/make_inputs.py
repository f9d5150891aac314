#!/usr/bin/env python3
"""Writes two small phased cohorts that share individuals, for the region-split workflow test.

Usage: make_inputs.py <dir> [seed]

Writes <dir>/a.vcf (samples A1 A2 N1; contigs chr1, chr2 and HLA-A*01:01), <dir>/b.vcf
(samples B1 B2; chr1 and chr2), <dir>/dups.tsv and <dir>/flipped.txt. Records crowd around
every multiple of 500 and 1000 (where chunks of those sizes meet), deletions reach across such
boundaries, some positions carry two records, and some sites are in one cohort only or carry
other alleles there.
"""
import random
import sys

CONTIGS = [("chr1", 5000), ("chr2", 3000), ("HLA-A*01:01", 1500), ("chrUn", 1000)]
SAMPLES = {"a": ["A1", "A2", "N1"], "b": ["B1", "B2"]}
IN_B = {"chr1", "chr2"}
GENOTYPES = ["0|1"] * 4 + ["1|0"] * 4 + ["0/1", "1|1", "0|0", ".|.", "0|.", "1"]
SHIFTS = [-2, -1, -1, 0, 1, 1, 2, 200, -300, 40000, "."]


def positions(rng, length):
    near = {b + d for b in range(500, length + 1, 500) for d in (-2, -1, 0, 1, 2)}
    return sorted((near | set(rng.sample(range(1, length + 1), length // 50))) & set(range(1, length + 1)))


def sites(rng):
    """(contig, pos, ref, alt, in_a, in_b, alt_b) in file order."""
    out = []
    for contig, length in CONTIGS[:3]:
        for pos in positions(rng, length):
            ref = rng.choice("ACGT")
            alts = [rng.choice([b for b in "ACGT" if b != ref])]
            if rng.random() < 0.1:  # a second record at the same position
                alts.append(rng.choice([b for b in "ACGT" if b not in (ref, alts[0])]))
            for alt in alts:
                r = rng.random()
                out.append((contig, pos, ref, alt, r > 0.1, contig in IN_B and r < 0.9,
                            alt if rng.random() > 0.05 else "<DEL>"))
        # A deletion from just before a boundary to well past it.
        for boundary in range(1000, length, 1000):
            pos = boundary - 3
            ref = "".join(rng.choice("ACGT") for _ in range(40))
            out.append((contig, pos, ref, ref[0], True, contig in IN_B, ref[0]))
    out.sort(key=lambda s: ([c for c, _ in CONTIGS].index(s[0]), s[1]))
    return out


def header(samples):
    lines = ["##fileformat=VCFv4.2"]
    lines += [f"##contig=<ID={c},length={n}>" for c, n in CONTIGS]
    lines += ['##ALT=<ID=DEL,Description="Deletion">',
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
              '##FORMAT=<ID=AS,Number=1,Type=Integer,Description="Allelic shift">',
              "#" + "\t".join(["CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] + samples)]
    return lines


def record(rng, contig, pos, ref, alt, samples):
    cells = [f"{rng.choice(GENOTYPES)}:{rng.choice(SHIFTS)}" for _ in samples]
    return "\t".join([contig, str(pos), ".", ref, alt, ".", "PASS", ".", "GT:AS"] + cells)


def main():
    out_dir = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    all_sites = sites(rng)
    for cohort, in_cohort, alt_of in (("a", 4, 3), ("b", 5, 6)):
        samples = SAMPLES[cohort]
        lines = header(samples)
        lines += [record(rng, s[0], s[1], s[2], s[alt_of], samples) for s in all_sites if s[in_cohort]]
        with open(f"{out_dir}/{cohort}.vcf", "w") as f:
            f.write("\n".join(lines) + "\n")
    with open(f"{out_dir}/dups.tsv", "w") as f:
        f.write("A1\tB1\nA2\tB2\tN1\n")
    with open(f"{out_dir}/flipped.txt", "w") as f:
        f.write("chr1:1500-2500\tA1\nchr2\tB2\nHLA-A*01:01:990-1010\tN1\n")


if __name__ == "__main__":
    main()
