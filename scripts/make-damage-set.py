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

    make-damage-set.py --wide SEED OUTDIR

The wide set: four families of signal (damage_signals.py: a loud clipped master, a quiet
acoustic recording, speech from espeak-ng, drum hits after digital silence), each encoded in
eight settings (WIDE_SETTINGS), in OUTDIR/clean/, listed in OUTDIR/clean/list.tsv with their
family, setting and role: "set" for these, "valid" for the loud but valid streams that are only
decoded clean (a full-scale square wave at 320 kbit/s with lame --scale 4, its copy raised
12 dB by mp3gain, loud masters driven further, Layer II at 384 kbit/s). The clean files are
made once and kept while list.tsv's first line, "# wide clean HASH", names the hash of this
script and damage_signals.py (otherwise they are made again and every seed's damage removed).
OUTDIR/seed-SEED/damaged/ then gets each clean stream of the seed's families spoilt in each
kind at three densities, the count scaled by the signal's length (at least one):
  sparse  one a minute       medium  one every 5 s       dense  three a second
(bits: single bits flipped; bytes: single bytes replaced; burst: runs of 16 to 512 random bytes;
drop, dup: runs of 16 to 2000 bytes removed or repeated). The split: seeds 1 and 2 are the
tuning seeds and damage the tuning families, loud and speech; every other seed is held out and
damages the held-out families, quiet and attack, which no tuning seed touches.
OUTDIR/seed-SEED/manifest.tsv has the line "# wide seed SEED split tuning|held-out", then per
damaged file: its path, its clean file's, kind, family, density and setting (paths relative to
OUTDIR); it is written last.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

import damage_signals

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


# How many of each kind the default set puts in a file: single bits, bytes, or runs.
COUNTS = {"bits": (10, 40), "bytes": (5, 20), "burst": (2, 5), "drop": (2, 5), "dup": (2, 5)}


def damage(data, kind, rng):
    return spoil(data, kind, rng.randint(*COUNTS[kind]), rng)


def spoil(data, kind, count, rng):
    """data with count bits, bytes or runs of the kind spoilt, past the first two frames."""
    out = bytearray(data)
    start = after_two_frames(data)
    if kind == "bits":
        for _ in range(count):
            out[rng.randrange(start, len(out))] ^= 1 << rng.randrange(8)
    elif kind == "bytes":
        for _ in range(count):
            out[rng.randrange(start, len(out))] = rng.randrange(256)
    elif kind == "burst":
        for offset, length in runs(rng, start, len(out), count, 16, 512):
            out[offset:offset + length] = bytes(rng.randrange(256) for _ in range(length))
    else:
        # Last run first, so that the earlier offsets still hold.
        for offset, length in reversed(runs(rng, start, len(out), count, 16, 2000)):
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


# ---- The wide set -----------------------------------------------------------------------------
TUNING_SEEDS = (1, 2)
TUNING_FAMILIES = ("loud", "speech")
HELD_OUT_FAMILIES = ("quiet", "attack")
# setting, extension, sample rate, channels, encoder command (input and output appended)
WIDE_SETTINGS = [
    ("l3-128k-joint", ".mp3", 44100, 2, ["lame", "--quiet", "-b", "128", "-m", "j"]),
    ("l3-v2-notag", ".mp3", 44100, 2, ["lame", "--quiet", "-V", "2", "-t"]),
    ("l3-192k-crc", ".mp3", 44100, 2, ["lame", "--quiet", "-b", "192", "-m", "s", "-p"]),
    ("l3-64k-22k", ".mp3", 22050, 2, ["lame", "--quiet", "-b", "64"]),
    ("l3-96k-mono", ".mp3", 44100, 1, ["lame", "--quiet", "-b", "96", "-m", "m"]),
    ("l3-v5", ".mp3", 44100, 2, ["lame", "--quiet", "-V", "5"]),
    ("l2-192k-joint", ".mp2", 44100, 2, ["twolame", "--quiet", "-b", "192", "-m", "j"]),
    ("l2-192k-joint-crc", ".mp2", 44100, 2,
     ["twolame", "--quiet", "-b", "192", "-m", "j", "--protect"]),
]
# The loud valid streams: name, family of the signal (or "square"), encoder, mp3gain steps of
# 1.5 dB applied to a copy afterwards (0: none).
VALID = [
    ("square-320k-scale4.mp3", "square", ["lame", "--quiet", "-b", "320", "--scale", "4"], 0),
    ("square-320k-scale4-gain12.mp3", "square", ["lame", "--quiet", "-b", "320", "--scale", "4"], 8),
    ("square-l2-384k.mp2", "square", ["twolame", "--quiet", "-b", "384"], 0),
    ("loud-320k-scale2.mp3", "loud", ["lame", "--quiet", "-b", "320", "--scale", "2"], 0),
    ("loud-320k-gain6.mp3", "loud", ["lame", "--quiet", "-b", "320"], 4),
    ("loud-l2-384k.mp2", "loud", ["twolame", "--quiet", "-b", "384"], 0),
    ("attack-320k-scale2.mp3", "attack", ["lame", "--quiet", "-b", "320", "--scale", "2"], 0),
    ("attack-l2-384k.mp2", "attack", ["twolame", "--quiet", "-b", "384"], 0),
]
SQUARE_SECONDS = 10
DENSITIES = [("sparse", 1 / 60.0), ("medium", 1 / 5.0), ("dense", 3.0)]  # per second


def wide_hash():
    here = os.path.dirname(os.path.abspath(__file__))
    digest = hashlib.sha256()
    for name in ("make-damage-set.py", "damage_signals.py"):
        with open(os.path.join(here, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def split_of(seed):
    return "tuning" if seed in TUNING_SEEDS else "held-out"


def families_of(seed):
    return TUNING_FAMILIES if seed in TUNING_SEEDS else HELD_OUT_FAMILIES


def count_for(family, rate):
    return max(1, int(round(damage_signals.SECONDS[family] * rate)))


def make_wide_clean(out, stamp):
    clean_dir = os.path.join(out, "clean")
    for entry in os.listdir(out) if os.path.isdir(out) else []:
        if entry == "clean" or entry.startswith("seed-"):
            shutil.rmtree(os.path.join(out, entry))
    os.makedirs(clean_dir)
    rows = []
    with tempfile.TemporaryDirectory() as work:
        masters = {}
        for family in TUNING_FAMILIES + HELD_OUT_FAMILIES:
            masters[family] = os.path.join(work, family + ".wav")
            damage_signals.make(family, masters[family], work)
        masters["square"] = os.path.join(work, "square.wav")
        subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", masters["square"],
                        "synth", str(SQUARE_SECONDS), "square", "100", "vol", "1.0"], check=True,
                       stderr=subprocess.DEVNULL)
        for family in TUNING_FAMILIES + HELD_OUT_FAMILIES:
            for setting, ext, rate, channels, encoder in WIDE_SETTINGS:
                wav = masters[family]
                if (rate, channels) != (44100, 2):
                    wav = os.path.join(work, "%s-%d-%d.wav" % (family, rate, channels))
                    if not os.path.exists(wav):
                        subprocess.run(["sox", "-R", "-D", masters[family], "-r", str(rate), "-c",
                                        str(channels), wav], check=True, stderr=subprocess.DEVNULL)
                name = "%s.%s%s" % (family, setting, ext)
                subprocess.run(encoder + [wav, os.path.join(clean_dir, name)], check=True)
                rows.append("clean/%s\t%s\t%s\tset\n" % (name, family, setting))
        for name, family, encoder, steps in VALID:
            path = os.path.join(clean_dir, name)
            subprocess.run(encoder + [masters[family], path], check=True)
            if steps:
                subprocess.run(["mp3gain", "-q", "-c", "-g", str(steps), path], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            rows.append("clean/%s\t%s\t%s\tvalid\n" % (name, family, os.path.splitext(name)[0]))
    with open(os.path.join(clean_dir, "list.tsv.tmp"), "w") as f:
        f.write("# wide clean %s\n" % stamp)
        f.writelines(rows)
    os.rename(os.path.join(clean_dir, "list.tsv.tmp"), os.path.join(clean_dir, "list.tsv"))


def make_wide(seed, out):
    stamp = wide_hash()
    listing = os.path.join(out, "clean", "list.tsv")
    try:
        with open(listing) as f:
            fresh = f.readline() == "# wide clean %s\n" % stamp
    except OSError:
        fresh = False
    if not fresh:
        make_wide_clean(out, stamp)
    seed_dir = os.path.join(out, "seed-%d" % seed)
    if os.path.isdir(seed_dir):
        shutil.rmtree(seed_dir)
    damaged_dir = os.path.join(seed_dir, "damaged")
    os.makedirs(damaged_dir)

    rng = random.Random(seed)
    families = families_of(seed)
    rows = []
    for line in open(listing):
        if line.startswith("#"):
            continue
        clean, family, setting, role = line.rstrip("\n").split("\t")
        if role != "set" or family not in families:
            continue
        with open(os.path.join(out, clean), "rb") as f:
            data = f.read()
        stem, ext = os.path.splitext(os.path.basename(clean))
        for kind in KINDS:
            for density, rate in DENSITIES:
                damaged = "seed-%d/damaged/%s.%s.%s%s" % (seed, stem, kind, density, ext)
                with open(os.path.join(out, damaged), "wb") as f:
                    f.write(spoil(data, kind, count_for(family, rate), rng))
                rows.append("\t".join((damaged, clean, kind, family, density, setting)) + "\n")
    manifest = os.path.join(seed_dir, "manifest.tsv")
    with open(manifest + ".tmp", "w") as f:
        f.write("# wide seed %d split %s\n" % (seed, split_of(seed)))
        f.writelines(rows)
    os.rename(manifest + ".tmp", manifest)
    print("wide set: %d damaged files of seed %d (%s: %s) in %s"
          % (len(rows), seed, split_of(seed), " ".join(families), seed_dir))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--wide":
        make_wide(int(sys.argv[2]), sys.argv[3])
        return
    if len(sys.argv) != 3:
        sys.exit("usage: make-damage-set.py [--wide] SEED OUTDIR")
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
