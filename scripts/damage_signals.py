"""The signals of the wide damage set (make-damage-set.py --wide): four families of 44.1 kHz
stereo 16-bit WAV, each made by make(FAMILY, PATH, WORK).

  loud    12 s  a mastered mix: chords, a bass line, kick, snare and hi-hat, hiss; compressed
                hard and normalised to -0.5 dBFS, then driven 2 dB into clipping
  quiet   12 s  plucked strings in a room: slow notes with long decays, room noise and
                reverberation, peaks at -20 dBFS
  speech  12 s  four sentences spoken by espeak-ng (two voices) with pauses, over faint room
                noise
  attack  10 s  drum hits after digital silence: every hit starts from exact zeros and decays
                back to them, peaks at -0.1 dBFS

The notes, hits and noise come from fixed random.Random seeds and sox runs with -R (and -D: no
dither, so that silence stays zeros), so the same machine makes the same bytes every time.
"""
import array
import math
import os
import random
import subprocess

RATE = 44100
SECONDS = {"loud": 12, "quiet": 12, "speech": 12, "attack": 10}
TABLE_SIZE = 4096


def midi(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def wavetable(harmonics):
    """One period of the sum of sin(k x) * weight over (k, weight) in harmonics, peak 1."""
    table = [sum(w * math.sin(2 * math.pi * k * i / TABLE_SIZE) for k, w in harmonics)
             for i in range(TABLE_SIZE)]
    peak = max(abs(v) for v in table)
    return [v / peak for v in table]


SAW = wavetable([(k, 1.0 / k) for k in range(1, 11)])
HOLLOW = wavetable([(1, 1.0), (3, 0.4), (5, 0.15)])


class Mix:
    """A stereo buffer of floats that events are added to."""

    def __init__(self, seconds):
        self.n = int(seconds * RATE)
        self.left = [0.0] * self.n
        self.right = [0.0] * self.n

    def add(self, start, samples, pan=0.0, gain=1.0):
        """samples from start seconds, pan -1 (left) to 1 (right) at equal power."""
        angle = (pan + 1.0) * math.pi / 4.0
        gl, gr = gain * math.cos(angle), gain * math.sin(angle)
        at = int(start * RATE)
        left, right = self.left, self.right
        for i, v in enumerate(samples, at):
            if i >= self.n:
                break
            left[i] += gl * v
            right[i] += gr * v

    def write(self, path):
        """Interleaved 32-bit floats, native order (sox -t f32), scaled to a peak of 0.5."""
        peak = max(max(map(abs, self.left)), max(map(abs, self.right)), 1e-9)
        out = array.array("f", [0.0]) * (2 * self.n)
        out[0::2] = array.array("f", [v * 0.5 / peak for v in self.left])
        out[1::2] = array.array("f", [v * 0.5 / peak for v in self.right])
        with open(path, "wb") as f:
            out.tofile(f)


def tone(freq, seconds, table, attack, tau):
    """A table oscillator with a linear attack and an exponential decay of time constant tau."""
    n = int(seconds * RATE)
    step = freq * TABLE_SIZE / RATE
    attack_n = max(1, int(attack * RATE))
    fall = math.exp(-1.0 / (tau * RATE))
    out = [0.0] * n
    phase = 0.0
    env = 1.0
    for i in range(n):
        rise = i / attack_n if i < attack_n else 1.0
        out[i] = table[int(phase) & (TABLE_SIZE - 1)] * rise * env
        phase += step
        env *= fall
    # A 5 ms fade to zero at the end, so that no note stops with a step.
    tail = min(n, int(0.005 * RATE))
    for i in range(tail):
        out[n - tail + i] *= (tail - i) / tail
    return out


def kick(rng):
    n = int(0.35 * RATE)
    out = [0.0] * n
    phase = 0.0
    for i in range(n):
        t = i / RATE
        freq = 45.0 + 110.0 * math.exp(-t / 0.03)
        phase += 2 * math.pi * freq / RATE
        out[i] = math.sin(phase) * math.exp(-t / 0.12) + 0.3 * rng.uniform(-1, 1) * math.exp(-t / 0.004)
    return out


def snare(rng):
    n = int(0.25 * RATE)
    return [(0.7 * rng.uniform(-1, 1) * math.exp(-i / RATE / 0.07)
             + 0.5 * math.sin(2 * math.pi * 190 * i / RATE) * math.exp(-i / RATE / 0.05))
            for i in range(n)]


def hat(rng, seconds=0.08, tau=0.02):
    n = int(seconds * RATE)
    out = [0.0] * n
    last = 0.0
    for i in range(n):
        v = rng.uniform(-1, 1)
        out[i] = (v - last) * 0.5 * math.exp(-i / RATE / tau)  # a difference: mostly highs
        last = v
    return out


def pluck(rng, freq, seconds, loss):
    """A plucked string (Karplus-Strong): a burst of noise through a delay line that averages."""
    period = max(2, int(round(RATE / freq)))
    line = [rng.uniform(-1, 1) for _ in range(period)]
    # Softened attack: the noise once averaged.
    line = [(line[i] + line[i - 1]) * 0.5 for i in range(period)]
    n = int(seconds * RATE)
    out = [0.0] * n
    at = 0
    for i in range(n):
        following = (at + 1) % period
        v = line[at]
        out[i] = v
        line[at] = loss * 0.5 * (v + line[following])
        at = following
    tail = min(n, int(0.01 * RATE))
    for i in range(tail):
        out[n - tail + i] *= (tail - i) / tail
    return out


def sox(*args):
    subprocess.run(["sox", "-R", "-D"] + [str(a) for a in args], check=True,
                   stderr=subprocess.DEVNULL)


def master(raw, wav, *effects):
    sox("-t", "f32", "-r", RATE, "-c", 2, raw, "-b", 16, wav, *effects)


def loud(path, work):
    seconds = SECONDS["loud"]
    rng = random.Random(101)
    mix = Mix(seconds)
    beat = 0.5
    bars = [(48, (0, 4, 7)), (45, (0, 3, 7)), (41, (0, 4, 7)), (43, (0, 4, 7))]
    bar_seconds = 4 * beat
    for b in range(int(seconds / bar_seconds) + 1):
        root, chord = bars[b % len(bars)]
        start = b * bar_seconds
        for k, interval in enumerate(chord):
            note = tone(midi(root + 12 + interval), bar_seconds, SAW, 0.01, 1.5)
            mix.add(start, note, pan=(k - 1) * 0.6, gain=0.18)
        for e in range(8):  # the bass: eighths on the root, the last one a fifth up
            note = root - 12 + (7 if e == 7 else 0)
            mix.add(start + e * beat / 2, tone(midi(note), beat / 2, HOLLOW, 0.003, 0.2),
                    gain=0.45)
        for q in range(4):
            at = start + q * beat
            mix.add(at, kick(rng) if q % 2 == 0 else snare(rng), pan=0.0 if q % 2 == 0 else 0.1,
                    gain=0.9 if q % 2 == 0 else 0.6)
            for h in range(2):
                mix.add(at + h * beat / 2, hat(rng), pan=0.4, gain=0.35)
    noise = [rng.uniform(-1, 1) for _ in range(mix.n)]
    mix.add(0.0, noise, pan=-0.2, gain=0.004)
    raw = os.path.join(work, "loud.f32")
    mix.write(raw)
    # Hard compression, normalised to -0.5 dBFS and driven 2 dB over: the flat-topped peaks of a
    # loud commercial master. (This sox's compand stops a stereo stream early when given a
    # look-ahead, so it has none.)
    master(raw, path, "compand", "0.002,0.06", "6:-70,-70,-40,-16,-20,-7,0,-2", "0", "-20",
           "norm", "-0.5", "gain", "2")


def quiet(path, work):
    seconds = SECONDS["quiet"]
    rng = random.Random(202)
    mix = Mix(seconds + 1)
    scale = [40, 43, 45, 47, 50, 52, 55, 57, 59, 62, 64, 67]
    at = 0.2
    while at < seconds - 1.0:
        note = scale[rng.randrange(len(scale))]
        ring = rng.uniform(3.0, 5.0)
        mix.add(at, pluck(rng, midi(note), ring, 0.9985 if note < 52 else 0.997),
                pan=rng.uniform(-0.7, 0.7), gain=rng.uniform(0.3, 0.6))
        if rng.random() < 0.3:  # now and then two strings together
            mix.add(at + 0.03, pluck(rng, midi(note + 7), ring, 0.997), pan=rng.uniform(-0.5, 0.5),
                    gain=0.3)
        at += rng.choice((0.6, 0.9, 1.2, 1.8))
    # Room noise: white noise through a one-pole low-pass, mostly below a few hundred Hz.
    last = 0.0
    room = []
    for _ in range(mix.n):
        last += 0.05 * (rng.uniform(-1, 1) - last)
        room.append(last)
    mix.add(0.0, room, gain=0.02)
    raw = os.path.join(work, "quiet.f32")
    mix.write(raw)
    master(raw, path, "reverb", "45", "50", "80", "trim", "0", seconds, "norm", "-20")


SENTENCES = [
    ("en-gb", "The river rose after three days of rain."),
    ("en-us+f3", "Nobody in the village had seen it so high."),
    ("en-gb", "Tomorrow morning, the ferry leaves at half past six."),
    ("en-us+f3", "Bring a coat."),
]
PAUSES = [0.5, 0.7, 0.35, 0.0]  # seconds after each sentence


def speech(path, work):
    seconds = SECONDS["speech"]
    pieces = []
    for i, (voice, text) in enumerate(SENTENCES):
        said = os.path.join(work, "said%d.wav" % i)
        subprocess.run(["espeak-ng", "-v", voice, "-s", "155", "-w", said, text], check=True)
        piece = os.path.join(work, "piece%d.wav" % i)
        # A pause after each sentence; the first begins after a breath.
        sox(said, "-r", RATE, "-c", 2, piece, "pad", 0.3 if i == 0 else 0, PAUSES[i])
        pieces.append(piece)
    voice = os.path.join(work, "speech.wav")
    sox(*pieces, voice, "pad", "0", seconds, "trim", "0", seconds)
    room = os.path.join(work, "room.wav")
    subprocess.run(["sox", "-R", "-D", "-n", "-r", str(RATE), "-c", "2", "-b", "16", room, "synth",
                    str(seconds), "brownnoise", "vol", "0.004"], check=True,
                   stderr=subprocess.DEVNULL)
    sox("-m", voice, room, path, "norm", "-1")


def attack(path, work):
    seconds = SECONDS["attack"]
    rng = random.Random(404)
    mix = Mix(seconds)
    # Each hit ends inside 1.2 s with a fade to zero; the next starts after silence.
    for start in (1.0, 2.7, 4.1, 6.0, 8.2):
        length = int(1.2 * RATE)
        crash = [rng.uniform(-1, 1) * math.exp(-i / RATE / 0.35) for i in range(length)]
        for i in range(int(0.2 * RATE)):
            crash[length - 1 - i] *= i / (0.2 * RATE)
        mix.add(start, kick(rng), gain=1.0)
        mix.add(start, snare(rng), pan=0.1, gain=0.7)
        mix.add(start, crash, pan=-0.3, gain=0.5)
    raw = os.path.join(work, "attack.f32")
    mix.write(raw)
    master(raw, path, "norm", "-0.1")


MAKERS = {"loud": loud, "quiet": quiet, "speech": speech, "attack": attack}


def make(family, path, work):
    MAKERS[family](path, work)
