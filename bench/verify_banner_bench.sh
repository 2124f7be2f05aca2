#!/bin/bash
# The viewer's banner on a long document of heavy pages signed twice (a
# generated 38 MB document of 2,000 image pages, signatures on pages 1 and
# 2), beside the same document whose second signature is a forgery (a
# SignedData over other bytes, forge_last_signature.py): seconds from launch
# until the window, its banner decided, has been dumped by the viewer's
# script driver (headless), and the same in a real window (a private Xvfb
# with openbox, as a user has a window manager; left out with a note where
# either is missing). The forged document's banner must say that a
# signature is invalid, the twin's that all are valid; each is timed RUNS
# times (default 3) and the best is kept.
#
# Exits 1 when, headless or in the window, the forged document's banner
# takes more than 3 seconds or more than 1.5 times its valid twin's.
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
# twins WHERE: both documents timed, the best of each, and the targets.
twins() {
    local doc t text want ratio
    declare -A best
    for doc in valid forged; do
        best[$doc]=
        for _ in $(seq "$RUNS"); do
            read -r t text < <(banner "$work/$doc.pdf")
            case $doc in
            valid) want="Signed and all signature are valid." ;;
            forged) want="At least one signature is invalid." ;;
            esac
            [ "$text" = "$want" ] || { echo "$1, $doc: banner '$text', want '$want'"; fail=1; }
            if [ -z "${best[$doc]}" ] || awk "BEGIN { exit !($t < ${best[$doc]}) }"; then
                best[$doc]=$t
            fi
        done
        printf '%-44s %8s s\n' "banner $1, $doc second signature" "${best[$doc]}"
    done
    ratio=$(awk "BEGIN { printf \"%.2f\", ${best[forged]} / ${best[valid]} }")
    echo "$1: forged against valid: $ratio times"
    if awk "BEGIN { exit !(${best[forged]} > 3.0 || $ratio > 1.5) }"; then
        fail=1
    fi
}
twins headless

# The same in a real window: a private X server with a window manager.
if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xprop >/dev/null &&
    command -v xauth >/dev/null; then
    . "$src/tests/e2e/x11_common.bash"
    dir=$work
    x11_auth "$work"
    x11_server 1280x1024x24 "$work/xvfb.log" || exit 2
    wm=
    trap 'kill "$X11_SERVER_PID" 2>/dev/null; [ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$work"' EXIT
    export DISPLAY=$X11_SERVER_DISPLAY
    unset VPDF_HEADLESS
    start_openbox
    twins "in a window"
else
    echo "note: Xvfb, openbox, xprop or xauth is missing: the banner in a real window is not measured"
fi
exit $fail
