#!/usr/bin/env bash
# Where the DLL cannot run (the kernel cannot execute 32-bit programs, so neither can wine), the
# demo decodes the file with the native decoder on the same core, to a WAV file, and says why.
# Usage: demo-native.sh NATIVE_BUILD_DIR FILE OUT.wav
set -euo pipefail
build="$1"
file="$2"
out="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ -f "$file" ] || { echo "demo: no such file: $file" >&2; exit 1; }
echo "== the DLL was not used: $(bash "$root/scripts/exec32-probe.sh" --reason)," \
     "so wine cannot run it here"
echo "== decoding $file with the native decoder ($build/bin/sonivane-decode) to $out"
mkdir -p "$(dirname "$out")"
"$build/bin/sonivane-decode" --frames "$file" | tail -n 1 | sed 's/^summary /stream: /'
"$build/bin/sonivane-decode" -o "$out" "$file" | sed 's/^decoded /done: /'
ls -l "$out"
