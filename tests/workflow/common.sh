# shellcheck shell=bash
# Sourced by the workflow's tests: running the plugin, writing a workflow config, and checking
# gathered outputs against one run. Needs $plugins (the directory holding breltaphase.so), and
# $case naming the case that fail() reports; fail() counts in $failures.
# shellcheck source=../support/host_warning.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/host_warning.sh"
failures=0

plugin() {
  BCFTOOLS_PLUGINS="$plugins" bcftools +breltaphase "$@" 2> >(drop_version_warning)
}
positions() { bcftools query -f '%CHROM\t%POS\n' "$1"; }

fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

# make_inputs: the generated cohort in the current directory, as a.vcf.gz and b.bcf, indexed.
make_inputs() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/make_inputs.py" .
  bcftools view --no-version -Oz -o a.vcf.gz a.vcf && bcftools index a.vcf.gz
  bcftools view --no-version -Ob -o b.bcf b.vcf && bcftools index b.bcf
}

# write_config <case> <inputs> <output_type> <chunk_size> <index> <suffix> [key: value]...
write_config() {
  local case=$1 inputs=$2 otype=$3 chunk=$4 index=$5 suffix=$6
  shift 6
  {
    echo "inputs: [${inputs// /,}]"
    echo "duplicates: dups.tsv"
    echo "flipped_regs: flipped.txt"
    echo "output_type: $otype"
    echo "chunk_size: $chunk"
    echo "index: $index"
    echo "suffix: '$suffix'"
    echo "outdir: $case/wf"
    echo "threads: 2"
    echo "force_samples: true"
    printf '%s\n' "$@"
  } >"$case.yaml"
}

# check_outputs <case> <inputs> <outputs> <index>: every output against one run over the whole
# inputs, and in its input's record order.
check_outputs() {
  local case=$1 index=$4 i name result n_records
  read -r -a in <<<"$2"
  read -r -a out <<<"$3"
  for i in "${!out[@]}"; do
    name=${out[$i]}
    result=$case/wf/$name
    diff <(bcftools view --no-version "$case/single/$name") <(bcftools view --no-version "$result") >"$case.diff" \
      || { fail "$name differs from one run:"; head -20 "$case.diff" >&2; }
    # Every record of the input, once and at its place in the input: none lost between chunks,
    # none written twice, no contig moved. (Records at one position may be paired up in
    # another order across inputs.)
    cmp -s <(positions "${in[$i]}") <(positions "$result") || fail "$name is not in the order of ${in[$i]}"
    n_records=$(bcftools view -H "$result" | wc -l)
    case $index in
      none) [ -z "$(ls "$result".* 2>/dev/null)" ] || fail "$name has an index file" ;;
      *) [ -f "$result.$index" ] && [ "$(bcftools index -n "$result" 2>/dev/null)" -eq "$n_records" ] \
           || fail "$name has no $index index counting its $n_records records" ;;
    esac
  done
}
