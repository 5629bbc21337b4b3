#!/usr/bin/env bash
# Cross-builds everything for Windows (-Werror) and runs the whole ctest
# suite under wine, in a wine prefix of its own.
# Usage: scripts/test-windows.sh [BUILD-FOLDER]   (default: build-wine)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build-wine}
scripts/setup.sh cmake make googletest g++-mingw-w64-x86-64-posix wine wine64
export WINEPREFIX="$here/$build/wine-prefix" WINEDEBUG=-all LANG=C.UTF-8
mkdir -p "$WINEPREFIX"
# The prefix is made on the first start; its services are started here with
# nothing inherited, since they outlive the programs that start them and
# would hold the test runner's pipes open. A persistent server spares each
# test program the start-up.
if ! wine wineboot --init </dev/null >/dev/null 2>&1; then
  echo "== skipped: wine cannot start here (wine wineboot --init failed)"
  exit 0
fi
wineserver --persistent </dev/null >/dev/null 2>&1 || true  # already running after wineboot: made persistent
trap 'wineserver --kill </dev/null >/dev/null 2>&1 || true' EXIT
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVESK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
# Under a full machine wine now and then fails to start a test program: it
# ends at once with no output at all (seen once, 0.01 s, on a test that
# passes on every other run). The tests that failed are run once more, alone,
# after the first report, which stays in the log; the stage fails only on a
# test that fails twice.
if ! ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300; then
  echo "== under wine: the tests that failed, once more"
  ctest --test-dir "$build" --output-on-failure --timeout 300 --rerun-failed
fi
