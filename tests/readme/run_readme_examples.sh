#!/usr/bin/env bash
# Runs the README's shell examples as written: every block fenced as `sh`
# (a block fenced `sh not-run` is shown, not run), from a scratch copy of
# the source tree's top (samples/ and python/ linked, build/demo the build
# under test), with HOME in the scratch directory. Then checks the README's
# table of typical values against the tool.
# Usage: run_readme_examples.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
readme=$source_dir/README.md

for tool in djpeg cjpeg; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (libjpeg-turbo-progs; scripts/install_deps.sh installs it):" \
             "the README's examples not run"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$source_dir/samples" "$source_dir/python" "$scratch/"
mkdir "$scratch/build"
ln -s "$build_dir" "$scratch/build/demo"

# The examples, each on the line it has in the README, so that $LINENO
# names the README's line.
awk '/^```sh$/ { inside = 1; print ""; next }
     /^```/    { inside = 0; print ""; next }
     { print inside ? $0 : "" }' "$readme" >"$scratch/examples.sh"
grep -q '[^[:space:]]' "$scratch/examples.sh" || { echo "FAIL: no sh blocks in README.md"; exit 1; }

status=0
(
    cd "$scratch"
    export HOME=$scratch
    exec bash -c 'set -eo pipefail
                  trap '\''echo "FAIL: README.md:$LINENO: exit status $?" >&2'\'' ERR
                  source examples.sh' 
) >"$scratch/output" 2>&1 || status=1
if [ $status -ne 0 ]; then
    cat "$scratch/output"
    exit 1
fi

# | -b | -c | grey 64 | grey 128 | grey 192 | what it does |, minus signs
# written as U+2212.
printf 'P6\n3 1\n255\n\x40\x40\x40\x80\x80\x80\xc0\xc0\xc0' >"$scratch/greys.ppm"
rows=0
while IFS='|' read -r _ b c g64 g128 g192 _; do
    b=${b//−/-} c=${c//−/-} b=${b// /} c=${c// /}
    want=$(echo $g64 $g128 $g192)
    got=$("$build_dir/filterhost/filterhost" apply -b $b -c $c "$scratch/greys.ppm" -o - \
          --format ppm | tail -c 9 | od -An -tu1 | awk '{print $1, $4, $7}')
    [ "$got" = "$want" ] || { echo "FAIL: README table, -b $b -c $c: the tool gives $got, not $want"; status=1; }
    rows=$((rows + 1))
done < <(grep -E '^\| *−?[0-9]+ *\| *−?[0-9]+ *\| *[0-9]+ *\| *[0-9]+ *\| *[0-9]+ *\|' "$readme")
[ $rows -gt 0 ] || { echo "FAIL: no table of typical values in README.md"; status=1; }
exit $status
