#!/usr/bin/env bash
# The reliability checks: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end suite under valgrind, and a bounded run of every
# fuzz target, each in a build directory of its own (build-asan, build-valgrind, build-fuzz), and
# the line coverage of the site target's seeds (build-fuzz-coverage).
# Installs what it needs on Debian 12. Takes a few minutes.
# Usage: scripts/ci-reliability.sh [SECONDS per fuzz target (default 60)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${1:-60}
jobs=${JOBS:-4}
bash "$here/scripts/install-packages.sh" bcftools libhts-dev tabix pkg-config cmake make g++ libgtest-dev \
  valgrind clang-14 libclang-rt-14-dev llvm-14 strace

echo "== sanitizers: unit and end-to-end tests built with ASan and UBSan"
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DBRELTAPHASE_SANITIZE=ON \
  -DBRELTAPHASE_WERROR=ON >/dev/null
cmake --build "$here/build-asan" -j "$jobs"
(cd "$here/build-asan" && ctest --output-on-failure -j "$jobs")

echo "== valgrind: end-to-end tests with every plugin run under memcheck"
JOBS=$jobs bash "$here/tests/valgrind/run.sh" "$here/build-valgrind"

echo "== fuzzing: every target for ${fuzz_seconds}s"
JOBS=$jobs bash "$here/fuzz/run.sh" "$fuzz_seconds"

echo "== the site target's seeds, replayed on a coverage build: the engine's lines they reach"
JOBS=$jobs bash "$here/fuzz/coverage.sh" site 95
