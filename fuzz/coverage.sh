#!/usr/bin/env bash
# Line coverage of the libraries by the fuzz corpora: every harness replays
# its corpus (the working one of BUILD_DIR/work when there is one, else the
# committed fuzz/corpus) in a build instrumented for llvm-cov.
#
#   fuzz/coverage.sh [-b BUILD_DIR]      (build-fuzz)
#
# Writes BUILD_DIR/coverage/report.txt (per file), uncovered.txt (every line
# never run, by file) and html/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cov="$build/coverage"
harnesses=("${harnesses_all[@]}")
targets=()
for h in "${harnesses[@]}"; do targets+=("${h}_fuzzer"); done
cmake -S "$here" -B "$cov" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON -DVESK_TESTS=OFF \
  -DVESK_SANITIZE=undefined -DVESK_FUZZ_TRACE_CMP=OFF -DVESK_COVERAGE=ON >/dev/null
cmake --build "$cov" -j "$jobs" --target "${targets[@]}" >/dev/null
rm -rf "$cov/profiles"
mkdir -p "$cov/profiles"
for h in "${harnesses[@]}"; do
  corpus="$build/work/$h"
  [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ] || corpus="$here/fuzz/corpus/$h"
  LLVM_PROFILE_FILE="$cov/profiles/$h.profraw" "$cov/fuzz/${h}_fuzzer" -runs=0 -timeout=30 -rss_limit_mb=1024 \
    -malloc_limit_mb=64 "$corpus" >"$cov/profiles/$h.log" 2>&1
done
# The file services the run sequence goes through count as its code, wherever
# they live; the in-memory host beside them is the harness's world, not code
# under test.
sources=("$here/unpack" "$here/pack" "$here/front" "$here/host/host_files.cpp" "$here/cli")
# Each binary against its own profile: the harnesses define functions of the
# same name (the libFuzzer entry point, the checks' inline helpers) with other
# bodies, and a report over all five drops such functions' counts from all
# but one, which showed lines run by one harness as never run. A line counts
# as run when any harness ran it.
for h in "${harnesses[@]}"; do
  llvm-profdata merge -sparse "$cov/profiles/$h.profraw" -o "$cov/profiles/$h.profdata"
  llvm-cov show "$cov/fuzz/${h}_fuzzer" -instr-profile="$cov/profiles/$h.profdata" "${sources[@]}" -show-line-counts \
    | awk '/^\/.*:$/ { file = substr($0, 1, length($0) - 1); next }
           match($0, /^ *[0-9]+\| *[0-9.]+[kMG]?\|/) { split($0, f, "|"); gsub(/ /, "", f[1]); gsub(/ /, "", f[2]);
             text = $0; sub(/^[^|]*\|[^|]*\|/, "", text); print file "\t" f[1] "\t" (f[2] == "0" ? 0 : 1) "\t" text }' \
    >"$cov/profiles/$h.lines"
done
# FILE:LINE: text for every line no harness ran, and the totals per file.
awk -F '\t' '{ key = $1 ":" $2; if (!(key in ran)) { order[++n] = key; text[key] = $4; file[key] = $1; ran[key] = 0 }
               if ($3) ran[key] = 1 }
     END { for (i = 1; i <= n; i++) { k = order[i]; lines[file[k]]++; if (ran[k]) hit[file[k]]++; else print k ":" text[k] > "/dev/stderr" }
           for (f in lines) { printf "%-60s %6d %6d %7.2f%%\n", f, lines[f], lines[f] - hit[f], 100 * hit[f] / lines[f]; all += lines[f]; allhit += hit[f] }
           printf "%-60s %6d %6d %7.2f%%\n", "TOTAL (lines, never run, run)", all, all - allhit, 100 * allhit / all }' \
  "$cov"/profiles/*.lines 2>"$cov/uncovered.txt" | LC_ALL=C sort >"$cov/report.txt"
llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/merged.profdata"
objects=()
for h in "${harnesses[@]}"; do objects+=(-object "$cov/fuzz/${h}_fuzzer"); done
llvm-cov show "${objects[@]:1}" -instr-profile="$cov/merged.profdata" -format=html -output-dir="$cov/html" "${sources[@]}"
grep TOTAL "$cov/report.txt"
echo "per file: $cov/report.txt; lines never run: $cov/uncovered.txt ($(wc -l <"$cov/uncovered.txt")); html (all five binaries at once, counts as llvm-cov merges them): $cov/html/index.html"
