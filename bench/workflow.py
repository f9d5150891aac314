#!/usr/bin/env python3
"""Times the Snakemake workflow against one `bcftools +breltaphase` run with --threads, and
measures what the workflow costs per shard.

    python3 bench/workflow.py            # 2,000 samples x 160,000 sites (about 16 minutes)
    python3 bench/workflow.py --quick    # 2,000 samples x 16,000 sites, 1 repeat: a smoke run

Builds the plugin and bench/generate into build-bench/ (as bench/run.py does), generates one
cohort under bench/out/data/, every sample a member of a duplicate pair, and runs, repeated
and interleaved: `bcftools view` (the yardstick), one plugin run with several --threads, and
the workflow with several chunk sizes and --cores. Every output is checked to hold the same
records as the one run. The cost per shard is the slope of the workflow's wall time on one
core against its number of shards, over the same data. Writes bench/out/workflow.json and
bench/out/workflow.md, and removes the outputs. Only the Python standard library is used.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  (the build and the generator's data set-up)

ROOT = bench.ROOT
SNAKEFILE = os.path.join(ROOT, "workflow", "Snakefile")


def wall(cmd, env, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def records_digest(path):
    """A digest of the records (uncompressed BCF without header), whatever the block layout."""
    view = subprocess.Popen(["bcftools", "view", "--no-version", "-H", "-Ov", path], stdout=subprocess.PIPE)
    h = hashlib.sha256()
    for chunk in iter(lambda: view.stdout.read(1 << 20), b""):
        h.update(chunk)
    if view.wait() != 0:
        raise RuntimeError(f"cannot read {path}")
    return h.hexdigest()


def workflow_cmd(data, out, chunk, cores):
    cfg = os.path.join(out, f"chunk{chunk}.yaml")
    os.makedirs(out, exist_ok=True)
    with open(cfg, "w") as f:
        json.dump({"inputs": [os.path.join(data, "a.bcf")], "duplicates": os.path.join(data, "dups_all_1.tsv"),
                   "outdir": os.path.join(out, f"chunk{chunk}"), "chunk_size": chunk, "index": "none"}, f)
    return ["snakemake", "-s", SNAKEFILE, "--cores", str(cores), "--configfile", cfg, "--forceall", "-q"]


def n_shards(out, chunk):
    with open(os.path.join(out, f"chunk{chunk}", "shards", "shards.json")) as f:
        return len(json.load(f))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true")
    p.add_argument("--repeats", type=int)
    p.add_argument("--jobs", type=int, default=6, help="build jobs")
    args = p.parse_args()
    samples, sites = (2000, 16000) if args.quick else (2000, 160_000)
    repeats = args.repeats or (1 if args.quick else 3)
    threads = [0, 4, 14]
    cores = [4, 14]
    # The three contigs of the generated data hold about 5.3 Mb of sites at 160,000 sites.
    scale = 10 if args.quick else 1
    chunks = [2_000_000 // scale, 400_000 // scale]
    # Far more shards than cores on one core: the slope is the workflow's own cost.
    slope_chunks = [1_000_000 // scale, 50_000 // scale]

    build_dir = os.path.join(ROOT, "build-bench")
    out_root = os.path.join(ROOT, "bench", "out")
    bench.build(build_dir, args.jobs)
    data = os.path.join(out_root, "data", f"one_S{samples}_M{sites}")
    if not os.path.exists(os.path.join(data, "done")):
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(data)
        bench.sh([os.path.join(build_dir, "bench", "generate"), "-s", str(samples), "-m", str(sites), "-o", data])
        open(os.path.join(data, "done"), "w").close()
    env = dict(os.environ, BCFTOOLS_PLUGINS=build_dir)
    out = os.path.join(out_root, "workflow")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    a = os.path.join(data, "a.bcf")
    dups = os.path.join(data, "dups_all_1.tsv")

    runs = {"view -Ob": ["bcftools", "view", "--no-version", "-Ob", "-o", os.path.join(out, "view.bcf"), a]}
    for t in threads:
        runs[f"one run, --threads {t}"] = ["bcftools", "+breltaphase", "--no-version", "-d", dups, "-Ob",
                                          "--threads", str(t), "-o", os.path.join(out, f"one{t}.bcf"), a]
    for c in chunks:
        for n in cores:
            runs[f"workflow, chunk_size {c}, --cores {n}"] = workflow_cmd(data, out, c, n)
    # The cost per shard: one core, so that the slope is work and not waiting.
    for c in slope_chunks:
        runs[f"workflow, chunk_size {c}, --cores 1"] = workflow_cmd(data, out, c, 1)

    times = {name: [] for name in runs}
    for r in range(repeats):
        for name, cmd in runs.items():
            times[name].append(wall(cmd, env, out))
            print(f"[{r + 1}/{repeats}] {name}: {times[name][-1]:.2f} s", file=sys.stderr)

    reference = records_digest(os.path.join(out, "one0.bcf"))
    for t in threads[1:]:
        assert records_digest(os.path.join(out, f"one{t}.bcf")) == reference, f"--threads {t} differs"
    for c in chunks:
        got = records_digest(os.path.join(out, f"chunk{c}", "a.phased.bcf"))
        assert got == reference, f"the workflow with chunk_size {c} differs from one run"

    shards = {c: n_shards(out, c) for c in chunks + slope_chunks}
    # The outputs are several times the input: only the figures are kept.
    shutil.rmtree(out)
    view = statistics.median(times["view -Ob"])
    lines = [f"{samples:,} samples x {sites:,} sites ({os.path.getsize(a) / 1e6:.0f} MB BCF), one input, "
             f"every sample a member, -Ob; median of {repeats}; outputs identical", "",
             "| run | shards | wall | ratio to view -Ob |", "|---|---|---|---|"]
    for name, ts in times.items():
        chunk = next((c for c in chunks + slope_chunks if f"chunk_size {c}," in name), None)
        m = statistics.median(ts)
        lines.append(f"| {name} | {shards[chunk] if chunk is not None else ''} | {m:.1f} s | {m / view:.2f} |")
    lo, hi = slope_chunks
    cost = (statistics.median(times[f"workflow, chunk_size {hi}, --cores 1"])
            - statistics.median(times[f"workflow, chunk_size {lo}, --cores 1"])) / (shards[hi] - shards[lo])
    one = statistics.median(times["one run, --threads 0"])
    lines += ["", f"Workflow cost per shard (one core, {shards[lo]} against {shards[hi]} shards): {cost * 1000:.0f} ms; "
              f"one run on one core: {one:.1f} s, {one / sites * 1e6:.0f} us per site."]
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(out_root, "workflow.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out_root, "workflow.json"), "w") as f:
        json.dump({"samples": samples, "sites": sites, "repeats": repeats, "times": times,
                   "shards": shards, "cost_per_shard": cost}, f, indent=1)


if __name__ == "__main__":
    main()
