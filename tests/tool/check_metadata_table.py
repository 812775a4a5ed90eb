#!/usr/bin/python3
"""Every kind of metadata an input holds is kept in each output format, or
named in a notice: never dropped without a word.

The inputs are made here with Pillow (pixels, an sRGB ICC profile from
LittleCMS through ImageCms) and exiftool (everything else), and every file,
input or output, is read back with exiftool: the tool under test writes and
reads, but does not judge. Prints the table of what happened.

Usage: check_metadata_table.py FILTERHOST
Exits 77 (skipped) without exiftool or Pillow.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageCms, ImageOps
except ImportError:
    print("skipped: Pillow (python3-pil) is not installed")
    sys.exit(77)
if shutil.which("exiftool") is None:
    print("skipped: exiftool (libimage-exiftool-perl) is not installed")
    sys.exit(77)

FILTERHOST = sys.argv[1]
COMMENT, AUTHOR, TITLE, KEYWORD, LENS = "a comment", "Ann Author", "Seaside", "harbour", "Test lens"

INPUT_TAGS = {
    "jpg": ["-IPTC:Keywords=" + KEYWORD, "-Comment=" + COMMENT, "-JFIF:XResolution=300",
            "-JFIF:YResolution=300", "-JFIF:ResolutionUnit=inches"],
    "png": ["-PNG:Comment=" + COMMENT, "-PNG:Author=" + AUTHOR, "-PNG:Gamma=2.2",
            "-PNG-pHYs:PixelsPerUnitX=11811", "-PNG-pHYs:PixelsPerUnitY=11811",
            "-PNG-pHYs:PixelUnits=meters", "-IPTC:Keywords=" + KEYWORD],
    "tif": ["-IPTC:Keywords=" + KEYWORD, "-IFD0:ImageDescription=" + COMMENT,
            "-IFD0:Artist=" + AUTHOR, "-IFD0:XResolution=300", "-IFD0:YResolution=300",
            "-IFD0:ResolutionUnit=inches"],
    "webp": [],
}
COMMON_TAGS = ["-XMP-dc:Title=" + TITLE, "-EXIF:Orientation#=6", "-ExifIFD:LensModel=" + LENS]
OUTPUTS = ["png", "jpg", "tif", "webp", "bmp", "ppm"]


def exif_of(path):
    out = subprocess.run(["exiftool", "-j", "-G1", "-n", "-a", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)[0]


def values(meta, suffixes):
    return [v for k, v in meta.items() if any(k.endswith(s) for s in suffixes)]


# Each kind: how exiftool shows it, and the word a notice about it uses.
KINDS = [
    ("ICC", lambda m: any(k.startswith("ICC") for k in m), "ICC"),
    ("EXIF", lambda m: LENS in values(m, [":LensModel"]), "EXIF"),
    ("Orientation", lambda m: 6 in values(m, ["IFD0:Orientation"]), "orientation"),
    ("XMP", lambda m: TITLE in values(m, ["XMP-dc:Title"]), "XMP"),
    ("IPTC", lambda m: any(k.startswith("IPTC") and k.endswith(":Keywords") and
                           KEYWORD in (v if isinstance(v, list) else [v])
                           for k, v in m.items()), "IPTC"),
    ("comment", lambda m: COMMENT in values(m, [":Comment", ":ImageDescription"]), "comment"),
    ("DPI", lambda m: abs(dots_per_inch(m) - 300) < 0.5, "resolution"),
    ("text", lambda m: AUTHOR in values(m, ["PNG:Author", "IFD0:Artist"]), "text"),
    ("gAMA", lambda m: values(m, ["PNG:Gamma"]) != [], "gamma"),
]


def dots_per_inch(meta):
    """The density exiftool shows (-n: units as numbers), per inch; 0 when none.
    The format's own field first: an EXIF block may hold another."""
    for key in ("PNG-pHYs:PixelsPerUnitX", "File:PixelsPerMeterX"):
        if key in meta:
            return float(meta[key]) * 0.0254
    # JFIF's unit: 1 inch, 2 centimetre; TIFF's: 2 inch, 3 centimetre.
    for group, inch, centimetre in (("JFIF", 1, 2), ("IFD0", 2, 3)):
        x, unit = meta.get(group + ":XResolution"), meta.get(group + ":ResolutionUnit")
        if x is not None and unit in (inch, centimetre):
            return float(x) * (2.54 if unit == centimetre else 1)
    return 0


def shown_size(meta):
    w, h = meta.get("File:ImageWidth") or meta.get("PNG:ImageWidth") or meta.get("IFD0:ImageWidth"), \
        meta.get("File:ImageHeight") or meta.get("PNG:ImageHeight") or meta.get("IFD0:ImageHeight")
    if w is None:
        w, h = (int(x) for x in str(meta["Composite:ImageSize"]).split("x" if "x" in str(meta["Composite:ImageSize"]) else " "))
    orientation = (values(meta, ["IFD0:Orientation"]) or [1])[0]
    return (h, w) if orientation >= 5 else (w, h)


def main(scratch):
    profile = os.path.join(scratch, "srgb.icc")
    with open(profile, "wb") as f:
        f.write(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
    picture = Image.linear_gradient("L").resize((48, 32)).convert("RGB")
    failures, rows = [], []
    for source, tags in INPUT_TAGS.items():
        path = os.path.join(scratch, "in." + source)
        picture.save(path, **({"quality": 90} if source in ("jpg", "webp") else {}))
        subprocess.run(["exiftool", "-q", "-m", "-overwrite_original", "-ICC_Profile<=" + profile]
                       + COMMON_TAGS + tags + [path], check=True)
        given = exif_of(path)
        held = [name for name, present, _ in KINDS if present(given)]
        for output in OUTPUTS:
            target = os.path.join(scratch, "out." + output)
            run = subprocess.run([FILTERHOST, "apply", path, "-o", target],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{source} -> {output}: {run.stderr.strip()}")
                continue
            notices = run.stderr
            got = exif_of(target)
            cells = []
            for name, present, word in KINDS:
                if name not in held:
                    cells.append("")
                elif present(got):
                    cells.append("kept")
                elif word.lower() in notices.lower():
                    cells.append("notice")
                else:
                    cells.append("LOST")
                    failures.append(f"{source} -> {output}: {name} dropped without a notice\n"
                                    f"{notices}")
            if shown_size(got) != shown_size(given):
                failures.append(f"{source} -> {output}: shown as {shown_size(got)}, "
                                f"not {shown_size(given)}")
            rows.append(f"| {source} | {output} | " + " | ".join(cells) + " |")
        if source in ("jpg", "webp"):
            # A viewer that honours EXIF orientation shows input and output alike.
            for output in ("png", "jpg", "webp", "bmp", "ppm"):
                target = os.path.join(scratch, "out." + output)
                subprocess.run([FILTERHOST, "apply", path, "-o", target], capture_output=True)
                if ImageOps.exif_transpose(Image.open(target)).size != \
                        ImageOps.exif_transpose(Image.open(path)).size:
                    failures.append(f"{source} -> {output}: Pillow shows another shape")
    print("| input | output | " + " | ".join(name for name, _, _ in KINDS) + " |")
    print("|---|---|" + "---|" * len(KINDS))
    print("\n".join(rows))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


with tempfile.TemporaryDirectory() as scratch:
    status = main(scratch)
sys.exit(status)
