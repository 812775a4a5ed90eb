#!/usr/bin/env bash
# Configures, builds and runs every test, with each compiler the project
# supports, under AddressSanitizer + UndefinedBehaviorSanitizer (whole suite)
# and ThreadSanitizer (threaded tests), then runs every fuzz target for a
# bounded time (scripts/fuzz.sh; FUZZ_SECONDS sets the time per target).
# Usage: scripts/test.sh   (from anywhere; builds under build/)
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default clang asan tsan; do
    echo "=== workflow: $preset"
    cmake --workflow --preset "$preset"
done

echo "=== fuzz"
scripts/fuzz.sh
