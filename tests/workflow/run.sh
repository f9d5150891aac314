#!/usr/bin/env bash
# Runs workflow/Snakefile on small cohorts, split into chunks smaller than a contig, and checks
# that every gathered output is exactly what one run of the plugin over the whole inputs writes
# (header and records), with its index, that every output keeps its input's own record order,
# and that the chunks were really used; that the MultiQC page sums the shards' reports; and
# checks the refusals that come before any job. The
# SLURM profile is tested on a real cluster by cluster.sh.
# Usage: tests/workflow/run.sh <directory holding breltaphase.so>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"
workflow_dir=$(cd "$here/../../workflow" && pwd)
snakefile=$workflow_dir/Snakefile
plugins=$(cd "${1:?directory holding breltaphase.so}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

make_inputs
# A cohort without records: its shards are headers only.
bcftools view --no-version -h -Ob -o e.bcf b.vcf && bcftools index e.bcf

# contigs <src.vcf> <out> <contig>...: the records of the named contigs of src, in that order,
# as an indexed BCF (or VCF.gz with a tabix index when out ends in .vcf.gz).
contigs() {
  local src=$1 out=$2
  shift 2
  { grep '^#' "$src"; for c in "$@"; do awk -F'\t' -v c="$c" '$1 == c' "$src"; done; } >"$out.vcf"
  case $out in
    *.vcf.gz) bcftools view --no-version -Oz -o "$out" "$out.vcf" && bcftools index -t "$out" ;;
    *) bcftools view --no-version -Ob -o "$out" "$out.vcf" && bcftools index "$out" ;;
  esac
}
hla='HLA-A*01:01'
contigs a.vcf c.vcf.gz chr2 "$hla"   # lacks the first contig, which b.bcf holds
contigs a.vcf u.bcf chr2 "$hla" chr1 # records not in header order
contigs a.vcf p.bcf chr1 chr2        # p, q and r order chr1, chr2 and HLA in a cycle
contigs a.vcf q.bcf chr2 "$hla"
contigs a.vcf r.bcf "$hla" chr1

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
  "one_bcf_not_header_order|u.bcf|b|1000|csi|.phased|10|u.phased.bcf|local"
  "first_lacks_first_contig|c.vcf.gz b.bcf|b|1000|csi|.phased|10|c.phased.bcf b.phased.bcf|local"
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

  # One case names the plugin directory in the config, the others in the environment; one
  # keeps its shards.
  extra=() env_plugins=$plugins
  [ "$case" = two_bcf ] && extra=("bcftools_plugins: $plugins" "keep_shards: true") && env_plugins=
  write_config "$case" "$inputs" "$otype" "$chunk" "$index" "$suffix" "${extra[@]}"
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
  kept=$(find "$case/wf/shards" -mindepth 2 -type f | wc -l)
  expected_kept=0
  [ "$case" = two_bcf ] && expected_kept=$((n_shards * ${#out[@]}))
  [ "$kept" -eq "$expected_kept" ] || fail "$kept shard pieces left, expected $expected_kept"
  check_outputs "$case" "$inputs" "$outputs" "$index"
done

# The phasing must really have turned genotypes, or the comparisons above prove little.
turned=$(diff <(bcftools view -H a.vcf.gz) <(bcftools view -H two_bcf/single/a.phased.bcf) | grep -c '^>' || true)
case=fixture; [ "$turned" -gt 50 ] || fail "only $turned records of a.vcf.gz were changed by the plugin"

# With multiqc: true, a report per shard and one MultiQC page: its members' counts, summed over
# the shards, are those of one report over the whole inputs (the counts are per site). multiqc
# runs through multiqc_command, without the sanitizer runtimes that a sanitizer build's test gives
# bcftools.
case=multiqc
if command -v multiqc >/dev/null; then
  printf '#!/bin/sh\nexec env -u LD_PRELOAD multiqc "$@"\n' >multiqc-plain && chmod +x multiqc-plain
  write_config "$case" "a.vcf.gz b.bcf" b 1000 csi .phased "multiqc: true" "multiqc_window: 20" \
    "multiqc_command: $work/multiqc-plain"
  if BCFTOOLS_PLUGINS=$plugins snakemake -s "$snakefile" --cores 4 --configfile "$case.yaml" -q >"$case.log" 2>&1; then
    BCFTOOLS_PLUGINS=$plugins bcftools +breltaphase-stats -d dups.tsv --flipped-regs flipped.txt --force-samples \
      -o "$case.single.tsv" a.vcf.gz b.bcf 2> >(drop_version_warning)
    # sample, input, informative, agree, disagree, turned
    awk -F'\t' '$1 == "MEM" { print $3, $4, $5, $6, $7, $8 }' "$case.single.tsv" | sort >"$case.expected"
    awk -F'\t' 'NR > 1 { print $3, $4, $5, $6, $7, $8 }' "$case/wf/multiqc_data/multiqc_breltaphase_members.txt" |
      sort >"$case.got"
    [ -s "$case.expected" ] && diff "$case.expected" "$case.got" >&2 || fail "MultiQC's members differ from one report"
    n_reports=$(find "$case/wf/concordance" -name '*.tsv' | wc -l)
    [ "$n_reports" -eq 10 ] || fail "$n_reports shard reports, expected 10"
    grep -q 'id="breltaphase-groups"' "$case/wf/multiqc_report.html" || fail "the page has no breltaphase section"
  else
    cat "$case.log" "$case"/wf/logs/multiqc.log "$case"/wf/concordance/*.log >&2 || true
    fail "the workflow failed"
  fi
else
  echo "multiqc not found: the workflow's MultiQC page is not tested"
fi

# Refusals before any job runs: no output directory appears, and the message is the
# workflow's own, or for contig orders exactly the one that a single run stops with.
# case | inputs | extra config line | environment | submit | one run refuses | message
refusals=(
  "unindexed|plain.vcf|||local||cannot read the index of plain.vcf (index it with \`bcftools index\`)"
  "opposite_orders|a.vcf.gz u.bcf|||local|yes|Error: the inputs a.vcf.gz and u.bcf order chr1 and chr2 differently; sort one of them or give the order with -r/-R"
  "order_cycle|p.bcf q.bcf r.bcf|||local|yes|Error: the inputs p.bcf and r.bcf order chr1 and $hla differently; sort one of them or give the order with -r/-R"
  "unknown_key|a.vcf.gz|chunksize: 5||local||Additional properties are not allowed ('chunksize' was unexpected)"
  "bad_output_type|a.vcf.gz|output_type: x||local||'x' does not match '^[ubvz][0-9]?\$'"
  "no_user|a.vcf.gz||-u USER|slurm||USER is not set, and the SLURM executor needs it to find your account: export USER=\$(id -un)"
)
cp a.vcf plain.vcf
# The refusals need no cluster (tests/workflow/cluster.sh runs the SLURM profile on a real one):
# a stand-in sbatch notes any job that a refusal let through, on any machine.
export SLURM_STANDIN=$work/slurm
mkdir -p "$SLURM_STANDIN"
for row in "${refusals[@]}"; do
  IFS='|' read -r case inputs line env_opts submit single message <<<"$row"
  if [ -n "$single" ]; then
    # shellcheck disable=SC2086 # inputs is a list of files
    status=0 && BCFTOOLS_PLUGINS=$plugins bcftools +breltaphase --no-version -d dups.tsv --force-samples \
      -o "$case.single" $inputs 2>"$case.single.err" || status=$?
    said=$(drop_version_warning <"$case.single.err" 2>&1)
    [ "$status" -eq 255 ] && [ "$said" = "$message" ] || fail "one run ended with status $status saying: $said"
  fi
  write_config "$case" "$inputs" b 1000 csi .phased ${line:+"$line"}
  run=(--cores 1)
  [ "$submit" = slurm ] && run=(--profile "$workflow_dir/profiles/slurm")
  # shellcheck disable=SC2086 # env_opts is a list of options
  if env $env_opts PATH="$here/slurm:$PATH" snakemake -s "$snakefile" "${run[@]}" --configfile "$case.yaml" \
       >"$case.log" 2>&1; then
    fail "the workflow ran"
  fi
  grep -qF -- "$message" "$case.log" || { cat "$case.log" >&2; fail "no message '$message'"; }
  [ ! -e "$case" ] || fail "$case/ was created"
done
[ ! -e "$SLURM_STANDIN/sbatch.calls" ] || fail "a job was submitted"

[ $failures -eq 0 ] && echo "All workflow outputs match single runs."
exit $((failures > 0))
