#!/usr/bin/env bash
# How sonivane-decode and mpg123 come through damaged streams: makes the damaged set of SEED
# (default 1) in build/damage with make-damage-set.py, or keeps the one there when its manifest is
# of that seed, decodes every clean and damaged file with both (--no-gapless: all that each
# decoder plays), measures each damaged decode against the same decoder's clean decode with
# damage-metrics, and prints per kind of damage and overall, for each decoder, the full-scale
# samples and the bad blocks added up and the median SNR; then each decoder's totals and the
# files on which a decoder exited non-zero. EXTRA_ARGS go to sonivane-decode after the file.
# DAMAGE_DIR puts the set elsewhere than build/damage; the results are in its decoded/results.tsv.
#   damage-report.sh NATIVE_BIN [SEED] [--check] [-- EXTRA_ARGS...]
# --check: exit status 1 when for some kind sonivane's full-scale sum or bad-block sum exceeds
# mpg123's.
set -uo pipefail
bin="$1"
shift
seed=1
check=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --) shift; extra=("$@"); break ;;
    *) seed="$1" ;;
  esac
  shift
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
set_dir="${DAMAGE_DIR:-$root/build/damage}"
manifest="$set_dir/manifest.tsv"
for tool in "$bin/sonivane-decode" "$bin/damage-metrics"; do
  [ -x "$tool" ] || { echo "damage-report: no $tool (build sonivane-decode and damage-metrics)"; exit 2; }
done
for tool in mpg123 sox lame twolame python3; do
  command -v "$tool" >/dev/null || { echo "damage-report: $tool is not installed"; exit 2; }
done

if [ "$(head -n 1 "$manifest" 2>/dev/null)" != "# seed $seed" ]; then
  python3 "$root/scripts/make-damage-set.py" "$seed" "$set_dir" || exit 2
fi
out="$set_dir/decoded"
rm -rf "$out"
mkdir -p "$out"/{sonivane,mpg123}/{clean,damaged}

# Decodes FILE (relative to the set) with DECODER into $out/DECODER/FILE.raw, its messages beside
# it in .err; prints the exit status. A decoder stuck in a loop is stopped after a minute (124).
# mpg123 writes into a pipe: when the stream's format changes midway it reopens its output, and a
# file on standard output is then written again from its start.
decode() {  # decoder file
  local raw="$out/$1/$2.raw" status=0
  case "$1" in
    sonivane) timeout 60 "$bin/sonivane-decode" --no-gapless -o "$raw" "$set_dir/$2" "${extra[@]}" \
                >"$raw.err" 2>&1 </dev/null || status=$? ;;
    mpg123) timeout 60 mpg123 -q -s --no-gapless "$set_dir/$2" 2>"$raw.err" </dev/null | cat >"$raw"
            status="${PIPESTATUS[0]}" ;;
  esac
  echo "$status"
}

declare -A channels=()
for clean in $(awk -F'\t' '!/^#/ { print $2 }' "$manifest" | sort -u); do
  for d in sonivane mpg123; do
    status="$(decode "$d" "$clean")"
    [ "$status" = 0 ] || echo "damage-report: $d exited $status on the clean $clean"
  done
  channels[$clean]="$(sed -n 's/.* channels=\([0-9]\).*/\1/p' "$out/sonivane/$clean.raw.err")"
  [ -n "${channels[$clean]}" ] || { echo "damage-report: no channel count for $clean"; exit 2; }
  # The two clean decodes, one against the other (the shifts absorb a header frame played by one).
  printf 'clean %-22s sonivane against mpg123: %s\n' "$(basename "$clean")" \
    "$("$bin/damage-metrics" "$out/mpg123/$clean.raw" "$out/sonivane/$clean.raw" "${channels[$clean]}")"
done

results="$out/results.tsv"
while IFS=$'\t' read -r damaged clean kind; do
  [[ "$damaged" == \#* ]] && continue
  for d in sonivane mpg123; do
    status="$(decode "$d" "$damaged")"
    metrics="$("$bin/damage-metrics" "$out/$d/$clean.raw" "$out/$d/$damaged.raw" "${channels[$clean]}")"
    printf '%s\t%s\t%s\t%s\t%s\n' "$d" "$kind" "$damaged" "$status" "$metrics"
  done
done <"$manifest" >"$results"

python3 - "$results" "$check" <<'EOF'
import statistics
import sys

rows = []
for line in open(sys.argv[1]):
    decoder, kind, name, status, metrics = line.rstrip("\n").split("\t")
    values = dict(field.split("=") for field in metrics.split())
    rows.append((decoder, kind, name, int(status), int(values["fullscale"]),
                 int(values["bad_blocks"]), int(values["blocks"]), float(values["snr"])))
decoders = ("sonivane", "mpg123")
kinds = list(dict.fromkeys(row[1] for row in rows))


def summary(decoder, kind):
    mine = [r for r in rows if r[0] == decoder and kind in (None, r[1])]
    return (sum(r[4] for r in mine), sum(r[5] for r in mine),
            statistics.median(r[7] for r in mine) if mine else float("nan"))


print("%-8s %6s" % ("kind", "files") + "".join(
    " | %-8s %9s %8s %10s" % (d, "fullscale", "bad", "median_snr") for d in decoders))
worse = []
for kind in kinds + [None]:
    files = sum(1 for r in rows if r[0] == decoders[0] and kind in (None, r[1]))
    line = "%-8s %6d" % (kind or "all", files)
    sums = {}
    for d in decoders:
        sums[d] = summary(d, kind)
        line += " | %-8s %9d %8d %10.2f" % ("", *sums[d])
    print(line)
    if kind and (sums["sonivane"][0] > sums["mpg123"][0] or sums["sonivane"][1] > sums["mpg123"][1]):
        worse.append(kind)
for d in decoders:
    mine = [r for r in rows if r[0] == d]
    failed = [r for r in mine if r[3] != 0]
    print("%s total: %d damaged files, fullscale %d, bad blocks %d of %d, exited non-zero on %d"
          % (d, len(mine), sum(r[4] for r in mine), sum(r[5] for r in mine),
             sum(r[6] for r in mine), len(failed)))
    for r in failed:
        print("  %s exited %d on %s" % (d, r[3], r[2]))
if sys.argv[2] == "1" and worse:
    print("check: sonivane adds more full-scale samples or bad blocks than mpg123 on: "
          + " ".join(worse))
    sys.exit(1)
EOF
