#!/usr/bin/env python3
"""The MultiQC module on reports of the plugin, run by Debian's multiqc: the numbers in its data
directory against the reports' own rows (one report, and a run split into shards whose reports
are summed), members told apart by name, the identity flag's column, reports it skips, and the
HTML opened in headless Chromium with the section's tables and plot drawn.

Usage: multiqc_test.py (with PYTHONPATH holding the module and its egg-info, BCFTOOLS_PLUGINS the
plugins, $CHROMIUM or chromium on the PATH, and BCFTOOLS_PRELOAD the sanitizer runtimes of a
sanitizer build)
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "data")
sys.path.insert(0, os.path.join(here, "..", "..", "scripts"))
import report_screenshot  # noqa: E402


def stats(out, vcf, *options):
    # A sanitizer build's plugin needs the runtimes loaded into bcftools ahead of it.
    preload = os.environ.get("BCFTOOLS_PRELOAD")
    env = dict(os.environ, LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0") if preload else None
    r = subprocess.run(["bcftools", "+breltaphase-stats", "-d", os.path.join(data, "inversion.dups.tsv"),
                        "--window", "10", "-o", out, *options, vcf], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr


def multiqc(directory, *options):
    """MultiQC over the directory, with flat plots (Debian's interactive ones load their scripts
    from the web); its data file multiqc_data.json as a dict."""
    out = os.path.join(directory, "mqc")
    r = subprocess.run(["multiqc", "--flat", "-f", "--no-ansi", "-o", out, *options, directory], cwd=directory,
                       capture_output=True, text=True)
    log = r.stdout + r.stderr
    assert r.returncode == 0 and os.path.exists(os.path.join(out, "multiqc_data")), log
    with open(os.path.join(out, "multiqc_data", "multiqc_data.json")) as f:
        return json.load(f), log


def rows(path, section):
    with open(path) as f:
        return [line.rstrip("\n").split("\t")[1:] for line in f if line.startswith(section + "\t")]


def expected_members(paths):
    """Per member (each sample is one here), the MEM counts summed over the reports, and its REG
    rows counted."""
    members = {}
    for path in paths:
        for group, sample, inp, informative, agree, disagree, turned, _, called, nonref, discordant, identity in \
                rows(path, "MEM"):
            m = members.setdefault(sample, {
                "group": int(group), "sample": sample, "input": inp, "informative": 0, "agree": 0, "disagree": 0,
                "turned": 0, "regions": 0, "identity": 0, "called": 0, "nonref": 0, "discordant": 0})
            for k, v in (("informative", informative), ("agree", agree), ("disagree", disagree), ("turned", turned),
                         ("called", called), ("nonref", nonref), ("discordant", discordant)):
                m[k] += int(v)
            m["identity"] = max(m["identity"], int(identity == "other"))
        for r in rows(path, "REG"):
            members[r[1]]["regions"] += 1
    return members


class Numbers(unittest.TestCase):
    def check_against(self, result, reports):
        raw = result["report_saved_raw_data"]
        self.assertEqual(raw["multiqc_breltaphase_members"], expected_members(reports))
        groups = {}
        for r in (r for path in reports for r in rows(path, "GRP")):
            g = groups.setdefault(f"group {r[0]}", {"samples": r[2], "members": int(r[1]),
                                                    "sites": 0, "informative": 0, "discordant": 0, "ties": 0,
                                                    "turned": 0})
            for k, v in zip(("sites", "informative", "discordant", "ties", "turned"), r[3:]):
                g[k] += int(v)
        for g in groups.values():
            g["discordant_share"] = 100.0 * g["discordant"] / g["informative"]
        self.assertEqual(raw["multiqc_breltaphase_groups"], groups)
        regions = {f"{r[1]} {r[3]}:{r[4]}-{r[5]}": {
            "group": int(r[0]), "sample": r[1], "contig": r[3], "first": int(r[4]), "last": int(r[5]),
            "sites": int(r[6]), "disagree": int(r[7]), "score": float(r[8])}
            for path in reports for r in rows(path, "REG")}
        self.assertEqual(raw["multiqc_breltaphase_regions"], regions)
        self.assertTrue(regions)
        general = raw["multiqc_general_stats"]
        for name, m in expected_members(reports).items():
            column = general[name]
            self.assertAlmostEqual(column["breltaphase_mqc-generalstats-breltaphase-agreement"],
                                   100.0 * m["agree"] / (m["agree"] + m["disagree"]))
            self.assertEqual(column["breltaphase_mqc-generalstats-breltaphase-regions"], m["regions"])

    def test_one_report(self):
        with tempfile.TemporaryDirectory() as d:
            stats(os.path.join(d, "concordance.tsv"), os.path.join(data, "inversion.vcf"))
            result, _ = multiqc(d)
            self.check_against(result, [os.path.join(d, "concordance.tsv")])
            # The member S2 is flipped over one region, which the plot's data shows as a drop.
            agreement = result["report_saved_raw_data"]["multiqc_breltaphase_agreement"]
            self.assertEqual(sorted(agreement), ["S1", "S2", "S3"])
            self.assertEqual(min(agreement["S2"].values()), 0.0)

    def test_shards_summed(self):
        with tempfile.TemporaryDirectory() as d:
            vcf = os.path.join(d, "inversion.vcf.gz")
            subprocess.run(["bcftools", "view", "--no-version", "-Oz", "-o", vcf, os.path.join(data, "inversion.vcf")],
                           check=True)
            subprocess.run(["bcftools", "index", vcf], check=True)
            os.makedirs(os.path.join(d, "in"))
            shards = []
            for i, contig in enumerate(("chr1", "chr2")):
                os.makedirs(os.path.join(d, "in", "shards", f"{i:05d}"))
                shards.append(os.path.join(d, "in", "shards", f"{i:05d}", "concordance.tsv"))
                stats(shards[-1], vcf, "-r", contig)
            result, _ = multiqc(os.path.join(d, "in"))
            self.assertEqual(len(result["report_data_sources"]["breltaphase"]["all_sections"]), 2)
            self.check_against(result, shards)
            # Summed, the shards hold each member's counts over the whole genome.
            whole = os.path.join(d, "whole.tsv")
            stats(whole, vcf)
            for m in expected_members([whole]).values():
                ours = result["report_saved_raw_data"]["multiqc_breltaphase_members"][m["sample"]]
                self.assertEqual((ours["agree"], ours["disagree"]), (m["agree"], m["disagree"]))


# The plugin's own header lines, which MultiQC's search patterns are tried on.
with open(os.path.join(data, "inversion.stats")) as f:
    HEAD = "".join(f.readline() for _ in range(4))


class Reports(unittest.TestCase):
    def test_names_pairs_and_identity_flag(self):
        # Group 1 lists S1 twice, its MEM rows carry the identity flag, and it has an undecided stretch;
        # group 2 is a pair, drawn as one line.
        report = HEAD + "".join(line + "\n" for line in [
            "# WIN, agreement along the contigs: windows of 4 compared sites per member",
            "WIN\t1\tS1\ta.vcf\tchr1\t10\t40\t4\t0", "WIN\t1\tS2\ta.vcf\tchr1\t10\t40\t3\t1",
            "WIN\t2\tP1\tb.vcf\tchr1\t10\t40\t2\t2", "WIN\t2\tP2\tb.vcf\tchr1\t10\t40\t2\t2",
            "WIN\t2\tP1\tb.vcf\tchr1\t50\t50\t1\t0", "WIN\t2\tP2\tb.vcf\tchr1\t50\t50\t1\t0",
            "GRP\t1\t3\tS1,S1,S2\t9\t8\t1\t0\t2", "GRP\t2\t2\tP1,P2\t9\t8\t1\t0\t2",
            "MEM\t1\tS1\ta.vcf\t8\t7\t1\t1\tS1\t9\t8\t0\tsame", "MEM\t1\tS1\ta.vcf\t8\t8\t0\t0\tS1\t9\t8\t0\tsame",
            "MEM\t1\tS2\ta.vcf\t8\t1\t7\t1\tS1\t9\t8\t4\tother",
            "MEM\t2\tP1\tb.vcf\t8\t4\t4\t1\tP2\t9\t8\t0\t.", "MEM\t2\tP2\tb.vcf\t8\t4\t4\t1\tP1\t9\t8\t0\t.",
            "MCT\t1\tS2\ta.vcf\tchr1\t1\t7",
            "REG\t1\tS2\ta.vcf\tchr1\t10\t40\t4\t4\t12.5", "TWO\t2\tP1,P2", "AMB\t1\tchr1\t50\t90\tS2\tS1,S1"])
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "r.tsv"), "w") as f:
                f.write(report)
            result, _ = multiqc(d)
            general = result["report_saved_raw_data"]["multiqc_general_stats"]
            column = "breltaphase_mqc-generalstats-breltaphase-"
            self.assertEqual({name: (row.get(column + "identity"), row.get(column + "regions"))
                              for name, row in general.items()},
                             {"S1 (group 1, member 1)": ("no", 0), "S1 (group 1, member 2)": ("no", 0),
                              "S2": ("yes", 1),
                              "P1": ("no", None), "P2": ("no", None)})
            # The pair's one line leaves out the window of one site (under half of 4).
            self.assertEqual(result["report_saved_raw_data"]["multiqc_breltaphase_agreement"],
                             {"S1 (group 1, member 1)": {"25": 100.0}, "S2": {"25": 75.0}, "P1 & P2": {"25": 50.0}})
            self.assertEqual(result["report_saved_raw_data"]["multiqc_breltaphase_undecided"],
                             {"1 chr1:50-90": {"group": 1, "contig": "chr1", "first": 50, "last": 90, "samples": "S2",
                                               "or_samples": "S1,S1"}})

    def test_other_and_broken_reports_skipped(self):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(data, "inversion.stats"), d)
            with open(os.path.join(d, "stats.txt"), "w") as f:  # bcftools stats, not ours
                f.write("# This file was produced by bcftools stats (1.16+htslib-1.16)\nSN\t0\tnumber of samples:\t3\n")
            with open(os.path.join(d, "broken.tsv"), "w") as f:
                f.write(HEAD + "MEM\t1\tS9\ta.vcf\t3\t2\t1\n")
            with open(os.path.join(d, "orphan.tsv"), "w") as f:
                f.write(HEAD + "MEM\t1\tS9\ta.vcf\t3\t2\t1\t0\n")
            result, log = multiqc(d, "-m", "breltaphase")
            self.assertEqual(sorted(result["report_saved_raw_data"]["multiqc_breltaphase_members"]), ["S1", "S2", "S3"])
            self.assertIn("broken.tsv:5: a MEM row has 8 columns, this one has 7", log)
            self.assertIn("orphan.tsv: a MEM row of group 1, which no GRP row lists", log)


class Page(unittest.TestCase):
    def test_section_drawn_in_chromium(self):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(data, "inversion.stats"), d)
            multiqc(d)
            dom = report_screenshot.dump_dom(os.path.join(d, "mqc", "multiqc_report.html"))
        for anchor in ("breltaphase-groups", "breltaphase-regions", "breltaphase-agreement"):
            self.assertIn(f'id="{anchor}"', dom)
        # The tables' rows, and the general statistics' columns filled in.
        table = re.search(r'<table id="breltaphase_groups_table".*?</table>', dom, re.S).group(0)
        self.assertEqual(len(re.findall(r"<th class=\"rowheader\"", table)), 1)
        self.assertIn("group 1", table)
        self.assertRegex(dom, r'(?s)<table id="general_stats_table".*94\.8%.*80\.6%.*96\.8%')
        # The plot: a PNG that matplotlib drew, as wide as the page's plots are.
        plot = re.search(r'<div class="mqc_mplplot" id="mqc_breltaphase_agreement_plot_1">'
                         r'<img src="data:image/png;base64,([^"]+)"', dom)
        self.assertIsNotNone(plot)
        png = base64.b64decode(plot.group(1))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(int.from_bytes(png[16:20], "big"), 1000)


if __name__ == "__main__":
    unittest.main()
