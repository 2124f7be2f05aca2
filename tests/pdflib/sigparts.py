#!/usr/bin/env python3
"""Pieces of the last signature of a signed PDF, for checks with openssl:
  sigparts.py ranges FILE OUT    the bytes the ByteRange covers
  sigparts.py p7 FILE OUT        the PKCS#7 DER in Contents
  sigparts.py sigvalue FILE OUT  the first SignerInfo's signature value
  sigparts.py byterange FILE     prints the ByteRange numbers
"""

import re
import sys


def last_signature(data):
    found = list(re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data))
    if not found:
        sys.exit("no ByteRange")
    return [int(x) for x in found[-1].groups()]


def tlv(buf, pos):
    tag = buf[pos]
    length = buf[pos + 1]
    pos += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(buf[pos:pos + n], "big")
        pos += n
    return tag, pos, pos + length


def children(buf, start, end):
    out = []
    while start < end:
        tag, body, nxt = tlv(buf, start)
        out.append((tag, body, nxt))
        start = nxt
    return out


def p7_of(data, br):
    hole = data[br[1]:br[2]]
    assert hole[:1] == b"<" and hole[-1:] == b">", "the hole is not a hex string"
    der = bytes.fromhex(hole[1:-1].decode())
    _, body, end = tlv(der, 0)
    return der[:end]


def signature_value(p7):
    _, body, end = tlv(p7, 0)                      # ContentInfo
    parts = children(p7, body, end)
    _, sbody, send = parts[1]                      # [0] explicit
    _, sdbody, sdend = tlv(p7, sbody)              # SignedData
    signer_infos = children(p7, sdbody, sdend)[-1]
    _, sibody, siend = tlv(p7, signer_infos[1])    # first SignerInfo
    for tag, b, e in children(p7, sibody, siend):
        if tag == 0x04:
            return p7[b:e]
    sys.exit("no signature value")


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    br = last_signature(data)
    if cmd == "byterange":
        print(*br)
        return
    if cmd == "ranges":
        out = data[br[0]:br[0] + br[1]] + data[br[2]:br[2] + br[3]]
    elif cmd == "p7":
        out = p7_of(data, br)
    elif cmd == "sigvalue":
        out = signature_value(p7_of(data, br))
    else:
        sys.exit(__doc__)
    open(sys.argv[3], "wb").write(out)


if __name__ == "__main__":
    main()
