#!/usr/bin/env bash
# The product's speed: every file of the benchmark corpus played through the i686 DLL in hostsim
# under 32-bit wine and through the x86-64 DLL under wine64, alternating run by run, beside the
# native sonivane-decode. Prints per file the medians of ROUNDS runs of each (the DLLs' decode_ms
# from hostsim's summary, the native tool's wall time, all in ms) and the ratios, then the code
# path each build took (the summary of its sonivane-decode on the same machine: the DLL beside it
# detects the processor the same way).
#   dlls.sh NATIVE_BIN [ROUNDS]
# Needs both Windows trees built (make win32 win64) and a kernel that runs 32-bit programs.
set -uo pipefail
bin="$1"
rounds="${2:-7}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="$root/build/bench"
if ! bash "$root/scripts/exec32-probe.sh" >/dev/null 2>&1; then
  echo "dlls: this machine does not run 32-bit programs: the i686 DLL cannot be timed here"
  exit 0
fi
for arch in win32 win64; do
  [ -f "$root/build/$arch/bin/hostsim.exe" ] || { echo "dlls: no build/$arch/bin/hostsim.exe"; exit 1; }
done
bash "$root/scripts/make-bench-corpus.sh" "$corpus" "$bin/mp1-encode"

# Runs a command in one arch's wine environment (its own prefix and loader).
in_wine() {  # arch command...
  local arch="$1"
  shift
  env -u WINEPREFIX -u WINEARCH -u WINELOADER SONIVANE_WINE_ARCH="$arch" \
    bash -c 'source "$0/scripts/wine-env.sh"; "$@"' "$root" "$@"
}
dll_ms() {  # arch file
  in_wine "$1" bash -c 'wine "$0" play "$(winepath -w "$1")" 2>/dev/null' \
    "$root/build/$1/bin/hostsim.exe" "$2" | tr -d '\r' |
    sed -n 's/^summary .* decode_ms=\([-0-9.]*\).*/\1/p'
}
native_ms() {  # file
  local TIMEFORMAT='%3R'
  { time "$bin/sonivane-decode" "$1" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.1f\n", $1 * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for arch in win32 win64; do in_wine "$arch" bash "$root/scripts/wine-prefix.sh" start >/dev/null 2>&1; done
trap 'for arch in win32 win64; do in_wine "$arch" bash "$root/scripts/wine-prefix.sh" stop >/dev/null 2>&1; done' EXIT

echo "decoding time, ms (medians of $rounds alternating runs): the DLLs' decode_ms, the native tool's wall time"
printf '%-20s %10s %10s %10s %9s %11s\n' file native i686_dll x64_dll i686/x64 i686/native
for file in "$corpus"/*.mp3 "$corpus"/*.mp2 "$corpus"/*.mp1; do
  [ -f "$file" ] || continue
  a="" b="" n=""
  for ((r = 0; r < rounds; r++)); do
    a+="$(dll_ms win32 "$file")"$'\n'
    b+="$(dll_ms win64 "$file")"$'\n'
    n+="$(native_ms "$file")"$'\n'
  done
  A="$(grep . <<<"$a" | median)" B="$(grep . <<<"$b" | median)" N="$(grep . <<<"$n" | median)"
  awk -v f="$(basename "$file")" -v a="$A" -v b="$B" -v n="$N" 'BEGIN {
    printf "%-20s %10.1f %10.1f %10.1f %9.2f %11.2f\n", f, n, a, b, (b > 0) ? a / b : 0, (n > 0) ? a / n : 0 }'
done
demo="$root/data/demo.mp3"
echo "code paths taken:"
echo "  native:  $("$bin/sonivane-decode" "$demo" | sed -n 's/.* path=//p')"
for arch in win32 win64; do
  echo "  $arch:   $(in_wine "$arch" bash -c 'wine "$0" "$(winepath -w "$1")" 2>/dev/null' \
    "$root/build/$arch/bin/sonivane-decode.exe" "$demo" | tr -d '\r' | sed -n 's/.* path=//p')"
done
