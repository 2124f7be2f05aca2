#!/bin/bash
# The tooltip of a signature in the viewer's real window, under Xvfb with
# openbox, read from the tooltip window itself (its title is its text):
# resting the pointer on a seal says what the signatures panel says of it,
# for a valid seal, the same seal on a document changed after signing, a
# seal whose signer nobody trusts, and an empty signature field. On the
# valid document the pointer goes straight from the empty field to the seal
# (no empty spot between): the tip then takes the seal's text. There too,
# the signatures panel widens by dragging its splitter.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3 openssl
viewer_session
export LC_ALL=C.UTF-8 TZ=UTC
cd "$dir"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null 2>&1

# One page with an empty signature field over its upper half; the seal goes
# over the lower half.
python3 - "$dir/field.pdf" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
objs = {
    1: "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
    2: "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
    3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    4: ("<< >>", b"BT /F1 24 Tf 72 740 Td (Pay 100 EUR to Alice) Tj ET"),
    5: "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /F 4 /Rect [156 442 456 692] /P 6 0 R >>",
    6: ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] "
        "/Resources << /Font << /F1 3 0 R >> >> >>"),
}
open(sys.argv[1], "wb").write(pdf(objs))
EOF
sign() {  # sign OUT KEY CERT: the field document sealed over the lower half
    "$tool" sign field.pdf "$1" --key "$2" --cert "$3" --page 1 --rect 156,442,300,250 --subfilter 1 >/dev/null
}
sign valid.pdf pki/signer.key pki/signer.pem
sign untrusted.pdf pki/names.key pki/names.pem
# The signed text changed after signing, its length kept.
python3 - <<'EOF'
data = open("valid.pdf", "rb").read()
assert data.count(b"Pay 100 EUR") == 1
open("altered.pdf", "wb").write(data.replace(b"Pay 100 EUR", b"Pay 900 EUR"))
EOF
"$tool" add-cert ROOT pki/root.pem >/dev/null
start_openbox

cat >view.script <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
wait-gone class=VELLORAN_PDF_FRAME 500000
EOF

origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}'; }
# tip_text: the text of the viewer's tooltip window shown now (a visible
# window of the viewer other than its frame, with a title), or nothing.
tip_text() {
    local w name
    for w in $(xdotool search --onlyvisible --pid "$pid" --name . 2>/dev/null); do
        [ "$w" != "$wid" ] || continue
        name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
        [ -n "$name" ] && [ "$name" != "$frame_title" ] && { echo "$name"; return 0; }
    done
    return 0
}
# hover X Y WANT WHAT: the pointer goes to X,Y (screen) and rests there
# until the tooltip reads WANT (40 s at most); checked, as is every other
# text the tip showed meanwhile. A tip shows for a few seconds once the
# pointer rests, and only again after the pointer left the element: now and
# then the pointer is nudged by a pixel, or leaves the element and comes
# back, as a hand does. Once read, the tip is waited for to go.
hover() {
    local x=$1 y=$2 want=$3 got= seen= wrong= end=$(($(now_ms) + 40000)) k=0 before
    # The tip shown before the move (when the last one outlived its wait)
    # is not yet the answer: a loaded machine reads it before the move is
    # handled. It must give way to the wanted text, or the check fails.
    before=$(tip_text)
    xdotool mousemove "$x" "$y"
    while :; do
        got=$(tip_text)
        if [ "$got" = "$want" ]; then
            seen=$got
            break
        elif [ -n "$got" ] && [ "$got" != "$before" ]; then
            wrong=$got
        fi
        [ "$(now_ms)" -lt "$end" ] || break
        k=$((k + 1))
        case $((k % 3)) in
            1) xdotool mousemove "$((x + 1))" "$y" ;;
            2) xdotool mousemove "$x" "$y" ;;
            0) xdotool mousemove "$((cx + 4))" "$((cy + 4))"; sleep 0.3; xdotool mousemove "$x" "$y" ;;
        esac
        sleep 0.3
    done
    check "${wrong:-$seen}" "$want" "$4"
    if [ -z "$seen" ]; then
        for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
            echo "  shown: '$(xdotool getwindowname "$w" 2>/dev/null)'"
        done
    fi
    wait_until 20 eval '[ -z "$(tip_text)" ]' || true
}
# view DOC: the viewer on DOC, its window at a known place; the canvas's
# screen rectangle in cx cy cw ch, the points to rest on in mid_x, field_y
# and seal_y.
view() {
    rm -rf "$XDG_DATA_HOME" "$dir/frame.dump"
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf 'WindowState = 1\nWindowPos = 40 40 900 900\nDefaultZoom = fit page\n' >"$settings"
    frame_title="$1 - VelloranPDF"
    VPDF_SCRIPT_TIMEOUT=520 viewer_with_dump 60 "$dir/$1" "^$1 - VelloranPDF\$"
    activate_window "$wid" || true
    local l t r b
    read -r ox oy < <(origin "$wid")
    read -r l t r b < <(grep -m1 'class="VELLORAN_PDF_CANVAS"' "$dir/frame.dump" |
        grep -o 'client=[0-9-]*,[0-9-]*,[0-9-]*,[0-9-]*' | cut -d= -f2 | tr ',' ' ')
    cx=$((ox + l)) cy=$((oy + t)) cw=$((r - l)) ch=$((b - t))
    # Over the field (upper half of the page) and the seal (lower half).
    field_y=$((cy + ch * 30 / 100)) seal_y=$((cy + ch * 70 / 100)) mid_x=$((cx + cw / 2))
    # The page is drawn once two shots in a row agree.
    capture_settled --wait 30 "$wid" "$dir/shot.png" || true
}
# panel_heading: the heading the panel gives the seal (the dump's tree).
panel_heading() {
    grep -m1 ' id=1153 ' "$dir/frame.dump" | grep -o '"Signed by: [^"]*"\["[^"]*"' | head -1 | sed 's/.*\["//; s/"$//'
}
done_with() {
    kill "$pid" 2>/dev/null || true
    wait_pid "$pid" 20 >/dev/null 2>&1 || true
    pid=
}

view valid.pdf
hover "$mid_x" "$field_y" "Unsigned signature field" "tooltip over the empty field"
hover "$mid_x" "$seal_y" "Signature is valid" "tooltip over the valid seal (straight from the field)"
capture_window "$wid" "$artifacts/seal_tooltips_valid.png" || true
check "$(panel_heading)" "Signature is valid:" "panel heading of the valid seal"
# The signatures panel widens by dragging the splitter at its right: the
# tree's white area then reaches further right.
tree_right() {  # where the white of the tree ends, right of its middle, on a row through it
    capture_screen "$dir/tree.png" || return 0
    local x0=$(((ox + cx) / 2))
    convert "$dir/tree.png" -crop "$((cx + cw - x0))x1+$x0+$((cy + ch / 2))" +repage -depth 8 txt:- |
        awk -F'[,:]' -v x0="$x0" 'NR > 1 && !/#FFFFFF/ {print x0 + $1; found = 1; exit} END {if (!found) print 0}'
}
read -r sl _ < <(grep -m1 'class="SidebarSplitter"' "$dir/frame.dump" | grep -o 'client=[0-9-]*,[0-9-]*' | cut -d= -f2 | tr ',' ' ')
if [ -n "${sl:-}" ]; then
    before=$(tree_right)
    sx=$((ox + sl + 2)) sy=$((cy + ch / 2))
    xdotool mousemove "$sx" "$sy" mousedown 1
    sleep 0.3
    xdotool mousemove "$((sx + 60))" "$sy"
    sleep 0.3
    xdotool mousemove "$((sx + 150))" "$sy" mouseup 1
    wait_until 20 eval '[ "$(tree_right)" -ge $((before + 100)) ]' || true
    after=$(tree_right)
    check "$([ "$after" -ge $((before + 100)) ] && echo wider)" "wider" \
        "the signatures panel after dragging its splitter 150 pixels right (tree edge $before -> $after)"
    capture_window "$wid" "$artifacts/seal_tooltips_panel_wide.png" || true
else
    echo "FAIL: no sidebar splitter in the window's dump"
    fail=1
fi
done_with

view altered.pdf
hover "$mid_x" "$seal_y" "Signature is invalid" "tooltip over the seal of the altered document"
check "$(panel_heading)" "Signature is invalid:" "panel heading of the altered document's seal"
done_with

view untrusted.pdf
hover "$mid_x" "$seal_y" "The signer's identity is unknown" "tooltip over the untrusted seal"
check "$(panel_heading)" "There is an issue with the signature:" "panel heading of the untrusted seal"
capture_screen "$artifacts/seal_tooltips_untrusted.png" || true
done_with
exit $fail
