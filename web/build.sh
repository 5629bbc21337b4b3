#!/usr/bin/env bash
# Builds the browser page into build-web/ with Debian's emscripten, from the
# same decoder and encoder sources as the programs. The result is a folder of
# static files; serve it from any static web server. Prints the path of
# index.html as its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$here/build-web}"
out=$(cd "${1:-$here/build-web}" && pwd)
"$here/scripts/setup.sh" emscripten nodejs >/dev/null
# The -O2 link runs the optimiser under node, which must find the acorn
# module of Debian's emscripten even when another node is installed.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mkdir -p "$out/obj"

sources=("$here"/unpack/*.cpp "$here"/pack/*.cpp "$here/lib/callback_io.cpp" "$here/web/binding.cpp")
flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -fwasm-exceptions
  -I"$here/unpack" -I"$here/pack" -I"$here/lib" -I"$here/lib/include")
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$here/unpack" "$here/pack" "$here/lib" -name '*.hpp' -newer "$obj" | head -n 1)" ]; then
    em++ "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
  # At most eight compilers at once.
  if [ ${#pids[@]} -ge 8 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

# One file: the Worker loads it with importScripts, with the WebAssembly
# inside, so the page needs no fetch of a separate .wasm.
em++ -O2 -fwasm-exceptions "${objects[@]}" -o "$out/vesk-module.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createVeskModule -sENVIRONMENT=web,worker \
  -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_RUNTIME_METHODS=ccall

cp "$here/web/index.html" "$here/web/page.css" "$here/web/page.js" "$here/web/worker.js" "$out/"
echo "$out/index.html"
