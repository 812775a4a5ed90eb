#!/usr/bin/env bash
# Builds the release configuration and runs the transform benchmark: every
# kernel, each fast kernel's passes alone and the memory limit, for 64x64 to
# 12000x8000, then a table of ns per pixel and ratios to the memory limit.
# Extra arguments go to the benchmark (e.g. --benchmark_filter=6000x4000).
# Needs about 1 GB of memory; run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
if ! grep -q '^BC_BUILD_BENCHMARKS:BOOL=ON' build/default/CMakeCache.txt; then
    echo "error: the benchmark is not configured: Google Benchmark is missing" \
         "(libbenchmark-dev; scripts/install_deps.sh installs it), or build/default was" \
         "configured before it was there (cmake --preset default -DBC_BUILD_BENCHMARKS=ON)" >&2
    exit 1
fi
cmake --build --preset default --target transform_benchmark >/dev/null
exec build/default/bench/transform_benchmark --benchmark_color=false "$@"
