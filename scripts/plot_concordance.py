#!/usr/bin/env python3
"""Draws a bcftools +breltaphase-stats report: per duplicate group (a row) and contig (a column),
the agreement of each member with the rest of its group along the contig (the WIN rows: the
fraction of a window's compared sites where the member agrees), with each candidate flipped
region (a REG row) as a band in the member's colour.

Usage: plot_concordance.py REPORT OUT.png [--groups 3,7-9] [--title TEXT]

The report must have WIN rows (bcftools +breltaphase-stats --window N). A report with an
unknown section, or a row that does not have its section's columns, stops the script with a
message naming the line (exit status 1).
"""
import argparse
import os
import sys

PROG = os.path.basename(sys.argv[0])

# Columns of each section after its name: (name, type).
SECTIONS = {
    "WIN": [("group", int), ("sample", str), ("input", str), ("contig", str), ("first", int), ("last", int),
            ("agree", int), ("disagree", int)],
    "GRP": [("group", int), ("members", int), ("samples", str), ("sites", int), ("informative", int),
            ("discordant", int), ("ties", int), ("turned", int)],
    "MEM": [("group", int), ("sample", str), ("input", str), ("informative", int), ("agree", int),
            ("disagree", int), ("turned", int)],
    "REG": [("group", int), ("sample", str), ("input", str), ("contig", str), ("first", int), ("last", int),
            ("sites", int), ("disagree", int), ("score", float)],
    "TWO": [("group", int), ("samples", str)],
}
TYPE_NAMES = {int: "a whole number", float: "a number"}

# Per member of a group, in order: a line and marker style, so that members whose lines coincide
# (the two of a pair always do) stay apart.
STYLES = [("-", "o", 4), ("--", "x", 6), (":", "^", 4), ("-.", "s", 3)]


class ReportError(Exception):
    pass


def read_report(path):
    """The rows of every section, as dicts of their columns, in file order."""
    rows = {name: [] for name in SECTIONS}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            cols = line.split("\t")
            where = f"{path}:{n}"
            if not line:
                raise ReportError(f"{where}: empty line")
            if cols[0] not in SECTIONS:
                raise ReportError(f"{where}: unknown section '{cols[0]}'")
            columns = SECTIONS[cols[0]]
            if len(cols) != len(columns) + 1:
                raise ReportError(f"{where}: a {cols[0]} row has {len(columns) + 1} columns, this one has {len(cols)}")
            row = {}
            for (name, kind), value in zip(columns, cols[1:]):
                if kind is not str:
                    try:
                        value = kind(value)
                    except ValueError:
                        raise ReportError(f"{where}: {cols[0]} column '{name}' is not {TYPE_NAMES[kind]}: '{value}'")
                row[name] = value
            rows[cols[0]].append(row)
    return rows


def group_list(text):
    """'3,7-9' as {3, 7, 8, 9}."""
    groups = set()
    try:
        for part in text.split(","):
            first, _, last = part.partition("-")
            first, last = int(first), int(last or first)
            if first < 1 or last < first:
                raise ValueError
            groups.update(range(first, last + 1))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of group numbers and ranges such as 3,7-9: '{text}'")
    return groups


def import_pyplot():
    try:
        import matplotlib
    except ImportError:
        raise ReportError(f"matplotlib is not installed for {sys.executable}: install Debian's python3-matplotlib "
                          "(apt-get install python3-matplotlib) and run the script with /usr/bin/python3, or "
                          "pip install matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def draw(rows, out, title, selected=None):
    if not rows["WIN"]:
        raise ReportError("the report has no WIN rows to draw: run bcftools +breltaphase-stats with --window N")
    known = [g["group"] for g in rows["GRP"]]
    if selected is not None:
        missing = sorted(selected - set(known))
        if missing:
            raise ReportError(f"the report has no group {', '.join(map(str, missing))}")
        groups = [g for g in rows["GRP"] if g["group"] in selected]
    else:
        groups = [g for g in rows["GRP"] if any(w["group"] == g["group"] for w in rows["WIN"])]
    pairs = {t["group"] for t in rows["TWO"]}
    contigs = []
    for r in rows["WIN"] + rows["REG"]:
        if r["contig"] not in contigs:
            contigs.append(r["contig"])

    plt = import_pyplot()
    fig, axes = plt.subplots(len(groups), len(contigs), squeeze=False, sharey=True, layout="constrained",
                             figsize=(2.0 + 3.6 * len(contigs), 1.0 + 2.0 * len(groups)))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for gi, g in enumerate(groups):
        members = []
        for m in rows["MEM"]:
            if m["group"] == g["group"] and (m["sample"], m["input"]) not in members:
                members.append((m["sample"], m["input"]))
        names = ", ".join(sample for sample, _ in members)
        heading = f"group {g['group']}: {names}"
        if g["group"] in pairs:
            heading += " (a pair: which member is flipped cannot be told, no region is proposed)"
        banded = set()  # members whose region band is in the legend already
        for ci, contig in enumerate(contigs):
            ax = axes[gi][ci]
            for mi, (sample, inp) in enumerate(members):
                colour = colours[mi % len(colours)]
                line, marker, size = STYLES[mi % len(STYLES)]
                label = sample if [s for s, _ in members].count(sample) == 1 else f"{sample} ({inp})"
                wins = [w for w in rows["WIN"] if w["group"] == g["group"] and w["contig"] == contig
                        and (w["sample"], w["input"]) == (sample, inp)]
                xs = [(w["first"] + w["last"]) / 2 for w in wins]
                ys = [w["agree"] / (w["agree"] + w["disagree"]) for w in wins]
                ax.plot(xs, ys, linestyle=line, marker=marker, markersize=size, linewidth=1, color=colour,
                        label=label, fillstyle="none" if mi else "full")
                regions = [r for r in rows["REG"] if r["group"] == g["group"] and r["contig"] == contig
                           and (r["sample"], r["input"]) == (sample, inp)]
                for r in regions:
                    ax.axvspan(r["first"], r["last"], color=colour, alpha=0.18, linewidth=0,
                               label=None if label in banded else f"{label}: candidate flipped region")
                    banded.add(label)
            ax.set_ylim(-0.05, 1.05)
            ax.ticklabel_format(axis="x", style="plain", useOffset=False)
            ax.tick_params(labelsize=7)
            ax.set_xlabel(f"{contig} position", fontsize=8)
            if ci == 0:
                ax.set_title(heading, fontsize=8, loc="left")
        # One legend per row, right of its last panel, off the data: the members, then their regions.
        handles, labels = [], []
        for ax in axes[gi]:
            for h, l in zip(*ax.get_legend_handles_labels()):
                if l not in labels:
                    handles.append(h)
                    labels.append(l)
        order = sorted(range(len(labels)), key=lambda k: labels[k].endswith("candidate flipped region"))
        handles, labels = [handles[k] for k in order], [labels[k] for k in order]
        axes[gi][-1].legend(handles, labels, fontsize=7, loc="upper left", bbox_to_anchor=(1.02, 1.0),
                            borderaxespad=0)
    fig.supylabel("fraction of compared sites per window that agree", fontsize=8)
    fig.suptitle(title, fontsize=9)
    fig.savefig(out, dpi=90)


def main():
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("report")
    parser.add_argument("out")
    parser.add_argument("--groups", type=group_list, help="draw only these groups, e.g. 3,7-9 (default: every "
                        "group with WIN rows)")
    parser.add_argument("--title", default="Agreement with the rest of the group; bands: candidate flipped regions")
    args = parser.parse_args()
    try:
        draw(read_report(args.report), args.out, args.title, args.groups)
    except (ReportError, OSError) as e:
        sys.exit(f"{PROG}: {e}")


if __name__ == "__main__":
    main()
