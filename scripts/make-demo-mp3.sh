#!/usr/bin/env bash
# Makes data/demo.mp3, the file `make demo` plays: a synthesised signal (two gliding tones with
# tremolo, faded in and out), encoded as VBR MPEG-1 Layer III with an ID3v1 tag. Run it again
# only to change the demo; its output is committed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp/demo.wav" synth 8 sine 220-440 sine 330-660 \
  tremolo 4 50 fade 0.3 8 1 vol 0.5
lame --quiet -V 4 --id3v1-only --tt "Sonivane demo" --ta "The Sonivane developers" \
  --tl "Sonivane" --ty 2026 --tg "Electronic" "$tmp/demo.wav" "$root/data/demo.mp3"
ls -l "$root/data/demo.mp3"
