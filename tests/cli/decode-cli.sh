#!/usr/bin/env bash
# The command-line decoder's interface: help, errors with their exit codes, and frame lists.
set -u
decode="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
shared="$root/../shared/conformance"
passed=0
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# expect NAME STATUS PATTERN -- ARGS...: the exit status and a line of the output.
expect() {
  local name="$1" status="$2" pattern="$3"
  shift 4
  local out rc
  out="$("$decode" "$@" 2>&1)"
  rc=$?
  if [ "$rc" -eq "$status" ] && grep -qE -- "$pattern" <<<"$out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected status $status and /$pattern/, got $rc:"
    head -5 <<<"$out"
  fi
}

printf 'not an mpeg file, just text\n%.0s' {1..400} >"$tmp/text.mp3"
: >"$tmp/empty.mp3"

expect help 0 '^usage: sonivane-decode' -- --help
expect no-arguments 2 '^usage:' --
expect unknown-option 2 'unexpected arguments' -- --bogus
expect missing-file 1 'cannot open .*nothing-here\.mp3' -- --frames "$tmp/nothing-here.mp3"
expect directory 1 'cannot open .*: not a regular file' -- --frames "$tmp"
expect empty-file 3 'not an MPEG audio stream' -- --frames "$tmp/empty.mp3"
expect text-file 3 'not an MPEG audio stream' -- --frames "$tmp/text.mp3"
expect demo 0 '^summary frames=[0-9]+ length_ms=[0-9]+ average_kbps=128 vbr_header=' -- \
  --frames "$root/data/demo.mp3"

if [ -d "$shared" ]; then
  expect free-format-refused 3 'not an MPEG audio stream' -- --frames "$shared/iso/l3-he_free.bit"
  # Every frame line is counted in the summary, and frames are numbered from 0 in order.
  for f in "$shared"/iso/*.bit "$shared"/lsf/*.bit; do
    case "$f" in *l3-he_free.bit) continue ;; esac
    out="$("$decode" --frames "$f")"
    lines="$(grep -c '^frame=' <<<"$out")"
    summary="$(sed -n 's/^summary frames=\([0-9]*\).*/\1/p' <<<"$out")"
    last="$(grep '^frame=' <<<"$out" | tail -1 | sed 's/^frame=\([0-9]*\).*/\1/')"
    if [ "$lines" -gt 0 ] && [ "$lines" = "$summary" ] && [ "$last" = $((lines - 1)) ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL frame list of $f: $lines lines, summary $summary, last $last"
    fi
  done
else
  echo "skipped: the conformance streams in ../shared are not here"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
