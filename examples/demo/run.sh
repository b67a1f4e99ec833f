#!/bin/bash
# make demo: runs volken on a copy of the demo installation under the build
# directory and says where it is. It writes below the build directory only:
# no file of the tree changes (make docs copies the pictures into docs/).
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
# The statistics reports' configurations and templates (C:\REPORTS).
cp -r "$here/reports" "$run/reports"
# The database of the files of the lists (C:\FILEDB).
mkdir -p "$run/filedb"
"$build/volken-mkinst" "$here/installation.txt" "$run"
# The CD-ROM area's directory (D:\SHARE): read only, FILES.BBS goes to CDFILESBBS.
mkdir -p "$run/cdrom/SHARE"
"$build/volken-mklogo" "$here/logo/logo.txt" "$run/logo.bin"
# The pictures, when ansilove is there, go to the demo's own pictures/: the
# LOGO status screen now, the reports and the screen at the end of the run
# after it.
pictures="$run/pictures"
mkdir -p "$pictures"
sh "$here/../../tools/mklogo/render.sh" "$run/logo.bin" "$pictures/status-screen.png"
cd "$run"
set +e
# The status screen as it stands at the end of the run, saved as an image.
# /D builds the database in full on any day, not only on the first of a month.
VOLKEN_SCREEN_IMAGE="$run/status-end.bin" "$build/volken" volken.cfg /E /U /N /D
code=$?
set -e
bash "$here/reports/render.sh" "$run" "$pictures"
echo
echo "demo: volken ended with exit code $code"
echo "demo: results in $run (log: $run/tivek.log)"
echo "demo: file lists in $run/lists: $(cd "$run/lists" && ls *.LST *.PTH 2>/dev/null | tr '\n' ' ')"
echo "demo: reports in $run/reports: $(cd "$run/reports" && ls *.ASC *.ANS 2>/dev/null | tr '\n' ' ')"
command -v ansilove >/dev/null 2>&1 &&
  echo "demo: pictures of the status screen, the reports and the final screen in $pictures"
echo "demo: the database of its files (a block of its own) in $run/filedb, as volken-db reads it:"
"$build/volken-db" "$run/filedb" count
# sed reads to the end, so the listing never meets a closed pipe
"$build/volken-db" "$run/filedb" list | sed -n 1,5p
"$build/volken-db" "$run/filedb" check
if ! grep -q "Successful Terminated" "$run/tivek.log"; then
  echo "demo: the run did not end with \"Successful Terminated\"" >&2
  exit 1
fi
exit "$code"
