#!/usr/bin/env python3
"""Draws the start window's pictures (our own artwork) as PNG files:
resources/images/ui/png/<id>.png and resources/images/ui/bitmap/<id>.png,
and the second start window's settings icon resources/data/pz/set.png.

Each picture is a function from a point (in the picture's own units) to a
colour or None (transparent); edges are smoothed by 4 x 4 supersampling.
Standard library only. Run from anywhere:
    python3 resources/tools/make_start_window_icons.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "images" / "ui"
SUB = 4

WHITE = (255, 255, 255)
DARK = (90, 96, 104)
LIGHT = (226, 229, 233)
MID = (160, 166, 174)


def write_png(path, width, height, shade):
    rows = bytearray()
    for py in range(height):
        rows.append(0)
        for px in range(width):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shade(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                rows.extend((0, 0, 0, 0))
            else:
                rows.extend((round(acc[0] / hits), round(acc[1] / hits), round(acc[2] / hits),
                             round(255 * hits / (SUB * SUB))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def in_box(x, y, x0, y0, x1, y1):
    return x0 <= x < x1 and y0 <= y < y1


def in_round_box(x, y, x0, y0, x1, y1, r):
    if not in_box(x, y, x0, y0, x1, y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r


def near_segment(x, y, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= half


# 177, settings: a gear with eight teeth and a hole (32 units).
def settings(x, y):
    r = math.hypot(x - 16, y - 16)
    a = math.atan2(y - 16, x - 16)
    outer = 14 if math.cos(8 * a) > 0.35 else 11
    return WHITE if 5 <= r <= outer else None


# 175, help: a ring with a question mark (32 units).
def help_icon(x, y):
    r = math.hypot(x - 16, y - 16)
    if 12.5 <= r <= 15:
        return WHITE
    rq = math.hypot(x - 16, y - 12.5)
    hook = 3.2 <= rq <= 6 and (y < 12.5 or x > 16)
    stem = in_box(x, y, 14.6, 15.5, 17.4, 20)
    dot = math.hypot(x - 16, y - 23.5) <= 1.8
    return WHITE if hook or stem or dot else None


# 173, close: a cross (32 units).
def close_icon(x, y):
    hit = near_segment(x, y, 7, 7, 25, 25, 2) or near_segment(x, y, 25, 7, 7, 25, 2)
    return WHITE if hit else None


# 191, Miracast: a screen outline with cast waves at its lower left (32 units).
def miracast(x, y):
    frame = in_box(x, y, 3, 5, 29, 25) and not in_box(x, y, 5.5, 7.5, 26.5, 22.5)
    r = math.hypot(x - 3, y - 27)
    waves = x >= 3 and y <= 27 and (r <= 2.5 or 5 <= r <= 7 or 9.5 <= r <= 11.5)
    cut = in_box(x, y, 2.9, 13, 15, 27.1) and not waves
    if waves:
        return WHITE
    return WHITE if frame and not cut else None


# 174, device: a dark monitor on its foot (16 units).
def device(x, y):
    screen = in_box(x, y, 1, 2, 15, 12) and not in_box(x, y, 2.5, 3.5, 13.5, 10.5)
    neck = in_box(x, y, 7, 12, 9, 14)
    foot = in_box(x, y, 4, 14, 12, 15.2)
    return DARK if screen or neck or foot else None


# 176, logo: a white rounded screen with a play mark (48 units).
def logo(x, y):
    outline = in_round_box(x, y, 2, 6, 46, 38, 5) and not in_round_box(x, y, 6, 10, 42, 34, 2)
    foot = in_box(x, y, 16, 40, 32, 43.5)
    # The play triangle: left edge at 19, tip at 31, between rows 14 and 30.
    play = 19 <= x <= 31 and abs(y - 22) <= (31 - x) * 8 / 12
    return WHITE if outline or foot or play else None


# 164, placeholder of the QR control: a pale tile with three finder squares (64 units).
def placeholder(x, y):
    def finder(x0, y0):
        return in_box(x, y, x0, y0, x0 + 18, y0 + 18) and not in_box(x, y, x0 + 3, y0 + 3, x0 + 15, y0 + 15) \
            or in_box(x, y, x0 + 6, y0 + 6, x0 + 12, y0 + 12)
    if finder(4, 4) or finder(42, 4) or finder(4, 42):
        return MID
    return LIGHT


PICTURES = [
    ("png/177.png", 32, 32, settings),
    ("png/175.png", 32, 32, help_icon),
    ("png/173.png", 32, 32, close_icon),
    ("png/191.png", 32, 32, miracast),
    ("png/174.png", 16, 16, device),
    ("png/176.png", 48, 48, logo),
    ("bitmap/164.png", 64, 64, placeholder),
    ("../../data/pz/set.png", 32, 32, settings),
]


def main():
    for name, width, height, shape in PICTURES:
        (OUT / name).parent.mkdir(parents=True, exist_ok=True)
        write_png(OUT / name, width, height, shape)
        print(OUT / name, width, height)


if __name__ == "__main__":
    main()
