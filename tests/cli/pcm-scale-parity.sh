#!/usr/bin/env bash
# The product build (output scale 32767) against the test variant at the reference scale 32768,
# scaled by 32767/32768: none more than 1 LSB apart. (Unscaled, a sample near full scale
# differs by almost 1 LSB from the scales alone, so rounding can make that 2.)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
require_shared
for f in "$shared"/iso/*.bit "$shared"/lsf/*.bit; do
  "$bin/sonivane-decode" -o "$tmp/product.raw" "$f" >/dev/null &&
    "$bin/sonivane-decode-ref" -o "$tmp/ref.raw" "$f" >/dev/null
  # 32767 / 32768
  if result="$("$bin/pcm-compare" "$tmp/product.raw" "$tmp/ref.raw" --max 1 \
    --scale-b 0.999969482421875)" &&
    [ -s "$tmp/product.raw" ]; then
    pass
  else
    fail "$(basename "$f"): $result"
  fi
done
finish
