#!/usr/bin/env python3
"""colour_counts.py IMAGE: prints the number of clearly red, blue, green and
purple pixels of the image (any format ImageMagick reads), in that order on
one line. Anti-aliased edges and greys count as none of them."""
import subprocess
import sys

import netpbm


def main(path):
    data = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    _, _, px = netpbm.parse(data)
    red = blue = green = purple = 0
    for i in range(0, len(px) - 2, 3):
        r, g, b = px[i], px[i + 1], px[i + 2]
        if r > 190 and g < 70 and b < 70:
            red += 1
        elif b > 190 and r < 70 and g < 70:
            blue += 1
        elif g > 110 and r < 70 and b < 70:
            green += 1
        elif 90 < r < 170 and 90 < b < 170 and g < 50:
            purple += 1
    print(red, blue, green, purple)


if __name__ == "__main__":
    main(sys.argv[1])
