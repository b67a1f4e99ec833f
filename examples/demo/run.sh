#!/bin/bash
# make demo: runs volken on a copy of the demo installation under the build
# directory (the checked-in files are never touched) and says where it is.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
run="$build/demo"
rm -rf "$run"
mkdir -p "$run"
cp "$here/volken.cfg" "$here/strip.tbl" "$here/header.txt" "$here/fbbs.tpl" "$run/"
# The file lists' templates, and where the lists go (C:\LISTS, found
# case-blind as lists/).
cp -r "$here/lists" "$run/lists"
"$build/volken-mkinst" "$here/installation.txt" "$run"
mkdir -p "$run/cdrom"
"$build/volken-mklogo" "$here/logo/logo.txt" "$run/logo.bin"
# The status screen as a picture, when ansilove is there.
sh "$here/../../tools/mklogo/render.sh" "$run/logo.bin" "$run/status-screen.png"
cd "$run"
set +e
"$build/volken" volken.cfg /E /U /N
code=$?
set -e
echo
echo "demo: volken ended with exit code $code"
echo "demo: results in $run (log: $run/tivek.log)"
echo "demo: file lists in $run/lists: $(cd "$run/lists" && ls *.LST *.PTH 2>/dev/null | tr '\n' ' ')"
if ! grep -q "Successful Terminated" "$run/tivek.log"; then
  echo "demo: the run did not end with \"Successful Terminated\"" >&2
  exit 1
fi
exit "$code"
