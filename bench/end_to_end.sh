#!/usr/bin/env bash
# File-to-file timing of `filterhost apply` against `cp` and, when it is
# installed, libvips doing the same job on one thread: BMP -> BMP, PNG -> PNG
# and JPEG -> JPEG at 24 and 96 megapixels, wall time and peak memory
# (maximum resident set, as /usr/bin/time -v reports it), medians of paired
# runs, ratios taken within the same run, and the goals met or missed.
#
#   bench/end_to_end.sh              # 24 and 96 MP, 5 runs each
#   bench/end_to_end.sh 24 3         # 24 MP only, 3 runs
#
# Needs /usr/bin/python3 with NumPy and /usr/bin/time; Pillow, ImageMagick
# and libvips-tools are used when present, never required
# (`scripts/install_deps.sh libvips-tools python3-pil imagemagick` adds them). Writes its
# images under build/end_to_end/ (about 2 GB at 96 MP). Run it on an idle
# machine: other load moves every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in /usr/bin/time /usr/bin/python3; do
    [ -x "$tool" ] || { echo "error: $tool is missing (scripts/install_deps.sh time python3-numpy)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null ||
    { echo "error: NumPy is missing (scripts/install_deps.sh python3-numpy)" >&2; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default --target filterhost brightness_contrast >/dev/null
exec /usr/bin/python3 bench/end_to_end.py build/default/filterhost/filterhost build/end_to_end "$@"
