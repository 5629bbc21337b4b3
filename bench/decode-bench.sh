#!/usr/bin/env bash
# Restoring speed of veskador beside gzip, libdeflate and zstd on the corpus.
#
#   bench/decode-bench.sh [OUTDIR] [CORPUS]
#   CORPUS=DIR bench/decode-bench.sh      any folder of files
#
#   OUTDIR  build, compressed files, hyperfine JSON and table.txt (default /tmp/vesk-decode-bench)
#   CORPUS  the folder of files to measure (see bench/corpus.sh: default
#           /tmp/vesk-corpus, made from the shared bench folder when missing)
#
# Environment: RUNS (default 5), WARMUP (1), FILES (names in CORPUS, default all),
# PACKER (a command "PACKER INPUT OUTPUT" making a packed file whose stored
# name is RESTORED; default: `vesk pack`),
# SHARED_BENCH (the shared bench folder, default ../shared/bench beside the repo).
#
# Every tool restores each file once to a file (checked against the original
# with cmp), then hyperfine times them all in one run per file: to a file in
# OUTDIR (deleted before each run), and to /dev/null where the tool can.
# veskador always writes into a folder, so it is timed to a file only.
# MB/s is 10^6 bytes of restored output per second of the median wall time of
# the whole process. The total row divides all bytes by the sum of medians.
# Peak memory is the maximum resident set from /usr/bin/time, one run each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${1:-/tmp/vesk-decode-bench}
runs=${RUNS:-5}
warmup=${WARMUP:-1}

"$repo/scripts/setup.sh" cmake g++ ninja-build gzip libdeflate-tools zstd hyperfine time python3 >&2

[ -n "${2:-}" ] && CORPUS=$2
. "$here/corpus.sh"
files=${FILES:-$(cd "$corpus" && find . -maxdepth 1 -type f -printf '%f\n' | sort)}

echo "== Release build in $out/build" >&2
mkdir -p "$out"
cmake -S "$repo" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$out/build" -j 4 --target veskador vesk >&2
veskador=$out/build/veskador
vesk_bin=$out/build/vesk

pack() {  # INPUT OUTPUT
  if [ -n "${PACKER:-}" ]; then
    $PACKER "$1" "$2"
  else
    "$vesk_bin" pack -f -n RESTORED -o "$2" "$1" >/dev/null
  fi
}

echo "== compressing into $out/packed" >&2
mkdir -p "$out/packed" "$out/restore" "$out/json"
# Packed files are made again when the packer changes.
packer_id="${PACKER:-$vesk_bin} $(md5sum "$vesk_bin" | cut -d' ' -f1)"
[ "$(cat "$out/packed/packer.txt" 2>/dev/null)" = "$packer_id" ] || rm -f "$out"/packed/*.pak
echo "$packer_id" >"$out/packed/packer.txt"
for f in $files; do
  src=$corpus/$f
  p=$out/packed/$f
  [ "$p.pak" -nt "$src" ] || pack "$src" "$p.pak"
  [ "$p.gz" -nt "$src" ] || gzip -6 -n -c "$src" >"$p.gz"
  [ "$p.ldgz" -nt "$src" ] || libdeflate-gzip -6 -c "$src" >"$p.ldgz"
  [ "$p.zst" -nt "$src" ] || zstd -3 -q -f -c "$src" >"$p.zst"
done

# name | command writing to $target (a file) | command to /dev/null ('' if none)
tool_rows() {  # FILE
  local p=$out/packed/$1 src=$corpus/$1
  printf '%s\t%s\t%s\n' \
    cat "cat $src > \$target" "cat $src > /dev/null" \
    veskador "$veskador $p.pak $out/restore > /dev/null" "" \
    gzip "gzip -dc $p.gz > \$target" "gzip -dc $p.gz > /dev/null" \
    libdeflate "libdeflate-gunzip -c $p.ldgz > \$target" "libdeflate-gunzip -c $p.ldgz > /dev/null" \
    zstd "zstd -dc -q $p.zst > \$target" "zstd -dc -q $p.zst > /dev/null"
}

echo "== checking every output and measuring peak memory" >&2
: >"$out/memory.tsv"
for f in $files; do
  while IFS=$'\t' read -r name to_file _; do
    target=$out/restore/RESTORED
    rm -f "$target"
    cmd=${to_file//\$target/$target}
    # time runs the tool itself (bash execs it), so bash is not measured.
    bash -c "exec /usr/bin/time -f %M -o $out/rss $cmd"
    if ! cmp -s "$target" "$corpus/$f"; then
      echo "MISMATCH: $name on $f" >&2
      exit 1
    fi
    printf '%s\t%s\t%s\n' "$f" "$name" "$(cat "$out/rss")" >>"$out/memory.tsv"
  done < <(tool_rows "$f")
done

echo "== timing ($runs runs after $warmup warm-ups per command; load: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
for f in $files; do
  args=()
  while IFS=$'\t' read -r name to_file to_null; do
    target=$out/restore/RESTORED
    args+=(-n "$name file" "${to_file//\$target/$target}")
    [ -z "$to_null" ] || args+=(-n "$name null" "$to_null")
  done < <(tool_rows "$f")
  hyperfine -S bash -r "$runs" -w "$warmup" --prepare "rm -f $out/restore/RESTORED" \
    --export-json "$out/json/$f.json" "${args[@]}" >/dev/null 2>>"$out/hyperfine.log"
done

python3 - "$out" "$corpus" $files <<'EOF' | tee "$out/table.txt"
import json, os, statistics, sys
out, corpus, files = sys.argv[1], sys.argv[2], sys.argv[3:]
tools = ["veskador", "libdeflate", "gzip", "zstd", "cat"]
med, rss = {}, {}
for line in open(os.path.join(out, "memory.tsv")):
    f, name, kb = line.split("\t")
    rss.setdefault(name, {})[f] = int(kb)
for f in files:
    for r in json.load(open(os.path.join(out, "json", f + ".json")))["results"]:
        med[(f, r["command"])] = statistics.median(r["times"])
size = {f: os.path.getsize(os.path.join(corpus, f)) for f in files}

def mbs(nbytes, secs): return nbytes / secs / 1e6
rows = files + ["total"]
def t(f, key):
    if f == "total":
        return sum(med[(g, key)] for g in files) if all((g, key) in med for g in files) else None
    return med.get((f, key))
def n(f): return sum(size.values()) if f == "total" else size[f]

print("MB/s of restored output, whole process, median of the runs; to a file (to /dev/null)")
head = ["file", "MB"] + [f"{x}" for x in tools] + ["ours/libdeflate", "ours/gzip", "ours/cat", "ours/zstd"]
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for f in rows:
    cells = [f, f"{n(f) / 1e6:.1f}"]
    for x in tools:
        a, b = t(f, x + " file"), t(f, x + " null")
        cell = f"{mbs(n(f), a):.0f}" if a else "-"
        if b: cell += f" ({mbs(n(f), b):.0f})"
        cells.append(cell)
    ours = t(f, "veskador file")
    for x in ["libdeflate", "gzip", "cat", "zstd"]:
        cells.append(f"{ours / t(f, x + ' file'):.2f}")
    print("| " + " | ".join(cells) + " |")
print()
print("Time ratios are ours / theirs, both to a file (below 1: ours is faster).")
print()
print("Peak memory (max RSS, KiB), largest over the files:")
print("| " + " | ".join(tools) + " |")
print("|" + "---|" * len(tools))
print("| " + " | ".join(str(max(rss[x].values())) for x in tools) + " |")
EOF
