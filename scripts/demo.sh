#!/usr/bin/env bash
# Builds the module and the command-line host (preset "default"), runs the
# filter on the shipped sample picture and says where the result went.
# Usage: scripts/demo.sh [BRIGHTNESS [CONTRAST]]   (defaults: 6 40)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh --build

brightness=${1:-6}
contrast=${2:-40}

# Quiet when all goes well; the build's own output when it does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset default && cmake --build --preset default --target filterhost brightness_contrast; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "error: build failed" >&2
    exit 1
fi

mkdir -p out
build/default/filterhost/filterhost apply --brightness "$brightness" --contrast "$contrast" \
    samples/sample.png -o out/sample-adjusted.png
echo "before: samples/sample.png"
echo "after:  out/sample-adjusted.png  (brightness $brightness, contrast $contrast)"
