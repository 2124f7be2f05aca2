#!/bin/bash
# Viewer features as a new user meets them, under Xvfb with openbox, driven
# with xdotool and read back from the screen, the settings file and the
# arguments the programs started by the viewer received:
# - the benchmark of a book and of a folder holding one; a stress test that
#   finds no files ends the program;
# - File > "Open in <name>" of a configured viewer (with the page) and of
#   a PDF reader located through the registry; the ebook window's own entry;
# - a double click on a SyncTeX document runs the editor found on the PATH
#   although the settings name none; in the Options a click into the
#   inverse-search field takes the typing (the default layout stays);
# - the find notification's result without the search's progress bar;
# - Document Properties shows the widest value whole, values heavier than
#   the labels;
# - after Change Language the sidebar's heading is translated and its tree
#   still drawn;
# - the start page's file and Open icons; a thumbnail pressed for 0.4 s
#   while its tooltip shows opens the document.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert compare python3 openbox pandoc
viewer_session --run-dir
data="$XDG_DATA_HOME/VelloranPDF.Zol"
settings="$data/VelloranPDF_Settings.txt"
mkdir -p "$data"

# Programs the viewer starts write their arguments, one a line, to a file.
# The editor is found on the PATH by its name.
mkdir -p "$dir/ed" "$dir/progs"
recorder() {  # recorder PATH OUTPUT
    printf '#!/bin/bash\nprintf "%%s\\n" "$@" >"%s"\n' "$2" >"$1"
    chmod +x "$1"
}
recorder "$dir/ed/gedit" "$dir/editor.txt"
recorder "$dir/progs/kview" "$dir/kview.txt"
recorder "$dir/progs/jbook" "$dir/jbook.txt"
recorder "$dir/progs/acro" "$dir/acro.txt"
export PATH="$dir/ed:$PATH"
"$VPDF_BIN/vpdftool" reg-set HKLM 'Software\Microsoft\Windows\CurrentVersion\App Paths\AcroRd32.exe' '' sz \
    "$dir/progs/acro" >/dev/null

# The TeX sample with its SyncTeX file, in a folder whose name is a run of
# full blocks: drawn, it is one black bar of a known length.
blocks="████████████"
docdir="$dir/$blocks"
mkdir -p "$docdir"
cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$VPDF_SRC/tests/fixtures/tex/sample.synctex.gz" \
    "$VPDF_SRC/tests/fixtures/tex/sample.tex" "$VPDF_SRC/tests/fixtures/tex/chap1.tex" "$docdir/"
doc="$docdir/sample.pdf"

start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; [ -n "${VPDF_KEEP:-}" ] && cp -r "$dir" "$VPDF_KEEP"; rm -rf "$dir"' EXIT

# img.py: readings of screenshots.
cat >"$dir/img.py" <<'PY'
import subprocess, sys

def raw(png, x=None, y=None, w=None, h=None):
    args = ["convert", png]
    if x is not None:
        args += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    out = subprocess.run(args + ["-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts = out.split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]

def load(png, x=None, y=None, w=None, h=None):
    W, H, data = raw(png, x, y, w, h)
    return [[tuple(data[(r * W + c) * 3:(r * W + c) * 3 + 3]) for c in range(W)] for r in range(H)]

def points(png, colour, crop=None):
    # The pixels of one colour, found in the raw bytes (of a part).
    W, H, data = raw(png, *crop) if crop else raw(png)
    want = bytes(colour)
    out, i = [], data.find(want)
    while i >= 0:
        if i % 3 == 0:
            out.append(((i // 3) % W, (i // 3) // W))
        i = data.find(want, i + 1)
    return out

def dark(p, limit=80):
    return max(p) < limit

def longest_run(row):
    best = n = 0
    for p in row:
        n = n + 1 if dark(p) else 0
        best = max(best, n)
    return best

def mean_run(rows):
    runs = []
    for row in rows:
        n = 0
        for p in row + [(255, 255, 255)]:
            if dark(p, 110):
                n += 1
            elif n:
                runs.append(n)
                n = 0
    return sum(runs) / len(runs) if runs else 0

cmd = sys.argv[1]
if cmd == "progressbar":
    # The longest line of pure black in a rectangle.
    png, x, y, w, h = sys.argv[2], *map(int, sys.argv[3:7])
    best = 0
    for row in load(png, x, y, w, h):
        n = 0
        for p in row:
            n = n + 1 if p == (0, 0, 0) else 0
            best = max(best, n)
    print(best)
elif cmd == "props":
    # The properties window's client area: rows of text separated by rows
    # of background. Prints: the number of full blocks drawn in the File
    # row, and the mean stroke of the labels and of the values.
    png = sys.argv[2]
    px = load(png)
    bg = px[2][2]
    H, W = len(px), len(px[0])
    inked = [any(p != bg for p in r) for r in px]
    rows, y = [], 0
    while y < H:
        if inked[y]:
            y0 = y
            while y < H and inked[y]:
                y += 1
            rows.append((y0, y))
        y += 1
    # The gap between the labels' right edge and the values' left edge.
    cols = [any(px[r][c] != bg for r in range(H)) for c in range(W)]
    gap, best, c = None, 0, 0
    while c < W:
        if not cols[c]:
            c0 = c
            while c < W and not cols[c]:
                c += 1
            if c0 > 10 and c < W - 10 and c - c0 > best:
                best, gap = c - c0, (c0 + c) // 2
        c += 1
    def blocks(row):
        n = count = 0
        for p in row + [(255, 255, 255)]:
            if dark(p):
                n += 1
            else:
                count += n >= 6
                n = 0
        return count
    file_blocks = max(blocks(px[r]) for r in range(*rows[0]))
    labels = [px[r][:gap] for r in range(rows[2][0], rows[-1][1])]
    values = [px[r][gap:] for r in range(rows[2][0], rows[-1][1])]
    print(file_blocks, "%.2f" % mean_run(labels), "%.2f" % mean_run(values))
elif cmd == "count":
    # Pixels of one colour.
    png, colour = sys.argv[2], tuple(int(sys.argv[3][i:i + 2], 16) for i in (0, 2, 4))
    print(len(points(png, colour)))
elif cmd == "box":
    # The bounding box of one colour: x0 y0 x1 y1.
    png, colour = sys.argv[2], tuple(int(sys.argv[3][i:i + 2], 16) for i in (0, 2, 4))
    crop = tuple(map(int, sys.argv[4:8])) if len(sys.argv) > 4 else None
    pts = points(png, colour, crop)
    if crop:
        pts = [(x + crop[0], y + crop[1]) for x, y in pts]
    if not pts:
        print("0 0 0 0")
    else:
        print(min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))
elif cmd == "inked":
    # Pixels in a rectangle that differ from the rectangle's corner.
    png, x, y, w, h = sys.argv[2], *map(int, sys.argv[3:7])
    px = load(png, x, y, w, h)
    bg = px[0][0]
    print(sum(1 for r in px for p in r if p != bg))
elif cmd == "page":
    # From (x, y) rightwards: the first white pixel starts the page; the
    # white run is its width; upwards from there, its top.
    png, x, y = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    W, H, data = raw(png)
    white = lambda c, r: data[(r * W + c) * 3:(r * W + c) * 3 + 3] == b"\xff\xff\xff"
    left = x
    while left < W and not white(left, y):
        left += 1
    right = left
    while right < W and white(right, y):
        right += 1
    top = y
    while top > 0 and white(left + 5, top - 1):
        top -= 1
    print(left, top, right - left)
elif cmd == "whiterow":
    # From the bottom of a dialog upwards in column x: the middle of the
    # first white run at least 8 pixels high (an edit field).
    png, x, y, h = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    px = load(png, x, y, 1, h)
    n, found = 0, 0
    for r in range(h - 1, -1, -1):
        if px[r][0] == (255, 255, 255):
            n += 1
        else:
            if n >= 8:
                found = y + r + 1 + n // 2
                break
            n = 0
    print(found)
PY
img() { python3 "$dir/img.py" "$@"; }

geometry() {  # geometry WID: x y w h of its client area on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
shot() { capture_screen "$dir/$1.png"; }

# start TITLE ARGS...: the viewer; $wid is its window of that title, focused.
start() {
    local title=$1
    shift
    "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "$title")
    focus "$wid"
    sleep 1
}
focus() {
    activate_window "$1" || true
}
# dialog TITLE: waits until a window of that title has the focus; $dlg.
dialog() {
    if ! dlg=$(find_window "^$1\$" 2>/dev/null); then
        echo "FAIL: no window '$1' (windows shown: $(shown_titles))"
        shot "missing"
        cp "$dir/missing.png" "$artifacts/features_user_missing.png"
        return 1
    fi
    focus "$dlg"
    capture_settled "$dlg" "$dir/dialog.png" || true
}
gone() {
    if window_gone "^$1\$" 2>/dev/null; then
        sleep 0.3
        return 0
    fi
    echo "FAIL: '$1' stayed open"
    fail=1
}
quit() {
    focus "$wid"
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
}
waitfile() {  # waitfile FILE: up to 20 s until it has content
    wait_until 20 test -s "$1"
}
setting() { tr -d '\r' <"$settings" | sed -n "s/^$1 = //p" | head -1; }

# --- The benchmark of books and a stress test without files ---------------
printf '%% A Book\n%% Someone\n\n# One\n\nWords to lay out.\n\n# Two\n\nMore words.\n' >"$dir/book.md"
pandoc "$dir/book.md" -o "$dir/book.epub"
mkdir -p "$dir/bench/sub"
cp "$dir/book.epub" "$dir/bench/sub/"
cp "$doc" "$dir/bench/"
VPDF_HEADLESS=1 timeout 60 "$app" -bench "$dir/book.epub" 2>"$dir/bench.txt" || true
check "$(grep -c '^Error' "$dir/bench.txt" || true)" 0 "-bench book.epub: no error"
check "$(sed -n 's/^\(gdi[^:]*\): .* ms$/\1/p' "$dir/bench.txt" | tr '\n' '|')" \
    "gdi       |gdi+      |gdi+ quick|gdi       |gdi+      |gdi+ quick|" "-bench book.epub: the layouts"
check "$(grep -c '^pages: [1-9]' "$dir/bench.txt" || true)" 1 "-bench book.epub: its pages"
VPDF_HEADLESS=1 timeout 60 "$app" -bench "$dir/bench" 2>"$dir/bench.txt" || true
check "$(grep -c '^Starting: ' "$dir/bench.txt")" 2 "-bench of a folder: the PDF and the book"
check "$(grep -c '^pages: ' "$dir/bench.txt" || true)" 1 "-bench of a folder: the book laid out"

set +e
VPDF_HEADLESS=1 timeout 20 "$app" -stress-test "$dir/bench" "*.xyz" -n 2 -exit-when-done >"$dir/stress.txt" 2>&1
code=$?
set -e
check "$code:$(grep -c "Didn't find any files matching filter" "$dir/stress.txt" || true)" "0:1" \
    "stress test without files ends"

# --- A document window ------------------------------------------------------
cat >"$settings" <<EOF
WindowState = 1
WindowPos = 0 0 900 700
EnableTeXEnhancements = true
ExternalViewers [
	[
		CommandLine = "$dir/progs/jbook" "%1"
		Name = &Jbook
		Filter = *.epub
	]
	[
		CommandLine = "$dir/progs/kview" -page=%p "%1"
		Name = &Kview
		Filter = *.pdf
	]
]
EOF

start "sample.pdf" "$doc"
read -r wx wy ww wh <<<"$(geometry "$wid")"

# Open in: the configured viewer (the second entry, the first usable one).
xdotool key alt+f
wait_popup "$pid" || true
xdotool key k
waitfile "$dir/kview.txt" || true
check "$(tr '\n' ' ' <"$dir/kview.txt" 2>/dev/null)" "-page=1 $doc " "File > Open in Kview"
focus "$wid"
xdotool key alt+f
wait_popup "$pid" || true
shot "filemenu"
xdotool key a
waitfile "$dir/acro.txt" || true
check "$(cat "$dir/acro.txt" 2>/dev/null)" "$doc" "File > Open in Adobe Reader (found through the registry)"
focus "$wid"

# Inverse search with no command in the settings: the editor on the PATH.
shot "page"
# The page: the white area right of the sidebar (whose tree is white too)
# across the window's middle; its top above that.
read -r px py pw <<<"$(img page "$dir/page.png" "$((wx + 246))" "$((wy + wh / 2))")"
sx=$((px + 170 * pw / 612))
sy=$((py + 153 * pw / 612))
xdotool mousemove "$sx" "$sy" click --repeat 2 --delay 80 1
waitfile "$dir/editor.txt" || true
check "$(sed -n 2p "$dir/editor.txt" 2>/dev/null)" "$docdir/sample.tex" "double click: the editor found on the PATH"
case "$(sed -n 1p "$dir/editor.txt" 2>/dev/null)" in
    +7 | +8 | +9 | +10) ;;
    *) echo "FAIL: double click: the editor got line '$(sed -n 1p "$dir/editor.txt" 2>/dev/null)'"; fail=1 ;;
esac
xdotool mousemove "$((wx + ww / 2))" "$((wy + wh - 30))"
focus "$wid"

# Find: the results replace the progress, and its bar (a black line 188
# pixels long at the canvas' top left) goes with it.
# bar_gone NAME: a shot NAME shows no progress bar (the longest black line,
# in $line, is short).
bar_gone() {
    shot "$1"
    line=$(img progressbar "$dir/$1.png" "$wx" "$((py - 12))" "$((ww - 30))" 70)
    [ "$line" -lt 150 ]
}
for s in found notfound; do
    xdotool key ctrl+f
    sleep 0.3
    xdotool type --delay 30 "$([ "$s" = found ] && echo Second || echo zqxj)"
    xdotool key Return
    sleep 0.5
    if ! wait_until 15 bar_gone "$s"; then
        echo "FAIL: find result '$s' still shows a progress bar (a line of $line pixels)"
        cp "$dir/$s.png" "$artifacts/features_user_$s.png"
        fail=1
    fi
done
xdotool key Escape
focus "$wid"

# Document Properties.
xdotool key ctrl+d
dialog "Document Properties"
read -r dx dy dw dh <<<"$(geometry "$dlg")"
shot "props"
convert "$dir/props.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$dir/props_client.png"
read -r file_blocks label_stroke value_stroke <<<"$(img props "$dir/props_client.png")"
# Neighbouring blocks touch, and now and then two are drawn as one bar; a
# path shortened with "..." loses most of them.
if [ "$file_blocks" -lt $((${#blocks} - 3)) ]; then
    echo "FAIL: Document Properties: the File row shows $file_blocks of the folder's ${#blocks} blocks"
    cp "$dir/props_client.png" "$artifacts/features_user_props.png"
    fail=1
fi
if ! awk -v v="$value_stroke" -v l="$label_stroke" 'BEGIN { exit !(v >= 1.3 * l) }'; then
    echo "FAIL: Document Properties: values ($value_stroke) are no heavier than labels ($label_stroke)"
    cp "$dir/props_client.png" "$artifacts/features_user_props.png"
    fail=1
fi
xdotool key Escape
gone "Document Properties"
focus "$wid"

# The options: a click into the inverse-search field, then typing there.
xdotool key alt+s
wait_popup "$pid" || true
xdotool key o
dialog "VelloranPDF Options"
read -r ox oy ow oh <<<"$(geometry "$dlg")"
shot "options"
fy=$(img whiterow "$dir/options.png" "$((ox + 40))" "$oy" "$oh")
xdotool mousemove "$((ox + 60))" "$fy" click 1
sleep 0.3
xdotool key ctrl+a BackSpace
xdotool type --delay 30 "fx-editor %f"
xdotool key Return
gone "VelloranPDF Options"
if xdotool search --onlyvisible --name "^VelloranPDF Options\$" >/dev/null 2>&1; then
    xdotool key Escape
    sleep 0.5
fi
focus "$wid"

# Change Language: the sidebar's heading and its tree.
sidebar_shot() {
    shot "$1"
    convert "$dir/$1.png" -crop "150x20+$((wx + 48))+$((py - 3))" +repage "$dir/$1_heading.png"
}
sidebar_shot "english"
xdotool key alt+s
wait_popup "$pid" || true
xdotool key Return
dialog "Change Language"
xdotool key Down Return
gone "Change Language"
sleep 0.5
sidebar_shot "chinese"
tree_ink=$(img inked "$dir/chinese.png" "$((wx + 54))" "$((py + 20))" 140 60)
heading_diff=$(compare -metric AE "$dir/english_heading.png" "$dir/chinese_heading.png" null: 2>&1 || true)
if awk -v a="${heading_diff%% *}" 'BEGIN { exit !(a + 0 < 20) }'; then
    echo "FAIL: the sidebar's heading is not translated"
    cp "$dir/chinese.png" "$artifacts/features_user_language.png"
    fail=1
fi
if [ "$tree_ink" -lt 50 ]; then
    echo "FAIL: the bookmarks tree is blank after the language change ($tree_ink pixels)"
    cp "$dir/chinese.png" "$artifacts/features_user_language.png"
    fail=1
fi
quit
check "$(setting InverseSearchCmdLine)" "fx-editor %f" "Options: typed into the inverse-search field"
check "$(setting DefaultDisplayMode)" "automatic" "Options: the default layout stays"
sed -i '/^UiLanguage =/d' "$settings"

# --- The ebook window's Open in ----------------------------------------------
start "book.epub" "$dir/book.epub"
xdotool key alt+f
wait_popup "$pid" || true
xdotool key j
waitfile "$dir/jbook.txt" || true
check "$(cat "$dir/jbook.txt" 2>/dev/null)" "$dir/book.epub" "ebook File > Open in Jbook"
quit

# --- The start page ----------------------------------------------------------
rm -f "$dir/book.epub"
start "^VelloranPDF\$"
read -r wx wy ww wh <<<"$(geometry "$wid")"
# Drawn once the file's icon shows.
wait_until 15 eval 'shot start; [ "$(img count "$dir/start.png" C81E1E)" -ge 30 ]' || true
# The PDF's icon beside its name: a band of red.
check "$([ "$(img count "$dir/start.png" C81E1E)" -ge 30 ] && echo shown)" "shown" "start page: the file icon"
# The Open icon before "Open a document...": the link's text is blue.
read -r lx ly _ ly1 <<<"$(img box "$dir/start.png" 0020A0)"
open_ink=$(img inked "$dir/start.png" "$((lx - 22))" "$((ly - 4))" 20 $((ly1 - ly + 8)))
check "$([ "$open_ink" -ge 20 ] && echo shown)" "shown" "start page: the Open icon ($open_ink pixels)"
# The thumbnail: the pointer rests on it until its tooltip shows (a
# pop-up window of the viewer's own, looked for directly: screen shots can
# take seconds each on a busy machine and miss it), then a press of 0.4 s
# opens the document.
read -r tx0 ty0 tx1 ty1 <<<"$(img box "$dir/start.png" FFFFFF "$((wx + 20))" "$((wy + 120))" "$((ww - 40))" "$((wh - 160))")"
mx=$(((tx0 + tx1) / 2))
my=$(((ty0 + ty1) / 2))
tip=
if popup_shown "$pid"; then
    tip="a pop-up before the pointer rested"
fi
xdotool mousemove "$((mx - 5))" "$((my - 5))"
sleep 0.1
xdotool mousemove "$mx" "$my"
if [ -z "$tip" ] && wait_until 30 popup_shown "$pid"; then
    tip=shown
fi
capture_screen -crop "400x80+$((mx - 100))+$my" +repage "$dir/near1.png" || true
check "$tip" "shown" "start page: the thumbnail's tooltip"
xdotool mousedown 1
sleep 0.4
xdotool mouseup 1
if ! find_window --pid "$pid" "sample.pdf" >/dev/null 2>&1; then
    echo "FAIL: a press on the thumbnail under its tooltip did not open the document"
    cp "$dir/near1.png" "$artifacts/features_user_tooltip.png"
    fail=1
fi
quit

[ "$fail" = 0 ] && echo "ok"
exit $fail
