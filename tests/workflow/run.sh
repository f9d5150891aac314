#!/usr/bin/env bash
# Runs workflow/Snakefile on two small cohorts, split into chunks smaller than a contig, and
# checks that every gathered output is exactly what one run of the plugin over the whole
# inputs writes (header and records), with its index, and that the chunks were really used.
# Usage: tests/workflow/run.sh <directory holding breltaphase.so>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/host_warning.sh"
snakefile=$(cd "$here/../../workflow" && pwd)/Snakefile
plugins=$(cd "${1:?directory holding breltaphase.so}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/make_inputs.py" .
bcftools view --no-version -Oz -o a.vcf.gz a.vcf && bcftools index a.vcf.gz
bcftools view --no-version -Ob -o b.bcf b.vcf && bcftools index b.bcf
# A cohort without records: its shards are headers only.
bcftools view --no-version -h -Ob -o e.bcf b.vcf && bcftools index e.bcf

plugin() {
  BCFTOOLS_PLUGINS="$plugins" bcftools +breltaphase "$@" 2> >(drop_version_warning)
}

failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

# case | inputs | output_type | chunk_size | index | suffix | shards | outputs | how jobs run
# Shards: chr1 is 5000 long, chr2 3000 and HLA-A*01:01 1500 (b.bcf has no HLA-A*01:01).
# "cluster" starts every job as its own snakemake process through a job script, as a
# scheduler would, instead of inside the main process.
cases=(
  "two_bcf|a.vcf.gz b.bcf|b|1000|csi|.phased|10|a.phased.bcf b.phased.bcf|local"
  "two_vcfgz_tbi|a.vcf.gz b.bcf|z3|700|tbi|.ph|16|a.ph.vcf.gz b.ph.vcf.gz|local"
  "one_vcf_whole_contigs|a.vcf.gz|v|0|none|.phased|3|a.phased.vcf|local"
  "one_bcf|b.bcf|u|500|csi|.phased|16|b.phased.bcf|local"
  "two_vcfgz_cluster|a.vcf.gz b.bcf|z|2000|csi|.phased|6|a.phased.vcf.gz b.phased.vcf.gz|cluster"
  "one_empty|a.vcf.gz e.bcf|b|1000|csi|.phased|10|a.phased.bcf e.phased.bcf|local"
  "all_empty|e.bcf|b|1000|csi|.phased|1|e.phased.bcf|local"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case inputs otype chunk index suffix n_shards outputs how <<<"$row"
  read -r -a in <<<"$inputs"
  read -r -a out <<<"$outputs"
  mkdir -p "$case/single"

  # The reference: one run over the whole inputs.
  # --force-samples: one cohort alone lacks the other's duplicates.
  opts=(--no-version -d dups.tsv --flipped-regs flipped.txt -O "$otype" --suffix "$suffix" --force-samples)
  if [ ${#in[@]} -eq 1 ]; then
    plugin "${opts[@]}" -o "$case/single/${out[0]}" "${in[@]}"
  else
    plugin "${opts[@]}" -o "$case/single" "${in[@]}"
  fi

  {
    echo "inputs: [$(IFS=,; echo "${in[*]}")]"
    echo "duplicates: dups.tsv"
    echo "flipped_regs: flipped.txt"
    echo "output_type: $otype"
    echo "chunk_size: $chunk"
    echo "index: $index"
    echo "suffix: '$suffix'"
    echo "outdir: $case/wf"
    echo "threads: 2"
    echo "force_samples: true"
    # One case names the plugin directory in the config, the others in the environment.
    [ "$case" = two_bcf ] && echo "bcftools_plugins: $plugins"
  } >"$case.yaml"
  env_plugins=$plugins
  [ "$case" = two_bcf ] && env_plugins=
  run=(--cores 4)
  [ "$how" = cluster ] && run=(--cluster-sync bash --jobs 4 --latency-wait 1)
  if ! BCFTOOLS_PLUGINS=$env_plugins snakemake -s "$snakefile" "${run[@]}" --configfile "$case.yaml" -q \
       >"$case.log" 2>&1; then
    cat "$case.log" "$case"/wf/shards/*.log >&2 || true
    fail "the workflow failed"
    continue
  fi

  got=$(find "$case/wf/shards" -name '*.log' | wc -l)
  [ "$got" -eq "$n_shards" ] || fail "$got shards, expected $n_shards"
  for i in "${!out[@]}"; do
    name=${out[$i]}
    result=$case/wf/$name
    if ! diff <(bcftools view --no-version "$case/single/$name") <(bcftools view --no-version "$result") >"$case.diff"; then
      fail "$name differs from one run:"; head -20 "$case.diff" >&2
    fi
    # Every record of the input, once: none lost between chunks, none written twice.
    n_records=$(bcftools view -H "$result" | wc -l)
    n_input=$(bcftools view -H "${in[$i]}" | wc -l)
    [ "$n_records" -eq "$n_input" ] || fail "$name holds $n_records records, ${in[$i]} $n_input"
    case $index in
      none) [ -z "$(ls "$result".* 2>/dev/null)" ] || fail "$name has an index file" ;;
      *) [ -f "$result.$index" ] && [ "$(bcftools index -n "$result" 2>/dev/null)" -eq "$n_records" ] \
           || fail "$name has no $index index counting its $n_records records" ;;
    esac
  done
done

# The phasing must really have turned genotypes, or the comparison above proves little.
turned=$(diff <(bcftools view -H a.vcf.gz) <(bcftools view -H two_bcf/single/a.phased.bcf) | grep -c '^>' || true)
case=fixture; [ "$turned" -gt 50 ] || fail "only $turned records of a.vcf.gz were changed by the plugin"

# An input without an index stops the workflow before any job runs, naming the input.
case=unindexed
cp a.vcf plain.vcf
printf 'inputs: [plain.vcf]\nduplicates: dups.tsv\noutdir: unindexed\n' >unindexed.yaml
if snakemake -s "$snakefile" --cores 1 --configfile unindexed.yaml -q >unindexed.log 2>&1; then
  fail "the workflow ran on an input without an index"
fi
grep -q 'cannot read the index of plain.vcf' unindexed.log || { cat unindexed.log >&2; fail "no message naming plain.vcf"; }
[ ! -e unindexed ] || fail "outputs were created"

[ $failures -eq 0 ] && echo "All workflow outputs match single runs."
exit $((failures > 0))
