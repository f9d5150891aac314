#!/usr/bin/env python3
"""How well bcftools +breltaphase-stats finds flipped regions in noisy data.

Generates, per noise level, two inputs with planted flipped stretches, runs the report with
--flipped-out, scores the proposals against the planted stretches, and feeds both back to
bcftools +breltaphase --flipped-regs to compare the genotypes' orientation.

The data: 50 individuals, 15 groups of three in input a, 15 groups of three across a (two
members) and b (one), 20 pairs (one member in each input); 20,000 sites on two contigs; every
duplicate heterozygous with its own random orientation; the allelic shift missing at 5 % of a
duplicate's sites, 0 at 5 %, otherwise of the sign of the individual's true orientation, wrong
with probability p; 12 planted stretches of 300-3,000 sites where one duplicate's sign is
inverted, 10 of them in distinct groups of three, 2 in pairs.

Usage: flip_quality.py [--noise 2,10,15,20] [--plugins DIR] [--seed N] [--seeds K] [--out DIR] [--reuse]
                       [-- STATS OPTIONS]
Writes a markdown table to standard output (and to OUT/quality.md).
"""
import argparse
import bisect
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CONTIGS = [("chr1", 10_000), ("chr2", 10_000)]


def make_cohort(rng):
    """Individuals: (name, [(sample, input)]), then the planted stretches (individual, member, contig, first, last) in site indexes."""
    people = []
    for i in range(15):
        people.append([(f"T{i}_{k}", "a") for k in range(3)])
    for i in range(15):
        people.append([(f"X{i}_0", "a"), (f"X{i}_1", "a"), (f"X{i}_2", "b")])
    for i in range(20):
        people.append([(f"P{i}_0", "a"), (f"P{i}_1", "b")])
    threes = rng.sample(range(30), 10)
    pairs = rng.sample(range(30, 50), 2)
    stretches = []
    for person in threes + pairs:
        contig = rng.randrange(len(CONTIGS))
        length = rng.randint(300, 3000)
        first = rng.randrange(0, CONTIGS[contig][1] - length)
        stretches.append((person, rng.randrange(len(people[person])), contig, first, first + length - 1))
    return people, stretches


def site_positions(rng):
    positions = []
    for _, n in CONTIGS:
        pos, row = 0, []
        for _ in range(n):
            pos += rng.randint(20, 180)
            row.append(pos)
        positions.append(row)
    return positions


def write_inputs(d, rng, noise, people, stretches, positions):
    """Writes a.vcf.gz, b.vcf.gz (indexed), dups.tsv, planted.txt; returns the truth per site and
    individual: truth[contig][site][person] = +1 (0|1) or -1 (1|0)."""
    flipped = {}  # (person, member, contig) -> (first, last)
    for person, member, contig, first, last in stretches:
        flipped[(person, member, contig)] = (first, last)
    columns = {"a": [], "b": []}
    for p, members in enumerate(people):
        for m, (sample, inp) in enumerate(members):
            columns[inp].append((p, m, sample))
    files = {inp: open(os.path.join(d, f"{inp}.vcf"), "w") for inp in columns}
    for inp, f in files.items():
        f.write("##fileformat=VCFv4.2\n")
        for name, n in CONTIGS:
            f.write(f"##contig=<ID={name},length=10000000>\n")
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=AS,Number=1,Type=Integer,Description="Allelic shift">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                "\t".join(s for _, _, s in columns[inp]) + "\n")
    truth = []
    for c, (name, n) in enumerate(CONTIGS):
        rows = []
        for site in range(n):
            h = [rng.choice((1, -1)) for _ in people]
            rows.append(h)
            for inp, f in files.items():
                fields = [name, str(positions[c][site]), ".", "A", "C", ".", ".", ".", "GT:AS"]
                for p, m, _ in columns[inp]:
                    gt = rng.choice(("0|1", "1|0"))
                    u = rng.random()
                    if u < 0.05:
                        fields.append(gt + ":.")
                        continue
                    if u < 0.10:
                        fields.append(gt + ":0")
                        continue
                    sign = h[p]
                    span = flipped.get((p, m, c))
                    if span and span[0] <= site <= span[1]:
                        sign = -sign
                    if rng.random() < noise:
                        sign = -sign
                    fields.append(f"{gt}:{sign * rng.randint(1, 60)}")
                f.write("\t".join(fields) + "\n")
        truth.append(rows)
    for inp, f in files.items():
        f.close()
        path = os.path.join(d, f"{inp}.vcf")
        subprocess.run(["bgzip", "-f", path], check=True)
        subprocess.run(["bcftools", "index", "-f", path + ".gz"], check=True)
    with open(os.path.join(d, "dups.tsv"), "w") as f:
        for members in people:
            f.write("\t".join(s for s, _ in members) + "\n")
    with open(os.path.join(d, "planted.txt"), "w") as f:
        for person, member, contig, first, last in stretches:
            f.write(f"{CONTIGS[contig][0]}:{positions[contig][first]}-{positions[contig][last]}\t"
                    f"{people[person][member][0]}\n")
    return truth


def read_regions(path):
    regions = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            reg, sample = line.rstrip("\n").split("\t")
            contig, span = reg.split(":")
            first, last = span.split("-")
            regions.append((sample, contig, int(first), int(last)))
    return regions


def to_sites(positions, contig_index, first, last):
    """The site indexes [i, j] a region of positions covers (j < i when none)."""
    row = positions[contig_index]
    return bisect.bisect_left(row, first), bisect.bisect_right(row, last) - 1


def oriented_share(d, out_dir, people, stretches, truth, positions, which):
    """Share of the planted members' genotypes in the true orientation inside the planted stretches."""
    want = {}
    for person, member, contig, first, last in stretches:
        if which(person):
            want.setdefault(people[person][member][1], {}).setdefault(contig, []).append(
                (people[person][member][0], person, first, last))
    right = total = 0
    contig_index = {name: c for c, (name, _) in enumerate(CONTIGS)}
    for inp, per_contig in want.items():
        path = os.path.join(out_dir, f"{inp}.phased.vcf")
        with open(path) as f:
            samples = None
            site_of = {}
            for line in f:
                if line.startswith("##"):
                    continue
                cols = line.rstrip("\n").split("\t")
                if line.startswith("#"):
                    samples = {s: k for k, s in enumerate(cols[9:])}
                    continue
                c = contig_index[cols[0]]
                if c not in per_contig:
                    continue
                site = site_of.setdefault(c, {p: k for k, p in enumerate(positions[c])})[int(cols[1])]
                for sample, person, first, last in per_contig[c]:
                    if first <= site <= last:
                        gt = cols[9 + samples[sample]].split(":")[0]
                        total += 1
                        right += gt == ("0|1" if truth[c][site][person] > 0 else "1|0")
    return right / total if total else float("nan")


def run_main(d, plugins, regs, out):
    os.makedirs(os.path.join(d, out), exist_ok=True)
    env = dict(os.environ, BCFTOOLS_PLUGINS=plugins)
    r = subprocess.run(["bcftools", "+breltaphase", "--no-version", "-Ov", "-o", out, "-d", "dups.tsv",
                        "--flipped-regs", regs, "a.vcf.gz", "b.vcf.gz"], cwd=d, env=env,
                       capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    return os.path.join(d, out)


def score(d, plugins, people, stretches, truth, positions, stats_options):
    env = dict(os.environ, BCFTOOLS_PLUGINS=plugins)
    r = subprocess.run(["bcftools", "+breltaphase-stats", "-d", "dups.tsv", "--flipped-out", "found.txt",
                        "-o", "report.tsv", *stats_options, "a.vcf.gz", "b.vcf.gz"], cwd=d, env=env,
                       capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    found = read_regions(os.path.join(d, "found.txt"))
    contig_index = {name: c for c, (name, _) in enumerate(CONTIGS)}
    planted = {}  # sample -> [(contig, first, last, in a group of three)]
    for person, member, contig, first, last in stretches:
        planted.setdefault(people[person][member][0], []).append((contig, first, last, len(people[person]) == 3))
    false = inside = covered = 0
    pieces = {k: [] for k in range(len(stretches))}
    for sample, contig, first, last in found:
        c = contig_index[contig]
        i, j = to_sites(positions, c, first, last)
        covered += max(0, j - i + 1)
        hit = False
        for k, (person, member, sc, sf, sl) in enumerate(stretches):
            if people[person][member][0] != sample or sc != c:
                continue
            overlap = min(j, sl) - max(i, sf) + 1
            if overlap > 0:
                hit = True
                inside += overlap
                pieces[k].append((i, j))
        false += not hit
    threes = [k for k, s in enumerate(stretches) if len(people[s[0]]) == 3]
    planted_sites = sum(stretches[k][4] - stretches[k][3] + 1 for k in threes)
    recalled = 0
    errors = []
    for k in threes:
        sf, sl = stretches[k][3], stretches[k][4]
        parts = pieces[k]
        recalled += sum(min(j, sl) - max(i, sf) + 1 for i, j in parts)
        if parts:
            errors += [abs(min(i for i, _ in parts) - sf), abs(max(j for _, j in parts) - sl)]
    with_stretch = {people[p][m][0] for p, m, *_ in stretches}
    on_others = sum(1 for s, *_ in found if s not in with_stretch)
    fed = run_main(d, plugins, "found.txt", "fed")
    truth_fed = run_main(d, plugins, "planted.txt", "truth")
    in_threes = lambda person: len(people[person]) == 3
    return {
        "proposals": len(found),
        "false": false,
        "on_unplanted": on_others,
        "precision": inside / covered if covered else float("nan"),
        "recall": recalled / planted_sites,
        "pieces": statistics.median(len(pieces[k]) for k in threes),
        "boundary": statistics.median(errors) if errors else float("nan"),
        "acc_found": oriented_share(d, fed, people, stretches, truth, positions, in_threes),
        "acc_planted": oriented_share(d, truth_fed, people, stretches, truth, positions, in_threes),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--noise", default="2,10,15,20", help="noise levels in per cent [2,10,15,20]")
    parser.add_argument("--plugins", default=os.path.join(HERE, "..", "build"),
                        help="directory of the built plugins [build]")
    parser.add_argument("--seed", type=int, default=1, help="the data's seed; each level adds its noise [1]")
    parser.add_argument("--seeds", type=int, default=1, help="data sets per level, seeds seed, seed+1, ... [1]")
    parser.add_argument("--out", default=os.path.join(HERE, "out", "flip"), help="work directory [bench/out/flip]")
    parser.add_argument("--reuse", action="store_true", help="reuse the data made by an earlier run in OUT")
    parser.add_argument("stats_options", nargs="*", help="options for +breltaphase-stats, after --")
    args = parser.parse_args()
    plugins = os.path.abspath(args.plugins)
    lines = ["| noise | proposals | false | on samples without a stretch | site precision | recall (groups of three) "
             "| pieces per stretch (median) | boundary error, sites (median) | oriented, proposals fed back "
             "| oriented, planted regions fed back |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for level in args.noise.split(","):
        rows = []
        for seed in range(args.seed, args.seed + args.seeds):
            d = os.path.join(args.out, f"noise{level}_seed{seed}")
            os.makedirs(d, exist_ok=True)
            rng = random.Random(f"{seed}:{level}")
            people, stretches = make_cohort(random.Random(seed))
            positions = site_positions(random.Random(seed))
            truth_file = os.path.join(d, "truth.txt")
            if args.reuse and os.path.exists(truth_file):
                with open(truth_file) as f:
                    truth = [[[1 if c == "+" else -1 for c in row] for row in block.split()]
                             for block in f.read().split("|")]
            else:
                truth = write_inputs(d, rng, float(level) / 100, people, stretches, positions)
                with open(truth_file, "w") as f:
                    f.write("|".join(" ".join("".join("+" if v > 0 else "-" for v in row) for row in block)
                                     for block in truth))
            rows.append(score(d, plugins, people, stretches, truth, positions, args.stats_options))
        for r in rows:
            lines.append(f"| {level} % | {r['proposals']} | {r['false']} | {r['on_unplanted']} | {r['precision']:.3f} "
                         f"| {r['recall']:.3f} | {r['pieces']:g} | {r['boundary']:g} | {r['acc_found']:.4f} "
                         f"| {r['acc_planted']:.4f} |")
        print(lines[-1], flush=True, file=sys.stderr)
    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "quality.md"), "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
