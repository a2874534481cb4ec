#!/usr/bin/env bash
# Makes the benchmark corpus in DIR once (a marker file records that it is complete): a
# music-like signal of 60 s (chords of gliding tones with tremolo over pink noise) encoded by
# lame and twolame at the rates the benchmark times. sox (with -R, its repeatable noise), lame and
# twolame are deterministic, so every machine gets the same files. With MP1_ENCODE, the project's
# Layer I encoder (native build), the same signal also becomes l1-384k.mp1 when it is missing.
#   make-bench-corpus.sh DIR [MP1_ENCODE]
set -euo pipefail
corpus="$1"
mp1_encode="${2:-}"

layer1() {
  [ -n "$mp1_encode" ] && [ ! -f "$corpus/l1-384k.mp1" ] || return 0
  "$mp1_encode" -b 384 "$corpus/signal.wav" "$corpus/l1-384k.mp1" >/dev/null
}

mkdir -p "$corpus"
# Two trees' tests may ask at once: one makes the files, the other waits and finds them made.
exec 9>"$corpus/.lock"
flock 9
[ -f "$corpus/.ready" ] && { layer1; exit 0; }
echo "making the benchmark corpus in $corpus"
sox -R -n -r 44100 -c 2 -b 16 "$corpus/signal.wav" synth 60 sine 110-880 sine 165-1320 \
  sine 220 pinknoise tremolo 5 40 vol 0.5 2>/dev/null
lame --quiet -b 128 -m j "$corpus/signal.wav" "$corpus/l3-128k-cbr.mp3"
lame --quiet -V 2 "$corpus/signal.wav" "$corpus/l3-v2-vbr.mp3"
lame --quiet -b 64 --resample 22.05 "$corpus/signal.wav" "$corpus/l3-64k-22k.mp3"
lame --quiet -b 16 -m m --resample 8 "$corpus/signal.wav" "$corpus/l3-16k-8k-mono.mp3"
twolame --quiet -b 192 -m s "$corpus/signal.wav" "$corpus/l2-192k.mp2"
sox -R "$corpus/signal.wav" -r 24000 "$corpus/signal24.wav" 2>/dev/null
twolame --quiet -b 96 "$corpus/signal24.wav" "$corpus/l2-96k-24k.mp2"
rm -f "$corpus/signal24.wav"
layer1
touch "$corpus/.ready"
