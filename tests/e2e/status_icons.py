#!/usr/bin/env python3
"""status_icons.py PPM: the signature status icons in a binary PPM crop, top to
bottom, by colour (green valid, yellow issue, red invalid), or "none"."""
import sys

import netpbm
data = open(sys.argv[1], "rb").read()
w, h, px = netpbm.parse(data)
def kind(r, g, b):
    if g > 130 and r < 90 and b < 100:
        return "green"
    if r > 180 and g < 80 and b < 80:
        return "red"
    if r > 220 and 160 < g < 230 and b < 90:
        return "yellow"
    return None
rows = []
for y in range(h):
    counts = {}
    for x in range(w):
        i = (y * w + x) * 3
        k = kind(px[i], px[i + 1], px[i + 2])
        if k:
            counts[k] = counts.get(k, 0) + 1
    rows.append(counts)
found, y = [], 0
while y < h:
    if not rows[y]:
        y += 1
        continue
    total = {}
    while y < h and rows[y]:
        for k, n in rows[y].items():
            total[k] = total.get(k, 0) + n
        y += 1
    best = max(total, key=total.get)
    if total[best] >= 12:
        found.append(best)
print(" ".join(found) if found else "none")
