#!/usr/bin/env python3
"""Draws the photo wall's rotate button (our own artwork), 72 x 72 RGBA:
resources/images/tools/rotate_button_184.png. A dark translucent disc with a
white three-quarter ring and an arrow head pointing clockwise.
Standard library only:
    python3 resources/tools/make_rotate_button.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "images" / "tools" / "rotate_button_184.png"
SIZE = 72
SUB = 4
DISC = (40, 44, 52, 190)
WHITE = (255, 255, 255, 255)


def shade(x, y):
    """Colour at (x, y) in pixel units, or None outside the disc."""
    cx = cy = SIZE / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r > 34:
        return None
    angle = math.degrees(math.atan2(dy, dx)) % 360  # 0 = right, clockwise on screen
    # Ring from 300 degrees round to 210 (a gap at the top left).
    if 14 <= r <= 20 and not (210 < angle < 300):
        return WHITE
    # Arrow head at the ring's end (angle 210), pointing on clockwise.
    tip_angle = math.radians(210)
    base = (cx + 17 * math.cos(tip_angle), cy + 17 * math.sin(tip_angle))
    tangent = (-math.sin(tip_angle), math.cos(tip_angle))  # clockwise direction
    normal = (math.cos(tip_angle), math.sin(tip_angle))
    # Triangle: its base across the ring's end, its tip 11 px further on.
    tip = (base[0] + tangent[0] * 11, base[1] + tangent[1] * 11)
    a = (base[0] + normal[0] * 8, base[1] + normal[1] * 8)
    b = (base[0] - normal[0] * 8, base[1] - normal[1] * 8)
    if inside_triangle((x, y), a, b, tip):
        return WHITE
    return DISC


def inside_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def main():
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shade(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is None:
                        continue
                    a = c[3] / 255.0
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            rows.extend(bytes(rgb + [round(alpha * 255)]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_bytes(png)


if __name__ == "__main__":
    main()
