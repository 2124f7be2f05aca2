#!/usr/bin/env python3
"""Appends an unsigned incremental update to a PDF, with a cross-reference
section for it and a trailer whose /Prev points at the last one:

  SIZE      a new object padded to about SIZE bytes (default 200); the
            catalog stays the same
  catalog   the catalog written again with one more entry

usage: incr_update.py FILE [SIZE|catalog]
"""
import re
import sys


def main():
    path = sys.argv[1]
    mode = sys.argv[2] if len(sys.argv) > 2 else "200"
    data = open(path, "rb").read()
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    trailers = re.findall(rb"/Size\s+(\d+)", data)
    root = re.findall(rb"/Root\s+(\d+\s+\d+\s+R)", data)[-1]
    num = max(int(s) for s in trailers)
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
