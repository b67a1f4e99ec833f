#!/bin/bash
# lintian on the package the package test made in <out dir>: no error and no
# warning; its informational tags are shown.
#   lintian_test.sh <out dir>
# Skipped (77) where lintian is missing.
set -u
. "$(dirname "$0")/lib.sh"
have_tools lintian || exit 77
debs=("$1"/volken_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { fail "no single package in $1: ${debs[*]}"; finish; }
# As root lintian says it would rather not run so; that line is no finding.
out=$(lintian --info --display-info --fail-on error,warning "${debs[0]}" 2>&1)
code=$?
echo "$out" | grep -v '^running with root privileges is not recommended!$'
[ "$code" = 0 ] || fail "lintian found errors or warnings (exit code $code)"
finish
