#!/usr/bin/env python3
"""Opens an HTML page (a MultiQC report) in headless Chromium and writes what it shows as a PNG,
or with --dom the page's DOM once its scripts have run.

Usage: report_screenshot.py PAGE.html OUT.png [--size 1200x1600]
       report_screenshot.py PAGE.html --dom

Chromium is taken from $CHROMIUM, else `chromium` on the PATH (Debian's package).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PROG = os.path.basename(sys.argv[0])
# No network, no first-run pages, no background updates: the page alone, the same on every run.
QUIET = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars"]
# Virtual time lets the page's scripts finish without waiting for them in real time.
SCRIPT_TIME_MS = 30000


def find_chromium():
    path = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not path:
        raise OSError("chromium not found: install Debian's chromium (apt-get install chromium) or set CHROMIUM")
    return path


def run_chromium(page, *options):
    """Chromium's standard output for the page, with a new empty profile each time."""
    with tempfile.TemporaryDirectory() as profile:
        # Chromium refuses to run as root inside its sandbox.
        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        command = [find_chromium(), *QUIET, *sandbox, f"--user-data-dir={profile}",
                   f"--virtual-time-budget={SCRIPT_TIME_MS}", *options, "file://" + os.path.abspath(page)]
        r = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise OSError(f"chromium failed on {page}: {r.stderr.strip()[-500:]}")
        return r.stdout


def dump_dom(page):
    return run_chromium(page, "--dump-dom")


def screenshot(page, out, width, height):
    run_chromium(page, f"--window-size={width},{height}", f"--screenshot={os.path.abspath(out)}")


def size(text):
    try:
        width, height = (int(v) for v in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size such as 1200x1600: '{text}'")
    return width, height


def main():
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("page")
    parser.add_argument("out", nargs="?")
    parser.add_argument("--size", type=size, default=(1200, 1600), help="the window, WIDTHxHEIGHT [1200x1600]")
    parser.add_argument("--dom", action="store_true", help="print the DOM instead of writing a PNG")
    args = parser.parse_args()
    if args.dom == bool(args.out):
        parser.error("give either OUT.png or --dom")
    try:
        if args.dom:
            sys.stdout.write(dump_dom(args.page))
        else:
            screenshot(args.page, args.out, *args.size)
    except (OSError, subprocess.TimeoutExpired) as e:
        sys.exit(f"{PROG}: {e}")


if __name__ == "__main__":
    main()
