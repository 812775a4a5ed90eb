#!/bin/sh
# Makes the Debian packages of the build with cpack and checks them as a
# distribution would: the four packages and their debug symbols, each with
# its copyright file and changelog, stripped binaries whose debug files are
# in the -dbgsym packages, Depends between them and on what the binaries
# and the Python package need; unpacked together, the files are where the
# pkg-config files say and the tool finds its module; lintian (where
# installed) reports no error.
#
# Usage: deb_package.sh <cpack> <build dir> <scratch dir>
set -eu
cpack=$1 build=$2 scratch=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
deb() { ls "$scratch/$1"_*.deb 2>/dev/null || fail "cpack made no $1 package"; }

for package in libimage-filter1 image-filter-tools libimage-filter-dev python3-image-filter; do
    file=$(deb "$package")
    contents=$(dpkg-deb -c "$file")
    for doc in copyright changelog.Debian.gz; do
        echo "$contents" | grep -q " \./usr/share/doc/$package/$doc$" || fail "$package has no $doc"
    done
    if echo "$contents" | grep -q ' \./usr/local/'; then fail "$package installs into /usr/local"; fi
    dpkg-deb -x "$file" "$scratch/root"
done

# Stripped binaries, their debug information by build ID in -dbgsym.
ls "$scratch"/*-dbgsym_*.ddeb >/dev/null 2>&1 || fail "cpack made no -dbgsym packages"
for dbgsym in "$scratch"/*-dbgsym_*.ddeb; do dpkg-deb -x "$dbgsym" "$scratch/debug"; done
for binary in usr/bin/filterhost usr/lib/*/libimage_filter_host_c.so.1.0.0 \
              usr/lib/*/libimage_filter_files.so.1.0.0 usr/lib/*/image-filter/brightness_contrast.so; do
    path=$(ls "$scratch/root/"$binary)
    if readelf -S "$path" | grep -q ' \.symtab\| \.debug_info'; then fail "$binary is not stripped"; fi
    id=$(readelf -n "$path" | sed -n 's/^ *Build ID: //p')
    debug="$scratch/debug/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
    [ -f "$debug" ] || fail "no debug file for $binary (build ID $id)"
done

depends() { dpkg-deb -f "$(deb "$1")" Depends; }
version=$(dpkg-deb -f "$(deb libimage-filter1)" Version)
for package in image-filter-tools libimage-filter-dev python3-image-filter; do
    depends "$package" | grep -q "libimage-filter1 (= $version)" ||
        fail "$package does not depend on libimage-filter1 (= $version): $(depends "$package")"
done
depends image-filter-tools | grep -q 'libpng' || fail "filterhost's Depends miss libpng: $(depends image-filter-tools)"
depends libimage-filter1 | grep -q 'libc6' || fail "the libraries' Depends name no C library"
depends python3-image-filter | grep -q 'python3-numpy' || fail "the Python package does not depend on NumPy"
maintainer=$(dpkg-deb -f "$(deb libimage-filter1)" Maintainer)
[ -n "$maintainer" ] || fail "no Maintainer"

# Unpacked together: files where the pkg-config files say, and the tool
# finds its module relative to itself.
pc=$(find "$scratch/root" -name image-filter.pc)
[ -n "$pc" ] || fail "no image-filter.pc in the packages"
export PKG_CONFIG_PATH=$(dirname "$pc")
include=$(pkg-config --cflags-only-I image-filter | sed 's/^-I//; s/ *$//')
[ -f "$include/image_filter.h" ] || fail "image_filter.h not in $include"
plugindir=$(pkg-config --variable=plugindir image-filter)
[ -f "$plugindir/brightness_contrast.so" ] || fail "brightness_contrast.so not in $plugindir"
[ -f "$plugindir/brightness_contrast.json" ] || fail "the module's manifest is not beside it"
prefix=$(cd "$(dirname "$pc")" && cd "$(pkg-config --variable=prefix image-filter)" && pwd)
[ "$prefix" = "$(cd "$scratch/root/usr" && pwd)" ] || fail "the packages' prefix is $prefix, not /usr"
[ -x "$prefix/bin/filterhost" ] || fail "filterhost not in $prefix/bin"
listed=$(env -u IMAGE_FILTER_PATH "$prefix/bin/filterhost" list --names)
[ "$listed" = "brightness_contrast" ] || fail "packaged filterhost lists: $listed"

if command -v lintian >/dev/null; then
    report=$(lintian --tag-display-limit 0 "$scratch"/*.deb "$scratch"/*.ddeb 2>&1 || true)
    if echo "$report" | grep -q '^E: '; then fail "lintian: $(echo "$report" | grep '^E: ')"; fi
    echo "lintian: $(echo "$report" | grep -c '^W: ') warnings, no errors"
else
    echo "skip: lintian is not installed (scripts/install_deps.sh installs it)"
fi
echo "ok: $(cd "$scratch" && ls ./*.deb ./*.ddeb | tr '\n' ' ')"
