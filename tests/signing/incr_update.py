#!/usr/bin/env python3
"""Appends an unsigned incremental update to a PDF, with a cross-reference
section for it and a trailer whose /Prev points at the last one:

  SIZE      a new object padded to about SIZE bytes (default 200); the
            catalog stays the same
  catalog   the catalog written again with one more entry
  sigdict   a second signature field on the first page whose signature
            dictionary's ByteRange covers the whole file but whose Contents
            is no signature, as anyone could append

usage: incr_update.py FILE [SIZE|catalog]
"""
import re
import sys


def objects(data):
    """The last definition of each object: number -> dictionary text."""
    found = {}
    for m in re.finditer(rb"(\d+) 0 obj\s*(<<.*?)\s*endobj", data, re.S):
        found[int(m.group(1))] = m.group(2)
    return found


def append_sigdict(path, data, prev, size, root):
    objs = objects(data)
    page_num = min(n for n, t in objs.items() if re.search(rb"/Type\s*/Page(?!s)", t))
    page = objs[page_num]
    widget, sig = size, size + 1
    if re.search(rb"/Annots\s*\[", page):
        page = re.sub(rb"/Annots\s*\[", b"/Annots [%d 0 R " % widget, page, count=1)
    else:
        page = page[:-2] + b" /Annots [%d 0 R] >>" % widget
    hole = b"<" + b"0" * 2048 + b">"
    placeholder = b"[0 0000000000 0000000000 0000000000]"
    bodies = [
        (page_num, page),
        (widget, b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Forged) /Rect [10 10 60 60] /F 4 /P %d 0 R "
                 b"/V %d 0 R >>" % (page_num, sig)),
        (sig, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " + placeholder +
              b" /Contents " + hole + b" >>"),
    ]
    out = bytearray()
    offsets = {}
    for num, text in bodies:
        offsets[num] = len(data) + len(out)
        out += b"%d 0 obj\n" % num + text + b"\nendobj\n"
    xref_at = len(data) + len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    out += b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (sig + 1, root, prev, xref_at)
    whole = bytearray(data) + out
    at = whole.index(hole, len(data))
    a, b = at, at + len(hole)
    ranges = b"[0 %010d %010d %010d]" % (a, b, len(whole) - b)
    p = whole.index(placeholder, len(data))
    whole[p:p + len(placeholder)] = ranges
    open(path, "wb").write(whole)


def main():
    path = sys.argv[1]
    mode = sys.argv[2] if len(sys.argv) > 2 else "200"
    data = open(path, "rb").read()
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    trailers = re.findall(rb"/Size\s+(\d+)", data)
    root = re.findall(rb"/Root\s+(\d+\s+\d+\s+R)", data)[-1]
    num = max(int(s) for s in trailers)
    if mode == "sigdict":
        append_sigdict(path, data, prev, num, root)
        return
    if mode == "catalog":
        num = int(root.split()[0])
        text = re.findall(rb"\n%d 0 obj\s*(<<.*?)\s*endobj" % num, data, re.S)[-1]
        body = b"%d 0 obj\n" % num + text[:-2] + b" /VpdfChanged true >>\nendobj\n"
    else:
        body = b"%d 0 obj\n(" % num + b"x" * max(1, int(mode) - 60) + b")\nendobj\n"
    size_entry = max(int(s) for s in trailers) + (0 if mode == "catalog" else 1)
    offset = len(data)
    xref_at = offset + len(body)
    xref = b"xref\n%d 1\n%010d 00000 n \n" % (num, offset)
    trailer = b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size_entry, root, prev, xref_at)
    with open(path, "ab") as f:
        f.write(body + xref + trailer)


if __name__ == "__main__":
    main()
