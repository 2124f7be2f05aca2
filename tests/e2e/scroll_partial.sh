#!/bin/bash
# vpdftool scroll on a document whose drawing stops part-way: pages whose
# content fails in the middle (an inline image cut short, an operator on
# a resource that is not there) and pages that are plain. Scrolling a small
# viewport a stop at a time makes the render thread stop renders of pages
# the view has left and meet them again at the next stop; every run must
# reach the last page, several at once as well as alone, within a bound,
# keeping only the bitmaps of pages near the view.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export VPDF_HEADLESS=1

python3 - "$work/partial.pdf" <<'PY'
import sys
pages = []
for i in range(12):
    body = b"0.2 0.4 0.8 rg 36 36 200 300 re f\n"
    if i % 3 == 1:
        # The image data ends before its declared size: the run stops here.
        body += b"q 100 0 0 100 50 400 cm BI /W 64 /H 64 /BPC 8 /CS /RGB /F /AHx ID 0a0b0c"
    elif i % 3 == 2:
        body += b"/NoSuchForm Do 0 1 0 rg 300 300 100 100 re f\n"
    pages.append(body)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for body in pages:
    page_no = len(objs) + 1
    kids.append(b"%d 0 R" % page_no)
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << >> >>"
                % (page_no + 1))
    objs.append(b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream")
objs[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(pages)
out = bytearray(b"%PDF-1.4\n")
offsets = []
for n, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % n + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY

# scroll_ok OUT: the run reached the last page of the twelve.
scroll_ok() {
    local out=$1
    [ "$(field "$out" pages-shown)" = 12 ] || { cat "$out.err" "$out"; return 1; }
}

timeout 120 "$tool" scroll "$work/partial.pdf" --viewport 500x300 >"$work/one" 2>"$work/one.err"
check "scroll alone finishes (exit $?)" scroll_ok "$work/one"
# As painting does, each stop lets go of the pages no longer near the view:
# at most the two pages a 300-pixel view shows and one on either side stay.
cached=$(field "$work/one" max-cached)
[ -n "$cached" ] && [ "$cached" -le 4 ] || bad "the scroll kept $cached bitmaps of pages it had left"
grep -q "syntax error after inline image" "$work/one.err" || bad "no page of the fixture stopped part-way: $(head -3 "$work/one.err")"

pids=()
for i in 1 2 3 4; do
    timeout 120 "$tool" scroll "$work/partial.pdf" --viewport 500x$((200 + 50 * i)) >"$work/run$i" 2>"$work/run$i.err" &
    pids+=($!)
done
for i in 1 2 3 4; do
    wait "${pids[$((i - 1))]}"
    check "scroll $i of four at once finishes (exit $?)" scroll_ok "$work/run$i"
done
exit $fail
