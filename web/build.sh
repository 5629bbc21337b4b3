#!/usr/bin/env bash
# Builds the browser page into build-web/ with Debian's emscripten, from the
# same decoder and encoder sources as the programs. The result is one
# self-contained index.html (style, scripts and the WebAssembly inside) for
# any static web server, or opened straight from disk. Prints its path as
# the last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$here/build-web}"
out=$(cd "${1:-$here/build-web}" && pwd)
"$here/scripts/setup.sh" emscripten nodejs >/dev/null
# The -O2 link runs the optimiser under node, which must find the acorn
# module of Debian's emscripten even when another node is installed.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mkdir -p "$out/obj" "$out/include/vesk"

# The C header's version macros, as the CMake build writes them.
version=$("$here/scripts/project-version.sh")
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@PROJECT_VERSION_PATCH@/$patch/" -e "s/@PROJECT_VERSION@/$version/" \
  "$here/capi/version.h.in" >"$out/include/vesk/version.h.new"
cmp -s "$out/include/vesk/version.h.new" "$out/include/vesk/version.h" 2>/dev/null &&
  rm "$out/include/vesk/version.h.new" || mv "$out/include/vesk/version.h.new" "$out/include/vesk/version.h"

# The thread pool comes along for the encoder; with no threads in the page it
# starts no worker and the chunks are parsed on the calling thread. The
# digests come along for the inspector, which hashes only when asked.
sources=("$here"/unpack/*.cpp "$here"/digest/*.cpp "$here"/pack/*.cpp "$here/host/thread_pool.cpp" "$here/capi/callback_io.cpp"
  "$here/web/binding.cpp")
flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -fwasm-exceptions
  -I"$here/unpack" -I"$here/digest" -I"$here/pack" -I"$here/host" -I"$here/capi" -I"$here/capi/include" -I"$out/include")
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$here/unpack" "$here/digest" "$here/pack" "$here/host" "$here/capi" -name '*.hpp' -newer "$obj" | head -n 1)" ]; then
    em++ "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
  # At most eight compilers at once.
  if [ ${#pids[@]} -ge 8 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

# The WebAssembly inside the module's script, so there is no .wasm to fetch;
# that script and the Worker's, the page's script and its style inside the
# page.
em++ -O2 -fwasm-exceptions "${objects[@]}" -o "$out/obj/vesk-module.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createVeskModule -sENVIRONMENT=web,worker \
  -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_RUNTIME_METHODS=ccall

# The page's policy allows its inline scripts and style by their hashes,
# computed here from the texts as they go in.
python3 - "$here/web" "$out/obj/vesk-module.js" "$out/index.html" <<'END'
import base64
import hashlib
import sys
from pathlib import Path
web, module, page = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])

def inline(name, text):
    # The raw text of a <script> or <style> element ends at its first
    # closing tag, and "<!--" in a script changes how it is parsed.
    for mark in ("</script", "</style", "<!--"):
        if mark in text.lower():
            sys.exit(f"web/build.sh: {name} holds '{mark}' and cannot go inside the page")
    return text

def allowed(text):
    # A CSP hash source: of the element's text as the browser reads it (UTF-8).
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"

read = lambda name: inline(name, (web / name).read_text())
html = (web / "index.html").read_text()
style = "\n" + read("page.css")
script = "\n" + read("page.js")
parts = {
    '<link rel="stylesheet" href="page.css">': "<style>" + style + "</style>",
    # The Worker's text is data (type text/plain) that page.js starts from a
    # blob: URL, which worker-src allows; it never runs in the page itself.
    '<script src="page.js"></script>':
        '<script type="text/plain" id="worker-code">\n' + inline("the module", module.read_text()) + "\n"
        + read("worker.js") + "</script>\n<script>" + script + "</script>",
    "SCRIPT-HASHES": allowed(script),
    "STYLE-HASHES": allowed(style),
}
for tag, text in parts.items():
    if html.count(tag) != 1:
        sys.exit(f"web/build.sh: web/index.html must hold {tag} once")
    html = html.replace(tag, text)
page.write_text(html)
END
echo "$out/index.html"
