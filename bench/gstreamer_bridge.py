"""The measurements behind bench/gstreamer_bridge.sh (see there)."""
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SIZES = [(1920, 1080, 600), (3840, 2160, 200)]  # width, height, frames per run
COLOUR = 0xFF806040  # ARGB: a mid colour, so that nothing saturates
BRIGHTNESS, CONTRAST = 10, 20
# videobalance's nearest equivalent: brightness in [-1, 1], contrast a factor
VIDEOBALANCE = "videobalance brightness=0.04 contrast=1.2"

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
os.environ["IMAGE_FILTER_HOST_LIBRARY"] = os.path.join(
    build, "image_filter_host", "libimage_filter_host_c.so")
import image_filter  # noqa: E402

# BENCH_CPUS=3 (or 2,3) pins every pipeline and Process to those CPUs: on a
# busy machine the figures of one CPU move least.
if os.environ.get("BENCH_CPUS"):
    os.sched_setaffinity(0, {int(cpu) for cpu in os.environ["BENCH_CPUS"].split(",")})

registry = tempfile.NamedTemporaryFile(suffix=".bin", delete=False).name
environment = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build, "bridges", "gstreamer"),
                   GST_REGISTRY=registry,
                   IMAGE_FILTER_PATH=os.path.join(build, "brightness_contrast"))
ELEMENT = os.environ.get("BENCH_ELEMENT", "imagefilter-brightness-contrast "
                         f"brightness={BRIGHTNESS} contrast={CONTRAST}")


def pipeline_seconds(width, height, frames, element):
    command = ["gst-launch-1.0", "-q", "videotestsrc", f"num-buffers={frames}",
               "pattern=solid-color", f"foreground-color={COLOUR}", "!",
               f"video/x-raw,format=BGR,width={width},height={height},framerate=30/1", "!"]
    if element:
        command += shlex.split(element) + ["!"]
    command += ["fakesink", "sync=false"]
    start = time.perf_counter()
    subprocess.run(command, check=True, env=environment)
    return time.perf_counter() - start


def process_seconds(width, height, frames):
    """Process alone, in place, on the frame videotestsrc makes, refilled
    before each call as videotestsrc refills its buffers."""
    filter = image_filter.Filter(os.path.join(build, "brightness_contrast",
                                              "brightness_contrast.so"))
    filter.values = {"brightness": BRIGHTNESS, "contrast": CONTRAST}
    frame = np.empty((height, width, 3), dtype=np.uint8)
    frame[...] = [COLOUR & 0xFF, (COLOUR >> 8) & 0xFF, (COLOUR >> 16) & 0xFF]
    pixels = frame.copy()
    times = []
    for _ in range(frames):
        np.copyto(pixels, frame)
        start = time.perf_counter()
        filter.process(pixels, out=pixels)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


pipeline_seconds(64, 64, 1, ELEMENT)  # builds the registry once
print(f"{'size':>10} {'pipeline':>32} {'fps':>8} {'ms/frame':>9}")
for width, height, frames in SIZES:
    measured = {"none": [], "imagefilter": [], "videobalance": []}
    for _ in range(runs):
        measured["none"].append(pipeline_seconds(width, height, frames, ""))
        measured["imagefilter"].append(pipeline_seconds(width, height, frames, ELEMENT))
        measured["videobalance"].append(pipeline_seconds(width, height, frames, VIDEOBALANCE))
    seconds = {name: statistics.median(values) for name, values in measured.items()}
    for name in measured:
        print(f"{width}x{height:<5} {name:>32} {frames / seconds[name]:8.1f} "
              f"{1000 * seconds[name] / frames:9.2f}")
    element = (seconds["imagefilter"] - seconds["none"]) / frames
    process = process_seconds(width, height, 50)
    speedup = seconds["videobalance"] / seconds["imagefilter"]
    print(f"{width}x{height:<5} imagefilter over videobalance: {speedup:.1f}x frame rate "
          f"(goal >= 10x: {'met' if speedup >= 10 else 'missed'})")
    print(f"{width}x{height:<5} element {1000 * element:.2f} ms/frame, Process alone "
          f"{1000 * process:.2f} ms: {element / process:.2f}x (goal <= 1.2x: "
          f"{'met' if element <= 1.2 * process else 'missed'})")
os.unlink(registry)
