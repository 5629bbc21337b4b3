#!/usr/bin/env bash
# Replaces the committed corpus fuzz/corpus/HARNESS with the smallest set of
# the working corpus's inputs of at most MAX_BYTES that covers what they
# cover (libFuzzer's merge), for every harness with a working corpus.
#
#   fuzz/keep_corpus.sh [-b BUILD_DIR] [MAX_BYTES]     (build-fuzz, 2048)
#
# The ordinary tests replay the committed corpus (fuzz_regression_tests), so
# it stays small: large inputs cost test time and repository space.
set -euo pipefail
source "$(dirname "$0")/common.sh"
max=${args[0]:-2048}
for dir in "$build"/work/*/; do
  h=$(basename "$dir")
  fuzzer="$build/fast/fuzz/${h}_fuzzer"
  [ -x "$fuzzer" ] || continue
  small=$(mktemp -d)
  find "$dir" -maxdepth 1 -type f -size -"$((max + 1))"c -exec cp {} "$small/" \;
  find "$here/fuzz/corpus/$h" -maxdepth 1 -type f -size -"$((max + 1))"c -exec cp {} "$small/" \; 2>/dev/null || true
  rm -rf "$here/fuzz/corpus/$h.new"
  mkdir -p "$here/fuzz/corpus/$h.new"
  "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=320 -malloc_limit_mb=16 "$here/fuzz/corpus/$h.new" "$small" >/dev/null 2>&1
  rm -rf "$small" "$here/fuzz/corpus/$h"
  mv "$here/fuzz/corpus/$h.new" "$here/fuzz/corpus/$h"
  echo "$h: $(ls "$here/fuzz/corpus/$h" | wc -l) inputs, $(cat "$here/fuzz/corpus/$h"/* | wc -c) bytes"
done
