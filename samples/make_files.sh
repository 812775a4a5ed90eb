#!/usr/bin/env bash
# Makes the sample files the README's examples read, from the sample photo and
# with the project's own tool: photo.jpg (the photo as a JPEG), a copy of it
# cut short (damaged/cut-short.jpg), and two scanned pages (scans/*.bmp).
# Usage: samples/make_files.sh [FILTERHOST]   (default: the default build's)
set -euo pipefail
cd "$(dirname "$0")"
fh=${1:-../build/default/filterhost/filterhost}

"$fh" apply --quality 85 --subsampling 420 sample.png -o photo.jpg
mkdir -p damaged
head -c "$(( $(stat -c %s photo.jpg) / 2 ))" photo.jpg > damaged/cut-short.jpg
./make_scans.py scans
