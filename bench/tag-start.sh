#!/usr/bin/env bash
# How long the tags of a file hold back its first PCM: a second of lame-made audio, alone and
# behind a 20 MB ID3v2.3 tag of empty TXXX frames or before a 20 MB APEv2 tag of 9-byte empty
# items (item count 0xFFFFFFFF), played with ReplayGain on; and behind the two ID3v2 tags that
# spend the tag reader's budgets: 300 pictures of 70 KB (a read to skip each, 256 at most) and
# 4000 private frames of 1000 bytes (read on in growing blocks until 2 MB are spent). Prints per
# file the median over the rounds and its excess over the untagged file:
#   native: the wall time of sonivane-decode --replaygain track (the whole second decoded, the
#           PCM discarded) and of sonivane-decode --info (the tag text and the ReplayGain values)
#   wine64: hostsim's first_block_ms (from Play to the first WriteOutput) through the x86-64
#           DLL with ReplayGain=1, when WIN_BIN (the folder of hostsim.exe and sonivane.dll) is
#           given
# Figures only: nothing is asserted.
#   tag-start.sh NATIVE_BIN [WIN_BIN]        (NATIVE_BIN "-": the wine64 figures only)
# ROUNDS sets the rounds per file (default 5). The wine prefix is WIN_BIN's tree's
# (WIN_BIN/../wineprefix) unless WINEPREFIX is set.
set -uo pipefail
bin="$1"
winbin="${2:-}"
rounds="${ROUNDS:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in sox lame python3; do
  command -v "$tool" >/dev/null || { echo "tag-start: $tool is not installed" >&2; exit 2; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

sox -R -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 1 sine 440 vol 0.5 2>/dev/null
lame --quiet -b 128 "$tmp/tone.wav" "$tmp/plain.mp3"
python3 - "$tmp" <<'EOF'
import struct, sys
d = sys.argv[1]
audio = open(d + "/plain.mp3", "rb").read()
size = 20 << 20
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
# Empty TXXX frames: 10 bytes each, header only.
frames = b"TXXX\0\0\0\0\0\0" * (size // 10)
open(d + "/id3v2-20mb.mp3", "wb").write(b"ID3\x03\0\0" + syncsafe(len(frames)) + frames + audio)
# Empty items: value size 0, flags 0, an empty key and its terminator.
items = b"\0" * 9 * (size // 9)
footer = b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 0xFFFFFFFF, 0) + b"\0" * 8
open(d + "/apev2-20mb.mp3", "wb").write(audio + items + footer)
def frame(name, body):
    return name + struct.pack(">I", len(body)) + b"\0\0" + body
for name, frames in (("pictures", frame(b"APIC", b"\0" * 70000) * 300),
                     ("private", frame(b"PRIV", b"\1" * 1000) * 4000)):
    open(d + "/" + name + ".mp3", "wb").write(
        b"ID3\x03\0\0" + syncsafe(len(frames)) + frames + audio)
EOF
files=(plain id3v2-20mb apev2-20mb pictures private)

# Nothing when no round gave a figure.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ns() { date +%s%N; }

# The median wall milliseconds of a command over the rounds.
wall_ms() {
  local i t0 t1
  for ((i = 0; i < rounds; i++)); do
    t0="$(now_ns)"
    "$@" >/dev/null 2>&1
    t1="$(now_ns)"
    echo "$(((t1 - t0) / 1000))"
  done | awk '{ print $1 / 1000 }' | median
}

report() {  # where what file ms base-ms
  if [ -z "$4" ] || [ -z "$5" ]; then
    printf '%-7s %-12s %-11s no figure: no round ended as it should\n' "$1" "$2" "$3"
    return
  fi
  awk -v w="$1" -v k="$2" -v f="$3" -v m="$4" -v b="$5" \
    'BEGIN { printf "%-7s %-12s %-11s median_ms=%8.1f extra_ms=%8.1f\n", w, k, f, m, m - b }'
}

echo "rounds=$rounds, a 1 s MP3 (lame -b 128) alone and with each tag, ReplayGain on"
modes=(decode info)
[ "$bin" = - ] && modes=()
for mode in "${modes[@]}"; do
  base=""
  for f in "${files[@]}"; do
    if [ "$mode" = decode ]; then
      ms="$(wall_ms "$bin/sonivane-decode" --replaygain track "$tmp/$f.mp3")"
    else
      ms="$(wall_ms "$bin/sonivane-decode" --info "$tmp/$f.mp3")"
    fi
    [ -z "$base" ] && base="$ms"
    report native "$mode" "$f" "$ms" "$base"
  done
done

[ -n "$winbin" ] || exit 0
export SONIVANE_WINE_ARCH=win64
export WINEPREFIX="${WINEPREFIX:-$(cd "$winbin/.." && pwd)/wineprefix}"
bash "$root/scripts/wine-prefix.sh" setup >/dev/null
bash "$root/scripts/wine-prefix.sh" start
trap 'bash "$root/scripts/wine-prefix.sh" stop; rm -rf "$tmp"' EXIT
winpath() { local p; p="$(realpath -m "$1")"; printf 'Z:%s\n' "${p//\//\\}"; }
printf '[Sonivane]\r\nReplayGain=1\r\n' >"$tmp/gain.ini"
# hostsim's first_block_ms: from Play to the first WriteOutput, the tags read in between.
first_block_ms() {  # file
  local i
  for ((i = 0; i < rounds; i++)); do
    bash "$root/scripts/wine-run.sh" "$winbin/hostsim.exe" play "$(winpath "$1")" \
      --settings "$(winpath "$tmp/gain.ini")" --timeout 600 2>/dev/null | tr -d '\r' |
      sed -n 's/.* first_block_ms=\([-0-9.]*\).*/\1/p'
  done | median
}
base=""
for f in "${files[@]}"; do
  ms="$(first_block_ms "$tmp/$f.mp3")"
  [ -z "$base" ] && base="$ms"
  report wine64 first-block "$f" "$ms" "$base"
done
