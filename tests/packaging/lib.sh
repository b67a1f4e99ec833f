# What the packaging tests share; sourced, with $0 the test script.
# Exit codes of a test: 0 all checks passed, 1 a failure, 77 skipped.
export LC_ALL=C.UTF-8
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# The files every install puts below its prefix, one per line.
expected_files() { grep -v '^#' "$here/files.txt"; }

# Files below directory $1, relative to it, sorted as files.txt is.
files_below() { (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort; }

# make install's install step: build dir $1 installed into DESTDIR $2 with
# the prefix $3. Its output goes to $2.log.
install_into() {
  DESTDIR=$2 cmake --install "$1" --prefix "$3" >"$2.log" 2>&1 ||
    { fail "cmake --install $1 --prefix $3 with DESTDIR=$2 failed:"; cat "$2.log"; return 1; }
}

# Whether gzip file $1 was made by gzip -9n: no name, no time stamp, the
# best compression, and whole.
check_gzip_9n() {
  local header
  header=$(od -An -tx1 -N9 "$1" | tr -d ' \n')
  # ID 1f8b, deflate 08, flags without FNAME (08), mtime 0, XFL 02.
  case $header in
    1f8b08[0-9a-f][0-9a-f]0000000002) ;;
    *) fail "$1 is not gzip -9n output (header $header)" ;;
  esac
  [ $((0x${header:6:2} & 8)) -eq 0 ] || fail "$1 keeps a file name"
  gzip -t "$1" || fail "$1 is not a whole gzip file"
}

# Whether manual page $1 (gzipped) formats without a warning, as lintian
# checks it.
check_man_page() {
  local err
  err=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
  [ -z "$err" ] || fail "man --warnings on $1: $err"
}

# Whether tools named in $@ are there; says which is missing.
have_tools() {
  local t ok=0
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || { echo "missing: $t (make test installs it as root)"; ok=1; }
  done
  return $ok
}
