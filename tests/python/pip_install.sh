#!/bin/sh
# `pip install .` into a fresh virtual environment, offline, then the package
# used from elsewhere with no variable: it loads the C libraries and the
# module from inside itself, and the batch command runs.
#
# Usage: pip_install.sh <python> <source dir> <scratch dir>
set -eu
python=$1 source=$2 scratch=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
for module in venv ensurepip numpy setuptools wheel; do
    if ! "$python" -c "import $module" 2>/dev/null; then
        echo "skipped: $python lacks $module (python3-venv, python3-numpy, python3-setuptools and" \
             "python3-wheel; scripts/install_deps.sh installs them)"
        exit 77
    fi
done

rm -rf "$scratch/venv" "$scratch/run"
mkdir -p "$scratch/run"
"$python" -m venv --system-site-packages "$scratch/venv"
# No index: everything comes from this machine. The wheel's CMake build is
# the source tree's own (build/python, as pip install . leaves it), shared by
# the presets that run this test, so only the first compiles it all; a lock
# keeps two runs from building it at once.
build_dir=$source/build/python
mkdir -p "$build_dir"
(cd "$source" && flock "$build_dir/.test-lock" env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    IMAGE_FILTER_CMAKE_BUILD_DIR="$build_dir/cmake-test" \
    "$scratch/venv/bin/python" -m pip install --quiet .) || fail "pip install . failed"

cd "$scratch/run"
ran=$(env -u IMAGE_FILTER_PATH -u IMAGE_FILTER_HOST_LIBRARY -u IMAGE_FILTER_FILES_LIBRARY \
      -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$scratch/venv/bin/python" - "$scratch/venv" "$source" <<'PYTHON'
import importlib.metadata
import os
import re
import sys

import numpy as np

import image_filter
from image_filter import _files, _library

venv, source = (os.path.realpath(p) + os.sep for p in sys.argv[1:])
for what, path in [("package", image_filter.__file__), ("C host library", _library.library()._name),
                   ("image-files library", _files.library()._name),
                   ("default module", image_filter.Filter().path)]:
    if not os.path.realpath(path).startswith(venv):
        sys.exit(f"the {what} came from {path}")
with open(os.path.join(source, "CMakeLists.txt")) as cmake:
    project = re.search(r"project\(\S+ VERSION ([0-9.]+)", cmake.read()).group(1)
versions = {image_filter.__version__, importlib.metadata.version("image-filter"), project}
if len(versions) != 1:
    sys.exit(f"versions differ: {versions}")
if [p.name for p in image_filter.Filter().parameters] != ["brightness", "contrast"]:
    sys.exit("the installed module's manifest is missing or wrong")
for name in ("py.typed", "_installed.py"):
    if not os.path.isfile(os.path.join(os.path.dirname(image_filter.__file__), name)):
        sys.exit(f"{name} is not installed")
grey = np.array([[100, 50, 150]], dtype=np.uint8)
print(image_filter.apply(grey, brightness=10).tolist(), image_filter.apply(grey, contrast=100).tolist())
PYTHON
) || fail "the installed package: $ran"
[ "$ran" = "[[120, 70, 170]] [[100, 1, 200]]" ] || fail "the installed package gave: $ran"

# The batch command, from the venv's script, on the project's sample.
if "$scratch/venv/bin/python" -c "import distributed" 2>/dev/null; then
    env -u IMAGE_FILTER_PATH -u IMAGE_FILTER_HOST_LIBRARY -u IMAGE_FILTER_FILES_LIBRARY \
        "$scratch/venv/bin/image-filter-batch" "$source/samples/photo.jpg" "$source"/samples/scans/*.bmp \
        -d adjusted -b 10 -c -20 --jsonl adjusted.jsonl 2>batch.err ||
        { cat batch.err >&2; fail "the batch command failed"; }
    [ -s adjusted/photo.jpg ] || fail "the batch wrote no adjusted/photo.jpg"
    written=$(grep -c '"status": "written"' adjusted.jsonl)
    [ "$written" = "$(($(ls "$source"/samples/scans/*.bmp | wc -l) + 1))" ] ||
        fail "the batch's rows: $(cat adjusted.jsonl)"
else
    echo "skip: the batch command (python3-distributed is not installed)"
fi
echo "ok: pip install . into a fresh venv, used with no variable"
