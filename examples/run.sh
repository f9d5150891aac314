#!/usr/bin/env bash
# Runs the plugin on the bundled example and checks its outputs against the expected ones.
# Usage: examples/run.sh <build directory>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/support/host_warning.sh"
build=$(cd "${1:?build directory}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two cohorts, genotyped and phased separately, share two people: each input is indexed.
for c in cohort_a cohort_b; do
  bcftools view --no-version -Oz -o "$work/$c.vcf.gz" "$here/$c.vcf"
  bcftools index -t "$work/$c.vcf.gz"
done

cmd=(bcftools +breltaphase --no-version -d "$here/dups.tsv" --flipped-regs "$here/flipped.txt"
     -o "$work/out" "$work/cohort_a.vcf.gz" "$work/cohort_b.vcf.gz")
echo "+ ${cmd[*]}" | sed "s|$work|\$work|g; s|$here|examples|g"
mkdir "$work/out"
BCFTOOLS_PLUGINS="$build" "${cmd[@]}" 2> >(drop_version_warning)

status=0
for c in cohort_a cohort_b; do
  echo "== $c.phased.vcf"
  grep -v '^##' "$work/out/$c.phased.vcf"
  if ! diff -u "$here/expected/$c.phased.vcf" "$work/out/$c.phased.vcf" >/dev/null; then
    echo "!! $c.phased.vcf differs from examples/expected/$c.phased.vcf" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "The outputs match examples/expected/."
exit $status
