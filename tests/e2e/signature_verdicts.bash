# Sourced by the signature_verdicts_x11_N scripts (after need_x11), each of
# which opens a part of the documents below; the parts run side by side, each
# on a display of its own. Defines view (one document's checks) and the
# texts the rows name ($altered, $intact, $invalid, $valid).
# One verdict per signature in the viewer's window, under Xvfb with openbox:
# documents signed outside the program (make_verdict_fixtures.sh) open with
# the Signatures panel; the banner's text (the window's own dump) and icon
# colour, the colour of each signature's icon in the panel (from the
# screen), and the Signature Properties dialog opened from the panel with
# the keyboard (its texts from the dump, its headline icon from the screen)
# all say the same:
# - a trusted signature followed by one revision that rewrites page 1 and
#   adds a signature by a self-signed or an expired certificate is invalid
#   (the document altered), the newer one has an issue; two trusted
#   signatures with nothing after them are both valid;
# - a seal whose picture was replaced after the maker signed it is invalid,
#   one whose maker certificate is self-signed has an issue, a sound one is
#   valid;
# - an RSASSA-PSS signature by a trusted signer is valid;
# - two trusted signatures whose fields hold their widgets apart (the field
#   lists the widget under /Kids, the widget has no /Parent) are both
#   listed and valid;
# - a signature whose widget a later unsigned update took off its page is
#   still listed, and invalid (the document altered).
# - a signature followed by a trusted signer's revision that also rewrites
#   page 1, or a certification that allows form filling followed by a
#   signed revision that adds an annotation, is invalid (the newer one
#   valid); the same certification followed by a signed form fill is valid.
# - a trusted signer's revision that rewrites the form XObject page 1 draws
#   and lists it under the new signature field's /Kids, or that points the
#   form's /DR font at one that draws "1" as "nine" while the viewer draws
#   the form's fields from it, leaves the older signature invalid; a signed
#   fill of such a field under a certification that allows it is valid.
# - a trusted signer's revision that rewrites the XObject page 1 draws
#   through an XObject dictionary that is also listed as a form field, or
#   that redefines only the integer object that an object stream holding
#   page 2 takes its /First from, leaves the older signature invalid.
# - a trusted signer's revision that adds a signature field whose /V is the
#   older signature's dictionary leaves that signature invalid, and the
#   panel lists the new field under it as invalid too, never as a second
#   valid signature of the older signer.
# - a trusted signer's revision that redraws a text field while only the
#   /V of the name node above it changed (the field's own /V shadows it),
#   under a lock on the field, or an unsigned revision between the two
#   signatures that adds validation data and a new document title, leaves
#   the older signature invalid; the same field filled (its own /V) is valid.
# - a trusted signer's revision that gives the document a new title (the
#   window's title shows it) or lists the older signature's widget again,
#   or that points the form's /DR font at one that draws "1" as "nine"
#   where that /DR is also a note under a certification that allows
#   annotations, leaves the older signature invalid; one that updates only
#   the modification date and producer leaves it valid.
# - a later field whose /V is a bare signature dictionary (no ByteRange, no
#   Contents) and whose widget paints over line 1 is listed as an invalid
#   signature beside the older one, which reads altered.
# - an unsigned fill before a trusted signer signs leaves the older signature
#   invalid, also when the signer's section lists an old object again; a
#   new field whose value is a byte copy of the older signature's dictionary
#   and that paints over the amount leaves it invalid, the copy too; a later
#   signer nobody trusts, with a seal, leaves it valid (the later one has an
#   issue).
program_session
fail=0

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8
unset VPDF_HEADLESS
. "$VPDF_SRC/tests/e2e/signed_fixtures.bash"
fx=$(signed_fixtures verdicts "$dir")
rx=$(signed_fixtures revisions "$dir")
"$tool" add-cert ROOT "$fx/pki/root.pem" >/dev/null
"$tool" add-cert ROOT "$fx/pki/sm2root.pem" >/dev/null
"$tool" add-cert ROOT "$rx/pki/root.pem" >/dev/null
# The documents opened are copies: the fixture sets are shared by the parts.
mkdir -p "$dir/docs"
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

. "$VPDF_SRC/tests/e2e/signature_screen.bash"

# view NAME TEMPLATE BANNER BANNER-ICON TREE-ICONS HEADLINE HEADLINE-ICON LINE-ID LINE
#   opens NAME.pdf; the properties dialog (TEMPLATE) of its first signature
#   must show HEADLINE and, in control LINE-ID, LINE.
#   The window is found by its title, "NAME.pdf - VelloranPDF", or the
#   pattern VIEW_TITLE names (a document with a title of its own).
view() {
    local name=$1 template=$2 banner=$3 bicon=$4 ticons=$5 head=$6 hicon=$7 lid=$8 line=$9
    rm -f "$dir/frame.dump" "$dir/props.dump"
    if [ -f "$rx/$name.pdf" ]; then cp "$rx/$name.pdf" "$dir/docs/"; else cp "$fx/$name.pdf" "$dir/docs/"; fi
    # The dialog comes only once this script has taken its shots, read
    # their pixels and pressed the keys, which on a busy machine takes
    # minutes: the program's own waits are only a backstop (the run's
    # bound, VPDF_SCRIPT_TIMEOUT, below the test's), and the deadlines that
    # fail a check are this script's.
    cat >"$dir/view.script" <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
expect-dialog $template
wait-window "title=Signature Properties" 780000
wait-idle
dump $dir/props.dump .
wait-gone "title=Signature Properties" 780000
wait-gone class=VELLORAN_PDF_FRAME 780000
EOF
    VPDF_SCRIPT="$dir/view.script" VPDF_SCRIPT_TIMEOUT=800 "$app" "$dir/docs/$name.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    local wid
    # The shared lookup asks again when a window goes away while xdotool
    # reads the list, which ends a single search with an X error.
    wid=$(find_window --first --wait 60 --pid "$pid" "${VIEW_TITLE:-^$name.pdf - VelloranPDF\$}" 2>/dev/null) || wid=
    if [ -z "$wid" ] || ! wait_file "$dir/frame.dump"; then
        echo "FAIL: $name: no window (or no dump of it) within 60 s"
        printed
        fail=1
        kill "$pid" 2>/dev/null || true
        wait_pid "$pid" 20 || true
        pid=
        return
    fi
    local ox oy cx cy bx by tx ty rx ry
    read -r cx cy < <(rect "$dir/frame.dump" 'class="VELLORAN_PDF_FRAME"')
    # The screen once the window is drawn out (two shots in a row agree),
    # and where the window manager placed it then.
    capture_settled --wait 30 root "$dir/$name.png" || true
    read -r ox oy < <(origin "$wid")
    cp "$dir/$name.png" "$artifacts/verdict_$name.png" 2>/dev/null || true
    check "$(title "$dir/frame.dump" 1158)" "$banner" "$name: banner text"
    # The banner's icon: 32 x 32 at (6, 4) in the banner.
    read -r bx by < <(rect "$dir/frame.dump" ' id=1158 ')
    check "$(icons "$dir/$name.png" $((ox + bx + 4)) $((oy + by + 2)) 36 36)" "$bicon" "$name: banner icon"
    # The panel: the tree inside the Signatures tab; icons in its left strip.
    read -r tx ty < <(rect "$dir/frame.dump" ' id=1013 ')
    read -r rx ry < <(rect "$dir/frame.dump" ' id=1153 ')
    local left=$((ox + tx + rx)) top=$((oy + ty + ry))
    check "$(icons "$dir/$name.png" "$left" "$top" 24 600)" "$ticons" "$name: panel icons"
    # The first signature's details, reached with the keyboard from its row:
    # Down moves one row at a time until the details row opens the dialog.
    # One Down per look, at most one per row the tree may hold, and the
    # dialog waited for until the deadline, however slowly the program
    # answers them.
    xdotool mousemove $((left + 80)) $((top + 8)) click 1
    local dlg= downs=0 end=$(($(now_ms) + 120000))
    while :; do
        dlg=$(xdotool search --onlyvisible --name '^Signature Properties$' 2>/dev/null | head -1 || true)
        [ -n "$dlg" ] || [ "$(now_ms)" -ge "$end" ] && break
        if [ "$downs" -lt 12 ]; then
            xdotool key Down
            downs=$((downs + 1))
        fi
        sleep 0.5
    done
    if [ -z "$dlg" ]; then
        echo "FAIL: $name: no properties dialog within 120 s of the click on the first row ($downs times Down)"
        printed
        fail=1
    elif ! wait_file "$dir/props.dump"; then
        echo "FAIL: $name: the program wrote no dump of the properties dialog within 60 s"
        printed
        fail=1
    else
        local dx dy ix iy
        capture_settled --wait 30 root "$dir/$name-props.png" || true
        read -r dx dy < <(origin "$dlg")
        read -r ix iy < <(rect "$dir/props.dump" ' id=1160 ')
        cp "$dir/$name-props.png" "$artifacts/verdict_${name}_props.png" 2>/dev/null || true
        check "$(title "$dir/props.dump" 1210)" "$head" "$name: headline"
        check "$(title "$dir/props.dump" "$lid")" "$line" "$name: line $lid"
        check "$(icons "$dir/$name-props.png" $((dx + ix - 2)) $((dy + iy - 2)) 36 36)" "$hicon" "$name: headline icon"
        xdotool key Escape
        window_gone --pid "$pid" --wait 30 '^Signature Properties$' || fail=1
    fi
    kill "$pid" 2>/dev/null || true
    wait_pid "$pid" 20 || true
    pid=
}

altered="The document has been altered or corrupted since the signature was applied."
intact="The document has not been modified since this signature was applied."
invalid="At least one signature is invalid."
valid="Signed and all signature are valid."
