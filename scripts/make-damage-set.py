#!/usr/bin/env python3
"""Makes a set of damaged MPEG audio files for measuring how a decoder comes through them.

    make-damage-set.py SEED OUTDIR

OUTDIR/clean/ gets eight clean streams of 8 s (a synthesised signal encoded by lame and twolame:
Layer III CBR, VBR, with CRC, MPEG-2 and mono; Layer II with and without CRC, and MPEG-2), and
OUTDIR/damaged/ copies of each spoilt in five ways, VARIANTS of each:
  bits   10 to 40 single bits flipped
  bytes  5 to 20 single bytes replaced by random values
  burst  2 to 5 runs of 16 to 512 bytes overwritten by random bytes
  drop   2 to 5 runs of 16 to 2000 bytes removed
  dup    2 to 5 runs of 16 to 2000 bytes repeated in place
The first two frames are left whole, so every copy still opens as MPEG audio. OUTDIR/manifest.tsv
names each damaged file, its clean file and the kind (paths relative to OUTDIR), after a first
line "# seed SEED"; it is written last, so a set with a manifest is complete. sox (-R), lame and
twolame are deterministic and the damage comes from random.Random(SEED): the same SEED gives the
same bytes.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

SECONDS = 8
VARIANTS = 3
KINDS = ("bits", "bytes", "burst", "drop", "dup")

# Chords of gliding tones with tremolo over pink noise, and plucked notes for transients.
SIGNAL = ["synth", str(SECONDS), "sine", "220-1760", "sine", "330", "pinknoise", "tremolo", "6",
          "30", "vol", "0.5"]
PLUCKS = ["synth", "0.25", "pluck", "A3", "pluck", "E4", "repeat", str(4 * SECONDS - 1), "vol", "0.6"]

# name, sample rate, channels, encoder command (input and output appended)
CLEAN = [
    ("l3-128k-joint.mp3", 44100, 2, ["lame", "--quiet", "-b", "128", "-m", "j"]),
    ("l3-v2-vbr.mp3", 44100, 2, ["lame", "--quiet", "-V", "2"]),
    ("l3-192k-crc.mp3", 44100, 2, ["lame", "--quiet", "-b", "192", "-m", "s", "-p"]),
    ("l3-64k-22k.mp3", 22050, 2, ["lame", "--quiet", "-b", "64"]),
    ("l3-64k-mono.mp3", 44100, 1, ["lame", "--quiet", "-b", "64", "-m", "m"]),
    ("l2-192k.mp2", 44100, 2, ["twolame", "--quiet", "-b", "192", "-m", "s"]),
    ("l2-192k-crc.mp2", 44100, 2, ["twolame", "--quiet", "-b", "192", "-m", "s", "--protect"]),
    ("l2-96k-24k.mp2", 24000, 2, ["twolame", "--quiet", "-b", "96"]),
]

BITRATES = {  # kbit/s by (MPEG-1?, layer), ISO/IEC 11172-3 and 13818-3
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
BITRATES[(False, 3)] = BITRATES[(False, 2)]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_length(header):
    """The length in bytes of the frame that starts with these four bytes."""
    if header[0] != 0xFF or header[1] & 0xE0 != 0xE0:
        raise ValueError("no frame header")
    version = (header[1] >> 3) & 3
    layer = 4 - ((header[1] >> 1) & 3)
    mpeg1 = version == 3
    bitrate = BITRATES[(mpeg1, layer)][header[2] >> 4] * 1000
    rate = RATES[version][(header[2] >> 2) & 3]
    padding = (header[2] >> 1) & 1
    if layer == 1:
        return (12 * bitrate // rate + padding) * 4
    return (144 if mpeg1 or layer == 2 else 72) * bitrate // rate + padding


def after_two_frames(data):
    """The offset past the stream's first two frames (the encoder's header frame counts)."""
    at = 0
    if data[:3] == b"ID3":
        at = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    for _ in range(2):
        at += frame_length(data[at:at + 4])
    return at


def runs(rng, start, end, count, shortest, longest):
    """count runs (offset, length), one in each equal span of [start, end), in rising order."""
    span = (end - start) // count
    found = []
    for i in range(count):
        length = rng.randint(shortest, min(longest, span))
        offset = start + i * span + rng.randrange(span - length + 1)
        found.append((offset, length))
    return found


def damage(data, kind, rng):
    out = bytearray(data)
    start = after_two_frames(data)
    if kind == "bits":
        for _ in range(rng.randint(10, 40)):
            out[rng.randrange(start, len(out))] ^= 1 << rng.randrange(8)
    elif kind == "bytes":
        for _ in range(rng.randint(5, 20)):
            out[rng.randrange(start, len(out))] = rng.randrange(256)
    elif kind == "burst":
        for offset, length in runs(rng, start, len(out), rng.randint(2, 5), 16, 512):
            out[offset:offset + length] = bytes(rng.randrange(256) for _ in range(length))
    else:
        # Last run first, so that the earlier offsets still hold.
        for offset, length in reversed(runs(rng, start, len(out), rng.randint(2, 5), 16, 2000)):
            if kind == "drop":
                del out[offset:offset + length]
            else:
                out[offset:offset] = out[offset:offset + length]
    return bytes(out)


def make_clean(clean_dir, work):
    for name, rate, channels, encoder in CLEAN:
        wav = os.path.join(work, "signal-%d-%d.wav" % (rate, channels))
        if not os.path.exists(wav):
            voices = []
            for i, effects in enumerate((SIGNAL, PLUCKS)):
                voice = os.path.join(work, "voice%d.wav" % i)
                subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16",
                                voice] + effects, check=True, stderr=subprocess.DEVNULL)
                voices.append(voice)
            subprocess.run(["sox", "-R", "-m"] + voices + [wav], check=True,
                           stderr=subprocess.DEVNULL)
        subprocess.run(encoder + [wav, os.path.join(clean_dir, name)], check=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-damage-set.py SEED OUTDIR")
    seed = int(sys.argv[1])
    out = sys.argv[2]
    clean_dir = os.path.join(out, "clean")
    damaged_dir = os.path.join(out, "damaged")
    manifest = os.path.join(out, "manifest.tsv")
    for path in (manifest, clean_dir, damaged_dir):
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    os.makedirs(clean_dir)
    os.makedirs(damaged_dir)
    with tempfile.TemporaryDirectory() as work:
        make_clean(clean_dir, work)

    rng = random.Random(seed)
    rows = []
    for name, _, _, _ in CLEAN:
        with open(os.path.join(clean_dir, name), "rb") as f:
            data = f.read()
        stem, ext = os.path.splitext(name)
        for kind in KINDS:
            for n in range(1, VARIANTS + 1):
                damaged = "%s.%s.%d%s" % (stem, kind, n, ext)
                with open(os.path.join(damaged_dir, damaged), "wb") as f:
                    f.write(damage(data, kind, rng))
                rows.append("damaged/%s\tclean/%s\t%s\n" % (damaged, name, kind))
    with open(manifest + ".tmp", "w") as f:
        f.write("# seed %d\n" % seed)
        f.writelines(rows)
    os.rename(manifest + ".tmp", manifest)
    print("made %d clean and %d damaged files in %s" % (len(CLEAN), len(rows), out))


if __name__ == "__main__":
    main()
