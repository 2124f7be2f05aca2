#!/usr/bin/env python3
"""Appends COUNT unsigned revisions to a signed document, each adding
validation data and nothing else: a new /DSS dictionary (with one
certificate stream of its own) that the catalog, written again, names.

make_revisions_pdf.py IN OUT COUNT

IN must end in a classic cross-reference table whose trailer names /Root
(what `vpdftool sign` writes). Every revision is a section of its own
chained by /Prev, so the result has COUNT more cross-reference sections:
what a reader pays for a file updated many times.
"""
import re
import sys


def last_trailer(data):
    at = data.rfind(b"trailer")
    end = data.find(b"startxref", at)
    return data[at:end]


def main():
    src, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = bytearray(open(src, "rb").read())
    trailer = last_trailer(data)
    root = int(re.search(rb"/Root\s+(\d+)\s+0\s+R", trailer).group(1))
    size = int(re.search(rb"/Size\s+(\d+)", trailer).group(1))
    keep = b"".join(m.group(0) + b" " for m in re.finditer(rb"/(?:Info\s+\d+\s+0\s+R|ID\s*\[[^\]]*\])", trailer))
    # The catalog as last written, without a /DSS of its own.
    defs = list(re.finditer(rb"(?<![0-9])%d 0 obj\s*(<<.*?>>)\s*endobj" % root, bytes(data), re.S))
    catalog = re.sub(rb"/DSS\s+\d+\s+0\s+R", b"", defs[-1].group(1))
    prev = int(re.findall(rb"startxref\s+(\d+)", bytes(data))[-1])
    if not data.endswith(b"\n"):
        data += b"\n"
    for i in range(count):
        dss, cert = size, size + 1
        size += 2
        der = b"certificate %d" % i
        bodies = {
            root: catalog[:-2].rstrip() + b" /DSS %d 0 R >>" % dss,
            dss: b"<< /Certs [%d 0 R] >>" % cert,
            cert: b"<< /Length %d >>\nstream\n" % len(der) + der + b"\nendstream",
        }
        offsets = {}
        for num in sorted(bodies):
            offsets[num] = len(data)
            data += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
        xref = len(data)
        data += b"xref\n"
        for num in sorted(bodies):
            data += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
        data += (b"trailer\n<< /Size %d /Root %d 0 R /Prev %d %s>>\nstartxref\n%d\n%%%%EOF\n" %
                 (size, root, prev, keep, xref))
        prev = xref
    open(out, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
