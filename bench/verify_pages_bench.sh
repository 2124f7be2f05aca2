#!/bin/bash
# Verification cost in the number of pages: a document of PAGES pages that
# all draw through one shared font object, signed by Alice; an update then
# writes that font object anew (same value), and Bob signs. Every page of
# Alice's revision then reaches an object a later revision redefined, so
# the comparison of the revisions walks every page of both (and draws
# none: the font reads the same). Measured for 10,000 and 40,000 pages,
# vpdftool verify and wf-verify side by side with pdfsig -nocert (which
# checks the signatures' digests and PKCS#7 but not the revisions), CPU
# seconds, medians of RUNS runs (default 3).
#
# Exits 1 when verifying 40,000 pages takes more than 5 s, or more than
# 5 times the time of 10,000 pages (the cost is to grow with the pages, not
# faster).
#
# usage: bench/verify_pages_bench.sh [BUILD_DIR] (default: build)
set -u
RUNS=${RUNS:-3}
. "$(dirname "$0")/bench_common.bash"
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
export VPDF_REGISTRY="$work/reg" VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null
sign() {
    "$bin/vpdftool" sign "$1" "$2" --key "$work/pki/signer.key" --cert "$work/pki/signer.pem" --subfilter 1 \
        --page 1 --rect "$3",100,44,44 >/dev/null || { echo "signing $1 failed"; exit 2; }
}
for n in 10000 40000; do
    python3 "$src/bench/make_shared_font_pdf.py" base "$work/base$n.pdf" "$n"
    sign "$work/base$n.pdf" "$work/alice$n.pdf" 100
    python3 "$src/bench/make_shared_font_pdf.py" rewrite "$work/alice$n.pdf" "$work/font$n.pdf"
    sign "$work/font$n.pdf" "$work/doc$n.pdf" 200
    count=$(pdfsig -nocert "$work/doc$n.pdf" 2>/dev/null | grep -c 'Signature is Valid.')
    [ "$count" -eq 2 ] || { echo "$n pages: pdfsig finds $count valid signatures, want 2"; exit 2; }
done

header
fail=0
declare -A took
for n in 10000 40000; do
    for k in verify wf-verify; do
        ours="'$bin/vpdftool' $k '$work/doc$n.pdf'"
        [ $k = verify ] && ours="$ours --trust '$work/pki/root.pem'"
        read -r ot om pt pm on pn < <(measure "$ours" "pdfsig -nocert '$work/doc$n.pdf'") ||
            { echo "$k $n pages: a command failed"; exit 2; }
        took[$k$n]=$ot
        printf '%-34s %9s %9s %10s %10s %6s %9s\n' "$k $n pages" "$ot" "$pt" "$om" "$pm" "$(quotient "$ot" "$pt")" \
            "$(quotient "$on" "$pn")"
    done
done
echo
for k in verify wf-verify; do
    growth=$(awk "BEGIN { printf \"%.2f\", ${took[${k}40000]} / ${took[${k}10000]} }")
    echo "$k: 40,000 pages take $growth times the time of 10,000 (${took[${k}40000]} s)"
    awk "BEGIN { exit !(${took[${k}40000]} > 5.0 || $growth > 5.0) }" && fail=1
done
# What the verdicts are: Alice's revision is followed by an unsigned
# update, so she reads -90 by the gap between the signatures; Bob reads 1.
"$bin/vpdftool" wf-verify "$work/doc40000.pdf" | awk '/^status:/ { printf "status %s\n", $2 }'
exit $fail
