"""The Python package against its goals, in one run, ratios from this run:

- order="rgb" against the BGR call on a 24 MP image (goal: at most 1.5x);
- apply() on a 64x64 array against a reused Filter (goal: at most 2x);
- 2,000 small PNGs through image_filter.batch with two workers against
  `filterhost apply -j2` (goal: at most 1.5x the time and 2x the peak
  memory; the memory is the peak of the whole process tree's resident
  sizes, sampled every 10 ms, for both).

Usage: /usr/bin/python3 bench/python_benchmark.py [BUILD_DIR] [--images N]
(default build/default; the package from python/, the libraries from the build).
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def median_ms(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def interleaved(first, second, runs, rounds=5):
    # Alternating rounds, so that a busy moment weighs on both alike.
    a, b = [], []
    for _ in range(rounds):
        a.append(median_ms(first, runs))
        b.append(median_ms(second, runs))
    return statistics.median(a), statistics.median(b)


def write_png(path, pixels):
    height, width, _ = pixels.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row.tobytes() for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
                   + chunk(b"IEND", b""))


def tree_memory(pid):
    """(resident, proportional) bytes of a process and all its descendants:
    RSS counts a shared page in every process that maps it, PSS splits it
    between them."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                continue
    rss = pss = 0
    todo = [pid]
    while todo:
        current = todo.pop()
        todo.extend(children.get(current, []))
        try:
            with open(f"/proc/{current}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1]) * 1024
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1]) * 1024
        except OSError:
            continue
    return rss, pss


def timed_run(command, environment):
    """(seconds, peak tree RSS, peak tree PSS) of a command, in seconds and bytes."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    peak = [0, 0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[:] = map(max, peak, tree_memory(process.pid))
            done.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, errors = process.communicate()
    seconds = time.perf_counter() - start
    done.set()
    sampler.join()
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {errors.decode(errors='replace')}")
    return seconds, peak[0], peak[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build", "default"))
    parser.add_argument("--images", type=int, default=2000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    environment = dict(os.environ,
                       PYTHONPATH=os.path.join(SOURCE, "python"),
                       IMAGE_FILTER_HOST_LIBRARY=os.path.join(build, "image_filter_host",
                                                              "libimage_filter_host_c.so"),
                       IMAGE_FILTER_FILES_LIBRARY=os.path.join(build, "image_io", "libimage_filter_files.so"),
                       IMAGE_FILTER_PATH=os.path.join(build, "brightness_contrast"))
    os.environ.update(environment)
    sys.path.insert(0, environment["PYTHONPATH"])
    import numpy as np

    import image_filter

    rng = np.random.default_rng(1)
    photo = rng.integers(0, 256, (4000, 6000, 3), dtype=np.uint8)
    bgr, rgb = interleaved(lambda: image_filter.apply(photo, 5, 10),
                           lambda: image_filter.apply(photo, 5, 10, order="rgb"), runs=5)
    print(f"24 MP apply: BGR {bgr:.1f} ms, RGB {rgb:.1f} ms: {rgb / bgr:.2f}x (goal <= 1.5x)")

    small = photo[:64, :64].copy()
    kept = image_filter.Filter()
    kept.values = {"brightness": 5, "contrast": 10}
    reused, applied = interleaved(lambda: kept.process(small), lambda: image_filter.apply(small, 5, 10),
                                  runs=2000)
    print(f"64x64: reused Filter {reused * 1e3:.1f} us, apply {applied * 1e3:.1f} us: "
          f"{applied / reused:.2f}x (goal <= 2x)")

    scratch = tempfile.mkdtemp(prefix="image-filter-bench-")
    try:
        inputs = os.path.join(scratch, "in")
        os.mkdir(inputs)
        for i in range(args.images):
            write_png(os.path.join(inputs, f"{i:05d}.png"),
                      rng.integers(0, 256, (48, 64, 3), dtype=np.uint8))
        files = sorted(os.path.join(inputs, name) for name in os.listdir(inputs))
        filterhost = os.path.join(build, "filterhost", "filterhost")
        tool = timed_run([filterhost, "apply", "-j2", "-b", "5", "-c", "10", "-d",
                          os.path.join(scratch, "tool"), *files], environment)
        ours = timed_run([sys.executable, "-m", "image_filter.batch", "-q", "--workers", "2", "-b", "5",
                          "-c", "10", "-d", os.path.join(scratch, "batch"), *files], environment)
        for name in ("00000.png", f"{args.images - 1:05d}.png"):
            with open(os.path.join(scratch, "tool", name), "rb") as a, \
                    open(os.path.join(scratch, "batch", name), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit(f"{name}: the batch's output differs from filterhost's")
        mib = 1 << 20
        print(f"{args.images} PNGs 64x48: filterhost -j2 {tool[0]:.2f} s, RSS {tool[1] / mib:.0f} MiB, "
              f"PSS {tool[2] / mib:.0f} MiB; batch (2 workers) {ours[0]:.2f} s, RSS {ours[1] / mib:.0f} "
              f"MiB, PSS {ours[2] / mib:.0f} MiB: {ours[0] / tool[0]:.2f}x the time (goal <= 1.5x), "
              f"{ours[1] / tool[1]:.1f}x the RSS, {ours[2] / tool[2]:.1f}x the PSS (goal <= 2x)")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
