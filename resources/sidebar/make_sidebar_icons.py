#!/usr/bin/env python3
"""Draws the sidebar's tab icons (32 x 32, 32-bit): bookmarks and
signatures, each plain and highlighted, as .ico files beside this script.
Commit the outputs with it.  usage: make_sidebar_icons.py"""
import math
import os
import struct
import zlib

SIZE = 32
SUB = 4  # samples per pixel and axis


def bookmark(x, y):
    # A ribbon hanging from the top with a notch cut into its lower end.
    if not (9 <= x <= 23 and 5 <= y <= 27):
        return False
    notch = 27 - (7 - abs(x - 16)) * 0.8
    return y <= notch or y <= 20


def signature(x, y):
    # A round seal with a tick inside it.
    d = math.hypot(x - 16, y - 16)
    if 10.5 <= d <= 13:
        return True

    def seg(ax, ay, bx, by, w):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
        return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= w

    return seg(10.5, 16.5, 14.5, 20.5, 1.4) or seg(14.5, 20.5, 21.5, 11.5, 1.4)


def draw(shape, rgb):
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    if shape(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB):
                        hits += 1
            alpha = round(255 * hits / (SUB * SUB))
            row += bytes(rgb) + bytes([alpha])
        rows.append(bytes(row))
    return rows


def png(rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(image):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


here = os.path.dirname(os.path.abspath(__file__))
plain = (170, 170, 170)
bright = (245, 245, 245)
for name, shape, colour in [
    ("bookmarks.ico", bookmark, plain),
    ("signatures.ico", signature, plain),
    ("bookmarks_hot.ico", bookmark, bright),
    ("signatures_hot.ico", signature, bright),
]:
    with open(os.path.join(here, name), "wb") as f:
        f.write(ico(png(draw(shape, colour))))
