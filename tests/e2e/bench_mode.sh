#!/bin/bash
# -bench without a display: one pagerender line per page of the document
# (pdfinfo's count), "4-" the pages 4 and 5 of a five-page file, loadonly
# nothing rendered, and the error line of a missing path.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
unset DISPLAY
make_pdf "$dir/doc.pdf" "Doc" 300x300 300x300 300x300 300x300 300x300

bench() {
    set +e
    VPDF_HEADLESS=1 timeout 60 "$viewer" -bench "$@" >"$dir/out" 2>"$dir/err"
    code=$?
    set -e
}
bench "$dir/doc.pdf"
# The program ends at once after a benchmark, with the code of that path.
check "$code" "1" "exit code"
check "$(grep -c '^pagerender ' "$dir/err")" "$(pdfinfo "$dir/doc.pdf" | awk '/^Pages:/{print $2}')" "a line per page"
check "$(grep -c "^Finished (in [0-9]*\.[0-9][0-9] ms): $dir/doc.pdf$" "$dir/err")" "1" "finish line"
bench "$dir/doc.pdf" 4-
check "$(grep -E '^pageload +[45]: [0-9]+\.[0-9]{2} ms$' "$dir/err" | wc -l)" "2" "pages 4 and 5 loaded"
check "$(grep -E '^pagerender +[0-9]+: ' "$dir/err" | awk '{print $2}' | tr '\n' ' ')" "4: 5: " "pages 4 and 5 rendered"
bench "$dir/doc.pdf" loadonly
check "$(grep -c '^page count: 5$' "$dir/err"):$(grep -c pagerender "$dir/err" || true)" "1:0" "loadonly"
bench /nonexistent
check "$(cat "$dir/err")" "Error: file or dir /nonexistent doesn't exist" "missing path"
# An argument starting with "-" is never the page argument.
bench "$dir/doc.pdf" -5
check "$(grep -c '^pagerender ' "$dir/err")" "5" "-5 is no page range"
exit $fail
