#!/bin/bash
# The viewer driven headless by a script, as a person with a keyboard: a PDF
# of three pages (612 x 792, 300 x 300 and a /Rotate 90 page made by
# mutool) opens; Ctrl+7 gives "continuous facing" with pages 1 and 2 side by
# side in one row at their sizes' proportions and page 3 below them; Ctrl++
# zooms in; End goes to the last page; Ctrl+6 from continuous facing gives
# "continuous"; the script's quit ends the run with 0.
set -eu
app="$VPDF_BIN/velloranpdf"
. "$(dirname "$0")/check_common.bash"

export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_SCREENS="1280x1024+0+0"

printf '%%%%MediaBox 0 0 612 792\n0 0 0 rg 100 600 100 100 re f\n' >"$dir/p1.txt"
printf '%%%%MediaBox 0 0 300 300\n0 0 1 rg 10 10 50 50 re f\n' >"$dir/p2.txt"
printf '%%%%MediaBox 0 0 612 792\n%%%%Rotate 90\n0 1 0 rg 10 10 50 50 re f\n' >"$dir/p3.txt"
mutool create -o "$dir/doc.pdf" "$dir/p1.txt" "$dir/p2.txt" "$dir/p3.txt"

cat >"$dir/script" <<EOF
wait-window class=VELLORAN_PDF_FRAME
focus class=VELLORAN_PDF_FRAME
wait-idle
key ctrl+7
wait-idle
dump $dir/facing.txt class=VELLORAN_PDF_FRAME
key ctrl+plus
wait-idle
dump $dir/zoomed.txt class=VELLORAN_PDF_FRAME
key ctrl+plus ctrl+plus ctrl+plus
wait-idle
key end
wait-idle
dump $dir/end.txt class=VELLORAN_PDF_FRAME
key ctrl+6
wait-idle
dump $dir/single.txt class=VELLORAN_PDF_FRAME
quit
EOF
rc=0
VPDF_SCRIPT="$dir/script" timeout 120 "$app" "$dir/doc.pdf" >"$dir/log" 2>&1 || rc=$?
check "$rc" "0" "exit code"
[ "$rc" = 0 ] || cat "$dir/log"

# The canvas line's fields: mode=, zoom=, page=, visible=[n:x,y,dx,dy ...].
field() { grep -o " $2=[^ ]*" "$1" | head -1 | cut -d= -f2; }
rect() { grep -o "visible=\[.*\]" "$1" | tr -d '[]' | sed 's/visible=//' | tr ' ' '\n' | grep "^$2:" | cut -d: -f2; }

check "$(field "$dir/facing.txt" mode)" "5" "Ctrl+7 gives continuous facing"
IFS=, read -r x1 y1 w1 h1 <<<"$(rect "$dir/facing.txt" 1)"
IFS=, read -r x2 y2 w2 h2 <<<"$(rect "$dir/facing.txt" 2)"
IFS=, read -r x3 y3 w3 h3 <<<"$(rect "$dir/facing.txt" 3)"
check "$y1" "$y2" "pages 1 and 2 start one row"
check "$([ "$x2" -gt $((x1 + w1)) ] && echo right)" "right" "page 2 right of page 1"
# One zoom for the row: the sizes keep the pages' proportions (612:300, 792:612).
check "$(python3 -c "print(abs($w1/$w2 - 612/300) < 0.03 and abs($h1/$w1 - 792/612) < 0.01)")" "True" "page sizes"
# The rotated page lies below the row, wider than high.
check "$([ "$y3" -gt $((y1 + h1)) ] && [ "$w3" -gt "$h3" ] && echo below)" "below" "page 3 below, landscape"

zoom=$(field "$dir/zoomed.txt" zoom)
IFS=, read -r zx zy zw zh <<<"$(rect "$dir/zoomed.txt" 1)"
check "$([ "$zoom" != "-1" ] && [ "$zw" -gt "$w1" ] && echo zoomed)" "zoomed" "Ctrl++ zooms in (zoom $zoom)"
check "$(field "$dir/end.txt" page)" "3" "End goes to the last page"
check "$(field "$dir/single.txt" mode)" "4" "Ctrl+6 in continuous facing gives continuous"
exit $fail
