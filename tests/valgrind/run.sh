#!/usr/bin/env bash
# Runs the end-to-end suite with every plugin run under valgrind's memcheck: an invalid access,
# a use of uninitialised memory, or a block definitely lost that is not one of the host's
# known leaks (host.supp) fails the run.
# Usage: tests/valgrind/run.sh [build directory (default: build-valgrind, made here)]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-valgrind}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELTAPHASE_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-4}" --target e2e_tests breltaphase

export BRELTAPHASE_WRAPPER="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite --track-origins=yes --num-callers=30
  --suppressions=$here/tests/valgrind/host.supp"
cd "$build"
# Runs with a compression thread pool are left to the sanitizer build: valgrind runs one thread
# at a time, and htslib's pool then takes from minutes to past any timeout; the plugin's own
# code is the same with and without threads.
exec ctest -L e2e -E 'Threads' --output-on-failure -j "${JOBS:-4}" --timeout 600
