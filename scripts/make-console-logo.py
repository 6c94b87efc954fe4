#!/usr/bin/env python3
"""Draws the engine's console logo, kiln/console-logo.png (64x64 RGBA).

The console and the notification bar draw "console-logo.png" from beside
the executable; the build copies this file there. A blue disc with a white
bird in flight (two wing strokes), antialiased by 4x4 supersampling.
Run: python3 scripts/make-console-logo.py [output]
"""
import math
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4
BLUE = (94, 170, 248)
WHITE = (255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


# The bird: a polyline through the wing tips and the body.
WING = [(14, 28), (24, 22), (32, 32), (40, 22), (50, 28)]


def coverage(x, y):
    """(disc, bird) coverage of one sample point."""
    disc = math.hypot(x - 32, y - 32) <= 30
    bird = any(segment_distance(x, y, *WING[i], *WING[i + 1]) <= 3.2 for i in range(len(WING) - 1))
    return disc, bird and disc


def pixel(px, py):
    disc_hits = bird_hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            disc, bird = coverage(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            disc_hits += disc
            bird_hits += bird
    total = SAMPLES * SAMPLES
    if disc_hits == 0:
        return (0, 0, 0, 0)
    mix = bird_hits / disc_hits
    rgb = tuple(round(BLUE[i] * (1 - mix) + WHITE[i] * mix) for i in range(3))
    return rgb + (round(255 * disc_hits / total),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "kiln/console-logo.png"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
