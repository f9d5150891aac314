#!/usr/bin/env python3
"""scripts/plot_concordance.py: the picture of the planted-inversion report, a report of several
groups drawn whole or in part, and the messages that stop it on a report it cannot read or
without matplotlib.

Usage: plot_test.py (run with the python3 that has matplotlib)
"""
import os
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
            for option in ([], ["--groups", "3"], ["--groups", "2-4"], ["--groups", "1,3-4"]):
                out = os.path.join(d, f"out{len(heights)}.png")
                r = plot(path, out, *option)
                self.assertEqual(r.returncode, 0, r.stderr)
                heights[" ".join(option)] = png_size(out)[1]
            # A row per group drawn.
            self.assertGreater(heights[""], heights["--groups 2-4"])
            self.assertEqual(heights["--groups 2-4"], heights["--groups 1,3-4"])
            self.assertGreater(heights["--groups 2-4"], heights["--groups 3"])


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
