#!/usr/bin/env bash
# Installs what breltaphase needs on Debian 12, builds it, and then either runs it on the
# bundled example (`example`) or runs the test suite (`test`).
set -euo pipefail

mode=${1:-example}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

packages=(bcftools libhts-dev tabix pkg-config cmake make g++ libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# The workflow test needs snakemake, but none of its recommended extras (cloud storage,
# imagemagick, ...), which would multiply the download; a stalled mirror must not hang CI.
if [ "$mode" = test ] && ! dpkg-query -W -f='${Status}' snakemake 2>/dev/null | grep -q 'install ok installed'; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo timeout 900 apt-get install -y -qq --no-install-recommends snakemake
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

case "$mode" in
  example) exec bash "$here/examples/run.sh" "$build" ;;
  test) cd "$build" && exec ctest --output-on-failure -j "$(nproc)" ;;
  *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac
