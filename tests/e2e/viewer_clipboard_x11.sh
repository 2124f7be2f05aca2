#!/bin/bash
# Page text on the X clipboard as other programs read it, under Xvfb with
# openbox, xdotool and xclip: Select All + Copy offers the page's lines with
# LF line ends (no CR) as UTF8_STRING, text/plain;charset=utf-8 and STRING;
# text another program put on the clipboard with LF line ends, pasted into
# the find box, is searched for as it reads (its first line, no stray CR),
# and the test program of the layer receives it with CR LF line ends
# (a CR LF that is already there stays one).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip mutool convert od
program_session
start_openbox

app="$VPDF_BIN/velloranpdf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export XDG_RUNTIME_DIR="$dir/run" VPDF_SYSTEM_ROOTS=0
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset VPDF_HEADLESS
fail=0

# One page with four lines of 12-point Helvetica, one of them with a Latin-1
# letter (0xE9), made by mutool.
doc="$dir/lines.pdf"
printf '%s\n' '%%MediaBox 0 0 612 792' '%%Font F1 Helvetica Latin' 'BT /F1 12 Tf 72 700 Td 16 TL' \
    '(First line of the page) Tj T*' '(Second line) Tj T*' '(Caf\351 au lait) Tj T*' '(Last line 4) Tj T*' 'ET' \
    >"$dir/page.txt"
mutool create -o "$doc" "$dir/page.txt"
printf 'First line of the page\nSecond line\nCaf\xc3\xa9 au lait\nLast line 4\n' >"$dir/want.utf8"
printf 'First line of the page\nSecond line\nCaf\xe9 au lait\nLast line 4\n' >"$dir/want.latin1"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 50 50 800 600\nShowToolbar = true\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "lines.pdf")
activate_window "$wid" || true
sleep 1

# get TARGET FILE: the clipboard in that target, as bytes.
get() { timeout 5 xclip -o -selection clipboard -t "$1" >"$2" 2>/dev/null || true; }
# copy_until TARGET WANT-FILE: Ctrl+C until the clipboard holds WANT-FILE's
# bytes in TARGET (10 s at most); the bytes read last are in $dir/got.
copy_until() {
    local end=$(($(now_ms) + 10000))
    while :; do
        xdotool key ctrl+c
        sleep 0.3
        get "$1" "$dir/got"
        cmp -s "$dir/got" "$2" && return 0
        [ "$(now_ms)" -lt "$end" ] || return 1
    done
}
# shown FILE: the bytes, escaped, for a message.
shown() { od -An -c "$1" | tr -s ' ' | tr -d '\n'; }

# Select All + Copy: the page's lines with LF line ends in every text target.
xdotool key ctrl+a
if ! copy_until UTF8_STRING "$dir/want.utf8"; then
    echo "FAIL: Select All + Copy as UTF8_STRING: got '$(shown "$dir/got")', want '$(shown "$dir/want.utf8")'"
    fail=1
fi
capture_window "$wid" "$dir/copied.png" && cp "$dir/copied.png" "$artifacts/viewer_clipboard_x11_copied.png" || true
for t in "text/plain;charset=utf-8:want.utf8" "STRING:want.latin1"; do
    get "${t%%:*}" "$dir/got"
    if ! cmp -s "$dir/got" "$dir/${t#*:}"; then
        echo "FAIL: the copy as ${t%%:*}: got '$(shown "$dir/got")', want '$(shown "$dir/${t#*:}")'"
        fail=1
    fi
done
targets=$(timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null || true)
grep -qx 'text/plain;charset=utf-8' <<<"$targets" || {
    echo "FAIL: TARGETS lack text/plain;charset=utf-8: $(tr '\n' ' ' <<<"$targets")"
    fail=1
}

# Another program's text with LF line ends, pasted into the find box: the
# box keeps its first line, with no CR, and Find finds it on the page.
printf 'Second line\nnot this line\n' | xclip -i -selection clipboard
xdotool key ctrl+f
sleep 0.3
xdotool key ctrl+a ctrl+v
sleep 0.5
capture_window "$wid" "$dir/pasted.png" && cp "$dir/pasted.png" "$artifacts/viewer_clipboard_x11_pasted.png" || true
printf 'Second line' >"$dir/want.box"
xdotool key ctrl+a
copy_until UTF8_STRING "$dir/want.box" || {
    echo "FAIL: the find box after pasting LF text holds '$(shown "$dir/got")', want '$(shown "$dir/want.box")'"
    fail=1
}
xdotool key Escape
sleep 0.3
xdotool key F3
copy_until UTF8_STRING "$dir/want.box" || {
    echo "FAIL: Find for the pasted text selected '$(shown "$dir/got")', want '$(shown "$dir/want.box")'"
    fail=1
}
capture_window "$wid" "$dir/found.png" && cp "$dir/found.png" "$artifacts/viewer_clipboard_x11_found.png" || true

xdotool key ctrl+q
wait_pid "$pid" 20 || true
pid=

# What a program reads: the layer's test program logs the text it gets from
# Ctrl+V with CR and LF written as \r and \n.
log="$dir/app.log"
env -u VPDF_HEADLESS "$VPDF_BIN/x11_app" "$log" >>"$out" 2>&1 &
pid=$!
wid=$(find_window "vpdf x11 presenter test")
wait_until 20 grep -qxF "connected 1" "$log" || { echo "FAIL: the test program never connected"; fail=1; }
activate_window "$wid" || true
# Lines ending in LF, one already in CR LF, a lone CR, and a last line
# without a line end.
printf 'one\ntwo\r\nthr\ree\n\nf\xc3\xbcnf' | xclip -i -selection clipboard
xdotool key ctrl+v
want='paste 1 one\r\ntwo\r\nthr\ree\r\n\r\nfünf'
wait_until 20 grep -qxF "$want" "$log" || {
    echo "FAIL: the program read the pasted text as:"
    grep '^paste' "$log" | sed 's/^/  /'
    echo "  want: $want"
    fail=1
}
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=

[ "$fail" -eq 0 ] || { printed; exit 1; }
echo "ok"
