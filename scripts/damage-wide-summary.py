#!/usr/bin/env python3
"""Prints the wide damage report (damage-report.sh --wide) from its two tables.

    damage-wide-summary.py RESULTS.tsv CLEAN.tsv CHECK

RESULTS.tsv, a line per damaged file and decoder: decoder, "seed:split:family:setting:kind:
density", file, exit status, damage-metrics' line. CLEAN.tsv, a line per clean stream: file,
family, setting, role (set or valid), 1 when sonivane-decode's PCM is the same with and without
--no-conceal, the frames concealed and the frames (sonivane-decode --frames), then per decoder
"DECODER=SAMPLES:SNR:STATUS" (samples per channel; SNR against sonivane-decode's decode).

Printed: the clean streams that differ with and without concealment or have frames concealed
(every loud valid stream is listed either way), each decoder's clean lengths; then for the tuning
split and the held-out split apart, per family, kind, density and setting, each decoder's
full-scale samples beyond its clean decode's (summed), blocks off by more than 1000 (summed) and
median SNR, sonivane's full-scale and bad blocks in percent of the best peer's, and a check
against the goal: full-scale at most 10% of the best peer's, bad blocks fewer than the best
peer's, and neither more than either peer's. "met" or what is missed: fs>10%, bad>=best,
worse:PEER. With CHECK 1 the exit status is 1 when a clean stream differs or has frames
concealed, or a family's, a kind's or a split's overall row misses the goal.
"""
import statistics
import sys

ROW_NAME = 18


def load_results(path):
    rows = []
    for line in open(path):
        decoder, tags, name, status, metrics = line.rstrip("\n").split("\t")
        seed, split, family, setting, kind, density = tags.split(":")
        values = dict(field.split("=") for field in metrics.split())
        rows.append({"decoder": decoder, "seed": int(seed), "split": split, "family": family,
                     "setting": setting, "kind": kind, "density": density, "name": name,
                     "status": int(status), "fullscale": int(values["fullscale"]),
                     "bad": int(values["bad_blocks"]), "blocks": int(values["blocks"]),
                     "snr": float(values["snr"])})
    return rows


def load_clean(path):
    streams = []
    for line in open(path):
        fields = line.rstrip("\n").split("\t")
        stream = {"name": fields[0], "family": fields[1], "setting": fields[2],
                  "role": fields[3], "same": fields[4] == "1", "concealed": fields[5],
                  "frames": fields[6], "decoders": {}}
        for field in fields[7:]:
            decoder, value = field.split("=", 1)
            samples, snr, status = value.split(":")
            stream["decoders"][decoder] = (int(samples), snr, status)
        streams.append(stream)
    return streams


def untouched(stream):
    return stream["same"] and stream["concealed"] == "0"


def print_clean(streams, decoders):
    print("== clean streams, each decoded with and without --no-conceal: %d (%d loud valid)"
          % (len(streams), sum(1 for s in streams if s["role"] == "valid")))
    for s in streams:
        if s["role"] == "valid" or not untouched(s):
            print("  %-9s %-40s %-7s concealed=%s of %s frames" % (
                "same" if untouched(s) else "DIFFERS" if not s["same"] else "CONCEALS",
                s["name"], s["role"], s["concealed"], s["frames"]))
    bad = [s for s in streams if not untouched(s)]
    print("clean: %d of %d the same with and without concealment, nothing concealed; %d not"
          % (len(streams) - len(bad), len(streams), len(bad)))
    for s in streams:
        for d in decoders:
            if s["decoders"][d][2] != "0":
                print("  %s exited %s on the clean %s" % (d, s["decoders"][d][2], s["name"]))
    # How long each decoder's clean decodes are: one family's, per setting.
    family = streams[0]["family"]
    print("\nclean decode lengths in samples per channel (family %s), each peer's difference to"
          " sonivane and its SNR against sonivane's decode:" % family)
    print("%-*s %9s" % (ROW_NAME, "setting", "sonivane")
          + "".join(" | %-6s %9s %6s %7s" % (d, "samples", "diff", "snr") for d in decoders[1:]))
    for s in streams:
        if s["family"] != family or s["role"] != "set":
            continue
        ours = s["decoders"]["sonivane"][0]
        line = "%-*s %9d" % (ROW_NAME, s["setting"], ours)
        for d in decoders[1:]:
            samples, snr, _ = s["decoders"][d]
            line += " | %-6s %9d %+6d %7s" % ("", samples, samples - ours, snr)
        print(line)
    # Against every clean decode that concealment left alone (a concealed one may be silence).
    kept = [s for s in streams if untouched(s)]
    for d in decoders[1:]:
        print("%s against sonivane over the %d clean streams untouched: lowest SNR %.2f dB, lengths"
              " differing by %s samples per channel" % (
                  d, len(kept), min(float(s["decoders"][d][1]) for s in kept),
                  " ".join(sorted({"%+d" % (s["decoders"][d][0] - s["decoders"]["sonivane"][0])
                                   for s in kept}, key=int))))


def sums(rows, decoder):
    mine = [r for r in rows if r["decoder"] == decoder]
    return (sum(r["fullscale"] for r in mine), sum(r["bad"] for r in mine),
            statistics.median(r["snr"] for r in mine) if mine else float("nan"))


def percent(ours, best):
    if best == 0:
        return "-" if ours == 0 else "inf"
    return "%.0f%%" % (100.0 * ours / best)


def verdict(found, peers):
    """The check: "met", or what the row misses."""
    fs, bad = found["sonivane"][0], found["sonivane"][1]
    best_fs = min(found[p][0] for p in peers)
    best_bad = min(found[p][1] for p in peers)
    missed = []
    if fs > 0.10 * best_fs:
        missed.append("fs>10%")
    if not (bad < best_bad or bad == best_bad == 0):
        missed.append("bad>=best")
    worse = [p for p in peers if fs > found[p][0] or bad > found[p][1]]
    if worse:
        missed.append("worse:" + ",".join(worse))
    return (", ".join(missed) or "met"), best_fs, best_bad


def print_split(rows, split, decoders):
    peers = decoders[1:]
    mine = [r for r in rows if r["split"] == split]
    if not mine:
        print("\n== %s: no damaged files" % split)
        return []
    seeds = sorted({r["seed"] for r in mine})
    families = list(dict.fromkeys(r["family"] for r in mine))
    files = sum(1 for r in mine if r["decoder"] == "sonivane")
    print("\n== %s: seeds %s, families %s: %d damaged files"
          % (split, " ".join(map(str, seeds)), " ".join(families), files))
    header = "%-*s %5s" % (ROW_NAME, "", "files") + "".join(
        " | %-8s %9s %7s %6s" % (d, "fullscale", "bad", "snr") for d in decoders) + \
        " | %6s %6s  %s" % ("fs/bst", "bad/bst", "check")
    missed = []
    for column in ("family", "kind", "density", "setting", None):
        print("by %s" % column if column else "all")
        print(header)
        groups = list(dict.fromkeys(r[column] for r in mine)) if column else [None]
        for group in groups:
            chosen = [r for r in mine if column is None or r[column] == group]
            found = {d: sums(chosen, d) for d in decoders}
            check, best_fs, best_bad = verdict(found, peers)
            line = "%-*s %5d" % (ROW_NAME, group or split,
                                 sum(1 for r in chosen if r["decoder"] == "sonivane"))
            for d in decoders:
                line += " | %-8s %9d %7d %6.2f" % ("", *found[d])
            line += " | %6s %6s  %s" % (percent(found["sonivane"][0], best_fs),
                                        percent(found["sonivane"][1], best_bad), check)
            print(line)
            if check != "met" and column in ("family", "kind", None):
                missed.append("%s %s" % (split, group or "all"))
    for d in decoders:
        failed = [r for r in mine if r["decoder"] == d and r["status"] != 0]
        if failed:
            print("%s exited non-zero on %d files%s" % (
                d, len(failed), ": " + " ".join("%s(%d)" % (r["name"].split("/")[-1], r["status"])
                                                for r in failed[:8])
                + (" ..." if len(failed) > 8 else "")))
    return missed


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: damage-wide-summary.py RESULTS.tsv CLEAN.tsv CHECK")
    rows = load_results(sys.argv[1])
    streams = load_clean(sys.argv[2])
    decoders = list(streams[0]["decoders"])
    print_clean(streams, decoders)
    missed = []
    for split in ("tuning", "held-out"):
        missed += print_split(rows, split, decoders)
    differing = [s["name"] for s in streams if not untouched(s)]
    if missed:
        print("\ngoal missed on: " + "; ".join(missed))
    if sys.argv[3] == "1" and (missed or differing):
        print("check: %d clean streams touched by concealment, %d rows missing the goal"
              % (len(differing), len(missed)))
        sys.exit(1)


if __name__ == "__main__":
    main()
