#!/usr/bin/env python3
"""The brightness-contrast transform computed from its definition, apart from
the C++ code, and the table of small images with the bytes it gives.

Python floats are IEEE doubles, each operation rounded on its own; values are
rounded to single precision through struct. Run with no argument to print
the table, with --check FILE to compare FILE with it (exit 1 on a
difference). Standard library only.

Besides worked examples, clamps and random images, the table holds cases
found by searching: images where one step of the definition done a little
differently (k left unrounded, offset from kf, L kept unrounded, ...) changes
a byte. Each such variant is listed below with the cases that tell it apart.
"""
import random
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


RED, GREEN, BLUE = f32(0.2989), f32(0.5866), f32(0.1145)
STEP, ONE = f32(0.01), f32(1.0)


def transform(width, height, pixels, brightness, contrast, variant=None):
    """pixels: a list of (blue, green, red), row after row. Returns the bytes
    of the result, blue, green, red per pixel, row after row."""
    red_w, green_w, blue_w, step = RED, GREEN, BLUE, STEP
    if variant == "decimal weights":
        red_w, green_w, blue_w = 0.2989, 0.5866, 0.1145
    if variant == "decimal step":
        step = 0.01
    total = 0.0
    stored = []
    for b, g, r in pixels:
        lum = ((r * red_w + g * green_w) + b * blue_w) + brightness
        kept = lum if variant == "L kept unrounded" else f32(lum)
        stored.append(kept)
        total = total + (kept if variant == "sum of rounded L" else lum)
    k = contrast * step + ONE
    kf = k if variant == "k unrounded" else f32(k)
    if variant == "mean in one division":
        mean = total / (width * height)
    else:
        mean = (total / width) / height
    kk = kf if variant == "offset from kf" else k
    if variant == "brightness weighted by 1":
        offset = mean * (ONE - kk) + brightness
    else:
        offset = mean * (ONE - kk) + brightness * (kk + ONE)
    out = []
    for (b, g, r), lum in zip(pixels, stored):
        if variant == "t in another order":
            t = kf * lum + (offset - lum)
        else:
            t = (kf * lum + offset) - lum
        d = int(t)  # toward zero
        if variant == "floor instead of trunc" and t < 0 and d != t:
            d -= 1
        out.extend(min(255, max(0, c + d)) for c in (b, g, r))
    return out


VARIANTS = [
    "decimal weights", "decimal step", "L kept unrounded",
    "sum of rounded L", "k unrounded", "mean in one division", "offset from kf",
    "brightness weighted by 1", "t in another order", "floor instead of trunc",
]


def grey_pair_search(rng, variant, wanted):
    """Two greys side by side (or a row of them in equal numbers) whose bytes
    the variant changes; small values first."""
    found = []
    for _ in range(20000):
        a, b = rng.randrange(256), rng.randrange(256)
        brightness = rng.choice([0, 0, rng.randrange(-40, 41)])
        contrast = rng.randrange(-200, 301)
        width = rng.choice([2, 2, 2, 6, 40])
        pixels = [(v, v, v) for v in ([a, b] * (width // 2))]
        want = transform(width, 1, pixels, brightness, contrast)
        if transform(width, 1, pixels, brightness, contrast, variant) != want:
            found.append((width, 1, pixels, brightness, contrast))
            if len(found) == wanted:
                break
    return found


def colour_search(rng, variant, wanted):
    found = []
    for _ in range(3000):
        width, height = rng.randrange(1, 6), rng.randrange(1, 3)
        pixels = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(width * height)]
        brightness = rng.randrange(-100, 101)
        contrast = rng.randrange(-300, 301)
        want = transform(width, height, pixels, brightness, contrast)
        if transform(width, height, pixels, brightness, contrast, variant) != want:
            found.append((width, height, pixels, brightness, contrast))
            if len(found) == wanted:
                break
    return found


def cases():
    rng = random.Random(17)
    table = []  # (comment, [cases])
    worked = [(2, 1, [(50,) * 3, (150,) * 3], 0, c) for c in (100, 50, -100)]
    worked.append((1, 1, [(100,) * 3], 10, 0))
    # The same pairs on rows wider than any vector step, several rows.
    worked += [(70, 3, [(50,) * 3, (150,) * 3] * 105, 0, c) for c in (100, 50, -100)]
    table.append(("worked examples", worked))
    identity = [(5, 2, [tuple(rng.randrange(256) for _ in range(3)) for _ in range(10)], 0, 0)]
    table.append(("zero values leave every byte", identity))
    clamps = [(2, 1, [(10, 128, 250), (5, 15, 200)], 10, 0),
              (2, 1, [(10, 128, 250), (5, 15, 200)], -10, 0),
              (3, 1, [(0, 0, 0), (255, 255, 255), (3, 250, 128)], 0, 400),
              (3, 1, [(0, 0, 0), (255, 255, 255), (3, 250, 128)], 200, -50)]
    table.append(("each channel clamps on its own", clamps))
    randoms = []
    for _ in range(12):
        width, height = rng.randrange(1, 40), rng.randrange(1, 4)
        pixels = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(width * height)]
        randoms.append((width, height, pixels, rng.randrange(-80, 81), rng.randrange(-250, 251)))
    table.append(("random images and values", randoms))
    for variant in VARIANTS:
        found = grey_pair_search(rng, variant, 2)
        if variant in ("decimal weights", "L kept unrounded"):
            found += colour_search(rng, variant, 2)
        if not found:
            found = colour_search(rng, variant, 2)
        table.append(("differs from: " + variant if found else
                      "no small case found that differs from: " + variant, found))
    # Brightness 2^30 with contrast 0 makes t exactly 2^31 (L rounds to a
    # multiple of 128 in single precision), one past the 32-bit range; -2^30
    # makes it exactly -2^31, the range's end.
    ends = [(2, 1, [(0, 0, 0), (255, 255, 255)], b, 0) for b in (1 << 30, -(1 << 30))]
    table.append(("shifts at the ends of the 32-bit range", ends))
    return table


def render():
    lines = ["# The transform from its definition (make_definition_table.py; do not edit).",
             "# width height brightness contrast source-bytes expected-bytes, bytes in hex,",
             "# blue green red per pixel, rows without padding."]
    for comment, group in cases():
        lines.append("# " + comment)
        for width, height, pixels, brightness, contrast in group:
            source = bytes(c for p in pixels for c in p).hex()
            expected = bytes(transform(width, height, pixels, brightness, contrast)).hex()
            lines.append(f"{width} {height} {brightness} {contrast} {source} {expected}")
    return "\n".join(lines) + "\n"


def main():
    text = render()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="ascii") as f:
            if f.read() != text:
                print(f"{sys.argv[2]} differs from what make_definition_table.py computes")
                return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
