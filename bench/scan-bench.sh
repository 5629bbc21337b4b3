#!/usr/bin/env bash
# Finding packed files inside other files: `vesk scan` on a FAT12 floppy
# image and on a large image of mixed files, found / missed / false against
# where the packed files were put, and the speed of the scan beside `cat` to
# /dev/null and `grep -c` on the same file.
#
#   bench/scan-bench.sh [OUTDIR] [CORPUS]
#
#   OUTDIR  build, images and results.txt (default /tmp/vesk-scan-bench; the
#           large images are removed at the end)
#   CORPUS  the folder of files to mix in (see bench/corpus.sh: default /tmp/vesk-corpus)
#
# Environment: RUNS (timed runs of each command, median taken; default 5),
# SIZE_MB (the large image's size, default 700).
#
# The floppy: 1.44 MB made by mkfs.fat, packed files (`vesk pack` of pieces
# of the corpus) copied on by mcopy, one deleted with mdel and left as it
# is, one deleted and its first clusters reused by a smaller file, and one
# fragmented: copied into the hole another deleted file left and on after
# the next file. What should be found is read from the image itself: a
# packed file whose bytes all lie in a row is expected whole at that offset;
# one whose first 512 bytes (a cluster) do but not the rest, damaged there;
# one whose first cluster is gone, nowhere.
#
# The large image: corpus files, packed copies of them, packed small files
# and random data, in a seeded random order; every packed file put there is
# expected whole at its offset. The same image without the packed files is
# the case of data that holds none: there the scan should run at least half
# as fast as cat. Speeds are MB/s (10^6 bytes) of the median wall time, the
# file in the page cache (read once before); grep's and vesk's output go to
# a pipe (GNU grep writing to /dev/null stops at its first match).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${1:-/tmp/vesk-scan-bench}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-700}

"$repo/scripts/setup.sh" cmake g++ dosfstools mtools python3 >&2

[ -n "${2:-}" ] && CORPUS=$2
. "$here/corpus.sh"

echo "== Release build in $out/build" >&2
mkdir -p "$out"
cmake -S "$repo" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build "$out/build" -j 4 --target vesk >&2
vesk=$out/build/vesk
work=$out/work
rm -rf "$work"
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)

echo "== the floppy" >&2
# Pieces of the corpus, packed under DOS names: NAME SIZE, in the order copied.
piece() {  # NAME SIZE SKIP: SIZE bytes of the corpus's files from SKIP on, packed as NAME
  python3 -c 'import glob, sys
data = b"".join(open(f, "rb").read() for f in sorted(glob.glob(sys.argv[1] + "/*")))
sys.stdout.buffer.write(data[int(sys.argv[3]):int(sys.argv[3]) + int(sys.argv[2])])' "$corpus" "$2" "$3" >"$work/$1"
  "$vesk" pack -f -n "$1" -o "$work/${1%.*}.PAK" "$work/$1" >/dev/null
}
piece README.TXT 6000 0
piece HOLE.TXT 20000 100000
piece NEXT.TXT 30000 300000
piece KEPT.TXT 40000 700000
piece REUSED.TXT 60000 1200000
piece LAST.TXT 50000 2000000
piece FRAG.TXT 150000 3000000
piece SMALL.TXT 2000 5000000
img=$work/floppy.img
"$mkfs" -C "$img" 1440 >/dev/null
for f in README HOLE NEXT KEPT REUSED LAST; do mcopy -i "$img" "$work/$f.PAK" "::$f.PAK"; done
mdel -i "$img" ::HOLE.PAK
mcopy -i "$img" "$work/FRAG.PAK" ::FRAG.PAK   # fills HOLE's clusters, then on after LAST
mdel -i "$img" ::REUSED.PAK
mcopy -i "$img" "$work/SMALL.PAK" ::SMALL.PAK # in REUSED's first clusters
mdel -i "$img" ::KEPT.PAK                     # deleted, its clusters left as they are

# Found / missed / false of one scan against what was put there.
judge() {  # IMAGE JSON EXPECTED(one "offset status name" a line)
  python3 - "$@" <<'EOF'
import json, sys
image, scan, expected = sys.argv[1:4]
want = {}
for line in open(expected):
    offset, status, name = line.split()
    want[int(offset)] = (status, name)
finds = [f for f in json.load(open(scan)) if f["depth"] == 0]
found = missed = false = wrong = 0
seen = {f["offset"]: f for f in finds}
for offset, (status, name) in want.items():
    f = seen.get(offset)
    if f is None:
        missed += 1
    elif f["status"] == status or (status == "damaged" and f["status"] != "whole"):
        found += 1
    else:
        wrong += 1
false = sum(1 for f in finds if f["offset"] not in want)
print(f"{len(want)} to be found, {found} found, {missed} missed, {wrong} found with another status, {false} false")
EOF
}

# What the floppy should show: each packed file, by its bytes on the image.
python3 - "$img" "$work" >"$work/floppy.expected" <<'EOF'
import sys, os
image = open(sys.argv[1], "rb").read()
for name in ["README", "HOLE", "NEXT", "KEPT", "REUSED", "LAST", "FRAG", "SMALL"]:
    packed = open(os.path.join(sys.argv[2], name + ".PAK"), "rb").read()
    whole = image.find(packed)
    if whole >= 0:
        print(whole, "whole", name)
        continue
    start = image.find(packed[:512])
    if start >= 0:
        print(start, "damaged", name)
EOF
"$vesk" scan --json "$img" >"$work/floppy.json" 2>"$work/floppy.err" || true
"$vesk" scan "$img" >"$work/floppy.txt" 2>>"$work/floppy.err" || true
floppy_line=$(judge "$img" "$work/floppy.json" "$work/floppy.expected")

echo "== the ${size_mb} MB images" >&2
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  "$vesk" pack -f -n "$(basename "$f" | cut -c1-8 | tr a-z A-Z).PAK" -o "$work/corpus-$(basename "$f").pak" "$f" \
    >/dev/null
done
python3 - "$corpus" "$work" "$size_mb" "$vesk" <<'EOF'
import os, random, subprocess, sys
corpus, work, size_mb, vesk = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rng = random.Random(25)
plain = [os.path.join(corpus, f) for f in sorted(os.listdir(corpus)) if os.path.isfile(os.path.join(corpus, f))]
packed = [os.path.join(work, f) for f in sorted(os.listdir(work)) if f.startswith("corpus-")]
# Small packed files, as on floppies: pieces of the corpus packed one by one.
small = []
for i in range(200):
    src = open(rng.choice(plain), "rb").read()
    n = rng.randint(100, 200000)
    at = rng.randint(0, max(0, len(src) - n))
    path = os.path.join(work, f"small{i}.bin")
    open(path, "wb").write(src[at:at + n])
    subprocess.run([vesk, "pack", "-f", "-n", f"S{i}.BIN", "-o", path + ".pak", path], check=True,
                   stdout=subprocess.DEVNULL)
    small.append(path + ".pak")
total = size_mb * 1000 * 1000
with open(os.path.join(work, "mixed.img"), "wb") as mixed, open(os.path.join(work, "clean.img"), "wb") as clean, \
        open(os.path.join(work, "mixed.expected"), "w") as expected:
    while mixed.tell() < total:
        kind = rng.random()
        if kind < 0.3:
            data = open(rng.choice(plain), "rb").read()
        elif kind < 0.5:
            data = os.urandom(rng.randint(1, 8) << 20)
        else:
            chosen = rng.choice(packed if kind < 0.6 else small)
            data = open(chosen, "rb").read()
            expected.write(f"{mixed.tell()} whole {os.path.basename(chosen)}\n")
            mixed.write(data)
            # The clean image gets as many bytes of the corpus in its place.
            filler = open(rng.choice(plain), "rb").read()
            clean.write((filler * (len(data) // max(1, len(filler)) + 1))[:len(data)])
            continue
        # Not aligned: a few random bytes between pieces.
        data += os.urandom(rng.randint(0, 4095))
        mixed.write(data)
        clean.write(data)
EOF
for f in mixed clean; do
  "$vesk" scan --json "$work/$f.img" >"$work/$f.json" 2>"$work/$f.err" || true
done
: >"$work/clean.expected"
mixed_line=$(judge "$work/mixed.img" "$work/mixed.json" "$work/mixed.expected")
clean_line=$(judge "$work/clean.img" "$work/clean.json" "$work/clean.expected")

echo "== speed, median of $runs runs" >&2
speed() {  # FILE: the table rows for cat, grep -c and vesk scan
  python3 - "$1" "$runs" "$vesk" <<'EOF'
import os, statistics, subprocess, sys, time
path, runs, vesk = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = os.path.getsize(path)
# grep's output goes to a pipe: to /dev/null it stops at the first match.
commands = [("cat FILE > /dev/null", ["cat", path], subprocess.DEVNULL),
            ("grep -c 'Packed File ' FILE, to a pipe", ["grep", "-c", "Packed File ", path], subprocess.PIPE),
            ("vesk scan FILE, to a pipe", [vesk, "scan", path], subprocess.PIPE)]
subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # into the page cache
rows = {}
for name, argv, output in commands:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=output, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    rows[name] = statistics.median(times)
cat = rows["cat FILE > /dev/null"]
for name, t in rows.items():
    print(f"| {os.path.basename(path)} | {name} | {t:.3f} s | {size / t / 1e6:,.0f} MB/s | {t / cat:.2f} |")
EOF
}
{
  echo "floppy (1.44 MB, 8 packed files copied, 2 of them overwritten since): $floppy_line"
  echo "mixed image (${size_mb} MB): $mixed_line"
  echo "clean image (${size_mb} MB, no packed file): $clean_line"
  echo
  echo "| file | command | median | speed | time / cat's |"
  echo "|---|---|---:|---:|---:|"
  speed "$work/clean.img"
  speed "$work/mixed.img"
  echo
  echo "vesk scan of the floppy:"
  cat "$work/floppy.txt"
  sed 's/^/  /' "$work/floppy.err"
} | tee "$out/results.txt"
rm -f "$work/mixed.img" "$work/clean.img"
