#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed plugin the way the README
# says: BCFTOOLS_PLUGINS=<prefix>/<plugin dir>, on the bundled example, whose outputs must
# match examples/expected/.
# Usage: tests/install/run.sh <build directory> <plugin directory under the prefix>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
plugin_dir=${2:?plugin directory under the prefix, e.g. libexec/bcftools}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort)
expected=$(sed "s|^|./$plugin_dir/|" "$build/plugins.txt" | sort)
if [ "$installed" != "$expected" ]; then
  echo "FAIL: installed files are not just the plugins:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2
  exit 1
fi
plugins=$prefix/$plugin_dir
if readelf -d "$plugins/breltaphase.so" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
  echo "FAIL: the installed plugin still looks for libraries in the build tree" >&2
  exit 1
fi
if ! BCFTOOLS_PLUGINS=$plugins bcftools plugin -lv 2>&1 | grep -qx 'Integrates phase information across sample duplicates.'; then
  echo "FAIL: bcftools does not list the installed plugin" >&2
  exit 1
fi
bash "$here/../../examples/run.sh" "$plugins"
