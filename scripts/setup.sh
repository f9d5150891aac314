#!/usr/bin/env bash
# Installs what breltaphase needs on Debian 12, builds it, and then
#   example: builds the two plugins only and runs them on the bundled example;
#   test:    builds the plugins and the tests and runs the whole test suite;
#   package: builds the plugins and makes the Debian package build/breltaphase_<version>_<arch>.deb.
# Further arguments go to cmake (CI adds -DBRELTAPHASE_WERROR=ON).
# Usage: scripts/setup.sh example|test|package [CMAKE OPTION ...]
set -euo pipefail

mode=${1:-example}
shift || true
case "$mode" in
  example | package) tests=OFF ;;
  test) tests=ON ;;
  *) echo "usage: $0 example|test|package [CMAKE OPTION ...]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
bash "$here/scripts/install-packages.sh" bcftools libhts-dev tabix pkg-config cmake make g++
case "$mode" in
  # The workflow test needs snakemake, the plot test matplotlib, the MultiQC test multiqc and
  # chromium, and the commit test strace, but none of their recommended extras (cloud storage,
  # imagemagick, ...), which would multiply the download.
  test) bash "$here/scripts/install-packages.sh" libgtest-dev strace &&
    bash "$here/scripts/install-packages.sh" --no-recommends snakemake python3-matplotlib multiqc chromium ;;
  # cpack computes the package's Depends with dpkg-shlibdeps, which needs both.
  package) bash "$here/scripts/install-packages.sh" --no-recommends dpkg-dev file ;;
esac

# The tests are switched on or off explicitly, so that one build directory serves every mode.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELTAPHASE_TESTS=$tests "$@" >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  example) exec bash "$here/examples/run.sh" "$build" ;;
  test) cd "$build" && exec ctest --output-on-failure -j "$jobs" ;;
  package)
    rm -f "$build"/breltaphase_*.deb
    (cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
    deb=$(ls "$build"/breltaphase_*.deb)
    echo "Made $deb; install it with: apt install $deb"
    ;;
esac
