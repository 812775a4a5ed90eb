"""The end-to-end benchmark's driver: see end_to_end.sh."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

SIZES = {24: (6000, 4000), 96: (12000, 8000)}
BRIGHTNESS, CONTRAST = 5, 10
MIB = 1 << 20


def write_photo_bmp(path, width, height):
    """A photo-like picture (smooth shapes, gradients, mild noise) as a
    bottom-up 24-bit BMP, drawn a band of rows at a time."""
    stride = (3 * width + 3) & ~3
    header = bytearray(54)
    header[0:2] = b"BM"
    header[2:6] = (54 + stride * height).to_bytes(4, "little")
    header[10:14] = (54).to_bytes(4, "little")
    header[14:18] = (40).to_bytes(4, "little")
    header[18:22] = width.to_bytes(4, "little")
    header[22:26] = height.to_bytes(4, "little")
    header[26:28] = (1).to_bytes(2, "little")
    header[28:30] = (24).to_bytes(2, "little")
    header[34:38] = (stride * height).to_bytes(4, "little")
    rng = np.random.default_rng(1)
    waves = [[rng.uniform(0.5, 6, 2).tolist() + [rng.uniform(0, 6.28)] for _ in range(6)] for _ in range(3)]
    xs = np.arange(width, dtype=np.float32)[None, :] / width * 6.28
    with open(path, "wb") as out:
        out.write(header)
        band = 256
        for top in range(height - 1, -1, -band):  # bottom-up: the last row first
            rows = np.arange(top, max(top - band, -1), -1, dtype=np.float32)[:, None] / height * 6.28
            pixels = np.zeros((rows.shape[0], width, 3), np.float32)
            for c in range(3):
                level = 0
                for fx, fy, phase in waves[c]:
                    level = level + np.sin(xs * fx + phase) * np.cos(rows * fy + phase * 0.7)
                pixels[..., 2 - c] = 128 + 40 * level  # B, G, R
            pixels += rng.normal(0, 4, pixels.shape).astype(np.float32)
            data = np.clip(pixels, 0, 255).astype(np.uint8).reshape(rows.shape[0], width * 3)
            if stride != width * 3:
                data = np.pad(data, ((0, 0), (0, stride - width * 3)))
            out.write(data.tobytes())


def run(command, output, env=None):
    """Wall seconds and peak resident KiB of one run, its output removed
    first so that no run pays for replacing an earlier one's file."""
    if os.path.exists(output):
        os.remove(output)
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, check=True,
                       stdout=subprocess.DEVNULL, env=env)
        wall = time.perf_counter() - start
        return wall, int(report.read().split()[-1])


def median_runs(commands, runs):
    """Runs the commands in turn, `runs` rounds, and returns each one's
    median wall time and largest peak memory."""
    walls = [[] for _ in commands]
    peaks = [0 for _ in commands]
    for _ in range(runs):
        for i, (command, output, env) in enumerate(commands):
            wall, peak = run(command, output, env)
            walls[i].append(wall)
            peaks[i] = max(peaks[i], peak)
    return [(statistics.median(w), p) for w, p in zip(walls, peaks)]


def same_pixels(a, b):
    from PIL import Image  # optional
    Image.MAX_IMAGE_PIXELS = None  # these pictures are large on purpose
    return np.array_equal(np.asarray(Image.open(a).convert("RGB")), np.asarray(Image.open(b).convert("RGB")))


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    sizes = [int(sys.argv[3])] if len(sys.argv) > 3 else [24, 96]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    os.makedirs(workdir, exist_ok=True)
    vips = shutil.which("vips")
    magick = shutil.which("magick") or shutil.which("compare")
    try:
        import PIL  # noqa: F401
        have_pil = True
    except ImportError:
        have_pil = False
    one_thread = dict(os.environ, VIPS_CONCURRENCY="1")
    apply = [tool, "apply", "-b", str(BRIGHTNESS), "-c", str(CONTRAST)]
    # libvips' linear a * x + b: contrast as a gain about zero, not the
    # filter's mean-centred one; the same amount of work per pixel.
    linear = ["linear"]
    results = []
    misses = []
    for megapixels in sizes:
        width, height = SIZES[megapixels]
        base = os.path.join(workdir, f"photo{megapixels}")
        if not os.path.exists(base + ".bmp"):
            write_photo_bmp(base + ".bmp", width, height)
        if not os.path.exists(base + ".png"):
            subprocess.run([tool, "apply", base + ".bmp", "-o", base + ".png"], check=True, stdout=subprocess.DEVNULL)
        if not os.path.exists(base + ".jpg"):
            if have_pil:  # a camera's usual 4:2:0
                from PIL import Image
                Image.MAX_IMAGE_PIXELS = None
                Image.open(base + ".bmp").save(base + ".jpg", quality=90, subsampling=2)
            else:
                subprocess.run([tool, "apply", base + ".bmp", "-o", base + ".jpg"], check=True,
                               stdout=subprocess.DEVNULL)
        row_bytes = ((3 * width + 3) & ~3) * height
        memory_goal = (1.15 * row_bytes + 16 * MIB) / 1024  # KiB
        out = base + "-out"
        cases = [
            ("BMP -> BMP", "cp", [apply + [base + ".bmp", "-o", out + ".bmp"], out + ".bmp", None],
             [["cp", base + ".bmp", out + "-cp.bmp"], out + "-cp.bmp", None], 3.0),
            ("PNG -> PNG", "vips", [apply + [base + ".png", "-o", out + ".png"], out + ".png", None],
             [[vips] + linear + [base + ".png", out + "-vips.png", "1.1", "5", "--uchar"], out + "-vips.png", one_thread]
             if vips else None, 0.5),
            ("JPEG -> JPEG", "vips", [apply + [base + ".jpg", "-o", out + ".jpg"], out + ".jpg", None],
             [[vips] + linear + [base + ".jpg", out + "-vips.jpg[Q=90,subsample-mode=on]", "1.1", "5", "--uchar"],
              out + "-vips.jpg", one_thread] if vips else None, 0.6),
        ]
        for name, peer_name, ours, peer, goal in cases:
            commands = [ours] + ([peer] if peer else [])
            measured = median_runs(commands, runs)
            (wall, peak) = measured[0]
            row = [f"{megapixels} MP", name, f"{wall:.3f} s", f"{peak / 1024:.0f} MiB"]
            if peer:
                peer_wall, peer_peak = measured[1]
                ratio = wall / peer_wall
                row += [f"`{peer_name}` {peer_wall:.3f} s, {peer_peak / 1024:.0f} MiB", f"{ratio:.2f}x"]
                if ratio > goal:
                    misses.append(f"{megapixels} MP {name}: {ratio:.2f}x {peer_name}, goal {goal}x")
            else:
                row += [f"`{peer_name}` not installed", "-"]
            row.append("yes" if peak <= memory_goal else "no")
            if peak > memory_goal:
                misses.append(f"{megapixels} MP {name}: peak {peak / 1024:.0f} MiB, goal {memory_goal / 1024:.0f} MiB")
            results.append(row)
        # Every PNG written must read back, in other decoders too, to the
        # pixels the tool's lossless BMP output of the same job holds.
        subprocess.run(apply + [base + ".png", "-o", out + "-ref.bmp"], check=True, stdout=subprocess.DEVNULL)
        if have_pil:
            print(f"{megapixels} MP PNG read by Pillow: "
                  f"{'same pixels' if same_pixels(out + '.png', out + '-ref.bmp') else 'DIFFERENT PIXELS'}")
        if magick:
            compare = [magick, "compare"] if magick.endswith("magick") else [magick]
            diff = subprocess.run(compare + ["-metric", "AE", out + ".png", out + "-ref.bmp", "null:"],
                                  capture_output=True, text=True)
            answer = diff.stderr.strip()
            if answer.replace(".", "").isdigit():
                print(f"{megapixels} MP PNG read by ImageMagick: {answer} pixels differ")
            else:  # its resource policy caps the image size it opens
                print(f"{megapixels} MP PNG not checked by ImageMagick: {answer}")
        size_ours = os.path.getsize(out + ".png")
        print(f"{megapixels} MP PNG size: {size_ours} bytes")

    print()
    print("| size | file to file | `filterhost` | peer in the same run | ratio | peak ≤ 1.15 × rows + 16 MiB |")
    print("|---|---|---|---|---|---|")
    for row in results:
        print("| " + " | ".join(row) + " |")
    print()
    print("goals missed: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
