#!/usr/bin/env bash
# Frame rates of the GStreamer plug-in: videotestsrc pattern=solid-color BGR
# frames at 1920x1080 and 3840x2160 into fakesink sync=false, through
# imagefilter-brightness-contrast, through videobalance doing a brightness
# and contrast change, and through nothing; and Process alone on the same
# frame. Ratios are taken within the same run (medians of paired runs).
#
#   bench/gstreamer_bridge.sh            # both sizes, 3 runs each
#   bench/gstreamer_bridge.sh 5          # 5 runs each
#   BENCH_CPUS=3 bench/gstreamer_bridge.sh   # everything on CPU 3 (Process then runs one thread)
#
# Needs gst-launch-1.0 (gstreamer1.0-tools), videobalance
# (gstreamer1.0-plugins-good) and /usr/bin/python3 with NumPy. Run it on an
# idle machine: other load moves every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target gstimagefilter brightness_contrast image_filter_host_c >/dev/null
exec /usr/bin/python3 bench/gstreamer_bridge.py build/default "$@"
