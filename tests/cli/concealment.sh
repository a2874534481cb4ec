#!/usr/bin/env bash
# Concealment of damage: it never touches a clean stream, and on damaged ones it leaves far fewer
# clicks than mpg123 does.
#   concealment.sh NATIVE_BIN           the command-line decoder: every clean stream (the ISO and
#                                       LSF conformance streams, files made here by lame, twolame
#                                       and mp1-encode, with and without CRC) the same with and
#                                       without --no-conceal and nothing concealed; the damaged
#                                       conformance streams walked alike both ways; the seeded
#                                       damage set (scripts/damage-report.sh) against mpg123
#   concealment.sh NATIVE_BIN HOSTSIM   the DLL under wine with Conceal=0 and by default, against
#                                       the command-line decoder, on damaged files
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
native_bin="$1"
hostsim="${2:-}"
require_native "$native_bin"
require_shared
for tool in lame twolame mpg123 mp3gain sox python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done
decode="$native_bin/sonivane-decode"
concealed() { "$decode" --frames "$@" | sed -n 's/^summary .*concealed=\([0-9]*\).*/\1/p'; }

# The damage set of seed 1, in this test's own folder.
export DAMAGE_DIR="$tmp/damage"
report="$(bash "$root/scripts/damage-report.sh" "$native_bin" 1)" || {
  fail "damage-report failed: $(tail -3 <<<"$report")"
  finish
  exit
}

if [ -n "$hostsim" ]; then
  printf '[Sonivane]\r\nConceal=0\r\n' >"$tmp/off.ini"
  printf '[Sonivane]\r\n' >"$tmp/default.ini"
  for name in l3-128k-joint.drop.1.mp3 l3-v2-vbr.dup.1.mp3 l2-192k-crc.burst.3.mp2 \
    l3-64k-22k.bits.3.mp3; do
    file="$DAMAGE_DIR/damaged/$name"
    [ "$(concealed "$file")" -gt 0 ] || fail "$name: nothing concealed, a poor case for the DLL"
    "$decode" --no-conceal -o "$tmp/native.raw" "$file" >/dev/null
    hostsim_play "$file" "$tmp/dll.raw" --settings "$(win "$tmp/off.ini")" >/dev/null
    same "$name: Conceal=0" "$tmp/native.raw" "$tmp/dll.raw"
    "$decode" -o "$tmp/native.raw" "$file" >/dev/null
    hostsim_play "$file" "$tmp/dll.raw" --settings "$(win "$tmp/default.ini")" >/dev/null
    same "$name: concealing" "$tmp/native.raw" "$tmp/dll.raw"
  done
  finish
  exit
fi

# ---- Clean streams: untouched ----------------------------------------------------------------
made="$tmp/made"
mkdir -p "$made"
sox -R -n -r 44100 -c 2 -b 16 "$made/music.wav" synth 4 sine 220-1760 sine 330 pinknoise vol 0.5 \
  2>/dev/null
sox -R -n -r 44100 -c 2 -b 16 "$made/square.wav" synth 2 square 100 vol 1.0 2>/dev/null
while read -r name options; do
  # shellcheck disable=SC2086
  lame --quiet $options "$made/music.wav" "$made/$name.mp3"
done <<'EOF'
cbr128 -b 128
cbr320-crc -b 320 -m s -p
vbr0 -V 0
vbr6-joint -V 6 -m j
mpeg2 -b 64 --resample 22.05
mpeg25-mono -b 16 --resample 8 -m m
EOF
lame --quiet -b 320 "$made/square.wav" "$made/square.mp3"
# Chords under tremolo in VBR: the encoder raises global_gain by 20 quarter steps over the granule
# before while the scalefactors take most of it back, so that the level only doubles.
sox -R -n -r 44100 -c 2 -b 16 "$made/tremolo.wav" synth 6 sine 220-1760 sine 330 pinknoise \
  tremolo 5 30 vol 0.9 2>/dev/null
lame --quiet -V 4 "$made/tremolo.wav" "$made/tremolo-v4.mp3"
# Sounds that start and end within a frame, 20 to 37 dB above quiet music or after silence:
# clicks of 8 ms over pink noise at -40 dBFS, castanet-like bursts of 20 ms at 32 kHz.
sox -R -n -r 44100 -c 2 -b 16 "$made/hiss.wav" synth 6 pinknoise vol 0.01 2>/dev/null
sox -R -n -r 44100 -c 2 -b 16 "$made/click.wav" synth 0.008 whitenoise vol 0.9 pad 0 0.492 \
  repeat 11 2>/dev/null
sox -R -m "$made/hiss.wav" "$made/click.wav" "$made/clicks.wav" 2>/dev/null
sox -R -n -r 32000 -c 1 -b 16 "$made/castanets.wav" synth 0.02 whitenoise fade q 0 0.02 0.019 \
  pad 0 0.23 repeat 23 2>/dev/null
lame --quiet -b 128 "$made/clicks.wav" "$made/clicks.mp3"
lame --quiet -V 2 "$made/clicks.wav" "$made/clicks-v2.mp3"
twolame --quiet -b 192 "$made/clicks.wav" "$made/clicks.mp2"
lame --quiet -V 2 "$made/castanets.wav" "$made/castanets-v2.mp3"
twolame --quiet -b 96 "$made/castanets.wav" "$made/castanets.mp2"
sox -R -n -r 44100 -c 2 -b 16 "$made/quiet-music.wav" synth 4 sine 220-1760 sine 330 pinknoise \
  vol 0.05 2>/dev/null
twolame --quiet -b 192 "$made/quiet-music.wav" "$made/quiet-l2.mp2"
twolame --quiet -b 192 "$made/music.wav" "$made/layer2.mp2"
twolame --quiet -p -b 256 "$made/music.wav" "$made/layer2-crc.mp2"
twolame --quiet -b 64 -m m "$made/square.wav" "$made/layer2-mono.mp2"
# Loud and raised: a master compressed to -0.5 dBFS, and the same 4 dB louder, clipping; drum
# hits after digital silence; a full-scale square raised 12 dB by lame's --scale and, in the compressed domain, by
# mp3gain (global_gain +8 in every granule). Intact streams, whatever their level.
sox -R -n -r 44100 -c 2 -b 16 "$made/pad.wav" synth 4 sine 110 sine 220 sine 331 pinknoise \
  tremolo 3 40 vol 0.9 2>/dev/null
sox -R -n -r 44100 -c 2 -b 16 "$made/hit.wav" synth 0.12 pinknoise fade q 0 0.12 0.11 \
  pad 0.88 0 repeat 3 2>/dev/null
sox -R -m "$made/pad.wav" "$made/hit.wav" "$made/loud.wav" compand 0.005,0.1 -60,-20,-20,-3,0,-1 \
  norm -0.5 2>/dev/null
sox -R "$made/loud.wav" "$made/clipped.wav" gain 3.5 2>/dev/null
sox -R -n -r 44100 -c 2 -b 16 "$made/silence.wav" trim 0 1 2>/dev/null
sox -R "$made/silence.wav" "$made/hit.wav" "$made/silence.wav" "$made/hit.wav" \
  "$made/attacks.wav" norm -0.1 2>/dev/null
lame --quiet -b 192 "$made/loud.wav" "$made/loud-master.mp3"
sox -R "$made/loud.wav" "$made/loud-mono.wav" remix 1 1 2>/dev/null
lame --quiet -b 192 -m j "$made/loud-mono.wav" "$made/loud-mono.mp3"
lame --quiet -b 256 "$made/clipped.wav" "$made/clipped-master.mp3"
lame --quiet -V 2 "$made/attacks.wav" "$made/attacks-after-silence.mp3"
twolame --quiet -b 192 "$made/attacks.wav" "$made/attacks-l2.mp2"
# Digital silence (no dither) between hits: the encoder codes its frames with scalefactor
# index 63 throughout.
sox -D -R -n -r 44100 -c 2 -b 16 "$made/zeros.wav" trim 0 1 2>/dev/null
sox -D -R -n -r 44100 -c 2 -b 16 "$made/one-hit.wav" synth 0.12 pinknoise fade q 0 0.12 0.11 \
  pad 0.88 0 2>/dev/null
sox -D -R "$made/zeros.wav" "$made/one-hit.wav" "$made/zeros.wav" "$made/one-hit.wav" \
  "$made/silence-hits.wav" norm -0.1 2>/dev/null
twolame --quiet -b 192 "$made/silence-hits.wav" "$made/silence-hits-l2.mp2"
lame --quiet -b 320 --scale 4 "$made/square.wav" "$made/square-scale4.mp3"
cp "$made/square.mp3" "$made/square-mp3gain12.mp3"
mp3gain -q -c -g 8 "$made/square-mp3gain12.mp3" >/dev/null 2>&1
"$native_bin/mp1-encode" -b 384 "$made/music.wav" "$made/layer1.mp1" >/dev/null
"$native_bin/mp1-encode" -b 448 "$made/square.wav" "$made/layer1-square.mp1" >/dev/null
"$native_bin/mp1-encode" -b 384 "$made/loud.wav" "$made/loud-l1.mp1" >/dev/null
clean_files=("$shared"/iso/*.bit "$shared"/lsf/*.bit "$made"/*.mp[123] "$DAMAGE_DIR"/clean/*)
for file in "${clean_files[@]}"; do
  name="${file#"$root/../"}"
  "$decode" -o "$tmp/on.raw" "$file" >/dev/null 2>&1
  "$decode" --no-conceal -o "$tmp/off.raw" "$file" >/dev/null 2>&1
  count="$(concealed "$file")"
  if [ -s "$tmp/on.raw" ] && cmp -s "$tmp/on.raw" "$tmp/off.raw" && [ "$count" = 0 ]; then
    pass
  else
    fail "$name: a clean stream touched (concealed=$count)"
  fi
done
echo "clean: ${#clean_files[@]} streams, each the same with and without concealment"

# ---- Granules raised in a loud master: concealed, whatever the music's level -------------------
# A field of the MPEG-1 side information (20 bits, then 59 per granule and channel; 18 bits
# before them with one channel) raised (or lowered, BY below 0) in the granules named
# FRAME:GRANULE:CHANNEL:BY; the bit OFFSET into each granule's, WIDTH long.
# lost:FRAME overwrites that frame's header with bytes that are none; repeat:FRAME:AT:N repeats
# the N bytes before byte AT of that frame, when the stream has a frame after it (the items in
# the order of the frames, last first); flip:FRAME:AT:MASK flips the bits of MASK in byte AT.
spoil_stream() {  # in.mp3 out.mp3 offset width FRAME:GRANULE:CHANNEL:BY...
  python3 - "$root/scripts" "$@" <<'PY'
import importlib.util
import sys

sys.path.insert(0, sys.argv[1])
spec = importlib.util.spec_from_file_location("damage", sys.argv[1] + "/make-damage-set.py")
damage = importlib.util.module_from_spec(spec)
spec.loader.exec_module(damage)
data = bytearray(open(sys.argv[2], "rb").read())
offset, width = int(sys.argv[4]), int(sys.argv[5])
starts, at = [], 0
while at + 4 <= len(data):
    starts.append(at)
    at += damage.frame_length(data[at:at + 4])
for where in sys.argv[6:]:
    if where.startswith("lost:"):
        at = starts[int(where[5:])]
        data[at:at + 4] = b"\x12\x34\x56\x78"
        continue
    if where.startswith("flip:"):
        frame, at, mask = map(int, where[5:].split(":"))
        data[starts[frame] + at] ^= mask
        continue
    if where.startswith("repeat:"):
        frame, at, n = map(int, where[7:].split(":"))
        if frame >= len(starts) - 1:
            continue
        at += starts[frame]
        data[at:at] = data[at - n:at]
        continue
    frame, granule, ch, raise_by = map(int, where.split(":"))
    if data[starts[frame] + 3] >> 6 == 3:  # one channel: 18 bits before the granules
        bit = 8 * (starts[frame] + 4) + 18 + 59 * granule + offset
    else:
        bit = 8 * (starts[frame] + 4) + 20 + 59 * (2 * granule + ch) + offset
    value = 0
    for i in range(width):
        value = value << 1 | (data[(bit + i) // 8] >> (7 - (bit + i) % 8)) & 1
    value = max(0, min((1 << width) - 1, value + raise_by))
    for i in range(width):
        byte, shift = (bit + i) // 8, 7 - (bit + i) % 8
        data[byte] = data[byte] & ~(1 << shift) | ((value >> (width - 1 - i)) & 1) << shift
open(sys.argv[3], "wb").write(data)
PY
}
channels=2
metric() { "$native_bin/damage-metrics" "$tmp/clean.raw" "$1" "$channels" | sed -n "s/.*$2=\([0-9]*\).*/\1/p"; }
raised_case() {  # what clean.mp3 damaged.mp3 [frames [least [factor]]]: damaged's FRAMES
  # (default 3) frames concealed, and its full-scale samples, over LEAST (1000) decoded as they
  # stand, cut FACTOR-fold (50)
  local count clicks_off clicks_on frames="${4:-3}" least="${5:-1000}" factor="${6:-50}"
  "$decode" --no-gapless -o "$tmp/clean.raw" "$2" >/dev/null
  "$decode" --no-gapless -o "$tmp/raised.raw" "$3" >/dev/null
  "$decode" --no-gapless --no-conceal -o "$tmp/raised-off.raw" "$3" >/dev/null
  count="$(concealed "$3")"
  clicks_off="$(metric "$tmp/raised-off.raw" fullscale)"
  clicks_on="$(metric "$tmp/raised.raw" fullscale)"
  # The loud master leaves no headroom: a granule brought back a little above its own level
  # still clips a few samples (measured: 42 of 5870).
  if [ "$count" = "$frames" ] && [ "${clicks_off:-0}" -gt "$least" ] &&
    [ $((factor * clicks_on)) -lt "$clicks_off" ]; then
    pass
  else
    fail "$1: concealed=$count ($frames expected), full-scale samples $clicks_on concealing, $clicks_off not"
  fi
}
# global_gain (21 bits in, 8 long) raised by 24 and 48 dB in both channels of one granule of three
# frames, as a flipped bit 4 or 5 raises it.
spoil_stream "$made/loud-master.mp3" "$tmp/raised.mp3" 21 8 40:0:0:16 40:0:1:16 80:1:0:16 \
  80:1:1:16 120:0:0:32 120:0:1:32
raised_case "raised global_gain" "$made/loud-master.mp3" "$tmp/raised.mp3"
# A side channel silent throughout (the same music in both channels, coded as mid and side):
# its part2_3_length (the first 12 bits) raised from 0 as a flipped bit raises it, so that it
# reads the next channel's or frame's bits as count1 quadruples, each line a full-scale 1 at
# the silent channel's unity gain.
spoil_stream "$made/loud-mono.mp3" "$tmp/side.mp3" 0 12 40:0:1:64 80:1:1:256 120:0:1:512
raised_case "a silent side channel given data" "$made/loud-mono.mp3" "$tmp/side.mp3"
# A granule raised by 18 dB in the last frame before a loss of sync (the next frame's header
# overwritten): no next granule to weigh it against, damage after it. Concealed are the three
# raised granules' frames and the three frames after the lost ones, whose main data began in
# the reservoir.
spoil_stream "$made/loud-master.mp3" "$tmp/before-loss.mp3" 21 8 40:1:0:12 40:1:1:12 80:1:0:12 \
  80:1:1:12 120:1:0:12 120:1:1:12 lost:41 lost:81 lost:121
raised_case "a raised granule before a loss of sync" "$made/loud-master.mp3" \
  "$tmp/before-loss.mp3" 6

# The conformance stream of the largest Huffman values leaps 39 dB for one granule (frame 4,
# granule 1: lines to 4.9 times full scale, values to 8000), which is what it says. With the
# granules around it lowered by 15 quarter steps (22 dB), the leap is one no stream makes and the
# values no longer explain it: that granule alone is concealed.
spoil_stream "$shared/iso/l3-si_huff.bit" "$tmp/far-leap.bit" 21 8 4:0:0:-15 5:0:0:-15
far="$(concealed "$tmp/far-leap.bit")"
[ "$far" = 1 ] && pass || fail "a 61 dB leap of one granule: concealed=$far (1 expected)"

# A bit flipped among the Huffman codes of a loud granule (in the mid channel of the master coded
# as mid and side): read out of step from there, its count1 part runs past the granule's end.
# As it stands, it clips 200 samples (measured).
spoil_stream "$made/loud-mono.mp3" "$tmp/misread.mp3" 0 0 flip:35:200:1
raised_case "Huffman codes read out of step" "$made/loud-mono.mp3" "$tmp/misread.mp3" 1 100 10

# Layer II scalefactors damaged in quiet music (a flipped bit in each of three frames raises a
# subband by 24 to 60 dB): 550 full-scale samples as they stand (measured).
spoil_stream "$made/quiet-l2.mp2" "$tmp/scalefactors.mp2" 0 0 flip:60:57:32 flip:40:54:128 \
  flip:20:36:64
raised_case "Layer II scalefactors raised in quiet music" "$made/quiet-l2.mp2" \
  "$tmp/scalefactors.mp2" 3 500 50

# A stretch of the stream sent twice (1500 bytes, from 1200 bytes before byte 300 of frames 40, 80
# and 120, as a resumed download repeats what it had): the sync is lost where the stretch starts
# over, and the frames found after it are those played just before. Layer III plays the music
# as the clean stream has it, sample for sample; Layer II, whose cut frame's own codes are lost,
# keeps its length.
for clean in "$made/loud-master.mp3" "$made/attacks-after-silence.mp3" "$made/attacks-l2.mp2"; do
  spoil_stream "$clean" "$tmp/twice" 0 0 repeat:120:300:1500 repeat:80:300:1500 repeat:40:300:1500
  "$decode" -o "$tmp/clean.raw" "$clean" >/dev/null
  "$decode" -o "$tmp/twice.raw" "$tmp/twice" >/dev/null
  count="$(concealed "$tmp/twice")"
  if [ "${clean##*.}" = mp3 ]; then
    cmp -s "$tmp/clean.raw" "$tmp/twice.raw" && [ "$count" -ge 3 ] && pass ||
      fail "$(basename "$clean") with stretches sent twice: not the clean PCM (concealed=$count)"
  else
    [ "$(stat -c %s "$tmp/clean.raw")" = "$(stat -c %s "$tmp/twice.raw")" ] && [ "$count" -ge 3 ] &&
      pass || fail "$(basename "$clean") with stretches sent twice: not the clean length" \
      "(concealed=$count)"
  fi
done

# Layers I and II: 40 bytes repeated 60 bytes into every 12th frame, among the scalefactors and
# the first samples, so that the rest of the frame is read out of step and the stream loses its
# sync after it; each damaged frame's codes fit the tables often enough to pass as music.
# Concealed, the full-scale samples are FACTOR times fewer than decoded as they stand.
repeated_case() {  # what clean factor
  local frames=() clicks_off clicks_on frame
  for frame in $(seq 474 -12 6); do frames+=("repeat:$frame:60:40"); done
  spoil_stream "$2" "$tmp/repeated" 0 0 "${frames[@]}"
  "$decode" -o "$tmp/clean.raw" "$2" >/dev/null
  "$decode" -o "$tmp/on.raw" "$tmp/repeated" >/dev/null
  "$decode" --no-conceal -o "$tmp/off.raw" "$tmp/repeated" >/dev/null
  clicks_off="$(metric "$tmp/off.raw" fullscale)"
  clicks_on="$(metric "$tmp/on.raw" fullscale)"
  if [ "${clicks_off:-0}" -gt 5000 ] && [ $(($3 * clicks_on)) -lt "$clicks_off" ]; then
    pass
  else
    fail "$1: full-scale samples $clicks_on concealing, $clicks_off not"
  fi
}
# Drum hits after silence in Layer II (measured: 0 of 45212; 120 when only a failed CRC made the
# first damaged code conceal), the loud master in Layer I (1194 of 6760; 2984 before).
repeated_case "repeated runs in Layer II frames" "$made/attacks-l2.mp2" 1000
repeated_case "repeated runs in Layer I frames" "$made/loud-l1.mp1" 4

# Layer II digital silence: a bit flipped among the codes of three frames of it (the first
# second) plays noise up to full scale as it stands; concealed, the silence stays silent.
spoil_stream "$made/silence-hits-l2.mp2" "$tmp/silence-flipped.mp2" 0 0 flip:10:300:8 flip:20:300:8 \
  flip:30:300:8
"$decode" -o "$tmp/on.raw" "$tmp/silence-flipped.mp2" >/dev/null
"$decode" --no-conceal -o "$tmp/off.raw" "$tmp/silence-flipped.mp2" >/dev/null
# Frames 5 to 34, both channels, 16-bit: bytes 23040 to 161280.
loud_samples() { od -An -v -td2 -j 23040 -N 138240 "$1" | tr -s ' ' '\n' | grep -cv '^-\?0\?$'; }
if [ "$(loud_samples "$tmp/off.raw")" -gt 100 ] && [ "$(loud_samples "$tmp/on.raw")" = 0 ]; then
  pass
else
  fail "a flipped bit in Layer II silence: $(loud_samples "$tmp/on.raw") samples not silent" \
    "concealing, $(loud_samples "$tmp/off.raw") not"
fi

# ---- Damaged conformance streams: the same walk, whatever is concealed -------------------------
for file in "$shared"/damaged/*.bit; do
  on="$("$decode" --frames "$file" 2>/dev/null | grep -c '^frame=')"
  off="$("$decode" --frames --no-conceal "$file" 2>/dev/null | grep -c '^frame=')"
  [ "$on" = "$off" ] && pass || fail "$(basename "$file"): $on frames concealing, $off not"
done

# ---- The damage set: every code path conceals alike --------------------------------------------
differing=()
for file in "$DAMAGE_DIR"/damaged/*; do
  "$decode" --path plain -o "$tmp/plain.raw" "$file" >/dev/null 2>&1
  "$decode" -o "$tmp/fast.raw" "$file" >/dev/null 2>&1
  cmp -s "$tmp/plain.raw" "$tmp/fast.raw" || differing+=("$(basename "$file")")
done
[ ${#differing[@]} -eq 0 ] && pass || fail "the plain path conceals otherwise on: ${differing[*]}"

# ---- The damage set against mpg123 -----------------------------------------------------------
# Each decoder against its own decode of the clean file: per kind of damage, no more full-scale
# samples than mpg123 leaves; over the set, at most 15% of its full-scale samples and 60% of its
# blocks off by more than 1000 (measured when concealment was written: 9% and 43%).
echo "$report" | grep -E '^(kind|bits|bytes|burst|drop|dup|all) '
verdict="$(python3 - "$DAMAGE_DIR/decoded/results.tsv" <<'PY'
import collections
import sys

sums = collections.defaultdict(lambda: [0, 0])
for line in open(sys.argv[1]):
    decoder, kind, name, status, metrics = line.rstrip("\n").split("\t")
    values = dict(field.split("=") for field in metrics.split())
    for key in (kind, "all"):
        sums[decoder, key][0] += int(values["fullscale"])
        sums[decoder, key][1] += int(values["bad_blocks"])
problems = []
for (decoder, kind), (fullscale, bad) in sorted(sums.items()):
    if decoder != "sonivane" or kind == "all":
        continue
    if fullscale > sums["mpg123", kind][0]:
        problems.append("%s: %d full-scale samples, mpg123 %d" % (kind, fullscale,
                                                                sums["mpg123", kind][0]))
ours, theirs = sums["sonivane", "all"], sums["mpg123", "all"]
if ours[0] > 0.15 * theirs[0]:
    problems.append("all: %d full-scale samples, mpg123 %d" % (ours[0], theirs[0]))
if ours[1] > 0.60 * theirs[1]:
    problems.append("all: %d bad blocks, mpg123 %d" % (ours[1], theirs[1]))
print("; ".join(problems))
PY
)"
[ -z "$verdict" ] && pass || fail "damage set: $verdict"
finish
