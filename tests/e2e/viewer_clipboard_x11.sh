#!/bin/bash
# Page text on the X clipboard as other programs read it, under Xvfb with
# openbox, xdotool and xclip: Select All + Copy offers the page's lines with
# LF line ends (no CR) as UTF8_STRING, text/plain;charset=utf-8 and STRING;
# text another program put on the clipboard with LF line ends, pasted into
# the find box, is searched for as it reads (its first line, no stray CR),
# and the test program of the layer receives it with CR LF line ends
# (a CR LF that is already there stays one). A copy while a page's text is
# still being read copies all of the text or nothing, and says so; Find
# waits for such a page rather than finding nothing.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip mutool convert od
viewer_session --run-dir
start_openbox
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
capture_settled "$wid" "$dir/unfound.png" || true
xdotool key ctrl+f
# The keys go to the find box once the window shows it took them.
wait_changed "$wid" "$dir/unfound.png" || { echo "FAIL: Ctrl+F showed no find box taking the keys"; fail=1; }
xdotool key ctrl+a ctrl+v
capture_settled "$wid" "$dir/pasted.png" && cp "$dir/pasted.png" "$artifacts/viewer_clipboard_x11_pasted.png" || true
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

# A copy while a page's text is still being read: a page of lines, then a
# page whose text comes after 128 MB of spaces (make_stuck_pages.py
# slow_text; seconds to read, and much longer on a busy machine). Select All
# + Copy at once either copies both pages' text or leaves the clipboard as
# it was and says so (a notification naming page 2); it never copies the
# first page's text alone as if it were all. Copying again while the page
# is read on copies both, within 240 s.
python3 "$VPDF_SRC/tests/fixtures/pdf/make_stuck_pages.py" "$dir" slow_text >/dev/null
frame="class=VELLORAN_PDF_FRAME"
cat >"$dir/slow.script" <<EOS
wait-window $frame
wait-idle
key ctrl+a
key ctrl+c
wait-idle
dump $dir/slow.dump $frame
wait-gone $frame 300000
EOS
printf 'before the copy' | xclip -i -selection clipboard
printf 'before the copy' >"$dir/want.before"
VPDF_SCRIPT="$dir/slow.script" VPDF_SCRIPT_TIMEOUT=330 "$app" "$dir/slow_text.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
# whole: the clipboard read last ($dir/got) holds both pages' text.
whole() { grep -q "First line of the page" "$dir/got" && grep -q "Text after the slow part" "$dir/got"; }
if ! wid=$(find_window --first --wait 60 --pid "$pid" "slow_text.pdf"); then
    fail=1
elif ! wait_until 120 test -s "$dir/slow.dump"; then
    echo "FAIL: Select All + Copy on the slow page: no dump of the window within 120 s"
    fail=1
else
    get UTF8_STRING "$dir/got"
    note=$(grep -o 'class="VELLORAN_PDF_NOTIFICATION_WINDOW" title="[^"]*"' "$dir/slow.dump" || true)
    if whole; then
        echo "the slow page's text was in at the first copy"
    elif cmp -s "$dir/got" "$dir/want.before" &&
        [[ $note == *"Nothing was copied: the text of page 2 is still being read"* ]]; then
        echo "the first copy left the clipboard as it was and said why"
    else
        echo "FAIL: Select All + Copy while page 2 is read: the clipboard holds '$(shown "$dir/got")'," \
            "the window shows ${note:-no notification}"
        fail=1
    fi
    activate_window "$wid" || true
    end=$(($(now_ms) + 240000))
    until whole; do
        if [ "$(now_ms)" -ge "$end" ]; then
            echo "FAIL: copying again while page 2 is read: not both pages' text within 240 s (last: '$(shown "$dir/got")')"
            fail=1
            break
        fi
        xdotool key ctrl+c
        sleep 1
        get UTF8_STRING "$dir/got"
        if ! whole && ! cmp -s "$dir/got" "$dir/want.before"; then
            echo "FAIL: copying again while page 2 is read: a part copied as if it were all: '$(shown "$dir/got")'"
            fail=1
            break
        fi
    done
    capture_window "$wid" "$artifacts/viewer_clipboard_x11_slow.png" || true
fi
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=

# Find, started at once on a fresh copy of that document, waits for the slow
# page's text rather than finding nothing: it ends with "Found text at page
# 2" (the program's script waits for that text and dumps the window), and
# the found words are what Ctrl+C then copies.
cp "$dir/slow_text.pdf" "$dir/slow_find.pdf"
cat >"$dir/find.script" <<EOS
wait-window $frame
wait-idle
wait-text $frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW "Found text at page 2" 280000
dump $dir/find.dump $frame
wait-gone $frame 300000
EOS
printf 'before the find' | xclip -i -selection clipboard
VPDF_SCRIPT="$dir/find.script" VPDF_SCRIPT_TIMEOUT=330 "$app" "$dir/slow_find.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
if wid=$(find_window --first --wait 60 --pid "$pid" "slow_find.pdf"); then
    activate_window "$wid" || true
    xdotool key ctrl+f
    sleep 0.3
    xdotool type --delay 20 "slow part"
    xdotool key Return
    if ! wait_until 240 test -s "$dir/find.dump"; then
        echo "FAIL: Find for words of the slow page: no \"Found text at page 2\" within 240 s"
        printed
        fail=1
    else
        xdotool key Escape
        printf 'slow part' >"$dir/want.found"
        copy_until UTF8_STRING "$dir/want.found" ||
            { echo "FAIL: the words Find selected copy as '$(shown "$dir/got")', want 'slow part'"; fail=1; }
    fi
else
    fail=1
fi
kill "$pid" 2>/dev/null || true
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
