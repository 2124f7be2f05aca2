#!/usr/bin/env python3
"""Appends an incremental update that moves objects into an object stream.

  pack_objects.py IN OUT NUM[,NUM...]
      OUT: IN with an update, indexed by a cross-reference stream, that
      defines the objects NUM (their last definitions in IN, which must be
      plain "N 0 obj ... endobj" objects without streams) anew inside one
      object stream of its own. Nothing reads differently: only where each
      object is kept changes, as a writer that packs its updates does.
"""
import re
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    nums = [int(x) for x in sys.argv[3].split(",")]
    data = bytearray(open(src, "rb").read())
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = max(int(m) for m in re.findall(rb"/Size\s+(\d+)", data))
    root = re.findall(rb"/Root\s+(\d+\s+\d+)\s+R", data)[-1]
    header, body = b"", b""
    for n in nums:
        found = list(re.finditer(rb"(?:^|\n)%d 0 obj\s*(.*?)\s*endobj" % n, data, re.S))
        if not found or b"stream" in found[-1].group(1):
            sys.exit("object %d: no plain definition in %s" % (n, src))
        header += b"%d %d " % (n, len(body))
        body += found[-1].group(1) + b"\n"
    stm, xref = size, size + 1
    if not data.endswith(b"\n"):
        data += b"\n"
    stm_at = len(data)
    payload = header + body
    data += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" %
             (stm, len(nums), len(header), len(payload)) + payload + b"\nendstream\nendobj\n")
    xref_at = len(data)
    entries = sorted([(stm, 1, stm_at, 0), (xref, 1, xref_at, 0)] + [(n, 2, stm, i) for i, n in enumerate(nums)])
    index, rows = [], b""
    for num, kind, f2, f3 in entries:
        index += [num, 1]
        rows += bytes([kind]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
    data += (b"%d 0 obj\n<< /Type /XRef /Size %d /Root %s R /Prev %d /W [1 4 2] /Index [%s] /Length %d >>\n"
             b"stream\n" % (xref, xref + 1, root, prev, " ".join(map(str, index)).encode(), len(rows)) + rows +
             b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at)
    open(out, "wb").write(data)


if __name__ == "__main__":
    main()
