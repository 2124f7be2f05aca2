#!/bin/bash
# A document rewritten on disk while it is shown (qpdf appends a page, with
# a new document title) is reloaded by the window itself: the new title
# shows, the page shown stays the page shown, and the page count grows.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

make_pdf "$dir/report.pdf" "Annual Report" 612x792 612x792 612x792
make_pdf "$dir/extra.pdf" "Annual Report revised" 300x300

# The page goes to 2 through the command line's -page; the script only
# waits for the reload.
printf '%s\n' 'wait-text class=VELLORAN_PDF_FRAME "report.pdf - [Annual Report] - VelloranPDF"
wait-text class=VELLORAN_PDF_FRAME "report.pdf - [Annual Report revised] - VelloranPDF" 30000
wait-idle
quit' >"$dir/script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$viewer" -page 2 "$dir/report.pdf" \
    >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 1 100); do
    grep -q "LoadDocumentIntoWindow: $dir/report.pdf, 3 pages" "$dir/trace.txt" 2>/dev/null && break
    sleep 0.1
done
# Written in place, as an editor that saves over the file does; extra.pdf
# first makes the document information the new one's.
qpdf "$dir/extra.pdf" --pages "$dir/report.pdf" "$dir/extra.pdf" -- "$dir/new.pdf"
cat "$dir/new.pdf" >"$dir/report.pdf"
set +e
wait $pid
code=$?
set -e
check "$code" 0 "exit code (err: $(cat "$dir/err"))"
check "$(grep -c "LoadDocumentIntoWindow: $dir/report.pdf, 4 pages, page 2" "$dir/trace.txt")" "1" \
    "reloaded with four pages on page 2"
check "$(history_entry "$dir/report.pdf" | sed -n 's/^\t\tPageNo = //p')" "2" "page remembered after the reload"
exit $fail
