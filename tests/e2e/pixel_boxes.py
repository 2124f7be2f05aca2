#!/usr/bin/env python3
"""pixel_boxes.py IMAGE: for the clearly red, green, blue and dark (black or
grey ink) pixels of the image, prints one line each:
"NAME COUNT X0 Y0 X1 Y1", the bounding box of those pixels (inclusive),
or "NAME 0 - - - -" when there are none. Anti-aliased edges below the
thresholds count as none of them."""
import subprocess
import sys

import netpbm


def read_ppm(path):
    data = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    return netpbm.parse(data)


def classify(r, g, b):
    if r > 190 and g < 70 and b < 70:
        return "red"
    if g > 110 and r < 70 and b < 70:
        return "green"
    if b > 190 and r < 70 and g < 70:
        return "blue"
    if r < 110 and g < 110 and b < 110:
        return "dark"
    return None


def main(path):
    w, h, px = read_ppm(path)
    boxes = {name: [0, w, h, -1, -1] for name in ("red", "green", "blue", "dark")}
    for y in range(h):
        row = y * w * 3
        for x in range(w):
            i = row + x * 3
            name = classify(px[i], px[i + 1], px[i + 2])
            if name:
                b = boxes[name]
                b[0] += 1
                b[1], b[2] = min(b[1], x), min(b[2], y)
                b[3], b[4] = max(b[3], x), max(b[4], y)
    for name in ("red", "green", "blue", "dark"):
        b = boxes[name]
        if b[0]:
            print(name, *b)
        else:
            print(name, 0, "-", "-", "-", "-")


if __name__ == "__main__":
    main(sys.argv[1])
