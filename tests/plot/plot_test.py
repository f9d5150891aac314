#!/usr/bin/env python3
"""scripts/plot_concordance.py: the picture of the planted-inversion report, the overview of a
cohort bounded in size as groups grow, detail pages of chosen groups, the PDF of both, positions
in kb and Mb, and the messages that stop it on a report it cannot read or without matplotlib.

Usage: plot_test.py (run with the python3 that has matplotlib)
"""
import os
import re
import runpy
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "..", "scripts", "plot_concordance.py")
report = os.path.join(here, "..", "data", "inversion.stats")


def plot(report_path, out, *options, python=(sys.executable,)):
    return subprocess.run([*python, script, report_path, out, *options], capture_output=True, text=True)


def png_size(path):
    with open(path, "rb") as f:
        png = f.read()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


# Four groups on two contigs: three of three members, the third with a region, and a pair.
def many_groups_report():
    lines = []
    for g in range(1, 5):
        members = ["A", "B"] if g == 4 else ["A", "B", "C"]
        samples = [f"G{g}{m}" for m in members]
        lines.append(f"GRP\t{g}\t{len(members)}\t{','.join(samples)}\t100\t90\t10\t0\t5")
        for s in samples:
            lines.append(f"MEM\t{g}\t{s}\ta.bcf\t90\t80\t10\t2")
            for contig in ("chr1", "chr2"):
                for w in range(5):
                    agree = 2 if (g == 3 and s == "G3C" and contig == "chr1" and w in (2, 3)) else 9
                    lines.append(f"WIN\t{g}\t{s}\ta.bcf\t{contig}\t{w * 100 + 1}\t{w * 100 + 90}\t{agree}\t{10 - agree}")
    lines.append("REG\t3\tG3C\ta.bcf\tchr1\t201\t390\t20\t16\t25.3")
    lines.append("TWO\t4\tG4A,G4B")
    return "\n".join(lines) + "\n"


def cohort_report(n_groups, seed=1):
    """A cohort of n groups (every fifth a pair) on three contigs of 2, 1 and 0.5 Mb, windows of 20
    compared sites with each contig's last one short; every seventh group has a member flipped over a
    region, every eleventh a member flagged as another individual."""
    import random

    rng = random.Random(seed)
    contigs = [("chr1", 2_000_000), ("chr2", 1_000_000), ("chr3", 500_000)]
    lines = ["# WIN, agreement along the contigs: windows of 20 compared sites per member"]
    for g in range(1, n_groups + 1):
        samples = [f"P{g:03d}{m}" for m in "ABC"[: 2 if g % 5 == 0 else 3]]
        lines.append(f"GRP\t{g}\t{len(samples)}\t{','.join(samples)}\t900\t800\t50\t2\t100")
        flipped = samples[1] if g % 7 == 0 and len(samples) == 3 else None
        for s in samples:
            flag = "\tX\t800\t700\t400\tother" if g % 11 == 0 and s == samples[-1] else "\tX\t800\t700\t0\tsame"
            lines.append(f"MEM\t{g}\t{s}\tcohort.bcf\t800\t700\t100\t40{flag}")
            for contig, length in contigs:
                step = 25_000
                for first in range(1 + rng.randint(0, 5000), length - step, step):
                    inside = s == flipped and contig == "chr1" and 600_000 <= first < 700_000
                    disagree = 18 if inside else rng.choice([0, 0, 1, 2])
                    lines.append(f"WIN\t{g}\t{s}\tcohort.bcf\t{contig}\t{first}\t{first + step - 100}\t{20 - disagree}"
                                 f"\t{disagree}")
                lines.append(f"WIN\t{g}\t{s}\tcohort.bcf\t{contig}\t{length - 900}\t{length - 800}\t0\t1")
        if flipped:
            lines.append(f"REG\t{g}\t{flipped}\tcohort.bcf\tchr1\t600100\t699900\t80\t72\t120.5")
        if len(samples) == 2:
            lines.append(f"TWO\t{g}\t{','.join(samples)}")
    return "\n".join(lines) + "\n"


class Picture(unittest.TestCase):
    def test_inversion_report_drawn_as_png(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.png")
            r = plot(report, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            width, height = png_size(out)
            self.assertGreater(width, height)  # one row for the group, a column per contig
            self.assertLess(os.path.getsize(out), 150_000)

    def test_groups_drawn_whole_or_chosen(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "report.tsv")
            with open(path, "w") as f:
                f.write(many_groups_report())
            heights = {}
            for option in ([], ["--groups", "3"], ["--groups", "2-4"], ["--groups", "1,3-4"], ["--groups", "1-4"]):
                out = os.path.join(d, f"out{len(heights)}.png")
                r = plot(path, out, *option)
                self.assertEqual(r.returncode, 0, r.stderr)
                heights[" ".join(option)] = png_size(out)[1]
            # Detail pages: a row per group drawn; the overview: every group on a page smaller than theirs.
            self.assertEqual(heights["--groups 2-4"], heights["--groups 1,3-4"])
            self.assertGreater(heights["--groups 2-4"], heights["--groups 3"])
            self.assertGreater(heights["--groups 1-4"], heights["--groups 2-4"])
            self.assertLess(heights[""], heights["--groups 1-4"])

    def test_overview_bounded_as_groups_grow(self):
        with tempfile.TemporaryDirectory() as d:
            sizes = {}
            for n in (10, 50, 200, 600):
                path = os.path.join(d, f"{n}.tsv")
                with open(path, "w") as f:
                    f.write(cohort_report(n))
                r = plot(path, os.path.join(d, f"{n}.png"))
                self.assertEqual(r.returncode, 0, r.stderr)
                sizes[n] = png_size(os.path.join(d, f"{n}.png"))
            self.assertLess(sizes[10][1], sizes[50][1])  # rows first grow
            for n, (width, height) in sizes.items():
                self.assertLessEqual(height, 2000, n)
                self.assertLessEqual(width, 2600, n)

    def test_pdf_holds_overview_and_detail_pages(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "report.tsv")
            with open(path, "w") as f:
                f.write(cohort_report(20))
            for option, pages in (([], 1 + 4), (["--groups", "1-7"], 1 + 2)):
                out = os.path.join(d, "out.pdf")
                r = plot(path, out, *option)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(len(re.findall(rb"/Type /Page\b", f.read())), pages, option)


class Ticks(unittest.TestCase):
    # (position, the axis's tick step, text): the unit the step reads best in, the decimals it needs.
    cases = [(0, 500_000, "0"), (1_500_000, 500_000, "1.5 Mb"), (2_000_000, 1_000_000, "2 Mb"),
             (1_000_000, 200_000, "1.0 Mb"), (1_250_000, 250_000, "1.25 Mb"), (250_000, 50_000, "250 kb"),
             (12_500, 2_500, "12.5 kb"), (400, 100, "400 bp")]

    def test_positions_in_kb_and_mb(self):
        position_text = runpy.run_path(script)["position_text"]
        for position, step, text in self.cases:
            self.assertEqual(position_text(position, step), text, (position, step))


class BadReport(unittest.TestCase):
    # (what is wrong, the report's lines, options, the message after "plot_concordance.py: ")
    cases = [
        ("unknown section", ["# a comment", "SN\t1\tsites\t3"], [], "{path}:2: unknown section 'SN'"),
        ("missing column", ["WIN\t1\tS1\ta.vcf\tchr1\t10\t20\t3"], [], "{path}:1: a WIN row has 9 columns, this one has 8"),
        ("extra column", ["# x", "# y", "REG\t1\tS1\ta.vcf\tchr1\t10\t20\t3\t3\t9.5\t4"], [],
         "{path}:3: a REG row has 10 columns, this one has 11"),
        ("not a number", ["GRP\t1\t2\tS1,S2\t10\tmany\t0\t0\t0"], [],
         "{path}:1: GRP column 'informative' is not a whole number: 'many'"),
        ("score not a number", ["REG\t1\tS1\ta.vcf\tchr1\t10\t20\t3\t3\thigh"], [],
         "{path}:1: REG column 'score' is not a number: 'high'"),
        ("empty line", ["MEM\t1\tS1\ta.vcf\t3\t2\t1\t0", "", "MEM\t1\tS2\ta.vcf\t3\t2\t1\t0"], [], "{path}:2: empty line"),
        ("no WIN rows", ["GRP\t1\t3\tS1,S2,S3\t10\t9\t0\t0\t0", "REG\t1\tS1\ta.vcf\tchr1\t10\t20\t3\t3\t9.5"], [],
         "the report has no WIN rows to draw: run bcftools +breltaphase-stats with --window N"),
        ("unknown group", ["GRP\t1\t2\tS1,S2\t10\t9\t0\t0\t0", "WIN\t1\tS1\ta.vcf\tchr1\t10\t20\t3\t0"],
         ["--groups", "1,7-8"], "the report has no group 7, 8"),
    ]

    def test_stops_naming_the_line(self):
        for what, lines, options, message in self.cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "report.tsv")
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                r = plot(path, os.path.join(d, "out.png"), *options)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "plot_concordance.py: " + message.format(path=path) + "\n")
                self.assertFalse(os.path.exists(os.path.join(d, "out.png")))

    def test_bad_group_list_refused(self):
        with tempfile.TemporaryDirectory() as d:
            r = plot(report, os.path.join(d, "out.png"), "--groups", "3,9-7")
            self.assertEqual(r.returncode, 2)
            self.assertIn("not a list of group numbers and ranges such as 3,7-9: '3,9-7'", r.stderr)


class Python(unittest.TestCase):
    def test_shebang_finds_the_users_python3(self):
        with open(script) as f:
            self.assertEqual(f.readline(), "#!/usr/bin/env python3\n")
        self.assertTrue(os.access(script, os.X_OK))

    # A python3 without matplotlib (-S: without its site packages) gets a message, not a traceback.
    def test_no_matplotlib_says_what_to_install(self):
        with tempfile.TemporaryDirectory() as d:
            r = plot(report, os.path.join(d, "out.png"), python=(sys.executable, "-S"))
            self.assertEqual(r.returncode, 1)
            self.assertNotIn("Traceback", r.stderr)
            self.assertIn("matplotlib is not installed for", r.stderr)
            self.assertIn("python3-matplotlib", r.stderr)
            self.assertIn("pip install matplotlib", r.stderr)


if __name__ == "__main__":
    unittest.main()
