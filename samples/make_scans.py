#!/usr/bin/env python3
"""Draws two small "scanned pages" (paper with uneven lighting, lines of dark
marks like text, scanner noise) and writes them as 24-bit BMP files: the
inputs of the README's bulk-conversion example.

Only the standard library is used, and the noise comes from a fixed seed, so
the output is the same files every time.

Usage: samples/make_scans.py [DIRECTORY]   (default: samples/scans)
"""

import os
import random
import struct
import sys

WIDTH, HEIGHT = 200, 140


def page(rng, paper, ink, tilt):
    """Rows of blue-green-red pixels, top row first."""
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        line = (y - 14) // 12
        in_text = 14 <= y < HEIGHT - 14 and (y - 14) % 12 < 6
        for x in range(WIDTH):
            light = 1.0 - 0.18 * (x / WIDTH) - tilt * (y / HEIGHT)  # lamp at the left edge
            colour = [c * light for c in paper]
            word = (x + 7 * line) // 23
            if in_text and 16 <= x < WIDTH - 16 and (x + 7 * line) % 23 < 19 and word % 5 != 3:
                colour = list(ink)
            noise = rng.gauss(0, 3.0)
            row.extend(max(0, min(255, int(round(c + noise)))) for c in reversed(colour))
        rows.append(bytes(row))
    return rows


def write_bmp(path, rows):
    stride = (3 * WIDTH + 3) & ~3
    pixels = b"".join(row + b"\0" * (stride - len(row)) for row in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "scans")
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(20261225)
    for name, paper, ink, tilt in [("page-1.bmp", (214, 206, 188), (52, 48, 60), 0.10),
                                   ("page-2.bmp", (200, 196, 184), (70, 58, 50), 0.22)]:
        path = os.path.join(directory, name)
        write_bmp(path, page(rng, paper, ink, tilt))
        print(path)


if __name__ == "__main__":
    main()
