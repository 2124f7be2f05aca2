#!/bin/bash
# Opening documents in the viewer, headless under driver scripts: the title
# names the file and its document title; keys reach the document through
# the frame's accelerators (zoom in, then the end); quitting writes the file's history entry with
# the page and zoom last shown; files that are all missing end the run with
# 1 + their number and leave no window; a file that is not a PDF shows the
# failure in the title and still counts as opened.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

make_pdf "$dir/report.pdf" "Annual Report" 612x792 300x300 612x792@90

run_viewer 'wait-window class=VELLORAN_PDF_FRAME
wait-text class=VELLORAN_PDF_FRAME "report.pdf - [Annual Report] - VelloranPDF"
wait-idle
key ctrl+plus ctrl+plus ctrl+plus
key end
wait-idle
quit' "$dir/report.pdf"
check "$code" 0 "exit code after quit"
entry=$(history_entry "$dir/report.pdf")
check "$(sed -n 's/^\t\tPageNo = //p' <<<"$entry")" "3" "page remembered"
zoom=$(sed -n 's/^\t\tZoom = //p' <<<"$entry")
case "$zoom" in
    [0-9]*) ;;
    *) echo "FAIL: zoom remembered as a number after ctrl+plus: '$zoom'"; fail=1 ;;
esac
check "$(sed -n 's/^\t\tOpenCount = //p' <<<"$entry")" "1" "open count"

# Opened again: the same entry, counted twice, the view taken back.
run_viewer 'wait-text class=VELLORAN_PDF_FRAME "report.pdf - [Annual Report] - VelloranPDF"
quit' "$dir/report.pdf"
check "$code" 0 "second run"
check "$(history_entry "$dir/report.pdf" | sed -n 's/^\t\tOpenCount = //p')" "2" "open count after a second run"
grep -q "LoadDocumentIntoWindow: $dir/report.pdf, 3 pages, page 3" "$dir/trace.txt" || {
    echo "FAIL: the second run did not start on the remembered page"
    fail=1
}

# All files missing: 1 + their number, no window, nothing left running.
set +e
VPDF_HEADLESS=1 timeout 30 "$viewer" "$dir/missing1.pdf" "$dir/missing2.pdf" >"$dir/out" 2>"$dir/err"
code=$?
set -e
check "$code" 3 "exit code with two missing files"

# One of two missing: the other opens (and the run ends by the script).
run_viewer 'wait-text class=VELLORAN_PDF_FRAME "report.pdf - [Annual Report] - VelloranPDF"
quit' "$dir/missing1.pdf" "$dir/report.pdf"
check "$code" 0 "one missing, one opened"

# Not a PDF: the window says which file failed.
echo "just text" >"$dir/notes.pdf"
run_viewer 'wait-text class=VELLORAN_PDF_FRAME "notes.pdf - VelloranPDF"
quit' "$dir/notes.pdf"
check "$code" 0 "a file that fails to load"
exit $fail
