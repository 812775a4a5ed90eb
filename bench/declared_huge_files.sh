#!/usr/bin/env bash
# Peak memory (maximum resident set, as /usr/bin/time reports it) of
# `filterhost apply` on small PNG, JPEG, TIFF and WebP files that declare
# huge images but hold almost nothing, with the exit status and the message
# of each run. Such a file must cost memory for what it holds, not for what
# it declares: it is refused up front where the format bounds how far its
# data can be compressed, and elsewhere the decoder's rows are faulted in
# only a little ahead of it.
#
#   bench/declared_huge_files.sh                      # the build tree's tool
#   bench/declared_huge_files.sh FILTERHOST [MODULE]  # another build's
#
# Needs /usr/bin/python3 and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -eq 0 ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target filterhost brightness_contrast >/dev/null
  set -- build/default/filterhost/filterhost
fi
exec /usr/bin/python3 bench/declared_huge_files.py "$@"
