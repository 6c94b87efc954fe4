#!/usr/bin/env python3
"""Prints the label size_px that draws a TrueType font's glyphs as large as
the peer engine's newFont(path, EM) does. Usage: label_size.py FONT.ttf EM

The peer engine sets the font's em to EM pixels (FreeType's pixel size);
our labels scale the font so that ascent - descent (from the hhea table) is
size_px pixels. The same glyph scale needs
size_px = EM * (ascent - descent) / units per em."""
import struct
import sys


def tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    found = {}
    for i in range(count):
        tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        found[tag] = offset
    return found


def label_size(data, em):
    found = tables(data)
    head, hhea = found[b"head"], found[b"hhea"]
    units_per_em = struct.unpack(">H", data[head + 18:head + 20])[0]
    ascent, descent = struct.unpack(">hh", data[hhea + 4:hhea + 8])
    return em * (ascent - descent) / units_per_em


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        print("%.5f" % label_size(f.read(), float(sys.argv[2])))


if __name__ == "__main__":
    main()
