#!/usr/bin/env python3
"""Draws the signature status icons into this folder (commit the outputs):

  sig_unsigned.ico (109)  grey disc with a pen stroke: unsigned field
  sig_pending.ico  (110)  blue disc with a question mark: needs validating
  sig_valid32.ico  (111), sig_valid16.ico (112)     green disc, check mark
  sig_issue32.ico  (113), sig_issue16.ico (114)     yellow triangle, "!"
  sig_invalid32.ico (115), sig_invalid16.ico (116)  red disc, cross
  tree_collapsed.ico (117), tree_expanded.ico (118) the tree's +/- marks
  app.ico (1)  the program's icon (64 and 32 pixels)

Each .ico holds PNG images (straight alpha), drawn with 4 x 4 supersampling.
usage: make_signature_icons.py [OUTDIR]
"""

import math
import os
import struct
import sys
import zlib


def png(w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def render(size, shade):
    """shade(x, y) in unit coordinates gives (r, g, b, a) or None."""
    ss = 4
    out = bytearray(size * size * 4)
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    if c:
                        a = c[3] / 255.0
                        for i in range(3):
                            acc[i] += c[i] * a
                        acc[3] += a
            n = ss * ss
            a = acc[3] / n
            i = (y * size + x) * 4
            if a > 0:
                out[i:i + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                                      round(a * 255)])
    return out


WHITE = (255, 255, 255, 255)


def disc(fill, edge, mark):
    def shade(x, y):
        r = math.hypot(x - 0.5, y - 0.5)
        if r > 0.47:
            return None
        if mark(x, y):
            return WHITE
        return edge if r > 0.40 else fill
    return shade


def check(x, y):
    return seg_dist(x, y, 0.27, 0.52, 0.43, 0.68) < 0.07 or seg_dist(x, y, 0.43, 0.68, 0.73, 0.34) < 0.07


def cross(x, y):
    return seg_dist(x, y, 0.32, 0.32, 0.68, 0.68) < 0.07 or seg_dist(x, y, 0.68, 0.32, 0.32, 0.68) < 0.07


def question(x, y):
    r = math.hypot(x - 0.5, y - 0.38)
    arc = abs(r - 0.14) < 0.055 and not (y > 0.38 and x < 0.5)
    return arc or seg_dist(x, y, 0.5, 0.52, 0.5, 0.60) < 0.055 or math.hypot(x - 0.5, y - 0.74) < 0.06


def pen(x, y):
    return seg_dist(x, y, 0.30, 0.70, 0.70, 0.30) < 0.07 or seg_dist(x, y, 0.25, 0.76, 0.75, 0.76) < 0.035


def triangle(fill, edge):
    def shade(x, y):
        # Apex at (0.5, 0.06), base from (0.04, 0.92) to (0.96, 0.92).
        if y > 0.92 or y < 0.06:
            return None
        half = (y - 0.06) / 0.86 * 0.46
        if abs(x - 0.5) > half:
            return None
        if seg_dist(x, y, 0.5, 0.36, 0.5, 0.64) < 0.06 or math.hypot(x - 0.5, y - 0.78) < 0.06:
            return (60, 50, 0, 255)
        inner = (y - 0.06) / 0.86 * 0.46 - abs(x - 0.5)
        return edge if inner < 0.05 or y > 0.87 else fill
    return shade


def box(minus_only):
    def shade(x, y):
        if x < 0.16 or x > 0.84 or y < 0.16 or y > 0.84:
            return None
        if x < 0.22 or x > 0.78 or y < 0.22 or y > 0.78:
            return (110, 110, 110, 255)
        if abs(y - 0.5) < 0.06 and 0.3 < x < 0.7:
            return (0, 0, 0, 255)
        if not minus_only and abs(x - 0.5) < 0.06 and 0.3 < y < 0.7:
            return (0, 0, 0, 255)
        return WHITE
    return shade


def app(x, y):
    # A page with a folded corner and a red seal.
    if 0.18 < x < 0.82 and 0.08 < y < 0.92 and not (x > 0.64 and y < 0.08 + (x - 0.64)):
        if math.hypot(x - 0.56, y - 0.62) < 0.2:
            return (200, 30, 30, 255) if math.hypot(x - 0.56, y - 0.62) > 0.15 or cross(x, y) else WHITE
        if x < 0.2 or x > 0.8 or y < 0.1 or y > 0.9:
            return (60, 60, 60, 255)
        if 0.28 < x < 0.6 and any(abs(y - l) < 0.015 for l in (0.2, 0.28, 0.36)):
            return (120, 120, 120, 255)
        return WHITE
    return None


GREEN, GREEN_EDGE = (40, 160, 60, 255), (20, 110, 40, 255)
RED, RED_EDGE = (210, 40, 40, 255), (150, 20, 20, 255)
YELLOW, YELLOW_EDGE = (250, 200, 40, 255), (190, 140, 0, 255)
BLUE, BLUE_EDGE = (50, 120, 210, 255), (30, 80, 160, 255)
GREY, GREY_EDGE = (140, 140, 140, 255), (90, 90, 90, 255)

ICONS = [
    ("sig_unsigned.ico", [16, 32], disc(GREY, GREY_EDGE, pen)),
    ("sig_pending.ico", [32, 16], disc(BLUE, BLUE_EDGE, question)),
    ("sig_valid32.ico", [32], disc(GREEN, GREEN_EDGE, check)),
    ("sig_valid16.ico", [16], disc(GREEN, GREEN_EDGE, check)),
    ("sig_issue32.ico", [32], triangle(YELLOW, YELLOW_EDGE)),
    ("sig_issue16.ico", [16], triangle(YELLOW, YELLOW_EDGE)),
    ("sig_invalid32.ico", [32], disc(RED, RED_EDGE, cross)),
    ("sig_invalid16.ico", [16], disc(RED, RED_EDGE, cross)),
    ("tree_collapsed.ico", [16], box(False)),
    ("tree_expanded.ico", [16], box(True)),
    ("app.ico", [64, 32], app),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, sizes, shade in ICONS:
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico([(s, png(s, s, render(s, shade))) for s in sizes]))


if __name__ == "__main__":
    main()
