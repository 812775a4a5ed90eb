#!/bin/sh
# Installs the build into a scratch prefix, then configures, builds and
# installs each bridge from its own directory against that prefix alone, as
# a packager of the bridges would: the bridge tests load what this installs.
# Extra modules (test fixtures without manifests) go into the prefix's module
# directory beside the installed one.
#
# Usage: stage_bridges.sh <cmake> <build dir> <source dir> <c++ compiler> <scratch dir>
#                         <module dir in the prefix> <bridge,...> [<extra module>...]
set -eu
cmake=$1 build=$2 source=$3 cxx=$4 scratch=$5 moduledir=$6 bridges=$7
shift 7
prefix=$scratch/prefix
log=$scratch/log

run() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "FAIL: $*" >&2
        exit 1
    fi
}

rm -rf "$scratch"
mkdir -p "$scratch"
run "$cmake" --install "$build" --prefix "$prefix"
for module in "$@"; do
    cp "$module" "$prefix/$moduledir/"
done
for bridge in $(echo "$bridges" | tr , ' '); do
    run "$cmake" -S "$source/bridges/$bridge" -B "$scratch/$bridge" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix"
    run "$cmake" --build "$scratch/$bridge"
    run "$cmake" --install "$scratch/$bridge"
done
echo "ok: bridges $bridges built against and installed into $prefix"
