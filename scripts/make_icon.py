"""Draws the program icon and writes it as a Windows .ico (PNG images inside).

Sizes: 256, 48, 32 and 16 pixels; run once, the result is committed.
"""
import struct
import sys
import zlib


def png(size):
    # A rounded blue tile with a white "Q" ring, drawn with plain arithmetic.
    rows = []
    r_out, r_in = size * 0.30, size * 0.18
    cx = cy = size / 2
    radius = size * 0.18
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            # rounded square mask
            dx = max(radius - px, 0, px - (size - radius))
            dy = max(radius - py, 0, py - (size - radius))
            inside = dx * dx + dy * dy <= radius * radius
            if not inside:
                row += bytes([0, 0, 0, 0])
                continue
            d = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5
            ring = r_in <= d <= r_out
            tail = (px - cx) > 0 and (py - cy) > 0 and abs((px - cx) - (py - cy)) < size * 0.06 and d <= r_out * 1.45
            if ring or tail:
                row += bytes([255, 255, 255, 255])
            else:
                row += bytes([30, 111, 217, 255])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(path):
    sizes = [256, 48, 32, 16]
    images = [png(s) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
