#!/usr/bin/env python3
"""Appends unsigned updates whose cross-reference chain loops back.

usage: xref_loop.py IN OUT MODE
  self   one update that turns page 1 (/Rotate 90) and whose /Prev names
         its own cross-reference section
  pair   the same update followed by an empty one, each naming the other
         as /Prev
  quiet  two empty updates naming each other
Following /Prev from the file's last startxref never reaches the revisions
of IN (its signed ones among them); each of those still ends in its own
%%EOF. The first page is the first object whose /Type is /Page.
"""
import re
import subprocess
import sys


def main():
    src, out, mode = sys.argv[1:4]
    data = open(src, "rb").read()
    root = int(re.findall(rb"/Root (\d+) 0 R", data)[-1])
    size = int(re.findall(rb"/Size (\d+)", data)[-1])
    first = re.search(rb"(?:^|\n)(\d+) 0 obj\s*<<(?:(?!endobj).)*?/Type\s*/Page(?![s\w])", data, re.S)
    num = int(first.group(1))
    body = subprocess.run(["mutool", "show", "-g", src, str(num)], check=True, capture_output=True,
                          timeout=60).stdout.strip()
    body = re.sub(rb"^\d+ \d+ obj\s*", b"", body)
    body = re.sub(rb"\s*endobj$", b"", body)
    turned = body.replace(b"<<", b"<</Rotate 90 ", 1)
    buf = bytearray(data)

    def section(objs, prev):
        offsets = {}
        for n, b in objs:
            offsets[n] = len(buf)
            buf.extend(b"%d 0 obj\n" % n + b + b"\nendobj\n")
        at = len(buf)
        buf.extend(b"xref\n0 1\n0000000000 65535 f \n")
        for n in sorted(offsets):
            buf.extend(b"%d 1\n%010d 00000 n \n" % (n, offsets[n]))
        buf.extend(b"trailer\n<< /Size %d /Root %d 0 R /Prev %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, at))
        return at

    if mode == "self":
        start = len(buf) + len(b"%d 0 obj\n" % num) + len(turned) + len(b"\nendobj\n")
        section([(num, turned)], b"%010d" % start)
    else:
        one = section([(num, turned)] if mode == "pair" else [], b"PREV------")
        two = section([], b"%010d" % one)
        i = buf.rindex(b"PREV------")
        buf[i:i + 10] = b"%010d" % two
    open(out, "wb").write(bytes(buf))


if __name__ == "__main__":
    main()
