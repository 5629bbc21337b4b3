#!/usr/bin/env bash
# Encoder benchmark: packs every corpus file at the default level and at -9,
# and with gzip -6 and -9, in the same run; checks every round trip; prints
# sizes, ratios and speeds per file and in total.
#
#   bench/pack-bench.sh                 corpus from /tmp/vesk-corpus (made if missing)
#   CORPUS=/some/dir bench/pack-bench.sh   any folder of files (see bench/corpus.sh)
#   RUNS=3 bench/pack-bench.sh          time each packing 3 times, keep the fastest
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repo=$root
runs=${RUNS:-1}
build="$root/build-pack-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/pack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$root/bench/corpus.sh"
command -v gzip >/dev/null || "$root/scripts/setup.sh" gzip
command -v bc >/dev/null || "$root/scripts/setup.sh" bc

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target pack_files >/dev/null
packer="$build/bench/pack_files"

now() { date +%s.%N; }
# min_time CMD...: runs CMD RUNS times, prints the fastest wall time.
min_time() {
  local best="" t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(now); "$@"; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

results="$work/results.tsv"   # file size level ours_bytes ours_s gzip_bytes gzip_s
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at start" >&2
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  for level in 6 9; do
    best=""
    bytes=0
    for _ in $(seq "$runs"); do
      read -r _ _ bytes secs ok < <("$packer" "$level" "$work/out.pak" "$f")
      [ "$ok" = ok ] || { echo "round trip FAILED: $name at -$level" >&2; exit 1; }
      if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
    done
    gsecs=$(min_time sh -c "gzip -$level -n -c '$f' > '$work/out.gz'")
    gzip -dc "$work/out.gz" | cmp -s - "$f" || { echo "gzip round trip FAILED: $name" >&2; exit 1; }
    gbytes=$(stat -c %s "$work/out.gz")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$size" "$level" "$bytes" "$best" "$gbytes" "$gsecs" >> "$results"
  done
done
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end" >&2

for level in 6 9; do
  label="default level (6)"
  [ "$level" = 9 ] && label="level 9"
  echo
  echo "== $label vs gzip -$level (every round trip verified; MB/s = 10^6 input bytes per second of packing)"
  awk -F'\t' -v L="$level" '
    BEGIN { printf "%-18s %11s %11s %11s %7s %8s %9s %9s\n", "file", "bytes", "ours", "gzip", "ratio", "growth", "ours MB/s", "gzip MB/s" }
    $3 == L {
      printf "%-18s %11d %11d %11d %7.3f %7.2f%% %9.2f %9.2f\n", $1, $2, $4, $6, $4 / $6, 100 * ($4 / $2 - 1), $2 / $5 / 1e6, $2 / $7 / 1e6
      n += $2; o += $4; g += $6; ot += $5; gt += $7
      if ($4 / $2 > worst) { worst = $4 / $2; wname = $1 }
    }
    END {
      printf "%-18s %11d %11d %11d %7.3f %8s %9.2f %9.2f\n", "total", n, o, g, o / g, "", n / ot / 1e6, n / gt / 1e6
      printf "largest size relative to the input: %.4f (%s)\n", worst, wname
    }' "$results"
done
