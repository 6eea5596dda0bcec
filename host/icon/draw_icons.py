#!/usr/bin/env python3
"""Draws the application icon in its seven sizes as PNG files beside this script.

The picture is the page's mark scaled to the square: over the box (15, 15)-(85, 85) of
the mark's drawing, a ring (centre 50,50, radius 29.3, stroke 8.6) in #6f8fb8 and a
solid dot (centre 70.72,29.28, radius 6.9) in #f2b24c, on a transparent background.
Only the standard library is used, so the output is the same on every machine.
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
RING = (0x6F, 0x8F, 0xB8)
DOT = (0xF2, 0xB2, 0x4C)
SAMPLES = 8  # per axis, for anti-aliasing


def coverage(x0, y0, scale, inside):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            ux = 15 + (x0 + (sx + 0.5) / SAMPLES) * scale
            uy = 15 + (y0 + (sy + 0.5) / SAMPLES) * scale
            hits += inside(ux, uy)
    return hits / (SAMPLES * SAMPLES)


def in_ring(x, y):
    d = ((x - 50) ** 2 + (y - 50) ** 2) ** 0.5
    return abs(d - 29.3) <= 4.3


def in_dot(x, y):
    return (x - 70.72) ** 2 + (y - 29.28) ** 2 <= 6.9 ** 2


def over(top, alpha_top, bottom, alpha_bottom):
    alpha = alpha_top + alpha_bottom * (1 - alpha_top)
    if alpha == 0:
        return (0, 0, 0), 0
    colour = tuple((t * alpha_top + b * alpha_bottom * (1 - alpha_top)) / alpha
                   for t, b in zip(top, bottom))
    return colour, alpha


def png(size):
    scale = 70 / size
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            ring = coverage(x, y, scale, in_ring)
            dot = coverage(x, y, scale, in_dot)
            colour, alpha = over(DOT, dot, RING, ring)
            row += bytes(round(c) for c in colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        with open(os.path.join(here, f"talvo-{size}.png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
