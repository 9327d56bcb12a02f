#!/usr/bin/env python3
"""Draws the eight pointer choices of the assist page (our own artwork) as .cur and .ani files.

Every pointer is 32 x 32 with its hotspot at the arrow tip, pixel (1, 1). The still ones are
ICO containers of type 2 (0.cur and 4.cur hold a 32-bit bitmap with its AND mask, 2.cur a PNG);
the animated ones are RIFF "ACON" files whose frames are such cursors, timed in jiffies (1/60 s).

Run from the repository root: python3 resources/tools/make_cursors.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "cursor"
SIZE = 32
HOTSPOT = (1, 1)
SAMPLES = 4  # supersampling per axis for smooth edges

# The classic pointer outline, tip first, in pixel units before scaling.
ARROW = [(0, 0), (0, 17), (4.2, 13.2), (7.2, 20), (10, 18.8), (7.1, 12.3), (12.4, 12.3)]

BLACK, WHITE = (20, 20, 24), (255, 255, 255)
YELLOW, BLUE, RED, PURPLE = (250, 205, 30), (40, 120, 230), (225, 40, 60), (150, 70, 210)
GREEN, ORANGE, PINK, GREY = (40, 170, 80), (245, 140, 20), (235, 90, 170), (120, 128, 140)


def arrow_polygon(scale):
    tip_x, tip_y = HOTSPOT
    return [(tip_x + x * scale, tip_y + y * scale) for x, y in ARROW]


def inside_polygon(x, y, poly):
    inside = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def edge_distance(x, y, poly):
    best = float("inf")
    j = len(poly) - 1
    for i in range(len(poly)):
        (ax, ay), (bx, by) = poly[j], poly[i]
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
        j = i
    return best


class Canvas:
    """Straight-alpha RGBA pixels, painted shape by shape with supersampled coverage."""

    def __init__(self):
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(SIZE)] for _ in range(SIZE)]

    def paint(self, colour, test):
        for py in range(SIZE):
            for px in range(SIZE):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if test(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                            hits += 1
                cov = hits / (SAMPLES * SAMPLES)
                if cov:
                    self._over(px, py, colour, cov)

    def _over(self, x, y, colour, cov):
        r, g, b, a = self.px[y][x]
        out_a = cov + a * (1 - cov)
        mix = [(c * cov + o * a * (1 - cov)) / out_a for c, o in zip(colour, (r, g, b))]
        self.px[y][x] = (mix[0], mix[1], mix[2], out_a)

    def rgba(self):
        """Rows top to bottom, each pixel (r, g, b, a) as bytes values."""
        return [[(int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a * 255 + 0.5)) for r, g, b, a in row]
                for row in self.px]


def arrow(canvas, fill, scale=1.0):
    poly = arrow_polygon(scale)
    canvas.paint(BLACK, lambda x, y: inside_polygon(x, y, poly))
    canvas.paint(fill, lambda x, y: inside_polygon(x, y, poly) and edge_distance(x, y, poly) > 1.1)


def ring(canvas, colour, cx, cy, radius, width):
    canvas.paint(colour, lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) < width / 2)


def disc(canvas, colour, cx, cy, radius):
    canvas.paint(colour, lambda x, y: math.hypot(x - cx, y - cy) < radius)


def heart(canvas, colour, cx, cy, s):
    def test(x, y):
        u, v = (x - cx) / s, -(y - cy) / s
        return (u * u + v * v - 1) ** 3 - u * u * v ** 3 < 0
    canvas.paint(colour, test)


# ---- file containers -------------------------------------------------------------------------

def bmp_payload(pixels):
    """BITMAPINFOHEADER, bottom-up BGRA rows, then the AND mask (1 = transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    return header + bytes(colour) + bytes(mask)


def png_payload(pixels):
    rows = bytearray()
    for row in pixels:
        rows.append(0)
        for p in row:
            rows += bytes(p)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def cur_file(pixels, png=False):
    payload = png_payload(pixels) if png else bmp_payload(pixels)
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, HOTSPOT[0], HOTSPOT[1], len(payload), 6 + 16)
    return header + entry + payload


def riff_chunk(kind, data):
    out = kind + struct.pack("<I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


def ani_file(frames, jiffies, rates=None, sequence=None):
    steps = len(sequence) if sequence else len(frames)
    flags = 1 | (2 if sequence else 0)  # frames are cursors; a sequence chunk follows
    anih = struct.pack("<9I", 36, len(frames), steps, 0, 0, 0, 0, jiffies, flags)
    body = b"ACON" + riff_chunk(b"anih", anih)
    if rates:
        body += riff_chunk(b"rate", struct.pack("<%dI" % len(rates), *rates))
    if sequence:
        body += riff_chunk(b"seq ", struct.pack("<%dI" % len(sequence), *sequence))
    icons = b"".join(riff_chunk(b"icon", cur_file(f)) for f in frames)
    body += riff_chunk(b"LIST", b"fram" + icons)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# ---- the eight pointers ----------------------------------------------------------------------

def still(draw):
    canvas = Canvas()
    draw(canvas)
    return canvas.rgba()


def big_yellow(c):            # 0: an enlarged pointer
    arrow(c, YELLOW, scale=1.45)


def red_with_heart(c):        # 2
    arrow(c, RED)
    heart(c, RED, 22, 23, 6.5)


def green_with_pen(c):        # 4: a pointer trailing a pen stroke
    arrow(c, GREEN)
    c.paint(GREEN, lambda x, y: abs((x - 14) - (y - 22) * 0.9) < 1.2 and 20 < y < 30)
    disc(c, BLACK, 23, 30, 1.4)


def spinning_dots(n):         # 1: blue pointer, a dot circling its tail
    frames = []
    for i in range(n):
        angle = 2 * math.pi * i / n
        frames.append(still(lambda c: (arrow(c, BLUE),
                                       disc(c, BLUE, 22 + 6 * math.cos(angle), 22 + 6 * math.sin(angle), 2.4))))
    return frames


def pulsing_ring(fill, ring_colour, n):   # 3 and 7
    return [still(lambda c, r=3 + 5.5 * i / (n - 1): (arrow(c, fill), ring(c, ring_colour, 22, 22, r, 2.0)))
            for i in range(n)]


def sparkle(n):               # 5: orange pointer with a growing yellow star
    frames = []
    for i in range(n):
        arm = 2 + 2.5 * i

        def star(x, y, arm=arm):
            dx, dy = abs(x - 23), abs(y - 22)
            return (dx < 1 and dy < arm) or (dy < 1 and dx < arm)
        frames.append(still(lambda c, star=star: (arrow(c, ORANGE), c.paint(YELLOW, star))))
    return frames


def two_tone():               # 6: pointer alternating pink and blue with a matching badge
    return [still(lambda c, col=col: (arrow(c, col), disc(c, col, 23, 23, 5), ring(c, BLACK, 23, 23, 5, 1.2)))
            for col in (PINK, BLUE)]


if __name__ == "__main__":
    OUT.mkdir(exist_ok=True)
    (OUT / "0.cur").write_bytes(cur_file(still(big_yellow)))
    (OUT / "1.ani").write_bytes(ani_file(spinning_dots(8), 6))
    (OUT / "2.cur").write_bytes(cur_file(still(red_with_heart), png=True))
    (OUT / "3.ani").write_bytes(ani_file(pulsing_ring(PURPLE, PURPLE, 6), 8, rates=[12, 8, 8, 8, 8, 20]))
    (OUT / "4.cur").write_bytes(cur_file(still(green_with_pen)))
    (OUT / "5.ani").write_bytes(ani_file(sparkle(4), 10, sequence=[0, 1, 2, 3, 2, 1], rates=[10, 6, 6, 20, 6, 6]))
    (OUT / "6.ani").write_bytes(ani_file(two_tone(), 30, sequence=[0, 1]))
    (OUT / "7.ani").write_bytes(ani_file(pulsing_ring(GREY, RED, 5), 7, rates=[7, 7, 7, 7, 30]))
