#!/bin/sh
# Makes the Debian package of the build with cpack, unpacks it into a
# scratch directory, and checks that its files are where its pkg-config
# file says and that it declares the libraries filterhost needs.
#
# Usage: deb_package.sh <cpack> <build dir> <scratch dir>
set -eu
cpack=$1 build=$2 scratch=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
deb=$(ls "$scratch"/*.deb)
[ -f "$deb" ] || fail "cpack made no .deb"
dpkg-deb -x "$deb" "$scratch/root"

depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6' || fail "Depends names no C library: $depends"
echo "$depends" | grep -q 'libpng' || fail "Depends misses libpng: $depends"

pc=$(find "$scratch/root" -name image-filter.pc)
[ -n "$pc" ] || fail "no image-filter.pc in the package"
export PKG_CONFIG_PATH=$(dirname "$pc")
include=$(pkg-config --cflags-only-I image-filter | sed 's/^-I//; s/ *$//')
[ -f "$include/image_filter.h" ] || fail "image_filter.h not in $include"
plugindir=$(pkg-config --variable=plugindir image-filter)
[ -f "$plugindir/brightness_contrast.so" ] || fail "brightness_contrast.so not in $plugindir"
prefix=$(cd "$(dirname "$pc")" && cd "$(pkg-config --variable=prefix image-filter)" && pwd)
[ -x "$prefix/bin/filterhost" ] || fail "filterhost not in $prefix/bin"
# The module directory the packaged tool was built for is the one packaged.
listed=$(env -u IMAGE_FILTER_PATH "$prefix/bin/filterhost" list --names)
[ "$listed" = "brightness_contrast" ] || fail "packaged filterhost lists: $listed"
echo "ok: $(basename "$deb"): files where image-filter.pc says; Depends: $depends"
