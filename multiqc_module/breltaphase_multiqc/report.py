"""The +breltaphase-stats report as MultiQC and breltaphase-plot read it: the rows of one report,
and the reports of one run gathered into one set of counts.

A workflow that splits the genome writes one report per shard; its shards share the groups and
members, and their sites do not overlap, so a member's counts over the run are the sums of its
counts per shard, and its windows and regions are those of every shard together.
"""
import re

FIRST_LINE = "# bcftools +breltaphase-stats:"

# Columns of each section after its name: (name, type). A MEM row may carry five more columns:
# the member's closest mate by genotype, their sites called, non-reference and discordant, and
# the identity flag (same, other, or . when too little evidence), read as 1 for other, else 0.
# Reports without them leave those general-statistics columns empty.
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
    "AMB": [("group", int), ("contig", str), ("first", int), ("last", int), ("samples", str), ("or_samples", str)],
    "MCT": [("group", int), ("sample", str), ("input", str), ("contig", str), ("agree", int), ("disagree", int)],
}
OPTIONAL = {"MEM": [("closest", str), ("called", int), ("nonref", int), ("discordant", int), ("identity", str)]}
IDENTITY = {"other": 1, "same": 0, ".": 0}
GENOTYPE_SUMS = ("called", "nonref", "discordant")
TYPE_NAMES = {int: "a whole number", float: "a number"}
GROUP_SUMS = ("sites", "informative", "discordant", "ties", "turned")
MEMBER_SUMS = ("informative", "agree", "disagree", "turned")
WINDOW_LINE = re.compile(r"^# WIN, agreement along the contigs: windows of (\d+) compared sites")


class ReportError(Exception):
    pass


def parse(lines, where):
    """The rows of every section of one report, as dicts of their columns, in file order, and its
    window size (0 when its header does not say). Messages name the line as where:N."""
    rows = {name: [] for name in SECTIONS}
    window = 0
    for n, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if line.startswith("#"):
            m = WINDOW_LINE.match(line)
            window = int(m.group(1)) if m else window
            continue
        at = f"{where}:{n}"
        if not line:
            raise ReportError(f"{at}: empty line")
        cols = line.split("\t")
        columns = SECTIONS.get(cols[0])
        if columns is None:
            raise ReportError(f"{at}: unknown section '{cols[0]}'")
        optional = OPTIONAL.get(cols[0], [])
        if len(cols) - 1 not in (len(columns), len(columns) + len(optional)):
            raise ReportError(f"{at}: a {cols[0]} row has {len(columns) + 1} columns, this one has {len(cols)}")
        row = {}
        for (name, kind), value in zip(columns + optional, cols[1:]):
            if kind is not str:
                try:
                    value = kind(value)
                except ValueError:
                    raise ReportError(f"{at}: {cols[0]} column '{name}' is not {TYPE_NAMES[kind]}: '{value}'")
            row[name] = value
        if "identity" in row:
            if row["identity"] not in IDENTITY:
                raise ReportError(f"{at}: MEM column 'identity' is not same, other or .: '{row['identity']}'")
            row["identity"] = IDENTITY[row["identity"]]
        rows[cols[0]].append(row)
    return rows, window


class Run:
    """The reports of one run, summed. A group's key is (number, samples, its members' inputs),
    which the shards of one run share and other runs' groups do not; a member's key is its group's
    key and its place in the group, counted from 1 (a sample may be listed twice in a group).
    Both in the order they first appear."""

    def __init__(self):
        self.groups = {}
        self.members = {}
        self.windows = []
        self.regions = []
        self.undecided = []  # stretches whose flipped members the group cannot tell from the others
        self.pairs = set()
        self.window = 0

    def add(self, rows, window):
        self.window = max(self.window, window)
        inputs = {}
        for m in rows["MEM"]:
            inputs.setdefault(m["group"], []).append(m["input"])
        group_of = {g["group"]: (g["group"], g["samples"], tuple(inputs.get(g["group"], ()))) for g in rows["GRP"]}
        for g in rows["GRP"]:
            total = self.groups.setdefault(group_of[g["group"]], dict(g, **{k: 0 for k in GROUP_SUMS}))
            for k in GROUP_SUMS:
                total[k] += g[k]
        # WIN and REG rows name a member by sample and input: the first member listed so.
        member_of, places = {}, {}
        for m in rows["MEM"]:
            places[m["group"]] = places.get(m["group"], 0) + 1
            key = group_of[m["group"]] + (places[m["group"]],)
            member_of.setdefault((m["group"], m["sample"], m["input"]), key)
            sums = MEMBER_SUMS + (GENOTYPE_SUMS if "identity" in m else ())
            total = self.members.setdefault(key, dict(m, **{k: 0 for k in sums}, regions=0))
            for k in MEMBER_SUMS:
                total[k] += m[k]
            if "identity" in m:
                total["identity"] = max(total.get("identity", 0), m["identity"])
                for k in GENOTYPE_SUMS:
                    total[k] += m[k]
        self.pairs.update(group_of[t["group"]] for t in rows["TWO"])
        for r in rows["REG"]:
            key = member_of[(r["group"], r["sample"], r["input"])]
            self.regions.append(dict(r, member=key))
            self.members[key]["regions"] += 1
        for w in rows["WIN"]:
            self.windows.append(dict(w, member=member_of[(w["group"], w["sample"], w["input"])]))
        self.undecided += [dict(u, group_key=group_of[u["group"]]) for u in rows["AMB"]]

    def is_pair(self, group_key):
        return group_key in self.pairs

    def check(self, rows, where):
        """A report whose rows name groups or members it does not list cannot be summed."""
        groups = {g["group"] for g in rows["GRP"]}
        members = {(m["group"], m["sample"], m["input"]) for m in rows["MEM"]}
        for section in ("MEM", "TWO", "AMB"):
            for r in rows[section]:
                if r["group"] not in groups:
                    raise ReportError(f"{where}: a {section} row of group {r['group']}, which no GRP row lists")
        for section in ("REG", "WIN", "MCT"):
            for r in rows[section]:
                if (r["group"], r["sample"], r["input"]) not in members:
                    raise ReportError(f"{where}: a {section} row of {r['sample']} ({r['input']}) in group "
                                      f"{r['group']}, which no MEM row lists")

    def contigs(self):
        """Every contig of the windows and regions, in the order met, with the last position
        reported on it: its extent along a genome-wide axis."""
        ends = {}
        for r in self.windows + self.regions:
            ends[r["contig"]] = max(ends.get(r["contig"], 0), r["last"])
        return ends
