#!/bin/bash
# make fuzz: builds every fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) into its own build directory and runs
# each for a while on a working copy of its seed corpus.
#   fuzz/run.sh SECONDS [TARGET...]     (environment: FUZZ_BUILD, FUZZ_JOBS)
# A finding stops that target; its input is left as crash-*, timeout-* or
# leak-* in FUZZ_BUILD/findings/TARGET and the script ends with exit code 1.
# The corpora grown by a run stay in FUZZ_BUILD/corpus/TARGET; merge them into
# fuzz/corpus/ with: fuzz/run.sh merge [TARGET...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
all=(config_lines list_config area_list strip_table templates dates desc_text records
     installation database volken_db)

mode=run
if [ "${1:-}" = "merge" ]; then
  mode=merge
  shift
else
  seconds="${1:-60}"
  shift || true
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

# Per target: what it may take (the database tools print and sleep a little).
flags() {
  case "$1" in
    volken_db | database) echo "-close_fd_mask=3 -max_len=262144" ;;
    installation | records | list_config) echo "-max_len=131072" ;;
    *) echo "-max_len=16384" ;;
  esac
}

bash "$root/tools/setup-deps.sh" --fuzz
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (run make fuzz as root to install it)" >&2
  exit 2
fi
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  rm -f "$build/CMakeCache.txt"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOLKEN_FUZZ=ON -DVOLKEN_TESTS=OFF \
    $(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") >/dev/null || exit 2
fi
cmake --build "$build" -j "$jobs" --target fuzz_targets || exit 2

if [ "$mode" = merge ]; then
  for t in "${targets[@]}"; do
    [ -d "$build/corpus/$t" ] || continue
    tmp="$(mktemp -d)"
    "$build/fuzz_$t" -merge=1 $(flags "$t") "$tmp" "$root/fuzz/corpus/$t" "$build/corpus/$t" \
      >/dev/null 2>&1
    rm -rf "$root/fuzz/corpus/$t"
    mv "$tmp" "$root/fuzz/corpus/$t"
    echo "fuzz: $t: $(ls "$root/fuzz/corpus/$t" | wc -l) inputs in fuzz/corpus/$t"
  done
  exit 0
fi

# The targets share the cores; each runs with its own workers.
per=$((jobs / ${#targets[@]}))
[ "$per" -lt 1 ] && per=1
status=0
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
  (
    cd "$build/findings/$t" || exit 2
    # Workers of one target in turn: -fork keeps the run going past the
    # seeds that end a process (a finding stops it all the same).
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -fork="$per" -ignore_crashes=0 $(flags "$t") \
      -artifact_prefix="$build/findings/$t/" \
      "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1
  ) &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  wait "${pids[$i]}"
  code=$?
  found="$(ls "$build/findings/$t" 2>/dev/null | grep -E '^(crash|timeout|leak|oom|slow-unit)-' | head -3)"
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/logs/$t.log" | grep -Eo '[0-9]+$' | awk '{s+=$1} END {print s+0}')"
  [ "$runs" = 0 ] && runs="$(grep -Eo '#[0-9]+' "$build/logs/$t.log" | tail -1 | tr -d '#')"
  if [ $code -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz: $t: FINDING after ${runs:-?} runs (log $build/logs/$t.log) $found"
    status=1
  else
    echo "fuzz: $t: ${runs:-?} runs in ${seconds}s, corpus $(ls "$build/corpus/$t" | wc -l) inputs"
  fi
done
# Scratch directories of workers that a finding stopped.
find /dev/shm /tmp -maxdepth 1 -name 'volken-fuzz-*' -mmin +60 -exec rm -rf {} + 2>/dev/null
exit $status
