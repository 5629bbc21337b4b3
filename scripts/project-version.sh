#!/usr/bin/env bash
# Prints the project's version, kept in one place: the project() call of
# CMakeLists.txt. For the scripts that build outside CMake.
set -euo pipefail
version=$(sed -n 's/^project(veskador VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
echo "$version"
