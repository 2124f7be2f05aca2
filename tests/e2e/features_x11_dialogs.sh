#!/bin/bash
# The viewer's dialogs, the find box and the forward-search marks as a person
# meets them under Xvfb, with the keyboard and xdotool:
# - toolbar hidden: Ctrl+G opens "Go to page" (typing replaces the selected
#   page, Enter goes there), Ctrl+F opens "Find" (Enter finds the word on
#   page 2), Ctrl+Y opens "Zoom factor" (Escape changes nothing, a typed zoom
#   and Enter zooms); the settings written at exit keep page and zoom;
# - the options opened from the Settings menu: Down picks the next default
#   layout, Enter keeps it; the language chosen the same way; the
#   association offer at start-up declined with Escape after Alt+D;
# - toolbar shown: text typed into the find box is found and shown (the
#   page changes and the match is selected on it);
# - a forward search from the command line and one over DDE mark the line
#   on the page in the highlight colour.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert python3
viewer_session --run-dir
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
fail=0

cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$VPDF_SRC/tests/fixtures/tex/sample.synctex.gz" \
    "$VPDF_SRC/tests/fixtures/tex/sample.tex" "$VPDF_SRC/tests/fixtures/tex/chap1.tex" "$dir/"
doc="$dir/sample.pdf"

# start ARGS...: the viewer on the document; $wid is its frame, focused.
start() {
    "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "sample.pdf")
    activate_window "$wid" || true
    sleep 1
}

# dialog TITLE: waits until a window of that title has the keyboard focus.
dialog() {
    local w
    if ! w=$(find_window "^$1\$" 2>/dev/null); then
        echo "FAIL: no dialog '$1' (windows shown: $(shown_titles))"
        capture_screen "$artifacts/features_x11_dialogs_missing.png" || true
        return 1
    fi
    activate_window "$w" || true
    sleep 0.3
}

# gone TITLE: waits until the dialog closed, and a moment more, as a person
# looks at what it did before going on.
gone() {
    if window_gone "^$1\$" 2>/dev/null; then
        sleep 0.5
        return 0
    fi
    echo "FAIL: the dialog '$1' stayed open"
    fail=1
}

# quit: Ctrl+Q; the settings are written as the program ends.
quit() {
    activate_window "$wid" || true
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
}

# entry KEY: the value of KEY in the document's history entry.
entry() {
    tr -d '\r' <"$settings" | awk -v p="$doc" '$0 ~ "^\t\tFilePath = " { on = ($3 == p) } on' |
        sed -n "s/^[[:space:]]*$1 = //p" | head -1
}
setting() { tr -d '\r' <"$settings" | sed -n "s/^$1 = //p" | head -1; }
check() {
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

write_settings() {  # write_settings SHOW-TOOLBAR
    cat >"$settings" <<EOF
WindowState = 1
WindowPos = 40 40 820 700
ShowToolbar = $1
RememberStatePerDocument = true
ForwardSearch [
	HighlightColor = #ff0000
	HighlightPermanent = true
]
EOF
}

# 1. Go to page with the toolbar hidden.
write_settings false
start "$doc"
xdotool key ctrl+g
dialog "Go to page"
xdotool type --delay 40 2
xdotool key Return
gone "Go to page"
quit
check "$(entry PageNo)" "2" "Ctrl+G, 2, Enter"

# 2. Find with the toolbar hidden: "Fourth" is on page 2 only.
start "$doc" -page 1
xdotool key ctrl+f
dialog "Find"
capture_screen "$artifacts/features_x11_dialogs_find.png"
xdotool type --delay 40 Fourth
xdotool key Return
gone "Find"
# The search moves the view when it is done: the window drawn out.
capture_settled "$wid" "$dir/found.png" || true
quit
check "$(entry PageNo)" "2" "Ctrl+F, Fourth, Enter"

# 3. Zoom: Escape first, then 150 and Enter.
start "$doc" -page 1
xdotool key ctrl+y
dialog "Zoom factor"
xdotool type --delay 40 400
xdotool key Escape
gone "Zoom factor"
xdotool key ctrl+y
dialog "Zoom factor"
xdotool type --delay 40 150
xdotool key Return
gone "Zoom factor"
quit
check "$(entry Zoom)" "150" "Ctrl+Y, 150, Enter (after an Escape)"

# 4. The options from the menu bar: Down in the layout list, Enter.
write_settings true
start "$doc"
xdotool key alt+s
wait_popup "$pid" || true
xdotool key o
dialog "VelloranPDF Options"
capture_screen "$artifacts/features_x11_dialogs_options.png"
xdotool key Down Return
gone "VelloranPDF Options"
quit
check "$(setting DefaultDisplayMode)" "single page" "Options: Down, Enter"

# 4b. The language from the menu bar: Alt+S opens Settings with its first
# item (Change Language) highlighted, Enter chooses it; in the dialog, Down
# in the list, Enter.
start "$doc"
xdotool key alt+s
wait_popup "$pid" || true
xdotool key Return
dialog "Change Language"
xdotool key Down Return
gone "Change Language"
quit
check "$(setting UiLanguage)" "cn" "Change Language: Down, Enter"
sed -i '/^UiLanguage =/d' "$settings"

# 4c. The association offer at start-up: Alt+D ticks "Don't ask me
# again", Escape answers No.
printf 'AssociatedExtensions = .pdf\nAssociateSilently = false\n' >>"$settings"
"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
dialog "Associate with PDF files[?]"
xdotool key alt+d
sleep 0.2
xdotool key Escape
gone "Associate with PDF files[?]"
wid=$(find_window --first --pid "$pid" "sample.pdf")
quit
check "$(setting AssociateSilently)" "true" "association offer: Alt+D, Escape"
check "$(setting AssociatedExtensions)" "" "association offer declined"

# count_where PNG TEST: the pixels whose r, g, b (0 to 1) pass the Python
# TEST (ImageMagick's -fx takes a minute on a busy machine for a screen).
count_where() {
    convert "$1" -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
test = eval("lambda r, g, b: " + sys.argv[1])
table = [v / 255 for v in range(256)]
print(sum(1 for r, g, b in zip(data[0::3], data[1::3], data[2::3]) if test(table[r], table[g], table[b])))' "$2"
}

# tinted PNG: the pixels of the selection's tint (blue over the page's white).
tinted() {
    count_where "$1" 'b - r > 0.12 and b > 0.6'
}

# 5. The find box: typed text is found on page 2 and selected there.
start "$doc" -page 1
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 60 Fourth
sleep 0.5
wait_until 15 eval 'capture_screen "$dir/findbox.png" && [ "$(tinted "$dir/findbox.png")" -ge 50 ]' || true
quit
check "$(entry PageNo)" "2" "text typed into the find box"
# The selection's tint (blue over the page's white) shows on the page.
tinted=$(tinted "$dir/findbox.png")
if [ "$tinted" -lt 50 ]; then
    echo "FAIL: no selection shown after typing into the find box ($tinted tinted pixels)"
    cp "$dir/findbox.png" "$artifacts/features_x11_dialogs_findbox.png"
    fail=1
fi

# red PNG: the pixels of the forward-search mark (red at the highlight's
# alpha over white).
red() {
    count_where "$1" 'r > 0.9 and 0.4 < g < 0.8 and b < 0.8 and abs(g - b) < 0.05'
}

# 6. Forward search from the command line: chap1.tex line 3 is on page 2.
start "$doc" -forward-search "$dir/chap1.tex" 3
wait_until 15 eval 'capture_screen "$dir/fwd.png" && [ "$(red "$dir/fwd.png")" -ge 500 ]' || true
quit
if [ "$(red "$dir/fwd.png")" -lt 500 ]; then
    echo "FAIL: no forward-search mark after -forward-search"
    cp "$dir/fwd.png" "$artifacts/features_x11_dialogs_fwd.png"
    fail=1
fi

# 7. The same over DDE to a running viewer.
start "$doc" -page 1
capture_screen "$dir/before.png"
ack=$(python3 "$VPDF_SRC/tests/e2e/dde_send.py" "[ForwardSearch(\"$doc\",\"$dir/chap1.tex\",3,0,0,1)]" 2>>"$dir/err.txt")
check "$ack" "ACK 0x8000" "DDE ForwardSearch acknowledged"
wait_until 15 eval 'capture_screen "$dir/dde.png" && [ "$(red "$dir/dde.png")" -ge 500 ]' || true
quit
if [ "$(red "$dir/before.png")" -ge 500 ] || [ "$(red "$dir/dde.png")" -lt 500 ]; then
    echo "FAIL: no forward-search mark after the DDE command"
    cp "$dir/dde.png" "$artifacts/features_x11_dialogs_dde.png"
    fail=1
fi
exit $fail
