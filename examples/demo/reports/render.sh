#!/bin/bash
# The demo's pictures, rendered with ansilove (make docs copies them into
# docs/): every .ANS report the demo run wrote into its reports/ directory,
# and the status screen as it stood at the end of the run (the screen image
# volken saves where VOLKEN_SCREEN_IMAGE says; the demo names it
# status-end.bin).
#   render.sh <demo run directory> <pictures directory>
# Writes report-<name>.png for each report and status-screen-end.png.
# Without ansilove it says so and renders nothing.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: render.sh <demo run directory> <pictures directory>" >&2
  exit 2
fi
run=$1
out=$2
if ! command -v ansilove >/dev/null 2>&1; then
  echo "demo: ansilove is not installed; the pictures are not rendered" >&2
  exit 0
fi
mkdir -p "$out"
for report in "$run"/reports/*.ANS; do
  [ -e "$report" ] || continue
  name=$(basename "$report" .ANS | tr 'A-Z' 'a-z')
  ansilove -q -o "$out/report-$name.png" "$report"
done
if [ -f "$run/status-end.bin" ]; then
  ansilove -q -t bin -c 80 -o "$out/status-screen-end.png" "$run/status-end.bin"
fi
