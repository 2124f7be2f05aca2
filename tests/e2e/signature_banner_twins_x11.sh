#!/bin/bash
# The banner of a long document of heavy pages signed twice, beside its twin
# whose second signature is forged (a SignedData over other bytes), in the
# viewer's real window under Xvfb with openbox: each window shows its banner
# once it is idle (60 s at most), the valid twin's "Signed and all signature
# are valid." with a green icon, the forged one's "At least one signature is
# invalid." with a red one, as vpdftool verify reads them. How long each takes
# is printed, not checked: bench/verify_banner_bench.sh holds the target.
# Screenshots in artifacts/.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3
viewer_session
export LC_ALL=C.UTF-8 TZ=UTC
cd "$dir"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
# 300 pages of incompressible images (4 MB): more pages than the viewer reads
# before the first one shows, so the signatures are read after it, as in a
# long document.
python3 "$VPDF_SRC/bench/make_big_pdf.py" big.pdf 4 300
sign() {
    "$tool" sign "$1" "$2" --key pki/signer.key --cert pki/signer.pem --page "$3" --rect 100,100,144,144 \
        --subfilter 1 >/dev/null
}
sign big.pdf once.pdf 1
sign once.pdf valid.pdf 2
python3 "$VPDF_SRC/bench/forge_last_signature.py" valid.pdf forged.pdf pki/signer.key pki/signer.pem
"$tool" add-cert ROOT pki/root.pem >/dev/null
check "$("$tool" verify valid.pdf 2>/dev/null | grep '^verdict: ' | tr '\n' ' ')" "verdict: 1 verdict: 1 " \
    "vpdftool verify of the valid twin"
# The forged second signature's seal draws nothing (no seal image), so its
# revision changes nothing a user gets: the first signature stands, the
# second reads invalid, and the banner says so.
check "$("$tool" verify forged.pdf 2>/dev/null | grep '^verdict: ' | tr '\n' ' ')" "verdict: 1 verdict: -100 " \
    "vpdftool verify of the forged twin"
. "$VPDF_SRC/tests/e2e/signature_screen.bash"
start_openbox

cat >view.script <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
wait-gone class=VELLORAN_PDF_FRAME 120000
EOF
while IFS='|' read -r doc text colour; do
    rm -f frame.dump
    start=$(now_ms)
    VPDF_SCRIPT_TIMEOUT=150 viewer_with_dump 60 "$dir/$doc.pdf" "^$doc.pdf - VelloranPDF\$"
    echo "$doc: the window decided its banner in $(($(now_ms) - start)) ms"
    check "$(title frame.dump 1158)" "$text" "$doc: banner text"
    capture_settled --wait 30 root "$dir/shot.png" || true
    cp shot.png "$artifacts/banner_twins_$doc.png" 2>/dev/null || true
    read -r ox oy < <(origin "$wid")
    read -r bx by < <(rect frame.dump ' id=1158 ')
    check "$(icons shot.png $((ox + bx + 4)) $((oy + by + 2)) 36 36)" "$colour" "$doc: banner icon"
    kill "$pid" 2>/dev/null || true
    wait_pid "$pid" 20 || true
    pid=
done <<EOF
valid|Signed and all signature are valid.|green
forged|At least one signature is invalid.|red
EOF
end_checks
