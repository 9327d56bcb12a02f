#!/usr/bin/env python3
"""Draws the settings dialog's tree icons (our own artwork): seven 16 x 16 PNG
files, icon resources 137 to 143, into resources/images/ui/icon.

Run from the repository root: python3 resources/tools/make_settings_icons.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "images" / "ui" / "icon"
SIZE = 16


def write_png(path, pixel):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def cover(d):
    return max(0.0, min(1.0, 0.5 - d))


def paint(layers):
    """layers: list of (rgb, signed distance function); later layers on top."""
    def pixel(x, y):
        r = g = b = a = 0.0
        for (cr, cg, cb), dist in layers:
            c = cover(dist(x, y))
            r = cr * c + r * (1 - c)
            g = cg * c + g * (1 - c)
            b = cb * c + b * (1 - c)
            a = c + a * (1 - c)
        if a == 0:
            return (0, 0, 0, 0)
        return (int(r / a) if a < 1 else int(r), int(g / a) if a < 1 else int(g), int(b / a) if a < 1 else int(b),
                int(a * 255))
    return pixel


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2


def box(x0, y0, x1, y1):
    return lambda x, y: max(x0 - x, x - x1, y0 - y, y - y1)


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - t * vx, py - t * vy) - width / 2
    return d


def triangle(*corners):
    """Counter-clockwise or clockwise corners; distance to the nearest edge's half-plane."""
    edges = list(zip(corners, corners[1:] + corners[:1]))
    sign = -1 if sum((b[0] - a[0]) * (b[1] + a[1]) for a, b in edges) > 0 else 1

    def d(x, y):
        worst = -1e9
        for (ax, ay), (bx, by) in edges:
            nx, ny = (by - ay) * sign, -(bx - ax) * sign
            length = math.hypot(nx, ny)
            worst = max(worst, ((x - ax) * nx + (y - ay) * ny) / length)
        return worst
    return d


BLUE = (30, 110, 210)
GREEN = (40, 160, 90)
ORANGE = (235, 140, 30)
RED = (215, 50, 50)
GREY = (110, 110, 120)
WHITE = (255, 255, 255)

ICONS = {
    # 137 the product: a screen with a stand
    137: [(BLUE, box(1.5, 2.5, 14.5, 11.5)), (WHITE, box(3, 4, 13, 10)), (BLUE, box(6, 12, 10, 14.5))],
    # 138 basic settings: a gear wheel
    138: [(GREY, circle(8, 8, 5.5))] + [(GREY, segment(8, 8, 8 + 7 * math.cos(a), 8 + 7 * math.sin(a), 2.2))
                                        for a in [i * math.pi / 4 for i in range(8)]]
         + [(WHITE, circle(8, 8, 2.2))],
    # 139 functions: a pen
    139: [(ORANGE, segment(3, 13, 12.5, 3.5, 3.0)), (GREY, segment(2.2, 13.8, 3.6, 12.4, 1.6))],
    # 140 recording: a red dot in a ring
    140: [(RED, ring(8, 8, 6, 1.5)), (RED, circle(8, 8, 3.5))],
    # 141 spare page icon: a folder
    141: [(ORANGE, box(1.5, 4.5, 14.5, 13.5)), (ORANGE, box(1.5, 2.5, 7, 5))],
    # 142 about: an "i" in a circle
    142: [(BLUE, circle(8, 8, 7)), (WHITE, circle(8, 4.6, 1.3)), (WHITE, box(7, 7, 9, 12.5))],
    # 143 assist: a pointer arrow
    143: [(GREEN, triangle((3, 1.5), (3, 13.5), (12, 10))), (GREEN, segment(7, 10, 10, 15, 2.2))],
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for number, layers in ICONS.items():
        write_png(OUT / f"{number}.png", paint(layers))


if __name__ == "__main__":
    main()
