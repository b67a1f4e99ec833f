#!/bin/bash
# make bench: every benchmark of volken, then one table of the figures
# against their partners (cp -r with an fsync of every copy, SQLite) and of
# peak memory. Results stay in <build>/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BENCH_BUILD:-build-bench}
cmake -S . -B "$B" $(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") -DVOLKEN_BENCH=ON \
  -DVOLKEN_TESTS=OFF >/dev/null
cmake --build "$B" -j "$(nproc)" >/dev/null
B=$(cd "$B" && pwd)
out="$B/bench-results"
rm -rf "$out"
mkdir -p "$out"
run() {
  local name=$1
  shift
  echo "== $name: $*"
  "$@" 2>&1 | tee "$out/$name.txt"
}
# A value from a result file: the first number after a pattern.
value() { grep -m1 -E "$2" "$out/$1.txt" | sed -E "s#.*$2[^0-9-]*([0-9.]+).*#\1#"; }

run update "$B/update_bench" --rounds 9 --dir "$B/bench/update"
run lists "$B/lists_bench" --rounds 9
run large "$B/update_bench" --areas 5000 --files 20 --rounds 3 --dir "$B/bench/large"
run db "$B/db_insert_bench" 100000 "$B/bench/db"
run db-bulk "$B/db_insert_bench" 1000000 "$B/bench/db" bulk 3
bash examples/demo/run.sh "$B" >"$out/demo.txt" 2>&1 || { echo "make bench: the demo failed:"; tail "$out/demo.txt"; exit 1; }
run display "$B/volken-bench-display" --rounds 15 \
  --setup "rm -rf '$B/display' && cp -r '$B/demo' '$B/display'" "$B/volken" "$B/display" volken.cfg /E /U
run text "$B/text_bench" --benchmark_min_time=0.2
run screen "$B/screen_bench" --benchmark_min_time=0.2
run whole "$B/whole_run_bench" --dir "$B/bench/whole"
run whole-200k "$B/whole_run_bench" --areas 20 --files 10000 --rounds 5 --dir "$B/bench/whole"
run whole-20k "$B/whole_run_bench" --areas 20 --files 1000 --rounds 5 --dir "$B/bench/whole"
run site "$B/site_bench" --rounds 5 --dir "$B/bench/site"

{
  echo
  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)"
  # The file system under the benchmarks, its mount options and (ext4) its
  # journal: they change what a create, a delete and a sync cost.
  mnt=$(df -P "$B" | awk 'NR == 2 {print $6}')
  echo "File system: $(awk -v m="$mnt" '$2 == m {print $1, $3, $4}' /proc/mounts | tail -1)"
  dev=$(awk -v m="$mnt" '$2 == m {print $1}' /proc/mounts | tail -1)
  if command -v tune2fs >/dev/null 2>&1 && tune2fs -l "$dev" >/dev/null 2>&1; then
    echo "Journal: $(tune2fs -l "$dev" | grep -q has_journal && echo yes || echo none)"
  elif [ -d /proc/fs/ext4/"${dev#/dev/}" ]; then
    # Without the device to read, the kernel's list of running journals says.
    echo "Journal: $(ls /proc/fs/jbd2 2>/dev/null | grep -q "^${dev#/dev/}-" && echo yes || echo none)"
  fi
  echo
  echo "| Benchmark | Figure | Ratio | Goal | Peak memory |"
  echo "|---|---|---|---|---|"
  echo "| /U, 200,000 files in 20 areas | $(value update 'volken /U.*median') s | $(value update '^ratio:') x cp -r + fsync | at most 1.2 | $(grep -m1 'peak memory' "$out/update.txt" | sed -E 's/^peak memory[^:]*: //') |"
  echo "| /N, all-files list and path list, 200,000 files | $(value lists 'volken /N \(all.*median') s | $(value lists '^ratio:') x cp -r + fsync | at most 1.3 | $(grep -m1 'peak memory' "$out/lists.txt" | sed -E 's/^peak memory[^:]*: //') |"
  echo "| /U, 5,000 areas of 20 files | $(value large 'volken /U.*median') s | $(value large '^ratio:') x cp -r + fsync | at most 2.0 | |"
  echo "| database, 100,000 inserts one by one | $(value db '^library  ') s | $(value db 'ratio to autocommit') x SQLite autocommit | accepted up to 0.48 | |"
  echo "| database, 100,000 inserts in batches | $(value db 'library in batches') s | $(value db '  ratio to one transaction') x SQLite in one transaction | at most 1.0 | |"
  echo "| database built in bulk, 100,000 records | $(value db 'bulk build, [0-9]+ records') s | $(value db 'bulk ratio to one transaction') x SQLite in one transaction | at most 0.35 | $(grep -m1 'bulk peak memory' "$out/db.txt" | sed -E 's/^ *bulk peak memory *//') |"
  echo "| database built in bulk, 1,000,000 records | $(value db-bulk 'bulk build, [0-9]+ records') s | $(value db-bulk 'bulk ratio to one transaction') x SQLite in one transaction | at most 0.25 | $(grep -m1 'bulk peak memory' "$out/db-bulk.txt" | sed -E 's/^ *bulk peak memory *//') |"
  echo "| status screen on a terminal, the demo's /E /U | $(value display '^terminal') s | $(value display '^ratio') x without a terminal | at most 1.10 | |"
  echo "| volken-show site, 1,000,000 files in 100 areas | $(value site 'volken-show site \(.*median') s | $(value site '^ratio:') x /N with an all-files list | at most 2.0 | $(grep -m1 'peak memory' "$out/site.txt" | sed -E 's/^peak memory[^:]*: //') |"
  echo "| /U /E /N /D, 1,000,000 files, lists, reports, a database | $(value whole 'volken /U /E /N /D.*median') s | $(value whole '^ratio:') x cp -r + fsync of its result tree | at most 3.0; memory at most 48 MiB | $(value whole 'peak memory') KB |"
  echo "| /U /E /N /D, 200,000 files in 20 areas | $(value whole-200k 'volken /U /E /N /D.*median') s | $(value whole-200k '^ratio:') x cp -r + fsync of its result tree | at most 2.0; memory within 1.2 x 20,000 files and under 32 MiB | $(value whole-200k 'peak memory') KB (20,000 files: $(value whole-20k 'peak memory') KB) |"
} | tee "$out/table.md"
