#!/usr/bin/env bash
# What recovery gives back after bad sectors: bench/recover_bench over the
# corpus, one zeroed 512-byte sector at random places in each packed file,
# then two and four, with the bad sectors given (as a map would) and found
# (as zero runs), beside what a plain decode keeps before its first wrong
# byte. Every byte marked recovered is checked against the original; the
# script fails if one is wrong.
#
#   bench/recover-bench.sh [OUTDIR] [CORPUS]
#
#   OUTDIR  the build and table.md (default /tmp/vesk-recover-bench)
#   CORPUS  the folder of files (see bench/corpus.sh: default /tmp/vesk-corpus)
#
# Environment: TRIALS (places per file and sector count, default 200),
# SECTORS (default 1,2,4), THREADS (default 4), SEED (default 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${1:-/tmp/vesk-recover-bench}

[ -n "${2:-}" ] && CORPUS=$2
. "$here/corpus.sh"

echo "== Release build in $out/build" >&2
mkdir -p "$out"
cmake -S "$repo" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON -DVESK_TESTS=OFF >/dev/null
cmake --build "$out/build" -j 4 --target recover_bench >&2
files=()
for f in "$corpus"/*; do [ -f "$f" ] && files+=("$f"); done
echo "== ${TRIALS:-200} trials per file and sector count, ${THREADS:-4} threads" >&2
TRIALS=${TRIALS:-200} SECTORS=${SECTORS:-1,2,4} THREADS=${THREADS:-4} SEED=${SEED:-1} \
  "$out/build/bench/recover_bench" "${files[@]}" | tee "$out/table.md"
