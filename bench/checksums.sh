#!/usr/bin/env bash
# One checksum per output of both plugins over generated data, so that two builds can be shown to
# write the same bytes: bench/checksums.sh PLUGIN_DIR GENERATE [WORK_DIR] > sums.txt, then diff.
#
# PLUGIN_DIR holds breltaphase.so and breltaphase-stats.so; GENERATE is bench/generate (a build
# with -DBRELTAPHASE_BENCH=ON). The data: two sizes, both ways of storing phased genotypes, shift
# values of every width or of 8 bits only (--narrow-shifts; the rows named "narrow"); the runs:
# few, all and three duplicates, one and two inputs, with and without flipped regions, -Ou and
# -Ov, and the concordance report (with windows and its flipped-regions output).
set -euo pipefail
plugins=$(cd "$1" && pwd)
generate=$2
work=${3:-$(mktemp -d)}
mkdir -p "$work"
export BCFTOOLS_PLUGINS=$plugins

datasets=()
for size in "40 3000" "300 600"; do
    set -- $size
    for gt in vcf both; do
        for width in wide narrow; do
            d=$work/data/S$1_M$2_$gt\_$width
            if [ ! -e "$d/done" ]; then
                mkdir -p "$d"
                "$generate" -s "$1" -m "$2" -c 3 --gt "$gt" $([ $width = narrow ] && echo --narrow-shifts) \
                    -o "$d" > /dev/null
                touch "$d/done"
            fi
            datasets+=("$d")
        done
    done
done

# One line per run: name, then the command's arguments after the plugin's name.
runs=$work/runs.txt
: > "$runs"
for d in "${datasets[@]}"; do
    name=$(basename "$d")
    for flip in none flipped; do
        fl=()
        [ $flip = flipped ] && fl=(--flipped-regs "$d/flipped.tsv")
        for dups in few all three; do
            for t in u v; do
                echo "$name.$dups.1.$flip.$t +breltaphase --no-version -d $d/dups_$dups\_1.tsv ${fl[*]} -O$t -o @OUT@ $d/a.bcf" >> "$runs"
            done
            echo "$name.$dups.1.$flip.stats +breltaphase-stats -d $d/dups_$dups\_1.tsv ${fl[*]} --window 20 --flipped-out @OUT@.found -o @OUT@ $d/a.bcf" >> "$runs"
        done
        for dups in few all; do
            for t in u v; do
                echo "$name.$dups.2.$flip.$t +breltaphase --no-version -d $d/dups_$dups\_2.tsv ${fl[*]} -O$t -o @OUT@ $d/a.bcf $d/b.bcf" >> "$runs"
            done
            echo "$name.$dups.2.$flip.stats +breltaphase-stats -d $d/dups_$dups\_2.tsv ${fl[*]} -o @OUT@ $d/a.bcf $d/b.bcf" >> "$runs"
        done
    done
done

run_one() {
    local name=$1 out=$2
    shift 2
    mkdir -p "$out"
    local args=("${@//@OUT@/$out/o}")
    # With two inputs -o is a directory.
    if [ "${args[-1]##*/}" = b.bcf ] && [ "$1" = +breltaphase ]; then args=("${@//@OUT@/$out}"); fi
    bcftools "${args[@]}" 2> "$out/stderr" || { echo "$name failed" >&2; cat "$out/stderr" >&2; return 1; }
    (cd "$out" && for f in $(ls | grep -v '^stderr$' | sort); do echo "$(md5sum < "$f" | cut -c1-32)  $name/$f"; done)
}
export -f run_one
while read -r name rest; do echo "$name $work/out/$name $rest"; done < "$runs" |
    xargs -P "${JOBS:-6}" -L 1 bash -c 'run_one "$@"' _ | sort -k2
