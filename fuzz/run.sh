#!/usr/bin/env bash
# Builds the fuzz harnesses, runs them all in parallel for a fixed time, and
# replays every input they kept under AddressSanitizer.
#
#   fuzz/run.sh [-b BUILD_DIR] [-a ASAN_BUILD_DIR] [-w WORKERS] [SECONDS] [HARNESS...]
#
# SECONDS defaults to 60, the harnesses to all six, WORKERS (fuzzing
# processes per harness, sharing its working corpus) to 1. The fuzzing build
# (BUILD_DIR/fast, BUILD_DIR defaults to build-fuzz) has UndefinedBehavior-
# Sanitizer alone and no comparison tracing: several times faster. Each input
# it adds to a corpus is then run once through the full AddressSanitizer +
# UndefinedBehaviorSanitizer build (BUILD_DIR/asan, or an existing VESK_FUZZ
# build given with -a), so memory errors are still caught on every input kept.
#
# Seeds: the committed corpus fuzz/corpus/HARNESS, every saved finding, and
# what make_seeds writes (example files, packed copies of sources, hand-built
# streams). Working corpora grow in BUILD_DIR/work/HARNESS between runs. A
# finding (crash, sanitizer report, leak, timeout, memory limit, or an input
# the replay fails on) is copied into fuzz/regressions/ and printed in base64,
# and the script exits 1. The last lines are one per harness:
#   NAME: EXECUTIONS executions, RATE per second
# the rate counted per second of processor time the harness used.
set -uo pipefail
asan=""
workers=1
extra_options="a:w:"
extra_option() {
  case "$1" in
    a) asan=$(realpath -m "$2") ;;
    w) [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "-w needs a count of processes, not '$2'" >&2; exit 2; }; workers=$2 ;;
  esac
}
source "$(dirname "$0")/common.sh"
set -- "${args[@]}"
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=("${harnesses_all[@]}")
for h in "${harnesses[@]}"; do
  [[ " ${harnesses_all[*]} " == *" $h "* ]] || { echo "unknown harness $h (known: ${harnesses_all[*]})" >&2; exit 2; }
done
targets=()
for h in "${harnesses[@]}"; do targets+=("${h}_fuzzer"); done

# Configures every time (cmake refuses a folder made from another tree, which
# would otherwise build stale sources); builds only what fuzzing needs.
build_tree() {
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON \
    -DVESK_TESTS=OFF "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" make_seeds >/dev/null || return 1
}
fast="$build/fast"
build_tree "$fast" -DVESK_SANITIZE=undefined -DVESK_FUZZ_TRACE_CMP=OFF || { echo "fuzz build failed" >&2; exit 2; }
if [ -z "$asan" ]; then
  asan="$build/asan"
  build_tree "$asan" -DVESK_SANITIZE=address,undefined || { echo "fuzz build failed" >&2; exit 2; }
else
  cmake --build "$asan" -j "$jobs" --target "${targets[@]}" >/dev/null || { echo "fuzz build failed" >&2; exit 2; }
fi

work="$build/work"
seeds="$work/seeds"
rm -rf "$seeds" "$work/artifacts" "$work/logs"
mkdir -p "$seeds" "$work/artifacts" "$work/logs"
"$fast/fuzz/make_seeds" "$seeds" "$here"/examples/*.PAK "$here/README.md" "$here"/unpack/*.cpp "$here"/front/*.cpp \
  >/dev/null || exit 2
for f in "$here"/fuzz/regressions/*; do
  case "$(basename "$f")" in README.md) ;; *) for d in "$seeds"/*; do cp "$f" "$d/"; done ;; esac
done

# Memory is bounded per process (rss) and per allocation (malloc). Under
# AddressSanitizer its own bookkeeping must not grow instead: the quarantine
# is kept small, and allocation stacks short, since every new shape of a
# recursively built tree is a new stack kept for good.
export ASAN_OPTIONS="quarantine_size_mb=32:malloc_context_size=10:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
common=(-timeout=10 -rss_limit_mb=320 -malloc_limit_mb=16)

# Per harness: its seeds, then libFuzzer options. The round trip takes files
# beyond the 8 KB the encoder's first blocks hold; the tool decodes its whole
# input (up to 8191 bytes per 19 bits), so its inputs stay short.
seed_of() { case "$1" in decode | tool) echo packed ;; round_trip) echo plain ;; host | sizes | scan) echo "$1" ;; esac; }
args_of() {
  case "$1" in
    decode | host | sizes) echo "-max_len=20000 -dict=$here/fuzz/packed.dict" ;;
    round_trip) echo "-max_len=65536" ;;
    tool | scan) echo "-max_len=4096 -dict=$here/fuzz/packed.dict" ;;
  esac
}

pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h"
  ls "$work/$h" | sort >"$work/logs/$h.before"
  corpus_seeds=()
  [ -d "$here/fuzz/corpus/$h" ] && corpus_seeds=("$here/fuzz/corpus/$h")
  # Workers of one harness share its working corpus: each reloads what the
  # others added.
  for w in $(seq "$workers"); do
    (
      TIMEFORMAT="%U %S"
      # shellcheck disable=SC2046
      { time "$fast/fuzz/${h}_fuzzer" "${common[@]}" $(args_of "$h") -max_total_time="$seconds" -print_final_stats=1 \
          -artifact_prefix="$work/artifacts/$h-$w-" "$work/$h" "$seeds/$(seed_of "$h")" "${corpus_seeds[@]}" \
          >"$work/logs/$h.$w.log" 2>&1; echo $? >"$work/logs/$h.$w.status"; } 2>"$work/logs/$h.$w.cpu"
    ) &
    pids+=($!)
  done
done
failed=0
wait "${pids[@]}"

# Every input a harness kept this time, once through the AddressSanitizer
# build; a batch that fails is gone through one input at a time, to name it.
for h in "${harnesses[@]}"; do
  ls "$work/$h" | sort | comm -13 "$work/logs/$h.before" - >"$work/logs/$h.new"
  replay() { (cd "$work/$h" && "$asan/fuzz/${h}_fuzzer" "${common[@]}" "$@" >>"$work/logs/$h.replay.log" 2>&1); }
  while read -r -a batch; do
    replay "${batch[@]}" && continue
    for input in "${batch[@]}"; do
      replay "$input" || cp "$work/$h/$input" "$work/artifacts/$h-replay-$input"
    done
  done < <(xargs -n 200 <"$work/logs/$h.new")
done

for h in "${harnesses[@]}"; do
  for w in $(seq "$workers"); do
    log="$work/logs/$h.$w.log"
    [ "$(cat "$work/logs/$h.$w.status")" = 0 ] && continue
    failed=1
    echo "---- $h (worker $w) found something; its report:"
    grep -m 1 -A 30 -E '^==[0-9]+==ERROR|FINDING|runtime error|ERROR: libFuzzer' "$log"
    grep -E '^SUMMARY' "$log"
  done
done
shopt -s nullglob
for artifact in "$work"/artifacts/*; do
  failed=1
  name="$(basename "$artifact" | cut -c1-40)"
  cp "$artifact" "$here/fuzz/regressions/$name"
  echo "---- saved as fuzz/regressions/$name ($(stat -c %s "$artifact") bytes); base64:"
  case "$name" in *-replay-*) grep -m 1 -A 30 -E '^==[0-9]+==ERROR|FINDING|runtime error' "$work/logs/${name%%-replay-*}.replay.log" ;; esac
  base64 -w 76 "$artifact" | head -n 200
done

# The rate is per second of the harness's own processor time: on a machine
# shared with other work, the wall-clock rate libFuzzer prints is lower.
for h in "${harnesses[@]}"; do
  runs=0 cpu=0
  for w in $(seq "$workers"); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/$h.$w.log")
    read -r user sys <"$work/logs/$h.$w.cpu"
    runs=$((runs + ${n:-0}))
    cpu=$(awk -v c="$cpu" -v u="$user" -v s="$sys" 'BEGIN { print c + u + s }')
  done
  echo "$h: $workers worker(s), $(awk -v c="$cpu" 'BEGIN { printf "%.0f", c }') processor seconds" >&2
  rate=$(awk -v n="$runs" -v t="$cpu" 'BEGIN { print (t > 0 ? int(n / t) : "?") }')
  echo "$h: $runs executions, $rate per second"
done
exit $failed
