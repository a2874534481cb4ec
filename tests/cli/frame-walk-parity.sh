#!/usr/bin/env bash
# The same frame walk under wine (the 32-bit build) and natively: identical frame lists.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
windows_decode="$1"
native_decode="$2"
require_native "$(dirname "$native_decode")"
require_shared
windows_frames() {
  "$root/scripts/wine-run.sh" "$windows_decode" --frames "$(win "$1")" 2>&1 | tr -d '\r'
  echo "status=${PIPESTATUS[0]}"
}

for f in "$root/data/demo.mp3" "$shared"/iso/*.bit "$shared"/lsf/*.bit "$shared"/damaged/*.bit; do
  native="$("$native_decode" --frames "$f" 2>&1; echo "status=$?")"
  windows="$(windows_frames "$f")"
  # The decoder always prints a summary or an error; nothing at all is wine failing to start it
  # (seen once under load). Said, and run once more.
  if [[ "$windows" == status=* && "$windows" != *$'\n'* ]]; then
    echo "note: wine gave no output for $f ($windows); running it again"
    windows="$(windows_frames "$f")"
  fi
  # The file name in error messages differs between the two; compare everything else.
  native="$(sed 's/: .*\/\([^/]*\)$/: \1/' <<<"$native")"
  windows="$(sed 's/: .*\\\([^\\]*\)$/: \1/' <<<"$windows")"
  if [ "$native" = "$windows" ]; then
    pass
  else
    fail "$f:"
    diff <(echo "$native") <(echo "$windows") | head -12
  fi
done
finish
