#!/usr/bin/env bash
# Streams made by an encoder from Debian's packages, decoded by the 32768-scale test build and by
# mpg123 as the reference decoder: no sample more than 2 LSB apart, and the same length.
#   encoded-vs-mpg123.sh BIN twolame   Layer II: MPEG-1 and MPEG-2 rates, every channel mode
#   encoded-vs-mpg123.sh BIN lame      Layer III: CBR and VBR, 8 to 320 kbit/s, MPEG-1, MPEG-2
#                                      and MPEG-2.5 rates (no ISO reference exists for MPEG-2.5),
#                                      and free format from 32 to 640 kbit/s
#   encoded-vs-mpg123.sh BIN mp1-encode  Layer I from the project's own encoder (BIN/mp1-encode):
#                                      every rate, mono and stereo; its decoded output must also
#                                      resemble the input (a least signal-to-noise ratio)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
encoder="$2"
for tool in sox mpg123 "$encoder"; do
  [ "$tool" = mp1-encode ] && tool="$bin/mp1-encode"
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

# A music-like signal, 2 s: a sweep, a steady tone and pink noise.
signal() {  # rate channels path
  sox -R -n -r "$1" -c "$2" -b 16 "$3" synth 2 sine 220-1760 sine 330 pinknoise vol 0.5 2>/dev/null
}

encode() {  # options input output
  # shellcheck disable=SC2086
  case "$encoder" in
    twolame) twolame --quiet $1 "$2" "$3" ;;
    # -t: no VBR header frame, so that both decoders start alike.
    lame) lame --quiet -t $1 "$2" "$3" ;;
    mp1-encode) "$bin/mp1-encode" $1 "$2" "$3" >/dev/null ;;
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
mpeg25-8k-stereo 8000 2 -b 24 -m s
free-32k-24-mpeg2 16000 2 --freeformat -b 32 -m j
free-44k-160 44100 2 --freeformat -b 160 -m j
free-44k-450 44100 2 --freeformat -b 450 -m s
free-48k-640 48000 2 --freeformat -b 640 -m s'

# The analysis and synthesis filterbanks together delay the signal by 481 samples; the SNR is
# taken against the input over its length. Each case's least SNR in dB is some 5 dB below what
# it measured when the encoder was written (62.5, 65.4, 45.6, 36.0, 23.4 and 19.7).
mp1_encode_delay=481
declare -A mp1_encode_snr=([stereo-44k-384]=57 [stereo-48k-448]=60 [stereo-32k-192]=40
  [mono-44k-192]=31 [mono-48k-96]=18 [mono-32k-32]=14)
mp1_encode_cases='
stereo-44k-384 44100 2 -b 384
stereo-48k-448 48000 2 -b 448
stereo-32k-192 32000 2 -b 192
mono-44k-192 44100 1 -b 192
mono-48k-96 48000 1 -b 96
mono-32k-32 32000 1 -b 32'

cases="${encoder//-/_}_cases"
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
  if [ "$encoder" = mp1-encode ]; then
    sox "$tmp/in.wav" -t raw "$tmp/in.raw"
    if result="$("$bin/pcm-compare" "$tmp/ours.raw" "$tmp/in.raw" \
      --skip-a $((mp1_encode_delay * channels)) --min-snr "${mp1_encode_snr[$name]}")"; then
      pass
      echo "ok $name against the input: $result"
    else
      fail "$name against the input: $result"
    fi
  fi
done <<<"${!cases}"
finish
