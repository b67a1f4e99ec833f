#!/bin/bash
# The status screen on a real terminal emulator: runs build/volken on the
# demo installation inside a detached 80 x 25 tmux session and reads the
# pane back.
#   tmux_test.sh <build dir> <source dir>
# Exit code 0 when all checks pass, 1 on a failure, 77 (skipped) when tmux
# or the programs are missing.
set -u
export LC_ALL=C.UTF-8
build=$1
src=$2
volken=$build/volken
for p in "$volken" "$build/volken-mkinst" "$build/volken-nodesim" "$build/volken-mklogo"; do
  [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }
done
# make test installs tmux when it may; a missing tmux is a failure, never a
# silent skip.
command -v tmux >/dev/null 2>&1 || { echo "FAIL: tmux is not installed (make test installs it as root)"; exit 1; }

# A server of its own for every scenario: a server being killed may still
# answer the next new-session, which then fails.
sock_base=volken-screen-tty-$$
runs=0
sock=$sock_base-0
work=$(mktemp -d "${TMPDIR:-/tmp}/volken-screen-tty.XXXXXX")
node_pid=
cleanup() {
  local i
  for ((i = 0; i <= runs; i++)); do tmux -L "$sock_base-$i" kill-server >/dev/null 2>&1; done
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
pane() { tm capture-pane -p -t t; }
# Waits up to $2 seconds for the pane to show the text $1.
wait_pane() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $1 seconds for tmux to show the normal screen again (it takes
# in the run's last output on its own time).
wait_normal() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [ "$(tm display -p -t t '#{alternate_on}')" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}
wait_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# A node holding a file (volken-nodesim arguments) until release; its
# stdin is a pipe we hold open. A tmux server started meanwhile inherits our
# end of it, so the node is let go with SIGTERM, not by closing the pipe.
# Exits the test when the node cannot take its hold.
node_fd=
hold() {
  local fifo=$work/node.$$.$RANDOM
  mkfifo "$fifo"
  "$build/volken-nodesim" "$@" <"$fifo" >"$fifo.out" &
  node_pid=$!
  exec {node_fd}>"$fifo"
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q '^ready$' "$fifo.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: volken-nodesim did not get ready"
  exit 1
}
# The node lets go (nothing when none holds).
release() {
  [ -n "$node_pid" ] || return 0
  kill -TERM "$node_pid" 2>/dev/null
  wait "$node_pid" 2>/dev/null
  exec {node_fd}>&-
  node_pid=
}
# The 50 cells of the area line (row 2, column 18) of the captured screen.
area_line() { local r; r=$(sed -n 3p <<<"$1"); echo "${r:18:50}"; }
# Starts volken with the arguments in a fresh session; the shell around it
# records the terminal modes before and after and then the exit code, so
# that once exit.code is there everything about the run's end can be read.
# The pane then stays for this script to read, and goes soon after the
# script is gone (however it ended: ctest kills a test at its time limit
# without a word), taking its session and server with it.
start() {
  local dir=$1
  shift
  tm kill-server >/dev/null 2>&1
  runs=$((runs + 1))
  sock=$sock_base-$runs
  tm new-session -d -s t -x 80 -y 25 \
    "cd '$dir' && stty -g > stty.before; echo 'old content before the run'; '$volken' $*; code=\$?; stty -g > stty.after; echo \$code > exit.code; while kill -0 $$ 2>/dev/null; do sleep 1; done"
}
install() {
  local dir=$1
  mkdir -p "$dir/cdrom"
  cp "$src/examples/demo/volken.cfg" "$src/examples/demo/strip.tbl" "$src/examples/demo/header.txt" \
    "$src/examples/demo/fbbs.tpl" "$dir/"
  "$build/volken-mklogo" "$src/examples/demo/logo/logo.txt" "$dir/logo.bin" || exit 1
  "$build/volken-mkinst" "$src/examples/demo/installation.txt" "$dir" || exit 1
}

# 1. A run that waits on a locked file shows the status screen and its
#    messages; ESC ends it and the last messages stay on the normal screen.
w1=$work/locked
install "$w1"
grp=$(find "$w1" -iname fgroups.ra | head -n 1)
[ -n "$grp" ] || { echo "FAIL: the demo has no group file"; exit 1; }
hold share "$grp" denyall rw
start "$w1" volken.cfg /E
if wait_pane "File is locked by another program" 20; then
  screen=$(pane)
  row() { sed -n "$(($1 + 1))p" <<<"$screen"; }
  [ "$(tm display -p -t t '#{alternate_on}')" = 1 ] || fail "not on the alternate screen"
  [[ "$(row 0)" == ╔* ]] || fail "row 0 is not the status screen's frame: $(row 0)"
  [[ "$(row 24)" == ╚* ]] || fail "row 24 is not the frame's bottom: $(row 24)"
  [[ "$(row 22)" == "║Press ESC to stop program "* ]] || fail "row 22: $(row 22)"
  [[ "$(row 23)" == "║File is locked by another program : "* ]] || fail "row 23: $(row 23)"
  [[ "$(row 23)" == *║ ]] || fail "row 23 does not end in the frame: $(row 23)"
  tm send-keys -t t Escape
  if wait_file "$w1/exit.code" 10; then
    [ "$(cat "$w1/exit.code")" = 1 ] || fail "ESC: exit code $(cat "$w1/exit.code"), not 1"
    wait_normal 5 || fail "ESC: still on the alternate screen"
    wait_pane "User aborted program" 5 || fail "ESC: the last messages are not shown: $(pane)"
    after=$(pane)
    grep -qF "╔" <<<"$after" && fail "ESC: the status screen is left on the normal screen"
    cmp -s "$w1/stty.before" "$w1/stty.after" || fail "ESC: terminal modes not restored"
  else
    fail "ESC did not end the run"
  fi
else
  fail "the run never showed the lock message; pane: $(pane)"
fi
release

# 2. A whole run ends on the normal screen with the terminal as it was
#    (the range selects no area, so no file base is needed).
w2=$work/whole
install "$w2"
start "$w2" volken.cfg /E /F 900 /L 900
if wait_file "$w2/exit.code" 30; then
  [ "$(cat "$w2/exit.code")" = 0 ] || fail "run: exit code $(cat "$w2/exit.code")"
  wait_normal 5 || fail "run: still on the alternate screen"
  wait_pane "old content before the run" 5 || fail "run: the old screen content is gone: $(pane)"
  pane | grep -qF "╔" && fail "run: the status screen is left on the normal screen"
  pane | grep -qF "old content before the run" || fail "run: the old screen content is gone: $(pane)"
  cmp -s "$w2/stty.before" "$w2/stty.after" || fail "run: terminal modes not restored"
  grep -qF "Successful Terminated" "$w2/tivek.log" || fail "run: no \"Successful Terminated\" in the log"
  wait_pane "Successful Terminated" 5 || fail "run: the final message is not on the normal screen: $(pane)"
else
  fail "the run did not end"
fi

# 3. In the middle of an area: a node holds a header record; the area line
#    and the two messages show while the run waits, and it ends well when
#    the node lets go.
w3=$work/midarea
install "$w3"
# Without /U the header text records are refreshed in place, which needs a
# base that a /U run prepared: leave them out here.
printf 'ADDHEADERRA 0\r\n' >> "$w3/volken.cfg"
hdr=$(find "$w3" -iname fdb1.hdr | head -n 1)
[ -n "$hdr" ] || { echo "FAIL: the demo has no file base for area 1"; exit 1; }
hold lock "$hdr" 194 194
start "$w3" volken.cfg /E
if wait_pane "Area Write locked 0" 20; then
  screen=$(pane)
  row() { sed -n "$(($1 + 1))p" <<<"$screen"; }
  [[ "$(area_line "$screen")" == "001 DOS utilities"* ]] || fail "row 2 column 18: '$(area_line "$screen")'"
  [[ "$(row 22)" == "║Press ESC to stop program "* ]] || fail "row 22: $(row 22)"
  [[ "$(row 23)" == "║Area Write locked 0 "* ]] || fail "row 23: $(row 23)"
  release
  if wait_file "$w3/exit.code" 20; then
    [ "$(cat "$w3/exit.code")" = 0 ] || fail "mid-area: exit code $(cat "$w3/exit.code"): $(tail -3 "$w3/tivek.log")"
    # The way it ended, with the last area's figures, on the normal screen.
    wait_pane "Successful Terminated" 5 || fail "mid-area: no final message: $(pane)"
    pane | grep -qE "^Last area [0-9]{3} .* : [0-9]+ files, [0-9]+ KB, [0-9]+ KB downloaded, [0-9]+ downloads" ||
      fail "mid-area: no figures of the last area: $(pane)"
  else
    fail "mid-area: the run did not end after the node let go"
  fi
else
  fail "mid-area: the run never showed the lock message; pane: $(pane)"
fi
release

# 4. An area name holding control bytes (ESC [2J, BEL) shows as glyphs and
#    does nothing to the terminal: the frame stays, the name reads ←[2J•.
w4=$work/evilname
install "$w4"
cat > "$w4/evil.txt" <<'EOT'
areas ra/files.ra
groups ra/fgroups.ra
group name="Group"
area name="Evil\x1b[2J\x07name" path="C:\EVIL" group=1
filebase ra/fdb
fdb 1
file name="A.ZIP" desc="An archive"
EOT
rm -rf "$w4/ra"
"$build/volken-mkinst" "$w4/evil.txt" "$w4" || exit 1
printf 'ADDHEADERRA 0\r\n' >> "$w4/volken.cfg"
hdr4=$(find "$w4" -iname fdb1.hdr | head -n 1)
hold lock "$hdr4" 0 194
start "$w4" volken.cfg /E
if wait_pane "Area Write locked 0" 20; then
  screen=$(pane)
  row() { sed -n "$(($1 + 1))p" <<<"$screen"; }
  [[ "$(area_line "$screen")" == "001 Evil←[2J•name"* ]] ||
    fail "control bytes: row 2 column 18: '$(area_line "$screen")'"
  [[ "$(row 0)" == ╔* ]] || fail "control bytes: the frame is gone: $(row 0)"
  [[ "$(row 22)" == "║Press ESC to stop program "* ]] || fail "control bytes: row 22: $(row 22)"
else
  fail "control bytes: the run never showed the lock message; pane: $(pane)"
fi
release

[ "$failures" -eq 0 ] && echo "screen_tty: all checks passed"
[ "$failures" -eq 0 ]
