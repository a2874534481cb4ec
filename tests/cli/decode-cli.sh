#!/usr/bin/env bash
# The command-line decoder's interface: help, errors with their exit codes, and frame lists.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
decode="$1"

# expect NAME STATUS PATTERN -- ARGS...: the exit status and a line of the output.
expect() {
  local name="$1" status="$2" pattern="$3"
  shift 4
  local out rc
  out="$("$decode" "$@" 2>&1)"
  rc=$?
  if [ "$rc" -eq "$status" ] && grep -qE -- "$pattern" <<<"$out"; then
    pass
  else
    fail "$name: expected status $status and /$pattern/, got $rc:"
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
# The demo's encoder recorded its delay and padding: 8 s of input, exactly, once they are cut.
# Without the cut every frame plays, the header frame among them: 309 x 1152 samples.
expect demo 0 '^summary frames=309 length_ms=8000 average_kbps=[0-9]+ vbr_header=yes' -- \
  --frames "$root/data/demo.mp3"
expect demo-gapless 0 '^decoded frames=309 samples=705600 rate=44100 channels=2 length_ms=8000' \
  -- "$root/data/demo.mp3"
expect demo-no-gapless 0 '^decoded frames=309 samples=711936 rate=44100 channels=2 length_ms=8071' \
  -- --no-gapless "$root/data/demo.mp3"
expect bad-seek 2 'unexpected arguments' -- --seek soon "$root/data/demo.mp3"
expect frames-with-output 2 'unexpected arguments' -- --frames -o "$tmp/x.raw" "$root/data/demo.mp3"
expect unwritable-output 1 'cannot create' -- -o "$tmp/no/such/folder/x.raw" "$root/data/demo.mp3"
expect decode-discard 0 '^decoded frames=[0-9]+ samples=[0-9]+' -- "$root/data/demo.mp3"
# The summary names the implementation that ran: the one asked for, else the fastest there is.
expect path-named 0 ' path=(plain|sse2|avx2)$' -- "$root/data/demo.mp3"
expect path-asked 0 ' path=plain$' -- --path plain "$root/data/demo.mp3"
expect decode-wav 0 '^decoded frames=' -- -o "$tmp/demo.wav" "$root/data/demo.mp3"

if [ -d "$shared" ]; then
  # 1000 ms at 48 kHz is sample 48000, inside frame 41 of 63 frames of 1152: frames 41 to 62
  # are walked after the seek, and 72576 - 48000 samples of two channels play.
  expect seek 0 '^decoded frames=22 samples=49152 rate=48000 channels=2' -- \
    --seek 1000 "$shared/iso/l2-fl16.bit"
  expect decode-wav-header 0 '^decoded frames=63 samples=145152' -- -o "$tmp/l2.wav" \
    "$shared/iso/l2-fl16.bit"
  if [ "$(stat -c %s "$tmp/l2.wav")" = $((44 + 145152 * 2)) ] &&
    [ "$(head -c 4 "$tmp/l2.wav")" = RIFF ]; then
    pass
  else
    fail "wav-size: $(stat -c %s "$tmp/l2.wav") bytes"
  fi
  expect free-format 0 '^summary frames=68 ' -- --frames "$shared/iso/l3-he_free.bit"
  # Every frame line is counted in the summary, and frames are numbered from 0 in order.
  for f in "$shared"/iso/*.bit "$shared"/lsf/*.bit; do
    out="$("$decode" --frames "$f")"
    lines="$(grep -c '^frame=' <<<"$out")"
    summary="$(sed -n 's/^summary frames=\([0-9]*\).*/\1/p' <<<"$out")"
    last="$(grep '^frame=' <<<"$out" | tail -1 | sed 's/^frame=\([0-9]*\).*/\1/')"
    if [ "$lines" -gt 0 ] && [ "$lines" = "$summary" ] && [ "$last" = $((lines - 1)) ]; then
      pass
    else
      fail "frame list of $f: $lines lines, summary $summary, last $last"
    fi
  done
  # Damaged and unusual streams: decoded to the end, or refused, never a crash.
  for f in "$shared"/damaged/*.bit; do
    timeout 60 "$decode" "$f" >/dev/null 2>&1
    status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
      pass
    else
      fail "damaged $(basename "$f"): exit status $status"
    fi
  done
else
  echo "skipped: the conformance streams in ../shared are not here"
fi

# --info's ReplayGain lines: the demo's encoder wrote its radio gain (2 bytes at 15 from "LAME":
# name code in bits 15-13, sign in bit 9, tenths of a dB below), and nothing else; a scanner's
# TXXX frame in an ID3v2 tag before it wins over that estimate, whatever the key's case.
info_lines() { "$decode" --info "$1" | grep '^replaygain_' | paste -sd ' '; }
lame_at="$(LC_ALL=C grep -obUaP 'LAME' "$root/data/demo.mp3" | head -n 1 | cut -d: -f1)"
field="$(od -An -t u1 -j $((lame_at + 15)) -N 2 "$root/data/demo.mp3" | awk '{ print $1 * 256 + $2 }')"
radio="$(awk -v v="$field" 'BEGIN { t = v % 512; s = int(v / 512) % 2; n = int(v / 8192)
  if (n != 1) exit 1; printf "%.2f", (s ? -t : t) / 10 }')" || radio="(no radio gain in the demo)"
want="replaygain_track_gain=$radio replaygain_track_gain_source=encoder replaygain_track_peak="
want+=" replaygain_track_peak_source= replaygain_album_gain= replaygain_album_gain_source="
want+=" replaygain_album_peak= replaygain_album_peak_source="
got="$(info_lines "$root/data/demo.mp3")"
[ "$got" = "$want" ] && pass || fail "demo --info: expected '$want', got '$got'"

# Two TXXX frames (ID3v2.3, Latin-1) in a tag before the demo.
python3 "$root/tests/cli/gain-tags.py" "$root/data/demo.mp3" "$tmp/scanned.mp3" \
  --txxx replaygain_track_gain=" -3.21 dB" --txxx REPLAYGAIN_Album_Peak=0.5
want="replaygain_track_gain=-3.21 replaygain_track_gain_source=id3v2 replaygain_track_peak="
want+=" replaygain_track_peak_source= replaygain_album_gain= replaygain_album_gain_source="
want+=" replaygain_album_peak=0.500000 replaygain_album_peak_source=id3v2"
got="$(info_lines "$tmp/scanned.mp3")"
[ "$got" = "$want" ] && pass || fail "TXXX before the demo --info: expected '$want', got '$got'"

finish
