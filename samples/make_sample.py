#!/usr/bin/env python3
"""Draws the project's sample photo: a hazy evening landscape (gradient sky,
low sun with a glow, three ranges of hills, a lake with a reflection, grass
texture and sensor-like noise), and writes it as an 8-bit RGB PNG.

Only the standard library is used (zlib and struct for the PNG), and the
noise comes from a fixed seed, so the output is the same file every time.

Usage: samples/make_sample.py [OUTPUT.png]   (default: samples/sample.png)
"""

import math
import os
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 640, 400
HORIZON = 250          # y of the lake's far shore
SUN = (455.0, 178.0)   # sun centre
SUN_RADIUS = 20.0


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def ridge(x, base, waves):
    """Height of a hill line at x: a base level plus a few sine waves."""
    return base + sum(a * math.sin(x * f + p) for a, f, p in waves)


FAR = [(14, 0.011, 0.3), (6, 0.029, 1.9), (2.5, 0.081, 0.2)]
MID = [(20, 0.007, 2.1), (8, 0.023, 0.7), (3, 0.067, 2.8)]
NEAR = [(26, 0.005, 4.0), (9, 0.019, 1.2), (4, 0.053, 0.5)]


def sky(x, y):
    t = y / HORIZON
    colour = mix((38, 62, 118), (118, 138, 170), smoothstep(0.0, 0.75, t))
    colour = mix(colour, (222, 160, 112), smoothstep(0.45, 1.0, t))
    d = math.hypot(x - SUN[0], y - SUN[1])
    glow = math.exp(-d / 70.0) * 0.75 + math.exp(-d / 22.0) * 0.35
    colour = mix(colour, (255, 226, 170), min(1.0, glow))
    if d < SUN_RADIUS:
        colour = mix(colour, (255, 246, 222), smoothstep(SUN_RADIUS, SUN_RADIUS - 2.5, d))
    return colour


def land(x, y, rng):
    """Colour of the hills at (x, y), or None where the sky shows."""
    layers = [
        (ridge(x, 205, FAR), (104, 116, 146), 0.0),
        (ridge(x, 228, MID), (66, 88, 84), 0.5),
    ]
    near_top = ridge(x, 330, NEAR)
    if y >= near_top:  # foreground meadow with grass texture
        depth = (y - near_top) / (HEIGHT - near_top + 1)
        base = mix((74, 92, 44), (38, 54, 26), depth)
        blade = (rng.random() - 0.5) * 26 * (0.4 + depth)
        return tuple(c + blade for c in base)
    for top, colour, texture in layers[::-1]:
        if y >= top and y < HORIZON:
            shade = (y - top) / 40.0
            c = mix(colour, (colour[0] * 0.8, colour[1] * 0.85, colour[2] * 0.9), min(1.0, shade))
            c = mix(c, (170, 150, 150), 0.25 * (1 - texture))  # haze on the far range
            return tuple(v + (rng.random() - 0.5) * 10 * texture for v in c)
    return None


def lake(x, y, rng):
    """The lake between the far shore and the meadow: mirrored sky, ripples."""
    mirror_y = 2 * HORIZON - y
    ripple = math.sin(y * 0.9 + math.sin(x * 0.05) * 2.0) * 3.0
    mx = x + ripple
    c = land(mx, mirror_y, rng) or sky(mx, mirror_y)
    c = mix(c, (40, 60, 80), 0.35 + 0.25 * (y - HORIZON) / 80.0)
    return c


def pixel(x, y, rng):
    colour = land(x, y, rng)
    if colour is None:
        colour = lake(x, y, rng) if y >= HORIZON else sky(x, y)
    # Dull and slightly dark, like an unedited exposure, plus sensor noise.
    noise = rng.gauss(0, 2.2)
    return tuple(max(0, min(255, int(round(c * 0.82 + 10 + noise)))) for c in colour)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += png_chunk(b"IDAT", zlib.compress(raw, 9))
    png += png_chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.png")
    rng = random.Random(20261222)
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            row.extend(pixel(x, y, rng))
        rows.append(row)
    write_png(path, WIDTH, HEIGHT, rows)
    print(path)


if __name__ == "__main__":
    main()
