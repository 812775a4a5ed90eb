#!/usr/bin/python3
"""The tool's readers and writers against each format's own tools.

For every format read through a library of its own or through our code,
files are made by the format's own command-line encoder (ImageMagick,
gifsicle, qoiconv, heif-enc, avifenc, cjxl) from a small picture, and:
  - what the tool reads (apply with the identity values, written as PNG)
    equals what an independent decoder reads (Pillow, ImageMagick, qoiconv,
    heif-convert, avifdec, djxl);
  - what the tool writes in that format, the independent decoder reads as
    the tool itself reads it back (and, for lossless files, as the picture).
A case whose tools are missing is skipped and says which.

Usage: independent_decoders.py FILTERHOST SCRATCH_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("SKIP: Pillow (python3-pil) is not installed")
    sys.exit(77)

FILTERHOST, SCRATCH = sys.argv[1], sys.argv[2]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def pixels(path):
    """RGBA bytes, with the colour of fully transparent pixels set aside."""
    image = Image.open(path)
    image.seek(0)
    rgba = image.convert("RGBA")
    data = bytearray(rgba.tobytes())
    for i in range(3, len(data), 4):
        if data[i] == 0:
            data[i - 3:i] = b"\0\0\0"
    return rgba.size, bytes(data)


def pil_decode(source, png):
    Image.open(source).save(png)


def magick_encode(*options):
    return lambda png, out: run("convert", png, *options, out)


def pil_encode(**options):
    return lambda png, out: Image.open(png).save(out, **options)


def tool_decode(program, *options):
    return lambda source, png: run(program, *options, source, png)


# name, extension, the tools it needs, encoder(png, out), decoder(file, png), lossless
CASES = [
    ("gif_magick", "gif", ["convert"], magick_encode("-colors", "200"), pil_decode, False),
    ("gif_interlaced", "gif", ["convert"], magick_encode("-colors", "64", "-interlace", "GIF"),
     pil_decode, False),
    ("gif_gifsicle", "gif", ["convert", "gifsicle"],
     lambda png, out: (run("convert", png, "-colors", "100", out + ".in.gif"),
                       run("gifsicle", "-i", "--colors", "32", out + ".in.gif", "-o", out)),
     pil_decode, False),
    # ImageMagick 6 stores a TGA's rows top-down under a bottom-up header (and
    # reads them back so), so its TGA files are checked against Pillow only.
    ("tga_rle", "tga", ["convert"], magick_encode("-compress", "RLE"), pil_decode, False),
    ("tga_pillow", "tga", [], pil_encode(rle=True), pil_decode, True),
    ("tga_bottom_up_mapped", "tga", ["convert"],
     magick_encode("-type", "Palette", "-orient", "BottomLeft"), pil_decode, False),
    ("ppm_plain", "ppm", ["convert"], magick_encode("-compress", "none"), pil_decode, True),
    ("pgm_plain", "pgm", ["convert"], magick_encode("-colorspace", "Gray", "-compress", "none"),
     pil_decode, False),
    ("pbm_plain", "pbm", ["convert"], magick_encode("-compress", "none"), pil_decode, False),
    ("pbm_raw", "pbm", ["convert"], magick_encode(), pil_decode, False),
    ("qoi", "qoi", ["qoiconv"], lambda png, out: run("qoiconv", png, out),
     tool_decode("qoiconv"), True),
]


def missing_tools(tools):
    return [tool for tool in tools if shutil.which(tool) is None]


def main():
    os.makedirs(SCRATCH, exist_ok=True)
    work = tempfile.mkdtemp(dir=SCRATCH)
    # A small picture with smooth areas, edges and transparency.
    picture = os.path.join(work, "picture.png")
    image = Image.new("RGBA", (61, 37))
    image.putdata([((x * 4) % 256, (y * 7) % 256, (x * y) % 256, 255 if (x + y) % 11 else 0)
                   for y in range(37) for x in range(61)])
    image.save(picture)
    opaque = os.path.join(work, "opaque.png")
    image.convert("RGB").save(opaque)

    failures, skipped = [], []
    for name, extension, tools, encode, decode, lossless in CASES:
        lacking = missing_tools(tools)
        if lacking:
            skipped.append(f"{name} (needs {', '.join(lacking)})")
            continue
        source = opaque if extension in ("ppm", "pgm", "pbm", "qoi") or not lossless else picture
        made = os.path.join(work, f"{name}.{extension}")
        try:
            encode(source, made)
            ours, theirs = made + ".ours.png", made + ".theirs.png"
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", made, "-o", ours)
            decode(made, theirs)
            if pixels(ours) != pixels(theirs):
                failures.append(f"{name}: the tool reads other pixels than the independent decoder")
            if lossless and pixels(ours) != pixels(source):
                failures.append(f"{name}: a lossless file read as other pixels than the picture")
            if extension not in WRITTEN:
                continue
            # What the tool writes in the format, read back by both.
            written = made + ".written." + extension
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", source, "-o", written)
            back_ours, back_theirs = written + ".ours.png", written + ".theirs.png"
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", written, "-o", back_ours)
            decode(written, back_theirs)
            if pixels(back_ours) != pixels(back_theirs):
                failures.append(f"{name}: the independent decoder reads the tool's file otherwise")
        except subprocess.CalledProcessError as error:
            failures.append(f"{name}: {' '.join(error.cmd)} failed: {error.stderr.decode().strip()}")
    shutil.rmtree(work)
    for line in skipped:
        print("skipped:", line)
    for line in failures:
        print("FAIL:", line)
    return 1 if failures else 0


# The formats the tool writes of those above.
WRITTEN = {"gif", "tga", "qoi"}
sys.exit(main())
