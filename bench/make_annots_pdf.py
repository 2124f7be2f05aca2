#!/usr/bin/env python3
"""Writes a document of PAGES pages holding COUNT text annotations in all
(spread evenly over the pages, each an object of its own with a note):

make_annots_pdf.py OUT COUNT PAGES

With --change IN OUT: appends to IN an unsigned revision that rewrites
the note of one annotation (the first one of the last page).
"""
import re
import sys


def build(count, pages):
    per = (count + pages - 1) // pages
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    nxt = 4
    left = count
    for p in range(pages):
        page, content = nxt, nxt + 1
        nxt += 2
        n = min(per, left)
        left -= n
        annots = list(range(nxt, nxt + n))
        nxt += n
        for i, a in enumerate(annots):
            x, y = 20 + (i % 25) * 22, 40 + (i // 25 % 30) * 22
            objs[a] = (b"<< /Type /Annot /Subtype /Text /Rect [%d %d %d %d] /Contents (Note %d of page %d) "
                       b"/P %d 0 R >>" % (x, y, x + 18, y + 18, i + 1, p + 1, page))
        text = b"BT /F1 18 Tf 72 740 Td (Page %d with %d notes) Tj ET" % (p + 1, n)
        objs[content] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%s] >>" %
                      (content, b" ".join(b"%d 0 R" % a for a in annots)))
        kids.append(page)
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), pages)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    size = max(objs) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def change(data):
    pages = re.findall(rb"\n(\d+) 0 obj\n<< /Type /Page /Parent.*?/Annots \[(\d+) 0 R", data)
    page, annot = pages[-1]
    m = list(re.finditer(rb"\n%s 0 obj\n(.*?)\nendobj" % annot, data, re.S))[-1]
    body = m.group(1).replace(b"(Note 1 ", b"(Changed note 1 ")
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = int(re.findall(rb"/Size (\d+)", data)[-1])
    root = re.findall(rb"/Root (\d+ \d+ R)", data)[-1]
    out = bytearray(data)
    at = len(out)
    out += b"%s 0 obj\n" % annot + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n%s 1\n%010d 00000 n \n" % (annot, at)
    out += b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, xref)
    return bytes(out)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--change":
        with open(sys.argv[2], "rb") as f:
            data = change(f.read())
        with open(sys.argv[3], "wb") as f:
            f.write(data)
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(build(int(sys.argv[2]), int(sys.argv[3])))


if __name__ == "__main__":
    main()
