#!/usr/bin/env python3
"""How well bcftools +breltaphase-stats finds flipped regions in noisy data.

Generates, per scenario, noise level and seed, inputs with planted flipped stretches, runs the
report with --flipped-out, scores the proposals against the planted stretches, and feeds both back
to bcftools +breltaphase --flipped-regs to compare the genotypes' orientation.

The data: 20,000 sites on two contigs; every duplicate heterozygous with its own random
orientation; the allelic shift missing at 5 % of a duplicate's sites, 0 at 5 %, otherwise of the
sign of the individual's true orientation, wrong with probability p (the noise); stretches where
one duplicate's sign is inverted. The scenarios, one table each, one row per level (or length)
and seed:

  noise     50 individuals: 15 groups of three in input a, 15 groups of three across a (two
            members) and b (one), 20 pairs (one member in each input); 12 stretches of
            300-3,000 sites, 10 of them in distinct groups of three, 2 in pairs.
  impostor  the same, with one member of three planted groups of three (not the flipped one) an
            unrelated person: its own genotypes (half of them homozygous) and random signs. Is
            it flagged in its MEM row, and are regions proposed for it?
  overlap   groups of five, four and three (8 each, input a) where two members are flipped over
            overlapping stretches (300-3,000 sites, overlapping by a third to two thirds). Five
            members decide who is flipped; in four (two against two) and three (two flipped
            reads as the third flipped) nothing can: are those reported as undecidable?
  length    30 groups of three (input a), 18 of them with one stretch of the row's length.
  null      the noise scenario's individuals with no stretch at all: every proposal is false.
  noisy     30 groups of three (input a), 12 stretches of 300-3,000 sites, each in a member at
            30 % noise whose mates are at 5 % (the row's noise is not used): boundary errors.

Columns: site precision, the share of the sites of proposals inside planted stretches of their
sample; recall, the share of the planted stretches' sites (in groups of three or more) inside
proposals; a stretch found when proposals cover at least half of it; boundary error, the sites
between a stretch's planted end and the nearest end of the proposals over it; oriented, the share
of the planted members' genotypes inside the stretches in their true orientation after
+breltaphase with the proposals (or the planted regions) as --flipped-regs.

Usage: flip_quality.py [--scenario noise,...|all] [--noise 2,10,15,20] [--lengths 30,60,100,200,300]
                       [--plugins DIR] [--seed N] [--seeds K] [--jobs J] [--switch-rate R] [--out DIR]
                       [--reuse]
                       [-- STATS OPTIONS]
Writes markdown tables to standard output (and to OUT/quality.md).
"""
import argparse
import bisect
import concurrent.futures
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CONTIGS = [("chr1", 10_000), ("chr2", 10_000)]


class Cohort:
    """Individuals (people[p] = [(sample, input)]), the planted stretches (person, member, contig,
    first, last) in site indexes, members with a noise of their own, and members that are someone
    else."""

    def __init__(self, people, stretches, noise_of=None, impostors=()):
        self.people = people
        self.stretches = stretches
        self.noise_of = noise_of or {}
        self.impostors = set(impostors)

    def sample(self, person, member):
        return self.people[person][member][0]


def place(rng, length):
    contig = rng.randrange(len(CONTIGS))
    first = rng.randrange(0, CONTIGS[contig][1] - length)
    return contig, first, first + length - 1


def noise_people():
    people = []
    for i in range(15):
        people.append([(f"T{i}_{k}", "a") for k in range(3)])
    for i in range(15):
        people.append([(f"X{i}_0", "a"), (f"X{i}_1", "a"), (f"X{i}_2", "b")])
    for i in range(20):
        people.append([(f"P{i}_0", "a"), (f"P{i}_1", "b")])
    return people


def noise_cohort(rng, _):
    people = noise_people()
    threes = rng.sample(range(30), 10)
    pairs = rng.sample(range(30, 50), 2)
    stretches = []
    for person in threes + pairs:
        contig = rng.randrange(len(CONTIGS))
        length = rng.randint(300, 3000)
        first = rng.randrange(0, CONTIGS[contig][1] - length)
        stretches.append((person, rng.randrange(len(people[person])), contig, first, first + length - 1))
    return Cohort(people, stretches)


def impostor_cohort(rng, param):
    cohort = noise_cohort(rng, param)
    planted_threes = [s for s in cohort.stretches if len(cohort.people[s[0]]) == 3]
    for person, member, *_ in rng.sample(planted_threes, 3):
        cohort.impostors.add((person, rng.choice([k for k in range(3) if k != member])))
    return cohort


def overlap_cohort(rng, _):
    people, stretches = [], []
    for size in (5, 4, 3):
        for i in range(8):
            person = len(people)
            people.append([(f"G{size}_{i}_{k}", "a") for k in range(size)])
            one, two = rng.sample(range(size), 2)
            contig = rng.randrange(len(CONTIGS))
            length = rng.randint(300, 3000)
            shift = rng.randint(length // 3, 2 * length // 3)
            first = rng.randrange(0, CONTIGS[contig][1] - length - shift)
            stretches.append((person, one, contig, first, first + length - 1))
            stretches.append((person, two, contig, first + shift, first + shift + length - 1))
    return Cohort(people, stretches)


def length_cohort(rng, length):
    people = [[(f"L{i}_{k}", "a") for k in range(3)] for i in range(30)]
    stretches = [(p, rng.randrange(3), *place(rng, length)) for p in rng.sample(range(30), 18)]
    return Cohort(people, stretches)


def null_cohort(rng, _):
    return Cohort(noise_people(), [])


def noisy_cohort(rng, _):
    people = [[(f"N{i}_{k}", "a") for k in range(3)] for i in range(30)]
    stretches, noise_of = [], {}
    for p in rng.sample(range(30), 12):
        member = rng.randrange(3)
        stretches.append((p, member, *place(rng, rng.randint(300, 3000))))
        for k in range(3):
            noise_of[(p, k)] = 0.30 if k == member else 0.05
    return Cohort(people, stretches, noise_of)


def site_positions(rng):
    positions = []
    for _, n in CONTIGS:
        pos, row = 0, []
        for _ in range(n):
            pos += rng.randint(20, 180)
            row.append(pos)
        positions.append(row)
    return positions


def write_inputs(d, rng, noise, cohort, positions):
    """Writes a.vcf.gz, b.vcf.gz (indexed), dups.tsv, planted.txt; returns the truth per site and
    individual: truth[contig][site][person] = +1 (0|1) or -1 (1|0)."""
    people = cohort.people
    flipped = {}  # (person, member, contig) -> [(first, last)]
    for person, member, contig, first, last in cohort.stretches:
        flipped.setdefault((person, member, contig), []).append((first, last))
    columns = {"a": [], "b": []}
    for p, members in enumerate(people):
        for m, (sample, inp) in enumerate(members):
            columns[inp].append((p, m, sample, cohort.noise_of.get((p, m), noise), (p, m) in cohort.impostors))
    columns = {inp: cols for inp, cols in columns.items() if cols}
    files = {inp: open(os.path.join(d, f"{inp}.vcf"), "w") for inp in columns}
    for inp, f in files.items():
        f.write("##fileformat=VCFv4.2\n")
        for name, n in CONTIGS:
            f.write(f"##contig=<ID={name},length=10000000>\n")
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=AS,Number=1,Type=Integer,Description="Allelic shift">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                "\t".join(col[2] for col in columns[inp]) + "\n")
    truth = []
    for c, (name, n) in enumerate(CONTIGS):
        rows = []
        for site in range(n):
            h = [rng.choice((1, -1)) for _ in people]
            rows.append(h)
            for inp, f in files.items():
                fields = [name, str(positions[c][site]), ".", "A", "C", ".", ".", ".", "GT:AS"]
                for p, m, _, rate, impostor in columns[inp]:
                    gt = rng.choice(("0|1", "1|0"))
                    u = rng.random()
                    if u < 0.05:
                        fields.append(gt + ":.")
                        continue
                    if u < 0.10:
                        fields.append(gt + ":0")
                        continue
                    if impostor:
                        # Someone else: homozygous at half the sites, a sign of its own at the rest.
                        v = rng.random()
                        if v < 0.5:
                            fields.append(("0|0" if v < 0.25 else "1|1") + ":.")
                        else:
                            fields.append(f"{gt}:{rng.choice((1, -1)) * rng.randint(1, 60)}")
                        continue
                    sign = h[p]
                    if any(a <= site <= b for a, b in flipped.get((p, m, c), ())):
                        sign = -sign
                    if rng.random() < rate:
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
        for person, member, contig, first, last in cohort.stretches:
            f.write(f"{CONTIGS[contig][0]}:{positions[contig][first]}-{positions[contig][last]}\t"
                    f"{people[person][member][0]}\n")
    return truth, sorted(columns)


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


def read_report(path):
    """The report's rows by kind, and each kind's column names (from its "# KIND\t[2]name..." line)."""
    rows, names = {}, {}
    with open(path) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if line.startswith("# ") and len(cols) > 1 and cols[1].startswith("[2]"):
                names[cols[0][2:]] = [c.split("]", 1)[-1] for c in cols]
            elif not line.startswith("#"):
                rows.setdefault(cols[0], []).append(cols)
    return rows, names


def member_flags(rows, names):
    """Samples whose MEM row flags them as not their group's individual; None when MEM rows carry
    no such column."""
    header = names.get("MEM", [])
    extra = [k for k, name in enumerate(header) if k >= 8 and any(w in name.lower() for w in ("ident", "flag", "same"))]
    if not extra:
        return None
    k = extra[0]
    return {r[2] for r in rows.get("MEM", []) if len(r) > k and r[k] not in ("", ".", "-", "0", "ok", "same", "no")}


def to_sites(positions, contig_index, first, last):
    """The site indexes [i, j] a region of positions covers (j < i when none)."""
    row = positions[contig_index]
    return bisect.bisect_left(row, first), bisect.bisect_right(row, last) - 1


def oriented_share(out_dir, cohort, truth, positions, inputs, which):
    """Share of the planted members' genotypes in the true orientation inside the planted stretches."""
    people = cohort.people
    want = {}
    for k, (person, member, contig, first, last) in enumerate(cohort.stretches):
        if which(k):
            want.setdefault(people[person][member][1], {}).setdefault(contig, []).append(
                (people[person][member][0], person, first, last))
    right = total = 0
    contig_index = {name: c for c, (name, _) in enumerate(CONTIGS)}
    for inp, per_contig in want.items():
        path = os.path.join(out_dir, f"{inp}.phased.vcf" if len(inputs) > 1 else "phased.vcf")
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


def run_main(d, plugins, regs, out, inputs):
    env = dict(os.environ, BCFTOOLS_PLUGINS=plugins)
    os.makedirs(os.path.join(d, out), exist_ok=True)
    # Several inputs write into a directory, one into a file.
    target = out if len(inputs) > 1 else os.path.join(out, "phased.vcf")
    r = subprocess.run(["bcftools", "+breltaphase", "--no-version", "-Ov", "-o", target, "-d", "dups.tsv",
                        "--flipped-regs", regs, *[f"{inp}.vcf.gz" for inp in inputs]], cwd=d, env=env,
                       capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    return os.path.join(d, out)


def score(d, plugins, cohort, truth, positions, inputs, stats_options, feed_back=True):
    people, stretches = cohort.people, cohort.stretches
    env = dict(os.environ, BCFTOOLS_PLUGINS=plugins)
    r = subprocess.run(["bcftools", "+breltaphase-stats", "-d", "dups.tsv", "--flipped-out", "found.txt",
                        "-o", "report.tsv", *stats_options, *[f"{inp}.vcf.gz" for inp in inputs]],
                       cwd=d, env=env, capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    found = read_regions(os.path.join(d, "found.txt"))
    report, names = read_report(os.path.join(d, "report.tsv"))
    contig_index = {name: c for c, (name, _) in enumerate(CONTIGS)}
    false = inside = covered = 0
    false_samples = []
    pieces = {k: [] for k in range(len(stretches))}
    for sample, contig, first, last in found:
        c = contig_index[contig]
        i, j = to_sites(positions, c, first, last)
        covered += max(0, j - i + 1)
        hit = False
        sites = set()
        for k, (person, member, sc, sf, sl) in enumerate(stretches):
            if people[person][member][0] != sample or sc != c:
                continue
            overlap = min(j, sl) - max(i, sf) + 1
            if overlap > 0:
                hit = True
                sites.update(range(max(i, sf), min(j, sl) + 1))
                pieces[k].append((i, j))
        inside += len(sites)
        false += not hit
        if not hit:
            false_samples.append(sample)
    scored = [k for k, s in enumerate(stretches) if len(people[s[0]]) >= 3]
    planted_sites = sum(stretches[k][4] - stretches[k][3] + 1 for k in scored)
    recalled = 0
    errors, shares = [], []
    for k in scored:
        sf, sl = stretches[k][3], stretches[k][4]
        parts = pieces[k]
        hits = set()
        for i, j in parts:
            hits.update(range(max(i, sf), min(j, sl) + 1))
        recalled += len(hits)
        shares.append(len(hits) / (sl - sf + 1))
        if parts:
            errors += [abs(min(i for i, _ in parts) - sf), abs(max(j for _, j in parts) - sl)]
    with_stretch = {people[p][m][0] for p, m, *_ in stretches}
    on_others = sum(1 for s, *_ in found if s not in with_stretch)
    impostors = {cohort.sample(p, m) for p, m in cohort.impostors}
    flags = member_flags(report, names)
    group_of = {}  # sample -> its group's number in the report
    for row in report.get("MEM", []):
        group_of[row[2]] = row[1]
    undecidable = None
    if "AMB" in names:
        amb_groups = {row[1] for row in report.get("AMB", [])}
        undecidable = {k for k in scored if group_of.get(cohort.sample(*stretches[k][:2])) in amb_groups}
    result = {
        "proposals": len(found),
        "false": false,
        "on_unplanted": on_others,
        "precision": inside / covered if covered else float("nan"),
        "recall": recalled / planted_sites if planted_sites else float("nan"),
        "pieces": statistics.median(len(pieces[k]) for k in scored) if scored else float("nan"),
        "found": sum(s >= 0.5 for s in shares),
        "scored": len(scored),
        "share": statistics.median(shares) if shares else float("nan"),
        "least_share": min(shares) if shares else float("nan"),
        "shares": shares,
        "boundary": statistics.median(errors) if errors else float("nan"),
        "worst_boundary": max(errors) if errors else float("nan"),
        "on_impostors": sum(1 for s, *_ in found if s in impostors),
        "reg_on_impostors": sum(1 for row in report.get("REG", []) if row[2] in impostors),
        "flagged": None if flags is None else len(flags & impostors),
        "false_flags": None if flags is None else len(flags - impostors),
        "undecidable": undecidable,
        "pieces_of": pieces,
        "false_samples": false_samples,
    }
    nothing = float("nan"), float("nan")
    if feed_back and stretches:
        fed = run_main(d, plugins, "found.txt", "fed", inputs)
        truth_fed = run_main(d, plugins, "planted.txt", "truth", inputs)
        # Of the stretches `which` picks: the oriented share with the proposals, with the planted.
        result["oriented"] = lambda which: tuple(oriented_share(out, cohort, truth, positions, inputs, which)
                                                 for out in (fed, truth_fed))
    else:
        result["oriented"] = lambda which: nothing
    result["acc_found"], result["acc_planted"] = result["oriented"](lambda k: k in scored)
    return result


def either(value, fmt="{}"):
    return "-" if value is None else fmt.format(value)


def noise_rows(level, r, cohort, param):
    return [f"| {level} % | {r['proposals']} | {r['false']} | {r['on_unplanted']} | {r['precision']:.3f} "
            f"| {r['recall']:.3f} | {r['pieces']:g} | {r['boundary']:g} | {r['acc_found']:.4f} "
            f"| {r['acc_planted']:.4f} |"]


def impostor_rows(level, r, cohort, param):
    return [f"| {level} % | {either(r['flagged'], '{}/3')} | {either(r['false_flags'])} | {r['reg_on_impostors']} "
            f"| {r['on_impostors']} | {r['false'] - r['on_impostors']} | {r['precision']:.3f} | {r['recall']:.3f} "
            f"| {r['acc_found']:.4f} | {r['acc_planted']:.4f} |"]


def overlap_rows(level, r, cohort, param):
    rows = []
    for size in (5, 4, 3):
        ks = [k for k, s in enumerate(cohort.stretches) if len(cohort.people[s[0]]) == size]
        shares = [r["shares"][k] for k in ks]
        # A confident region over the sites both members share, in groups that cannot tell.
        both = 0
        for a, b in zip(ks[::2], ks[1::2]):
            (*_, first_a, last_a), (*_, first_b, last_b) = cohort.stretches[a], cohort.stretches[b]
            lo, hi = max(first_a, first_b), min(last_a, last_b)
            both += any(i <= hi and j >= lo for k in (a, b) for i, j in r["pieces_of"][k])
        undecidable = "-" if r["undecidable"] is None else f"{len(r['undecidable'] & set(ks)) // 2}/{len(ks) // 2}"
        samples = {s for k in ks for s, _ in cohort.people[cohort.stretches[k][0]]}
        false = sum(s in samples for s in r["false_samples"])
        acc_found, acc_planted = r["oriented"](lambda k: k in ks)
        rows.append(f"| {level} % | {size} | {statistics.median(shares):.3f} | {min(shares):.3f} "
                    f"| {statistics.median(len(r['pieces_of'][k]) for k in ks):g} | {both}/{len(ks) // 2} "
                    f"| {undecidable} | {false} | {acc_found:.4f} | {acc_planted:.4f} |")
    return rows


def length_rows(level, r, cohort, length):
    return [f"| {length} | {level} % | {r['found']}/{r['scored']} | {r['share']:.3f} | {r['pieces']:g} "
            f"| {r['false']} | {r['precision']:.3f} | {r['boundary']:g} | {r['acc_found']:.4f} "
            f"| {r['acc_planted']:.4f} |"]


def null_rows(level, r, cohort, param):
    return [f"| {level} % | {r['proposals']} |"]


def noisy_rows(level, r, cohort, param):
    return [f"| 30 % among 5 % | {r['found']}/{r['scored']} | {r['boundary']:g} | {r['worst_boundary']:g} "
            f"| {r['pieces']:g} | {r['false']} | {r['precision']:.3f} | {r['recall']:.3f} | {r['acc_found']:.4f} "
            f"| {r['acc_planted']:.4f} |"]


ORIENTED = "| oriented, proposals fed back | oriented, planted regions fed back |"
# name: (cohort maker, rows, header, levels by default, by length)
SCENARIOS = {
    "noise": (noise_cohort, noise_rows,
              "| noise | proposals | false | on samples without a stretch | site precision | recall (groups of three) "
              "| pieces per stretch (median) | boundary error, sites (median) " + ORIENTED, None, False),
    "impostor": (impostor_cohort, impostor_rows,
                 "| noise | someone else flagged | others flagged | REG rows on them | proposals on them "
                 "| other false proposals | site precision | recall " + ORIENTED, "10,20", False),
    "overlap": (overlap_cohort, overlap_rows,
                "| noise | group size | share of a stretch found (median) | least share | regions per stretch "
                "| overlaps with a region over both | reported undecidable | false " + ORIENTED, "10", False),
    "length": (length_cohort, length_rows,
               "| stretch, sites | noise | found (half or more) | share found (median) | regions per stretch "
               "| false | site precision | boundary error (median) " + ORIENTED, "10", True),
    "null": (null_cohort, null_rows, "| noise | proposals (all false) |", "20", False),
    "noisy": (noisy_cohort, noisy_rows,
              "| noise | found (half or more) | boundary error, sites (median) | worst | regions per stretch "
              "| false | site precision | recall " + ORIENTED, "30", False),
}


def data_set(args, name, level, seed, param):
    """The scenario's data for a level and seed: written, or read back with --reuse."""
    maker = SCENARIOS[name][0]
    tag = "" if name == "noise" else f"{name}{param if param is not None else ''}_"
    d = os.path.join(args.out, f"{tag}noise{level}_seed{seed}")
    os.makedirs(d, exist_ok=True)
    # The noise scenario's seeds are those the benchmark has always used, for the same rows.
    cohort_seed = seed if name == "noise" else f"{name}:{param}:{seed}"
    cohort = maker(random.Random(cohort_seed), param)
    positions = site_positions(random.Random(seed))
    truth_file = os.path.join(d, "truth.txt")
    if args.reuse and os.path.exists(truth_file):
        with open(truth_file) as f:
            truth = [[[1 if c == "+" else -1 for c in row] for row in block.split()]
                     for block in f.read().split("|")]
        inputs = sorted({inp for members in cohort.people for _, inp in members})
    else:
        rng = random.Random(f"{seed}:{level}" if name == "noise" else f"{cohort_seed}:{level}")
        truth, inputs = write_inputs(d, rng, float(level) / 100, cohort, positions)
        with open(truth_file, "w") as f:
            f.write("|".join(" ".join("".join("+" if v > 0 else "-" for v in row) for row in block)
                             for block in truth))
    return d, cohort, truth, positions, inputs


def rows_of_set(args, name, param, level, seed, plugins, stats_options):
    d, cohort, truth, positions, inputs = data_set(args, name, level, seed, param)
    r = score(d, plugins, cohort, truth, positions, inputs, stats_options, name != "null")
    return SCENARIOS[name][1](level, r, cohort, param)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scenario", default="all",
                        help=f"scenarios, comma-separated, of {','.join(SCENARIOS)} [all]")
    parser.add_argument("--noise", help="noise levels in per cent [2,10,15,20; each scenario has its own]")
    parser.add_argument("--lengths", default="30,60,100,200,300",
                        help="the length scenario's stretches, in sites [30,60,100,200,300]")
    parser.add_argument("--plugins", default=os.path.join(HERE, "..", "build"),
                        help="directory of the built plugins [build]")
    parser.add_argument("--seed", type=int, default=1, help="the data's seed; each level adds its noise [1]")
    parser.add_argument("--seeds", type=int, default=1, help="data sets per level, seeds seed, seed+1, ... [1]")
    parser.add_argument("--jobs", type=int, default=1, help="data sets made and scored at once [1]")
    parser.add_argument("--switch-rate", help="passed to +breltaphase-stats [its default]")
    parser.add_argument("--out", default=os.path.join(HERE, "out", "flip"), help="work directory [bench/out/flip]")
    parser.add_argument("--reuse", action="store_true", help="reuse the data made by an earlier run in OUT")
    parser.add_argument("stats_options", nargs="*", help="options for +breltaphase-stats, after --")
    args = parser.parse_args()
    names = list(SCENARIOS) if args.scenario == "all" else args.scenario.split(",")
    for name in names:
        if name not in SCENARIOS:
            parser.error(f"no scenario {name}: {', '.join(SCENARIOS)}")
    plugins = os.path.abspath(args.plugins)
    stats_options = (["--switch-rate", args.switch_rate] if args.switch_rate else []) + args.stats_options
    tasks = {}  # scenario -> its data sets, (length, level, seed), in the order of its rows
    for name in names:
        _, _, _, levels, by_length = SCENARIOS[name]
        tasks[name] = [(int(param) if by_length else None, level, seed)
                       for param in (args.lengths.split(",") if by_length else [None])
                       for level in (args.noise or levels or "2,10,15,20").split(",")
                       for seed in range(args.seed, args.seed + args.seeds)]
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        rows = {name: [pool.submit(rows_of_set, args, name, *task, plugins, stats_options) for task in sets]
                for name, sets in tasks.items()}
        text = ""
        for name in names:
            header = SCENARIOS[name][2]
            lines = [f"### {name}", "", header, "|" + "---|" * (header.count("|") - 1)]
            for future in rows[name]:
                lines += future.result()
                print("\n".join(f"{name}: {row}" for row in future.result()), flush=True, file=sys.stderr)
            text += "\n".join(lines) + "\n\n"
    with open(os.path.join(args.out, "quality.md"), "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
