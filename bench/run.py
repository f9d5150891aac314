#!/usr/bin/env python3
"""Measures `bcftools +breltaphase` against `bcftools view` and against a plain synced-reader copy.

    python3 bench/run.py                  # wall times, the full benchmark (about 4 1/2 hours)
    python3 bench/run.py --quick          # one small size, 3 repeats: a smoke run
    python3 bench/run.py --types u,u0     # the uncompressed rows only (about an hour)
    python3 bench/run.py --instructions   # instruction counts under callgrind (about 20 minutes)
    python3 bench/run.py --shifts mixed   # one kind of tag values: a third of the time
    python3 bench/run.py --groups only    # the report on groups bigger than pairs only

Builds the plugin, the same plugin without its fast paths (plain/breltaphase.so) and the
benchmark programs into build-bench/, generates the inputs under bench/out/data/ (kept for later
runs), once with genotypes as htslib's VCF parser stores them ("gt: vcf") and once with the
phased bit on both alleles ("gt: both"), each with tag values of three kinds ("tags",
--shifts): "mixed", nine sites in ten 8-bit and the others mostly 16-bit; "8-bit", every value
within 8 bits; "half-16-bit", about half the sites holding 16-bit values, the others 8-bit ones.
Wall-time mode runs every configuration interleaved with the others, repeated, and prints
tables of median ratios and peak resident memory. Instruction mode runs every configuration once
under `valgrind --tool=callgrind` (whole process; the count does not depend on the machine's
load, so --jobs runs go side by side) and once natively for its peak memory, and adds the table
of what the fast paths save. Both modes add the concordance report (breltaphase-stats.so) on the
one-input uncompressed rows, and rows of its own on groups of three and on a mix of twos, threes
and fours, up to 200,000 samples. Everything is written under
bench/out/ (results.{md,json}, or instructions.{md,json}). Only the Python standard library is used.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FULL_SIZES = [(100, 200_000), (2_000, 20_000), (20_000, 2_000)]
QUICK_SIZES = [(2_000, 4_000)]
# -O letter for the tools, and the write mode the floor program uses for the same output.
# With two inputs the plugin names its outputs *.bcf, which it always writes compressed, so
# "uncompressed" there is level 0 (BGZF stored blocks) for every tool alike.
ONE_INPUT_TYPES = {"u": "wbu", "b": "wb", "z": "wz"}
TWO_INPUT_TYPES = {"u0": "wb0", "b": "wb", "z": "wz"}
VIEW_TYPE = {"u": "u", "u0": "b0", "b": "b", "z": "z"}
# Uncompressed BCF must not get a .bcf name, which would make it compressed.
EXTENSION = {"u": ".ubcf", "u0": ".bcf", "b": ".bcf", "z": ".vcf.gz"}
# The workloads of the fast paths' table: (label, number of inputs, duplicates).
FAST_PATH_WORKLOADS = [("neighbours, one input", 1, "all"),
                       ("cohort and duplicate cohort, two inputs", 2, "all"),
                       ("few scattered pairs, one input", 1, "few"),
                       ("few scattered pairs, two inputs", 2, "few"),
                       ("groups of three, one input", 1, "three")]
# The report on groups bigger than pairs, beside `view -Ou`: (samples, sites), genotypes as VCF stores them.
GROUP_REPORT_SIZES = [(2_000, 20_000), (20_000, 2_000), (200_000, 200)]
GROUP_LAYOUTS = {"three": "every sample in a group of three", "mix": "groups of two, three and four in turn"}
PLAIN = "plain "  # tool-name prefix of the plugin without fast paths
STATS = "report "  # tool-name prefix of the concordance report
# The kinds of tag values: the generator's options for them.
SHIFTS = {"mixed": [], "8-bit": ["--narrow-shifts"], "half-16-bit": ["--16bit-sites", "50"]}
TIME = "/usr/bin/time"


def sh(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def build(build_dir, jobs):
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
        "-DBRELTAPHASE_BENCH=ON", "-DBRELTAPHASE_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(jobs)], stdout=subprocess.DEVNULL)


def generate(build_dir, data_root, s, m, gt, shifts, seed, vcf, individual=1):
    kind = ("" if shifts == "mixed" else "_shifts-" + shifts) + ("" if individual == 1 else f"_same{individual}")
    d = os.path.join(data_root, f"S{s}_M{m}_gt-{gt}{kind}_seed{seed}")
    stamp = os.path.join(d, "done")
    if not os.path.exists(stamp) or (vcf and not os.path.exists(os.path.join(d, "a.vcf.gz"))):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        cmd = [os.path.join(build_dir, "bench", "generate"), "-s", str(s), "-m", str(m), "--gt", gt,
               "--seed", str(seed), "-o", d] + SHIFTS[shifts] + (
                   [] if individual == 1 else ["--same-individual", str(individual)])
        # VCF.gz is slower to write than BCF by about four times: it gets a quarter of the sites.
        if vcf:
            cmd += ["--vcf", "--vcf-sites", str(max(1, m // 4))]
        sh(cmd)
        open(stamp, "w").close()
    return d


def output_bytes(out_dir):
    return sum(e.stat().st_size for e in os.scandir(out_dir))


def clear(out_dir):
    for e in os.scandir(out_dir):
        os.remove(e.path)


def run_once(cmds, out_dir):
    """Wall seconds, CPU seconds, peak RSS (KiB) and output bytes of commands run one after the
    other, all writing into out_dir, which is emptied afterwards.

    The peak RSS comes from GNU time (Debian package `time`): a child forked from Python
    would count the Python interpreter's own pages in its ru_maxrss."""
    wall = cpu = 0.0
    rss = 0
    with tempfile.NamedTemporaryFile("r") as rss_file:
        for cmd in cmds:
            t0 = time.perf_counter()
            p = subprocess.Popen([TIME, "-f", "%M", "-o", rss_file.name] + cmd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            err = p.stderr.read()
            _, status, ru = os.wait4(p.pid, 0)
            wall += time.perf_counter() - t0
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                sys.exit(f"failed ({code}): {' '.join(cmd)}\n{err.decode(errors='replace')}")
            cpu += ru.ru_utime + ru.ru_stime
            rss_file.seek(0)
            rss = max(rss, int(rss_file.read().split()[-1]))
    result = {"wall": wall, "cpu": cpu, "rss": rss, "bytes": output_bytes(out_dir)}
    clear(out_dir)
    return result


def count_instructions(cmds, out_dir):
    """Callgrind's total of instructions executed by the commands, whole processes."""
    total = 0
    with tempfile.TemporaryDirectory() as cg_dir:
        for cmd in cmds:
            p = subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=no",
                                f"--callgrind-out-file={cg_dir}/callgrind.%p"] + cmd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, errors="replace")
            collected = re.search(r"Collected : (\d+)", p.stderr)
            if p.returncode != 0 or not collected:
                sys.exit(f"failed under callgrind ({p.returncode}): {' '.join(cmd)}\n{p.stderr}")
            total += int(collected.group(1))
    clear(out_dir)
    return total


def plugin_cmd(plugin, otype, threads, dups, inputs, out, flipped=None):
    cmd = ["bcftools", "+" + plugin, "--no-version", "-d", dups, "-O", otype, "--threads", str(threads),
           "-o", out]
    if flipped:
        cmd += ["--flipped-regs", flipped]
    return [cmd + inputs]


def configs(build_dir, data, size, out, types, thread_counts, fast_paths):
    """Every measured configuration of the output types asked for: (key, {tool: (commands, output
    directory)}). With fast_paths, the uncompressed rows also get the groups of three and the plugin
    without fast paths."""
    sr_copy = os.path.join(build_dir, "bench", "sr_copy")
    plugins = {"": os.path.join(build_dir, "breltaphase.so"),
               PLAIN: os.path.join(build_dir, "plain", "breltaphase.so")}
    stats = os.path.join(build_dir, "breltaphase-stats.so")
    flipped = os.path.join(data, "flipped.tsv")
    result = []
    for n, otypes in ((1, ONE_INPUT_TYPES), (2, TWO_INPUT_TYPES)):
        for otype, wmode in otypes.items():
            if otype not in types:
                continue
            srcs = [os.path.join(data, f"{c}.{'vcf.gz' if otype == 'z' else 'bcf'}") for c in "ab"[:n]]
            ext = EXTENSION[otype]
            for threads in thread_counts:
                key = (*size, n, otype, threads)
                tools = {}

                def add(tool, make_cmds):
                    d = os.path.join(out, "_".join(map(str, key)), tool.replace(" ", "_"))
                    os.makedirs(d, exist_ok=True)
                    # One input writes one file, two inputs one per input: the plugin names them.
                    tools[tool] = (make_cmds(os.path.join(d, "out" + ext) if n == 1 else d), d)

                add("view", lambda o: [["bcftools", "view", "--no-version", "-O", VIEW_TYPE[otype], "--threads",
                                        str(threads), "-o", o if n == 1 else os.path.join(o, f"{k}{ext}"), src]
                                       for k, src in enumerate(srcs)])
                add("floor", lambda o: [[sr_copy, "-m", wmode, "--threads", str(threads), "-o",
                                         o if n == 1 else os.path.join(o, "out"), *srcs]])
                uncompressed = threads == 0 and otype in ("u", "u0")
                dups = ["few", "all"] + (["three"] if fast_paths and uncompressed and n == 1 else [])
                for variant in ([""] + ([PLAIN] if fast_paths and uncompressed else [])):
                    for dup in dups:
                        add(variant + dup, lambda o: plugin_cmd(plugins[variant], otype, threads,
                                                                os.path.join(data, f"dups_{dup}_{n}.tsv"), srcs, o))
                if uncompressed:
                    add("few+flip", lambda o: plugin_cmd(plugins[""], otype, threads,
                                                         os.path.join(data, f"dups_few_{n}.tsv"), srcs, o, flipped))
                if uncompressed and n == 1:  # the concordance report: the same input, no VCF written
                    for dup in ("few", "all", "three"):
                        add(STATS + dup, lambda o: [["bcftools", "+" + stats, "-d",
                                                     os.path.join(data, f"dups_{dup}_1.tsv"), "-o",
                                                     os.path.join(os.path.dirname(o), "report.tsv"), *srcs]])
                result.append((key, tools))
    return result


def measure_wall_times(cfgs, repeats):
    times = [{t: [] for t in tools} for _, tools in cfgs]
    for rep in range(repeats):
        print(f"round {rep + 1}/{repeats}", file=sys.stderr)
        # Interleaved: every round runs every configuration, each time in a rotated order
        # of its tools, so that a load change on the machine hits all tools alike.
        for (key, tools), acc in zip(cfgs, times):
            names = list(tools)
            k = rep % len(names)
            for t in names[k:] + names[:k]:
                acc[t].append(run_once(*tools[t]))
    return [(key, acc) for (key, _), acc in zip(cfgs, times)]


def measure_instructions(cfgs, jobs):
    def one(cmds, out_dir):
        run = run_once(cmds, out_dir)
        run["instr"] = count_instructions(cmds, out_dir)
        print(f"{run['instr']:>14,}  {' '.join(cmds[0])}", file=sys.stderr)
        return run

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [(key, {t: pool.submit(one, *job) for t, job in tools.items()}) for key, tools in cfgs]
        return [(key, {t: [f.result()] for t, f in tools.items()}) for key, tools in futures]


def warm(data):
    for name in os.listdir(data):
        with open(os.path.join(data, name), "rb") as f:
            while f.read(1 << 24):
                pass


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    ver = subprocess.run(["bcftools", "--version"], capture_output=True, text=True).stdout.splitlines()
    return {"cpu": model, "cores": os.cpu_count(), "bcftools": ver[0], "htslib": ver[1]}


def med(xs):
    return statistics.median(xs)


def md(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def fast_path_table(results):
    """The plugin's instructions with and without fast paths, per workload."""
    found = {key: tools for key, tools in results}
    rows = []
    for s, m, gt, shifts in dict.fromkeys(key[:4] for key, _ in results):
        for label, n, dup in FAST_PATH_WORKLOADS:
            tools = found.get((s, m, gt, shifts, n, "u" if n == 1 else "u0", 0), {})
            if PLAIN + dup not in tools:
                continue
            fast, plain = tools[dup][0]["instr"], tools[PLAIN + dup][0]["instr"]
            # + 0.0: a difference of a few instructions (the plugin's longer path) is no "-0.0".
            rows.append([f"{s:,}", f"{m:,}", gt, shifts, label, f"{fast / 1e6:,.0f}", f"{plain / 1e6:,.0f}",
                         f"{round(100 * (plain - fast) / plain, 1) + 0.0:.1f}"])
    header = ["S", "M", "gt", "tags", "workload", "plugin Minstr", "without fast paths Minstr",
              "saving, % of the run without"]
    return md(header, rows) if rows else ""


def report_table(results, instructions):
    """The concordance report against `bcftools view -Ou` on the same input."""
    rows = []
    for key, tools in results:
        s, m, gt, shifts = key[:4]
        if STATS + "all" not in tools:
            continue
        names = ("view", STATS + "few", STATS + "all", STATS + "three")
        if instructions:
            v = {t: tools[t][0]["instr"] for t in names}
        else:
            v = {t: med([r["wall"] for r in tools[t]]) for t in names}
        rss = {t: max(r["rss"] for r in tools[t]) / 1024 for t in v}
        rows.append([f"{s:,}", f"{m:,}", gt, shifts,
                     f"{v['view'] / 1e6:,.0f}" if instructions else f"{v['view']:.2f}",
                     f"{v[STATS + 'few'] / v['view']:.3f}", f"{v[STATS + 'all'] / v['view']:.3f}",
                     f"{v[STATS + 'three'] / v['view']:.3f}", f"{rss['view']:.1f}",
                     f"{rss[STATS + 'few'] - rss['view']:+.1f}", f"{rss[STATS + 'all'] - rss['view']:+.1f}",
                     f"{rss[STATS + 'three'] - rss['view']:+.1f}"])
    header = ["S", "M", "gt", "tags", "view Minstr" if instructions else "view s", "few/view", "all/view", "three/view",
              "RSS view MiB", "ΔRSS few", "ΔRSS all", "ΔRSS three"]
    return md(header, rows) if rows else ""


def group_report_configs(build_dir, data_root, s, m, seed, out):
    """The report on every group layout of GROUP_LAYOUTS, and `view -Ou`, on one input of the size,
    whose groups are each one person's calls: the model reads them all."""
    data = generate(build_dir, data_root, s, m, "vcf", "mixed", seed, False, individual=36)
    warm(data)
    stats = os.path.join(build_dir, "breltaphase-stats.so")
    src = os.path.join(data, "a.bcf")
    key = (s, m, "groups")
    tools = {}
    for tool in ["view", *GROUP_LAYOUTS]:
        d = os.path.join(out, "_".join(map(str, key)), tool)
        os.makedirs(d, exist_ok=True)
        if tool == "view":
            cmds = [["bcftools", "view", "--no-version", "-Ou", "-o", os.path.join(d, "out.ubcf"), src]]
        else:
            cmds = [["bcftools", "+" + stats, "-d", os.path.join(data, f"dups_{tool}_1.tsv"), "-o",
                     os.path.join(d, "report.tsv"), src]]
        tools[tool] = (cmds, d)
    return [(key, tools)]


def group_report_table(results, instructions):
    """The report on groups of three and on the mix against `bcftools view -Ou`, with peak memory."""
    rows = []
    for (s, m, _), tools in results:
        if instructions:
            v = {t: tools[t][0]["instr"] for t in tools}
        else:
            v = {t: med([r["wall"] for r in tools[t]]) for t in tools}
        rss = {t: max(r["rss"] for r in tools[t]) / 1024 for t in tools}
        rows.append([f"{s:,}", f"{m:,}", f"{v['view'] / 1e6:,.0f}" if instructions else f"{v['view']:.2f}"]
                    + [f"{v[t] / v['view']:.3f}" for t in GROUP_LAYOUTS] + [f"{rss['view']:.1f}"]
                    + [f"{rss[t] - rss['view']:+.1f}" for t in GROUP_LAYOUTS])
    header = (["S", "M", "view Minstr" if instructions else "view s"] + [f"{t}/view" for t in GROUP_LAYOUTS]
              + ["RSS view MiB"] + [f"ΔRSS {t}" for t in GROUP_LAYOUTS])
    what = "instructions, callgrind, whole process, one run each" if instructions else "median wall times"
    layouts = "; ".join(f"{t}: {text}" for t, text in GROUP_LAYOUTS.items())
    return (f"\nThe concordance report on groups bigger than pairs (ratios of {what}; one input, genotypes as VCF "
            f"stores them; base `bcftools view -Ou`; {layouts}):\n\n" + md(header, rows) + "\n")


def tables(results, instructions, repeats, scale):
    """Markdown tables of ratios (median wall times, or instruction counts) and peak RSS."""
    rows1, rows2 = [], []
    for key, tools in results:
        s, m, gt, shifts, n, otype, threads = key
        if instructions:
            v = {t: runs[0]["instr"] for t, runs in tools.items()}
        else:
            v = {t: med([r["wall"] for r in runs]) for t, runs in tools.items()}
            c = {t: med([r["cpu"] for r in runs]) for t, runs in tools.items()}
        rss = {t: max(r["rss"] for r in runs) / 1024 for t, runs in tools.items()}
        out = {t: runs[-1]["bytes"] for t, runs in tools.items()}
        base = "view" if n == 1 else "floor"
        value = (lambda t: f"{v[t] / 1e6:,.0f}") if instructions else (lambda t: f"{v[t]:.2f}")
        common = [f"{s:,}", f"{m:,}", gt, shifts, f"-O{otype}", str(threads)]
        ratios = [f"{v['few'] / v[base]:.3f}", f"{v['all'] / v[base]:.3f}",
                  f"{v['few+flip'] / v[base]:.3f}" if "few+flip" in v else ""]
        if not instructions:
            ratios += [f"{c['few'] / c[base]:.3f}", f"{c['all'] / c[base]:.3f}"]
        mem = [f"{out['all'] / out[base]:.3f}", f"{rss[base]:.1f}", f"{rss['few'] - rss[base]:+.1f}",
               f"{rss['all'] - rss[base]:+.1f}", f"{0.5 + 40 * n * s / 2**20:.1f}"]
        if n == 1:
            rows1.append(common + [value("view"), f"{v['floor'] / v['view']:.3f}"] + ratios + mem)
        else:
            rows2.append(common + [value("floor"), value("view"), f"{v['few'] / v['view']:.3f}",
                                   f"{v['all'] / v['view']:.3f}"] + ratios + mem)
    unit = "Minstr" if instructions else "s"
    cpu = lambda b: [] if instructions else [f"cpu few/{b}", f"cpu all/{b}"]
    mem = lambda b: [f"out all/{b}", f"RSS {b} MiB", "ΔRSS few", "ΔRSS all", "RSS allowance"]
    h1 = (["S", "M", "gt", "tags", "type", "thr", f"view {unit}", "floor/view", "few/view", "all/view", "few+flip/view"]
          + cpu("view") + mem("view"))
    h2 = (["S", "M", "gt", "tags", "type", "thr", f"floor {unit}", f"2×view {unit}", "few/2view", "all/2view",
           "few/floor", "all/floor", "few+flip/floor"] + cpu("floor") + mem("floor"))
    what = ("instructions, callgrind, whole process, one run each" if instructions
            else f"median wall times over {repeats} runs")
    sites = "" if scale == 1 else f"; sites scaled by {scale:g}"
    text = (f"One input (ratios of {what}{sites}; base `bcftools view`):\n\n" + md(h1, rows1)
            + f"\n\nTwo inputs (ratios of {what}{sites}; base: the synced-reader copy `sr_copy`; `2×view` is two "
            "`bcftools view` runs):\n\n" + md(h2, rows2) + "\n")
    gain = fast_path_table(results) if instructions else ""
    if gain:
        text += "\nFast paths' gain (instructions, `-Ou` / `-Ou0`):\n\n" + gain + "\n"
    report = report_table(results, instructions)
    if report:
        text += (f"\nThe concordance report, `bcftools +breltaphase-stats` (ratios of {what}{sites}; one input; "
                 "base `bcftools view -Ou`, which writes the records the report does not):\n\n" + report + "\n")
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--instructions", action="store_true",
                    help="count instructions under callgrind, one run per configuration, no threads")
    ap.add_argument("--quick", action="store_true", help="one small size and 3 repeats")
    ap.add_argument("--repeats", type=int, help="runs of every configuration [5; 3 with --quick]")
    ap.add_argument("--sites-scale", type=float, default=1.0, help="multiply every size's sites by this [1]")
    ap.add_argument("--types", help="output types to measure: u, b, z (one input), u0, b, z (two inputs) "
                                    "[all; u,u0 with --instructions]")
    ap.add_argument("--gt", default="vcf,both",
                    help="genotype storage: vcf (as htslib's VCF parser stores it), both (phased bit on both "
                         "alleles) [vcf,both]")
    ap.add_argument("--shifts", default=",".join(SHIFTS),
                    help=f"kinds of tag values: {', '.join(SHIFTS)} (see above) [all]")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6, help="parallel build jobs, and callgrind runs [6]")
    ap.add_argument("--groups", choices=["with", "only", "without"], default="with",
                    help="the report's rows on groups bigger than pairs, at their own sizes [with]")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "out"))
    args = ap.parse_args()
    repeats = 1 if args.instructions else args.repeats or (3 if args.quick else 5)
    types = set((args.types or ("u,u0" if args.instructions else "u,b,z,u0")).split(","))
    unknown = set(args.shifts.split(",")) - set(SHIFTS)
    if unknown:
        sys.exit(f"--shifts: unknown kinds {', '.join(sorted(unknown))}; the kinds are {', '.join(SHIFTS)}")
    sizes = [(s, max(1, round(m * args.sites_scale))) for s, m in (QUICK_SIZES if args.quick else FULL_SIZES)]
    thread_counts = (0,) if args.instructions else (0, 4)

    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: apt-get install time")
    if args.instructions and not shutil.which("valgrind"):
        sys.exit("valgrind is missing: apt-get install valgrind")
    build(args.build_dir, args.jobs)
    runs_dir = os.path.join(args.out, "runs")
    shutil.rmtree(runs_dir, ignore_errors=True)

    all_results = []
    for s, m in (sizes if args.groups != "only" else []):
        for gt in args.gt.split(","):
            for shifts in args.shifts.split(","):
                data = generate(args.build_dir, os.path.join(args.out, "data"), s, m, gt, shifts, args.seed,
                                "z" in types)
                warm(data)
                cfgs = configs(args.build_dir, data, (s, m, gt, shifts), runs_dir, types, thread_counts,
                               args.instructions)
                print(f"S={s} M={m} gt: {gt} tags: {shifts}", file=sys.stderr)
                all_results += (measure_instructions(cfgs, args.jobs) if args.instructions
                                else measure_wall_times(cfgs, repeats))

    group_results = []
    group_sizes = QUICK_SIZES if args.quick else GROUP_REPORT_SIZES
    for s, m in (group_sizes if args.groups != "without" else []):
        cfgs = group_report_configs(args.build_dir, os.path.join(args.out, "data"), s, m, args.seed, runs_dir)
        print(f"S={s} M={m} report on groups", file=sys.stderr)
        group_results += measure_instructions(cfgs, args.jobs) if args.instructions else measure_wall_times(
            cfgs, repeats)

    info = machine()
    text = f"Machine: {info['cpu']}, {info['cores']} cores; {info['bcftools']}, {info['htslib']}\n\n"
    if all_results:
        text += tables(all_results, args.instructions, repeats, args.sites_scale)
    if group_results:
        text += group_report_table(group_results, args.instructions)
    print(text)
    name = "instructions" if args.instructions else "results"
    with open(os.path.join(args.out, f"{name}.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, f"{name}.json"), "w") as f:
        json.dump({"machine": info, "repeats": repeats, "sites_scale": args.sites_scale,
                   "results": [{"key": list(k), "runs": v} for k, v in all_results + group_results]}, f, indent=1)


if __name__ == "__main__":
    main()
