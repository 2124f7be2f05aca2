#!/usr/bin/env python3
"""Finds the lines of dark text in a picture and compares two of them.

text_bands.py IMAGE [A:B]...  prints "bands: N" and one "band I: x y w h" line
                              per run of rows holding dark pixels, top down;
                              then for each pair "A:B: same" when bands A and
                              B have the same box (within 2 pixels) and at
                              most 3% of their pixels differ, else
                              "A:B: differ: ..." (or "A:B: missing")

Dark means below half grey, so a grey window background and a white page
are both light; only what lies inside the page (the box of the white
pixels, less two pixels of edge) counts. ImageMagick's convert reads the picture.
"""
import os
import subprocess
import sys


def load(path):
    pgm = subprocess.run(["convert", path, "-colorspace", "Gray", "-depth", "8", "pgm:-"],
                         check=True, capture_output=True,
                         env=dict(os.environ, MAGICK_THREAD_LIMIT="1")).stdout
    fields = []
    pos = 0
    while len(fields) < 4:
        while pgm[pos:pos + 1].isspace():
            pos += 1
        if pgm[pos:pos + 1] == b"#":
            pos = pgm.index(b"\n", pos)
            continue
        end = pos
        while not pgm[end:end + 1].isspace():
            end += 1
        fields.append(pgm[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    gray = pgm[pos + 1:pos + 1 + w * h]
    # Only what lies inside the page counts: the box of its white pixels,
    # less its edge (a window's menu bar and the page's frame stay out).
    white = gray.translate(bytes(1 if v >= 250 else 0 for v in range(256)))
    wrows = [white[y * w:(y + 1) * w] for y in range(h)]
    ys = [y for y in range(h) if 1 in wrows[y]]
    left = min(r.find(1) for r in wrows if 1 in r) + 2
    right = max(r.rfind(1) for r in wrows if 1 in r) - 2
    top, bottom = ys[0] + 2, ys[-1] - 2
    # 1 for a dark pixel, 0 for a light one.
    data = gray.translate(bytes(1 if v < 128 else 0 for v in range(256)))
    rows = []
    for y in range(h):
        row = data[y * w:(y + 1) * w]
        if y < top or y > bottom:
            row = bytes(w)
        else:
            row = bytes(left) + row[left:right + 1] + bytes(w - right - 1)
        rows.append(row)
    return w, h, rows


def bands(w, h, rows):
    out = []
    start = None
    for y in range(h + 1):
        dark = y < h and 1 in rows[y]
        if dark and start is None:
            start = y
        elif not dark and start is not None:
            left = min(rows[yy].find(1) for yy in range(start, y))
            right = max(rows[yy].rfind(1) for yy in range(start, y))
            out.append((left, start, right - left + 1, y - start))
            start = None
    return out


def compare(rows, ba, bb):
    if abs(ba[2] - bb[2]) > 2 or abs(ba[3] - bb[3]) > 2:
        return "differ: box %dx%d against %dx%d" % (ba[2], ba[3], bb[2], bb[3])
    cw, ch = min(ba[2], bb[2]), min(ba[3], bb[3])
    diff = 0
    for y in range(ch):
        ra, rb = rows[ba[1] + y], rows[bb[1] + y]
        diff += sum(p != q for p, q in zip(ra[ba[0]:ba[0] + cw], rb[bb[0]:bb[0] + cw]))
    if diff * 100 > 3 * cw * ch:
        return "differ: %d of %d pixels" % (diff, cw * ch)
    return "same"


def main():
    w, h, rows = load(sys.argv[1])
    found = bands(w, h, rows)
    print("bands: %d" % len(found))
    for i, b in enumerate(found):
        print("band %d: %d %d %d %d" % ((i,) + b))
    for pair in sys.argv[2:]:
        a, b = (int(v) for v in pair.split(":"))
        if max(a, b) >= len(found):
            print("%s: missing" % pair)
        else:
            print("%s: %s" % (pair, compare(rows, found[a], found[b])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
