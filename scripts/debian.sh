#!/usr/bin/env bash
# Builds the Debian packages (veskador, libvesk1, libvesk-dev, python3-vesk)
# with dpkg-buildpackage from a copy of the tree in OUT, runs lintian on them
# (failing on any error, showing the warnings), then, with --check, installs
# them on this machine, uses them as their users would, and removes them.
# Usage: scripts/debian.sh [--check] [OUT]   (OUT defaults to build-deb)
#
# The version is CMakeLists.txt's; debian/changelog's top entry must say the
# same (tests/packaging_test.cpp checks it, and so does this script).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

version=$(scripts/project-version.sh)

check=0
case ${1:-} in
  --check) check=1; shift ;;
esac
out=$(realpath -m "${1:-build-deb}")
case $here/ in "$out"/*) echo "OUT must not hold the source tree: $out" >&2; exit 1 ;; esac
scripts/setup.sh build-essential debhelper dh-python python3-all lintian fakeroot git
scripts/setup.sh --build-depends
packaged=$(dpkg-parsechangelog -S Version)
[ "$packaged" = "$version" ] ||
  { echo "debian/changelog is at $packaged, CMakeLists.txt at $version: add an entry" >&2; exit 1; }

# The committed and the new files, without build folders or other leftovers.
rm -rf "$out"
tree=$out/veskador-$version
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar -c --null -T - | tar -x -C "$tree"

echo "== dpkg-buildpackage -us -uc -b (veskador $version)"
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) ||
  { tail -40 "$out/build.log" >&2; exit 1; }
changes=$out/veskador_${version}_$(dpkg --print-architecture).changes
ls "$out"/*.deb

echo "== lintian (fails on errors; warnings are listed)"
lintian --fail-on error --info "$changes"

[ "$check" = 1 ] || exit 0

echo "== the installed packages, used"
packages=(veskador libvesk1 libvesk-dev python3-vesk)
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "$package is already installed on this machine; not touching it" >&2
    exit 1
  fi
done
work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "$out"/veskador_"$version"_*.deb "$out"/libvesk1_"$version"_*.deb \
  "$out"/libvesk-dev_"$version"_*.deb "$out"/python3-vesk_"$version"_*.deb >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(vesk --version | head -1)" = "vesk $version" ] || fail "vesk --version"
for page in veskador vesk; do
  man -w "$page" | grep -q "^/usr/share/man/man1/$page.1.gz$" || fail "man $page"
done
bash -c 'source /usr/share/bash-completion/completions/vesk && complete -p vesk' >/dev/null || fail "completion"
# zsh and fish find theirs in the folders they search for packages' own.
zsh -fc 'autoload -Uz compinit && compinit -u -D && [[ $_comps[vesk] == _vesk ]]' || fail "zsh completion"
(cd "$work" && HOME=$work fish -c 'complete -C "vesk unpack --sal"') | grep -q '^--salvage' || fail "fish completion"

# veskador restores each example; vesk and the C example, built against the
# installed development package both ways, restore the same bytes.
mkdir "$work/veskador" "$work/restore" "$work/restore_shared" "$work/restore_static"
cc -std=c99 -Wall -Werror examples/restore.c $(pkg-config --cflags --libs vesk) -o "$work/restore.bin"
cmake -S tests/install/consumer -B "$work/consumer" -DCMAKE_C_COMPILER=cc -DRESTORE_SOURCE="$here/examples/restore.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
for example in examples/*.PAK; do
  /usr/bin/veskador "$example" "$work/veskador" >/dev/null || fail "veskador $example"
  vesk test "$example" >/dev/null || fail "vesk test $example"
  (cd "$work/restore" && "$work/restore.bin" "$here/$example" >/dev/null) || fail "restore $example"
  for kind in shared static; do
    (cd "$work/restore_$kind" && "$work/consumer/restore_$kind" "$here/$example" >/dev/null) || fail "restore_$kind $example"
  done
done
for made in restore restore_shared restore_static; do
  diff -r "$work/veskador" "$work/$made" || fail "$made differs from veskador"
done
file -m /usr/share/vesk/vesk.magic:/usr/share/misc/magic examples/AB.PAK |
  grep -q 'stored name "AB.TXT", version 1.10, 8 bytes unpacked' || fail "file -m"
# shared-mime-info's trigger has taken the type in.
GIO_USE_VFS=local gio info -a standard::content-type examples/AB.PAK | grep -q 'application/x-quorvex-packed$' ||
  fail "MIME type"

# The Python module from its package, with the module's own tests
# (from a folder of its own, so that nothing of the source tree is imported)
(cd "$work" && /usr/bin/python3 -c 'import vesk, sys; sys.exit(vesk.version() != sys.argv[1])' "$version") ||
  fail "python3 import vesk"
(cd "$work" && VESK_EXAMPLES="$here/examples" VESK_VERSION="$version" VESKADOR=/usr/bin/veskador \
  pytest-3 -q -p no:cacheprovider "$here/python/test_vesk.py")
echo "== the Debian packages work"
