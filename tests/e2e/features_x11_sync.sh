#!/bin/bash
# Inverse search as a person would use it under Xvfb: a double click on the
# first paragraph of the LaTeX sample runs the editor command of the
# settings, started without a shell, with the source file and its line.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert python3
viewer_session

cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$VPDF_SRC/tests/fixtures/tex/sample.synctex.gz" \
    "$VPDF_SRC/tests/fixtures/tex/sample.tex" "$VPDF_SRC/tests/fixtures/tex/chap1.tex" "$dir/"
cat >"$dir/rec.sh" <<EOF
#!/bin/bash
printf '%s\n' "\$@" >"$dir/args.txt"
EOF
chmod +x "$dir/rec.sh"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
cat >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt" <<EOF
WindowState = 1
WindowPos = 50 50 800 600
ShowToolbar = false
EnableSidebar = 0
EnableTeXEnhancements = true
InverseSearchCmdLine = "$dir/rec.sh" "%f" %l
EOF

"$app" "$dir/sample.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "sample.pdf")
activate_window "$wid" || true

read -r wx wy ww wh <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
# The page: the white area inside the canvas' light edge, once drawn.
page_found() {
    capture_screen "$dir/shot.png"
    read -r pw _ px py <<<"$(convert "$dir/shot.png" -crop "$((ww - 8))x$((wh - 8))+$((wx + 4))+$((wy + 4))" +repage \
        -fuzz 2% -fill black +opaque white -format '%@' info: | tr 'x+' '  ')"
    [ "${pw:-0}" -gt 100 ]
}
wait_until 20 page_found || echo "note: no page found on the screen"
sleep 0.5
px=$((wx + 4 + px))
py=$((wy + 4 + py))
# Page points (from the top) to the screen: the page is 612 points wide.
sx() { echo $((px + $1 * pw / 612)); }
sy() { echo $((py + $1 * pw / 612)); }

# Inside "office" of the first paragraph's first line.
xdotool mousemove "$(sx 170)" "$(sy 153)" click --repeat 2 --delay 80 1
wait_until 15 test -s "$dir/args.txt" || true
[ -s "$dir/args.txt" ] || { echo "FAIL: the editor command did not run"; printed; exit 1; }
file=$(sed -n 1p "$dir/args.txt")
line=$(sed -n 2p "$dir/args.txt")
if [ "$file" != "$dir/sample.tex" ] || [ "$line" -lt 7 ] || [ "$line" -gt 10 ]; then
    echo "FAIL: inverse search gave '$file' line '$line'"
    cp "$dir/shot.png" "$artifacts/features_x11_sync.png"
    printed
    exit 1
fi
echo "ok"
