#!/bin/bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing and we may (root). Without root it only reports.
set -u
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg nlohmann-json3-dev || need+=(nlohmann-json3-dev)
have_cmd faketime || need+=(faketime)
have_cmd tmux || need+=(tmux)
if [ "${1:-}" = "--test" ]; then
  # make deb and the packaging tests: dpkg-shlibdeps and dpkg-deb, lintian,
  # systemd-analyze for the units, man for the manual pages.
  have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
  have_cmd lintian || need+=(lintian)
  have_cmd systemd-analyze || need+=(systemd)
  have_cmd man || need+=(man-db)
  # The site's browser test: headless Chromium, tidy, python3.
  have_cmd chromium-headless-shell || have_cmd chromium || need+=(chromium-headless-shell)
  have_cmd tidy || need+=(tidy)
  have_cmd python3 || need+=(python3)
fi
if [ "${1:-}" = "--bench" ]; then
  have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
  have_pkg libsqlite3-dev || need+=(libsqlite3-dev)
fi
if [ "${1:-}" = "--fuzz" ]; then
  # clang with libFuzzer and the sanitizer runtimes.
  have_cmd clang++ || need+=(clang)
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a" >/dev/null ||
    need+=(libclang-rt-dev)
fi
if [ "${1:-}" = "--demo" ]; then
  have_cmd ansilove || need+=(ansilove)
fi
if [ "${1:-}" = "--docs" ]; then
  # make docs: the demo's pictures and the pages of its web site.
  have_cmd ansilove || need+=(ansilove)
  have_cmd chromium-headless-shell || have_cmd chromium || need+=(chromium-headless-shell)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "note: missing packages (install them as root): ${need[*]}" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null 2>&1 || true
if ! apt-get install -y -qq "${need[@]}" >/dev/null 2>&1; then
  # One by one, so that an optional package that is not there stops nothing.
  for p in "${need[@]}"; do apt-get install -y -qq "$p" >/dev/null 2>&1 || echo "note: could not install $p" >&2; done
fi
exit 0
