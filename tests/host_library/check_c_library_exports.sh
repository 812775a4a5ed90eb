#!/bin/sh
# A C library's binary interface (the C host library, the image files): it exports exactly the functions
# its header declares (nothing of the C++ host layer or the C++ runtime
# leaks out, nothing declared is missing), and its SONAME carries the major
# version.
#
# Usage: check_c_library_exports.sh <library.so> <header.h> [SONAME]
# (SONAME: libimage_filter_host_c.so.1 unless given)
set -eu
library=$1
header=$2
expected_soname=${3:-libimage_filter_host_c.so.1}

declared=$(grep -o 'image_filter_[a-z_]*(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3}' | sed 's/@.*//' | sort -u)
others=$(nm -D --defined-only "$library" | awk '$2 != "T" && $2 != "A" {print $3}')

[ -n "$declared" ] || { echo "FAIL: no functions found in $header" >&2; exit 1; }
if [ "$declared" != "$exported" ]; then
    echo "FAIL: exports differ from the header:" >&2
    echo "  declared only: $(echo "$declared" | grep -vxF "$exported" | tr '\n' ' ')" >&2
    echo "  exported only: $(echo "$exported" | grep -vxF "$declared" | tr '\n' ' ')" >&2
    exit 1
fi
[ -z "$others" ] || { echo "FAIL: exports data or other symbols: $others" >&2; exit 1; }
soname=$(readelf -dW "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$expected_soname" ] || { echo "FAIL: SONAME is '$soname'" >&2; exit 1; }
echo "ok: $(echo "$exported" | wc -l) functions, as declared; SONAME $soname"
