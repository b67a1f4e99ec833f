#!/bin/bash
# systemd-analyze verify on the installed volken.service and volken.timer.
# They are installed into a temporary DESTDIR, so their program is not where
# ExecStart= names it: a copy of each names the installed one, and MANPATH
# shows systemd-analyze the installed manual page of Documentation=. verify
# says what it does not accept on its output, so any output is a failure.
#   units_test.sh <build dir>
# Skipped (77) where systemd-analyze is missing.
set -u
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
have_tools systemd-analyze || exit 77
work=$(mktemp -d "${TMPDIR:-/tmp}/volken-units-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

prefix=/usr/local
install_into "$build" "$work/root" "$prefix" || finish
top=$work/root$prefix
mkdir "$work/units"
for unit in volken.service volken.timer; do
  sed "s#^ExecStart=$prefix/bin/#ExecStart=$top/bin/#" "$top/share/doc/volken/examples/$unit" \
    >"$work/units/$unit"
done
grep -q "^ExecStart=$top/bin/volken " "$work/units/volken.service" ||
  fail "volken.service has no ExecStart= of $prefix/bin/volken"
out=$(MANPATH=$top/share/man systemd-analyze verify "$work/units/volken.service" "$work/units/volken.timer" 2>&1)
code=$?
[ "$code" = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (exit code $code): $out"
finish
