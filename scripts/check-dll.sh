#!/usr/bin/env bash
# Checks the plug-in's export table (exactly the five names, undecorated) and that it imports
# only system DLLs, no compiler runtime.
set -euo pipefail
dll="$1"
dump="$(i686-w64-mingw32-objdump -p "$dll")"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)"
expected="$(printf '%s\n' Configure ExtendedInfo Initialise Query Shutdown)"
if [ "$exports" != "$expected" ]; then
  echo "exports differ: expected"; echo "$expected"; echo "found"; echo "$exports"
  exit 1
fi
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)"
for name in $imports; do
  case "$name" in
    kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll) ;;
    *) echo "unexpected import: $name"; exit 1 ;;
  esac
done
echo "exports: $(echo $exports)"
echo "imports: $(echo $imports)"
echo "1 passed, 0 failed"
