#!/bin/bash
# A -reuse-instance start that comes while the running viewer (a real
# window, Xvfb with openbox) still asks for the password of the document it
# opens: the prompt's own message loop reads the forwarded commands. The
# forwarded page of that very document holds once the password is typed and
# the document is in; another document forwarded meanwhile opens in a window
# of its own on its page; the prompt is asked once.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xprop openbox python3 qpdf
viewer_session --run-dir
export LC_ALL=C.UTF-8
start_openbox

python3 - "$dir/plain.pdf" "$dir/other.pdf" <<'EOF'
import sys
for path, n in ((sys.argv[1], 6), (sys.argv[2], 5)):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n)) + b"] /Count %d >>" % n,
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i in range(n):
        text = b"BT /F1 24 Tf 40 240 Td (Page %d) Tj ET" % (i + 1)
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R"
                    b" /Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
        objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    data, offs = b"%PDF-1.4\n", []
    for i, o in enumerate(objs):
        offs.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offs)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "wb").write(data)
EOF
qpdf --encrypt secret owner-pw 256 -- "$dir/plain.pdf" "$dir/locked.pdf"

# titled TITLE: how many visible windows of the viewer have exactly this title.
titled() {
    local w n=0
    for w in $(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && n=$((n + 1))
    done
    echo "$n"
}
prompt_shown() { [ "$(titled 'Enter password')" = 1 ]; }
has_window() { [ "$(titled "$1 - VelloranPDF")" = 1 ]; }

: >"$dir/trace.txt"
VPDF_TRACE="$dir/trace.txt" "$app" "$dir/locked.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
if ! wait_until 60 prompt_shown; then
    echo "FAIL: no password prompt within 60 s; shown: $(shown_titles)"
    printed
    exit 1
fi
# While the prompt waits: the same document at page 4, and another one at
# page 3, each from a start of its own; their commands reach the instance
# and wait for the prompt.
timeout 60 "$app" -reuse-instance -page 4 "$dir/locked.pdf" >/dev/null 2>&1 &
same=$!
timeout 60 "$app" -reuse-instance -page 3 "$dir/other.pdf" >/dev/null 2>&1 &
another=$!
held() { [ "$(grep -ac 'DDE execute (held while a password is asked): \[Open(' "$dir/trace.txt")" = 2 ]; }
if ! wait_until 30 held; then
    echo "FAIL: the two Open commands were not held within 30 s: $(grep -a 'DDE' "$dir/trace.txt")"
    fail=1
fi
check "$(titled 'Enter password')" 1 "one prompt while the handed-over commands wait"
xdotool type --delay 40 secret
xdotool key Return
if ! wait_until 30 has_window locked.pdf; then
    echo "FAIL: locked.pdf not shown within 30 s after the password; shown: $(shown_titles)"
    fail=1
fi
if ! wait_until 30 has_window other.pdf; then
    echo "FAIL: other.pdf not shown within 30 s; shown: $(shown_titles)"
    fail=1
fi
check "$(titled 'Enter password')" 0 "no prompt left"
for p in "$same" "$another"; do
    code=0
    wait "$p" || code=$?
    check "$code" 1 "a start that handed over its file (124: it waited as an instance of its own)"
done
check "$(titled 'locked.pdf - VelloranPDF')" 1 "one window of locked.pdf"
# The held commands ran after the load, in order, each on the window of its
# document: the locked document was loaded once, and its page was set there.
answers=$(grep -a 'DDE execute: \|DDE answer: \|LoadDocumentIntoWindow: ' "$dir/trace.txt" | cut -f6- |
    sed "s|$dir/||g")
check "$(grep -c 'LoadDocumentIntoWindow: locked.pdf' <<<"$answers")" 1 "locked.pdf loaded once"
check "$(grep -A1 'GotoPage("locked.pdf", 4)' <<<"$answers" | tail -1)" "DDE answer: 0x8000" \
    "the page handed over for locked.pdf was set on its window"
check "$(grep -A1 'GotoPage("other.pdf", 3)' <<<"$answers" | tail -1)" "DDE answer: 0x8000" \
    "the page handed over for other.pdf was set on its window"
check "$(grep -m1 -n 'DDE execute: ' <<<"$answers" | cut -d: -f1)" \
    "$(($(grep -n 'LoadDocumentIntoWindow: locked.pdf' <<<"$answers" | cut -d: -f1) + 1))" \
    "the handed-over commands ran once the load was done"
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 30 || true
[ "$fail" = 0 ] || { printed; echo "$answers"; }
exit "$fail"
