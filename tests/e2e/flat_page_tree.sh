#!/bin/bash
# Long documents whose pages are all kids of the root (as generators write
# them) are read through MuPDF's map of the tree, where the tree allows it;
# whatever the tree, each page number shows the page MuPDF's own lookup
# gives (mutool, the peer): a flat tree, one listing a page twice, counts
# above and below the kids, a kid that is no page, a short one.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" "$tool" <<'PY'
import re, subprocess, sys
out, tool = sys.argv[1], sys.argv[2]

def doc(path, n, count=None, dup=None, odd=None):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for i in range(n):
        text = b"BT /F1 24 Tf 40 240 Td (Page %d) Tj ET" % (i + 1)
        kind = b"/Type /Page" if i != odd else b"/Type /Template"
        objs.append(b"<< %s /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R"
                    b" /Resources << /Font << /F1 3 0 R >> >> >>" % (kind, len(objs) + 2))
        kids.append(len(objs))
        objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    if dup is not None:
        kids[dup[0]] = kids[dup[1]]
    objs[1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
               b"] /Count %d >>" % (n if count is None else count))
    data, offs = b"%PDF-1.4\n", []
    for i, o in enumerate(objs):
        offs.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    x = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offs)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    open(path, "wb").write(data)

def shown(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timeout"
    m = re.search(rb"Page (\d+)", r.stdout)
    return m.group(1).decode() if m else "none"

cases = {
    "flat": dict(n=300),
    "twice": dict(n=300, dup=(270, 10)),
    "count-low": dict(n=300, count=290),
    "count-high": dict(n=300, count=310),
    "not-a-page": dict(n=300, odd=100),
    "short": dict(n=100),
}
fail = 0
for name, kw in cases.items():
    path = "%s/%s.pdf" % (out, name)
    doc(path, **kw)
    count = kw.get("count", kw["n"])
    for page in (1, 2, 101, 256, 257, 258, 271, 289, 290, 299, 300):
        if page > count:
            continue  # mutool shows its last page for a number past the count
        ours = shown([tool, "text", path, str(page)])
        peer = shown(["mutool", "draw", "-F", "txt", path, str(page)])
        if ours != peer and not (ours == "none" and peer in ("none", "timeout")):
            print("FAIL: %s page %d: shows %s, mutool %s" % (name, page, ours, peer))
            fail = 1
sys.exit(fail)
PY
