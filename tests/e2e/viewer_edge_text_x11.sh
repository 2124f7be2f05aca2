#!/bin/bash
# Text at a page's edges as a reader meets it, under Xvfb with openbox and
# xdotool: on a 300x200 page (tests/fixtures/pdf/make_edge_text.py),
# "BELOWPAGE" is set with its baseline 9 points below the bottom edge, so
# none of it shows (its line box still reaches a point onto the page).
# The viewer's Find does not find it and Select All + Copy leaves it out;
# the words that reach onto the page at each edge ("LOWEDGE" just below the
# bottom, "TOPEDGE" cut at the top) are found, copied and in Select All
# (pdf_edge_text.sh checks the same through vpdftool).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip python3 convert
viewer_session --run-dir
start_openbox
fail=0

python3 "$VPDF_SRC/tests/fixtures/pdf/make_edge_text.py" "$dir" >/dev/null
doc="$dir/edge-text.pdf"
shown="ONPAGE LOWEDGE TOPEDGE EFTEDGE RIG"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 50 50 800 600\nShowToolbar = true\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "edge-text.pdf")
activate_window "$wid" || true
sleep 1

clip() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r' | tr '\n' ' ' | sed 's/ *$//' || true; }
# copied WANT: Ctrl+C until the clipboard holds WANT (10 s at most: the
# selection a search makes may follow the key by a while); prints what it
# holds then.
copied() {
    local got= end=$(($(now_ms) + 10000))
    while :; do
        xdotool key ctrl+c
        sleep 0.3
        got=$(clip)
        [ "$got" = "$1" ] && break
        [ "$(now_ms)" -lt "$end" ] || break
    done
    printf '%s\n' "$got"
}

# search TEXT [--shot FILE]: typed into the find box, back to the page
# (Escape), and F3 searches for it there (FILE: a shot of the window just
# before F3).
search() {
    xdotool key ctrl+f
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Escape
    sleep 0.3
    [ "${2:-}" != --shot ] || capture_settled "$wid" "$3" || true
    xdotool key F3
}

# The words that reach onto the page are found and copied.
for word in LOWEDGE TOPEDGE; do
    search "$word"
    check "$(copied "$word")" "$word" "Find and Ctrl+C for $word"
done
capture_window "$wid" "$dir/found.png" && cp "$dir/found.png" "$artifacts/viewer_edge_text_x11_found.png" || true

# The invisible word is not: the selection stays on the last match found.
# The window changes once F3 has its outcome (the notice that nothing was
# found, or a new selection); only then does the clipboard tell.
search BELOWPAGE --shot "$dir/before-f3.png"
if expect_handled "F3 for BELOWPAGE" wait_changed "$wid" "$dir/before-f3.png"; then
    capture_settled "$wid" "$dir/below.png" || true
    got=$(copied TOPEDGE)
    [ "$got" != BELOWPAGE ] || echo "FAIL: Find selected the invisible BELOWPAGE and Ctrl+C copied it"
    check "$got" TOPEDGE "the selection after Find for BELOWPAGE"
else
    fail=1
fi
cp "$dir/below.png" "$artifacts/viewer_edge_text_x11_below.png" 2>/dev/null || true

# Select All + Copy: every word that shows, none that does not.
xdotool key Escape
xdotool key ctrl+a
check "$(copied "$shown")" "$shown" "Select All and Ctrl+C"

xdotool key ctrl+q
wait_pid "$pid" 20 || true
pid=
[ "$fail" -eq 0 ] || { printed; exit 1; }
echo "ok"
