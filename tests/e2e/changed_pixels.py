#!/usr/bin/env python3
"""changed_pixels.py IMAGE...: for each image, one line "COUNT X0 Y0 X1 Y1":
how many pixels are not white (any channel below 240) and their bounding
box (inclusive), or "0 - - - -" when the image is blank."""
import subprocess
import sys


def read_ppm(path):
    data = subprocess.run(["convert", path, "-alpha", "remove", "-alpha", "off", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    for path in sys.argv[1:]:
        w, h, px = read_ppm(path)
        count, x0, y0, x1, y1 = 0, w, h, -1, -1
        for y in range(h):
            row = px[y * w * 3:(y + 1) * w * 3]
            # Rows of white are passed over whole.
            if min(row) >= 240:
                continue
            for x in range(w):
                if min(row[3 * x:3 * x + 3]) < 240:
                    count += 1
                    x0, x1 = min(x0, x), max(x1, x)
                    y0, y1 = min(y0, y), max(y1, y)
        print("%d %d %d %d %d" % (count, x0, y0, x1, y1) if count else "0 - - - -")


if __name__ == "__main__":
    main()
