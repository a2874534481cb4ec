#!/usr/bin/env bash
# The DLL under wine, played through hostsim, against the native command-line decoder: the same
# PCM, byte for byte.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
hostsim="$1"
native_bin="$2"
require_native "$native_bin"
require_shared
for f in "$shared"/iso/*.bit "$shared"/lsf/*.bit; do
  "$native_bin/sonivane-decode" -o "$tmp/native.raw" "$f" >/dev/null
  "$root/scripts/wine-run.sh" "$hostsim" play "$(winepath -w "$f" 2>/dev/null)" \
    --out "$(winepath -w "$tmp/dll.raw" 2>/dev/null)" >"$tmp/hostsim.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ] && [ -s "$tmp/native.raw" ] && cmp -s "$tmp/native.raw" "$tmp/dll.raw"; then
    pass
  else
    fail "$(basename "$f"): hostsim status $status; $("$native_bin/pcm-compare" "$tmp/native.raw" "$tmp/dll.raw")"
    tail -3 "$tmp/hostsim.log"
  fi
done
finish
