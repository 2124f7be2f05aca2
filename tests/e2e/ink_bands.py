#!/usr/bin/env python3
"""ink_bands.py IMAGE N: the ink of each of N equal horizontal bands of the
picture (the sum over its pixels of how far they are from white, in grey),
printed as the ratio of every band to the first, one line, space-separated
("1.000 R1 R2 ..."). ImageMagick's convert reads the picture."""
import os
import subprocess
import sys

import netpbm


def main():
    path, bands = sys.argv[1], int(sys.argv[2])
    data = subprocess.run(["convert", path, "-alpha", "remove", "-alpha", "off", "-colorspace", "Gray",
                           "-depth", "8", "pgm:-"],
                          check=True, capture_output=True, env=dict(os.environ, MAGICK_THREAD_LIMIT="1")).stdout
    w, h, px = netpbm.parse(data)
    # Ink per grey level: a table turns a row into its sum in one pass.
    ink = bytes(range(255, -1, -1))
    sums = []
    for b in range(bands):
        rows = px[(h * b // bands) * w:(h * (b + 1) // bands) * w]
        sums.append(sum(rows.translate(ink)))
    print(" ".join("%.3f" % (s / sums[0] if sums[0] else 0) for s in sums))


if __name__ == "__main__":
    main()
