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
objects=()
for h in "${harnesses[@]}"; do
  corpus="$build/work/$h"
  [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ] || corpus="$here/fuzz/corpus/$h"
  LLVM_PROFILE_FILE="$cov/profiles/$h.profraw" "$cov/fuzz/${h}_fuzzer" -runs=0 -timeout=30 -rss_limit_mb=1024 \
    -malloc_limit_mb=64 "$corpus" >"$cov/profiles/$h.log" 2>&1
  objects+=(-object "$cov/fuzz/${h}_fuzzer")
done
llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/merged.profdata"
sources=("$here/unpack" "$here/pack" "$here/front" "$here/vesk")
llvm-cov report "${objects[@]:1}" -instr-profile="$cov/merged.profdata" "${sources[@]}" >"$cov/report.txt"
llvm-cov show "${objects[@]:1}" -instr-profile="$cov/merged.profdata" -format=html -output-dir="$cov/html" "${sources[@]}"
# Lines with a count of zero, as FILE:LINE: text.
llvm-cov show "${objects[@]:1}" -instr-profile="$cov/merged.profdata" "${sources[@]}" -show-line-counts \
  | awk '/^\/.*:$/ { file = substr($0, 1, length($0) - 1); next }
         match($0, /^ *([0-9]+)\| *0\|/) { split($0, f, "|"); gsub(/ /, "", f[1]); print file ":" f[1] ":" f[3] }' \
  >"$cov/uncovered.txt"
tail -n 1 "$cov/report.txt"
echo "per file: $cov/report.txt; lines never run: $cov/uncovered.txt ($(wc -l <"$cov/uncovered.txt")); html: $cov/html/index.html"
