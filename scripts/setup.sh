#!/usr/bin/env bash
# Installs what breltaphase needs on Debian 12, builds it, and then either runs it on the
# bundled example (`example`) or runs the test suite (`test`). Further arguments go to cmake
# (CI adds -DBRELTAPHASE_WERROR=ON).
# Usage: scripts/setup.sh example|test [CMAKE OPTION ...]
set -euo pipefail

mode=${1:-example}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
bash "$here/scripts/install-packages.sh" bcftools libhts-dev tabix pkg-config cmake make g++ libgtest-dev
# The workflow test needs snakemake, but none of its recommended extras (cloud storage,
# imagemagick, ...), which would multiply the download.
[ "$mode" != test ] || bash "$here/scripts/install-packages.sh" --no-recommends snakemake

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  example) exec bash "$here/examples/run.sh" "$build" ;;
  test) cd "$build" && exec ctest --output-on-failure -j "$jobs" ;;
  *) echo "usage: $0 example|test [CMAKE OPTION ...]" >&2; exit 2 ;;
esac
