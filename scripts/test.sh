#!/usr/bin/env bash
# Checks the format (scripts/check_format.sh), then configures, builds and
# runs every test: with each compiler the project
# supports, unoptimised (debug), under AddressSanitizer +
# UndefinedBehaviorSanitizer (whole suite) and ThreadSanitizer (threaded
# tests) and cross-built for aarch64 (kernel and module tests under
# qemu-aarch64); then runs every fuzz target for a bounded time (scripts/fuzz.sh; FUZZ_SECONDS sets the time per target).
# Usage: scripts/test.sh   (from anywhere; builds under build/)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
scripts/check_format.sh

presets=(default clang debug asan tsan aarch64)
times=()
for preset in "${presets[@]}"; do
    echo "=== workflow: $preset"
    start=$SECONDS
    cmake --workflow --preset "$preset"
    times+=("$preset $((SECONDS - start)) s")
done

echo "=== fuzz"
start=$SECONDS
scripts/fuzz.sh
times+=("fuzz $((SECONDS - start)) s")

# Reached only when every step passed (set -e stops at the first failure).
echo "suites: $((${#presets[@]} + 1)) passed, 0 failed ($(IFS=,; echo "${times[*]}" | sed 's/,/, /g'))"
