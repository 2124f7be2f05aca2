#!/usr/bin/env python3
"""Writes seal.cur, the cursor shown while placing a seal when the seal
itself cannot be made into a cursor: a red ring with a cross at its centre,
the hot spot, in 32 and 64 pixel images (32-bit DIBs with AND masks).

usage: make_seal_cursor.py [OUT]   (default: seal.cur beside this script)
"""

import math
import os
import struct
import sys


def image(size):
    c = (size - 1) / 2.0
    outer, inner = size / 2.0 - 1, size / 2.0 - 1 - max(2, size // 16)
    rows = []
    mask_rows = []
    for y in range(size - 1, -1, -1):  # DIB rows go bottom-up
        row = b""
        bits = []
        for x in range(size):
            d = math.hypot(x - c, y - c)
            ring = inner <= d <= outer
            cross = (abs(x - c) < 1 and abs(y - c) < size / 8) or (abs(y - c) < 1 and abs(x - c) < size / 8)
            if ring or cross:
                row += bytes((0x20, 0x20, 0xD0, 0xFF))
                bits.append(0)
            else:
                row += bytes((0, 0, 0, 0))
                bits.append(1)
        rows.append(row)
        stride = ((size + 31) // 32) * 4
        m = bytearray(stride)
        for x, b in enumerate(bits):
            if b:
                m[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(m))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask_rows)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seal.cur")
    sizes = (32, 64)
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 2, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, s // 2, s // 2, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
