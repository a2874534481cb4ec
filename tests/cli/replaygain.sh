#!/usr/bin/env bash
# ReplayGain on files shaped like a scanned collection: made by lame (its own radio gain, with
# the peak when --replaygain-accurate), tagged by loudgain (ID3v2.3 and 2.4 TXXX, lower-case
# keys, Layer II too) and mp3gain (APEv2), and tags written here where no tool writes that form
# (TXX in ID3v2.2, RVA2, Layer I, disagreeing tags, malformed values, a loud file).
#   replaygain.sh NATIVE_BIN            the command-line decoder; the 32768-scale test build
#                                       against mpg123 --rva-mix / --rva-album (within 1 LSB)
#   replaygain.sh NATIVE_BIN HOSTSIM    the DLL under wine, played through hostsim with the
#                                       settings, against the command-line decoder
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
native_bin="$1"
hostsim="${2:-}"
require_native "$native_bin"
for tool in lame twolame loudgain mp3gain mpg123 sox python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done
decode="$native_bin/sonivane-decode"
tags() { python3 "$root/tests/cli/gain-tags.py" "$@"; }

# ---- The files -------------------------------------------------------------------------------

signal() {  # path rate channels volume seconds
  sox -R -n -r "$2" -c "$3" -b 16 "$1" synth "$5" sine 220-1760 sine 330 pinknoise vol "$4" \
    2>/dev/null
}
f="$tmp/files"
mkdir -p "$f"
signal "$f/quiet.wav" 44100 2 0.2 3
signal "$f/loud.wav" 44100 2 0.9 3
signal "$f/mono22.wav" 22050 1 0.6 3
# A full-scale tone, for the clipping guard.
sox -R -n -r 44100 -c 2 -b 16 "$f/tone.wav" synth 2 sine 1000 vol 0.97 2>/dev/null
# lame's own estimate: with the peak (--replaygain-accurate), VBR, MPEG-2 mono.
lame --quiet --replaygain-accurate -b 160 "$f/loud.wav" "$f/lame-accurate.mp3"
lame --quiet -V 2 "$f/loud.wav" "$f/lame-vbr.mp3"
lame --quiet -b 64 "$f/mono22.wav" "$f/lame-mpeg2.mp3"
# loudgain over an album of two files, as it tags by default (ID3v2.4) and as ID3v2.3 with
# lower-case keys; the files also keep lame's estimate, which the scanner's tags override.
for v in 4 3; do
  for level in quiet loud; do lame --quiet -b 128 "$f/$level.wav" "$f/album$v-$level.mp3"; done
done
loudgain -q -a -s i "$f"/album4-*.mp3 >/dev/null 2>&1
loudgain -q -a -s i -I 3 -L "$f"/album3-*.mp3 >/dev/null 2>&1
# Layer II from twolame, tagged by loudgain.
twolame --quiet -b 192 "$f/quiet.wav" "$f/layer2.mp2"
loudgain -q -s i "$f/layer2.mp2" >/dev/null 2>&1
# No header frame and so no estimate: only the tags written below give a gain.
lame --quiet -t -b 128 "$f/quiet.wav" "$f/bare.mp3"
"$native_bin/mp1-encode" -b 384 "$f/loud.wav" "$f/bare.mp1" >/dev/null
tags "$f/bare.mp1" "$f/layer1.mp1" --txxx REPLAYGAIN_TRACK_GAIN="-3.10 dB" \
  --txxx REPLAYGAIN_TRACK_PEAK="0.812500"
tags "$f/bare.mp3" "$f/txx.mp3" --id3 2 --txxx REPLAYGAIN_TRACK_GAIN="+4.25 dB" \
  --txxx REPLAYGAIN_ALBUM_GAIN=" 2.5"
tags "$f/bare.mp3" "$f/rva2.mp3" --id3 4 --rva2 Track=5.5:0.3 --rva2 ALBUM=1.75:0.35
tags "$f/bare.mp3" "$f/lower.mp3" --txxx replaygain_track_gain=-1.5dB \
  --txxx Replaygain_Album_Gain="-2.00 dB"
# The loud tone with a positive gain, once with its peak (the guard holds the gain at 1 / peak)
# and once without (no guard can act: the samples saturate).
lame --quiet -t -b 192 "$f/tone.wav" "$f/tone.mp3"
tags "$f/tone.mp3" "$f/clip-peak.mp3" --txxx REPLAYGAIN_TRACK_GAIN="+6.00 dB" \
  --txxx REPLAYGAIN_TRACK_PEAK=0.980000
tags "$f/tone.mp3" "$f/clip-nopeak.mp3" --txxx REPLAYGAIN_TRACK_GAIN="+6.00 dB"

# ---- Checks ----------------------------------------------------------------------------------

# Two PCM files at most `max` apart: pcm-compare's line in the failure.
close() {  # description max a.raw b.raw [pcm-compare options]
  local what="$1" max="$2" a="$3" b="$4" result
  shift 4
  if result="$("$native_bin/pcm-compare" "$a" "$b" --max "$max" "$@")" && [ -s "$a" ]; then
    pass
    echo "ok $what: $result"
  else
    fail "$what: $result"
  fi
}

identical() {  # description a.raw b.raw
  if [ -s "$2" ] && cmp -s "$2" "$3"; then pass; else fail "$1: the PCM differs"; fi
}

full_scale() {  # file.raw: the samples at +-full scale
  python3 -c 'import array, sys
a = array.array("h", open(sys.argv[1], "rb").read())
print(sum(1 for v in a if v >= 32767 or v <= -32768))' "$1"
}

info_source() {  # file key: the key's _source= line
  "$decode" --info "$1" | sed -n "s/^replaygain_$2_source=//p"
}

if [ -z "$hostsim" ]; then
  ref="$native_bin/sonivane-decode-ref"
  # Against mpg123, where it reads the same source (every form here but APEv2). Where a file has
  # no album gain, album mode takes the track gain, which mpg123 does not: there --rva-mix.
  for name in lame-accurate.mp3 lame-vbr.mp3 lame-mpeg2.mp3 album4-quiet.mp3 album4-loud.mp3 \
    album3-quiet.mp3 album3-loud.mp3 layer2.mp2 layer1.mp1 txx.mp3 rva2.mp3 lower.mp3 \
    clip-peak.mp3 clip-nopeak.mp3; do
    for mode in track album; do
      rva=--rva-mix
      [ "$mode" = album ] && [ -n "$(info_source "$f/$name" album_gain)" ] && rva=--rva-album
      "$ref" --replaygain "$mode" -o "$tmp/ours.raw" "$f/$name" >/dev/null
      mpg123 -q -s "$rva" "$f/$name" >"$tmp/mpg123.raw" 2>/dev/null
      close "$name --replaygain $mode against mpg123 $rva" 1 "$tmp/ours.raw" "$tmp/mpg123.raw"
    done
    # And a gain was applied: the levelled PCM is not the plain one.
    "$ref" -o "$tmp/plain.raw" "$f/$name" >/dev/null
    if cmp -s "$tmp/plain.raw" "$tmp/ours.raw"; then fail "$name: no gain applied"; else pass; fi
  done

  # The scanners' tags win over lame's estimate; the mp3gain APEv2 items give the same PCM as
  # the same values in an ID3v2 tag; with both tags and disagreeing values, the ID3v2 one wins.
  [ "$(info_source "$f/album4-loud.mp3" track_gain)" = id3v2 ] && pass ||
    fail "loudgain's tag did not win over lame's estimate"
  lame --quiet -t -b 128 "$f/loud.wav" "$f/mp3gain.mp3"
  mp3gain -q "$f/mp3gain.mp3" >/dev/null 2>&1
  values=()
  while IFS='=' read -r key value; do
    [ -n "$value" ] && values+=(--txxx "${key^^}=$value")
  done < <("$decode" --info "$f/mp3gain.mp3" | grep -E '^replaygain_(track|album)_(gain|peak)=')
  [ "$(info_source "$f/mp3gain.mp3" track_gain)" = apev2 ] && [ "${#values[@]}" -ge 4 ] && pass ||
    fail "mp3gain's APEv2 items not read: ${values[*]}"
  tags "$f/mp3gain.mp3" "$f/mp3gain-as-id3.mp3" "${values[@]}"
  tags "$f/bare.mp3" "$f/both.mp3" --txxx REPLAYGAIN_TRACK_GAIN="-3.00 dB" \
    --ape REPLAYGAIN_TRACK_GAIN="-9.00 dB"
  tags "$f/bare.mp3" "$f/id3-only.mp3" --txxx REPLAYGAIN_TRACK_GAIN="-3.00 dB"
  # (--info rounds the values it prints: mp3gain's -9.999999 dB comes back as -10.00.)
  for pair in "mp3gain.mp3 mp3gain-as-id3.mp3 1" "both.mp3 id3-only.mp3 0"; do
    read -r a b max <<<"$pair"
    "$decode" --replaygain track -o "$tmp/a.raw" "$f/$a" >/dev/null
    "$decode" --replaygain track -o "$tmp/b.raw" "$f/$b" >/dev/null
    close "$a levelled as $b" "$max" "$tmp/a.raw" "$tmp/b.raw"
  done

  # Malformed values are absent and change nothing: lame's estimate still applies.
  tags "$f/lame-accurate.mp3" "$f/malformed.mp3" --txxx REPLAYGAIN_TRACK_GAIN="loud" \
    --txxx REPLAYGAIN_TRACK_PEAK="-1" --txxx REPLAYGAIN_ALBUM_GAIN="+60 dB" \
    --txxx REPLAYGAIN_ALBUM_PEAK="nan" --ape REPLAYGAIN_TRACK_GAIN="-6.0x dB"
  for mode in track album; do
    "$decode" --replaygain "$mode" -o "$tmp/a.raw" "$f/malformed.mp3" >/dev/null
    "$decode" --replaygain "$mode" -o "$tmp/b.raw" "$f/lame-accurate.mp3" >/dev/null
    identical "malformed values, $mode" "$tmp/a.raw" "$tmp/b.raw"
  done

  # The clipping guard: the loud tone levelled by 1 / peak stays below full scale; without a
  # peak it saturates.
  "$decode" --replaygain track -o "$tmp/guarded.raw" "$f/clip-peak.mp3" >/dev/null
  "$decode" --replaygain track -o "$tmp/saturated.raw" "$f/clip-nopeak.mp3" >/dev/null
  guarded="$(full_scale "$tmp/guarded.raw")"
  saturated="$(full_scale "$tmp/saturated.raw")"
  [ "$guarded" -eq 0 ] && [ "$saturated" -gt 10000 ] && pass ||
    fail "clipping guard: $guarded samples at full scale with the peak, $saturated without"

  # The preamp, and a file without any gain: exactly the plain PCM.
  "$decode" -o "$tmp/plain.raw" "$f/album4-loud.mp3" >/dev/null
  "$decode" --replaygain track --preamp -3.5 -o "$tmp/ours.raw" "$f/album4-loud.mp3" >/dev/null
  gain="$("$decode" --info "$f/album4-loud.mp3" | sed -n 's/^replaygain_track_gain=//p')"
  factor="$(awk -v g="$gain" 'BEGIN { printf "%.9f", 10 ^ ((g - 3.5) / 20) }')"
  close "--preamp -3.5 on a ${gain} dB file" 1 "$tmp/ours.raw" "$tmp/plain.raw" --scale-b "$factor"
  "$decode" -o "$tmp/plain.raw" "$f/bare.mp3" >/dev/null
  "$decode" --replaygain album -o "$tmp/ours.raw" "$f/bare.mp3" >/dev/null
  identical "a file without gain" "$tmp/plain.raw" "$tmp/ours.raw"

  # Every code path gives the same levelled PCM; a seek lands in it where a full decode does.
  "$decode" --replaygain track --path plain -o "$tmp/plain.raw" "$f/clip-peak.mp3" >/dev/null
  for path in sse2 avx2; do
    "$decode" --replaygain track --path "$path" -o "$tmp/ours.raw" "$f/clip-peak.mp3" \
      >/dev/null 2>&1 || continue  # a processor without AVX2
    identical "--path $path levelled" "$tmp/plain.raw" "$tmp/ours.raw"
  done
  "$decode" --replaygain album -o "$tmp/full.raw" "$f/album3-quiet.mp3" >/dev/null
  "$decode" --replaygain album --seek 1234 -o "$tmp/seek.raw" "$f/album3-quiet.mp3" >/dev/null
  bytes=$(stat -c %s "$tmp/seek.raw")
  [ "$bytes" -gt 0 ] && cmp -s "$tmp/seek.raw" <(tail -c "$bytes" "$tmp/full.raw") && pass ||
    fail "a seek does not land in the levelled PCM"

  # Wrong usage.
  for args in "--preamp -3" "--replaygain loud" "--replaygain track --preamp 20.5" \
    "--replaygain track --preamp x" "--info --replaygain track"; do
    # shellcheck disable=SC2086
    "$decode" $args "$f/bare.mp3" >/dev/null 2>&1
    [ $? -eq 2 ] && pass || fail "'$args' is not refused as wrong usage"
  done
  finish
  exit
fi

# ---- The DLL: the settings, read at each start of playback ----------------------------------

ini() {  # name lines...: a settings file, its Windows path on stdout
  local path="$tmp/$1.ini"
  shift
  { printf '[Sonivane]\r\n'; printf '%s\r\n' "$@"; } >"$path"
  win "$path"
}
dll() {  # settings-path file out.raw
  hostsim_play "$2" "$3" --settings "$1" >/dev/null
}
off="$(ini off ReplayGain=0 ReplayGainPreamp=60)"
track="$(ini track ReplayGain=1)"
album_preamp="$(ini album ReplayGain=2 ReplayGainPreamp=-35 ReplayGainMissing=-60)"
no_clip="$(ini no-clip ReplayGain=1 ReplayGainNoClip=0)"
missing="$(ini missing ReplayGain=1 "ReplayGainMissing= -60")"
for name in lame-accurate.mp3 album4-loud.mp3 album3-quiet.mp3 layer2.mp2 layer1.mp1 \
  rva2.mp3 clip-peak.mp3; do
  "$decode" -o "$tmp/native.raw" "$f/$name" >/dev/null
  dll "$off" "$f/$name" "$tmp/dll.raw"
  same "$name: ReplayGain=0" "$tmp/native.raw" "$tmp/dll.raw"
  "$decode" --replaygain track -o "$tmp/native.raw" "$f/$name" >/dev/null
  dll "$track" "$f/$name" "$tmp/dll.raw"
  same "$name: ReplayGain=1" "$tmp/native.raw" "$tmp/dll.raw"
  "$decode" --replaygain album --preamp -3.5 -o "$tmp/native.raw" "$f/$name" >/dev/null
  dll "$album_preamp" "$f/$name" "$tmp/dll.raw"
  same "$name: ReplayGain=2, ReplayGainPreamp=-35" "$tmp/native.raw" "$tmp/dll.raw"
done
# A PlayFrom and a seek while playing land in the levelled PCM.
"$decode" --replaygain album --preamp -3.5 --seek 1500 -o "$tmp/native.raw" "$f/album3-loud.mp3" \
  >/dev/null
hostsim_play "$f/album3-loud.mp3" "$tmp/dll.raw" --from 1500 --settings "$album_preamp" >/dev/null
same "--from 1500, levelled" "$tmp/native.raw" "$tmp/dll.raw"
hostsim_play "$f/album3-loud.mp3" "$tmp/dll.raw" --seek 1500@2 --settings "$album_preamp" >/dev/null
ends_with "--seek 1500@2, levelled" "$tmp/native.raw" "$tmp/dll.raw"
# Without the guard the gain is kept: the PCM of the same gain where no peak is known.
"$decode" --replaygain track -o "$tmp/native.raw" "$f/clip-nopeak.mp3" >/dev/null
dll "$no_clip" "$f/clip-peak.mp3" "$tmp/dll.raw"
same "ReplayGainNoClip=0" "$tmp/native.raw" "$tmp/dll.raw"
# A file without gain gets ReplayGainMissing alone (the preamp is for gains found).
"$decode" -o "$tmp/native.raw" "$f/bare.mp3" >/dev/null
for settings in "$missing" "$album_preamp"; do
  dll "$settings" "$f/bare.mp3" "$tmp/dll.raw"
  close "ReplayGainMissing=-60" 1 "$tmp/dll.raw" "$tmp/native.raw" --scale-b 0.501187234
done
finish
