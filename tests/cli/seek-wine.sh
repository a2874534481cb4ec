#!/usr/bin/env bash
# The DLL under wine, played through hostsim, against the native decoder on files lame makes
# (VBR with its header, VBR without one, 8 kbit/s, CBR with a large ID3v2 cover): the gapless
# output, the output with Gapless=0 in the settings file, PlayFrom (--from) and a seek while
# playing (--seek) give the native decoder's PCM byte for byte, and every block's position in
# --trace is the time of its first sample.
#   seek-wine.sh HOSTSIM NATIVE_BIN
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
hostsim="$1"
native_bin="$2"
require_native "$native_bin"
for tool in sox lame; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

# name rate channels lame-options
cases='
vbr-v4-44k 44100 2 -V 4
headerless-vbr-v6-44k 44100 2 -V 6 -t
cbr8-8k-mono 8000 1 -b 8 -m m --resample 8
cbr128-cover-48k 48000 2 -b 128 --add-id3v2 --tt Title --ti COVER'

{ printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00'
  for _ in $(seq 1 256); do printf '\xff\xfb\x90\x64'; head -c 1020 /dev/zero | tr '\0' 'U'; done
  printf '\xff\xd9'; } >"$tmp/cover.jpg"
printf '[Sonivane]\r\nGapless=0\r\n' >"$tmp/no-gapless.ini"
printf '[Sonivane]\r\n' >"$tmp/default.ini"

# Every block from the one at the target sample on: position = floor(t x 1000 / rate), t its
# first sample on the timeline, counted on from the target sample by the blocks' sizes.
positions_match() {  # description trace rate channels target_sample [after_block]
  local verdict
  verdict="$(awk -v rate="$3" -v ch="$4" -v t="$5" -v after="${6:-0}" '
    /^block=/ {
      n = 0; pos = -1; bytes = 0
      for (i = 1; i <= NF; ++i) {
        split($i, kv, "=")
        if (kv[1] == "block") n = kv[2]
        if (kv[1] == "position") pos = kv[2]
        if (kv[1] == "bytes") bytes = kv[2]
      }
      if (n <= after) next
      if (!started) {
        # After a seek while playing (after > 0) the blocks already under way come first: the
        # run resumes at the first block whose position is the target time.
        if (after > 0 && pos != int(t * 1000 / rate)) next
        started = 1
      }
      if (pos != int(t * 1000 / rate)) {
        print "block " n " position " pos " expected " int(t * 1000 / rate)
        exit
      }
      t += bytes / 2 / ch
      checked++
    }
    END { if (!checked) print "no block at the target"; else print "ok" }' "$2")"
  if [ "$verdict" = ok ]; then pass; else fail "$1: $verdict"; fi
}

while read -r name rate channels options; do
  [ -z "$name" ] && continue
  sox -R -n -r "$rate" -c "$channels" -b 16 "$tmp/in.wav" synth 3.1234 sine 220-1760 sine 330 \
    pinknoise vol 0.5 2>/dev/null
  file="$tmp/$name.mp3"
  # shellcheck disable=SC2086
  lame --quiet ${options//COVER/$tmp/cover.jpg} "$tmp/in.wav" "$file"

  "$native_bin/sonivane-decode" -o "$tmp/native.raw" "$file" >/dev/null
  hostsim_play "$file" "$tmp/dll.raw" --settings "$(win "$tmp/default.ini")" >"$tmp/trace"
  same "$name: gapless" "$tmp/native.raw" "$tmp/dll.raw"
  positions_match "$name: positions from the start" "$tmp/trace" "$rate" "$channels" 0

  "$native_bin/sonivane-decode" --no-gapless -o "$tmp/native-all.raw" "$file" >/dev/null
  hostsim_play "$file" "$tmp/dll.raw" --settings "$(win "$tmp/no-gapless.ini")" >"$tmp/trace"
  same "$name: Gapless=0" "$tmp/native-all.raw" "$tmp/dll.raw"
  positions_match "$name: positions with Gapless=0" "$tmp/trace" "$rate" "$channels" 0

  for ms in 1 999 2345 3100; do
    target=$((ms * rate / 1000))
    "$native_bin/sonivane-decode" --seek "$ms" -o "$tmp/native.raw" "$file" >/dev/null
    hostsim_play "$file" "$tmp/dll.raw" --from "$ms" --settings "$(win "$tmp/default.ini")" \
      >"$tmp/trace"
    same "$name: --from $ms" "$tmp/native.raw" "$tmp/dll.raw"
    positions_match "$name: positions --from $ms" "$tmp/trace" "$rate" "$channels" "$target"
  done

  # A seek while playing: the blocks before it, then exactly the native seek's PCM.
  "$native_bin/sonivane-decode" --seek 2000 -o "$tmp/native.raw" "$file" >/dev/null
  hostsim_play "$file" "$tmp/dll.raw" --seek 2000@4 --settings "$(win "$tmp/default.ini")" \
    >"$tmp/trace"
  ends_with "$name: --seek 2000@4" "$tmp/native.raw" "$tmp/dll.raw"
  positions_match "$name: positions --seek 2000@4" "$tmp/trace" "$rate" "$channels" \
    $((2000 * rate / 1000)) 4
  echo "done $name"
done <<<"$cases"
finish
