#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from what clang-format
# (the .clang-format at the root) would make of it. Usage: scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in git clang-format; do
    if ! command -v "$tool" >/dev/null; then
        echo "error: $tool is not installed (scripts/install_deps.sh installs it)" >&2
        exit 1
    fi
done

mapfile -t files < <(git ls-files '*.h' '*.c' '*.cpp' | grep -v '^fuzz/corpus/\|^fuzz/regressions/')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/dev/null; then
    echo "error: files differ from .clang-format; run scripts/check_format.sh --fix" >&2
    clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/  \1/p' |
        sort -u | head -20 >&2
    exit 1
fi
