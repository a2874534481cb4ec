#!/usr/bin/env bash
# How sonivane-decode and its peers come through damaged streams: makes the damaged set of SEED
# (default 1) in build/damage with make-damage-set.py, or keeps the one there when its manifest is
# of that seed, decodes every clean and damaged file with each (--no-gapless: all that each
# decoder plays), measures each damaged decode against the same decoder's clean decode with
# damage-metrics, and prints per kind of damage and overall, for each decoder, the full-scale
# samples and the bad blocks added up and the median SNR; then each decoder's totals and the
# files on which a decoder exited non-zero. EXTRA_ARGS go to sonivane-decode after the file.
# DAMAGE_DIR puts the set elsewhere than build/damage; the results are in its decoded/results.tsv.
# PEERS names the peer decoders, mpg123 and ffmpeg (default: mpg123).
#   damage-report.sh NATIVE_BIN [SEED] [--check] [-- EXTRA_ARGS...]
# --check: exit status 1 when for some kind sonivane's full-scale sum or bad-block sum exceeds
# a peer's.
#
#   damage-report.sh NATIVE_BIN --wide [--seeds "1 2 3 4"] [--check] [-- EXTRA_ARGS...]
# The wide set (make-damage-set.py --wide: four families of signal, eight encoder settings, five
# kinds at three densities) of each seed in build/damage-wide (DAMAGE_DIR), its clean files made
# once; the peers are mpg123 and ffmpeg (PEERS), and JOBS decodes run at once (default 2). First
# every clean stream, the loud valid ones among them, decoded with and without --no-conceal: those
# whose PCM differs or that have frames concealed, and how long each decoder's clean decodes are;
# then the tuning seeds and families, and the held-out ones, each per family, kind, density and
# setting (damage-wide-summary.py). The damaged decodes are removed once measured; the results
# are in decoded/results.tsv and decoded/clean.tsv. --check: exit status 1 when a clean stream
# differs or the goal is missed somewhere (see damage-wide-summary.py).
set -uo pipefail
bin="$1"
shift
seed=1
check=0
wide=0
seeds="1 2 3 4"
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --wide) wide=1 ;;
    --seeds) seeds="${2:?--seeds needs a list}"; shift ;;
    --) shift; extra=("$@"); break ;;
    *) seed="$1" ;;
  esac
  shift
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$wide" = 1 ]; then
  set_dir="${DAMAGE_DIR:-$root/build/damage-wide}"
  read -r -a peers <<<"${PEERS:-mpg123 ffmpeg}"
  needed=(sox lame twolame mp3gain espeak-ng python3)
else
  set_dir="${DAMAGE_DIR:-$root/build/damage}"
  read -r -a peers <<<"${PEERS:-mpg123}"
  needed=(sox lame twolame python3)
fi
decoders=(sonivane "${peers[@]}")
jobs="${JOBS:-2}"
for tool in "$bin/sonivane-decode" "$bin/damage-metrics"; do
  [ -x "$tool" ] || { echo "damage-report: no $tool (build sonivane-decode and damage-metrics)"; exit 2; }
done
for peer in "${peers[@]}"; do
  case "$peer" in
    mpg123|ffmpeg) ;;
    *) echo "damage-report: no peer decoder $peer (mpg123, ffmpeg)"; exit 2 ;;
  esac
done
for tool in "${needed[@]}" "${peers[@]}"; do
  command -v "$tool" >/dev/null || {
    echo "damage-report: $tool is not installed (scripts/bootstrap.sh --bench installs it)"
    exit 2
  }
done
out="$set_dir/decoded"

# Decodes FILE (relative to the set) with DECODER into RAW, its messages beside it in .err;
# prints the exit status. A decoder stuck in a loop is stopped after a minute (124).
# mpg123 writes into a pipe: when the stream's format changes midway it reopens its output, and a
# file on standard output is then written again from its start. ffmpeg with +skip_manual leaves
# the encoder's delay and padding in, as mpg123 --no-gapless does (both skip a header frame);
# sonivane-off is sonivane-decode with --no-conceal.
decode() {  # decoder file raw
  local raw="$3" status=0
  case "$1" in
    sonivane|sonivane-off)
      local args=(--no-gapless)
      [ "$1" = sonivane-off ] && args+=(--no-conceal)
      timeout 60 "$bin/sonivane-decode" "${args[@]}" -o "$raw" "$set_dir/$2" "${extra[@]}" \
        >"$raw.err" 2>&1 </dev/null || status=$? ;;
    mpg123) timeout 60 mpg123 -q -s --no-gapless "$set_dir/$2" 2>"$raw.err" </dev/null | cat >"$raw"
            status="${PIPESTATUS[0]}" ;;
    ffmpeg) timeout 60 ffmpeg -nostdin -v error -threads 1 -flags2 +skip_manual -i "$set_dir/$2" \
              -f s16le -acodec pcm_s16le - 2>"$raw.err" >"$raw" || status=$? ;;
  esac
  echo "$status"
}

if [ "$wide" = 1 ]; then
  for s in $seeds; do
    python3 "$root/scripts/make-damage-set.py" --wide "$s" "$set_dir" || exit 2
  done
  rm -rf "$out"
  for d in "${decoders[@]}" sonivane-off; do mkdir -p "$out/$d/clean"; done
  for s in $seeds; do
    for d in "${decoders[@]}"; do mkdir -p "$out/$d/seed-$s/damaged"; done
  done

  # One job: decode, and for a damaged file measure it against the clean decode, write its
  # results line beside it and remove the PCM. Run JOBS at once by xargs. A decoder that wrote
  # nothing leaves an empty decode (its exit status is in the results).
  # shellcheck disable=SC2317
  job() {  # decoder file [clean channels tags]
    local d="$1" file="$2" raw="$out/$1/$2.raw"
    local status
    status="$(decode "$d" "$file" "$raw")"
    [ -e "$raw" ] || : >"$raw"
    [ $# -gt 2 ] || { echo "$status" >"$raw.status"; return; }
    local metrics
    metrics="$("$bin/damage-metrics" "$out/$d/$3.raw" "$raw" "$4")"
    printf '%s\t%s\t%s\t%s\t%s\n' "$d" "$5" "$file" "$status" "$metrics" >"$raw.tsv"
    rm -f "$raw"
  }
  export -f job decode
  export bin set_dir out
  export EXTRA_ARGS_Q="${extra[*]@Q}"
  run_jobs() {
    # shellcheck disable=SC2016
    xargs -P "$jobs" -L 1 bash -c 'eval "extra=($EXTRA_ARGS_Q)"; job "$@"' _
  }

  listing="$set_dir/clean/list.tsv"
  mapfile -t cleans < <(awk -F'\t' '!/^#/ { print $1 }' "$listing")
  for clean in "${cleans[@]}"; do
    for d in "${decoders[@]}" sonivane-off; do echo "$d $clean"; done
  done | run_jobs
  # Per clean stream: the same PCM with and without concealment, the frames concealed, each
  # decoder's length in samples per channel and its SNR against sonivane-decode's decode.
  declare -A channels=()
  while IFS=$'\t' read -r clean family setting role; do
    [[ "$clean" == \#* ]] && continue
    ch="$(sed -n 's/.* channels=\([0-9]\).*/\1/p' "$out/sonivane/$clean.raw.err")"
    [ -n "$ch" ] || { echo "damage-report: no channel count for $clean"; exit 2; }
    channels[$clean]="$ch"
    same=0
    cmp -s "$out/sonivane/$clean.raw" "$out/sonivane-off/$clean.raw" && same=1
    summary="$("$bin/sonivane-decode" --frames "$set_dir/$clean" 2>/dev/null | grep '^summary ')"
    concealed="$(sed -n 's/.* concealed=\([0-9]*\).*/\1/p' <<<"$summary")"
    frames="$(sed -n 's/^summary frames=\([0-9]*\).*/\1/p' <<<"$summary")"
    line="$clean	$family	$setting	$role	$same	${concealed:-?}	${frames:-?}"
    for d in "${decoders[@]}"; do
      samples=$(($(stat -c %s "$out/$d/$clean.raw") / 2 / ch))
      snr="$("$bin/damage-metrics" "$out/sonivane/$clean.raw" "$out/$d/$clean.raw" "$ch" |
             sed -n 's/.*snr=//p')"
      line+="	$d=$samples:$snr:$(cat "$out/$d/$clean.raw.status")"
    done
    echo "$line"
  done <"$listing" >"$out/clean.tsv"

  start_damaged="$(date +%s)"
  for s in $seeds; do
    split="$(sed -n '1s/.* split //p' "$set_dir/seed-$s/manifest.tsv")"
    while IFS=$'\t' read -r damaged clean kind family density setting; do
      [[ "$damaged" == \#* ]] && continue
      for d in "${decoders[@]}"; do
        echo "$d $damaged $clean ${channels[$clean]} $s:$split:$family:$setting:$kind:$density"
      done
    done <"$set_dir/seed-$s/manifest.tsv"
  done | run_jobs
  for s in $seeds; do
    while IFS=$'\t' read -r damaged _; do
      [[ "$damaged" == \#* ]] && continue
      for d in "${decoders[@]}"; do cat "$out/$d/$damaged.raw.tsv"; done
    done <"$set_dir/seed-$s/manifest.tsv"
  done >"$out/results.tsv"
  echo "damaged files decoded and measured in $(($(date +%s) - start_damaged)) s by $jobs jobs"
  python3 "$root/scripts/damage-wide-summary.py" "$out/results.tsv" "$out/clean.tsv" "$check"
  exit
fi

manifest="$set_dir/manifest.tsv"
if [ "$(head -n 1 "$manifest" 2>/dev/null)" != "# seed $seed" ]; then
  python3 "$root/scripts/make-damage-set.py" "$seed" "$set_dir" || exit 2
fi
rm -rf "$out"
for d in "${decoders[@]}"; do mkdir -p "$out/$d"/{clean,damaged}; done

declare -A channels=()
for clean in $(awk -F'\t' '!/^#/ { print $2 }' "$manifest" | sort -u); do
  for d in "${decoders[@]}"; do
    status="$(decode "$d" "$clean" "$out/$d/$clean.raw")"
    [ "$status" = 0 ] || echo "damage-report: $d exited $status on the clean $clean"
  done
  channels[$clean]="$(sed -n 's/.* channels=\([0-9]\).*/\1/p' "$out/sonivane/$clean.raw.err")"
  [ -n "${channels[$clean]}" ] || { echo "damage-report: no channel count for $clean"; exit 2; }
  # The clean decodes, each peer's against ours (the shifts absorb a header frame played by one).
  for peer in "${peers[@]}"; do
    printf 'clean %-22s sonivane against %s: %s\n' "$(basename "$clean")" "$peer" \
      "$("$bin/damage-metrics" "$out/$peer/$clean.raw" "$out/sonivane/$clean.raw" "${channels[$clean]}")"
  done
done

results="$out/results.tsv"
while IFS=$'\t' read -r damaged clean kind; do
  [[ "$damaged" == \#* ]] && continue
  for d in "${decoders[@]}"; do
    status="$(decode "$d" "$damaged" "$out/$d/$damaged.raw")"
    metrics="$("$bin/damage-metrics" "$out/$d/$clean.raw" "$out/$d/$damaged.raw" "${channels[$clean]}")"
    printf '%s\t%s\t%s\t%s\t%s\n' "$d" "$kind" "$damaged" "$status" "$metrics"
  done
done <"$manifest" >"$results"

python3 - "$results" "$check" "${decoders[@]}" <<'EOF'
import statistics
import sys

rows = []
for line in open(sys.argv[1]):
    decoder, kind, name, status, metrics = line.rstrip("\n").split("\t")
    values = dict(field.split("=") for field in metrics.split())
    rows.append((decoder, kind, name, int(status), int(values["fullscale"]),
                 int(values["bad_blocks"]), int(values["blocks"]), float(values["snr"])))
decoders = sys.argv[3:]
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
    for peer in decoders[1:]:
        if kind and (sums["sonivane"][0] > sums[peer][0] or sums["sonivane"][1] > sums[peer][1]):
            worse.append("%s (%s)" % (kind, peer) if len(decoders) > 2 else kind)
for d in decoders:
    mine = [r for r in rows if r[0] == d]
    failed = [r for r in mine if r[3] != 0]
    print("%s total: %d damaged files, fullscale %d, bad blocks %d of %d, exited non-zero on %d"
          % (d, len(mine), sum(r[4] for r in mine), sum(r[5] for r in mine),
             sum(r[6] for r in mine), len(failed)))
    for r in failed:
        print("  %s exited %d on %s" % (d, r[3], r[2]))
if sys.argv[2] == "1" and worse:
    print("check: sonivane adds more full-scale samples or bad blocks than %s on: %s"
          % (" or ".join(decoders[1:]), " ".join(worse)))
    sys.exit(1)
EOF
