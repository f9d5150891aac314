#!/usr/bin/env bash
# Replays a fuzz target's seed corpus on a build with clang's source-based coverage and prints the
# line coverage of the files it is there to exercise; fails below a minimum.
# Usage: fuzz/coverage.sh [TARGET (default site)] [MINIMUM % of lines (default 95)]
# The site target's files are the per-site engine's: its steps, its header, the site stage's
# reader, the byte steps and vectors and the rules. Every vector unit the CPU has is replayed (BRELTAPHASE_FUZZ_UNIT is not
# needed: the input chooses the unit).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-site}
minimum=${2:-95}
out=${FUZZ_COVERAGE_OUT:-$here/build-fuzz-coverage}
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null || cxx=clang++
version=$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p')
profdata=$(command -v "llvm-profdata-$version" || command -v llvm-profdata)
cov=$(command -v "llvm-cov-$version" || command -v llvm-cov)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELTAPHASE_FUZZ=ON -DBRELTAPHASE_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$out" -j "${JOBS:-4}" --target "${target}_fuzz" >/dev/null

case $target in
  site) files=(plugins/breltaphase_site.cpp plugins/breltaphase_site.h plugins/byte_steps.h
               plugins/byte_vector.h plugins/vote_rules.h plugins/pair_layout.cpp plugins/site_reader.h) ;;
  read_duplicates) files=(plugins/duplicates_file.cpp plugins/sample_names.cpp) ;;
  *) files=() ;;
esac

raw=$out/fuzz/$target.profraw
rm -f "$raw"
LLVM_PROFILE_FILE=$raw "$out/fuzz/${target}_fuzz" -runs=0 "$here/fuzz/corpus/$target" >/dev/null 2>&1
"$profdata" merge -sparse "$raw" -o "$out/fuzz/$target.profdata"
report=$("$cov" report "$out/fuzz/${target}_fuzz" -instr-profile="$out/fuzz/$target.profdata" \
  "${files[@]/#/$here/}")
echo "$report"
total=$(echo "$report" | awk '$1 == "TOTAL" { print $(NF - 3) }' | tr -d %)
echo "lines covered: $total % (minimum $minimum %)"
awk -v t="$total" -v m="$minimum" 'BEGIN { exit !(t >= m) }'
