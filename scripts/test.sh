#!/usr/bin/env bash
# Configures, builds and runs every test, with each compiler the project
# supports. Usage: scripts/test.sh   (from anywhere; builds under build/)
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default clang; do
    echo "=== workflow: $preset"
    cmake --workflow --preset "$preset"
done
