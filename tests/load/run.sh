#!/usr/bin/env bash
# Load check: two generated inputs of many samples, at two sizes that differ 10x in sites; prints
# the wall time and peak resident memory of each run. Memory should stay flat in sites. The
# outputs are BCF (several outputs are named .bcf, which means compressed): most of the time is
# the compressor's.
# The inputs come from the benchmark's generator (bench/generate, built in the same build with
# -DBRELTAPHASE_BENCH=ON), all sites on one contig.
# Usage: tests/load/run.sh [build directory (default: build)] [samples per input (default 2000)]
#        [sites of the large run (default 200000)]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/support/host_warning.sh"
build=${1:-$here/build}
samples=${2:-2000}
large=${3:-200000}
small=$((large / 10))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }

cmake -S "$here" -B "$build" -DBRELTAPHASE_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target breltaphase bench_generate >/dev/null
build=$(cd "$build" && pwd)
# Every tenth sample of the first input has a duplicate in the second.
for ((s = 0; s < samples; s += 10)); do printf 'A%06d\tB%06d\n' "$s" "$s"; done > "$work/dups.tsv"
printf 'chr1:1000-500000\tA000000\nchr1:200000-900000\tB000010\n' > "$work/flipped.txt"

echo "samples per input: $samples, duplicate groups: $(wc -l < "$work/dups.tsv")"
printf '%10s %10s %12s %14s\n' sites inputs "wall (s)" "peak RSS (MB)"
for sites in "$small" "$large"; do
  "$build/bench/generate" -s "$samples" -m "$sites" -c 1 -o "$work"
  rm -rf "$work/out" && mkdir "$work/out"
  BCFTOOLS_PLUGINS="$build" /usr/bin/time -f '%e %M' -o "$work/time" \
    bcftools +breltaphase --no-version -d "$work/dups.tsv" --flipped-regs "$work/flipped.txt" -Ob \
    -o "$work/out" "$work/a.bcf" "$work/b.bcf" 2> >(drop_version_warning)
  read -r wall rss_kb < "$work/time"
  [ "$(bcftools index -n "$work/a.bcf" 2>/dev/null)" -eq "$(bcftools view -H "$work/out/a.phased.bcf" | wc -l)" ] ||
    { echo "records lost" >&2; exit 1; }
  printf '%10d %10d %12s %14d\n' "$sites" 2 "$wall" $((rss_kb / 1024))
done
