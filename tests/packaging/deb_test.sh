#!/bin/bash
# The Debian package, made from this build by CPack as make deb makes it,
# into <out dir> (where the lintian and dpkg tests take it from): its name,
# its control fields (dpkg-deb -f), its contents (dpkg-deb -c) against
# files.txt, and what it holds: stripped programs whose version is the
# package's, compressed manual pages, a changelog of that version, units
# for /usr/bin.
#   deb_test.sh <build dir> <out dir>
set -u
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
out=$2
have_tools cpack dpkg-deb dpkg-shlibdeps readelf || { fail "tools missing"; finish; }
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$out" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
  { fail "cpack failed: $(cat "$out/cpack.log")"; finish; }

# The version the program says is the package's.
version=$("$build/volken" --version | head -n 1)
version=${version#volken }
arch=$(dpkg --print-architecture)
deb=$out/volken_${version}_${arch}.deb
[ -f "$deb" ] || { fail "no volken_${version}_${arch}.deb: $(ls "$out")"; finish; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = volken ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Installed-Size)" =~ ^[0-9]+$ ]] || fail "Installed-Size: $(field Installed-Size)"
# Computed from the libraries the programs use: the C and C++ runtimes.
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib ("* ]] || fail "Depends has no versioned $lib: $depends"
done
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = "maintains the file areas of a Remote Access BBS" ] ||
  fail "Description: $(head -n 1 <<<"$description")"
[ "$(wc -l <<<"$description")" -gt 5 ] || fail "Description has no long text: $description"

# Contents: files.txt below /usr, owned by root, with their modes, and no
# directory that holds none of them.
dpkg-deb -c "$deb" >"$out/contents" || fail "dpkg-deb -c failed"
diff <(expected_files | sed 's|^|usr/|') \
  <(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$out/contents" | LC_ALL=C sort) \
  >"$out/files.diff" || fail "package files differ from files.txt (< expected, > packaged): $(cat "$out/files.diff")"
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
  case $mode:$path in
    d*:*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
  case $mode in
    d*) grep -q " ${path}[^ ]" "$out/contents" || fail "the empty directory $path" ;;
  esac
done <"$out/contents"

# What the files hold.
x=$out/x
dpkg-deb -x "$deb" "$x" || fail "dpkg-deb -x failed"
for p in volken volken-db volken-show volken-mklogo; do
  readelf -S -W "$x/usr/bin/$p" | grep -qE '\.(symtab|debug_info) ' && fail "usr/bin/$p is not stripped"
done
[ "$("$x/usr/bin/volken" --version | head -n 1)" = "volken $version" ] ||
  fail "the packaged volken --version: $("$x/usr/bin/volken" --version | head -n 1)"
for gz in "$x"/usr/share/man/man1/*.gz "$x/usr/share/doc/volken/changelog.gz"; do
  check_gzip_9n "$gz"
done
top=$(zcat "$x/usr/share/doc/volken/changelog.gz" | head -n 1)
[[ "$top" == "volken ($version) "* ]] || fail "changelog.gz begins with $top, not version $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$x/usr/share/doc/volken/copyright" || fail "copyright is not in the machine-readable format"
grep -qx "ExecStart=/usr/bin/volken /etc/volken/volken.cfg /E /U /N" \
  "$x/usr/share/doc/volken/examples/volken.service" || fail "the packaged volken.service does not run /usr/bin/volken"
grep -q " /usr/bin/volken /etc/volken/volken.cfg" "$x/usr/share/doc/volken/examples/volken.cron" ||
  fail "the packaged volken.cron does not run /usr/bin/volken"
rm -rf "$x" "$out/_CPack_Packages"
finish
