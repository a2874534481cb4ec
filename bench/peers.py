#!/usr/bin/env python3
"""Times sonivane-decode against the three peer decoders on long files, as an outsider would.

    peers.py NATIVE_BIN [PAIRS [TIMES]]

The corpus: the benchmark signal (scripts/make-bench-corpus.sh, 60 s) TIMES over (default 10:
600 s), encoded with the benchmark corpus's settings (lame, twolame, the project's mp1-encode),
made once in build/bench-peers-TIMES. lame writes no header frame (-t), so that copies of a file
joined end to end make one clean stream. The peers: mpg123 and ffmpeg (one thread) as
installed, and a small driver of ours (bench/minimp3-decode.c) built here with -O3 -march=native
against ../shared/peers/minimp3/minimp3.h (CC0; for this benchmark only). Every decoder writes
its 16-bit PCM to standard output: once through a pipe, to check that it writes the PCM (within
1% of our byte count; a peer that does not shows "-"), then, for the timed runs, to /dev/null. A
pipe would add the kernel's copying of the PCM to every decoder's time (about 0.1-0.2 s a
hundred MB here, and noisy), which is no decoding work.

Each file is made long enough that every decoder's start-up costs less than 2% of a run: the
start-up is its CPU time on the first second of the signal (which holds that second's decoding
too), weighed against its time on the TIMES-over file, and the file timed is that file joined to
itself as many times as the largest start-up needs (low-rate files need many: ffmpeg takes about
0.1 s of CPU to start). The table shows the length timed and each decoder's start-up share on it.

Per file and peer, PAIRS (default 7) pairs of runs, ours then the peer's, alternating; each
pair's ratio is our whole-process CPU time (user + system) over the peer's, and the table shows
the median (lower is faster; 0.5 is twice as fast), then how far ahead of the fastest peer we
are. A peer that cannot decode a file shows "-".
"""
import os
import resource
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_HEADER = os.path.join(ROOT, "..", "shared", "peers", "minimp3")

# name, encoder command (input and output appended) or "mp1": the project's Layer I encoder
FILES = [
    ("l3-128k-cbr.mp3", ["lame", "--quiet", "-t", "-b", "128", "-m", "j"], 44100),
    ("l3-v2-vbr.mp3", ["lame", "--quiet", "-t", "-V", "2"], 44100),
    ("l3-64k-22k.mp3", ["lame", "--quiet", "-t", "-b", "64", "--resample", "22.05"], 44100),
    ("l3-16k-8k-mono.mp3", ["lame", "--quiet", "-t", "-b", "16", "-m", "m", "--resample", "8"], 44100),
    ("l2-192k.mp2", ["twolame", "--quiet", "-b", "192", "-m", "s"], 44100),
    ("l2-96k-24k.mp2", ["twolame", "--quiet", "-b", "96"], 24000),
    ("l1-384k.mp1", "mp1", 44100),
]
PEERS = ["mpg123", "minimp3", "ffmpeg"]
DECODERS = ["sonivane"] + PEERS
MOST_STARTUP = 0.02  # the largest share of a run any decoder's start-up may take
AIM_STARTUP = 0.015  # the share the lengths are made for: single runs are ~10% apart


def run(args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def make_corpus(native_bin, short_dir, long_dir, times):
    """The 600 s files in long_dir, and the same settings on 1 s of the signal in short_dir."""
    marker = os.path.join(long_dir, ".ready")
    if os.path.exists(marker):
        return
    os.makedirs(short_dir, exist_ok=True)
    run(["bash", os.path.join(ROOT, "scripts", "make-bench-corpus.sh"),
         os.path.join(ROOT, "build", "bench"), os.path.join(native_bin, "mp1-encode")])
    signal = os.path.join(ROOT, "build", "bench", "signal.wav")
    print("making the %d s corpus in %s" % (60 * times, long_dir), flush=True)
    for directory, effects in ((long_dir, ["repeat", str(times - 1)]),
                               (short_dir, ["trim", "0", "1"])):
        wav = os.path.join(directory, "signal.wav")
        run(["sox", "-R", signal, wav] + effects, stderr=subprocess.DEVNULL)
        for name, encoder, rate in FILES:
            source = wav
            if rate != 44100:
                source = os.path.join(directory, "signal-%d.wav" % rate)
                if not os.path.exists(source):
                    run(["sox", "-R", wav, "-r", str(rate), source], stderr=subprocess.DEVNULL)
            out = os.path.join(directory, name)
            if encoder == "mp1":
                run([os.path.join(native_bin, "mp1-encode"), "-b", "384", source, out],
                    stdout=subprocess.DEVNULL)
            else:
                run(encoder + [source, out])
    open(marker, "w").close()


def build_driver(long_dir):
    driver = os.path.join(long_dir, "minimp3-decode")
    source = os.path.join(ROOT, "bench", "minimp3-decode.c")
    if not os.path.exists(driver) or os.path.getmtime(driver) < os.path.getmtime(source):
        run(["cc", "-O3", "-march=native", "-I", PEER_HEADER, source, "-o", driver])
    return driver


def command(decoder, path, native_bin, driver):
    return {
        "sonivane": [os.path.join(native_bin, "sonivane-decode"), "-o", "/dev/stdout", path],
        "mpg123": ["mpg123", "-q", "-s", path],
        "minimp3": [driver, path],
        "ffmpeg": ["ffmpeg", "-v", "quiet", "-threads", "1", "-i", path, "-f", "s16le", "-"],
    }[decoder]


def cpu_seconds(args):
    """CPU seconds (user + system) of one run writing its PCM to /dev/null, or None when it
    fails."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    status = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status != 0:
        return None
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def pcm_bytes(args):
    """The bytes of PCM one run writes (through a pipe), or None when it fails."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    written = 0
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        written += len(chunk)
    return written if proc.wait() == 0 and written > 0 else None


def joined(path, copies, long_dir):
    """path joined to itself copies times (path itself for one copy), made once."""
    if copies == 1:
        return path
    name = os.path.basename(path)
    out = os.path.join(long_dir, "x%d-%s" % (copies, name))
    if not os.path.exists(out):
        with open(path, "rb") as f:
            data = f.read()
        with open(out + ".part", "wb") as f:
            for _ in range(copies):
                f.write(data)
        os.rename(out + ".part", out)
    return out


def startup_of(decoder, short, native_bin, driver):
    """A decoder's CPU seconds on the first second of the signal: the least of three runs."""
    runs = [cpu_seconds(command(decoder, short, native_bin, driver)) for _ in range(3)]
    runs = [r for r in runs if r is not None]
    return min(runs) if runs else None


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: peers.py NATIVE_BIN [PAIRS [TIMES]]")
    native_bin = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    times = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    long_dir = os.path.join(ROOT, "build", "bench-peers-%d" % times)
    short_dir = os.path.join(long_dir, "first-second")
    make_corpus(native_bin, short_dir, long_dir, times)
    driver = build_driver(long_dir)

    print("Sonivane's whole-process CPU time over each peer's, median of %d alternating pairs "
          "(lower is faster); each file long enough that every start-up is below %d%% of a run"
          % (pairs, round(100 * MOST_STARTUP)))
    print("| file | length, s | mpg123 | minimp3 | ffmpeg (one thread) | ahead of the fastest "
          "| ours, s | largest start-up share |")
    print("|---|---|---|---|---|---|---|---|")
    for name, _, _ in FILES:
        base = os.path.join(long_dir, name)
        short = os.path.join(short_dir, name)
        # Each decoder's start-up, and its time on the base file, give the copies needed.
        startup, per_copy = {}, {}
        for decoder in DECODERS:
            first = startup_of(decoder, short, native_bin, driver)
            full = cpu_seconds(command(decoder, base, native_bin, driver))
            if first is None or full is None:
                continue
            startup[decoder] = first
            per_copy[decoder] = max(full - first, 1e-3)
        copies = 1
        for decoder, first in startup.items():
            # first / (first + copies * per_copy) < AIM_STARTUP
            need = first * (1.0 / AIM_STARTUP - 1.0) / per_copy[decoder]
            copies = max(copies, int(need) + 1)
        path = joined(base, copies, long_dir)
        # Each decoder once through a pipe: it must write the PCM (about as much as ours).
        written = {d: pcm_bytes(command(d, path, native_bin, driver)) for d in DECODERS}

        ours_all, cells, worst, shares = [], [], 0.0, []
        for peer in PEERS:
            ratios = []
            if written[peer] is None or written["sonivane"] is None or \
                    abs(written[peer] - written["sonivane"]) > 0.01 * written["sonivane"]:
                cells.append("-")
                continue
            for _ in range(pairs):
                ours = cpu_seconds(command("sonivane", path, native_bin, driver))
                theirs = cpu_seconds(command(peer, path, native_bin, driver))
                if ours is None or theirs is None:
                    ratios = None
                    break
                ours_all.append(ours)
                ratios.append(ours / theirs)
                if peer in startup:
                    shares.append((startup[peer] / theirs, peer))
            if ratios is None:
                cells.append("-")
                continue
            median = statistics.median(ratios)
            worst = max(worst, median)
            cells.append("%.3f" % median)
        ours_median = statistics.median(ours_all)
        if "sonivane" in startup:
            shares.append((startup["sonivane"] / ours_median, "sonivane"))
        share, who = max(shares)
        ahead = "%.2fx" % (1.0 / worst) if worst > 0 else "-"
        print("| %s | %d | %s | %s | %.2f | %.2f%% (%s) |" % (
            name, 60 * times * copies, " | ".join(cells), ahead, ours_median, 100 * share, who),
            flush=True)


if __name__ == "__main__":
    main()
