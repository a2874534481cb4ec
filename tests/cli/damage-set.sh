#!/usr/bin/env bash
# The damage report's own pieces, without decoding anything (the report itself is a measurement,
# make damage-report): damage-report.sh parses; make-damage-set.py spoils data/demo.mp3 in each
# kind at each density of the wide set, the same bytes for the same seed, other bytes for another,
# the first two frames whole, as many changes as the density says; the wide split keeps the tuning
# and the held-out families apart; damage-wide-summary.py's check column and exit status follow
# the goal on made-up results.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"

bash -n "$root/scripts/damage-report.sh" && pass || fail "damage-report.sh does not parse"

python3 - "$root/scripts" "$root/data/demo.mp3" <<'EOF' && pass || fail "make-damage-set.py"
import random
import runpy
import sys
import types

sys.path.insert(0, sys.argv[1])
damage_set = types.SimpleNamespace(**runpy.run_path(sys.argv[1] + "/make-damage-set.py"))
data = open(sys.argv[2], "rb").read()
head = damage_set.after_two_frames(data)
problems = []

# 12 s of signal: one change, two, thirty-six; 10 s: one, two, thirty.
counts = {f: [damage_set.count_for(f, rate) for _, rate in damage_set.DENSITIES]
          for f in ("loud", "attack")}
if counts != {"loud": [1, 2, 36], "attack": [1, 2, 30]}:
    problems.append("counts by density: %s" % counts)

for kind in damage_set.KINDS:
    for count in (1, 2, 36):
        spoilt = damage_set.spoil(data, kind, count, random.Random(3))
        again = damage_set.spoil(data, kind, count, random.Random(3))
        other = damage_set.spoil(data, kind, count, random.Random(4))
        where = "%s x%d" % (kind, count)
        if spoilt != again:
            problems.append(where + ": not the same bytes for the same seed")
        if spoilt == other:
            problems.append(where + ": the same bytes for another seed")
        if spoilt == data or spoilt[:head] != data[:head]:
            problems.append(where + ": untouched, or the first two frames spoilt")
        grown = len(spoilt) - len(data)
        if (kind == "drop") != (grown < 0) or (kind == "dup") != (grown > 0):
            problems.append(where + ": %+d bytes" % grown)
        if kind in ("bits", "bytes"):
            changed = sum(1 for a, b in zip(data, spoilt) if a != b)
            # Two changes may fall on one byte; a replaced byte may keep its value.
            if not 0 < changed <= count or (kind == "bits" and count == 36 and changed < 30):
                problems.append(where + ": %d bytes changed" % changed)

for seed in (1, 2, 3, 4, 9):
    tuning = seed in (1, 2)
    if damage_set.split_of(seed) != ("tuning" if tuning else "held-out"):
        problems.append("seed %d in the %s split" % (seed, damage_set.split_of(seed)))
if set(damage_set.families_of(1)) & set(damage_set.families_of(3)):
    problems.append("a family both tuned on and held out")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF

# damage-wide-summary.py on made-up tables: sonivane far ahead everywhere but on one kind.
results="$tmp/results.tsv"
for decoder in sonivane mpg123 ffmpeg; do
  for kind in bits drop; do
    case "$decoder:$kind" in
      sonivane:bits) metrics="fullscale=5 bad_blocks=2 blocks=100 snr=40.00" ;;
      sonivane:drop) metrics="fullscale=500 bad_blocks=90 blocks=100 snr=10.00" ;;
      *) metrics="fullscale=100 bad_blocks=30 blocks=100 snr=30.00" ;;
    esac
    printf '%s\t1:tuning:loud:l3-128k-joint:%s:dense\tseed-1/damaged/x.%s.mp3\t0\t%s\n' \
      "$decoder" "$kind" "$kind" "$metrics"
  done
done >"$results"
clean_line() {  # name role same concealed
  printf 'clean/%s\tloud\tl3-128k-joint\t%s\t%s\t%s\t100' "$1" "$2" "$3" "$4"
  printf '\t%s=115200:inf:0' sonivane
  printf '\t%s=115200:80.00:0' mpg123 ffmpeg
  printf '\n'
}
clean_line a.mp3 set 1 0 >"$tmp/clean.tsv"
summary() { python3 "$root/scripts/damage-wide-summary.py" "$results" "$1" 1; }
out="$(summary "$tmp/clean.tsv")"
status=$?
grep -Eq '^bits +1 .* met$' <<<"$out" && pass || fail "bits not met: $(grep '^bits' <<<"$out")"
grep -Eq '^drop +1 .*fs>10%, bad>=best, worse:mpg123,ffmpeg$' <<<"$out" && pass ||
  fail "drop: $(grep '^drop' <<<"$out")"
[ "$status" = 1 ] && pass || fail "--check exited $status with a kind worse than the peers"

# The same without the bad kind, and then a clean stream that concealment touched.
grep -v '\.drop\.' "$results" >"$tmp/good.tsv"
mv "$tmp/good.tsv" "$results"
summary "$tmp/clean.tsv" >/dev/null && pass || fail "--check failed with the goal met"
clean_line b.mp3 valid 0 7 >>"$tmp/clean.tsv"
out="$(summary "$tmp/clean.tsv")"
status=$?
grep -q 'DIFFERS *clean/b.mp3 *valid *concealed=7 of 100 frames' <<<"$out" && pass ||
  fail "the touched clean stream is not listed"
[ "$status" = 1 ] && pass || fail "--check exited $status with a clean stream touched"
finish
