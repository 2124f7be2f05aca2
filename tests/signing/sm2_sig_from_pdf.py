#!/usr/bin/env python3
"""Takes the last signature of a PDF apart for openssl: writes the bytes of
its ByteRange to RANGES and the DER SEQUENCE { r, s } that its SM2
SignedData holds in an OCTET STRING to RS.

usage: sm2_sig_from_pdf.py PDF RANGES RS
"""
import re
import sys


def tlv(data, at):
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, n


def find_rs(data, start, end, depth=0):
    at = start
    while at < end and depth < 20:
        tag, body, n = tlv(data, at)
        if tag & 0x20:
            found = find_rs(data, body, body + n, depth + 1)
            if found:
                return found
        elif tag == 0x04 and n > 8 and data[body] == 0x30:
            inner_tag, inner_body, inner_n = tlv(data, body)
            if inner_body + inner_n == body + n and data[inner_body] == 0x02:
                return data[body:body + n]
        at = body + n
    return None


def main():
    pdf = open(sys.argv[1], "rb").read()
    ranges = [int(x) for x in re.findall(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", pdf)[-1]]
    a, b, c, d = ranges
    open(sys.argv[2], "wb").write(pdf[a:a + b] + pdf[c:c + d])
    hole = pdf[a + b:c].strip(b"<> \r\n")
    der = bytes.fromhex(hole.decode())
    tag, body, n = tlv(der, 0)
    rs = find_rs(der, 0, body + n)
    if rs is None:
        sys.exit("no SM2 signature value found")
    open(sys.argv[3], "wb").write(rs)


if __name__ == "__main__":
    main()
