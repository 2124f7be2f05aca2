#!/usr/bin/env python3
"""Writes a PDF of about SIZE megabytes: pages that each show one large
image whose stream holds incompressible (pseudo-random, seeded) bytes, so
that the file is mostly stream data, as scanned documents are.

usage: make_big_pdf.py OUT.pdf SIZE_MB [PAGES]
"""
import random
import sys


def main():
    out, size_mb = sys.argv[1], float(sys.argv[2])
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    per_page = int(size_mb * 1024 * 1024 / pages)
    # A grey image of w x h bytes close to the share of one page.
    w = 1024
    h = max(1, per_page // w)
    rng = random.Random(22)

    offsets = {}
    f = open(out, "wb")
    pos = 0

    def emit(data):
        nonlocal pos
        f.write(data)
        pos += len(data)

    def obj(num, body, stream=None):
        offsets[num] = pos
        emit(b"%d 0 obj\n" % num)
        emit(body)
        if stream is not None:
            emit(b"\nstream\n")
            emit(stream)
            emit(b"\nendstream")
        emit(b"\nendobj\n")

    emit(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    # 1 catalog, 2 pages, then per page: page, contents, image.
    kids = [3 + 3 * i for i in range(pages)]
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids)))
    for i in range(pages):
        page, contents, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
        obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
            b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (contents, image))
        ops = b"q 512 0 0 700 50 46 cm /Im0 Do Q"
        obj(contents, b"<< /Length %d >>" % len(ops), ops)
        data = rng.randbytes(w * h)
        obj(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
            b"/BitsPerComponent 8 /Length %d >>" % (w, h, len(data)), data)
    count = 3 + 3 * pages
    xref = pos
    emit(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    for n in range(1, count):
        emit(b"%010d 00000 n \n" % offsets[n])
    emit(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref))
    f.close()


if __name__ == "__main__":
    main()
