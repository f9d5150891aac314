#!/usr/bin/env python3
"""Draws a bcftools +breltaphase-stats report: per duplicate group, the agreement of each member
with the rest of its group along each contig (the WIN rows), with the candidate flipped regions
(the RUN rows) shaded in the member's colour.

Usage: plot_concordance.py REPORT OUT.png [--title TEXT]

A report with an unknown section, or a row that does not have its section's columns, stops the
script with a message naming the line (exit status 1).
"""
import argparse
import sys

# Columns of each section after its name: (name, is a number).
SECTIONS = {
    "WIN": [("group", True), ("sample", False), ("input", False), ("contig", False), ("first", True),
            ("last", True), ("agree", True), ("disagree", True)],
    "GRP": [("group", True), ("members", True), ("samples", False), ("sites", True), ("informative", True),
            ("discordant", True), ("ties", True), ("turned", True)],
    "MEM": [("group", True), ("sample", False), ("input", False), ("informative", True), ("agree", True),
            ("disagree", True), ("turned", True)],
    "RUN": [("group", True), ("sample", False), ("input", False), ("contig", False), ("first", True),
            ("last", True), ("sites", True)],
}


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
            for (name, numeric), value in zip(columns, cols[1:]):
                if numeric:
                    try:
                        value = int(value)
                    except ValueError:
                        raise ReportError(f"{where}: {cols[0]} column '{name}' is not a whole number: '{value}'")
                row[name] = value
            rows[cols[0]].append(row)
    return rows


def draw(rows, out, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    groups = [g for g in rows["GRP"] if any(w["group"] == g["group"] for w in rows["WIN"] + rows["RUN"])]
    if not groups:
        raise ReportError("the report has no WIN or RUN rows to draw (run the plugin with --window N)")
    contigs = []
    for r in rows["WIN"] + rows["RUN"]:
        if r["contig"] not in contigs:
            contigs.append(r["contig"])
    fig, axes = plt.subplots(len(groups), len(contigs), figsize=(3.2 + 2.8 * len(contigs), 0.6 + 2.1 * len(groups)),
                             squeeze=False, sharey=True)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for gi, g in enumerate(groups):
        members = []
        for m in rows["MEM"]:
            if m["group"] == g["group"] and (m["sample"], m["input"]) not in members:
                members.append((m["sample"], m["input"]))
        for ci, contig in enumerate(contigs):
            ax = axes[gi][ci]
            for mi, (sample, inp) in enumerate(members):
                colour = colours[mi % len(colours)]
                wins = [w for w in rows["WIN"] if w["group"] == g["group"] and w["contig"] == contig
                        and (w["sample"], w["input"]) == (sample, inp)]
                xs = [(w["first"] + w["last"]) / 2 for w in wins]
                ys = [w["agree"] / (w["agree"] + w["disagree"]) for w in wins]
                ax.plot(xs, ys, marker="o", markersize=3, linewidth=1, color=colour, label=sample)
                for r in rows["RUN"]:
                    if r["group"] == g["group"] and r["contig"] == contig and (r["sample"], r["input"]) == (sample, inp):
                        ax.axvspan(r["first"], r["last"], color=colour, alpha=0.2, linewidth=0)
            ax.set_ylim(-0.05, 1.05)
            ax.ticklabel_format(axis="x", style="plain", useOffset=False)
            ax.tick_params(labelsize=7)
            if gi == len(groups) - 1:
                ax.set_xlabel(f"{contig} position", fontsize=8)
            if ci == 0:
                ax.set_ylabel(f"group {g['group']}\nagreement", fontsize=8)
            if ci == len(contigs) - 1:
                ax.legend(fontsize=7, loc="lower right")
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    fig.savefig(out, dpi=90)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("report")
    parser.add_argument("out")
    parser.add_argument("--title", default="Agreement with the rest of the group; shaded: candidate flipped regions")
    args = parser.parse_args()
    try:
        draw(read_report(args.report), args.out, args.title)
    except (ReportError, OSError) as e:
        sys.exit(f"plot_concordance.py: {e}")


if __name__ == "__main__":
    main()
