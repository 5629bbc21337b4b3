#!/usr/bin/env bash
# A collection as it comes: `vesk unpack -r -j 8` on a tree of a few thousand
# small packed files, for two vesk builds side by side (before and after a
# change), in interleaved rounds so that a change in the machine's load falls
# on both alike.
#
#   bench/collection-bench.sh BASE_VESK NEW_VESK [OUTDIR]
#
#   OUTDIR  the tree, hyperfine JSON and table.txt (default /tmp/vesk-collection-bench)
#
# Environment: COUNT (packed files, default 3000), ROUNDS (default 5), RUNS
# (runs of each build per round, default 3), JOBS (the -j, default 8).
#
# The tree: COUNT files of 100 bytes to 60 KB from small_files.py, packed with
# NEW_VESK's `pack` under DOS names in 20 disks of up to three levels of
# folders, one unpacked text file for every ten packed ones beside them (the
# walk reads their first bytes and skips them). Each build restores it once
# and the result is compared with the originals (`diff -r`); then each round
# times both with hyperfine, the destination emptied before each run.
# Figures are the median wall time over all rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
[ $# -ge 2 ] || { sed -n 2,20p "$0" >&2; exit 2; }
base=$(realpath "$1")
new=$(realpath "$2")
out=${3:-/tmp/vesk-collection-bench}
count=${COUNT:-3000}
rounds=${ROUNDS:-5}
runs=${RUNS:-3}
jobs=${JOBS:-8}

"$repo/scripts/setup.sh" hyperfine python3 >&2

tree=$out/tree
if [ "$(cat "$out/count" 2>/dev/null)" != "$count" ]; then
  echo "== making $count files in $out/orig, packing them into $tree" >&2
  rm -rf "$out/orig" "$tree"
  mkdir -p "$out/orig" "$tree"
  python3 "$here/small_files.py" "$out/orig" "$count" 60000 --seed 1991 --disks 20 --depth 2 --notes "$tree"
  (cd "$out/orig" && find . -type f | sed 's|^\./||') |
    xargs -P 8 -I{} sh -c 'f={}; "$1" pack -f -o "$2/${f%?}_" "$3/$f"' _ "$new" "$tree" "$out/orig"
  echo "$count" >"$out/count"
fi

dest=$out/restored
prepare="rm -rf $dest"
echo "== checking both builds' output" >&2
for vesk in "$base" "$new"; do
  rm -rf "$dest"
  "$vesk" unpack -q -r -j "$jobs" -d "$dest" "$tree"
  diff -r "$out/orig" "$dest" >/dev/null || { echo "MISMATCH: $vesk" >&2; exit 1; }
done

echo "== timing: $rounds rounds of $runs runs each (load: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
mkdir -p "$out/json"
rm -f "$out"/json/round-*.json
for round in $(seq "$rounds"); do
  # Which build starts a round alternates too.
  order=(base "$base" new "$new")
  [ $((round % 2)) -eq 0 ] && order=(new "$new" base "$base")
  hyperfine -N -r "$runs" -w 1 --prepare "$prepare" --export-json "$out/json/round-$round.json" \
    -n "${order[0]}" "${order[1]} unpack -q -r -j $jobs -d $dest $tree" \
    -n "${order[2]}" "${order[3]} unpack -q -r -j $jobs -d $dest $tree" >/dev/null 2>>"$out/hyperfine.log"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$out" "$count" "$jobs" <<'EOF' | tee "$out/table.txt"
import glob, json, os, statistics, sys
out, count, jobs = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = {"base": [], "new": []}
for path in sorted(glob.glob(os.path.join(out, "json", "round-*.json"))):
    for r in json.load(open(path))["results"]:
        times[r["command"]] += r["times"]
others = sum(1 for _, _, fs in os.walk(os.path.join(out, "tree")) for f in fs if f.startswith("NOTE"))
print(f"vesk unpack -r -j {jobs}: {count} packed files and {others} other files, "
      f"{len(times['base'])} runs of each build")
print("| build | median s | min s | max s |")
print("|---|---|---|---|")
for name in ("base", "new"):
    t = times[name]
    print(f"| {name} | {statistics.median(t):.3f} | {min(t):.3f} | {max(t):.3f} |")
print(f"new / base (medians): {statistics.median(times['new']) / statistics.median(times['base']):.3f}")
EOF
