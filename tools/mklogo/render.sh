#!/bin/sh
# Renders a 4000-byte screen image (80 x 25 cells, character and attribute)
# to a PNG with ansilove, when it is installed.
#   render.sh <image.bin> <out.png>
set -eu
if [ $# -ne 2 ]; then
  echo "usage: render.sh <image.bin> <out.png>" >&2
  exit 2
fi
if ! command -v ansilove >/dev/null 2>&1; then
  echo "render.sh: ansilove is not installed; $2 not rendered" >&2
  exit 0
fi
ansilove -q -t bin -c 80 -o "$2" "$1"
