#!/usr/bin/env bash
# Cross-builds veskador.exe, vesk.exe and the C library vesk.dll (with its
# import library libvesk.dll.a) for 64-bit Windows with Debian's mingw-w64
# and prints the folder that holds them as its last line.
# Usage: scripts/build-windows.sh [BUILD-FOLDER]   (default: build-windows)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build-windows}
scripts/setup.sh cmake make g++-mingw-w64-x86-64-posix >&2
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVESK_WERROR=ON -DVESK_TESTS=OFF >&2
cmake --build "$build" -j "$(nproc)" --target veskador vesk vesk_shared >&2
cd "$build" && pwd
