#!/bin/bash
# Hostile files made by tests/fixtures/gen_hostile_pdfs.py (outlines 100,000
# levels deep, a root claiming 2^31-1 pages, a million references to one
# page, arrays and dictionaries nested 100,000 levels, trees that loop or
# list one node twice per level, a ByteRange of 120,000 pairs, operands of
# megabytes) through every vpdftool command that opens a PDF: each ends with a result or an error, never a
# signal or the hang guard, and below 1 GB of peak memory. Then what the
# bounded walks give: the outline is cut at its depth limit, verification
# finds the one page of the absurd trees, and the signature with 120,000
# pairs is listed.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
fx="$work/fx"
python3 "$VPDF_SRC/tests/fixtures/gen_hostile_pdfs.py" "$fx" || exit 1

commands=("info" "toc" "text @ 1" "render @ 1 1 0 OUT.png" "render-all @ 72" "verify" "sigtree"
    "saveas @ OUT.pdf" "page-elements @ 1")
limit_kb=$((1024 * 1024))

# run ID FILE COMMAND: runs one command over one file ("@" stands for the
# file, which otherwise comes first) and records its end.
run() {
    local id=$1 file=$2 cmd=$3 args=() a
    read -r -a words <<<"$cmd"
    args=("${words[0]}")
    [[ " ${words[*]} " == *" @ "* ]] || args+=("$file")
    for a in "${words[@]:1}"; do
        case $a in
        @) args+=("$file") ;;
        OUT.*) args+=("$work/$id.${a#OUT.}") ;;
        *) args+=("$a") ;;
        esac
    done
    /usr/bin/time -f %M -o "$work/$id.mem" timeout 60 "$tool" "${args[@]}" >"$work/$id.out" 2>"$work/$id.err"
    echo $? >"$work/$id.rc"
}

# Two at a time: the slow ones read files of megabytes.
jobs=0
n=0
for f in "$fx"/*.pdf; do
    for c in "${commands[@]}"; do
        n=$((n + 1))
        echo "$(basename "$f" .pdf): $c" >"$work/job$n.what"
        run "job$n" "$f" "$c" &
        jobs=$((jobs + 1))
        if [ $jobs -ge 2 ]; then
            wait -n
            jobs=$((jobs - 1))
        fi
    done
done
wait

for ((i = 1; i <= n; i++)); do
    what=$(cat "$work/job$i.what")
    rc=$(cat "$work/job$i.rc")
    mem=$(tail -n 1 "$work/job$i.mem")
    if [ "$rc" -eq 124 ] || [ "$rc" -ge 128 ]; then
        bad "$what ended with $rc: $(tail -n 3 "$work/job$i.err")"
    fi
    if ! [[ "$mem" =~ ^[0-9]+$ ]] || [ "$mem" -ge $limit_kb ]; then
        bad "$what peak memory $mem KB"
    fi
done

# out FILE COMMAND: the output of that run.
out() {
    local i
    for ((i = 1; i <= n; i++)); do
        if [ "$(cat "$work/job$i.what")" = "$1: $2" ]; then
            cat "$work/job$i.out" "$work/job$i.err"
            return
        fi
    done
}

# The outline keeps its first 64 levels and says where it cut.
toc=$(out outline_deep toc)
check "deep outline listed" grep -q '^has_outline: yes' <<<"$toc"
check "deep outline cut at 64 levels" test "$(grep -c '^ *L[0-9]* \[' <<<"$toc")" = 64
check "deep outline cut traced" grep -q 'outline nested deeper than 64 levels' <<<"$toc"
check "outline cycle ends" grep -q '^A \[' <<<"$(out outline_cycle toc)"

# Verification walks the objects, not the claims: one page, no signature.
for f in count_max million_refs pages_cycle; do
    check "$f verify" grep -qx 'signatures: 0' <<<"$(out $f verify)"
done

# A ByteRange of 120,000 pairs is listed (its time is bounded above).
check "byterange listed" grep -qx 'signatures: 1' <<<"$(out byterange_120k verify)"

# Trees that list one node twice per level are read once per node.
check "dag page labels" grep -qx 'label\[1\]: i' <<<"$(out dag_trees info)"

# The deep name tree is cut with a trace line; the page still counts.
check "deep name tree cut" grep -q 'name tree nested deeper than 64 levels' <<<"$(out deep_names info)"
exit $fail
