#!/usr/bin/env bash
# Installs what breltaphase needs on Debian 12, builds it, and then either runs it on the
# bundled example (`example`) or runs the test suite (`test`).
set -euo pipefail

mode=${1:-example}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/install-packages.sh" bcftools libhts-dev tabix pkg-config cmake make g++ libgtest-dev
# The workflow test needs snakemake and the plot test matplotlib, but none of their recommended
# extras (cloud storage, imagemagick, ...), which would multiply the download.
[ "$mode" != test ] || bash "$here/scripts/install-packages.sh" --no-recommends snakemake python3-matplotlib

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

case "$mode" in
  example) exec bash "$here/examples/run.sh" "$build" ;;
  test) cd "$build" && exec ctest --output-on-failure -j "$(nproc)" ;;
  *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac
