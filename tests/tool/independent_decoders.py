#!/usr/bin/python3
"""The tool's readers and writers against each format's own tools.

For every format read through a library of its own or through our code,
files are made by the format's own command-line encoder (ImageMagick,
gifsicle, qoiconv, cjxl, heif-enc, avifenc) from a small picture, and:
  - what the tool reads (apply with the identity values, written as PNG)
    equals what an independent decoder reads (Pillow, ImageMagick, qoiconv,
    djxl);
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


class Case:
    """A format's file made by its own encoder and read by an independent decoder.

    lossless: the file holds the picture exactly. tolerance: how far (mean
    absolute difference per sample) two decoders of a lossy file may differ,
    where the conversion from the codec's YUV to RGB is not fixed by the
    format (AVIF: the two round differently); 0 means byte for byte."""

    def __init__(self, name, extension, tools, encode, decode, lossless=False, tolerance=0):
        self.name, self.extension, self.tools = name, extension, tools
        self.encode, self.decode = encode, decode
        self.lossless, self.tolerance = lossless, tolerance


CASES = [
    Case("gif_magick", "gif", ["convert"], magick_encode("-colors", "200"), pil_decode),
    Case("gif_interlaced", "gif", ["convert"], magick_encode("-colors", "64", "-interlace", "GIF"),
         pil_decode),
    Case("gif_gifsicle", "gif", ["convert", "gifsicle"],
         lambda png, out: (run("convert", png, "-colors", "100", out + ".in.gif"),
                           run("gifsicle", "-i", "--colors", "32", out + ".in.gif", "-o", out)),
         pil_decode),
    # ImageMagick 6 stores a TGA's rows top-down under a bottom-up header (and
    # reads them back so), so its TGA files are checked against Pillow only.
    Case("tga_rle", "tga", ["convert"], magick_encode("-compress", "RLE"), pil_decode),
    Case("tga_pillow", "tga", [], pil_encode(rle=True), pil_decode, lossless=True),
    Case("tga_bottom_up_mapped", "tga", ["convert"],
         magick_encode("-type", "Palette", "-orient", "BottomLeft"), pil_decode),
    Case("ppm_plain", "ppm", ["convert"], magick_encode("-compress", "none"), pil_decode,
         lossless=True),
    Case("pgm_plain", "pgm", ["convert"], magick_encode("-colorspace", "Gray", "-compress", "none"),
         pil_decode),
    Case("pbm_plain", "pbm", ["convert"], magick_encode("-compress", "none"), pil_decode),
    Case("pbm_raw", "pbm", ["convert"], magick_encode(), pil_decode),
    Case("qoi", "qoi", ["qoiconv"], lambda png, out: run("qoiconv", png, out),
         tool_decode("qoiconv"), lossless=True),
    Case("jxl_lossless", "jxl", ["cjxl", "djxl"], lambda png, out: run("cjxl", "-d", "0", png, out),
         tool_decode("djxl"), lossless=True),
    Case("jxl_lossy", "jxl", ["cjxl", "djxl"], lambda png, out: run("cjxl", "-d", "1.5", png, out),
         tool_decode("djxl")),
    # heif-enc's lossless mode codes YUV 4:4:4, which does not hold every RGB.
    Case("heic_lossless", "heic", ["heif-enc", "heif-convert"],
         lambda png, out: run("heif-enc", "-L", png, "-o", out), tool_decode("heif-convert")),
    Case("heic_lossy", "heic", ["heif-enc", "heif-convert"],
         lambda png, out: run("heif-enc", "-q", "70", png, "-o", out), tool_decode("heif-convert")),
    Case("avif_lossless", "avif", ["avifenc", "avifdec"],
         lambda png, out: run("avifenc", "-l", png, out), tool_decode("avifdec"), lossless=True),
    Case("avif_lossy", "avif", ["avifenc", "avifdec"],
         lambda png, out: run("avifenc", png, out), tool_decode("avifdec"), tolerance=0.5),
]

# The formats the tool writes of those above.
WRITTEN = {"gif", "tga", "qoi", "jxl", "heic", "avif"}


def differ(a, b, tolerance):
    (size_a, bytes_a), (size_b, bytes_b) = pixels(a), pixels(b)
    if size_a != size_b:
        return True
    if tolerance == 0:
        return bytes_a != bytes_b
    return sum(abs(x - y) for x, y in zip(bytes_a, bytes_b)) / len(bytes_a) > tolerance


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
    for case in CASES:
        lacking = missing_tools(case.tools)
        if lacking:
            skipped.append(f"{case.name} (needs {', '.join(lacking)})")
            continue
        # Alpha where the format and the encoder keep it exactly.
        source = picture if case.lossless and case.extension in ("tga", "jxl", "avif") else opaque
        made = os.path.join(work, f"{case.name}.{case.extension}")
        try:
            case.encode(source, made)
            ours, theirs = made + ".ours.png", made + ".theirs.png"
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", made, "-o", ours)
            case.decode(made, theirs)
            if differ(ours, theirs, case.tolerance):
                failures.append(f"{case.name}: the tool reads other pixels than the independent decoder")
            if case.lossless and differ(ours, source, 0):
                failures.append(f"{case.name}: a lossless file read as other pixels than the picture")
            if case.extension not in WRITTEN:
                continue
            # What the tool writes in the format, read back by both.
            written = made + ".written." + case.extension
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", source, "-o", written)
            back_ours, back_theirs = written + ".ours.png", written + ".theirs.png"
            run(FILTERHOST, "apply", "-b", "0", "-c", "0", written, "-o", back_ours)
            case.decode(written, back_theirs)
            if differ(back_ours, back_theirs, 0.5 if case.extension == "avif" else 0):
                failures.append(f"{case.name}: the independent decoder reads the tool's file otherwise")
        except subprocess.CalledProcessError as error:
            failures.append(f"{case.name}: {' '.join(error.cmd)} failed: {error.stderr.decode().strip()}")
    shutil.rmtree(work)
    for line in skipped:
        print("skipped:", line)
    for line in failures:
        print("FAIL:", line)
    return 1 if failures else 0


sys.exit(main())
