#!/bin/bash
# make install's install step into a temporary DESTDIR: every file it puts
# below the prefix and its mode, the manual pages, the LOGO, the units and
# the cron line written for the prefix, and the examples used as a sysop
# uses them: copied to an etc directory of their own and run on a small
# installation (tests/packaging/bbs.txt).
#   install_test.sh <build dir>
set -u
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/volken-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

prefix=/usr/local
root=$work/root
install_into "$build" "$root" "$prefix" || finish
top=$root$prefix
examples=$top/share/doc/volken/examples

# What lands where.
[ "$(ls -A "$root")" = usr ] && [ "$(ls -A "$root/usr")" = local ] ||
  fail "the install writes outside $prefix: $(cd "$root" && find . -mindepth 1 | grep -v "^./usr/local/")"
diff <(expected_files) <(files_below "$top") >"$work/files.diff" ||
  fail "installed files differ from files.txt (< expected, > installed): $(cat "$work/files.diff")"
while read -r mode path; do
  case $path in
    bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done < <(cd "$top" && find . -type f -printf '%M %P\n')
while read -r mode path; do
  [ "$mode" = drwxr-xr-x ] || fail "directory $path has mode $mode"
done < <(cd "$root" && find . -mindepth 1 -type d -printf '%M %P\n')

# The manual pages: compressed as Debian keeps them, formatted without a
# warning, and found by man.
for page in volken volken-db volken-show volken-mklogo; do
  gz=$top/share/man/man1/$page.1.gz
  [ -f "$gz" ] || continue
  check_gzip_9n "$gz"
  check_man_page "$gz"
  found=$(MANPATH=$top/share/man man -w "$page" 2>&1)
  [ "$found" = "$gz" ] || fail "man -w $page with MANPATH=$top/share/man: $found"
done
check_gzip_9n "$top/share/doc/volken/changelog.gz"

# The LOGO: the image volken-mklogo makes of the installed source.
"$top/bin/volken-mklogo" "$examples/logo.txt" "$work/logo.bin" || fail "volken-mklogo logo.txt failed"
[ "$(stat -c %s "$examples/logo.bin")" = 4000 ] || fail "logo.bin is not 4000 bytes"
cmp -s "$work/logo.bin" "$examples/logo.bin" || fail "logo.bin is not the image of logo.txt"

# The units and the cron line run the program where this install put it,
# and an install with another prefix writes that prefix.
grep -q '@[A-Z_]*@' "$examples/volken.service" "$examples/volken.timer" "$examples/volken.cron" &&
  fail "an @VARIABLE@ is left in the units or the cron line"
grep -qx "ExecStart=$prefix/bin/volken /etc/volken/volken.cfg /E /U /N" "$examples/volken.service" ||
  fail "volken.service does not run $prefix/bin/volken: $(grep ExecStart "$examples/volken.service")"
cron_line="0 4 * * *  bbs  cd /var/lib/volken && $prefix/bin/volken /etc/volken/volken.cfg /E /U /N >/dev/null"
grep -qxF "$cron_line" "$examples/volken.cron" ||
  fail "volken.cron has no line: $cron_line"
if install_into "$build" "$work/root2" /opt/volken; then
  grep -q "^ExecStart=/opt/volken/bin/volken " "$work/root2/opt/volken/share/doc/volken/examples/volken.service" ||
    fail "an install with the prefix /opt/volken keeps another path in volken.service"
fi

# The examples as a sysop uses them: copied to an etc directory, the paths
# of /etc/volken and the DRIVE line pointed at it and the installation.
etc=$work/etc
c=$work/c
cp -r "$examples/." "$etc/"
sed -i -e "s#/etc/volken/#$etc/#g" -e "s#^DRIVE C .*#DRIVE C $c#" "$etc/volken.cfg" "$etc"/reports/*.cfg
grep -q "^DRIVE C $c\$" "$etc/volken.cfg" || fail "volken.cfg has no DRIVE C line"
"$build/volken-mkinst" "$here/bbs.txt" "$c" >/dev/null || fail "volken-mkinst bbs.txt failed"
mkdir "$work/run"
cd "$work/run" || finish
out=$("$top/bin/volken-show" check "$etc/volken.cfg" 2>&1)
code=$?
[ "$code" = 0 ] && [[ "$out" == "All is well"* ]] || fail "volken-show check on the example: $out"
# /D: the database is built in full whatever the day.
"$top/bin/volken" "$etc/volken.cfg" /E /U /N /D >"$work/out" 2>"$work/err"
code=$?
[ "$code" = 0 ] || fail "volken on the example ended with exit code $code: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "volken on the example wrote to standard error: $(cat "$work/err")"
grep -E "Unknown keyword|LF line ends|ignored|is not|limits it" "$work/out" &&
  fail "volken warned about the example"
tail -n 1 tivek.log | grep -q "Successful Terminated" || fail "tivek.log does not end in Successful Terminated"
for f in FILES/UTIL/files.bbs FILES/GAMES/files.bbs LISTS/ALLFILES.LST LISTS/NEWFILES.LST \
  LISTS/FILES.PTH RA/TXT/VOLUME.ASC RA/TXT/VOLUME.ANS RA/TXT/TOPAREA.ASC RA/TXT/TOPAREA.ANS \
  RA/TXT/TOPDL.ASC RA/TXT/TOPDL.ANS FILEDB/RECORDS.DAT FILEDB/records.are FILEDB/records.grp; do
  [ -s "$c/$f" ] || fail "the example run wrote no $f"
done
# The lists take the areas up to security 10; the new files are the one of
# two days ago.
grep -q "BBSKEYS.ZIP" "$c/LISTS/ALLFILES.LST" && fail "ALLFILES.LST lists the sysop's area"
grep -q "DOOM19S.ZIP" "$c/LISTS/ALLFILES.LST" || fail "ALLFILES.LST misses DOOM19S.ZIP"
entries=$(grep -oE '^[A-Z0-9]+\.(ZIP|EXE) ' "$c/LISTS/NEWFILES.LST" | tr -d ' ' | paste -sd ' ')
[ "$entries" = DSKCHK12.ZIP ] || fail "NEWFILES.LST lists $entries, not DSKCHK12.ZIP alone"
[ "$(wc -l <"$c/LISTS/FILES.PTH")" = 4 ] || fail "FILES.PTH does not hold the 4 files"
count=$("$top/bin/volken-db" "$c/FILEDB" count)
[ "$count" = 4 ] || fail "the database holds $count records, not the 4 files of the lists"
finish
