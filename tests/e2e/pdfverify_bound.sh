#!/bin/bash
# Verdicts given under the memory bound: a document signed six times, every
# signature valid, verified by verify, wf-verify and sigtree with the
# engine's memory limit (VPDF_MEMORY_LIMIT) set to a range of sizes from
# too small to open the file to enough for everything. At every size each
# signature either reads valid or reads "not verified" (0) with the bound
# as its reason; none reads altered or invalid (-90, -100), which would
# accuse a signer of what running out of memory did, and the panel says
# why. A file that cannot be opened at all gives no verdicts, with an error.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
bash "$VPDF_SRC/tests/signing/make_chained_fixtures.sh" "$work/fx" "$tool" >/dev/null
cd "$work/fx"
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg" VPDF_HEADLESS=1
"$tool" add-cert ROOT root.pem >/dev/null
cp twice.pdf doc.pdf
for i in 3 4 5 6; do
    "$tool" sign doc.pdf next.pdf --key signer.key --cert signer.pem --subfilter 1 --page 1 \
        --rect $((i * 60)),300,40,40 >/dev/null
    mv next.pdf doc.pdf
done
n=6
bound="not verified: the memory limit was reached while checking it, so the result cannot be trusted"
line="The signature could not be verified: the memory limit was reached while checking it."

# The same with no limit: all valid.
"$tool" wf-verify doc.pdf >w.txt 2>&1 || bad "wf-verify failed: $(head -3 w.txt)"
[ "$(grep -c '^status: 1$' w.txt)" = $n ] || bad "without a limit not all $n signatures read valid: $(cat w.txt)"

bounded=0 whole=0
for kb in $(seq 576 128 1600) 2048 4096; do
    export VPDF_MEMORY_LIMIT=${kb}K
    if "$tool" wf-verify doc.pdf >w.txt 2>/dev/null; then
        statuses=$(awk '/^status:/{print $2}' w.txt | sort | uniq -c | awk '{print $2 "x" $1}' | tr '\n' ' ')
        # Which signatures the engine lists when it ran out of memory while
        # reading the form is the listing's matter; the verdicts of those
        # listed are checked here.
        grep -q '^code:' w.txt && bad "$kb KB: wf-verify gave no record: $(grep '^code:' w.txt | head -1)"
        # Each record: status 1, or 0 with the bound's problem line.
        awk -v bound="$bound" -v kb="$kb" '
            /^signature:/ { if (s != "") check(); s = ""; p = "" }
            /^status:/ { s = $2 }
            /^problem:/ { sub(/^problem: /, ""); p = $0 }
            END { if (s != "") check() }
            function check() {
                if (s == 1 && p == "") return
                if (s == 0 && p == bound) { print "bounded"; return }
                printf "FAIL: %s KB: a signature reads %s (%s)\n", kb, s, p
            }' w.txt >c.txt
        grep FAIL c.txt && fail=1
        grep -q bounded c.txt && bounded=$((bounded + 1))
        grep -q bounded c.txt || whole=$((whole + 1))
    fi
    if "$tool" verify doc.pdf >v.txt 2>/dev/null; then
        awk '/^verdict:/{print $2}' v.txt | grep -qvx -e 1 -e 0 &&
            bad "$kb KB: verify gives $(awk '/^verdict:/{print $2}' v.txt | tr '\n' ' ')"
        [ "$(grep -c '^verdict: 0$' v.txt)" = "$(grep -c "^problem: $bound\$" v.txt)" ] ||
            bad "$kb KB: verify gives a 0 without the bound's reason: $(grep -E '^(verdict|problem):' v.txt)"
    fi
    if "$tool" sigtree doc.pdf >t.txt 2>/dev/null; then
        grep -q 'altered or corrupted\|Signature is invalid' t.txt &&
            bad "$kb KB: the panel accuses: $(grep -m1 'altered or corrupted\|Signature is invalid' t.txt)"
        [ "$(grep -c '^Signed by: .*\[status 0 ' t.txt)" = "$(grep -c "^    $line" t.txt)" ] ||
            bad "$kb KB: the panel gives a 0 without the bound's line"
    fi
done
unset VPDF_MEMORY_LIMIT
# The range must reach both: verdicts under the bound, and enough memory.
[ $bounded -gt 0 ] || bad "no limit of the range gave a verdict under the bound"
[ $whole -gt 0 ] || bad "no limit of the range was enough for every verdict"
echo "limits with verdicts under the bound: $bounded; with every verdict valid: $whole"
exit $fail
