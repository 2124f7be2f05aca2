#!/bin/bash
# The find box and the page box as a reader meets them, under Xvfb with
# openbox and xdotool (screenshots in artifacts/):
# - 30 pages reading "Page k", page 3 also "Countries": Ctrl+F, a text and
#   Enter shows the first match from the current page, the one typing
#   brought into view, rather than the one after it ("Page 2" page 2, "Page
#   1" page 1, "2" page 2); a second Enter goes on (page 12). "Countries"
#   and Enter: "Found text at page 3", a plain notice; Enter again wraps
#   round to it, and only then is the notice the highlighted "(again)";
# - a real manual (texlive-base's BibTeX guide): "abbrv", first on page 4
#   and again on page 5 (as vpdftool find reports), is found on page 4;
# - a 100,000-page document whose last page has a size of its own: the
#   page box shows all of 99999 (none of its digits cut off); Ctrl+G and
#   99991 typed before the rest of the document is read: once it is read
#   (and the pages laid out again) the box still holds 99991, so Enter goes
#   there.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool python3 convert
viewer_session --run-dir
start_openbox
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
fail=0

python3 - "$dir" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
from make_page_fixtures import pages_doc, text_ops
pages = [("/MediaBox [0 0 612 792]", text_ops(["Page %d" % n] + (["Countries"] if n == 3 else []), size=24))
         for n in range(1, 31)]
open(sys.argv[1] + "/pages.pdf", "wb").write(pdf(pages_doc(pages)))
# 100,000 pages sharing one content stream: quick to write, long to load.
# The last page's size differs, so that reading the rest lays the pages out
# again.
n = 100000
objs = {3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: ("<< >>", b"BT /F1 24 Tf 72 700 Td (A long document) Tj ET")}
for i in range(n):
    objs[10 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s] " % ("612 792" if i < n - 1 else "595 842") +
                    "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>")
objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (10 + i) for i in range(n)), n)
open(sys.argv[1] + "/long.pdf", "wb").write(pdf(objs))
EOF

cat >"$settings" <<EOF
WindowState = 1
WindowPos = 40 40 820 700
ShowToolbar = true
RememberStatePerDocument = true
EOF

# start FILE: the viewer on the file; $wid is its frame, focused.
start() {
    "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "$(basename "${@: -1}")")
    activate_window "$wid" || true
}

quit() {
    activate_window "$wid" || true
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
}

# entry KEY FILE: the value of KEY in the history entry of FILE.
entry() {
    tr -d '\r' <"$settings" | awk -v p="$2" '$0 ~ "^\t\tFilePath = " { on = ($3 == p) } on' |
        sed -n "s/^[[:space:]]*$1 = //p" | head -1
}

# notice PNG: the find notice at the canvas's top left: "none", "plain" or
# "highlighted" (the looped-round notice's text is drawn in the selection
# colour, on the notice's usual face; a plain one's text has no blue).
notice() {
    convert "$1" -crop 160x70+0+62 +repage -alpha off -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
px = list(zip(d[0::3], d[1::3], d[2::3]))
light = sum(1 for r, g, b in px if min(r, g, b) >= 235)
blue = sum(1 for r, g, b in px if b > 180 and r < 60)
print("highlighted" if blue > 60 else "plain" if light > 500 else "none")'
}

# found NAME: waits (15 s) for the find notice, then shows it as
# $dir/NAME.png (kept in artifacts/) and prints its kind.
found() {
    local kind=none
    for _ in $(seq 60); do
        capture_window "$wid" "$dir/$1.png" || break
        kind=$(notice "$dir/$1.png")
        [ "$kind" = none ] || break
        sleep 0.25
    done
    cp "$dir/$1.png" "$artifacts/viewer_find_pagebox_x11_$1.png" 2>/dev/null || true
    echo "$kind"
}

# search FILE TEXT: the viewer on FILE at page 1, Ctrl+F, TEXT typed,
# Enter; the notice's kind in $kind.
search() {
    start -page 1 "$1"
    sleep 0.5
    xdotool key ctrl+f
    xdotool type --delay 20 "$2"
    sleep 0.3
    xdotool key Return
    kind=$(found "$(echo "$2" | tr -c 'A-Za-z0-9\n' _)")
}

pages="$dir/pages.pdf"
# 1. The first match from the current page.
for row in "Page 2|2" "Page 1|1" "2|2"; do
    text=${row%|*}
    search "$pages" "$text"
    check "$kind" "plain" "the notice for '$text' and Enter"
    quit
    check "$(entry PageNo "$pages")" "${row#*|}" "page shown for '$text' and Enter"
done

# Enter again goes on to the next match.
search "$pages" "2"
sleep 0.5
xdotool key Return
sleep 1
quit
check "$(entry PageNo "$pages")" "12" "page shown for '2' and Enter twice"

# A word on one page only: found there, plainly; the next Enter loops.
search "$pages" "Countries"
check "$kind" "plain" "the notice for the only match (no '(again)')"
sleep 3.5
xdotool key Return
check "$(found countries_again)" "highlighted" "the notice after looping round ('(again)')"
quit
check "$(entry PageNo "$pages")" "3" "page shown for 'Countries'"

# 2. A real manual.
guide=/usr/share/doc/texlive-doc/bibtex/base/btxdoc.pdf
if [ -f "$guide" ]; then
    cp "$guide" "$dir/btxdoc.pdf"
    want=$("$tool" find "$dir/btxdoc.pdf" abbrv --all | sed -n 's/^page: //p' | head -2 | tr '\n' ' ')
    check "$want" "4 5 " "the pages vpdftool find reports for 'abbrv' in the BibTeX guide"
    search "$dir/btxdoc.pdf" abbrv
    quit
    check "$(entry PageNo "$dir/btxdoc.pdf")" "4" "page shown for 'abbrv' and Enter in the BibTeX guide"
else
    skip_case "texlive-base is not installed ($guide is missing): the real manual is not searched"
fi

# 3. The page box of a long document: wide enough for its page numbers.
# The box stays empty until the document is loaded, which on a busy machine
# can take seconds: shots are taken until it shows five digits (20 s).
#
# digits PNG: the widths of the runs of inked columns in the page box. The
# box: the leftmost white run of 20 pixels or more in the toolbar's rows
# right of the buttons. Each digit of 99999 in it is whole: five runs of
# inked columns, all as wide (a digit cut at an edge of the box is
# narrower).
digits() {
    convert "$1" -crop 400x30+60+28 +repage -alpha off -depth 8 ppm:- | python3 -c '
import sys
parts = sys.stdin.buffer.read().split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
white = lambda x, y: min(px[3 * (y * w + x):3 * (y * w + x) + 3]) >= 250
ink = lambda x, y: max(px[3 * (y * w + x):3 * (y * w + x) + 3]) < 160
runs = []
for y in range(h):
    x = 0
    while x < w:
        while x < w and not white(x, y):
            x += 1
        x0 = x
        while x < w and white(x, y):
            x += 1
        if x - x0 >= 20:
            runs.append((x0, x, y))
            break
if not runs:
    sys.exit(print("no box"))
x0 = min(r[0] for r in runs)
x1 = max(r[1] for r in runs if r[0] == x0)
ys = [r[2] for r in runs if r[0] == x0]
cols = [any(ink(x, y) for y in range(min(ys), max(ys) + 1)) for x in range(x0, x1)]
widths, n = [], 0
for c in cols + [False]:
    if c:
        n += 1
    elif n:
        widths.append(n)
        n = 0
print(" ".join(map(str, widths)))'
}

long="$dir/long.pdf"
start -page 99999 "$long"
shown=
for _ in $(seq 80); do
    sleep 0.25
    capture_window "$wid" "$dir/pagebox.png" || continue
    shown=$(digits "$dir/pagebox.png")
    read -r -a widths <<<"$shown"
    [ "${#widths[@]}" -lt 5 ] || break
done
cp "$dir/pagebox.png" "$artifacts/viewer_find_pagebox_x11_pagebox.png" 2>/dev/null || true
quit
read -r -a widths <<<"$shown"
if [ "${#widths[@]}" -ne 5 ] || [ $(($(printf '%s\n' "${widths[@]}" | sort -rn | sed -n '1p;$p' | paste -sd-))) -gt 1 ]; then
    echo "FAIL: the page box does not show the five digits of 99999 whole (inked column runs: $shown)"
    fail=1
fi

# Typed into while the rest is read. The rest is read about half a second
# after the first page is on screen (longer on a busy machine): the viewer
# is stopped as soon as its trace says the first page is painted, then the
# keys are typed. They wait in the queue until the viewer, let go, reads
# them all at once, before its timers (which read the rest of the document)
# run again. Should the viewer have read the rest before it was stopped (a
# test too slow to catch it, not a fault of the viewer's), it is started
# again, up to five times.
trace="$dir/long.trace"
caught=
for attempt in 1 2 3 4 5; do
    rm -f "$trace"
    VPDF_TRACE="$trace" VPDF_TRACE_FLAGS=4 "$app" -page 1 "$long" >"$out" 2>"$dir/err.txt" &
    pid=$!
    end=$(($(now_ms) + 30000))
    until grep -q 'first page painted' "$trace" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "FAIL: the viewer ended before it painted the long document's first page"
            exit 1
        elif [ "$(now_ms)" -ge "$end" ]; then
            echo "FAIL: the long document's first page was not painted within 30 s"
            exit 1
        fi
        sleep 0.01
    done
    kill -STOP "$pid"
    if ! grep -q 'the rest of the document read' "$trace"; then
        caught=1
        break
    fi
    echo "note: attempt $attempt: the long document was read before the viewer was stopped; starting it again"
    kill -CONT "$pid"
    kill "$pid"
    wait "$pid" || true
done
if [ -z "$caught" ]; then
    echo "FAIL: the long document was read before the keys could be typed, five times; the box was not put to the test"
    exit 1
fi
wid=$(find_window --first --pid "$pid" long.pdf)
activate_window "$wid" || true
xdotool key ctrl+g
xdotool type --delay 20 99991
kill -CONT "$pid"
if ! wait_until 30 grep -q 'the rest of the document read' "$trace"; then
    echo "FAIL: the rest of the long document was not read within 30 s"
    fail=1
fi
sleep 0.5
capture_window "$wid" "$dir/typed.png"
cp "$dir/typed.png" "$artifacts/viewer_find_pagebox_x11_typed.png" 2>/dev/null || true
xdotool key Return
sleep 1
quit
check "$(entry PageNo "$long")" "99991" "page after 99991 and Enter, typed while the long document was read"
end_checks
