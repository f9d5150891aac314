#!/usr/bin/env python3
"""Draws a bcftools +breltaphase-stats report made with --window N: an overview of the whole
cohort on one page, and detail pages of chosen groups.

The overview has one row per member (one per pair: both members of a pair agree at the same
sites), the genome along x with the contigs side by side, each member's agreement with the rest of
its group as colour (the WIN rows: the fraction of a window's compared sites where the member
agrees), candidate flipped regions (REG rows) outlined, members flagged as another individual
marked, and the groups with something to look at first. A detail page draws one row per group and
one column per contig, each member's agreement as a line and each region as a band.

Usage: plot_concordance.py REPORT OUT.png|OUT.pdf [--groups 3,7-9] [--min-sites N] [--title TEXT]

OUT.png is the overview, or with --groups the detail page of those groups; OUT.pdf is the
overview followed by detail pages of every group (or of --groups). A report with an unknown
section, or a row that does not have its section's columns, stops the script with a message
naming the line (exit status 1).
"""
import argparse
import math
import os
import sys

# The report's reader, which the MultiQC module shares: the package installs it where python3
# finds packages; a clone holds it under multiqc_module/, which comes first.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "multiqc_module"))
from breltaphase_multiqc.report import ReportError, parse  # noqa: E402

PROG = os.path.basename(sys.argv[0])

# Per member of a group, in order: a line and marker style, so that members whose lines come
# close stay apart.
STYLES = [("-", "o", 4), ("--", "x", 6), (":", "^", 4), ("-.", "s", 3)]
# The overview at the default size: rows of at most 15 pixels, columns of rows side by side once
# one column would be taller than about 1,650 pixels, at most three; then the rows get thinner.
DPI = 100
ROW_PX, COLUMN_ROWS, MAX_COLUMNS, COLUMN_WIDTH_IN = 15, 110, 3, 8.0
BINS_PER_COLUMN = 600  # colour cells along the genome: about a pixel and a half each
MIN_REGION_PX = 3  # a region narrower than this is outlined this wide
# Below this agreement, a window is something to look at: its group comes first and is drawn
# member by member.
LOW_AGREEMENT = 0.8
GROUPS_PER_PAGE = 6


def read_report(path):
    """The rows of every section, as dicts of their columns, in file order, and the report's
    window size (0 when its header does not say)."""
    with open(path, encoding="utf-8") as f:
        return parse(f, path)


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


def whole_number(text):
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"not a whole number: '{text}'")
    return int(text)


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


def position_text(bp, step):
    """A tick's position in the unit its axis's tick step reads best in, with the decimals that
    step needs: 1.5 Mb, 250 kb, 12.5 kb, 400 bp."""
    if bp == 0:
        return "0"
    unit, size = next((u, n) for u, n, least in (("Mb", 1_000_000, 200_000), ("kb", 1_000, 200), ("bp", 1, 0))
                      if step >= least)
    decimals = next(d for d in range(7) if abs(round(step / size, d) - step / size) < 1e-9)
    return f"{bp / size:,.{decimals}f} {unit}"


class Track:
    """What one row draws: a member, or the two members of a pair as one."""

    def __init__(self, group, label, keys, flagged):
        self.group, self.label, self.keys, self.flagged = group, label, keys, flagged
        self.windows, self.regions = [], []


class Cohort:
    """The report's groups, members, windows and regions, and the genome they lie on: its
    contigs side by side, each as long as the last position reported on it."""

    def __init__(self, rows, window, min_sites):
        self.groups = rows["GRP"]
        self.pairs = {t["group"] for t in rows["TWO"]}
        self.min_sites = min_sites if min_sites is not None else max(1, window // 2)
        self.contigs, self.offsets, start = {}, {}, 0
        for r in rows["WIN"] + rows["REG"]:
            self.contigs[r["contig"]] = max(self.contigs.get(r["contig"], 0), r["last"])
        for contig, end in self.contigs.items():
            self.offsets[contig] = start
            start += end
        self.length = max(start, 1)
        self.members = {}  # group number -> [(sample, input, flagged)]
        for m in rows["MEM"]:
            listed = self.members.setdefault(m["group"], [])
            if (m["sample"], m["input"]) not in [(s, i) for s, i, _ in listed]:
                # The identity flag, once MEM rows carry it: not the same individual as the group.
                listed.append((m["sample"], m["input"], m.get("identity") == 1))
        self.tracks = {g["group"]: self.group_tracks(g["group"]) for g in self.groups}
        for w in rows["WIN"]:
            for track in self.tracks.get(w["group"], []):
                if (w["sample"], w["input"]) == track.keys[0]:
                    track.windows.append(w)
        for r in rows["REG"]:
            for track in self.tracks.get(r["group"], []):
                if (r["sample"], r["input"]) in track.keys:
                    track.regions.append(r)

    def group_tracks(self, group):
        members = self.members.get(group, [])
        samples = [s for s, _, _ in members]

        def label(sample, inp):
            return sample if samples.count(sample) == 1 else f"{sample} ({inp})"
        if group in self.pairs:
            return [Track(group, " & ".join(label(s, i) for s, i, _ in members), [(s, i) for s, i, _ in members],
                          any(f for _, _, f in members))]
        return [Track(group, label(s, i), [(s, i)], f) for s, i, f in members]

    def shown(self, window):
        return window["agree"] + window["disagree"] >= self.min_sites

    def x(self, contig, position):
        return self.offsets[contig] + position

    def concern(self, group):
        """How much a group asks to be looked at, for the order of the overview: members flagged,
        then regions proposed, then its lowest window agreement."""
        tracks = self.tracks[group]
        lowest = min((w["agree"] / (w["agree"] + w["disagree"]) for t in tracks for w in t.windows if self.shown(w)),
                     default=1.0)
        return (any(t.flagged for t in tracks), any(t.regions for t in tracks), 1.0 - lowest)

    def needs_rows(self, group):
        flagged, regions, low = self.concern(group)
        return flagged or regions or 1.0 - low < LOW_AGREEMENT


def overview_rows(cohort, groups):
    """The overview's rows, groups with something to look at first: (group, label, tracks,
    flagged). Such groups get a row per track; the others one row holding their lowest
    agreement in each cell."""
    order = sorted(groups, key=lambda g: cohort.concern(g), reverse=True)
    rows = []
    for g in order:
        tracks = cohort.tracks[g]
        if cohort.needs_rows(g) or len(tracks) == 1:
            rows += [(g, f"{g}: {t.label}", [t], t.flagged) for t in tracks]
        else:
            rows.append((g, f"{g}: {', '.join(t.label for t in tracks)}", tracks, False))
    return rows


def agreement_cells(cohort, tracks, bins):
    """Per cell along the genome, the lowest agreement of the tracks' windows that reach into it,
    or nan where none does. A window reaches on to its track's next window on the contig, so that
    the gaps between compared sites are not drawn as gaps in the data."""
    cells = [math.nan] * bins
    scale = bins / cohort.length
    for t in tracks:
        shown = sorted((w for w in t.windows if cohort.shown(w)),
                       key=lambda w: (cohort.offsets[w["contig"]], w["first"]))
        for w, after in zip(shown, shown[1:] + [None]):
            value = w["agree"] / (w["agree"] + w["disagree"])
            end = after["first"] if after and after["contig"] == w["contig"] else w["last"]
            first = int(cohort.x(w["contig"], w["first"]) * scale)
            last = min(bins - 1, max(first, int(cohort.x(w["contig"], end) * scale) - 1))
            for k in range(first, last + 1):
                cells[k] = value if math.isnan(cells[k]) else min(cells[k], value)
    return cells


def draw_overview(plt, cohort, groups, title):
    from matplotlib.colors import LinearSegmentedColormap
    from matplotlib.patches import Patch, Rectangle

    rows = overview_rows(cohort, groups)
    columns = min(MAX_COLUMNS, max(1, math.ceil(len(rows) / COLUMN_ROWS)))
    per_column = math.ceil(len(rows) / columns)
    row_px = min(ROW_PX, COLUMN_ROWS * ROW_PX * columns / max(len(rows), 1)) if columns == MAX_COLUMNS else ROW_PX
    label_pt = max(4.5, min(8.0, row_px * 0.62 * 72 / DPI))
    key_in = 0.9  # the colour scale and legend under the rows
    height_in = (per_column * row_px) / DPI + key_in + 1.0
    fig = plt.figure(figsize=(COLUMN_WIDTH_IN * columns + 0.5, height_in), layout="constrained", dpi=DPI)
    grid = fig.add_gridspec(2, columns, height_ratios=[height_in - key_in - 0.6, key_in])
    axes = [[fig.add_subplot(grid[0, c]) for c in range(columns)]]
    key = fig.add_subplot(grid[1, :])
    key.axis("off")
    # Red where a member runs against its group, a quiet blue where it agrees; white: nothing to show.
    colours = LinearSegmentedColormap.from_list("agreement", [(0.0, "#67001f"), (0.5, "#d6604d"), (0.75, "#f4a582"),
                                                              (0.9, "#d1e5f0"), (1.0, "#92c5de")])
    colours.set_bad("#ffffff")
    for c, ax in enumerate(axes[0]):
        part = rows[c * per_column:(c + 1) * per_column]
        cells = [agreement_cells(cohort, tracks, BINS_PER_COLUMN) for _, _, tracks, _ in part]
        image = ax.imshow(cells, aspect="auto", interpolation="nearest", cmap=colours, vmin=0, vmax=1,
                          extent=(0, cohort.length, len(part), 0))
        min_width = cohort.length * MIN_REGION_PX / (COLUMN_WIDTH_IN * DPI)
        for y, (_, _, tracks, _) in enumerate(part):
            for r in (r for t in tracks for r in t.regions):
                first, last = cohort.x(r["contig"], r["first"]), cohort.x(r["contig"], r["last"])
                grow = max(0.0, min_width - (last - first)) / 2
                ax.add_patch(Rectangle((first - grow, y + 0.05), last - first + 2 * grow, 0.9, fill=False,
                                       edgecolor="#000000", linewidth=1.2))
        for offset in list(cohort.offsets.values())[1:]:
            ax.axvline(offset, color="#888888", linewidth=0.6)
        # Group boundaries, so that a group's rows read as one.
        for y in range(1, len(part)):
            if part[y][0] != part[y - 1][0]:
                ax.axhline(y, color="#555555", linewidth=0.5)
        ax.set_yticks([y + 0.5 for y in range(len(part))])
        ax.set_yticklabels([label + ("  \u2716 other individual" if flagged else "")
                            for _, label, _, flagged in part], fontsize=label_pt)
        for tick, (_, _, _, flagged) in zip(ax.get_yticklabels(), part):
            if flagged:
                tick.set_color("#b2182b")
                tick.set_fontweight("bold")
        ax.tick_params(axis="y", length=0)
        set_genome_ticks(ax, cohort)
        ax.set_xlim(0, cohort.length)
    legend = [Patch(facecolor="none", edgecolor="#000000", label="candidate flipped region"),
              Patch(facecolor="#ffffff", edgecolor="#bbbbbb", label=f"no window of {cohort.min_sites} or more "
                    "compared sites (fewer are left out)"),
              Patch(facecolor="none", edgecolor="none", label="\u2716 flagged: not the same individual")]
    key.legend(handles=legend, loc="center right", ncols=1, fontsize=8, frameon=False)
    scale = key.inset_axes([0.0, 0.55, 0.4, 0.22])
    bar = fig.colorbar(image, cax=scale, orientation="horizontal")
    bar.set_label("agreement with the rest of the group: a cell shows the lowest of its windows\n"
                  "(and, in a row of several members, of theirs)", fontsize=8)
    bar.ax.tick_params(labelsize=7)
    fig.suptitle(title, fontsize=10)
    return fig


def set_genome_ticks(ax, cohort):
    """Contig names under their middles; one contig alone gets positions in kb/Mb."""
    if len(cohort.contigs) == 1:
        contig = next(iter(cohort.contigs))
        set_position_ticks(ax)
        ax.set_xlabel(f"{contig} position", fontsize=8)
    else:
        ax.set_xticks([cohort.offsets[c] + end / 2 for c, end in cohort.contigs.items()])
        ax.set_xticklabels(list(cohort.contigs), fontsize=7, rotation=90 if len(cohort.contigs) > 12 else 0)
        ax.set_xlabel("contigs side by side, each to the last position reported on it", fontsize=8)
    ax.tick_params(axis="x", labelsize=7)


def set_position_ticks(ax):
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    ax.xaxis.set_major_locator(MaxNLocator(nbins=5, steps=[1, 2, 2.5, 5, 10]))

    def text(bp, _):
        ticks = ax.get_xticks()
        return position_text(bp, ticks[1] - ticks[0] if len(ticks) > 1 else max(abs(bp), 1))
    ax.xaxis.set_major_formatter(FuncFormatter(text))


def draw_details(plt, cohort, groups, title):
    """A page of one row per group and one column per contig."""
    contigs = list(cohort.contigs)
    fig, axes = plt.subplots(len(groups), len(contigs), squeeze=False, sharey=True, layout="constrained",
                             figsize=(2.6 + 3.6 * len(contigs), 1.0 + 2.0 * len(groups)), dpi=90)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    faint_shown = False
    for gi, g in enumerate(groups):
        tracks = cohort.tracks[g]
        heading = f"group {g}: {', '.join(t.label for t in tracks)}"
        if g in cohort.pairs:
            heading += " (a pair: one line, as both agree at the same sites; which member is flipped cannot be told)"
        for ci, contig in enumerate(contigs):
            ax = axes[gi][ci]
            for ti, t in enumerate(tracks):
                colour = colours[ti % len(colours)]
                line, marker, size = STYLES[ti % len(STYLES)]
                wins = sorted((w for w in t.windows if w["contig"] == contig), key=lambda w: w["first"])
                full = [w for w in wins if cohort.shown(w)]
                faint = [w for w in wins if not cohort.shown(w)]
                ax.plot([(w["first"] + w["last"]) / 2 for w in full],
                        [w["agree"] / (w["agree"] + w["disagree"]) for w in full], linestyle=line, marker=marker,
                        markersize=size, linewidth=1, color=colour, label=t.label, fillstyle="none" if ti else "full")
                if faint:
                    faint_shown = True
                    ax.plot([(w["first"] + w["last"]) / 2 for w in faint],
                            [w["agree"] / (w["agree"] + w["disagree"]) if w["agree"] + w["disagree"] else 0.5
                             for w in faint], linestyle="none", marker=marker, markersize=size, color=colour,
                            alpha=0.25, label=f"faint: a window under {cohort.min_sites} compared sites")
                min_width = cohort.contigs[contig] * 0.01
                for r in (r for r in t.regions if r["contig"] == contig):
                    grow = max(0.0, min_width - (r["last"] - r["first"])) / 2
                    ax.axvspan(r["first"] - grow, r["last"] + grow, color=colour, alpha=0.18, linewidth=0,
                               label=f"{t.label}: candidate flipped region")
            ax.set_ylim(-0.05, 1.05)
            ax.set_xlim(0, cohort.contigs[contig] * 1.02)
            set_position_ticks(ax)
            ax.tick_params(labelsize=7)
            ax.set_xlabel(f"{contig} position", fontsize=8)
            if ci == 0:
                ax.set_title(heading, fontsize=8, loc="left")
                ax.set_ylabel("agreeing share of\na window's compared sites", fontsize=7)
        # One legend per row, right of its last panel, off the data: the members, then the rest.
        handles, labels = [], []
        for ax in axes[gi]:
            for h, l in zip(*ax.get_legend_handles_labels()):
                if l not in labels:
                    handles.append(h)
                    labels.append(l)
        order = sorted(range(len(labels)), key=lambda k: ":" in labels[k])
        axes[gi][-1].legend([handles[k] for k in order], [labels[k] for k in order], fontsize=7, loc="upper left",
                            bbox_to_anchor=(1.02, 1.0), borderaxespad=0)
    note = f"; faint: windows under {cohort.min_sites} compared sites" if faint_shown else ""
    fig.suptitle(f"{title}{note}", fontsize=9)
    return fig


def draw(rows, window, out, title, selected=None, min_sites=None):
    if not rows["WIN"]:
        raise ReportError("the report has no WIN rows to draw: run bcftools +breltaphase-stats with --window N")
    known = [g["group"] for g in rows["GRP"]]
    if selected is not None:
        missing = sorted(selected - set(known))
        if missing:
            raise ReportError(f"the report has no group {', '.join(map(str, missing))}")
    with_windows = {w["group"] for w in rows["WIN"]}
    groups = [g for g in known if g in with_windows and (selected is None or g in selected)]
    cohort = Cohort(rows, window, min_sites)
    plt = import_pyplot()
    if out.lower().endswith(".pdf"):
        from matplotlib.backends.backend_pdf import PdfPages

        with PdfPages(out) as pdf:
            pdf.savefig(draw_overview(plt, cohort, groups, title))
            for k in range(0, len(groups), GROUPS_PER_PAGE):
                pdf.savefig(draw_details(plt, cohort, groups[k:k + GROUPS_PER_PAGE], title))
                plt.close("all")
    elif selected is not None:
        draw_details(plt, cohort, groups, title).savefig(out)
    else:
        draw_overview(plt, cohort, groups, title).savefig(out)


def main():
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("report")
    parser.add_argument("out", help="OUT.png (the overview, or with --groups their detail page) or OUT.pdf "
                        "(the overview and the detail pages)")
    parser.add_argument("--groups", type=group_list, help="detail pages of these groups, e.g. 3,7-9 (default: "
                        "every group with WIN rows, in a PDF)")
    parser.add_argument("--min-sites", type=whole_number, help="windows with fewer compared sites (a contig's "
                        "last window) are left out of the overview and drawn faint on detail pages (default: half "
                        "the report's window)")
    parser.add_argument("--title", default="Agreement of each duplicate with the rest of its group")
    args = parser.parse_args()
    try:
        rows, window = read_report(args.report)
        draw(rows, window, args.out, args.title, args.groups, args.min_sites)
    except (ReportError, OSError) as e:
        sys.exit(f"{PROG}: {e}")


if __name__ == "__main__":
    main()
