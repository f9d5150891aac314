#!/usr/bin/env python3
"""Times `bcftools +breltaphase` against `bcftools view` and against a plain synced-reader copy.

    python3 bench/run.py            # the full benchmark (about 40 minutes)
    python3 bench/run.py --quick    # one small size, 3 repeats: a smoke run
    python3 bench/run.py --types u,u0   # the uncompressed rows only (about 10 minutes)

Builds the plugin and the benchmark programs into build-bench/, generates the inputs under
bench/out/data/ (kept for later runs), then runs every configuration interleaved with the
others, repeated, and prints tables of median ratios and peak resident memory. Everything is
written under bench/out/ (results.json, results.md). Only the Python standard library is used.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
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
TIME = "/usr/bin/time"


def sh(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def build(build_dir, jobs):
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
        "-DBRELTAPHASE_BENCH=ON", "-DBRELTAPHASE_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(jobs)], stdout=subprocess.DEVNULL)


def generate(build_dir, data_root, s, m, seed):
    d = os.path.join(data_root, f"S{s}_M{m}_seed{seed}")
    stamp = os.path.join(d, "done")
    if not os.path.exists(stamp):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        # VCF.gz is slower to write than BCF by about four times: it gets a quarter of the sites.
        sh([os.path.join(build_dir, "bench", "generate"), "-s", str(s), "-m", str(m),
            "--seed", str(seed), "--vcf", "--vcf-sites", str(max(1, m // 4)), "-o", d])
        open(stamp, "w").close()
    return d


def run_once(cmds, rss_file):
    """Wall seconds, CPU seconds and peak RSS (KiB) of commands run one after the other.

    The peak RSS comes from GNU time (Debian package `time`): a child forked from Python
    would count the Python interpreter's own pages in its ru_maxrss."""
    wall = cpu = 0.0
    rss = 0
    for cmd in cmds:
        t0 = time.perf_counter()
        p = subprocess.Popen([TIME, "-f", "%M", "-o", rss_file] + cmd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        wall += time.perf_counter() - t0
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"failed ({code}): {' '.join(cmd)}\n{err.decode(errors='replace')}")
        cpu += ru.ru_utime + ru.ru_stime
        with open(rss_file) as f:
            rss = max(rss, int(f.read().split()[-1]))
    return wall, cpu, rss


def plugin_cmd(otype, threads, dups, inputs, out, flipped=None):
    cmd = ["bcftools", "+breltaphase", "--no-version", "-d", dups, "-O", otype,
           "--threads", str(threads), "-o", out]
    if flipped:
        cmd += ["--flipped-regs", flipped]
    return [cmd + inputs]


def configs(build_dir, data, s, m, out, types):
    """Every measured configuration of the output types asked for: (key, {tool: [commands]})."""
    sr_copy = os.path.join(build_dir, "bench", "sr_copy")
    result = []
    for otype, wmode in ONE_INPUT_TYPES.items():
        if otype not in types:
            continue
        src = os.path.join(data, "a.vcf.gz" if otype == "z" else "a.bcf")
        # Uncompressed BCF must not get a .bcf name, which would make it compressed.
        ext = {"u": ".ubcf", "b": ".bcf", "z": ".vcf.gz"}[otype]
        for threads in (0, 4):
            o = lambda tool: os.path.join(out, f"one.{tool}{ext}")
            tools = {
                "view": [["bcftools", "view", "--no-version", "-O", VIEW_TYPE[otype], "--threads",
                          str(threads), "-o", o("view"), src]],
                "floor": [[sr_copy, "-m", wmode, "--threads", str(threads), "-o", o("floor"), src]],
                "few": plugin_cmd(otype, threads, os.path.join(data, "dups_few_1.tsv"), [src], o("few")),
                "all": plugin_cmd(otype, threads, os.path.join(data, "dups_all_1.tsv"), [src], o("all")),
            }
            if threads == 0 and otype == "u":
                tools["few+flip"] = plugin_cmd(otype, threads, os.path.join(data, "dups_few_1.tsv"), [src],
                                               o("flip"), os.path.join(data, "flipped.tsv"))
            result.append(((s, m, 1, otype, threads), tools))
    for otype, wmode in TWO_INPUT_TYPES.items():
        if otype not in types:
            continue
        ab = "vcf.gz" if otype == "z" else "bcf"
        srcs = [os.path.join(data, f"a.{ab}"), os.path.join(data, f"b.{ab}")]
        ext = {"u0": ".bcf", "b": ".bcf", "z": ".vcf.gz"}[otype]
        for threads in (0, 4):
            def d(tool):
                path = os.path.join(out, f"two.{tool}")
                os.makedirs(path, exist_ok=True)
                return path
            tools = {
                "view": [["bcftools", "view", "--no-version", "-O", VIEW_TYPE[otype], "--threads", str(threads),
                          "-o", os.path.join(d("view"), f"{k}{ext}"), src] for k, src in enumerate(srcs)],
                "floor": [[sr_copy, "-m", wmode, "--threads", str(threads), "-o", os.path.join(d("floor"), "out"),
                           *srcs]],
                "few": plugin_cmd(otype, threads, os.path.join(data, "dups_few_2.tsv"), srcs, d("few")),
                "all": plugin_cmd(otype, threads, os.path.join(data, "dups_all_2.tsv"), srcs, d("all")),
            }
            if threads == 0 and otype == "u0":
                tools["few+flip"] = plugin_cmd(otype, threads, os.path.join(data, "dups_few_2.tsv"), srcs,
                                               d("flip"), os.path.join(data, "flipped.tsv"))
            result.append(((s, m, 2, otype, threads), tools))
    return result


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


def tables(results, repeats):
    """Markdown tables of median times, ratios and peak RSS."""
    rows1, rows2 = [], []
    for key, tools in results:
        s, m, n, otype, threads = key
        w = {t: med([r[0] for r in runs]) for t, runs in tools.items()}
        c = {t: med([r[1] for r in runs]) for t, runs in tools.items()}
        rss = {t: max(r[2] for r in runs) / 1024 for t, runs in tools.items()}
        flip = f"{w['few+flip'] / w['view' if n == 1 else 'floor']:.3f}" if "few+flip" in w else ""
        base = "view" if n == 1 else "floor"
        common = [f"{s:,}", f"{m:,}", f"-O{otype}", str(threads)]
        ratios = [f"{w['few'] / w[base]:.3f}", f"{w['all'] / w[base]:.3f}", flip,
                  f"{c['few'] / c[base]:.3f}", f"{c['all'] / c[base]:.3f}"]
        mem = [f"{rss[base]:.1f}", f"{rss['few'] - rss[base]:+.1f}", f"{rss['all'] - rss[base]:+.1f}",
               f"{n * s / 10_000:.1f}"]
        if n == 1:
            rows1.append(common + [f"{w['view']:.2f}", f"{w['floor'] / w['view']:.3f}"] + ratios + mem)
        else:
            rows2.append(common + [f"{w['floor']:.2f}", f"{w['view']:.2f}",
                                   f"{w['few'] / w['view']:.3f}", f"{w['all'] / w['view']:.3f}"] + ratios + mem)
    h1 = ["S", "M", "type", "thr", "view s", "floor/view", "few/view", "all/view", "few+flip/view",
          "cpu few/view", "cpu all/view", "RSS view MiB", "ΔRSS few", "ΔRSS all", "RSS allowance"]
    h2 = ["S", "M", "type", "thr", "floor s", "2×view s", "few/2view", "all/2view", "few/floor", "all/floor",
          "few+flip/floor", "cpu few/floor", "cpu all/floor", "RSS floor MiB", "ΔRSS few", "ΔRSS all",
          "RSS allowance"]

    def md(header, rows):
        out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        out += ["| " + " | ".join(r) + " |" for r in rows]
        return "\n".join(out)

    return (f"One input (ratios of median wall times over {repeats} runs; base `bcftools view`):\n\n"
            + md(h1, rows1)
            + f"\n\nTwo inputs (base: the synced-reader copy `sr_copy`; `2×view` is two `bcftools view` runs):\n\n"
            + md(h2, rows2) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="one small size and 3 repeats")
    ap.add_argument("--repeats", type=int, help="runs of every configuration [5; 3 with --quick]")
    ap.add_argument("--types", default="u,b,z,u0",
                    help="output types to measure: u, b, z (one input), u0, b, z (two inputs) [all]")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4, help="parallel build jobs [4]")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "out"))
    args = ap.parse_args()
    repeats = args.repeats or (3 if args.quick else 5)
    sizes = QUICK_SIZES if args.quick else FULL_SIZES

    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: apt-get install time")
    build(args.build_dir, args.jobs)
    os.environ["BCFTOOLS_PLUGINS"] = args.build_dir
    runs_dir = os.path.join(args.out, "runs")
    shutil.rmtree(runs_dir, ignore_errors=True)
    os.makedirs(runs_dir)

    rss_file = os.path.join(args.out, "rss.txt")
    all_results = []
    for s, m in sizes:
        data = generate(args.build_dir, os.path.join(args.out, "data"), s, m, args.seed)
        warm(data)
        cfgs = configs(args.build_dir, data, s, m, runs_dir, set(args.types.split(",")))
        times = [{t: [] for t in tools} for _, tools in cfgs]
        for rep in range(repeats):
            print(f"S={s} M={m}: round {rep + 1}/{repeats}", file=sys.stderr)
            # Interleaved: every round runs every configuration, each time in a rotated order
            # of its tools, so that a load change on the machine hits all tools alike.
            for (key, tools), acc in zip(cfgs, times):
                names = list(tools)
                k = rep % len(names)
                for t in names[k:] + names[:k]:
                    acc[t].append(run_once(tools[t], rss_file))
        all_results += [(key, acc) for (key, _), acc in zip(cfgs, times)]

    info = machine()
    text = (f"Machine: {info['cpu']}, {info['cores']} cores; {info['bcftools']}, {info['htslib']}\n\n"
            + tables(all_results, repeats))
    print(text)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"machine": info, "repeats": repeats,
                   "results": [{"key": list(k), "runs": v} for k, v in all_results]}, f, indent=1)


if __name__ == "__main__":
    main()
