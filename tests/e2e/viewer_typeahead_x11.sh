#!/bin/bash
# Keys typed while the viewer is busy go, in order, to the window that has
# the focus when each key is read, under Xvfb with openbox and xdotool. The
# viewer is held (SIGSTOP) while xdotool types, as a long load holds it, and
# then reads everything at once:
# - Ctrl+S, a path and Enter: the Save As dialog that Ctrl+S opens takes
#   the path and writes the copy; the document behind it gets none of the
#   letters (its page and layout stay as they were);
# - Ctrl+F and a word: the find box takes the word, which is found on page
#   3, and none of its letters reaches the canvas as a shortcut;
# - a long document typed into as soon as its window shows: Ctrl+S and a
#   path save the copy there.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool python3 convert
viewer_session --run-dir
start_openbox
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
fail=0

# Five pages; the word only on page 3.
python3 - "$dir/doc.pdf" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
from make_page_fixtures import pages_doc, text_ops
pages = [("/MediaBox [0 0 612 792]", text_ops(["Page %d" % n] + (["a quixotically long word"] if n == 3 else [])))
         for n in range(1, 6)]
open(sys.argv[1], "wb").write(pdf(pages_doc(pages)))
EOF
doc="$dir/doc.pdf"

write_settings() {
    cat >"$settings" <<EOF
WindowState = 1
WindowPos = 40 40 820 700
ShowToolbar = true
RememberStatePerDocument = true
EOF
}

# start FILE: the viewer on the file; $wid is its frame, focused.
start() {
    "$app" "$1" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "$(basename "$1")")
    activate_window "$wid" || true
    sleep 0.5
}

quit() {
    activate_window "$wid" || true
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
}

# held COMMAND...: xdotool types (COMMAND) while the viewer reads nothing.
held() {
    kill -STOP "$pid"
    "$@" || true
    kill -CONT "$pid"
}

# save_as PATH: Ctrl+S, the path, Enter.
save_as() {
    xdotool key ctrl+s
    xdotool type --delay 5 "$1"
    xdotool key Return
}

# find_word WORD: Ctrl+F, the word.
find_word() {
    xdotool key ctrl+f
    xdotool type --delay 5 "$1"
}

# entry KEY [FILE]: the value of KEY in the history entry of FILE ($doc).
entry() {
    tr -d '\r' <"$settings" | awk -v p="${2:-$doc}" '$0 ~ "^\t\tFilePath = " { on = ($3 == p) } on' |
        sed -n "s/^[[:space:]]*$1 = //p" | head -1
}

# tinted PNG: the pixels of the selection's tint (blue over white).
tinted() {
    convert "$1" -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
print(sum(1 for r, g, b in zip(d[0::3], d[1::3], d[2::3]) if b - r > 30 and b > 150))'
}

# The state a look at the document leaves, to compare with.
write_settings
start "$doc"
quit
mode=$(entry DisplayMode)
check "$(entry PageNo)" "1" "page after a plain start"

# 1. Ctrl+S, a path, Enter.
start "$doc"
held save_as "$dir/copy.pdf"
wait_until 15 test -s "$dir/copy.pdf" || true
if cmp -s "$doc" "$dir/copy.pdf"; then :; else
    echo "FAIL: the path typed after Ctrl+S did not save the copy (windows: $(shown_titles))"
    capture_screen "$artifacts/viewer_typeahead_x11_save.png" || true
    fail=1
    window_gone "Save As" 2>/dev/null || { xdotool key Escape; sleep 0.5; }
fi
quit
check "$(entry PageNo)" "1" "page behind the Save As dialog"
check "$(entry DisplayMode)" "$mode" "layout behind the Save As dialog"

# 2. Ctrl+F and a word: found on page 3.
start "$doc"
held find_word quixotically
# Found: the match shows selected (the selection's blue over the page).
wait_until 15 eval 'capture_window "$wid" "$dir/find.png" && [ "$(tinted "$dir/find.png")" -ge 30 ]' || true
quit
check "$(entry PageNo)" "3" "the word typed after Ctrl+F found"
check "$(entry DisplayMode)" "$mode" "layout after typing into the find box"

# 3. A long document typed into as its window shows.
# 100,000 pages sharing one content stream: quick to write, long to load.
python3 - "$dir/long.pdf" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
n = 100000
objs = {3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: ("<< >>", b"BT /F1 24 Tf 72 700 Td (A long document) Tj ET")}
for i in range(n):
    objs[10 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>")
objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (10 + i) for i in range(n)), n)
open(sys.argv[1], "wb").write(pdf(objs))
EOF
"$app" "$dir/long.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "long.pdf")
activate_window "$wid" || true
save_as "$dir/longcopy.pdf"
if ! wait_until 60 cmp -s "$dir/long.pdf" "$dir/longcopy.pdf"; then
    echo "FAIL: the path typed while the long document loaded did not save the copy (windows: $(shown_titles))"
    capture_screen "$artifacts/viewer_typeahead_x11_long.png" || true
    fail=1
fi
quit
check "$(entry PageNo "$dir/long.pdf")" "1" "page of the long document behind the Save As dialog"
check "$(entry DisplayMode "$dir/long.pdf")" "$mode" "layout of the long document behind the Save As dialog"
exit $fail
