#!/usr/bin/env bash
# Cross-builds both plugins and the tests for aarch64 into a build directory of their own and
# runs the test suite there under qemu-user: the unit tests, and the end-to-end tests with
# Debian's arm64 bcftools as the host, so that the plugin under test is the aarch64 build loaded
# by an aarch64 bcftools. Expected outputs are the same files as on x86-64: byte for byte. Given
# a native build too, both builds' outputs over generated data are compared, checksum by checksum.
# Installs what it needs on Debian 12 (the arm64 architecture, the cross compiler, qemu-user and
# the arm64 libraries). No binfmt registration is needed: every aarch64 program goes through
# qemu-aarch64 explicitly.
# Usage: scripts/ci-aarch64.sh [BUILD DIRECTORY (default build-aarch64) [NATIVE BUILD DIRECTORY]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-aarch64}
mkdir -p "$build" && build=$(cd "$build" && pwd)
native=${2:+$(cd "$2" && pwd)}
jobs=${JOBS:-$(nproc)}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
bash "$here/scripts/install-packages.sh" --no-recommends crossbuild-essential-arm64 qemu-user \
  cmake make pkg-config tabix libhts-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64

# The host: bcftools:arm64 unpacked into the build directory (installing it would replace the
# native one). Its libraries (libhts3:arm64 ...) come with libhts-dev:arm64.
host=$build/host
if [ ! -x "$host/root/usr/bin/bcftools" ]; then
  rm -rf "$host" && mkdir -p "$host"
  download() { (cd "$host" && apt-get download -qq -o APT::Sandbox::User=root bcftools:arm64); }
  download || { $sudo apt-get update -qq && download; }
  dpkg-deb -x "$host"/bcftools_*_arm64.deb "$host/root"
  rm "$host"/bcftools_*_arm64.deb
fi
# An aarch64 program as a command in $host/bin that runs it under qemu.
wrap() {
  printf '#!/bin/sh\nexec /usr/bin/qemu-aarch64 -L / %q "$@"\n' "$2" >"$host/bin/$1"
  chmod +x "$host/bin/$1"
}
mkdir -p "$host/bin"
wrap bcftools "$host/root/usr/bin/bcftools"
echo "== aarch64: host $("$host/bin/bcftools" --version | head -1) under $(qemu-aarch64 --version | head -1)"

bench=OFF
[ -z "$native" ] || bench=ON  # for bench/generate
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELTAPHASE_WERROR=ON -DBRELTAPHASE_BENCH=$bench \
  -DBCFTOOLS_EXECUTABLE="$host/bin/bcftools" >/dev/null
cmake --build "$build" -j "$jobs"
while read -r so; do
  readelf -h "$build/$so" | grep -q 'Machine: *AArch64' || { echo "$so is not an aarch64 module" >&2; exit 1; }
done <"$build/plugins.txt"

if [ -n "$native" ]; then
  # One work directory for both, as the concordance report names its inputs' paths.
  echo "== aarch64: both plugins' outputs over generated data, against the native build's"
  wrap generate "$build/bench/generate"
  sums=$build/checksums
  rm -rf "$sums/out"
  JOBS=$jobs bash "$here/bench/checksums.sh" "$native" "$host/bin/generate" "$sums" >"$sums.native"
  rm -rf "$sums/out"
  PATH=$host/bin:$PATH JOBS=$jobs bash "$here/bench/checksums.sh" "$build" "$host/bin/generate" "$sums" \
    >"$sums.aarch64"
  if ! cmp -s "$sums.native" "$sums.aarch64" || [ ! -s "$sums.native" ]; then
    echo "aarch64 outputs differ from the native build's:" >&2
    diff "$sums.native" "$sums.aarch64" >&2 || true
    exit 1
  fi
  echo "$(wc -l <"$sums.native") outputs the same on both"
fi

# Test programs run through the toolchain's emulator; scripts that run `bcftools` find the
# wrapper first. The second host (x86-64) cannot load an aarch64 module. Tests labelled cluster
# (the workflow's scheduler profile on a cluster that CI starts for the native build) are left to
# the native build: they check the scheduler's side, which is the same whatever runs the jobs.
cd "$build"
export PATH=$host/bin:$PATH
unset BRELTAPHASE_BCFTOOLS
echo "== aarch64: unit, install and workflow tests under qemu"
ctest --output-on-failure -j "$jobs" --timeout 900 -LE '^(e2e|cluster)$' &
ctest_pid=$!

# The end-to-end suite meanwhile, as a few processes of many tests rather than one per test:
# under the emulator, the inputs a suite makes once per process are its largest cost.
logs=$build/e2e-logs
rm -rf "$logs" && mkdir -p "$logs"
pids=()
for ((i = 0; i < jobs; i++)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i timeout 1200 \
    qemu-aarch64 -L / tests/e2e_tests --gtest_brief=1 >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
# The last count a log gives in a line of the given form (\(N\) marks it), or 0.
count() {
  local n
  n=$(sed -n "s/^$1\$/\\1/p" "$2" | tail -1)
  echo "${n:-0}"
}
status=0 passed=0 failed=0 skipped=0
for ((i = 0; i < jobs; i++)); do
  log=$logs/$i.log
  wait "${pids[$i]}" || { status=1; echo "== end-to-end tests, process $i of $jobs, failed:"; cat "$log"; }
  passed=$((passed + $(count '\[  PASSED  \] \([0-9]*\) tests\?\.' "$log")))
  failed=$((failed + $(count '\[  FAILED  \] \([0-9]*\) tests\?, listed below:' "$log")))
  skipped=$((skipped + $(count '\[  SKIPPED \] \([0-9]*\) tests\?, listed below:' "$log")))
done
[ "$passed" -gt 0 ] || status=1
echo "end-to-end tests under qemu: $passed passed, $failed failed, $skipped skipped"
wait "$ctest_pid" || status=1
exit "$status"
