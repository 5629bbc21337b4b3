#!/usr/bin/env bash
# Runs the fuzz harnesses of a VESK_FUZZ build, in parallel, for a fixed time.
#
#   fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]     (default: all three)
#
# Seeds come from the example files, packed copies of source files of this
# repository, hand-built streams (make_seeds) and every saved finding. The
# working corpus grows in BUILD_DIR/fuzz-work/HARNESS between runs. A finding
# (crash, sanitizer report, leak, timeout, memory limit) is copied into
# fuzz/regressions/ and printed in base64, and the script exits 1.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(decode round_trip tool)

work="$build/fuzz-work"
seeds="$work/seeds"
rm -rf "$seeds" "$work/artifacts" "$work/logs"
mkdir -p "$seeds" "$work/artifacts" "$work/logs"
"$build/fuzz/make_seeds" "$seeds/packed" "$seeds/plain" \
  "$here"/examples/*.PAK "$here/README.md" "$here"/unpack/*.cpp "$here"/front/*.cpp >/dev/null || exit 1
for f in "$here"/fuzz/regressions/*; do
  case "$(basename "$f")" in README.md) ;; *) cp "$f" "$seeds/packed/"; cp "$f" "$seeds/plain/" ;; esac
done

# Memory is bounded per process (rss) and per allocation (malloc). The
# sanitizer's own bookkeeping must not grow instead: its quarantine is kept
# small, and allocation stacks short, since every new shape of a recursively
# built tree is a new 30-frame stack kept for good (RSS climbed past 320 MB in
# four minutes with the defaults).
export ASAN_OPTIONS="quarantine_size_mb=32:malloc_context_size=10:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
common=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=320 -malloc_limit_mb=16 -print_final_stats=1)

pids=()
for h in "${harnesses[@]}"; do
  case "$h" in
    decode) args=(-max_len=20000 -dict="$here/fuzz/packed.dict"); seed="$seeds/packed" ;;
    round_trip) args=(-max_len=8192); seed="$seeds/plain" ;;
    tool) args=(-max_len=4096 -dict="$here/fuzz/packed.dict"); seed="$seeds/packed" ;;
    *) echo "unknown harness $h" >&2; exit 2 ;;
  esac
  mkdir -p "$work/$h"
  (
    TIMEFORMAT="%U %S"
    { time "$build/fuzz/${h}_fuzzer" "${common[@]}" "${args[@]}" -artifact_prefix="$work/artifacts/$h-" \
        "$work/$h" "$seed" >"$work/logs/$h.log" 2>&1; echo $? >"$work/logs/$h.status"; } 2>"$work/logs/$h.cpu"
  ) &
  pids+=($!)
done
wait "${pids[@]}"

failed=0
for h in "${harnesses[@]}"; do
  status=$(cat "$work/logs/$h.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/$h.log")
  read -r user sys <"$work/logs/$h.cpu"
  printf '%-10s status %s, %s executions, %s s CPU (user %s, sys %s), corpus %s files\n' "$h" "$status" "${runs:-?}" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$user" "$sys" "$(ls "$work/$h" | wc -l)"
  if [ "$status" != 0 ]; then
    failed=1
    echo "---- $h found something; its report:"
    grep -m 1 -A 30 -E '^==[0-9]+==ERROR|FINDING|runtime error|ERROR: libFuzzer' "$work/logs/$h.log"
    grep -E '^SUMMARY' "$work/logs/$h.log"
  fi
done

shopt -s nullglob
for artifact in "$work"/artifacts/*; do
  failed=1
  name="$(basename "$artifact" | cut -c1-40)"
  cp "$artifact" "$here/fuzz/regressions/$name"
  echo "---- saved as fuzz/regressions/$name ($(stat -c %s "$artifact") bytes); base64:"
  base64 -w 76 "$artifact" | head -n 200
done
exit $failed
