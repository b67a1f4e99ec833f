#!/bin/bash
# The package the package test made in <out dir>, installed as a sysop
# installs it: dpkg -i, then volken --version, man -w, systemd-analyze verify
# on the installed units as they stand, and dpkg --purge, which leaves the
# machine as it was (dpkg -r would keep the package's record as removed).
#   dpkg_test.sh <out dir>
# Only as root on Debian, and only where no volken package is installed
# already (that one is left alone): skipped (77) otherwise. Test runs of
# other checkouts on this machine take turns through a lock file; dpkg's
# own lock, which apt may hold, is waited for.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] && [ -f /etc/debian_version ] && have_tools dpkg dpkg-query flock man ||
  { echo "not root on Debian: the package is not installed"; exit 77; }
debs=("$1"/volken_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { fail "no single package in $1: ${debs[*]}"; finish; }
deb=${debs[0]}

lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec {lock}>"$lock_dir/volken-dpkg-test.lock"
flock "$lock"
installed() { dpkg-query -W -f='${Status}' volken 2>/dev/null | grep -q 'installed$'; }
if dpkg-query -W -f='${Status}' volken 2>/dev/null | grep -qv 'not-installed$'; then
  echo "a volken package is on this machine ($(dpkg-query -W -f='${Version} ${Status}' volken)): left alone"
  exit 77
fi
# dpkg with its lock waited for: up to ten minutes while another dpkg or apt
# holds it.
run_dpkg() {
  local i log
  for ((i = 0; i < 600; i++)); do
    log=$(dpkg "$@" 2>&1) && return 0
    grep -q 'lock' <<<"$log" || { echo "$log"; return 1; }
    sleep 1
  done
  echo "$log"
  return 1
}
purge() { run_dpkg --purge volken >/dev/null || fail "dpkg --purge volken failed"; }
trap purge EXIT

log=$(run_dpkg -i "$deb") || { fail "dpkg -i failed: $log"; finish; }
installed || fail "volken is not installed after dpkg -i"
version=$(dpkg-deb -f "$deb" Version)
[ "$(/usr/bin/volken --version | head -n 1)" = "volken $version" ] ||
  fail "/usr/bin/volken --version: $(/usr/bin/volken --version 2>&1)"
# A machine whose dpkg leaves out manual pages or documentation (path-exclude,
# as minimal images have it) has none of them to look at.
excluded() { grep -hs '^path-exclude' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* | grep -q "$1"; }
if excluded /usr/share/man; then
  echo "dpkg leaves out /usr/share/man here: man -w not tried"
else
  for page in volken volken-db volken-show volken-mklogo; do
    found=$(man -aw "$page" 2>&1)
    grep -qx "/usr/share/man/man1/$page.1.gz" <<<"$found" || fail "man -w $page: $found"
  done
fi
if command -v systemd-analyze >/dev/null 2>&1 && ! excluded /usr/share/doc; then
  ex=/usr/share/doc/volken/examples
  out=$(systemd-analyze verify "$ex/volken.service" "$ex/volken.timer" 2>&1) && [ -z "$out" ] ||
    fail "systemd-analyze verify on the installed units: $out"
fi

trap - EXIT
purge
installed && fail "volken is still installed after dpkg --purge"
dpkg-query -W volken >/dev/null 2>&1 && fail "dpkg still knows volken after dpkg --purge"
for f in /usr/bin/volken /usr/share/man/man1/volken.1.gz /usr/share/doc/volken; do
  [ -e "$f" ] && fail "$f is still there after dpkg --purge"
done
finish
