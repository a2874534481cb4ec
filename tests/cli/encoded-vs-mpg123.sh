#!/usr/bin/env bash
# Streams made by an encoder from Debian's packages, decoded by the 32768-scale test build and by
# mpg123 as the reference decoder: no sample more than 2 LSB apart, and the same length.
#   encoded-vs-mpg123.sh BIN twolame   Layer II: MPEG-1 and MPEG-2 rates, every channel mode
#   encoded-vs-mpg123.sh BIN lame      Layer III: CBR and VBR, 8 to 320 kbit/s, MPEG-1, MPEG-2
#                                      and MPEG-2.5 rates (no ISO reference exists for MPEG-2.5)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
encoder="$2"
for tool in sox "$encoder" mpg123; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

# A music-like signal, 2 s: a sweep, a steady tone and pink noise.
signal() {  # rate channels path
  sox -n -r "$1" -c "$2" -b 16 "$3" synth 2 sine 220-1760 sine 330 pinknoise vol 0.5 2>/dev/null
}

encode() {  # options input output
  # shellcheck disable=SC2086
  case "$encoder" in
    twolame) twolame --quiet $1 "$2" "$3" ;;
    # -t: no VBR header frame, so that both decoders start alike.
    lame) lame --quiet -t $1 "$2" "$3" ;;
  esac
}

twolame_cases='
stereo-44k-192 44100 2 -m s -b 192
joint-48k-256 48000 2 -m j -b 256
dual-32k-128 32000 2 -m d -b 128
mono-44k-64 44100 1 -m m -b 64
mono-48k-32 48000 1 -m m -b 32
joint-44k-384 44100 2 -m j -b 384
stereo-24k-96 24000 2 -m s -b 96
mono-22k-48 22050 1 -m m -b 48
joint-16k-64 16000 2 -m j -b 64'

lame_cases='
cbr32-44k-mono 44100 1 -b 32 -m m
cbr128-44k-joint 44100 2 -b 128 -m j
cbr320-48k-stereo 48000 2 -b 320 -m s
cbr64-32k-stereo 32000 2 -b 64 -m s
vbr-v2-44k-joint 44100 2 -V 2
vbr-v6-48k-joint 48000 2 -V 6
mpeg2-22k-mono 22050 1 -b 32 -m m
mpeg2-24k-joint 24000 2 -b 64 -m j
mpeg2-16k-stereo 16000 2 -b 48 -m s
mpeg25-11k-mono 11025 1 -b 16 -m m
mpeg25-12k-joint 12000 2 -b 32 -m j
mpeg25-8k-mono 8000 1 -b 8 -m m
mpeg25-8k-stereo 8000 2 -b 24 -m s'

cases="${encoder}_cases"
while read -r name rate channels options; do
  [ -z "$name" ] && continue
  signal "$rate" "$channels" "$tmp/in.wav"
  if ! encode "$options" "$tmp/in.wav" "$tmp/$name.mpa" 2>"$tmp/encoder.log"; then
    fail "$name: $encoder refused: $(head -1 "$tmp/encoder.log")"
    continue
  fi
  "$bin/sonivane-decode-ref" -o "$tmp/ours.raw" "$tmp/$name.mpa" >/dev/null
  mpg123 -q -s --no-gapless --no-resync "$tmp/$name.mpa" >"$tmp/mpg123.raw" 2>/dev/null
  if result="$("$bin/pcm-compare" "$tmp/ours.raw" "$tmp/mpg123.raw" --max 2)" &&
    [ -s "$tmp/ours.raw" ]; then
    pass
    echo "ok $name: $result"
  else
    fail "$name: $result"
  fi
done <<<"${!cases}"
finish
