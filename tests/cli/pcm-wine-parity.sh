#!/usr/bin/env bash
# The DLL under wine, played through hostsim, against the native command-line decoder on every
# conformance stream: the same PCM, byte for byte, with gapless playback on (the default) and
# off (Gapless=0 in the settings file), from a PlayFrom into the middle of the stream, and after a
# seek while playing.
#   pcm-wine-parity.sh HOSTSIM NATIVE_BIN
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
hostsim="$1"
native_bin="$2"
require_native "$native_bin"
require_shared
printf '[Sonivane]\r\n' >"$tmp/default.ini"
printf '[Sonivane]\r\nGapless=0\r\n' >"$tmp/no-gapless.ini"
default="$(win "$tmp/default.ini")"
for f in "$shared"/iso/*.bit "$shared"/lsf/*.bit; do
  name="$(basename "$f")"
  length_ms="$("$native_bin/sonivane-decode" -o "$tmp/native.raw" "$f" | sed -n 's/.*length_ms=\([0-9]*\).*/\1/p')"
  hostsim_play "$f" "$tmp/dll.raw" --settings "$default" >/dev/null
  same "$name: gapless" "$tmp/native.raw" "$tmp/dll.raw"

  "$native_bin/sonivane-decode" --no-gapless -o "$tmp/native.raw" "$f" >/dev/null
  hostsim_play "$f" "$tmp/dll.raw" --settings "$(win "$tmp/no-gapless.ini")" >/dev/null
  same "$name: Gapless=0" "$tmp/native.raw" "$tmp/dll.raw"

  middle=$((length_ms / 2))
  "$native_bin/sonivane-decode" --seek "$middle" -o "$tmp/native.raw" "$f" >/dev/null
  hostsim_play "$f" "$tmp/dll.raw" --from "$middle" --settings "$default" >/dev/null
  same "$name: --from $middle" "$tmp/native.raw" "$tmp/dll.raw"

  # Back to a third of the way in after the second block: the blocks before, then the seek's PCM.
  third=$((length_ms / 3))
  "$native_bin/sonivane-decode" --seek "$third" -o "$tmp/native.raw" "$f" >/dev/null
  hostsim_play "$f" "$tmp/dll.raw" --seek "$third@2" --settings "$default" >/dev/null
  ends_with "$name: --seek $third@2" "$tmp/native.raw" "$tmp/dll.raw"
done
finish
