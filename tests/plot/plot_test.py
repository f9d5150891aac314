#!/usr/bin/env python3
"""scripts/plot_concordance.py: the picture of the planted-inversion report, and the messages
that stop it on a report it cannot read.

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


def plot(report_path, out):
    return subprocess.run([sys.executable, script, report_path, out], capture_output=True, text=True)


class Picture(unittest.TestCase):
    def test_inversion_report_drawn_as_png(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.png")
            r = plot(report, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
            self.assertGreater(width, height)  # one row for the group, a column per contig
            self.assertLess(len(png), 100_000)


class BadReport(unittest.TestCase):
    # (what is wrong, the report's lines, the message after "plot_concordance.py: <file>:")
    cases = [
        ("unknown section", ["# a comment", "SN\t1\tsites\t3"], "2: unknown section 'SN'"),
        ("missing column", ["WIN\t1\tS1\ta.vcf\tchr1\t10\t20\t3"], "1: a WIN row has 9 columns, this one has 8"),
        ("extra column", ["# x", "# y", "RUN\t1\tS1\ta.vcf\tchr1\t10\t20\t3\t4"],
         "3: a RUN row has 8 columns, this one has 9"),
        ("not a number", ["GRP\t1\t2\tS1,S2\t10\tmany\t0\t0\t0"],
         "1: GRP column 'informative' is not a whole number: 'many'"),
        ("empty line", ["MEM\t1\tS1\ta.vcf\t3\t2\t1\t0", "", "MEM\t1\tS2\ta.vcf\t3\t2\t1\t0"], "2: empty line"),
    ]

    def test_stops_naming_the_line(self):
        for what, lines, message in self.cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "report.tsv")
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                r = plot(path, os.path.join(d, "out.png"))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"plot_concordance.py: {path}:{message}\n")
                self.assertFalse(os.path.exists(os.path.join(d, "out.png")))


if __name__ == "__main__":
    unittest.main()
