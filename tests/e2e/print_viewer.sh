#!/bin/bash
# The viewer's Print command, driven headless, printing to the file printer
# (its folder is $VPDF_PRINT_DIR):
# - Ctrl+P, pages 2-3, Advanced "fit" and "print as image": two pages with
#   one image each; the next dialog starts from the kept choices and the
#   file printer does not replace the first file;
# - while a long job prints, answering No to "Printing is still in
#   progress. Abort and start over?" leaves it running; closing its progress
#   notification aborts it, leaves no file, and quitting then asks nothing;
# - "-print-dialog -exit-when-done" prints and ends;
# - the current page, and even pages only.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
frame=class=VELLORAN_PDF_FRAME
note="$frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW"
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"

# The print dialog's controls: printers, page ranges; the Advanced page's
# "fit" and "print as image".
printers=1153
pageranges=1158
fit=1026
asimage=1029
shrink=1025
even=1022
currentpage=1156

make_pdf "$dir/six.pdf" "Six" 612x792 612x792 612x792 612x792 612x792 612x792
pages=()
for _ in $(seq 1 40); do pages+=(612x792); done
make_pdf "$dir/long.pdf" "Long" "${pages[@]}"

pages_of() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
images_per_page() { pdfimages -list "$1" | awk 'NR > 2 && $3 == "image" {print $1}' | tr '\n' ' '; }

# 1: the dialog with its Advanced page; the second dialog, left as it
# comes up but for the page, prints as image again.
run_viewer "wait-window $frame
wait-idle
expect-dialog 1549 select $printers \"PDF\" text $pageranges \"2-3\" check $fit 1 check $asimage 1 press 1
key ctrl+p
wait-gone $note 60000
expect-dialog 1549 text $pageranges \"6\" press 1
key ctrl+p
wait-gone $note 60000
quit" "$dir/six.pdf"
check "$code" 0 "dialog run exit code"
sed 's/^/  err: /' "$dir/err" | head -5
printed="$VPDF_PRINT_DIR/six.pdf"
if [ -f "$printed" ]; then
    check "$(pages_of "$printed")" 2 "pages printed from the dialog"
    check "$(images_per_page "$printed")" "1 2 " "one image on each printed page"
    check "$(pdftotext "$printed" - | tr -d '\f' | grep -c .)" 0 "text in pages printed as images"
else
    echo "FAIL: the file printer wrote nothing"
    ls -la "$VPDF_PRINT_DIR"
    fail=1
fi
again="$VPDF_PRINT_DIR/six (2).pdf"
if [ -f "$again" ]; then
    check "$(pages_of "$again")" 1 "pages printed from the second dialog"
    check "$(images_per_page "$again")" "1 " "the second dialog kept print as image"
else
    echo "FAIL: the second print wrote nothing"
    fail=1
fi
grep -q 'print: job printed' "$dir/trace.txt" || { echo "FAIL: no completed job in the trace"; fail=1; }
rm -f "$VPDF_PRINT_DIR"/*

# 2: a long job printed as images: No keeps it going, closing the
# notification (its close button lies 14 pixels in from the right) aborts it.
run_viewer "wait-window $frame
wait-idle
expect-dialog 1549 select $printers \"PDF\" check $asimage 1 check $shrink 1 press 1
key ctrl+p
wait-text $note \"Printing page 2 of 40...\" 60000
expect-msgbox no \"Abort and start over?\"
key ctrl+p
wait-text $note \"Printing page 3 of 40...\" 60000
click $note -14 14
wait-gone $note
key ctrl+q" "$dir/long.pdf"
check "$code" 0 "cancel run exit code"
sed 's/^/  err: /' "$dir/err" | head -5
check "$(ls "$VPDF_PRINT_DIR" | wc -l)" 0 "files left by the cancelled job"
grep -q 'print: job cancelled' "$dir/trace.txt" || { echo "FAIL: the job was not cancelled"; fail=1; }

# 3: -print-dialog with -exit-when-done prints on the calling thread and
# ends the program. The document's embedded TrueType font prints as text.
ttpages=()
for i in 1 2 3 4 5 6; do
    printf '%%%%MediaBox 0 0 612 792\n%%%%Font F1 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\nBT /F1 24 Tf 40 700 Td (Page %d) Tj ET\n' "$i" >"$dir/tt$i.txt"
    ttpages+=("$dir/tt$i.txt")
done
mutool create -o "$dir/tt.pdf" "${ttpages[@]}"
run_viewer "expect-dialog 1549 select $printers \"PDF\" text $pageranges \"5\" press 1" \
    -print-dialog -exit-when-done "$dir/tt.pdf"
check "$code" 1 "exit code of -print-dialog -exit-when-done"
if [ -f "$VPDF_PRINT_DIR/tt.pdf" ]; then
    check "$(pages_of "$VPDF_PRINT_DIR/tt.pdf")" 1 "pages printed by -print-dialog"
    check "$(pdftotext "$VPDF_PRINT_DIR/tt.pdf" - | grep -c 'Page 5')" 1 "page printed by -print-dialog"
else
    echo "FAIL: -print-dialog printed nothing"
    fail=1
fi
rm -f "$VPDF_PRINT_DIR"/*

# 4: the current page (the last one, after End), then pages 1-4 with the
# Advanced page's "even pages only".
run_viewer "wait-window $frame
wait-idle
key end
wait-idle
expect-dialog 1549 select $printers \"PDF\" check $currentpage 1 press 1
key ctrl+p
wait-gone $note 60000
expect-dialog 1549 text $pageranges \"1-4\" check $even 1 press 1
key ctrl+p
wait-gone $note 60000
quit" "$dir/tt.pdf"
check "$code" 0 "current page run exit code"
check "$(pdftotext "$VPDF_PRINT_DIR/tt.pdf" - 2>/dev/null | grep '^Page' | tr '\n' ' ')" "Page 6 " "current page printed"
check "$(pdftotext "$VPDF_PRINT_DIR/tt (2).pdf" - 2>/dev/null | tr -d '\f' | grep '^Page' | tr '\n' ' ')" "Page 2 Page 4 " \
    "even pages of 1-4 printed"
exit $fail
