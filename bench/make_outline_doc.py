#!/usr/bin/env python3
"""Writes a long document with a large outline: PAGES pages (100,000 by
default), each a line of text, in a page tree of nodes with at most 64
kids, and an outline of CHAPTERS chapters (1,000 by default) with ten
sections each (11,000 entries in all), every entry a destination on its own
page spread evenly through the document. Chapters are open, sections alone.

usage: make_outline_doc.py OUT.pdf [PAGES] [CHAPTERS]
"""
import sys

FANOUT = 64


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    chapters = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    sections = 10

    f = open(out, "wb")
    pos = 0
    offsets = {}

    def emit(data):
        nonlocal pos
        f.write(data)
        pos += len(data)

    def obj(num, body, stream=None):
        offsets[num] = pos
        emit(b"%d 0 obj\n" % num)
        emit(body)
        if stream is not None:
            emit(b"\nstream\n" + stream + b"\nendstream")
        emit(b"\nendobj\n")

    # 1 catalog, 2 font, 3 outline root, then per page: page, contents;
    # then the page-tree nodes, then the outline entries.
    page_num = lambda i: 4 + 2 * i
    next_num = 4 + 2 * n

    # The page tree, bottom up: leaves' parents first.
    level = [page_num(i) for i in range(n)]
    counts = [1] * n
    parent_of = {}
    nodes = []  # (num, kids, count)
    while len(level) > 1 or not nodes:
        up, up_counts = [], []
        for k in range(0, len(level), FANOUT):
            num = next_num
            next_num += 1
            kids = level[k:k + FANOUT]
            c = sum(counts[k:k + FANOUT])
            for kid in kids:
                parent_of[kid] = num
            nodes.append((num, kids, c))
            up.append(num)
            up_counts.append(c)
        level, counts = up, up_counts
    root_pages = level[0]

    emit(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    obj(1, b"<< /Type /Catalog /Pages %d 0 R /Outlines 3 0 R /PageMode /UseOutlines >>" % root_pages)
    obj(2, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")

    total = chapters * (1 + sections)
    first_entry = next_num
    entry_num = lambda c, s: first_entry + c * (1 + sections) + s  # s = 0: the chapter
    obj(3, b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" %
        (entry_num(0, 0), entry_num(chapters - 1, 0), total) if chapters else b"<< /Type /Outlines >>")

    for i in range(n):
        ops = b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % (i + 1)
        obj(page_num(i), b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
            b"/Resources << /Font << /F1 2 0 R >> >> >>" % (parent_of[page_num(i)], page_num(i) + 1))
        obj(page_num(i) + 1, b"<< /Length %d >>" % len(ops), ops)
    for num, kids, c in nodes:
        parent = b" /Parent %d 0 R" % parent_of[num] if num in parent_of else b""
        obj(num, b"<< /Type /Pages%s /Count %d /Kids [%s] >>" % (parent, c, b" ".join(b"%d 0 R" % k for k in kids)))

    def dest_page(k):
        return page_num(min(n - 1, k * n // total))

    for c in range(chapters):
        for s in range(sections + 1):
            num = entry_num(c, s)
            k = c * (1 + sections) + s
            if s == 0:
                title = b"Chapter %d" % (c + 1)
                parent = 3
                prev = entry_num(c - 1, 0) if c > 0 else None
                nxt = entry_num(c + 1, 0) if c + 1 < chapters else None
                kids = b" /First %d 0 R /Last %d 0 R /Count %d" % (entry_num(c, 1), entry_num(c, sections), sections)
            else:
                title = b"Section %d.%d" % (c + 1, s)
                parent = entry_num(c, 0)
                prev = num - 1 if s > 1 else None
                nxt = num + 1 if s < sections else None
                kids = b""
            links = (b" /Prev %d 0 R" % prev if prev else b"") + (b" /Next %d 0 R" % nxt if nxt else b"")
            obj(num, b"<< /Title (%s) /Parent %d 0 R%s%s /Dest [%d 0 R /XYZ 0 792 null] >>" %
                (title, parent, links, kids, dest_page(k)))
        next_num = max(next_num, entry_num(c, sections) + 1)

    count = next_num
    xref = pos
    emit(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    for i in range(1, count):
        emit(b"%010d 00000 n \n" % offsets[i])
    emit(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref))
    f.close()


if __name__ == "__main__":
    main()
