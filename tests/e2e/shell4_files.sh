#!/bin/bash
# Links and Save As in the viewer, driven headless:
# - a URI link "chapter2.pdf#page=3" opens chapter2.pdf beside the document;
# - Launch links to "/etc/hosts" and "C:\x.pdf" open nothing;
# - "-named-dest intro" shows the page the name stands for;
# - Save As to out.txt writes UTF-8 text with the byte-order mark;
# - Save As onto a symbolic link of the open file leaves it byte-identical.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
frame=class=VELLORAN_PDF_FRAME
canvas="$frame/class=VELLORAN_PDF_CANVAS"

python3 - "$dir/links.pdf" <<'PY'
import sys
def stream(d):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(d), d)
objs = [
    "<< /Type /Catalog /Pages 2 0 R /Dests << /intro [5 0 R /XYZ 0 792 null] >> >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Annots [7 0 R 8 0 R 9 0 R] "
    "/Resources << /Font << /F1 10 0 R >> >> >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 10 0 R >> >> >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 10 0 R >> >> >>",
    stream("BT /F1 24 Tf 40 400 Td (Links page) Tj ET"),
    "<< /Type /Annot /Subtype /Link /Rect [0 600 612 792] /Border [0 0 0] /A << /S /URI /URI (chapter2.pdf#page=3) >> >>",
    "<< /Type /Annot /Subtype /Link /Rect [0 300 612 500] /Border [0 0 0] /A << /S /Launch /F (/etc/hosts) >> >>",
    "<< /Type /Annot /Subtype /Link /Rect [0 0 612 200] /Border [0 0 0] /A << /S /Launch /F (C:\\\\x.pdf) >> >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
x = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "w", newline="").write(out)
PY
make_pdf "$dir/chapter2.pdf" "Chapter two" 612x792 612x792 612x792

# Where page 1 lies on the canvas.
run_viewer "wait-window $frame
wait-idle
dump $dir/geometry.txt $frame
quit" "$dir/links.pdf"
check "$code" 0 "geometry run"
IFS=, read -r px py pw ph <<<"$(grep -o 'visible=\[1:[0-9,]*' "$dir/geometry.txt" | cut -d: -f2)"
# A point of the page at PDF y (the page is 792 high).
at() { echo "$((px + pw / 2)) $((py + (792 - $1) * ph / 792))"; }

run_viewer "wait-window $frame
wait-idle
click $canvas $(at 400)
wait-idle
click $canvas $(at 100)
wait-idle
dump $dir/after_launch.txt
click $canvas $(at 700)
wait-window title~chapter2.pdf
wait-idle
dump $dir/after_uri.txt
quit" "$dir/links.pdf"
check "$code" 0 "link run"
check "$(grep -c '^class="VELLORAN_PDF_FRAME"' "$dir/after_launch.txt")" 1 "absolute and drive paths open nothing"
check "$(grep -c '^class="VELLORAN_PDF_FRAME" title="chapter2.pdf' "$dir/after_uri.txt")" 1 "chapter2.pdf opened"
check "$(grep -c '^class="VELLORAN_PDF_FRAME"' "$dir/after_uri.txt")" 2 "in a window of its own"

run_viewer "wait-window $frame
wait-idle
dump $dir/named.txt $frame
quit" -named-dest intro "$dir/links.pdf"
check "$code" 0 "named destination run"
check "$(grep -o ' page=[0-9]*' "$dir/named.txt" | head -1)" " page=3" "named destination intro"

# Save As: text, and onto a symbolic link of the open file.
make_pdf "$dir/doc.pdf" "Doc" 612x792 612x792
cp "$dir/doc.pdf" "$dir/doc.orig"
ln -s doc.pdf "$dir/alias.pdf"
run_viewer "expect-file save $dir/out.txt
expect-file save $dir/alias.pdf
expect-msgbox yes \"already exists\"
wait-window $frame
wait-idle
key ctrl+s
wait-idle
key ctrl+s
wait-idle
quit" "$dir/doc.pdf"
check "$code" 0 "Save As run"
check "$(head -c 3 "$dir/out.txt" | od -An -tx1 | tr -d ' ')" "efbbbf" "text starts with the byte-order mark"
check "$(tail -c +4 "$dir/out.txt" | tr -d '\r' | grep -c '^Page [12]$')" 2 "the pages' text"
check "$(cmp "$dir/doc.pdf" "$dir/doc.orig" && echo same)" same "Save As onto a link of the open file"
check "$([ -L "$dir/alias.pdf" ] && echo link)" link "the link stays a link"
[ "$fail" = 0 ] || cat "$dir/err"
exit $fail
