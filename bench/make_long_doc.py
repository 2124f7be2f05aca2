#!/usr/bin/env python3
"""Writes a long document for the scrolling benchmark: N Letter pages (1000
by default), each with 45 lines of text, a few filled boxes and strokes, so
that a page costs about what a page of a manual costs to render.

usage: make_long_doc.py OUT.pdf [N]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "pdf"))
from make_fixtures import pdf  # noqa: E402
from make_page_fixtures import pages_doc, text_ops  # noqa: E402

LETTER = "/MediaBox [0 0 612 792]"


def page_content(i):
    lines = ["Page %d, line %d: the quick brown fox jumps over the lazy dog 0123456789" % (i, n) for n in range(45)]
    body = text_ops(lines, size=10, x=60, y=740, leading=15)
    boxes = b"".join(b"0.%d 0.5 0.8 rg %d %d 80 20 re f " % (k, 60 + 100 * k, 40) for k in range(5))
    strokes = b"0 0 0 RG 1 w 60 30 m 552 30 l S 60 760 m 552 760 l S"
    return body + b" " + boxes + strokes


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with open(out, "wb") as f:
        f.write(pdf(pages_doc([(LETTER, page_content(i + 1)) for i in range(n)])))


if __name__ == "__main__":
    main()
