#!/usr/bin/env bash
# Plants faults one at a time, builds, runs the tests and says whether they
# caught each fault, then puts the file back: a way to see that the tests
# stand guard over the code. Each line of LIST is
#   path <TAB> sed script <TAB> what the fault is
# (blank lines and lines starting with # are skipped). A fault whose script
# no longer changes its file, or that does not build, is reported as such.
# The planted files must have no changes of their own; each is restored
# with git checkout after its run.
# Usage: scripts/plant_faults.sh LIST [PRESET] [extra ctest arguments...]
# Prints one line per fault: CAUGHT (with the first failing test), MISSED,
# NOT APPLIED or NO BUILD, and a count at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
list=$1
preset=${2:-default}
shift $(($# < 2 ? $# : 2))

caught=0
missed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
while IFS=$'\t' read -r path script what || [ -n "$path" ]; do
    case "$path" in '' | '#'*) continue ;; esac
    if ! git diff --quiet -- "$path"; then
        echo "error: $path has changes of its own; commit or stash them first" >&2
        exit 2
    fi
    sed -i -e "$script" "$path"
    if git diff --quiet -- "$path"; then
        echo "NOT APPLIED  $path: $what"
        continue
    fi
    if ! cmake --build --preset "$preset" >"$log" 2>&1; then
        echo "NO BUILD     $path: $what"
    elif ctest --preset "$preset" -j"${CTEST_PARALLEL_LEVEL:-6}" --stop-on-failure "$@" \
        >"$log" 2>&1; then
        echo "MISSED       $path: $what"
        missed=$((missed + 1))
    else
        first=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\|Child aborted\|[A-Za-z ]*\))$/\1/p' "$log" | head -n 1)
        echo "CAUGHT       $path: $what  [${first:-see ctest}]"
        caught=$((caught + 1))
    fi
    git checkout -q -- "$path"
done <"$list"
cmake --build --preset "$preset" >"$log" 2>&1 || true
echo "caught $caught of $((caught + missed))"
