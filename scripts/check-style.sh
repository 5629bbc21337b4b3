#!/usr/bin/env bash
# Checks the C++ code: its layout against .clang-format, and the library and
# program code with clang-tidy (.clang-tidy), using the compile commands of a
# build. Any finding fails the run.
#
#   scripts/check-style.sh [BUILD_DIR]      (default build-test)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=$(cd "${1:-build-test}" && pwd)
jobs=${JOBS:-$(nproc)}

# The folders clang-tidy reads: every folder of library and program code. The
# tests, fuzz harnesses and benchmarks are left to the compilers' warnings.
tidy_folders=(digest host unpack pack front restore recover scan cli capi)


for folder in "${tidy_folders[@]}"; do
  [ -d "$folder" ] || { echo "check-style.sh: no folder $folder: update tidy_folders" >&2; exit 1; }
done
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style.sh: $build/compile_commands.json is missing: configure that build with CMake first" >&2
  exit 1
fi

echo "== clang-format"
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror ||
  { echo "check-style.sh: format the files above with clang-format -i" >&2; exit 1; }

echo "== clang-tidy over ${tidy_folders[*]}"
folders=$(IFS='|'; echo "${tidy_folders[*]}")
under="^$(printf '%s' "$here" | sed 's/[][\.*^$+?(){}|]/\\&/g')/($folders)/"
# run-clang-tidy prints each command it starts and clang's count of the
# warnings it suppressed; only the findings are worth reading.
set +e
run-clang-tidy -p "$build" -j "$jobs" -quiet -header-filter="$under" "$under" 2>&1 |
  sed -e 's/\x1b\[[0-9;]*m//g' | grep -v -E '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? generated\.$)'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "check-style.sh: clang-tidy found the problems above" >&2
  exit 1
fi
echo "== style checks passed"
