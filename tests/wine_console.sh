#!/bin/sh
# vesk.exe writing to a console under wine, which makes one for a program
# whose standard output and error are a terminal: here the pseudo-terminal
# of script(1). Names reach it as themselves, as UTF-16, whatever its code
# page; redirected, the bytes stay UTF-8.
# Usage: wine_console.sh WINE VESK_EXE   (exit 77: no script(1) to run it in)
set -eu
wine=$1
vesk=$2
command -v script >/dev/null || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir -p 'tree/Ärchiv'
printf 'Ä Привет 文件\n' >in.txt
"$wine" "$vesk" pack in.txt -o 'tree/Ärchiv/IN.PAK'
# The console's own control sequences and line ends go (a blank at the end
# of a write comes as a cursor move); the text stays.
on_console=$(script -qec "'$wine' '$vesk' cat -f 'tree/Ärchiv/IN.PAK'; '$wine' '$vesk' test 'tree/Ärchiv/nö.PAK'" \
  /dev/null </dev/null | tr -d '\r' | sed -e 's/\x1b\[1C/ /g' -e 's/\x1b\[[?0-9;]*[A-Za-z]//g')
expected='Ä Привет 文件
vesk test: tree/Ärchiv/nö.PAK: No such file or directory'
if [ "$on_console" != "$expected" ]; then
  printf 'on the console:\n%s\nexpected:\n%s\n' "$on_console" "$expected" >&2
  exit 1
fi
"$wine" "$vesk" cat 'tree/Ärchiv/IN.PAK' | cmp - in.txt
"$wine" "$vesk" test 'tree/Ärchiv/nö.PAK' 2>&1 | grep -q '^vesk test: tree/Ärchiv/nö.PAK: No such file or directory$'
