#!/usr/bin/env python3
"""The GIMP plug-in as installed into a scratch prefix, run by GIMP's batch
mode: the procedure filters a PNG non-interactively, GIMP exports it, and the
pixels equal what `filterhost apply` makes of the same file with the same
values, for RGB, RGBA and grey pictures, with and without a rectangular
selection (the module sees the rectangle alone, the rest stays as it was).

Usage: gimp_batch_test.py <prefix> <scratch dir> [<gimp-console>]
"""
import os
import shutil
import subprocess
import sys

BRIGHTNESS, CONTRAST = 12, 45
WIDTH, HEIGHT = 37, 23
SELECTION = (5, 4, 21, 11)  # x, y, width, height
TUPLE_TYPES = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}


class Picture:
    def __init__(self, width, height, channels, data):
        self.width, self.height, self.channels, self.data = width, height, channels, bytearray(data)

    def crop(self, x, y, width, height):
        rows = [self.data[((y + r) * self.width + x) * self.channels:
                          ((y + r) * self.width + x + width) * self.channels] for r in range(height)]
        return Picture(width, height, self.channels, b"".join(rows))

    def paste(self, other, x, y):
        for r in range(other.height):
            start = ((y + r) * self.width + x) * self.channels
            row = other.data[r * other.width * other.channels:(r + 1) * other.width * other.channels]
            self.data[start:start + len(row)] = row

    def write_pam(self, path):
        with open(path, "wb") as f:
            f.write(f"P7\nWIDTH {self.width}\nHEIGHT {self.height}\nDEPTH {self.channels}\n"
                    f"MAXVAL 255\nTUPLTYPE {TUPLE_TYPES[self.channels]}\nENDHDR\n".encode())
            f.write(self.data)


def read_pnm(path):
    """A binary PGM, PPM or PAM as filterhost writes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"P7"):
        header, _, pixels = data.partition(b"ENDHDR\n")
        fields = dict(line.split(None, 1) for line in header.decode().splitlines()[1:] if line)
        width, height, depth = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH"))
    else:
        magic, width, height, _, pixels = data.split(None, 4)
        width, height, depth = int(width), int(height), {b"P5": 1, b"P6": 3}[magic]
    return Picture(width, height, depth, pixels[:width * height * depth])


def make_picture(channels):
    """A picture with every kind of pixel the filter meets: dark, light,
    a gradient, noise; alpha from transparent to opaque."""
    state = 12345
    data = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            colour = [(x * 7 + y * 3) % 256, (x * 2 + y * 11 + (state >> 16)) % 256,
                      (255 - x * 6) % 256]
            if channels <= 2:
                colour = [(x * 5 + y * 9 + (state >> 20)) % 256]
            data += bytes(colour)
            if channels in (2, 4):
                data.append((x * 13 + y * 29) % 256 if (x + y) % 5 else 255 * (x % 2))
    return Picture(WIDTH, HEIGHT, channels, data)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result


def main():
    prefix, scratch = sys.argv[1:3]
    gimp = sys.argv[3] if len(sys.argv) > 3 else ""
    if not gimp:
        print("skip: no gimp-console-2.10 (scripts/install_deps.sh installs gimp)")
        sys.exit(77)
    filterhost = os.path.join(prefix, "bin", "filterhost")
    plugins = os.path.join(prefix, "lib", "gimp", "2.0", "plug-ins")
    shutil.rmtree(scratch, ignore_errors=True)
    gimp_dir = os.path.join(scratch, "gimp")
    os.makedirs(gimp_dir)
    # GIMP's own plug-ins, then the prefix's: how a user adds the prefix.
    with open(os.path.join(gimp_dir, "gimprc"), "w") as f:
        f.write(f'(plug-in-path "${{gimp_dir}}/plug-ins:${{gimp_plug_in_dir}}/plug-ins:{plugins}")\n')

    cases, script = [], []
    for kind, channels in (("rgb", 3), ("rgba", 4), ("grey", 1)):
        picture = make_picture(channels)
        source = os.path.join(scratch, kind + ".pam")
        picture.write_pam(source)
        png = os.path.join(scratch, kind + ".png")
        run([filterhost, "apply", source, "-o", png])  # no values: the identity
        for selected in (False, True):
            name = f"{kind}-{'selection' if selected else 'whole'}"
            output = os.path.join(scratch, name + ".png")
            select = ("(gimp-image-select-rectangle image CHANNEL-OP-REPLACE %d %d %d %d)"
                      % SELECTION) if selected else ""
            script.append(
                f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{png}" "{png}")))'
                f'       (drawable (car (gimp-image-get-active-drawable image))))'
                f'  {select}'
                f'  (plug-in-image-filter-brightness-contrast RUN-NONINTERACTIVE image drawable'
                f'   {BRIGHTNESS} {CONTRAST})'
                f'  (file-png-save2 RUN-NONINTERACTIVE image drawable "{output}" "{output}"'
                f'   0 6 0 0 0 0 0 0 1)'
                f'  (gimp-image-delete image))')
            cases.append((name, picture, png, selected, output))

    # No module path: the plug-in's host library finds the modules of its own
    # installation, though it is not where the build was configured to go.
    # Modules that fail, first: GIMP must go on to the pictures after them.
    # One without a manifest takes a whole record; this one refuses every
    # image. The other crashes its process on an image 13 pixels wide.
    rgb = os.path.join(scratch, "rgb.png")
    script[:0] = [
        f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{rgb}" "{rgb}")))'
        f'       (drawable (car (gimp-image-get-active-drawable image))))'
        f'  (plug-in-image-filter-refuses-images-module RUN-NONINTERACTIVE image drawable'
        f'   "REFS;"))',
        f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{rgb}" "{rgb}")))'
        f'       (drawable (car (gimp-image-get-active-drawable image))))'
        f'  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 0 0 13 5)'
        f'  (plug-in-image-filter-crash-on-width-module RUN-NONINTERACTIVE image drawable ""))']
    environment = dict(os.environ, GIMP2_DIRECTORY=gimp_dir)
    environment.pop("IMAGE_FILTER_PATH", None)
    command = [gimp, "-i", "-d", "-f", "-n"]
    for line in script + ["(gimp-quit 0)"]:
        command += ["-b", line]
    ran = subprocess.run(command, capture_output=True, text=True, env=environment,
                         stdin=subprocess.DEVNULL, timeout=240)

    failures = []
    for expected in ("execution of plug-in-image-filter-refuses-images-module failed: "
                     "Image Filter: refuses_images_module: the filter rejected the image",
                     'Plug-in crashed: "image-filter"'):
        if expected not in ran.stderr:
            failures.append(f"GIMP did not say: {expected}")
    for name, picture, png, selected, output in cases:
        if not os.path.exists(output):
            failures.append(f"{name}: GIMP wrote no output")
            continue
        expected_file = os.path.join(scratch, name + "-expected.pam")
        values = ["-b", str(BRIGHTNESS), "-c", str(CONTRAST)]
        if selected:
            crop = os.path.join(scratch, name + "-crop.pam")
            picture.crop(*SELECTION).write_pam(crop)
            run([filterhost, "apply", *values, crop, "-o", expected_file])
            expected = Picture(picture.width, picture.height, picture.channels, picture.data)
            expected.paste(read_pnm(expected_file), *SELECTION[:2])
        else:
            run([filterhost, "apply", *values, png, "-o", expected_file])
            expected = read_pnm(expected_file)
        got_file = os.path.join(scratch, name + "-got.pam")
        run([filterhost, "apply", output, "-o", got_file])
        got = read_pnm(got_file)
        if (got.width, got.height, got.channels) != (expected.width, expected.height,
                                                     expected.channels):
            failures.append(f"{name}: {got.width}x{got.height}x{got.channels}, expected "
                            f"{expected.width}x{expected.height}x{expected.channels}")
        elif got.data != expected.data:
            at = next(i for i in range(len(got.data)) if got.data[i] != expected.data[i])
            pixel = at // got.channels
            failures.append(f"{name}: pixel ({pixel % got.width}, {pixel // got.width}) channel "
                            f"{at % got.channels} is {got.data[at]}, expected {expected.data[at]}")
        elif got.data == picture.data:
            failures.append(f"{name}: the picture came back unchanged")
    if failures:
        print(ran.stdout, ran.stderr, sep="\n")
        sys.exit("FAIL:\n  " + "\n  ".join(failures))
    print(f"ok: {len(cases)} pictures through GIMP equal filterhost apply")


if __name__ == "__main__":
    main()
