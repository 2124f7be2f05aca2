#!/usr/bin/env python3
"""Replaces the value of a document's last signature by a SignedData made
with KEY and CERT over other bytes than its ranges: a forgery whose digest
does not match (the file's length and every other byte stay).

usage: forge_last_signature.py IN OUT KEY CERT
"""
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    src, dst, key, cert = sys.argv[1:]
    with open(src, "rb") as f:
        data = bytearray(f.read())
    ranges = re.findall(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", data)
    if not ranges:
        sys.exit("forge_last_signature.py: no signature in " + src)
    b = [int(x) for x in ranges[-1]]
    start, end = b[1] + 1, b[2] - 1  # inside the angle brackets
    with tempfile.TemporaryDirectory() as tmp:
        with open(tmp + "/in", "wb") as f:
            f.write(b"Some other document entirely\n")
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert, "-inkey", key,
                        "-outform", "DER", "-in", tmp + "/in", "-out", tmp + "/out"], check=True)
        with open(tmp + "/out", "rb") as f:
            der = f.read()
    value = der.hex().encode()
    if len(value) > end - start:
        sys.exit("forge_last_signature.py: the SignedData does not fit the hole")
    data[start:end] = value.ljust(end - start, b"0")
    with open(dst, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
