#!/usr/bin/env bash
# The product build (output scale 32767) against the test variant at the reference scale 32768:
# the same samples, none more than 1 LSB apart.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
require_shared
for f in "$shared"/iso/l1-*.bit "$shared"/iso/l2-*.bit "$shared"/lsf/l2-test32.bit; do
  "$bin/sonivane-decode" -o "$tmp/product.raw" "$f" >/dev/null &&
    "$bin/sonivane-decode-ref" -o "$tmp/ref.raw" "$f" >/dev/null
  if result="$("$bin/pcm-compare" "$tmp/product.raw" "$tmp/ref.raw" --max 1)" &&
    [ -s "$tmp/product.raw" ]; then
    pass
  else
    fail "$(basename "$f"): $result"
  fi
done
finish
