#!/usr/bin/env python3
"""Draws the phone remote's four pictures into resources/remote/: the
wordmark (white letters over a red zigzag), the emblem (white on
transparent, used by the page as a mask), the icon (a red zigzag on a dark
rounded square) and the home-screen icon (the same on a full square).
Run it again after changing the drawing; the PNG files are kept in the
repository."""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "remote"
RED = (232, 59, 59)
WHITE = (255, 255, 255)
DARK = (26, 26, 26)

GLYPHS = {
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
}


def write_png(path, w, h, pixels):
    raw = b"".join(b"\0" + bytes(v for p in pixels[y * w:(y + 1) * w] for v in p) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def over(dst, colour, cover):
    """`colour` at coverage 0..1 over the straight-alpha pixel `dst`."""
    if cover <= 0:
        return dst
    r, g, b, a = dst
    a0 = a / 255.0
    a1 = cover + a0 * (1 - cover)
    if a1 <= 0:
        return dst
    mix = [(c * cover + d * a0 * (1 - cover)) / a1 for c, d in zip(colour, (r, g, b))]
    return (round(mix[0]), round(mix[1]), round(mix[2]), round(a1 * 255))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def stroke(pixels, w, h, points, width, colour):
    half = width / 2
    for y in range(h):
        for x in range(w):
            d = min(segment_distance(x + 0.5, y + 0.5, *points[i], *points[i + 1])
                    for i in range(len(points) - 1))
            pixels[y * w + x] = over(pixels[y * w + x], colour, max(0.0, min(1.0, half - d + 0.5)))


def rounded_square(pixels, w, h, radius, colour):
    for y in range(h):
        for x in range(w):
            cx = min(max(x + 0.5, radius), w - radius)
            cy = min(max(y + 0.5, radius), h - radius)
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            pixels[y * w + x] = over(pixels[y * w + x], colour, max(0.0, min(1.0, radius - d + 0.5)))


def zigzag(x0, y0, x1, y1, teeth):
    pts = []
    for i in range(teeth * 2 + 1):
        pts.append((x0 + (x1 - x0) * i / (teeth * 2), y1 if i % 2 else y0))
    return pts


def wordmark():
    w, h = 257, 67
    px = [(0, 0, 0, 0)] * (w * h)
    cell = 5
    x = (w - (8 * 6 - 1) * cell) // 2
    for letter in "KESTRUNE":
        for r, row in enumerate(GLYPHS[letter]):
            for c, bit in enumerate(row):
                if bit == "1":
                    for yy in range(6 + r * cell, 6 + (r + 1) * cell):
                        for xx in range(x + c * cell, x + (c + 1) * cell):
                            px[yy * w + xx] = WHITE + (255,)
        x += 6 * cell
    stroke(px, w, h, zigzag(12, 62, 245, 48, 9), 4.5, RED)
    write_png(OUT / "logo.png", w, h, px)


def emblem():
    w, h = 91, 121
    px = [(0, 0, 0, 0)] * (w * h)
    stroke(px, w, h, [(62, 8), (22, 64), (60, 58), (28, 113)], 13, WHITE)
    write_png(OUT / "iso.png", w, h, px)


def icon(size, radius, name):
    px = [(0, 0, 0, 0)] * (size * size)
    rounded_square(px, size, size, radius, DARK)
    s = size / 256
    pts = [(x * s, y * s) for x, y in [(150, 40), (86, 134), (160, 124), (102, 218)]]
    stroke(px, size, size, pts, 26 * s, RED)
    write_png(OUT / name, size, size, px)


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    wordmark()
    emblem()
    icon(256, 48, "icon.png")
    icon(180, 0.01, "touch-icon.png")
