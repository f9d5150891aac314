#!/usr/bin/env bash
# Builds the libFuzzer targets through CMake (-DBRELTAPHASE_FUZZ=ON: clang++ with AddressSanitizer
# and UndefinedBehaviorSanitizer, on the plugin's own objects) and runs each for a bounded time,
# all at once. New inputs go to a scratch corpus, not the seeds.
# Usage: fuzz/run.sh [SECONDS per target (default 60)] [TARGET ...]
# A crash leaves its input as crash-* in the output directory and makes the script fail.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(read_duplicates flipped_regs_parse site)
out=${FUZZ_OUT:-$here/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null || cxx=clang++

cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELTAPHASE_FUZZ=ON -DBRELTAPHASE_TESTS=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-4}" --target "${targets[@]/%/_fuzz}"
out=$out/fuzz

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  (cd "$out/artifacts/$t" &&
   "$out/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -dict="$here/fuzz/vcf.dict" "$out/corpus/$t" "$here/fuzz/corpus/$t" >"$out/$t.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz $t: $result, $execs executions in ${seconds}s, corpus $(ls "$out/corpus/$t" | wc -l) (log $out/$t.log)"
  [ "$result" = ok ] || tail -40 "$out/$t.log"
done
exit $status
