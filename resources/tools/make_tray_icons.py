#!/usr/bin/env python3
"""Draws the program icon and the tray menu pictures (our own artwork) as PNG files.

Run from the repository root: python3 resources/tools/make_tray_icons.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "icons"


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def coverage(d):
    """Anti-aliased coverage for a signed distance d (negative inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def blend(layers):
    r = g = b = a = 0.0
    for (cr, cg, cb), cov in layers:
        r = cr * cov + r * (1 - cov)
        g = cg * cov + g * (1 - cov)
        b = cb * cov + b * (1 - cov)
        a = cov + a * (1 - cov)
    if a == 0:
        return (0, 0, 0, 0)
    return (int(r), int(g), int(b), int(a * 255))


def circle(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) - radius


def box(x, y, x0, y0, x1, y1):
    dx = max(x0 - x, 0, x - x1)
    dy = max(y0 - y, 0, y - y1)
    inside = min(x - x0, x1 - x, y - y0, y1 - y)
    return math.hypot(dx, dy) if (dx or dy) else -inside


BLUE, WHITE, GREY, RED = (30, 110, 200), (255, 255, 255), (90, 96, 104), (205, 50, 45)


def program_icon(size):
    s = size / 32.0
    def pixel(x, y):
        x, y = x / s, y / s
        ring = abs(circle(x, y, 16, 15, 8)) - 2.2
        tail = box(x, y, 18, 20, 25, 23.5) if x + y > 40 else 99
        return blend([(BLUE, coverage(box(x, y, 2, 2, 30, 30) - 4)),
                      (WHITE, coverage(min(ring, tail) * s))])
    return pixel


def about_icon(x, y):
    return blend([(BLUE, coverage(circle(x, y, 8, 8, 7))),
                  (WHITE, coverage(min(circle(x, y, 8, 4.5, 1.3), box(x, y, 7, 7, 9, 12.5))))])


def settings_icon(x, y):
    angle = math.atan2(y - 8, x - 8)
    tooth = 6.8 if math.cos(angle * 8) > 0.3 else 5.6
    return blend([(GREY, coverage(circle(x, y, 8, 8, tooth))), (WHITE, coverage(circle(x, y, 8, 8, 2.4)))])


def exit_icon(x, y):
    return blend([(RED, coverage(circle(x, y, 8, 8, 7))), (WHITE, coverage(box(x, y, 4, 7, 12, 9)))])


if __name__ == "__main__":
    OUT.mkdir(exist_ok=True)
    write_png(OUT / "128.png", 32, 32, program_icon(32))
    write_png(OUT / "128-256.png", 256, 256, program_icon(256))
    write_png(OUT / "134.png", 16, 16, about_icon)
    write_png(OUT / "136.png", 16, 16, settings_icon)
    write_png(OUT / "135.png", 16, 16, exit_icon)
