#!/usr/bin/env bash
# Takes the picture of the plug-in's dialog for docs/bridges.md: GIMP on a
# virtual X server (Xvfb), the sample photo open, the brightness-contrast
# procedure run once on a copy with brightness 6 and contrast 40 (so the
# dialog starts from them, as from a last run) and then interactively; ImageMagick's
# `import` takes the dialog's window.
#
# Usage: bridges/gimp/dialog_screenshot.sh <prefix> <output.png>
#   <prefix>: an installation with the GIMP plug-in and the module
# Needs gimp, xvfb, x11-apps, x11-utils and netpbm
# (scripts/install_deps.sh x11-apps x11-utils netpbm).
set -euo pipefail
prefix=$(realpath "$1") output=$2
sample=$(realpath "$(dirname "$0")/../../samples/sample.png")
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$scratch/display")
export GIMP2_DIRECTORY=$scratch/gimp
mkdir -p "$GIMP2_DIRECTORY"
echo "(plug-in-path \"\${gimp_dir}/plug-ins:\${gimp_plug_in_dir}/plug-ins:$prefix/lib/gimp/2.0/plug-ins\")" \
    >"$GIMP2_DIRECTORY/gimprc"

gimp-2.10 -n -d -f --no-splash -b "
(let* ((scratch (car (gimp-file-load RUN-NONINTERACTIVE \"$sample\" \"$sample\")))
       (image (car (gimp-file-load RUN-NONINTERACTIVE \"$sample\" \"$sample\")))
       (drawable (car (gimp-image-get-active-drawable image))))
  (plug-in-image-filter-brightness-contrast RUN-NONINTERACTIVE scratch
   (car (gimp-image-get-active-drawable scratch)) 6 40)
  (gimp-image-delete scratch)
  (gimp-display-new image)
  (plug-in-image-filter-brightness-contrast RUN-INTERACTIVE image drawable 0 0))" \
    >"$scratch/gimp.log" 2>&1 </dev/null &
pids+=($!)
# The preview draws a moment after the window maps.
for _ in $(seq 120); do
    window=$(xwininfo -root -tree 2>/dev/null |
             sed -n 's/^ *\(0x[0-9a-f]*\) "Brightness and contrast".*/\1/p' | head -1)
    if [ -n "$window" ]; then
        sleep 3
        xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$output"
        echo "wrote $output"
        exit 0
    fi
    sleep 1
done
cat "$scratch/gimp.log" >&2
echo "error: the dialog did not appear" >&2
exit 1
