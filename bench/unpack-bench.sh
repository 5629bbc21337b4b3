#!/usr/bin/env bash
# Restoring whole collections: `vesk unpack -j 1` and `-j N` beside a shell
# loop running veskador once per packed file.
#
#   bench/unpack-bench.sh [OUTDIR] [CORPUS]
#
#   OUTDIR  build, the files, hyperfine JSON and table.txt (default /tmp/vesk-unpack-bench)
#   CORPUS  the folder of large files (see bench/corpus.sh: default /tmp/vesk-corpus)
#
# Environment: RUNS (default 3), WARMUP (1), JOBS (the -j N figures beside -j 1,
# default "8 $(nproc)"), SMALL (how many small files, default 10000).
#
# Two sets: SMALL files of 100 bytes to 200 KB (log-uniform sizes, seeded, so
# every run makes the same ones: text, tables and binary records like those
# of DOS-era floppies), in 10 folders; and the corpus. Each set is packed
# once with `vesk pack`, restored once by every command and compared with the
# originals (`diff -r`), then timed by hyperfine, the destination emptied
# before each run. `vesk unpack -r` restores the tree of packed files; the
# loop runs veskador once per file into the same place. Figures are the
# median wall time of the whole command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${1:-/tmp/vesk-unpack-bench}
runs=${RUNS:-3}
warmup=${WARMUP:-1}
jobs=${JOBS:-"8 $(nproc)"}
small=${SMALL:-10000}

"$repo/scripts/setup.sh" cmake g++ ninja-build hyperfine python3 >&2

[ -n "${2:-}" ] && CORPUS=$2
. "$here/corpus.sh"

echo "== Release build in $out/build" >&2
mkdir -p "$out"
cmake -S "$repo" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build "$out/build" -j 4 --target veskador vesk >&2
veskador=$out/build/veskador
vesk_bin=$out/build/vesk

if [ "$(cat "$out/small/count" 2>/dev/null)" != "$small" ]; then
  echo "== making $small small files in $out/small/orig" >&2
  rm -rf "$out/small"
  mkdir -p "$out/small/orig"
  python3 "$here/small_files.py" "$out/small/orig" "$small" 200000
  echo "== packing them into $out/small/packed" >&2
  (cd "$out/small/orig" && find . -type f | sed 's|^\./||') |
    xargs -P 8 -I{} sh -c 'mkdir -p "$(dirname "$2/{}")" && "$1" pack -f -o "$2/{}" "$3/{}"' _ \
      "$vesk_bin" "$out/small/packed" "$out/small/orig"
  echo "$small" >"$out/small/count"
fi

echo "== packing the corpus into $out/corpus/packed" >&2
mkdir -p "$out/corpus/packed" "$out/corpus/orig"
i=0
for f in $(cd "$corpus" && find . -maxdepth 1 -type f -printf '%f\n' | sort); do
  i=$((i + 1))
  name=$(printf 'C%02d.DAT' "$i")  # DOS names: the stored name holds 12 bytes
  [ "$out/corpus/orig/$name" -nt "$corpus/$f" ] || cp -p "$corpus/$f" "$out/corpus/orig/$name"
  [ "$out/corpus/packed/$name.pak" -nt "$out/corpus/orig/$name" ] ||
    "$vesk_bin" pack -f -o "$out/corpus/packed/$name.pak" "$out/corpus/orig/$name"
done

dest=$out/restored
# Emptied before each run; the loop needs the folders there, as veskador
# makes none (not timed).
prepare="rm -rf $dest && mkdir -p $dest && (cd packed && find . -mindepth 1 -type d -exec mkdir -p $dest/{} \\;)"
# name | command, run in the set's folder, restoring the tree packed/ into $dest
commands() {  # SET
  if [ "$1" = small ]; then
    printf '%s\t%s\n' "veskador loop" \
      "for f in packed/*/*; do d=\${f#packed/}; $veskador \$f $dest/\${d%/*} >/dev/null || exit 1; done"
  else
    printf '%s\t%s\n' "veskador loop" "for f in packed/*; do $veskador \$f $dest >/dev/null || exit 1; done"
  fi
  printf '%s\t%s\n' "vesk -j 1" "$vesk_bin unpack -q -j 1 -r -d $dest packed"
  for n in $jobs; do printf '%s\t%s\n' "vesk -j $n" "$vesk_bin unpack -q -j $n -r -d $dest packed"; done
}

echo "== checking every command's output" >&2
for set in small corpus; do
  while IFS=$'\t' read -r name command; do
    (cd "$out/$set" && bash -c "$prepare" && bash -c "$command")
    diff -r "$out/$set/orig" "$dest" >/dev/null || { echo "MISMATCH: $name on $set" >&2; exit 1; }
  done < <(commands "$set")
done

echo "== timing ($runs runs after $warmup warm-ups; load: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
mkdir -p "$out/json"
for set in small corpus; do
  args=()
  while IFS=$'\t' read -r name command; do args+=(-n "$name" "$command"); done < <(commands "$set")
  (cd "$out/$set" && hyperfine -S bash -r "$runs" -w "$warmup" --prepare "$prepare" \
    --export-json "$out/json/$set.json" "${args[@]}" >/dev/null 2>>"$out/hyperfine.log")
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$out" $jobs <<'EOF' | tee "$out/table.txt"
import json, os, statistics, sys
out, jobs = sys.argv[1], sys.argv[2:]
def size(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
def count(folder):
    return sum(len(fs) for _, _, fs in os.walk(folder))
names = ["veskador loop", "vesk -j 1"] + [f"vesk -j {n}" for n in jobs]
print("Median wall time in seconds (MB/s of restored output)")
print("| set | files | MB | " + " | ".join(names) + " | loop / -j 1 | " +
      " | ".join(f"-j 1 / -j {n}" for n in jobs) + " |")
print("|" + "---|" * (3 + len(names) + 1 + len(jobs)))
for s in ["small", "corpus"]:
    med = {r["command"]: statistics.median(r["times"])
           for r in json.load(open(os.path.join(out, "json", s + ".json")))["results"]}
    n = size(os.path.join(out, s, "orig"))
    cells = [s, str(count(os.path.join(out, s, "orig"))), f"{n / 1e6:.1f}"]
    cells += [f"{med[x]:.2f} ({n / med[x] / 1e6:.0f})" for x in names]
    cells.append(f"{med['veskador loop'] / med['vesk -j 1']:.1f}x")
    cells += [f"{med['vesk -j 1'] / med[f'vesk -j {j}']:.1f}x" for j in jobs]
    print("| " + " | ".join(cells) + " |")
EOF
