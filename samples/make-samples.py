#!/usr/bin/env python3
"""Draws the sample animation that ships with Quiltrex.

Eight 48 x 48 frames of a ball bouncing on a floor, with a soft shadow and a
transparent background: 32-bit TGA files with alpha (bounce00.tga ... bounce07.tga),
written with nothing but the standard library. Run it again to recreate them.
"""
import math
import os
import struct

SIZE = 48
FRAMES = 8
HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(distance, radius):
    """Anti-aliased disc coverage from 0.0 to 1.0."""
    return max(0.0, min(1.0, radius - distance + 0.5))


def frame_pixels(index):
    """Rows of (r, g, b, a), top row first."""
    phase = index / FRAMES
    height = abs(math.sin(math.pi * phase))          # 0 on the floor, 1 at the top
    cx, cy = SIZE / 2, 36 - 24 * height              # ball centre, y down
    squash = 1.0 + 0.25 * (1 - height) ** 4          # flattens on impact
    rx, ry = 9 * squash, 9 / squash
    shadow_r = 10 - 4 * height
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            # shadow on the floor
            sd = math.hypot((px - cx) / 1.0, (py - 44) * 3.0)
            shadow = coverage(sd, shadow_r) * 0.35
            # the ball
            bd = math.hypot((px - cx) / rx, (py - cy) / ry) * 9
            ball = coverage(bd, 9)
            shade = max(0.0, 1.0 - math.hypot(px - cx + 3, py - cy + 3) / 14)
            r = int(200 + 55 * shade)
            g = int(60 + 120 * shade)
            b = int(40 + 60 * shade)
            a_ball = ball
            a = a_ball + shadow * (1 - a_ball)
            if a <= 0:
                row.append((0, 0, 0, 0))
                continue
            # shadow is black; blend ball colour over it (straight alpha)
            cr = r * a_ball / a
            cg = g * a_ball / a
            cb = b * a_ball / a
            row.append((round(cr), round(cg), round(cb), round(a * 255)))
        rows.append(row)
    return rows


def write_tga(path, rows):
    height, width = len(rows), len(rows[0])
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0)
    data = bytearray(header)
    for row in reversed(rows):                        # bottom row first
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    for i in range(FRAMES):
        write_tga(os.path.join(HERE, f"bounce{i:02d}.tga"), frame_pixels(i))
