#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: Clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time, as many
# at once as there are cores. Fails if any target finds anything.
#
# Usage: scripts/fuzz.sh [seconds per target] [target ...]
#   seconds  default 45, or $FUZZ_SECONDS; CI uses the default
#   target   settings, process, ... (default: every fuzz_* program built)
#
# Seeds come from fuzz/corpus/<target>/ and fuzz/regressions/<target>/,
# which are only read. Inputs the fuzzer finds interesting go to
# build/fuzz/corpus/<target>/ and are kept between runs, so repeated or
# long runs build on each other. A crashing input is saved under
# build/fuzz/findings/<target>/; once fixed, copy it into
# fuzz/regressions/<target>/, where the normal test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-45}}
shift $(( $# > 0 ? 1 : 0 ))

build=build/fuzz
buildLog=$(mktemp)
if ! cmake --workflow --preset fuzz >"$buildLog" 2>&1; then
    cat "$buildLog"
    rm -f "$buildLog"
    exit 1
fi
rm -f "$buildLog"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for program in "$build"/fuzz/fuzz_*; do
        [ -x "$program" ] && [ -f "$program" ] && targets+=("${program##*/fuzz_}")
    done
fi

# Leaks inside third-party decoders that no call of ours can release.
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

run_target() {
    local target=$1
    local corpus=$build/corpus/$target findings=$build/findings/$target
    mkdir -p "$corpus" "$findings" "fuzz/regressions/$target"
    local options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix="$findings/")
    [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
    "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" \
        "fuzz/regressions/$target" >"$build/fuzz_$target.log" 2>&1
}

jobs=$(nproc)
declare -A pids
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "=== fuzz: $target for ${seconds}s"
    run_target "$target" &
    pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
    log=$build/fuzz_$target.log
    if wait "${pids[$target]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $target: ok, ${runs:-?} inputs in ${seconds}s"
    else
        failed=1
        echo "fuzz $target: FINDING (log: $log)"
        grep -E 'ERROR|check failed|runtime error|SUMMARY|Test unit written' "$log" | head -20 || tail -20 "$log"
    fi
done
exit $failed
