#!/usr/bin/env bash
# Builds the module and the command-line host (preset "demo": no tests,
# benchmarks or fuzzers), runs the filter on the shipped sample picture and
# says where the result went. Installs the Debian packages the build needs
# first (scripts/install_deps.sh --build; as root, else it names them).
#
# Usage: scripts/demo.sh [BRIGHTNESS [CONTRAST]]   (defaults: 6 40)
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
    -h|--help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
brightness=${1:-6}
contrast=${2:-40}

scripts/install_deps.sh --build

# Quiet when all goes well; the build's own output when it does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset demo && cmake --build --preset demo; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "error: build failed" >&2
    exit 1
fi

fh=build/demo/filterhost/filterhost
mkdir -p out
"$fh" apply --brightness "$brightness" --contrast "$contrast" samples/sample.png \
    -o out/sample-adjusted.png
echo "before: samples/sample.png"
echo "after:  out/sample-adjusted.png  (brightness $brightness, contrast $contrast)"
echo "the tool: $fh  ($fh --help; the README's examples use it)"
