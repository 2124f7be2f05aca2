#!/usr/bin/env python3
"""Pages that share one object, and a later update that rewrites it.

  make_shared_font_pdf.py base OUT PAGES
      OUT: PAGES pages in one flat page tree, each with its own content
      stream, all drawing with one font through one shared /Resources.
  make_shared_font_pdf.py rewrite IN OUT
      OUT: IN with an incremental update that writes the shared font object
      anew, with the same value: every page then reaches an object the
      update redefined and draws the same as before.
"""
import re
import sys

RESOURCES, FONT, FIRST_PAGE = 3, 4, 5


def base(out, pages):
    objs = {}
    kids = []
    for i in range(pages):
        page, content = FIRST_PAGE + 2 * i, FIRST_PAGE + 2 * i + 1
        kids.append(f"{page} 0 R")
        stream = f"BT /F1 24 Tf 72 720 Td (Page {i + 1}) Tj ET".encode()
        objs[page] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      f"/Resources {RESOURCES} 0 R /Contents {content} 0 R >>").encode()
        objs[content] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = f"<< /Type /Pages /Count {pages} /Kids [{' '.join(kids)}] >>".encode()
    objs[RESOURCES] = f"<< /Font << /F1 {FONT} 0 R >> >>".encode()
    objs[FONT] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    size = FIRST_PAGE + 2 * pages
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in range(1, size):
        offsets[num] = len(data)
        data += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        data += b"%010d 00000 n \n" % offsets[num]
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out, "wb") as f:
        f.write(data)


def rewrite(src, out):
    data = bytearray(open(src, "rb").read())
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = max(int(m) for m in re.findall(rb"/Size\s+(\d+)", data))
    root = re.findall(rb"/Root\s+(\d+\s+\d+)\s+R", data)[-1]
    if not data.endswith(b"\n"):
        data += b"\n"
    at = len(data)
    data += b"%d 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n" % FONT
    xref = len(data)
    data += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (FONT, at)
    data += b"trailer\n<< /Size %d /Root %s R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, xref)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "base":
        base(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "rewrite":
        rewrite(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
