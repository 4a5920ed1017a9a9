#!/usr/bin/env python3
"""Draws the window and menu icon of Quiltrex: quiltrex.png, 32 x 32 RGBA.

A sheet of four cells (a 2 x 2 grid on a light checkerboard) with an orange
ball climbing from cell to cell, the way the frames of an animation end up in
one sprite sheet. Written with nothing but the standard library; run it again
to recreate the file.
"""
import math
import os
import struct
import zlib

SIZE = 32
HERE = os.path.dirname(os.path.abspath(__file__))

FRAME = (52, 61, 82)          # dark slate border and grid lines
LIGHT, DARK = (250, 250, 250), (206, 210, 218)
BALL, BALL_HI = (240, 128, 32), (255, 214, 150)


def cover(distance, radius):
    return max(0.0, min(1.0, radius - distance + 0.5))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def pixel(x, y):
    # Rounded outer border, transparent outside it.
    if (x in (0, SIZE - 1)) and (y in (0, SIZE - 1)):
        return (0, 0, 0, 0)
    if x in (0, SIZE - 1) or y in (0, SIZE - 1) or x == 15 or y == 15 or x == 16 or y == 16:
        return FRAME + (255,)
    # Cell and its checkerboard.
    cell_x, cell_y = (x >= 16), (y >= 16)
    ox, oy = (17 if cell_x else 1), (17 if cell_y else 1)
    lx, ly = x - ox, y - oy
    base = LIGHT if ((lx // 7) + (ly // 7)) % 2 == 0 else DARK
    # The ball rises from the bottom-left cell clockwise: each cell is one frame.
    order = {(0, 1): 0, (0, 0): 1, (1, 0): 2, (1, 1): 3}[(int(cell_x), int(cell_y))]
    cy = 9.5 - 3.5 * math.sin(math.pi * order / 3.0)
    cx = 7.0
    r = 4.6 - 0.3 * order
    d = math.hypot(lx + 0.5 - cx, ly + 0.5 - cy)
    c = cover(d, r)
    hi = cover(math.hypot(lx + 0.5 - (cx - 1.4), ly + 0.5 - (cy - 1.4)), 1.3)
    ball = mix(BALL, BALL_HI, hi)
    return mix(base, ball, c) + (255,)


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    write_png(os.path.join(HERE, "quiltrex.png"), [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)])
