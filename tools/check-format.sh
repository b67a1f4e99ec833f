#!/bin/bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# (the tree's .clang-format); lists the files. Installs clang-format when it
# is missing and we may.
set -u
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format >/dev/null 2>&1 || true
  fi
  command -v clang-format >/dev/null 2>&1 || { echo "check-format: clang-format is missing" >&2; exit 1; }
fi
bad=()
while IFS= read -r f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files '*.cc' '*.h')
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted (clang-format -i them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
