#!/bin/sh
# Installs the build into a scratch prefix and builds the examples (and a
# small C++ host) from there alone, the way a module or host author would: a file the
# installation misses, or one in the wrong place, fails here.
#
# Usage: staged_install.sh <cmake> <build dir> <source dir> <c++ compiler> <c compiler> <scratch dir>
#                          [<python with NumPy>]
set -eu
cmake=$1 build=$2 source=$3 cxx=$4 cc=$5 scratch=$6 python=${7:-}
prefix=$scratch/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# pkg-config: the header is under the include flags, the module in plugindir.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name image-filter.pc)")
[ -n "$PKG_CONFIG_PATH" ] || fail "no image-filter.pc installed"
include=$(pkg-config --cflags-only-I image-filter | sed 's/^-I//; s/ *$//')
[ -f "$include/image_filter.h" ] || fail "image_filter.h not in $include"
plugindir=$(cd "$(pkg-config --variable=plugindir image-filter)" && pwd -P)
[ -f "$plugindir/brightness_contrast.so" ] || fail "brightness_contrast.so not in $plugindir"
[ -f "$plugindir/brightness_contrast.json" ] || fail "brightness_contrast.json not beside the module"
[ -f "$prefix/share/image-filter/image-filter-manifest.schema.json" ] || fail "no manifest schema"
[ -x "$prefix/bin/filterhost" ] || fail "filterhost not in bin"
[ -f "$prefix/share/man/man1/filterhost.1.gz" ] || fail "no man page"
[ -f "$prefix/share/bash-completion/completions/filterhost" ] || fail "no bash completion"

# A module author's build: find_package, image_filter_add_module and the
# validation test, against the staged prefix only.
"$cmake" -S "$source/examples/invert_filter" -B "$scratch/invert_filter" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
"$cmake" --build "$scratch/invert_filter" >/dev/null
ctest --test-dir "$scratch/invert_filter" --output-on-failure
"$cmake" --install "$scratch/invert_filter" --prefix "$prefix" >/dev/null
[ -f "$plugindir/invert_filter.so" ] || fail "the example module did not install into $plugindir"
[ -f "$plugindir/invert_filter.json" ] || fail "the example's manifest did not install beside it"

# The installed tool finds both modules by name in its own installation's
# module directory, wherever that was unpacked.
listed=$(env -u IMAGE_FILTER_PATH "$prefix/bin/filterhost" list --names | tr '\n' ' ')
[ "$listed" = "brightness_contrast invert_filter " ] || fail "filterhost list --names gave: $listed"
info=$(env -u IMAGE_FILTER_PATH "$prefix/bin/filterhost" info invert_filter)
echo "$info" | grep -q '^record:  INVR;$' || fail "filterhost info invert_filter gave: $info"
echo "$info" | grep -q '^name:    Invert$' || fail "filterhost info invert_filter shows no manifest: $info"
# A module built by a plain Makefile over pkg-config alone passes every
# check (its manifest's too, no warning), and installs beside the others.
cp -R "$source/examples/makefile_module" "$scratch/makefile_module"
make -s -C "$scratch/makefile_module" CXX="$cxx" >/dev/null
checked=$(make -s -C "$scratch/makefile_module" check) || fail "make check: $checked"
echo "$checked" | grep -q ': 22 of 22 checks passed$' || fail "make check gave: $checked"
if echo "$checked" | grep -q '^WARN'; then fail "make check warns: $checked"; fi
make -s -C "$scratch/makefile_module" install
[ -f "$plugindir/gain_filter.json" ] || fail "make install left out the manifest"
ran=$(env -u IMAGE_FILTER_PATH "$prefix/bin/filterhost" settings -m gain_filter --set gain=250)
[ "$ran" = "GAIN GAIN250;" ] || fail "the Makefile module's settings gave: $ran"

# A module written in C, through image_filter_module.h: built from the
# staged SDK and validated (its CTest test), no warning.
"$cmake" -S "$source/examples/c_module" -B "$scratch/c_module" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
"$cmake" --build "$scratch/c_module" >/dev/null
validated=$("$prefix/bin/filterhost" validate "$scratch/c_module/posterize_filter.so") ||
    fail "the C module does not validate: $validated"
if echo "$validated" | grep -q '^WARN'; then fail "the C module warns: $validated"; fi
ctest --test-dir "$scratch/c_module" --output-on-failure >/dev/null || fail "the C module's own test failed"

# A module's own export list (VERSION_SCRIPT) is the one it is linked with.
"$cmake" -S "$source/tests/sdk/versioned_module" -B "$scratch/versioned_module" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DMODULE_SOURCE="$source/examples/invert_filter/invert_filter.cpp" >/dev/null
"$cmake" --build "$scratch/versioned_module" >/dev/null
symbols=$(readelf -W --dyn-syms "$scratch/versioned_module/versioned_module.so")
echo "$symbols" | grep -q ' CreateInstance@@VERSIONED_MODULE_1$' ||
    fail "the module's own version script was not used: $symbols"

# Every installed header compiles from the installed include directory
# alone; the C ones as C99 too.
for header in $(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort); do
    printf '#include <%s>\n' "$header" >"$scratch/header.cpp"
    "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$scratch/header.cpp" ||
        fail "$header does not compile from $prefix/include alone"
    if ! grep -q '^class\|^namespace\|^#include <[a-z_]*>$' "$prefix/include/$header"; then
        cp "$scratch/header.cpp" "$scratch/header.c"
        "$cc" -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$prefix/include" "$scratch/header.c" ||
            fail "$header does not compile as C99"
    fi
done

# The C++ host library and the image-files library through pkg-config.
# shellcheck disable=SC2046 # pkg-config's output is meant to split into words
"$cxx" -std=c++17 "$source/tests/sdk/cxx_host/cxx_host.cpp" $(pkg-config --cflags --libs image-filter-host-cxx) \
    -o "$scratch/cxx_host_pc"
ran=$("$scratch/cxx_host_pc" "$plugindir/invert_filter.so")
[ "$ran" = "INVR; 255 245 235 55 45 0" ] || fail "the pkg-config C++ host printed: $ran"
libdir=$(pkg-config --variable=libdir image-filter-files)
# shellcheck disable=SC2046
"$cc" -std=c99 "$source/tests/tool/image_files_from_c.c" $(pkg-config --cflags --libs image-filter-files) \
    -Wl,-rpath,"$libdir" -o "$scratch/image_files_c"
"$scratch/image_files_c" "$source/samples/sample.png" "$scratch/negative.png" ||
    fail "the image-files library through pkg-config did not work"

# A C++ host through ImageFilter::host, built outside the prefix, finding
# the module by name in the SDK it was built against, with no variable.
"$cmake" -S "$source/tests/sdk/cxx_host" -B "$scratch/cxx_host" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
"$cmake" --build "$scratch/cxx_host" >/dev/null
ran=$(env -u IMAGE_FILTER_PATH "$scratch/cxx_host/cxx_host" invert_filter)
[ "$ran" = "INVR; 255 245 235 55 45 0" ] || fail "the C++ host printed: $ran"
ran=$(env -u IMAGE_FILTER_PATH "$scratch/cxx_host/cxx_host" absent 2>&1 || true)
[ "$ran" = "error: absent: no such module (IMAGE_FILTER_PATH, then the plug-in directory); looked for $plugindir/absent.so" ] ||
    fail "the C++ host's missing module: $ran"

# The C host, built and run by the commands its header comment gives, from
# a copy of it alone: the C host library finds its installation's modules
# by name (dladdr) from this prefix, not the one it was configured for.
[ -f "$PKG_CONFIG_PATH/image-filter-host.pc" ] || fail "no image-filter-host.pc installed"
mkdir -p "$scratch/c_host"
cp "$source/examples/c_host/c_host.c" "$scratch/c_host/"
sed -n 's/^ \*   //p' "$source/examples/c_host/c_host.c" | sed 's/  *# .*$//; s/^cc /"$cc" /' \
    >"$scratch/c_host/commands.sh"
grep -q '^"$cc" ' "$scratch/c_host/commands.sh" || fail "c_host.c documents no cc command"
ran=$(cd "$scratch/c_host" && env -u IMAGE_FILTER_PATH -u LD_LIBRARY_PATH cc="$cc" sh -e commands.sh)
expected="KOVR BRIGHTNESS10 CONTRAST20; 5 15 25 247 255 255 113 123 133 41 51 61
INVR; 255 245 235 55 45 0 165 155 145 225 215 205"
[ "$ran" = "$expected" ] || fail "the C host's documented commands printed: $ran"
ran=$(env -u IMAGE_FILTER_PATH "$scratch/c_host/c_host" absent 2>&1 || true)
[ "$ran" = "error: open: absent: no such module (IMAGE_FILTER_PATH, then the plug-in directory); looked for $plugindir/absent.so" ] ||
    fail "the C host's missing module: $ran"

# The Python package from the staged prefix alone: it loads the C host library
# and the modules installed beside it, never those of the build tree. Checks
# of the package and its batch (the image-files library) from this prefix
# belong here, beside the C and C++ hosts' above.
if [ -n "$python" ] && "$python" -c 'import numpy' 2>/dev/null; then
    package=$(find "$prefix" -path '*/image_filter/_installed.py')
    [ -n "$package" ] || fail "the Python package is not installed"
    pythondir=$(dirname "$(dirname "$package")")
    ran=$(cd "$scratch" && env -u IMAGE_FILTER_PATH -u IMAGE_FILTER_HOST_LIBRARY \
          PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" <<'EOF'
import os
import sys

import numpy as np

import image_filter
from image_filter import _library

prefix = os.path.realpath(sys.argv[1]) + os.sep
for what, path in [("package", image_filter.__file__),
                   ("C host library", _library.library()._name),
                   ("default module", image_filter.Filter().path),
                   ("invert_filter", image_filter.Filter("invert_filter").path)]:
    if not os.path.realpath(path).startswith(prefix):
        sys.exit(f"the {what} came from {path}")
pixels = np.array([[[10, 20, 30], [200, 210, 220]]], dtype=np.uint8)
inverted = image_filter.Filter("invert_filter").process(pixels)
grey = np.array([[[50] * 3, [150] * 3]], dtype=np.uint8)
stretched = image_filter.apply(grey, contrast=100)
print(inverted.ravel().tolist(), stretched[..., 0].ravel().tolist())
EOF
)
    [ "$ran" = "[245, 235, 225, 55, 45, 35] [1, 200]" ] || fail "the installed Python package gave: $ran"
    # The batch too: its helpers, the image-files library and a module by
    # name, all from the staged prefix.
    if "$python" -c 'import distributed' 2>/dev/null; then
        rm -rf "$scratch/batch"
        (cd "$scratch" && env -u IMAGE_FILTER_PATH -u IMAGE_FILTER_HOST_LIBRARY \
            -u IMAGE_FILTER_FILES_LIBRARY PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1 \
            "$python" -m image_filter.batch "$source/samples/sample.png" -d batch -m invert_filter \
            --workers 1 --jsonl batch/rows.jsonl 2>"$scratch/batch.err") ||
            fail "the installed batch failed: $(cat "$scratch/batch.err")"
        grep -q '"status": "written"' "$scratch/batch/rows.jsonl" ||
            fail "the installed batch's rows: $(cat "$scratch/batch/rows.jsonl")"
        "$prefix/bin/filterhost" apply -m "$plugindir/invert_filter.so" "$source/samples/sample.png" \
            -o "$scratch/inverted.png" >/dev/null
        cmp -s "$scratch/batch/sample.png" "$scratch/inverted.png" ||
            fail "the installed batch's output differs from filterhost's"
    else
        echo "skip: the installed batch (python3-distributed is not installed)"
    fi
else
    echo "skip: the installed Python package (no Python with NumPy given)"
fi

echo "ok: staged install at $prefix builds and runs the examples"
