#!/bin/bash
# A signed document whose later, unsigned updates loop back in their /Prev
# chain (xref_loop.py pair: the looping update turns page 1), opened in the
# viewer's real window under Xvfb with openbox: the window shows the page
# (turned, drawn: not an empty window) and the signatures panel lists both
# signatures pdfsig lists, neither of them valid.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3 mutool pdfsig
viewer_session
export LC_ALL=C.UTF-8 TZ=UTC
cd "$dir"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
"$tool" add-cert ROOT pki/root.pem >/dev/null
sign=(python3 "$VPDF_SRC/tests/signing/revision_sign.py")
"${sign[@]}" plain plain.pdf --pages 2
"${sign[@]}" sign plain.pdf alice.pdf --key pki/signer.key --cert pki/signer.pem --name Alice
"${sign[@]}" sign alice.pdf both.pdf --key pki/signer.key --cert pki/signer.pem --name Bob
python3 "$VPDF_SRC/tests/signing/xref_loop.py" both.pdf loop.pdf pair
check "$(pdfsig -nocert loop.pdf 2>/dev/null | grep -c '^Signature #' || true)" "2" "pdfsig's signatures"
start_openbox
cat >view.script <<EOF2
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
wait-gone class=VELLORAN_PDF_FRAME 60000
EOF2
viewer_with_dump 30 "$dir/loop.pdf" '^loop.pdf - VelloranPDF$'
# The window drawn out: two shots in a row agree.
capture_settled --wait 30 "$wid" "$dir/shot.png" || [ -s "$dir/shot.png" ] ||
    { echo "FAIL: no shot of the window"; exit 1; }
cp "$dir/shot.png" "$artifacts/prev_loop.png" 2>/dev/null || true
# The page is drawn: the window holds the page's dark text on white, not
# only the frame's own colours.
dark=$(convert "$dir/shot.png" -colorspace gray -threshold 30% -format '%[fx:round((1-mean)*w*h)]' info: 2>/dev/null || echo 0)
[ "${dark:-0}" -gt 200 ] || { echo "FAIL: the window shows no page ($dark dark pixels)"; fail=1; }
check "$(grep -m1 ' id=1153 ' "$dir/frame.dump" | grep -o '"Signed by: [^"]*"\["[^"]*"' | wc -l)" "2" \
    "signatures in the panel"
grep -m1 ' id=1153 ' "$dir/frame.dump" | grep -q '"Signature is valid:"' &&
    { echo "FAIL: a signature reads valid after the page was turned"; fail=1; }
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
exit $fail
