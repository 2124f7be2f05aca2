#!/usr/bin/env python3
"""changed_pixels.py IMAGE...: for each image, one line "COUNT X0 Y0 X1 Y1":
how many pixels are not white (any channel below 240) and their bounding
box (inclusive), or "0 - - - -" when the image is blank."""
import subprocess
import sys

import netpbm


def read_ppm(path):
    data = subprocess.run(["convert", path, "-alpha", "remove", "-alpha", "off", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True).stdout
    return netpbm.parse(data)


# Each channel byte as 1 when it is below 240, else 0.
DARK = bytes(1 if b < 240 else 0 for b in range(256))


def main():
    for path in sys.argv[1:]:
        w, h, px = read_ppm(path)
        # A pixel's three channel flags ORed into its last byte; the row as
        # one integer so that the work is done a row at a time.
        mask = int.from_bytes(b"\x00\x00\x01" * w, "big")
        count, x0, y0, x1, y1 = 0, w, h, -1, -1
        for y in range(h):
            flags = int.from_bytes(px[y * w * 3:(y + 1) * w * 3].translate(DARK), "big")
            if not flags:
                continue
            pixels = (flags | flags >> 8 | flags >> 16) & mask
            count += bin(pixels).count("1")
            row = pixels.to_bytes(3 * w, "big")
            x0, x1 = min(x0, row.find(1) // 3), max(x1, row.rfind(1) // 3)
            y0, y1 = min(y0, y), max(y1, y)
        print("%d %d %d %d %d" % (count, x0, y0, x1, y1) if count else "0 - - - -")


if __name__ == "__main__":
    main()
