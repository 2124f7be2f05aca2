#!/usr/bin/env python3
"""Draws the toolbar's three image strips (normal, hot, disabled): 17 square
images of 16 x 16 pixels on the transparent colour magenta, as 24-bit BMP
files. Run it in this folder and commit its outputs with it."""
import struct

N, S = 17, 16
MAGENTA = (255, 0, 255)

# One glyph per image, 16 rows of 16 characters ('#' ink, '.' nothing), in
# the order of the toolbar's bitmap indexes.
def glyphs():
    g = []
    def blank():
        return [[0] * S for _ in range(S)]
    def rect(m, x0, y0, x1, y1, fill=False):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if fill or y in (y0, y1) or x in (x0, x1):
                    m[y][x] = 1
        return m
    def line(m, pts):
        for (x, y) in pts:
            if 0 <= x < S and 0 <= y < S:
                m[y][x] = 1
        return m
    def tri(m, left):
        for i in range(6):
            for y in range(7 - i, 9 + i):
                x = (5 + i) if left else (10 - i)
                m[y][x] = 1
        return m
    # 0 open: a folder
    m = rect(blank(), 1, 5, 14, 13); line(m, [(x, 4) for x in range(1, 7)]); g.append(m)
    # 1 print: a printer
    m = rect(blank(), 1, 6, 14, 11); rect(m, 4, 1, 11, 6); rect(m, 4, 10, 11, 14); g.append(m)
    # 2 sidebar: a panel
    m = rect(blank(), 1, 2, 14, 13); rect(m, 1, 2, 5, 13, True); g.append(m)
    # 3 previous, 4 next
    g.append(tri(blank(), True)); g.append(tri(blank(), False))
    # 5 rotate left, 6 rotate right: a page with a corner mark
    m = rect(blank(), 4, 3, 12, 13); rect(m, 1, 1, 4, 3, True); g.append(m)
    m = rect(blank(), 3, 3, 11, 13); rect(m, 11, 1, 14, 3, True); g.append(m)
    # 7 fit width, 8 fit page
    m = rect(blank(), 0, 4, 15, 11); line(m, [(x, 7) for x in range(2, 14)]); g.append(m)
    m = rect(blank(), 4, 1, 11, 14); g.append(m)
    # 9 zoom out, 10 zoom in
    m = line(blank(), [(x, 7) for x in range(3, 13)]); g.append(m)
    m = line(blank(), [(x, 7) for x in range(3, 13)] + [(7, y) for y in range(2, 13)]); g.append(m)
    # 11 find previous, 12 find next
    m = line(blank(), [(x, 8 - abs(x - 4)) for x in range(0, 10)]); g.append(tri(m, True))
    m = line(blank(), [(x, 8 - abs(x - 11)) for x in range(6, 16)]); g.append(tri(m, False))
    # 13 match case: "Aa"
    m = rect(blank(), 1, 4, 6, 13); line(m, [(x, 8) for x in range(1, 7)]); rect(m, 9, 8, 14, 13); g.append(m)
    # 14 sign: a seal
    m = rect(blank(), 3, 3, 12, 12); rect(m, 6, 6, 9, 9, True); g.append(m)
    # 15 setting: a gear-ish square
    m = rect(blank(), 2, 2, 13, 13); rect(m, 5, 5, 10, 10, True); g.append(m)
    # 16 save as: a disk
    m = rect(blank(), 1, 1, 14, 14); rect(m, 4, 1, 11, 5, True); rect(m, 4, 9, 11, 14); g.append(m)
    return g

def write(name, ink):
    w, h = N * S, S
    rowbytes = (w * 3 + 3) & ~3
    pixels = bytearray()
    gs = glyphs()
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(w):
            on = gs[x // S][y][x % S]
            r, gr, b = ink if on else MAGENTA
            row += bytes((b, gr, r))
        row += b"\0" * (rowbytes - len(row))
        pixels += row
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    fileheader = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0, 14 + len(header))
    with open(name, "wb") as f:
        f.write(fileheader + header + pixels)

write("toolbar_11.bmp", (48, 48, 48))
write("toolbar_hot.bmp", (0, 70, 160))
write("toolbar_disable.bmp", (160, 160, 160))
