"""The MultiQC section of the +breltaphase-stats reports found: per member its agreement with its
group and the regions proposed for it (general statistics), a table of groups, a table of the
candidate flipped regions, one of the stretches no region is proposed for as the group cannot tell
who is flipped there, and every member's agreement along the genome."""
import logging
import os

from multiqc.modules.base_module import BaseMultiqcModule
from multiqc.plots import linegraph, table

from .report import ReportError, Run, parse

# Under MultiQC's own logger, whose handlers show its modules' messages.
log = logging.getLogger("multiqc.modules.breltaphase")

# Windows with fewer compared sites than this share of the window size (a contig's last,
# partial window) are left out of the plot: one site reads as 0 % or 100 %, which looks like a flip.
MIN_WINDOW_SHARE = 0.5
# The narrowest region band, as a share of the genome's length, so that a short region still shows.
MIN_BAND_SHARE = 0.002


def in_order(headers):
    """The columns as listed: MultiQC orders the columns of its own tables by their placement."""
    for i, header in enumerate(headers.values()):
        header["placement"] = 100 + i
    return headers


class MultiqcModule(BaseMultiqcModule):
    def __init__(self):
        super().__init__(
            name="breltaphase",
            anchor="breltaphase",
            href="https://github.com/breltaphase/breltaphase",
            info="aligns the phase of sample duplicates; its concordance report (bcftools "
            "+breltaphase-stats) tells how each duplicate agrees with the rest of its group.",
        )
        run = Run()
        for f in self.find_log_files("breltaphase"):
            try:
                rows, window = parse(f["f"].splitlines(), f["fn"])
                run.check(rows, f["fn"])
                run.add(rows, window)
            except ReportError as e:
                log.warning(f"Skipping {e}")
                continue
            # Named by path: the shards of a run write reports of one name in directories of their own.
            self.add_data_source(f, s_name=os.path.join(f["root"], f["fn"]))
        if not run.members:
            raise UserWarning
        log.info(f"Found {len(run.groups)} duplicate groups, {len(run.members)} members")

        names = self.member_names(run)
        self.add_general_stats(run, names)
        self.add_group_table(run)
        if run.regions:
            self.add_region_table(run, names)
        if run.undecided:
            self.add_undecided_table(run)
        if run.windows:
            self.add_agreement_plot(run, names)

    def member_names(self, run):
        """Each member's cleaned sample name; members that share one get the first of their input,
        their group or their place in the group that tells them apart."""
        members = run.members
        names = {key: self.clean_s_name(m["sample"]) for key, m in members.items()}
        suffixes = (lambda key: members[key]["input"], lambda key: f"group {key[0]}",
                    lambda key: f"group {key[0]}, member {key[3]}")
        for name in set(names.values()):
            keys = [key for key in names if names[key] == name]
            if len(keys) > 1:
                suffix = next((s for s in suffixes if len({s(key) for key in keys}) == len(keys)), suffixes[-1])
                names.update((key, f"{name} ({suffix(key)})") for key in keys)
        return names

    @staticmethod
    def group_names(run):
        """"group N", with its members' inputs where reports of several runs number groups alike."""
        names = {key: f"group {key[0]}" for key in run.groups}
        taken = list(names.values())
        return {key: name + f" ({', '.join(dict.fromkeys(key[2]))})" if taken.count(name) > 1 else name
                for key, name in names.items()}

    def add_general_stats(self, run, names):
        """The members' counts summed over the reports into the data file; their agreement, the
        regions proposed for them and their identity flag into the general statistics."""
        counts, data = {}, {}
        for key, m in run.members.items():
            counts[names[key]] = {k: m[k] for k in ("group", "sample", "input", "informative", "agree", "disagree",
                                                    "turned", "regions")}
            row = {"informative": m["informative"], "turned": m["turned"]}
            compared = m["agree"] + m["disagree"]
            if compared:
                row["agreement"] = 100.0 * m["agree"] / compared
            if not run.is_pair(key[:3]):
                row["regions"] = m["regions"]
            if "identity" in m:
                counts[names[key]].update({k: m[k] for k in ("identity", "called", "nonref", "discordant")})
                row["identity"] = "yes" if m["identity"] else "no"
                if m["nonref"]:
                    row["nrd"] = 100.0 * m["discordant"] / m["nonref"]
            data[names[key]] = row
        self.write_data_file(counts, "multiqc_breltaphase_members")
        data = self.ignore_samples(data)
        headers = {
            "agreement": {"title": "Agreement", "description": "Share of the member's compared sites where "
                          "its allelic-shift sign agrees with the rest of its group", "min": 0, "max": 100,
                          "suffix": "%", "scale": "RdYlGn", "format": "{:,.1f}"},
            "regions": {"title": "Flipped regions", "description": "Candidate flipped regions proposed for the "
                        "member (groups of three or more)", "min": 0, "scale": "OrRd", "format": "{:,.0f}"},
            "identity": {"title": "Other individual", "description": "Whether the member's signs or genotypes "
                         "say it is not the same individual as the rest of its group (empty: the report does not "
                         "say)"},
            "nrd": {"title": "NRD", "description": "Non-reference discordance of the member's genotypes with its "
                    "closest mate's: of the sites where both are called and either is not 0/0, the share where "
                    "they differ", "min": 0, "max": 100, "suffix": "%", "scale": "OrRd", "format": "{:,.1f}"},
            "informative": {"title": "Informative", "description": "Sites where the member is a phased "
                            "heterozygote with a non-zero allelic shift", "format": "{:,.0f}", "hidden": True},
            "turned": {"title": "Turned", "description": "Genotypes of the member turned by its group's vote",
                       "format": "{:,.0f}", "hidden": True},
        }
        self.general_stats_addcols(data, headers)

    def add_group_table(self, run):
        data = {}
        names = self.group_names(run)
        for key, g in run.groups.items():
            informative, samples = g["informative"], g["samples"]
            data[names[key]] = {
                "samples": samples, "members": g["members"], "sites": g["sites"],
                "informative": informative, "discordant": g["discordant"],
                "ties": g["ties"], "turned": g["turned"]}
            if informative:
                data[names[key]]["discordant_share"] = 100.0 * g["discordant"] / informative
        self.write_data_file(data, "multiqc_breltaphase_groups")
        count = {"format": "{:,.0f}", "min": 0}
        headers = {
            "samples": {"title": "Samples", "description": "The group's members, as in the duplicates file"},
            "members": dict(count, title="Members", description="Members of the group"),
            "sites": dict(count, title="Sites", description="Sites where a member has a record", hidden=True),
            "informative": dict(count, title="Informative", description="Sites where two or more members are "
                                "informative"),
            "discordant": dict(count, title="Discordant", description="Informative sites where members differ in sign",
                               scale="OrRd"),
            "discordant_share": {"title": "Discordant %", "description": "Discordant share of the informative sites",
                                 "min": 0, "max": 100, "suffix": "%", "scale": "OrRd", "format": "{:,.1f}"},
            "ties": dict(count, title="Ties", description="Sites where the vote was a tie", hidden=True),
            "turned": dict(count, title="Turned", description="Genotypes the vote turns"),
        }
        self.add_section(
            name="Duplicate groups", anchor="breltaphase-groups",
            description="One row per duplicate group, numbered by its line in the duplicates file.",
            plot=table.plot(data, in_order(headers), {
                "id": "breltaphase_groups_table", "namespace": "breltaphase", "col1_header": "Group",
                "sortRows": False}))

    def add_region_table(self, run, names):
        data = {}
        for r in run.regions:
            name = names[r["member"]]
            data[f"{name} {r['contig']}:{r['first']}-{r['last']}"] = {
                "group": r["group"], "sample": name, "contig": r["contig"], "first": r["first"], "last": r["last"],
                "sites": r["sites"], "disagree": r["disagree"], "score": r["score"]}
        self.write_data_file(data, "multiqc_breltaphase_regions")
        count = {"format": "{:,.0f}"}
        headers = {
            "group": dict(count, title="Group", description="The member's duplicate group"),
            "sample": {"title": "Sample", "description": "The member whose sign is inverted there"},
            "contig": {"title": "Contig", "description": "The region's contig"},
            "first": dict(count, title="First", description="The member's first compared site in the region"),
            "last": dict(count, title="Last", description="The member's last compared site in the region"),
            "sites": dict(count, title="Sites", description="The member's compared sites in the region"),
            "disagree": dict(count, title="Disagree", description="Those where it disagrees with the others"),
            "score": {"title": "Score", "description": "Log-likelihood ratio of the member flipped there over "
                      "none flipped", "format": "{:,.1f}", "scale": "Reds"},
        }
        self.add_section(
            name="Candidate flipped regions", anchor="breltaphase-regions",
            description="Stretches where one member's allelic-shift sign runs against the rest of its group: "
            "candidates for the flipped-regions file (`bcftools +breltaphase-stats --flipped-out`).",
            plot=table.plot(data, in_order(headers), {
                "id": "breltaphase_regions_table", "namespace": "breltaphase", "col1_header": "Region",
                "sortRows": False}))

    def add_undecided_table(self, run):
        data = {}
        for u in run.undecided:
            data[f"{u['group']} {u['contig']}:{u['first']}-{u['last']}"] = {
                key: u[key] for key in ("group", "contig", "first", "last", "samples", "or_samples")}
        self.write_data_file(data, "multiqc_breltaphase_undecided")
        count = {"format": "{:,.0f}"}
        headers = {
            "group": dict(count, title="Group", description="The duplicate group"),
            "contig": {"title": "Contig", "description": "The stretch's contig"},
            "first": dict(count, title="First", description="The samples' first compared site in the stretch"),
            "last": dict(count, title="Last", description="Their last compared site in the stretch"),
            "samples": {"title": "Samples", "description": "The samples flipped there, as the model reads it"},
            "or_samples": {"title": "Or", "description": "The rest of the group, whose flip reads the same"},
        }
        self.add_section(
            name="Undecided stretches", anchor="breltaphase-undecided",
            description="Stretches where the group cannot tell which of its members are flipped (two against "
            "two in a group of four; in a group of three, flips that run into each other): no region is "
            "proposed for them.",
            plot=table.plot(data, in_order(headers), {
                "id": "breltaphase_undecided_table", "namespace": "breltaphase", "col1_header": "Stretch",
                "sortRows": False}))

    def add_agreement_plot(self, run, names):
        """One line per member (one per pair: both members of a pair agree at the same sites), the
        contigs end to end along x, the candidate regions as bands."""
        offsets, start = {}, 0
        for contig, end in run.contigs().items():
            offsets[contig] = start
            start += end
        genome = max(start, 1)
        # Positions in the unit that suits the genome's length, as neither renderer formats bp ticks.
        unit, size = next((u, n) for u, n in (("Mb", 1_000_000), ("kb", 1_000), ("bp", 1)) if genome >= n)
        minimum = max(1, int(run.window * MIN_WINDOW_SHARE))
        labels = {key: names[key] for key in run.members}
        for group_key in run.pairs:
            pair = [key for key in run.members if key[:3] == group_key]
            labels.update((key, " & ".join(names[k] for k in pair)) for key in pair)
        series, left_out = {}, 0
        for w in run.windows:
            label = labels[w["member"]]
            compared = w["agree"] + w["disagree"]
            if compared < minimum:
                left_out += 1
                continue
            middle = (offsets[w["contig"]] + (w["first"] + w["last"]) // 2) / size
            series.setdefault(label, {})[middle if size > 1 else int(middle)] = 100.0 * w["agree"] / compared
        # Every other contig shaded, as both of MultiQC's renderers draw bands (not lines) on the
        # x axis; the regions over them.
        bands = [{"from": offsets[contig] / size, "to": (offsets[contig] + end) / size, "color": "#eeeeee"}
                 for i, (contig, end) in enumerate(run.contigs().items()) if i % 2]
        self.write_data_file(series, "multiqc_breltaphase_agreement")
        width = genome * MIN_BAND_SHARE
        for r in run.regions:
            first, last = offsets[r["contig"]] + r["first"], offsets[r["contig"]] + r["last"]
            grow = max(0.0, width - (last - first)) / 2
            bands.append({"from": (first - grow) / size, "to": (last + grow) / size, "color": "#fcd5d5"})
        order = ", ".join(f"{contig} from {offset / size:,g} {unit}" for contig, offset in offsets.items())
        description = (f"Each member's share of compared sites that agree with the rest of its group, per window "
                       f"of {run.window} compared sites; a pair is one line, as both its members agree at the same "
                       f"sites. Red bands: candidate flipped regions. The contigs lie end to end, every other one "
                       f"shaded: {order}.")
        if left_out:
            description += (f" Windows with fewer than {minimum} compared sites (a contig's last window) are left "
                            f"out: {left_out} of them.")
        self.add_section(
            name="Agreement along the genome", anchor="breltaphase-agreement", description=description,
            plot=linegraph.plot(series, {
                "id": "breltaphase_agreement_plot", "title": "breltaphase: agreement with the rest of the group",
                "xlab": f"Position, contigs end to end ({unit})", "ylab": "Agreeing compared sites (%)", "ymin": 0,
                "ymax": 100, "xmin": 0, "xPlotBands": bands, "tt_label": "{point.y:.0f} %",
                "smooth_points": 2000}))
