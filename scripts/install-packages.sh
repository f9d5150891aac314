#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing (as root, or through sudo).
# Usage: scripts/install-packages.sh [--no-recommends] PACKAGE...
# A stalled mirror must not hang a run: the install is bounded in time.
set -euo pipefail
extra=()
if [ "${1:-}" = --no-recommends ]; then extra=(--no-install-recommends); shift; fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo timeout 900 apt-get install -y -qq "${extra[@]}" "${missing[@]}"
