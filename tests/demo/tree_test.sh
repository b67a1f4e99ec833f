#!/bin/bash
# Runs examples/demo/run.sh, as make demo does, into a temporary build
# directory that holds the built programs, with a stand-in ansilove so that
# the pictures are made whether ansilove is installed or not, and checks that
# the tree's files are as they were: git status and the content of every
# changed or new file the same before and after, and the pictures in the
# demo's own pictures/ directory.
#   tree_test.sh <source dir> <build dir>
set -u
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
if ! command -v git >/dev/null 2>&1 || ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source is no git checkout"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/volken-demo-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What the tree holds: the status of every file git sees, and the content
# of those that differ from the commit (tracked or not, ignored ones aside).
snapshot() {
  git -C "$source" status --porcelain=v1 --untracked-files=all
  git -C "$source" diff HEAD --binary
  git -C "$source" ls-files --others --exclude-standard -z |
    (cd "$source" && xargs -0 -r sha1sum)
}

mkdir -p "$work/build" "$work/bin"
for program in volken volken-db volken-mkinst volken-mklogo; do
  [ -x "$build/$program" ] || fail "$build/$program is not built"
  ln -s "$build/$program" "$work/build/$program"
done
# ansilove as the demo calls it (-o OUT ... FILE): writes a PNG's signature
# below the temporary directory, and only notes a picture meant elsewhere,
# so that a demo that writes into the tree does not spoil its pictures.
cat >"$work/bin/ansilove" <<STUB
#!/bin/sh
while [ \$# -gt 0 ]; do
  if [ "\$1" = -o ]; then
    shift
    case "\$1" in
      "$work"/*) printf '\\211PNG\\r\\n\\032\\n' >"\$1" ;;
      *) echo "\$1" >>"$work/outside" ;;
    esac
  fi
  shift
done
STUB
chmod +x "$work/bin/ansilove"

snapshot >"$work/before" || fail "git status failed"
PATH="$work/bin:$PATH" bash "$source/examples/demo/run.sh" "$work/build" >"$work/out" 2>&1 ||
  fail "the demo failed: $(tail -20 "$work/out")"
[ -e "$work/outside" ] && fail "the demo renders pictures into the tree: $(cat "$work/outside")"
snapshot >"$work/after" || fail "git status failed"
diff "$work/before" "$work/after" >"$work/diff" ||
  fail "the demo changed the tree (< before, > after): $(head -40 "$work/diff")"

pictures=$work/build/demo/pictures
for picture in status-screen.png status-screen-end.png report-volume.png report-toparea.png \
  report-topdl.png; do
  [ -s "$pictures/$picture" ] || fail "the demo made no $pictures/$picture: $(ls "$pictures")"
done
echo "the demo wrote below its build directory only"
