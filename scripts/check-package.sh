#!/usr/bin/env bash
# Builds the Debian package from a configured build directory (`cpack -G DEB`) and checks it
# without installing it: its file name and contents, its dependencies, a run of the bundled
# example with the plugin taken from the unpacked package, the plot command on the report of the
# planted inversion, and lintian with no errors or warnings.
# Usage: scripts/check-package.sh [build directory (default: build)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -f "$build"/breltaphase_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/breltaphase_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single breltaphase_*.deb"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "breltaphase_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
echo "package: $(basename "$deb")"

# The plugin where Debian's bcftools looks for plugins, and the documents.
plugin_dir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/bcftools
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print substr($6, 3) }' | sort > "$work/files"
{
  sed "s|^|$plugin_dir/|" "$build/plugins.txt"
  printf 'usr/share/doc/breltaphase/%s\n' README.md changelog.gz copyright
  (cd "$here/docs" && ls -- *.md *.png) | sed 's|^|usr/share/doc/breltaphase/docs/|'
  printf '%s\n' usr/bin/breltaphase-plot usr/share/man/man1/breltaphase-plot.1.gz
  (cd "$build/python" && find . -type f | sed 's|^\./|usr/lib/python3/dist-packages/|')
} | sort > "$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package does not hold the expected files"

# Dependencies: the host, and what dpkg-shlibdeps found for the libraries the plugin links.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in bcftools python3 libhts3 libc6; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "python3-matplotlib, multiqc" ] ||
  fail "Recommends is not python3-matplotlib, multiqc"

dpkg-deb -x "$deb" "$work/root"
BCFTOOLS_PLUGINS=$work/root/$plugin_dir bcftools plugin -l 2>/dev/null | grep -qx breltaphase ||
  fail "bcftools does not list the plugin of the package"
bash "$here/examples/run.sh" "$work/root/$plugin_dir" >/dev/null || fail "the packaged plugin fails the example"
echo "the packaged plugin runs the example as expected"

# The plot command, as the README draws the planted-inversion report, with Debian's python3 and
# the report's reader from the package.
plot=$work/root/usr/bin/breltaphase-plot
export PYTHONPATH=$work/root/usr/lib/python3/dist-packages
[ "$(head -n 1 "$plot")" = "#!/usr/bin/python3" ] || fail "breltaphase-plot starts with $(head -n 1 "$plot")"
BCFTOOLS_PLUGINS=$work/root/$plugin_dir bcftools +breltaphase-stats -d "$here/tests/data/inversion.dups.tsv" \
  --window 10 --flipped-out "$work/found.txt" -o "$work/report.tsv" "$here/tests/data/inversion.vcf" 2>/dev/null ||
  fail "the packaged report fails on the planted inversion"
if /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
  "$plot" "$work/report.tsv" "$work/concordance.png" || fail "breltaphase-plot fails on the report"
  [ "$(head -c 4 "$work/concordance.png" | tail -c 3)" = PNG ] || fail "breltaphase-plot wrote no PNG"
  echo "breltaphase-plot draws the report"
else
  "$plot" "$work/report.tsv" "$work/concordance.png" 2>"$work/plot.err" && fail "breltaphase-plot ran without matplotlib"
  grep -q "python3-matplotlib" "$work/plot.err" || fail "breltaphase-plot without matplotlib: $(cat "$work/plot.err")"
  echo "breltaphase-plot without matplotlib says to install python3-matplotlib"
fi

# The MultiQC module, found by Debian's multiqc through the package's egg-info (on PYTHONPATH).
if command -v multiqc >/dev/null; then
  mkdir "$work/mqc" && mv "$work/report.tsv" "$work/mqc/concordance.tsv"
  multiqc -q -m breltaphase -o "$work/mqc/out" "$work/mqc" ||
    fail "multiqc fails with the packaged module"
  [ -s "$work/mqc/out/multiqc_data/multiqc_breltaphase_members.txt" ] ||
    fail "multiqc did not load the packaged module"
  echo "multiqc reads the report with the packaged module"
else
  echo "multiqc is not installed: the packaged module's run is skipped"
fi

# As installed, with no BCFTOOLS_PLUGINS: in a mount namespace of its own (root only), the
# unpacked plugin directory stands in for Debian's.
if unshare -m --propagation private true 2>/dev/null; then
  listed=$(env -u BCFTOOLS_PLUGINS unshare -m --propagation private sh -c \
    'mount --bind "$1" "/$2" && bcftools plugin -l && bcftools +breltaphase -h 2>&1 | grep "^About:"' \
    sh "$work/root/$plugin_dir" "$plugin_dir") || true
  grep -qx breltaphase <<<"$listed" && grep -q '^About: Integrates phase' <<<"$listed" ||
    fail "a plain bcftools does not find the plugin in /$plugin_dir: $listed"
  echo "a plain bcftools finds the plugin in /$plugin_dir"
else
  echo "no mount namespace here: the plain bcftools run from /$plugin_dir is skipped"
fi

# No error, and no warning either: docs/building.md lists none that stays.
lintian --fail-on error,warning "$deb"
echo "lintian: no errors, no warnings"
