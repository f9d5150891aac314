#!/usr/bin/env bash
# Runs workflow/Snakefile with the SLURM profile on the real cluster that
# tests/cluster/slurm.sh started in $BRELTAPHASE_CLUSTER_DIR (exit 77, skipped, without one):
# every gathered output equals one run over the whole inputs; every shard is a job that sacct
# reports COMPLETED with the cpus, memory and time limit of the config, in the account and
# partition given, with its scheduler log under the output directory; only shards are jobs,
# and they ran on both nodes; jobs read the shard list, never the inputs' indexes. An input
# damaged inside one contig fails that shard's job and the run, with the plugin's message in
# the shard's log.
# Usage: tests/workflow/cluster.sh <directory holding breltaphase.so>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"
snakefile=$(cd "$here/../../workflow" && pwd)/Snakefile
profile=$(dirname "$snakefile")/profiles/slurm
plugins=$(cd "${1:?directory holding breltaphase.so}" && pwd)
cluster=${BRELTAPHASE_CLUSTER_DIR:-}
if [ -z "$cluster" ]; then
  echo "BRELTAPHASE_CLUSTER_DIR is not set: no cluster to run on (tests/cluster/run.sh starts one)"
  exit 77
fi
# shellcheck disable=SC1091 # written by tests/cluster/slurm.sh start
. "$cluster/env"
scontrol ping >/dev/null || { echo "FAIL: no cluster answers in $cluster" >&2; exit 1; }
export USER=${USER:-$(id -un)}
# On the shared file system, as a cluster's working directory would be.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

make_inputs

# jobs <case> <sacct field>...: the jobs of the case (named in their comment, from the config's
# slurm_extra), one line each, fields separated by '|'.
jobs() {
  local case=$1
  shift
  sacct -X -P -n -S now-1hour --format="WorkDir%300,Comment%100,$(IFS=,; echo "$*")" \
    | awk -F'|' -v dir="$work" -v name="$case" '$1 == dir && $2 == name' | cut -d'|' -f3-
}

# run_profile <case> <log>: the workflow through sbatch and sacct; Python processes of jobs note
# the indexes and shard lists they open (cluster/sitecustomize.py).
run_profile() {
  OPENED_LOG=$work/$1.opened PYTHONPATH=$here/cluster BCFTOOLS_PLUGINS=$plugins \
    timeout 240 snakemake -s "$snakefile" --profile "$profile" --configfile "$1.yaml" --latency-wait 5 \
    --default-resources slurm_account=acct slurm_partition=main >"$2" 2>&1
}

case=shards_on_two_nodes
mkdir -p "$case/single"
plugin --no-version -d dups.tsv --flipped-regs flipped.txt -O b --suffix .phased --force-samples \
  -o "$case/single" a.vcf.gz b.bcf
write_config "$case" "a.vcf.gz b.bcf" b 1000 csi .phased "mem_mb: 700" "runtime: 7" "slurm_extra: --comment=$case"
n_shards=10
if run_profile "$case" "$case.log"; then
  check_outputs "$case" "a.vcf.gz b.bcf" "a.phased.bcf b.phased.bcf" csi
  jobs "$case" JobName JobID State ReqCPUS ReqMem Timelimit Account Partition NodeList >"$case.jobs"
  got=$(grep -c '^snakejob_shard_' "$case.jobs" || true)
  [ "$got" -eq "$n_shards" ] && [ "$(wc -l <"$case.jobs")" -eq "$n_shards" ] \
    || fail "$(wc -l <"$case.jobs") jobs, $got of them shards, expected the $n_shards shards alone: $(cat "$case.jobs")"
  while IFS='|' read -r name id state cpus mem limit account partition node; do
    [ "$state|$cpus|$mem|$limit|$account|$partition" = "COMPLETED|2|700M|00:07:00|acct|main" ] \
      || fail "job $id ($name) on $node: $state, $cpus cpus, $mem, $limit, account $account, partition $partition"
    [ -s "$case/wf/logs/slurm/$name-$id.log" ] || fail "job $id has no scheduler log under the output directory"
  done <"$case.jobs"
  nodes=$(cut -d'|' -f9 "$case.jobs" | sort -u | paste -sd' ')
  [ "$nodes" = "node1 node2" ] || fail "the shards ran on $nodes, expected node1 and node2"
  [ -z "$(find .snakemake/slurm_logs -type f 2>/dev/null)" ] || fail "scheduler logs under .snakemake"
  # Each job parses the Snakefile in two processes (the job and its step).
  opened=$(cat "$case".opened.* 2>/dev/null || true)
  [ "$(grep -c 'shards.json$' <<<"$opened")" -ge $((2 * n_shards)) ] || fail "jobs did not read the shard list: $opened"
  ! grep -qE '\.(csi|tbi)$' <<<"$opened" || fail "jobs read the inputs' indexes: $(grep -E '\.(csi|tbi)$' <<<"$opened" | sort -u)"
else
  cat "$case.log" >&2
  fail "the workflow failed"
fi

# x.vcf.gz: a.vcf with each contig's records in BGZF blocks of their own, and one byte of the
# compressed chr2 block turned after indexing. The index stays valid, so only chr2's shard
# (the second of one shard per contig) reads the damage.
case=damaged_contig
{ grep '^#' a.vcf; awk -F'\t' '$1 == "chr1"' a.vcf; } | bgzip >x1.gz
awk -F'\t' '$1 == "chr2"' a.vcf | bgzip >x2.gz
awk -F'\t' '$1 == "HLA-A*01:01"' a.vcf | bgzip >x3.gz
cat x1.gz x2.gz x3.gz >x.vcf.gz && tabix -p vcf x.vcf.gz
python3 - "$(stat -c %s x1.gz)" <<'PY'
import sys
with open("x.vcf.gz", "r+b") as f:
    f.seek(int(sys.argv[1]) + 100)
    byte = f.read(1)[0]
    f.seek(-1, 1)
    f.write(bytes([byte ^ 0xFF]))
PY
touch x.vcf.gz.tbi
write_config "$case" x.vcf.gz b 0 csi .phased "slurm_extra: --comment=$case"
message="Error: failed to read x.vcf.gz: truncated or corrupt compressed data"
if run_profile "$case" "$case.log"; then
  fail "the workflow ran"
else
  grep -qxF "$message" "$case/wf/shards/00001.log" \
    || fail "no '$message' in the shard's log: $(cat "$case/wf/shards/00001.log" 2>&1)"
  [ ! -e "$case/wf/x.phased.bcf" ] || fail "an output was gathered"
  jobs "$case" JobName JobID State >"$case.jobs"
  # The job of shard 00001, known by its scheduler log, failed; whether a neighbour's read-ahead
  # trips over the damage too is htslib's affair.
  shard_job=$(grep -l 'shard=00001' "$case"/wf/logs/slurm/*.log | sed 's|.*/||; s|\.log$||')
  grep -qxF "${shard_job/-/|}|FAILED" "$case.jobs" || fail "the job of shard 00001 did not fail: $(cat "$case.jobs")"
  ! grep -vE '\|(COMPLETED|FAILED|CANCELLED.*)$' "$case.jobs" || fail "jobs left unfinished"
fi

[ $failures -eq 0 ] && echo "The SLURM profile ran every shard on the cluster, and outputs match single runs."
exit $((failures > 0))
