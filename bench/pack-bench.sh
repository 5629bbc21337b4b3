#!/usr/bin/env bash
# Encoder benchmark: packs every corpus file at the default level and at -9,
# on one thread and on THREADS (default 8), and with gzip -6 and -9, in the
# same run; checks every round trip and that the thread count changes no
# byte; prints sizes, ratios and speeds per file and in total, and the peak
# memory of vesk pack on the largest file.
#
#   bench/pack-bench.sh                 corpus from /tmp/vesk-corpus (made if missing)
#   CORPUS=/some/dir bench/pack-bench.sh   any folder of files (see bench/corpus.sh)
#   RUNS=3 bench/pack-bench.sh          time each packing 3 times, keep the fastest
#   THREADS=4 bench/pack-bench.sh       the second thread count
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repo=$root
runs=${RUNS:-1}
threads=${THREADS:-8}
build="$root/build-pack-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/pack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$root/bench/corpus.sh"
command -v gzip >/dev/null || "$root/scripts/setup.sh" gzip
command -v bc >/dev/null || "$root/scripts/setup.sh" bc

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target pack_files vesk >/dev/null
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

# ours LEVEL THREADS FILE: the packed size and the fastest seconds.
ours() {
  local best="" bytes=0 secs ok
  for _ in $(seq "$runs"); do
    read -r _ _ bytes secs ok < <("$packer" "$1" "$2" "$work/out-$2.pak" "$3")
    [ "$ok" = ok ] || { echo "round trip FAILED: $3 at -$1 on $2 threads" >&2; exit 1; }
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
  done
  echo "$bytes $best"
}

results="$work/results.tsv"   # file size level ours_bytes ours1_s oursN_s gzip_bytes gzip_s
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at start" >&2
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  for level in 6 9; do
    read -r bytes best < <(ours "$level" 1 "$f")
    read -r _ bestn < <(ours "$level" "$threads" "$f")
    cmp -s "$work/out-1.pak" "$work/out-$threads.pak" ||
      { echo "FAILED: $name at -$level differs on 1 and $threads threads" >&2; exit 1; }
    gsecs=$(min_time sh -c "gzip -$level -n -c '$f' > '$work/out.gz'")
    gzip -dc "$work/out.gz" | cmp -s - "$f" || { echo "gzip round trip FAILED: $name" >&2; exit 1; }
    gbytes=$(stat -c %s "$work/out.gz")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$size" "$level" "$bytes" "$best" "$bestn" "$gbytes" "$gsecs" >> "$results"
  done
done
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end" >&2

for level in 6 9; do
  label="default level (6)"
  [ "$level" = 9 ] && label="level 9"
  echo
  echo "== $label vs gzip -$level (every round trip verified, the same bytes at -T 1 and -T $threads;"
  echo "   MB/s = 10^6 input bytes per second of packing; x = gzip's time / ours)"
  awk -F'\t' -v L="$level" -v T="$threads" '
    BEGIN { printf "%-18s %11s %11s %11s %7s %8s %9s %9s %9s %6s %6s\n", "file", "bytes", "ours", "gzip", "ratio", "growth",
            "-T1 MB/s", "-T" T " MB/s", "gzip MB/s", "x -T1", "x -T" T }
    $3 == L {
      printf "%-18s %11d %11d %11d %7.3f %7.2f%% %9.2f %9.2f %9.2f %6.2f %6.2f\n", $1, $2, $4, $7, $4 / $7, 100 * ($4 / $2 - 1),
             $2 / $5 / 1e6, $2 / $6 / 1e6, $2 / $8 / 1e6, $8 / $5, $8 / $6
      n += $2; o += $4; g += $7; t1 += $5; tn += $6; gt += $8
      if ($4 / $2 > worst) { worst = $4 / $2; wname = $1 }
    }
    END {
      printf "%-18s %11d %11d %11d %7.3f %8s %9.2f %9.2f %9.2f %6.2f %6.2f\n", "total", n, o, g, o / g, "",
             n / t1 / 1e6, n / tn / 1e6, n / gt / 1e6, gt / t1, gt / tn
      printf "largest size relative to the input: %.4f (%s)\n", worst, wname
    }' "$results"
done

# Peak memory (maximum resident set) of the whole vesk pack process on the
# largest file, beside gzip.
largest=$(ls -S "$corpus" | head -1)
echo
echo "== peak memory packing $largest (KiB, maximum resident set of the process)"
for level in 6 9; do
  for t in 1 "$threads"; do
    kib=$( { /usr/bin/time -f %M "$build/vesk" pack -f -$level -T "$t" -o "$work/mem.pak" "$corpus/$largest"; } 2>&1 )
    echo "vesk pack -$level -T $t: $kib"
  done
  echo "gzip -$level: $( { /usr/bin/time -f %M gzip -$level -n -c "$corpus/$largest" > "$work/mem.gz"; } 2>&1 )"
done
