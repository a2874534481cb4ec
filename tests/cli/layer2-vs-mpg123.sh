#!/usr/bin/env bash
# Layer II streams made by twolame, decoded by the 32768-scale test build and by mpg123 as the
# reference decoder: no sample more than 2 LSB apart, and the same length.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
for tool in sox twolame mpg123; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

# A music-like signal, 2 s: a sweep, a steady tone and pink noise.
signal() {  # rate channels path
  sox -n -r "$1" -c "$2" -b 16 "$3" synth 2 sine 220-1760 sine 330 pinknoise vol 0.5 2>/dev/null
}

# name rate channels twolame-options
while read -r name rate channels options; do
  [ -z "$name" ] && continue
  signal "$rate" "$channels" "$tmp/in.wav"
  # shellcheck disable=SC2086
  if ! twolame --quiet $options "$tmp/in.wav" "$tmp/$name.mp2" 2>"$tmp/twolame.log"; then
    fail "$name: twolame refused: $(head -1 "$tmp/twolame.log")"
    continue
  fi
  "$bin/sonivane-decode-ref" -o "$tmp/ours.raw" "$tmp/$name.mp2" >/dev/null
  mpg123 -q -s --no-resync "$tmp/$name.mp2" >"$tmp/mpg123.raw" 2>/dev/null
  if result="$("$bin/pcm-compare" "$tmp/ours.raw" "$tmp/mpg123.raw" --max 2)" &&
    [ -s "$tmp/ours.raw" ]; then
    pass
    echo "ok $name: $result"
  else
    fail "$name: $result"
  fi
done <<'CASES'
stereo-44k-192 44100 2 -m s -b 192
joint-48k-256 48000 2 -m j -b 256
dual-32k-128 32000 2 -m d -b 128
mono-44k-64 44100 1 -m m -b 64
mono-48k-32 48000 1 -m m -b 32
joint-44k-384 44100 2 -m j -b 384
stereo-24k-96 24000 2 -m s -b 96
mono-22k-48 22050 1 -m m -b 48
joint-16k-64 16000 2 -m j -b 64
CASES
finish
