#!/usr/bin/env bash
# The same frame walk under wine (the 32-bit build) and natively: identical frame lists.
set -u
windows_decode="$1"
native_decode="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
shared="$root/../shared/conformance"
if [ ! -x "$native_decode" ]; then
  echo "skipped: no native build at $native_decode (make test builds it first)"
  exit 77
fi
if [ ! -d "$shared" ]; then
  echo "skipped: the conformance streams in ../shared are not here"
  exit 77
fi
passed=0
failed=0
for f in "$root/data/demo.mp3" "$shared"/iso/*.bit "$shared"/lsf/*.bit "$shared"/damaged/*.bit; do
  native="$("$native_decode" --frames "$f" 2>&1; echo "status=$?")"
  windows="$("$root/scripts/wine-run.sh" "$windows_decode" --frames "$(winepath -w "$f" 2>/dev/null)" 2>&1 | tr -d '\r'; echo "status=${PIPESTATUS[0]}")"
  # The file name in error messages differs between the two; compare everything else.
  native="$(sed 's/: .*\/\([^/]*\)$/: \1/' <<<"$native")"
  windows="$(sed 's/: .*\\\([^\\]*\)$/: \1/' <<<"$windows")"
  if [ "$native" = "$windows" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $f:"
    diff <(echo "$native") <(echo "$windows") | head -5
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
