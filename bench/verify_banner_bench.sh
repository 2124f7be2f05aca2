#!/bin/bash
# The viewer's banner on a long document of heavy pages signed twice (a
# generated 38 MB document of 2,000 image pages, signatures on pages 1 and
# 2), beside the same document whose second signature is a forgery (a
# SignedData over other bytes, forge_last_signature.py): seconds from launch
# until the window, its banner decided, has been dumped by the viewer's
# script driver (headless). The forged document's banner must say that a
# signature is invalid, the twin's that all are valid; each is timed RUNS
# times (default 3) and the best is kept.
#
# Exits 1 when the forged document's banner takes more than 3 seconds or
# more than 1.5 times its valid twin's.
#
# usage: bench/verify_banner_bench.sh [BUILD_DIR]
set -u
RUNS=${RUNS:-3}
. "$(dirname "$0")/bench_common.bash"
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null 2>&1 || { echo "cannot make the test PKI"; exit 2; }
python3 "$src/bench/make_big_pdf.py" "$work/big.pdf" 38 2000
sign() {
    "$bin/vpdftool" sign "$1" "$2" --key "$work/pki/signer.key" --cert "$work/pki/signer.pem" --page "$3" \
        --rect 100,100,144,144 --subfilter 1 >/dev/null || { echo "signing $1 failed"; exit 2; }
}
sign "$work/big.pdf" "$work/once.pdf" 1
sign "$work/once.pdf" "$work/valid.pdf" 2
rm -f "$work/big.pdf" "$work/once.pdf"
python3 "$src/bench/forge_last_signature.py" "$work/valid.pdf" "$work/forged.pdf" "$work/pki/signer.key" \
    "$work/pki/signer.pem" || exit 2
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg" HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
mkdir -p "$work/reg" "$work/home"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null
printf 'wait-window class=VELLORAN_PDF_FRAME\nwait-idle\ndump %s\nquit\n' "$work/frame.dump" >"$work/view.script"

# banner DOC: "SECONDS BANNER" of one viewer run.
banner() {
    local start end
    rm -f "$work/frame.dump"
    start=$(date +%s.%N)
    VPDF_SCRIPT="$work/view.script" timeout 60 "$bin/velloranpdf" "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    printf '%s %s\n' "$(awk "BEGIN { printf \"%.3f\", $end - $start }")" \
        "$(grep ' id=1158 ' "$work/frame.dump" 2>/dev/null | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/')"
}
fail=0
declare -A best
for doc in valid forged; do
    best[$doc]=
    for _ in $(seq "$RUNS"); do
        read -r t text < <(banner "$work/$doc.pdf")
        case $doc in
        valid) want="Signed and all signature are valid." ;;
        forged) want="At least one signature is invalid." ;;
        esac
        [ "$text" = "$want" ] || { echo "$doc: banner '$text', want '$want'"; fail=1; }
        if [ -z "${best[$doc]}" ] || awk "BEGIN { exit !($t < ${best[$doc]}) }"; then
            best[$doc]=$t
        fi
    done
    printf '%-28s %8s s\n' "banner, $doc second signature" "${best[$doc]}"
done
ratio=$(awk "BEGIN { printf \"%.2f\", ${best[forged]} / ${best[valid]} }")
echo "forged against valid: $ratio times"
awk "BEGIN { exit !(${best[forged]} > 3.0 || $ratio > 1.5) }" && fail=1
exit $fail
