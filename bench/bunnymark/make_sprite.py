#!/usr/bin/env python3
"""Writes the bunnymark sprite: a 26x37 RGBA PNG (body, head and two ears on a
transparent background, with a soft one-pixel edge), the same bytes on every
run. Usage: make_sprite.py OUTPUT.png"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 26, 37


def coverage(x, y):
    """Opacity 0..1 of the pixel centre (x + 0.5, y + 0.5); y grows downward."""
    px, py = x + 0.5, y + 0.5
    shapes = [
        (13.0, 27.0, 11.0, 9.5),  # body
        (13.0, 15.0, 7.5, 6.5),   # head
        (9.0, 6.0, 2.6, 6.0),     # left ear
        (17.0, 6.0, 2.6, 6.0),    # right ear
    ]
    best = 0.0
    for cx, cy, rx, ry in shapes:
        d = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2
        if d <= 0.8:
            best = 1.0
        elif d <= 1.2:
            best = max(best, (1.2 - d) / 0.4)
    return best


def pixel(x, y):
    a = coverage(x, y)
    if a == 0.0:
        return (0, 0, 0, 0)
    # White fur, pink inner ears, dark eyes.
    r, g, b = 245, 245, 245
    if y < 11 and (abs(x + 0.5 - 9.0) < 1.0 or abs(x + 0.5 - 17.0) < 1.0):
        r, g, b = 240, 160, 180
    if y == 14 and x in (10, 15):
        r, g, b = 30, 30, 40
    return (r, g, b, int(round(a * 255)))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = [[pixel(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    with open(sys.argv[1], "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main()
