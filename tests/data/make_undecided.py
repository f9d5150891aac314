#!/usr/bin/env python3
"""Writes the fixture of two members flipped over overlapping stretches, in a group of five (F1 to
F5), of four (Q1 to Q4) and of three (T1 to T3), over 40 sites of chr1 without noise: the first
member of each group flipped over sites 6 to 20, the second over sites 11 to 25. Five members
tell who is flipped; in four the overlap is two against two, and in three each stretch of the run
reads as well as the other two members flipped.

Writes, next to this script, undecided.vcf and undecided.dups.tsv. Rerun with
`python3 tests/data/make_undecided.py`; nothing is random, so the files do not change.
"""
import os

GROUPS = [[f"F{k}" for k in range(1, 6)], [f"Q{k}" for k in range(1, 5)], [f"T{k}" for k in range(1, 4)]]
FLIPPED = [(6, 20), (11, 25)]  # sites of the first and of the second member of each group, from 1
here = os.path.dirname(os.path.abspath(__file__))


def main():
    samples = [s for group in GROUPS for s in group]
    with open(os.path.join(here, "undecided.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000000>\n")
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=AS,Number=1,Type=Integer,Description="Allelic shift">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples) + "\n")
        for site in range(1, 41):
            truth = 1 if site % 3 else -1
            cells = []
            for group in GROUPS:
                for m, _ in enumerate(group):
                    flipped = m < 2 and FLIPPED[m][0] <= site <= FLIPPED[m][1]
                    gt = "0|1" if (site + m) % 2 else "1|0"
                    cells.append(f"{gt}:{truth * (-1 if flipped else 1) * (site % 5 + 1)}")
            f.write(f"chr1\t{100 * site}\t.\tA\tC\t.\t.\t.\tGT:AS\t" + "\t".join(cells) + "\n")
    with open(os.path.join(here, "undecided.dups.tsv"), "w") as f:
        for group in GROUPS:
            f.write("\t".join(group) + "\n")


if __name__ == "__main__":
    main()
