#!/usr/bin/env bash
# Gapless playback and seeks to the sample on files lame makes, of odd lengths, the way a
# collection holds them (CBR, VBR, ABR; MPEG-1, 2 and 2.5; mono and stereo; CRC-protected;
# with and without the header frame; with ID3v2 cover art and an ID3v1 tag):
#   - the output is as long as the encoder's input, within 1 LSB of mpg123's (gapless) output,
#     and --info gives its length exactly;
#   - with --no-gapless every frame plays, the header frame as silence, within 1 LSB of
#     mpg123 --no-gapless after it;
#   - a seek to MS gives exactly the samples of the whole decode from floor(MS x rate / 1000),
#     with and without the cut.
#   gapless.sh BIN
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin="$1"
require_native "$bin"
for tool in sox soxi mpg123 lame; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

# name rate channels seconds lame-options (lame is held to the rate given: --resample)
cases='
cbr128-44k-joint 44100 2 2.3457 -b 128 -m j
vbr-v4-44k-joint 44100 2 2.1113 -V 4
abr96-48k-stereo 48000 2 1.9871 --abr 96 -m s
cbr64-32k-mono-crc 32000 1 2.0003 -b 64 -m m -p
vbr-v6-22k-mono 22050 1 2.5551 -V 6 -m m
cbr32-24k-joint-crc 24000 2 1.7777 -b 32 -m j -p
vbr-v5-11k-stereo 11025 2 2.2229 -V 5 -m s
cbr8-8k-mono 8000 1 3.0001 -b 8 -m m
cbr16-16k-stereo-crc 16000 2 1.0101 -b 16 -m s -p
headerless-vbr-v6-44k 44100 2 2.4443 -V 6 -t
tagged-vbr-v2-44k 44100 2 2.0507 -V 2 --add-id3v2 --tt Title --ti COVER'

# A cover picture of 256 KB whose bytes look like frame syncs every kilobyte.
{ printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00'
  for _ in $(seq 1 256); do printf '\xff\xfb\x90\x64'; head -c 1020 /dev/zero | tr '\0' 'U'; done
  printf '\xff\xd9'; } >"$tmp/cover.jpg"

check() {  # description command...
  local description="$1"
  shift
  if result="$("$@" 2>&1)"; then
    pass
  else
    fail "$description: $result"
  fi
}

# The whole decode, then seeks to each target: the same samples from the target on.
check_seeks() {  # name file rate channels [--no-gapless]
  local name="$1" file="$2" rate="$3" channels="$4" mode="${5:-}" ms
  "$bin/sonivane-decode" $mode -o "$tmp/whole.raw" "$file" >/dev/null
  local total=$(($(stat -c %s "$tmp/whole.raw") / 2 / channels))
  local end_ms=$((total * 1000 / rate))
  for ms in 0 1 27 333 1000 1337 $((end_ms / 2 + 7)) $((end_ms - 30)) $((end_ms - 1)) \
    $((end_ms + 1)) 600000; do
    "$bin/sonivane-decode" $mode --seek "$ms" -o "$tmp/seek.raw" "$file" >/dev/null
    check "$name ${mode:-gapless} seek $ms" "$bin/pcm-compare" "$tmp/whole.raw" "$tmp/seek.raw" \
      --skip-a $((ms * rate / 1000 * channels)) --max 0
  done
}

while read -r name rate channels seconds options; do
  [ -z "$name" ] && continue
  sox -R -n -r "$rate" -c "$channels" -b 16 "$tmp/in.wav" synth "$seconds" sine 220-1760 \
    sine 330 pinknoise vol 0.5 2>/dev/null
  samples="$(soxi -s "$tmp/in.wav")"
  file="$tmp/$name.mp3"
  # shellcheck disable=SC2086
  if ! lame --quiet --resample "$(awk "BEGIN { print $rate / 1000 }")" \
    ${options//COVER/$tmp/cover.jpg} "$tmp/in.wav" "$file" 2>"$tmp/lame.log"; then
    fail "$name: lame refused: $(head -1 "$tmp/lame.log")"
    continue
  fi
  frame=1152
  [ "$rate" -lt 32000 ] && frame=576

  "$bin/sonivane-decode" -o "$tmp/ours.raw" "$file" >/dev/null
  mpg123 -q -s "$file" >"$tmp/mpg123.raw" 2>/dev/null
  mpg123 -q -s --no-gapless "$file" >"$tmp/mpg123-all.raw" 2>/dev/null
  "$bin/sonivane-decode" --no-gapless -o "$tmp/all.raw" "$file" >/dev/null
  header_frame=$((frame * channels))
  summary="$("$bin/sonivane-decode" --frames "$file" | tail -1)"
  if [[ "$summary" =~ encoder_delay=([0-9]+)\ encoder_padding=([0-9]+) ]]; then
    # The cut output is exactly a stretch of the whole one: from the header frame, the
    # encoder's delay and the decoder's 529 samples on, as long as the input.
    start=$(((frame + BASH_REMATCH[1] + 529) * channels))
    check "$name: the cut output is a stretch of the whole" "$bin/pcm-compare" \
      <(head -c $(((start + samples * channels) * 2)) "$tmp/all.raw") "$tmp/ours.raw" \
      --skip-a "$start" --max 0
  elif [[ "$summary" != *vbr_header=yes* ]]; then
    # No header frame (lame -t, or frames too small to hold one): nothing to cut, and every
    # frame plays in both modes.
    header_frame=0
    check "$name: the same with and without the cut" cmp "$tmp/ours.raw" "$tmp/all.raw"
    samples=$(($(stat -c %s "$tmp/mpg123.raw") / 2 / channels))
  fi
  got=$(($(stat -c %s "$tmp/ours.raw") / 2 / channels))
  if [ "$got" = "$samples" ]; then pass; else fail "$name: $got samples, expected $samples"; fi
  length="$("$bin/sonivane-decode" --info "$file" | sed -n 's/^length_ms=//p')"
  if [ "$length" = $((samples * 1000 / rate)) ]; then
    pass
  else
    fail "$name: length_ms=$length, expected $((samples * 1000 / rate))"
  fi
  check "$name gapless against mpg123" "$bin/pcm-compare" "$tmp/ours.raw" "$tmp/mpg123.raw" --max 1
  check "$name --no-gapless against mpg123 --no-gapless" "$bin/pcm-compare" "$tmp/all.raw" \
    "$tmp/mpg123-all.raw" --skip-a "$header_frame" --max 1
  if [ "$header_frame" -gt 0 ]; then
    check "$name: the header frame plays as silence without the cut" "$bin/pcm-compare" \
      <(head -c $((header_frame * 2)) "$tmp/all.raw") <(head -c $((header_frame * 2)) /dev/zero)
  fi
  check_seeks "$name" "$file" "$rate" "$channels"
  check_seeks "$name" "$file" "$rate" "$channels" --no-gapless
  # The plain arithmetic as well: the settling must not depend on the code path.
  if [ "$name" = vbr-v4-44k-joint ]; then
    check_seeks "$name" "$file" "$rate" "$channels" "--path plain"
  fi
  echo "done $name"
done <<<"$cases"

# An extension whose CRC does not check is not trusted: only the header frame is cut.
lame --quiet -b 128 -m j "$tmp/in.wav" "$tmp/crc.mp3"
"$bin/sonivane-decode" --no-gapless -o "$tmp/all.raw" "$tmp/crc.mp3" >/dev/null
# The lowpass byte: 36 (the magic) + 120 + 10 bytes into the first frame.
printf '\x00' | dd of="$tmp/crc.mp3" bs=1 seek=166 conv=notrunc status=none
"$bin/sonivane-decode" -o "$tmp/ours.raw" "$tmp/crc.mp3" >/dev/null
check "bad extension CRC: every frame but the header frame" "$bin/pcm-compare" "$tmp/all.raw" \
  "$tmp/ours.raw" --skip-a $((1152 * 2)) --max 0
finish
