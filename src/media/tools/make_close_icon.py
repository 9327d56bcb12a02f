#!/usr/bin/env python3
"""Draws the video surface's close icon: a 48 x 48 RGBA PNG, a dark round
disc with a white ring and a white cross, edges smoothed by 4 x 4
supersampling. Standard library only.

usage: make_close_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 48
SUB = 4  # samples per pixel along each axis


def coverage(px, py):
    """Returns (disc, white) coverage of pixel (px, py), each in 0..1."""
    centre = SIZE / 2.0
    disc = white = 0
    for sy in range(SUB):
        for sx in range(SUB):
            x = px + (sx + 0.5) / SUB - centre
            y = py + (sy + 0.5) / SUB - centre
            r = math.hypot(x, y)
            if r > 23.0:
                continue
            disc += 1
            ring = r > 20.0
            # The cross: two bars of half-width 2 along the diagonals,
            # 8.5 pixels from the centre along each arm.
            u = abs(x + y) / math.sqrt(2)
            v = abs(x - y) / math.sqrt(2)
            cross = (u < 2.0 and v < 8.5) or (v < 2.0 and u < 8.5)
            if ring or cross:
                white += 1
    n = SUB * SUB
    return disc / n, white / n


def pixels():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            disc, white = coverage(px, py)
            if disc == 0:
                row += bytes((0, 0, 0, 0))
                continue
            # Within the disc: white over a dark grey of alpha 0.7.
            mix = white / disc
            grey = round(40 + (255 - 40) * mix)
            alpha = round(255 * disc * (0.7 + 0.3 * mix))
            row += bytes((grey, grey, grey, alpha))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(pixels(), 9)) + chunk(b"IEND", b""))
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
