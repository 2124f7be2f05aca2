#!/bin/bash
# The viewer's toolbar and menus driven headless, as window dumps show them:
# - no document: of the image buttons only Open is enabled;
# - a document on page 1: Previous Page disabled, Next Page enabled;
# - the history entry "A&B.pdf" is listed in the File menu as "1) A&B.pdf"
#   (the menu text "&1) A&&B.pdf");
# - zoom 100 % marks both "Actual Size" and "100%";
# - Right arrow in the Help pop-up opens the File pop-up;
# - a restrictions file with an empty "Policies" block leaves the File menu
#   with Properties, a separator and Exit.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

make_pdf "$dir/A&B.pdf" "" 612x792 612x792 612x792
frame=class=VELLORAN_PDF_FRAME
toolbar="$frame/id=1011"

# The image buttons of a toolbar dump line, as "id:state" without texts.
buttons() { grep -o 'buttons=\[.*\]' "$1" | head -1 | sed 's/:"[^"]*"//g; s/^buttons=\[//; s/\]$//'; }
popup_items() { grep 'class="#32768"' "$1" | head -1 | grep -o 'items="[^"]*"'; }

run_viewer "wait-window $frame
wait-idle
dump $dir/empty.txt $frame
quit"
check "$code" 0 "empty window run"
check "$(buttons "$dir/empty.txt")" \
    "397,400:disabled,413:disabled,sep,431:disabled,430:disabled,sep,411:disabled,412:disabled,3026:disabled,3027:disabled,3013:disabled,3012:disabled,sep,437:disabled,436:disabled,438:disabled,439:disabled,394:disabled:hidden" \
    "no document: only Open enabled"

run_viewer "wait-window $frame
wait-idle
dump $dir/page1.txt $frame
key ctrl+1
wait-idle
command $frame 393
wait-window class=#32768
dump $dir/zoom.txt
key escape
wait-gone class=#32768
command $frame 395
wait-window class=#32768
dump $dir/help.txt
key right
wait-window class=#32768,title=
wait-idle
dump $dir/file.txt
key escape
wait-gone class=#32768
quit" "$dir/A&B.pdf"
check "$code" 0 "document run"
b=$(buttons "$dir/page1.txt")
check "$(echo "$b" | tr , '\n' | grep -c '^431:disabled')" 1 "page 1: Previous Page disabled"
check "$(echo "$b" | tr , '\n' | grep -c '^430$')" 1 "page 1: Next Page enabled"
zoom=$(popup_items "$dir/zoom.txt")
check "$(echo "$zoom" | grep -c 'Actual Size\\tCtrl+1(o)')" 1 "100 %: Actual Size marked: $zoom"
check "$(echo "$zoom" | grep -c '|100%(o)|')" 1 "100 %: 100% marked: $zoom"
check "$(popup_items "$dir/help.txt")" 'items="About"' "Help pop-up"
file=$(popup_items "$dir/file.txt")
check "$(echo "$file" | grep -c '^items="Open')" 1 "Right in Help opens File: $file"
check "$(echo "$file" | grep -c '|1) A&B.pdf|')" 1 "history entry: $file"

# An empty Policies block grants nothing: the program runs from a folder
# with such a restrictions file beside it.
mkdir "$dir/restricted"
cp "$viewer" "$dir/restricted/velloranpdf"
printf 'Policies [\n]\n' >"$dir/restricted/VelloranPDF_Restrict.ini"
printf '%s\n' "wait-window $frame
wait-idle
command $frame 390
wait-window class=#32768
dump $dir/restricted.txt
key escape
wait-gone class=#32768
quit" >"$dir/script"
set +e
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$dir/restricted/velloranpdf" >"$dir/out" 2>"$dir/err"
code=$?
set -e
check "$code" 0 "restricted run"
check "$(popup_items "$dir/restricted.txt")" 'items="Properties\tCtrl+D(grey)|-|Exit\tCtrl+Q"' "File menu under an empty Policies block"
[ "$fail" = 0 ] || { cat "$dir/err"; }
exit $fail
