#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need that a fresh
# machine lacks. Quiet and idempotent: only missing packages are installed,
# with apt-get when run as root; otherwise prints one line naming them and
# fails, so that nothing half-configured runs.
# Usage: scripts/install_deps.sh [--build] [EXTRA_PACKAGE...]
#   --build: only what building the module and the tool needs (the demo)
set -euo pipefail

build_only=false
if [ "${1:-}" = "--build" ]; then
    build_only=true
    shift
fi

packages=(
    pkg-config libtiff-dev libwebp-dev   # the host tool's TIFF and WebP codecs
)
$build_only || packages+=(
    python3-numpy python3-pytest         # the Python package and its tests
    python3-dask python3-distributed     # the batch module and its tests
    python3-fsspec                       # the batch's URLs (memory:// and file:// in its tests)
    python3-venv python3-pip python3-setuptools python3-wheel   # pip install . into a venv, offline
    dpkg-dev                             # the Debian package check of the install
    g++-aarch64-linux-gnu qemu-user-static   # the aarch64 cross build and its test runs
    googletest                           # GoogleTest's sources, built for aarch64 there
    libjpeg-turbo-progs                  # djpeg and cjpeg in the README examples
    libqoi-dev                           # QOI's reference decoder, the tests' second one
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev   # the GStreamer plug-in
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good   # its tests and benchmark
    libgimp2.0-dev gimp xvfb xauth       # the GIMP plug-in, its batch tests and the dialog's picture
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "error: install these Debian packages first: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
