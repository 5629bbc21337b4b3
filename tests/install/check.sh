#!/usr/bin/env bash
# What `cmake --install` puts in a prefix, used as another project would:
#   check.sh install|layout|pkg-config|find-package|magic|python|python-staged
# and the Python package of the build folder and of `pip install .`:
#   check.sh python-build|pip
# Environment: BUILD (the build folder), PREFIX (a scratch prefix inside it),
# LIBDIR (the library folder under it: lib, or lib/x86_64-linux-gnu in a
# Debian package build), SOURCE (the project), VERSION, CC, SANITIZE (the
# build's sanitizers, if any), PYTHON (the interpreter the build asks where
# modules go), PYTHON_DIR (the package's folder under the prefix, when the
# build names it).
set -euo pipefail
work=$(mktemp -d "$BUILD/install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A sanitized library needs the sanitizers' run-time in the program, the
# C++ parts included although the program is C.
compile_flags=() link_flags=()
if [ -n "${SANITIZE:-}" ]; then
  compile_flags=("-fsanitize=$SANITIZE")
  link_flags=("-fsanitize=$SANITIZE" -fsanitize-link-c++-runtime -lstdc++)
fi
examples=(AB.PAK R.PAK)

fail() { echo "FAIL: $*" >&2; exit 1; }

# Where the package is installed under a prefix: as the install asks it.
# Where the package goes under the prefix $1: the folder the build names
# (PYTHON_DIR, as a Debian package build does), else the one the interpreter
# is asked for, as the install step does.
python_dir() {
  if [ -n "${PYTHON_DIR:-}" ]; then echo "$PYTHON_DIR"; else "$PYTHON" "$SOURCE/python/install_dir.py" "$1"; fi
}

# The module's tests, with the package found in $1, veskador $2 and the C
# header in the folders $3.
# Python itself is not sanitized: a sanitized library needs the run-time
# preloaded (clang's holds both sanitizers; gcc's come apart), and Python
# frees not all it holds at exit, which is no leak of ours.
run_python_tests() {
  local preload=()
  if [ -n "${SANITIZE:-}" ]; then
    if [ "$CC" = clang ]; then
      preload=("$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
    else
      [[ $SANITIZE == *address* ]] && preload+=("$(gcc -print-file-name=libasan.so)")
      [[ $SANITIZE == *undefined* ]] && preload+=("$(gcc -print-file-name=libubsan.so)")
    fi
    export LD_PRELOAD="${preload[*]}" ASAN_OPTIONS=detect_leaks=0
  fi
  PYTHONPATH="$1" VESK_EXAMPLES="$SOURCE/examples" VESK_VERSION="$VERSION" VESKADOR="$2" VESK_INCLUDE="$3" \
    pytest-3 -q -p no:cacheprovider "$SOURCE/python/test_vesk.py"
}

# Runs a restore program on each example in a fresh folder and compares
# what it made with what the installed veskador makes.
compare_with_veskador() {
  local program=$1 ours theirs
  for example in "${examples[@]}"; do
    ours=$work/$(basename "$program").$example theirs=$work/veskador.$example
    mkdir -p "$ours" "$theirs"
    (cd "$ours" && "$program" "$SOURCE/examples/$example" >/dev/null)
    "$PREFIX/bin/veskador" "$SOURCE/examples/$example" "$theirs" >/dev/null
    [ -n "$(ls "$ours")" ] || fail "$program made nothing from $example"
    diff -r "$ours" "$theirs" || fail "$program on $example"
  done
}

case $1 in
  install)
    rm -rf "$PREFIX"
    cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
    ;;
  layout)
    for file in bin/veskador bin/vesk include/vesk/vesk.h include/vesk/version.h "$LIBDIR/libvesk.a" \
                "$LIBDIR/libvesk.so" "$LIBDIR/libvesk.so.$VERSION" "$LIBDIR/pkgconfig/vesk.pc" \
                "$LIBDIR/cmake/vesk/veskConfig.cmake" "$LIBDIR/cmake/vesk/veskConfigVersion.cmake" \
                "$(python_dir "$PREFIX")"/vesk/{__init__.py,py.typed} share/vesk/vesk.magic share/mime/packages/vesk.xml \
                share/man/man1/veskador.1 share/man/man1/vesk.1 share/man/man3/libvesk.3 \
                share/bash-completion/completions/vesk share/zsh/vendor-completions/_vesk \
                share/fish/vendor_completions.d/vesk.fish; do
      [ -e "$PREFIX/$file" ] || fail "$file is not installed"
    done
    soname=$(objdump -p "$PREFIX/$LIBDIR/libvesk.so" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = libvesk.so.1 ] || fail "SONAME is '$soname'"
    [ "$(readlink "$PREFIX/$LIBDIR/libvesk.so.1")" = "libvesk.so.$VERSION" ] || fail "libvesk.so.1 link"
    # Only the C interface is exported.
    others=$(nm -D --defined-only "$PREFIX/$LIBDIR/libvesk.so" | awk '{ print $3 }' | grep -v '^vesk_' || true)
    [ -z "$others" ] || fail "exported besides the C interface: $others"
    # The library installs no signal handler: it does not even link the calls.
    handlers=$(nm -D --undefined-only "$PREFIX/$LIBDIR/libvesk.so" | awk '{ print $2 }' | grep -E '^(sigaction|signal)@' || true)
    [ -z "$handlers" ] || fail "the library links $handlers"
    "$PREFIX/bin/vesk" --version | grep -qx "vesk $VERSION" || fail "vesk --version is not $VERSION"
    for page in man1/veskador.1 man1/vesk.1 man3/libvesk.3; do
      grep -q "^\.TH .* \"veskador $VERSION\"" "$PREFIX/share/man/$page" || fail "$page is not of $VERSION"
    done
    pc_version=$(PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig" pkg-config --modversion vesk)
    [ "$pc_version" = "$VERSION" ] || fail "vesk.pc says $pc_version"
    ;;
  pkg-config)
    # The header alone must compile as C99 and as C++.
    export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
    read -ra cflags <<<"$(pkg-config --cflags vesk)"
    read -ra libs <<<"$(pkg-config --libs vesk)"
    echo '#include <vesk/vesk.h>' | c++ -x c++ -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only "${cflags[@]}" -
    "$CC" -std=c99 -Wall -Wextra -Wpedantic -Werror "${compile_flags[@]}" "${cflags[@]}" \
      "$SOURCE/examples/restore.c" "${libs[@]}" "${link_flags[@]}" -o "$work/restore"
    LD_LIBRARY_PATH="$PREFIX/$LIBDIR" compare_with_veskador "$work/restore"
    # A failure is one line, the unpacker's words in brackets.
    head -c -2 "$SOURCE/examples/AB.PAK" >"$work/CUT.PAK"
    status=0
    (cd "$work" && LD_LIBRARY_PATH="$PREFIX/$LIBDIR" ./restore CUT.PAK 2>"$work/restore.err") || status=$?
    [ "$status" = 1 ] || fail "restore on a cut file exits $status"
    expected="restore: CUT.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer)"
    [ "$(cat "$work/restore.err")" = "$expected" ] && [ "$(wc -l <"$work/restore.err")" = 1 ] ||
      fail "restore on a cut file says: $(od -c "$work/restore.err")"
    # A C program linked statically needs what `pkg-config --static` adds
    # for libvesk.a's C++ run-time. The sanitizers' run-time links only
    # dynamically: not then.
    if [ -z "${SANITIZE:-}" ]; then
      read -ra static_libs <<<"$(pkg-config --static --libs vesk)"
      "$CC" -static -std=c99 -Wall -Wextra -Wpedantic -Werror "${cflags[@]}" "$SOURCE/examples/restore.c" \
        "${static_libs[@]}" -o "$work/restore-static"
      if ldd "$work/restore-static" >/dev/null 2>&1; then fail "restore-static is dynamically linked"; fi
      compare_with_veskador "$work/restore-static"
    fi
    ;;
  find-package)
    cmake -S "$SOURCE/tests/install/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$PREFIX" \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="${compile_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${link_flags[*]}" \
      -DRESTORE_SOURCE="$SOURCE/examples/restore.c" >/dev/null
    cmake --build "$work/build" >/dev/null
    compare_with_veskador "$work/build/restore_shared"
    compare_with_veskador "$work/build/restore_static"
    if ldd "$work/build/restore_static" | grep -q libvesk; then fail "restore_static loads libvesk"; fi
    ;;
  magic)
    expected="AB.PAK: packed file, stored name \"AB.TXT\", version 1.10, 8 bytes unpacked
R.PAK: packed file, stored name \"R.BIN\", version 1.10, 315 bytes unpacked"
    # After the system's database, as the README tells users to give it.
    got=$(cd "$SOURCE/examples" && file -m "$PREFIX/share/vesk/vesk.magic:/usr/share/misc/magic" "${examples[@]}" |
      sed 's/: */: /')
    [ "$got" = "$expected" ] || fail "file says: $got"
    ;;
  python)
    run_python_tests "$PREFIX/$(python_dir "$PREFIX")" "$PREFIX/bin/veskador" "$PREFIX/include"
    ;;
  python-staged)
    # Staged for /usr/local as a package build stages: the package lands
    # where that Python looks, and loads the library from /usr/local itself.
    DESTDIR="$work/stage" cmake --install "$BUILD" --prefix /usr/local >/dev/null
    folder=/usr/local/$(python_dir /usr/local)
    module=$work/stage$folder/vesk/__init__.py
    [ -f "$module" ] || fail "no $module"
    grep -q '^_LIBRARY_DIR = "/usr/local/lib' "$module" || fail "$module: $(grep '^_LIBRARY_DIR' "$module")"
    # A folder the build names is the builder's choice; one asked of the
    # interpreter must be one it searches.
    if [ -z "${PYTHON_DIR:-}" ]; then
      "$PYTHON" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$folder" ||
        fail "$PYTHON does not search $folder"
    fi
    ;;
  python-build)
    run_python_tests "$BUILD/python" "$BUILD/veskador" "$SOURCE/capi/include:$BUILD/capi/include"
    ;;
  pip)
    # pip install . in a fresh virtual environment, from a copy of the tree
    # (its files as git has them, uncommitted ones too), with the system's
    # setuptools and wheel and no package index; then used from outside the
    # tree, and type-checked as a program using it would be.
    if ! "$PYTHON" -c 'import ensurepip, venv, setuptools, wheel' 2>/dev/null; then
      echo "SKIP: pip install . needs the venv, setuptools and wheel modules for $PYTHON" \
        "(Debian: python3-venv python3-setuptools python3-wheel)"
      exit 77
    fi
    mkdir "$work/tree"
    # The tree is a git work tree of its own only at its top: a copy inside
    # another's folder (a package build's) is not one.
    if [ "$(git -C "$SOURCE" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$SOURCE" && pwd -P)" ]; then
      (cd "$SOURCE" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/tree")
    else  # a tree without git: all but the build folders
      tar -C "$SOURCE" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$work/tree" -xf -
    fi
    "$PYTHON" -m venv --system-site-packages "$work/venv"
    pip=("$work/venv/bin/pip" --disable-pip-version-check)
    (cd "$work/tree" && CMAKE_BUILD_PARALLEL_LEVEL=4 "${pip[@]}" install --no-build-isolation --no-index .) \
      >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install ."; }
    (cd "$work" && "$work/venv/bin/python" "$SOURCE/tests/install/use_wheel.py" "$work/venv" "$SOURCE/examples") ||
      fail "the installed package"
    if "$PYTHON" -c 'import mypy' 2>/dev/null; then
      (cd "$work" && "$PYTHON" -m mypy --strict --no-incremental --python-executable "$work/venv/bin/python" \
        "$SOURCE/tests/install/use_wheel.py") || fail "mypy on a program using the package"
      printf 'import vesk\nvesk.unpack(12)\n' >"$work/wrong.py"
      if (cd "$work" && "$PYTHON" -m mypy --no-incremental --python-executable "$work/venv/bin/python" wrong.py \
        >"$work/mypy.log"); then
        fail "mypy took vesk.unpack(12)"
      fi
      grep -q 'wrong.py:2: error: Argument 1 to "unpack" has incompatible type "int"' "$work/mypy.log" ||
        fail "mypy said: $(cat "$work/mypy.log")"
    else
      echo "mypy not installed (Debian: python3-mypy): the package's types are not checked"
    fi
    (cd "$work/tree" && CMAKE_BUILD_PARALLEL_LEVEL=4 "${pip[@]}" wheel --no-build-isolation --no-index --no-deps \
      -w "$work/wheels" .) >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip wheel ."; }
    wheel=$(cd "$work/wheels" && echo vesk-"$VERSION"-py3-none-*.whl)
    [ -f "$work/wheels/$wheel" ] || fail "wheels made: $(ls "$work/wheels")"
    # It carries a library: a wheel of this platform, not one for any.
    [[ $wheel == *-py3-none-linux_* ]] || fail "$wheel is not tagged for the platform"
    listed=$("$PYTHON" -m zipfile -l "$work/wheels/$wheel" | awk '$1 ~ /^vesk\// { print $1 }' | sort | tr '\n' ' ')
    [ "$listed" = "vesk/__init__.py vesk/libvesk.so.1 vesk/py.typed " ] || fail "$wheel holds $listed"
    ;;
  *) fail "unknown check $1" ;;
esac
