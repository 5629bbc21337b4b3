#!/usr/bin/env bash
# What `cmake --install` puts in a prefix, used as another project would:
#   check.sh install|layout|pkg-config|find-package|magic|python
# Environment: BUILD (the build folder), PREFIX (a scratch prefix inside it),
# LIBDIR (the library folder under it: lib, or lib/x86_64-linux-gnu in a
# Debian package build), SOURCE (the project), VERSION, CC, SANITIZE (the
# build's sanitizers, if any).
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
    for file in bin/veskador bin/vesk include/vesk/vesk.h "$LIBDIR/libvesk.a" "$LIBDIR/libvesk.so" \
                "$LIBDIR/libvesk.so.$VERSION" "$LIBDIR/pkgconfig/vesk.pc" "$LIBDIR/cmake/vesk/veskConfig.cmake" \
                "$LIBDIR/cmake/vesk/veskConfigVersion.cmake" lib/python3/dist-packages/vesk.py share/vesk/vesk.magic \
                share/mime/packages/vesk.xml \
                share/man/man1/veskador.1 share/man/man1/vesk.1 share/bash-completion/completions/vesk \
                share/zsh/vendor-completions/_vesk share/fish/vendor_completions.d/vesk.fish; do
      [ -e "$PREFIX/$file" ] || fail "$file is not installed"
    done
    soname=$(objdump -p "$PREFIX/$LIBDIR/libvesk.so" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = libvesk.so.1 ] || fail "SONAME is '$soname'"
    [ "$(readlink "$PREFIX/$LIBDIR/libvesk.so.1")" = "libvesk.so.$VERSION" ] || fail "libvesk.so.1 link"
    # Only the C interface is exported.
    others=$(nm -D --defined-only "$PREFIX/$LIBDIR/libvesk.so" | awk '{ print $3 }' | grep -v '^vesk_' || true)
    [ -z "$others" ] || fail "exported besides the C interface: $others"
    "$PREFIX/bin/vesk" --version | grep -qx "vesk $VERSION" || fail "vesk --version is not $VERSION"
    for page in veskador vesk; do
      grep -q "^\.TH .* \"veskador $VERSION\"" "$PREFIX/share/man/man1/$page.1" || fail "$page.1 is not of $VERSION"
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
    # Python itself is not sanitized: a sanitized library needs the run-time
    # preloaded (clang's holds both sanitizers; gcc's come apart), and Python
    # frees not all it holds at exit, which is no leak of ours.
    preload=()
    if [ -n "${SANITIZE:-}" ]; then
      if [ "$CC" = clang ]; then
        preload=("$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
      else
        [[ $SANITIZE == *address* ]] && preload+=("$(gcc -print-file-name=libasan.so)")
        [[ $SANITIZE == *undefined* ]] && preload+=("$(gcc -print-file-name=libubsan.so)")
      fi
      export LD_PRELOAD="${preload[*]}" ASAN_OPTIONS=detect_leaks=0
    fi
    PYTHONPATH="$PREFIX/lib/python3/dist-packages" VESK_EXAMPLES="$SOURCE/examples" VESK_VERSION="$VERSION" \
      VESKADOR="$PREFIX/bin/veskador" pytest-3 -q -p no:cacheprovider "$SOURCE/python/test_vesk.py"
    ;;
  *) fail "unknown check $1" ;;
esac
