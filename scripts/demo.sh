#!/usr/bin/env bash
# Plays a file through the DLL in hostsim under wine, as a host would, to a WAV file: the DLL's
# descriptor, the stream's format, bitrate and length, and a progress line while it plays. The
# build's DLL decides the wine: 32-bit for the i686 tree, wine64 for the x86-64 one.
# Usage: demo.sh BUILD_DIR FILE OUT.wav
set -euo pipefail
build="$1"
file="$2"
out="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SONIVANE_WINE_ARCH="$(bash "$root/scripts/pe-arch.sh" "$root/$build/bin/sonivane.dll")"
export SONIVANE_WINE_ARCH
source "$root/scripts/wine-env.sh"
[ -f "$file" ] || { echo "demo: no such file: $file" >&2; exit 1; }
trap 'bash "$root/scripts/wine-prefix.sh" stop' EXIT
bash "$root/scripts/wine-prefix.sh" start
hostsim="$root/$build/bin/hostsim.exe"
mkdir -p "$(dirname "$out")"
echo "== the plug-in, as the host sees it (hostsim query)"
wine "$hostsim" query | grep -E '^(name|author|notice|file_type)='
echo "== playing $file through the DLL to $out"
wine "$hostsim" play "$(winepath -w "$file")" --wav "$(winepath -w "$out")" --info --progress |
  tr -d '\r' | grep -v '=(null)$' | sed -n -e 's/^info_format_text=/format:  /p' -e 's/^info_bitrate_text=/bitrate: /p' \
    -e 's/^info_length=\(.*\)/length:  \1 ms/p' -e 's/^info_artist=/artist:  /p' \
    -e 's/^info_title=/title:   /p' -e 's/^summary /done: /p' | sed 's/\\n/ /g'
ls -l "$out"
