#!/bin/bash
# Many signatures on one page: a one-page document signed COUNTS times
# (default "100 200 400 700"; each signing appends a revision with a new
# field on page 1), verified by `vpdftool verify` and `vpdftool wf-verify`
# (the verification entry, every later revision compared with the one
# before it) against `pdfsig -no-ocsp`. Prints both times, both peak
# resident sizes, and how many signatures each found valid.
#
# Each signing rewrites the page's annotation list and the form's field
# list, so the file grows with the square of the count (about 80 MB at 700);
# it is generated here, not in the tests.
#
# Exits 1 when a signature does not read valid (pdfsig finds them all
# valid), when wf-verify takes more than half pdfsig's CPU time at the
# largest count, when the peak at the largest count exceeds 100 MB, or when
# the peak grows faster than the file between the smallest and the largest
# count.
#
# usage: bench/verify_many_bench.sh [BUILD_DIR]   (COUNTS, RUNS in the
# environment; RUNS defaults to 1 here: each run takes seconds)
set -u
RUNS=${RUNS:-1}
. "$(dirname "$0")/bench_common.bash"
counts=${COUNTS:-"100 200 400 700"}
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$src/bench/make_big_pdf.py" "$work/cur.pdf" 0.02 1
last=$(echo $counts | awk '{ print $NF }')
first=$(echo $counts | awk '{ print $1 }')
for i in $(seq "$last"); do
    "$bin/vpdftool" sign "$work/cur.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
        --cert "$work/pki/signer.pem" --subfilter 1 --page 1 --rect $((20 + i % 5 * 110)),$((100 + i / 5 % 6 * 110)),40,40 \
        >/dev/null || { echo "signing $i failed"; exit 2; }
    mv "$work/next.pdf" "$work/cur.pdf"
    for n in $counts; do
        [ "$i" = "$n" ] && cp "$work/cur.pdf" "$work/sig$n.pdf"
    done
done

export VPDF_REGISTRY="$work/reg" VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null

fail=0
header
declare -A peak size
for n in $counts; do
    size[$n]=$(stat -c %s "$work/sig$n.pdf")
    # pdfsig's time grows with the square of the count: it runs once per
    # count, beside the verification entry; verify is measured alone.
    pair "wf-verify $n signatures" \
        "'$bin/vpdftool' wf-verify '$work/sig$n.pdf'" \
        "pdfsig -no-ocsp '$work/sig$n.pdf'"
    peak[$n]=$ours_peak
    # Each signature's revision is compared with the next one: CPU time
    # at most half pdfsig's at the largest count.
    [ "$n" = "$last" ] && over 0.5 && { echo "  over 0.5 times pdfsig's time"; fail=1; }
    read -r vt vm < <(once "'$bin/vpdftool' verify '$work/sig$n.pdf' --trust '$work/pki/root.pem'")
    printf '%-34s %9s %9s %10s %10s\n' "verify $n signatures" "$vt" "" "$vm" ""
    [ "$vm" -gt "${peak[$n]}" ] && peak[$n]=$vm
    valid=$("$bin/vpdftool" wf-verify "$work/sig$n.pdf" 2>/dev/null | grep -c '^status: 1$')
    printf '  %d signatures, %d bytes: valid by wf-verify %d of %d\n' "$n" "${size[$n]}" "$valid" "$n"
    [ "$valid" = "$n" ] || fail=1
done
growth=$(awk "BEGIN { printf \"%.2f\", (${peak[$last]} / ${peak[$first]}) / (${size[$last]} / ${size[$first]}) }")
echo "peak growth against file growth from $first to $last signatures: $growth"
awk "BEGIN { exit !($growth > 1.0) }" && fail=1
[ "${peak[$last]}" -gt 102400 ] && { echo "peak above 100 MB"; fail=1; }
exit $fail
