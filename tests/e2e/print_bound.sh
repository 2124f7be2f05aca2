#!/bin/bash
# Printing under the engine's memory limit (VPDF_MEMORY_LIMIT): a page that
# could not be drawn whole is never sent out as printed. A 30-page document
# of running text printed to the file printer
# - at 640 KB, where drawing pages loses text: exit non-zero, the pages
#   named on stderr, no document written; the same from the Print dialog
#   names the pages in the window's notification and writes nothing (a
#   print holds one page's resources at a time, so at 1 MB, this limit
#   before, every page is drawn whole);
# - at 4 MB (its twin): every page printed whole, exit 0.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"
frame=class=VELLORAN_PDF_FRAME
note="$frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW"
printers=1153

python3 - "$dir/long.pdf" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["VPDF_SRC"], "tests/e2e"))
import minipdf
n = 30
objs = ["<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(n)), n),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
for i in range(n):
    text = "".join("BT /F1 11 Tf 56 %d Td (Page %d line %d: the quick brown fox jumps over the lazy dog) Tj ET\n"
                   % (760 - 16 * k, i + 1, k + 1) for k in range(45))
    objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                " /Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
    objs.append(minipdf.stream(text))
minipdf.write(sys.argv[1], objs)
PY

# whole_pages FILE: how many pages of FILE show all their 45 lines.
whole_pages() {
    local p n=0
    for p in $(seq 1 30); do
        [ "$(pdftotext -f "$p" -l "$p" "$1" - | grep -c "^Page $p line ")" = 45 ] && n=$((n + 1))
    done
    echo "$n"
}

# 1: the command line at 640 KB.
set +e
VPDF_MEMORY_LIMIT=640K timeout 120 "$viewer" -print-to PDF -silent "$dir/long.pdf" >"$dir/out" 2>"$dir/err"
code=$?
set -e
[ "$code" -ne 0 ] && [ "$code" -lt 124 ] || { echo "FAIL: printing at 640 KB exited $code"; fail=1; }
grep -Eq "^print: $dir/long.pdf: page [0-9][0-9, .]*( \([0-9]+ pages\))? could not be drawn whole \(the memory limit was reached\); nothing was printed\$" "$dir/err" ||
    { echo "FAIL: no page named on stderr: $(grep -v '^\(error\|warning\):' "$dir/err" | head -3)"; fail=1; }
check "$(ls "$VPDF_PRINT_DIR" | wc -l)" 0 "files written by the print at 640 KB"

# 2: the Print dialog at 640 KB: the notification names the pages.
VPDF_MEMORY_LIMIT=640K run_viewer "wait-window $frame
wait-idle
expect-dialog 1549 select $printers \"PDF\" press 1
key ctrl+p
wait-window $note,title~\"Pages not drawn whole\" 60000
dump $dir/frame.dump
quit" "$dir/long.pdf"
check "$code" 0 "dialog run exit code"
grep -q 'Nothing was printed. Pages not drawn whole (memory limit): [0-9]' "$dir/frame.dump" 2>/dev/null ||
    { echo "FAIL: the window does not name the pages: $(head -c 300 "$dir/err")"; fail=1; }
check "$(ls "$VPDF_PRINT_DIR" | wc -l)" 0 "files written from the dialog at 640 KB"

# 3: the twin at 4 MB: whole, exit 0.
set +e
VPDF_MEMORY_LIMIT=4M timeout 120 "$viewer" -print-to PDF -silent "$dir/long.pdf" >"$dir/out" 2>"$dir/err"
code=$?
set -e
check "$code" 0 "exit code of the print at 4 MB"
if [ -f "$VPDF_PRINT_DIR/long.pdf" ]; then
    check "$(whole_pages "$VPDF_PRINT_DIR/long.pdf")" 30 "pages printed whole at 4 MB"
else
    echo "FAIL: the print at 4 MB wrote nothing: $(head -3 "$dir/err")"
    fail=1
fi
exit $fail
