#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need and the
# machine lacks, from a minimal Debian 12 or Ubuntu with nothing but git.
# Only missing packages are installed, with apt-get when run as root;
# otherwise prints one line naming them and fails, so that nothing
# half-configured runs.
#
# Usage: scripts/install_deps.sh [--build] [EXTRA_PACKAGE...]
#   --build  only what building the module and the tool needs (the demo)
#   (none)   everything scripts/test.sh needs
set -euo pipefail

wanted=test
case ${1:-} in
    --build) wanted=build; shift ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac

# need SET PACKAGE...: one group per line. "build" is the demo's; the tests
# ("test") need it too.
packages=()
need() {
    local set=$1
    shift
    if [ "$set" = build ] || [ "$wanted" = test ]; then packages+=("$@"); fi
}
need build g++ cmake ninja-build pkg-config               # compiler and build tools
need build libpng-dev libjpeg-dev zlib1g-dev               # the tool's PNG and JPEG codecs
need build libtiff-dev libwebp-dev                         # the tool's TIFF and WebP codecs
need build libgif-dev libheif-dev libjxl-dev              # and GIF's, HEIF's and AVIF's, JPEG XL's
need build liblcms2-dev                                    # CMYK to sRGB through ICC profiles
need test  libgtest-dev googletest                         # GoogleTest, and its sources for the aarch64 build
need test  libbenchmark-dev                                # Google Benchmark (bench/)
need test  clang libclang-rt-dev llvm                      # clang presets: sanitizers, libFuzzer, llvm-symbolizer
need test  clang-format                                    # scripts/check_format.sh
need test  valgrind                                        # the module's load cycles under valgrind
need test  python3 python3-numpy python3-pytest            # the definition table; the Python package's tests
need test  python3-dask python3-distributed                # the batch module and its tests
need test  python3-fsspec                                  # the batch's URLs (memory:// and file:// in its tests)
need test  python3-venv python3-pip python3-setuptools python3-wheel   # pip install . into a venv, offline
need test  dpkg-dev                                        # the Debian package check of the install
need test  python3-jsonschema                              # the manifest schema check
need test  lintian                                         # the Debian packages' check
need test  g++-aarch64-linux-gnu qemu-user-static          # the aarch64 cross build and its test runs
need test  libjpeg-turbo-progs                             # djpeg and cjpeg in the README's examples
need test  libqoi-dev qoi python3-pil imagemagick gifsicle   # each format's own tools, against ours
need test  libheif-examples libavif-bin libjxl-tools       # (HEIF, AVIF and JPEG XL's)
need test  libimage-exiftool-perl                          # the metadata table test's independent writer and reader
need test  git file                                        # the format check lists files with git
need test  groff-base                                      # the man page check
need test  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev   # the GStreamer plug-in
need test  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good   # its tests and benchmark
need test  libgimp2.0-dev gimp xvfb xauth                  # the GIMP plug-in, its batch tests and the dialog's picture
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
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -qq)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
update() {
    echo "install_deps: updating the package lists" >&2
    "${apt[@]}" update >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
    updated=true
}
install() {
    "${apt[@]}" install --no-install-recommends "${missing[@]}" >"$log" 2>&1
}

# A fresh machine's package lists may be empty, an old one's out of date:
# read them again when apt does not know a package or cannot fetch one.
updated=false
for package in "${missing[@]}"; do
    apt-cache show "$package" >/dev/null 2>&1 || { update; break; }
done
echo "install_deps: installing ${missing[*]}" >&2
if ! install && { $updated || ! update || ! install; }; then
    cat "$log" >&2
    echo "error: apt-get could not install: ${missing[*]}" >&2
    exit 1
fi
