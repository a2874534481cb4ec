#!/usr/bin/env bash
# The same frame walk under wine (the 32-bit build) and natively: identical frame lists.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
windows_decode="$1"
native_decode="$2"
require_native "$(dirname "$native_decode")"
require_shared
for f in "$root/data/demo.mp3" "$shared"/iso/*.bit "$shared"/lsf/*.bit "$shared"/damaged/*.bit; do
  native="$("$native_decode" --frames "$f" 2>&1; echo "status=$?")"
  windows="$("$root/scripts/wine-run.sh" "$windows_decode" --frames "$(win "$f")" 2>&1 | tr -d '\r'; echo "status=${PIPESTATUS[0]}")"
  # The file name in error messages differs between the two; compare everything else.
  native="$(sed 's/: .*\/\([^/]*\)$/: \1/' <<<"$native")"
  windows="$(sed 's/: .*\\\([^\\]*\)$/: \1/' <<<"$windows")"
  if [ "$native" = "$windows" ]; then
    pass
  else
    fail "$f:"
    diff <(echo "$native") <(echo "$windows") | head -5
  fi
done
finish
