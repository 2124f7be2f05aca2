#!/usr/bin/env python3
"""Writes a PDF of PAGES pages of plain running text (Helvetica, 45 lines of
about 90 characters a page), deterministic, for the find benchmark. Every
page holds a few occurrences of the word "needle".

usage: make_text_pdf.py OUT.pdf [PAGES]
"""
import random
import sys
import zlib

WORDS = ("the of and to in is that for it as with was on be by at this from "
         "are or an which one all were there their has more when will would "
         "office efficient selection search document window text page line "
         "viewer render cache thread engine glyph rectangle synchronisation").split()


def page_text(rng, n):
    lines = []
    for i in range(45):
        words = []
        while sum(len(w) + 1 for w in words) < 90:
            words.append(rng.choice(WORDS))
        if i % 15 == n % 15:
            words[rng.randrange(len(words))] = "needle"
        lines.append(" ".join(words))
    return lines


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rng = random.Random(31)
    objs = []  # object bodies, numbered from 1

    def add(body):
        objs.append(body)
        return len(objs)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pages_id = add(None)  # filled in below
    kids = []
    for n in range(pages):
        ops = ["BT /F1 10 Tf 12 TL 50 800 Td"]
        for line in page_text(rng, n):
            ops.append("(%s) '" % line)
        ops.append("ET")
        data = zlib.compress("\n".join(ops).encode("latin-1"))
        content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] "
                        b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                        % (pages_id, font, content)))
    objs[pages_id - 1] = (b"<< /Type /Pages /Count %d /Kids [" % pages +
                          b" ".join(b"%d 0 R" % k for k in kids) + b"] >>")
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)

    buf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(buf))
        buf += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(buf)
    buf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        buf += b"%010d 00000 n \n" % off
    buf += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, catalog, xref)
    with open(out, "wb") as f:
        f.write(buf)


if __name__ == "__main__":
    main()
