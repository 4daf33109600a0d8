#!/usr/bin/env python3
"""Draws the search box icons (magnifier, clear) as grey-with-alpha PNGs.

Run from the repository root:  python3 src/jsonlist/tools/make_icons.py
Writes img/ListboxSearch.png (48x48) and img/ListboxClear.png (49x48):
one mid grey (135) with the shape in the alpha channel, 4x4 supersampled.
"""
import math
import os
import struct
import zlib

GREY = 135
SS = 4


def png(path, w, h, alpha):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes((GREY, alpha[y * w + x]))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 4, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def render(w, h, inside):
    out = []
    for y in range(h):
        for x in range(w):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                        hits += 1
            out.append(round(255 * hits / (SS * SS)))
    return out


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def magnifier(x, y):
    d = math.hypot(x - 19.5, y - 19.5)
    if 10.5 <= d <= 16.0:
        return True
    return seg_dist(x, y, 31.0, 31.0, 42.5, 42.5) <= 4.0


def clear(x, y):
    cx, cy = 24.5, 24.0
    if math.hypot(x - cx, y - cy) > 22.0:
        return False
    # the cross (an X) is cut out of the disc
    arm = 9.0
    d1 = seg_dist(x, y, cx - arm, cy - arm, cx + arm, cy + arm)
    d2 = seg_dist(x, y, cx - arm, cy + arm, cx + arm, cy - arm)
    return min(d1, d2) > 2.6


if __name__ == "__main__":
    root = os.getcwd()
    png(os.path.join(root, "img", "ListboxSearch.png"), 48, 48, render(48, 48, magnifier))
    png(os.path.join(root, "img", "ListboxClear.png"), 49, 48, render(49, 48, clear))
