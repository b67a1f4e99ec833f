#!/bin/bash
# The pictures of the demo's web site for docs/site.md (make docs):
# docs/site-index.png (index.html) and docs/site-area.png (an area page),
# taken with headless Chromium. Builds the demo (examples/demo/run.sh) and
# makes its site with volken-show first.
#   tools/show/site_screenshots.sh [build dir] [docs dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
docs="$(cd "${2:-$here/docs}" && pwd)"
chromium=$(command -v chromium-headless-shell || command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "site_screenshots: headless Chromium is needed (tools/setup-deps.sh)" >&2
  exit 1
fi
bash "$here/examples/demo/run.sh" "$build" >/dev/null
web="$build/demo-site"
(cd "$build/demo" && "$build/volken-show" site volken.cfg "$web" --security 10 \
  --title "The file areas of the demo BBS" --files-url https://bbs.example/files)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars
  --window-size=1100,760)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
shot() { "$chromium" "${flags[@]}" --screenshot="$docs/$2" "file://$web/$1" 2>/dev/null; }
shot index.html site-index.png
shot area-1.html site-area.png
echo "site_screenshots: $docs/site-index.png and $docs/site-area.png"
