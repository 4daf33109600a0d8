"""Draws the program icon and writes it as a Windows .ico.

Seven images: 48, 32 and 16 pixels at 8 bits per pixel (palette bitmaps with
a transparency mask, for old displays and shells), then 256, 48, 32 and 16
pixels at 32 bits per pixel (PNG). Run once, the result is committed:
    python3 scripts/make_icon.py src/app/win/Quorix.ico
"""
import struct
import sys
import zlib


BLUE = (30, 111, 217)
WHITE = (255, 255, 255)


def pixels(size):
    """The artwork as rows of None (transparent), BLUE or WHITE."""
    rows = []
    r_out, r_in = size * 0.30, size * 0.18
    cx = cy = size / 2
    radius = size * 0.18
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            # rounded square mask
            dx = max(radius - px, 0, px - (size - radius))
            dy = max(radius - py, 0, py - (size - radius))
            inside = dx * dx + dy * dy <= radius * radius
            if not inside:
                row.append(None)
                continue
            d = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5
            ring = r_in <= d <= r_out
            tail = (px - cx) > 0 and (py - cy) > 0 and abs((px - cx) - (py - cy)) < size * 0.06 and d <= r_out * 1.45
            row.append(WHITE if ring or tail else BLUE)
        rows.append(row)
    return rows


def png(size):
    rows = []
    for line in pixels(size):
        row = bytearray([0])
        for p in line:
            row += bytes([0, 0, 0, 0]) if p is None else bytes([*p, 255])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp8(size):
    """A 256-colour icon bitmap: header, palette, pixel rows and the AND mask,
    both bottom-up with rows padded to four bytes."""
    palette = [(0, 0, 0), BLUE, WHITE] + [(0, 0, 0)] * 253
    index = {None: 0, BLUE: 1, WHITE: 2}
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    pal = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    rows = pixels(size)
    xor = b""
    mask = b""
    stride = (size + 3) // 4 * 4
    mask_stride = ((size + 31) // 32) * 4
    for line in reversed(rows):
        xor += bytes(index[p] for p in line) + b"\0" * (stride - size)
        bits = bytearray(mask_stride)
        for x, p in enumerate(line):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pal + xor + mask


def main(path):
    images = [(s, 8, bmp8(s)) for s in (48, 32, 16)] + [(s, 32, png(s)) for s in (256, 48, 32, 16)]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    main(sys.argv[1])
