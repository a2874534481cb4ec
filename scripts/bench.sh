#!/usr/bin/env bash
# Times sonivane-decode against the well-known decoders on a deterministic corpus, interleaved
# round by round in one run. Prints per file the median seconds of audio per CPU second of each
# decoder and each peer's CPU time relative to ours (above 1: the peer is slower), then the peak
# resident memory of each.
#   bench.sh NATIVE_BIN [ROUNDS]
# BASELINE=DIR adds another build's sonivane-decode. CALLGRIND=1 adds instruction counts (valgrind); WINE=1 adds the DLL's decoding time under wine
# (WIN32_BIN: the folder of hostsim.exe and the DLL, by default build/win32/bin); WINE=64 the same
# for the x86-64 build under wine64 (build/win64/bin).
set -uo pipefail
bin="$1"
rounds="${2:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="$root/build/bench"
mkdir -p "$corpus"

bash "$root/scripts/make-bench-corpus.sh" "$corpus" "$bin/mp1-encode"
shopt -s nullglob
files=("$corpus"/*.mp3 "$corpus"/*.mp2 "$corpus"/*.mp1)
shopt -u nullglob

# The audio's length in seconds, as our decoder counts it.
seconds_of() {  # file
  "$bin/sonivane-decode" "$1" | sed -n 's/.* length_ms=\([0-9]*\).*/\1/p' |
    awk '{ printf "%.3f\n", $1 / 1000 }'
}

# sonivane-rg levels by the file's track gain (ReplayGain). BASELINE=DIR adds the sonivane-decode
# of another build (say, of the commit before a change) as "baseline".
decoders=(sonivane)
[ -n "${BASELINE:-}" ] && decoders+=(baseline)
decoders+=(sonivane-rg mpg123 mpg123-generic)
command -v ffmpeg >/dev/null && decoders+=(ffmpeg)

# The command line of a decoder on a file, in the array cmd; PCM goes to standard output.
command_for() {  # decoder file
  case "$1" in
    sonivane) cmd=("$bin/sonivane-decode" "$2") ;;
    baseline) cmd=("$BASELINE/sonivane-decode" "$2") ;;
    sonivane-rg) cmd=("$bin/sonivane-decode" --replaygain track "$2") ;;
    mpg123) cmd=(mpg123 -q -s "$2") ;;
    mpg123-generic) cmd=(mpg123 --cpu generic -q -s "$2") ;;
    ffmpeg) cmd=(ffmpeg -v quiet -threads 1 -i "$2" -f s16le -) ;;
  esac
}

cpu_seconds() {  # decoder file: user + system CPU seconds of one run, to the microsecond
  local cmd
  command_for "$1" "$2"
  python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
usage = os.wait4(pid, 0)[2]
print("%.6f" % (usage.ru_utime + usage.ru_stime))' "${cmd[@]}"
}

# The decoder's own process is measured, not a shell around it: a shell's resident set could be
# larger than a small decoder's.
peak_kib() {  # decoder file: the maximum resident set size of one run, KiB
  local cmd out
  command_for "$1" "$2"
  out="$(mktemp)"
  /usr/bin/time -f %M -o "$out" "${cmd[@]}" >/dev/null 2>&1
  tail -n 1 "$out"
  rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-20s' file
for d in "${decoders[@]}"; do printf ' %15s' "$d"; done
for d in "${decoders[@]:1}"; do printf ' %10s' "$d/ours"; done
printf '\n'
for file in "${files[@]}"; do
  name="$(basename "$file")"
  seconds="$(seconds_of "$file")"
  declare -A samples=()
  for ((r = 0; r < rounds; r++)); do
    for d in "${decoders[@]}"; do samples[$d]+="$(cpu_seconds "$d" "$file") "; done
  done
  declare -A med=()
  for d in "${decoders[@]}"; do med[$d]="$(tr ' ' '\n' <<<"${samples[$d]}" | grep . | median)"; done
  printf '%-20s' "$name"
  for d in "${decoders[@]}"; do
    awk -v s="$seconds" -v t="${med[$d]}" 'BEGIN { printf " %14.0fx", (t > 0) ? s / t : 0 }'
  done
  for d in "${decoders[@]:1}"; do
    awk -v a="${med[$d]}" -v b="${med[sonivane]}" 'BEGIN { printf " %10.2f", (b > 0) ? a / b : 0 }'
  done
  printf '\n'
  unset samples med
done

echo "peak resident memory, MiB (maximum resident set size of the process)"
printf '%-20s' file
for d in "${decoders[@]}"; do printf ' %15s' "$d"; done
printf '\n'
for file in "${files[@]}"; do
  printf '%-20s' "$(basename "$file")"
  for d in "${decoders[@]}"; do
    awk -v k="$(peak_kib "$d" "$file")" 'BEGIN { printf " %15.1f", k / 1024 }'
  done
  printf '\n'
done

if [ "${CALLGRIND:-0}" = 1 ]; then
  command -v valgrind >/dev/null || { echo "bench: valgrind is not installed"; exit 1; }
  echo "million instructions per second of audio (callgrind, whole process)"
  for file in "${files[@]}"; do
    seconds="$(seconds_of "$file")"
    printf '%-20s' "$(basename "$file")"
    for d in sonivane mpg123; do
      out="$(mktemp)"
      command_for "$d" "$file"
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" >/dev/null 2>"$out"
      total="$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out")"
      rm -f "$out"
      awk -v n="$total" -v s="$seconds" -v d="$d" 'BEGIN { printf " %s %.1f", d, n / s / 1e6 }'
    done
    printf '\n'
  done
fi

# The plug-in itself: each file played through the DLL by hostsim under wine, whose summary line
# gives the DLL's decoding time (decode_ms: from the first block to CloseOutput, hostsim's own
# work in WriteOutput left out), next to the wall time of the native tool on the same file.
# Both are wall-clock times, so a busy machine slows both.
if [ "${WINE:-0}" = 1 ] || [ "${WINE:-0}" = 64 ]; then
  if [ "$WINE" = 64 ]; then
    windows_bin="$root/build/win64/bin"
    export SONIVANE_WINE_ARCH=win64
  else
    windows_bin="${WIN32_BIN:-$root/build/win32/bin}"
  fi
  [ -f "$windows_bin/hostsim.exe" ] || { echo "bench: no $windows_bin/hostsim.exe (make win32 or win64)"; exit 1; }
  source "$root/scripts/wine-env.sh"
  trap 'bash "$root/scripts/wine-prefix.sh" stop' EXIT
  bash "$root/scripts/wine-prefix.sh" start
  native_ms() {  # file: wall and CPU milliseconds of one sonivane-decode run (bash's clock: 1 ms)
    local TIMEFORMAT='%3R %3U %3S'
    { time "$bin/sonivane-decode" "$1" >/dev/null 2>&1; } 2>&1 |
      awk '{ printf "%.1f %.1f\n", $1 * 1000, ($2 + $3) * 1000 }'
  }
  dll_ms() {  # file: the DLL's decode_ms and decode_cpu_ms of one hostsim run
    wine "$windows_bin/hostsim.exe" play "$(winepath -w "$1")" 2>/dev/null | tr -d '\r' |
      sed -n 's/^summary .* decode_ms=\([-0-9.]*\).* decode_cpu_ms=\([-0-9.]*\).*/\1 \2/p'
  }
  echo "the DLL under wine (hostsim, $SONIVANE_WINE_ARCH) against sonivane-decode (native):" \
       "median wall ms, and CPU ms summed over $rounds rounds (the DLL's in 10 ms ticks)"
  printf '%-20s %10s %10s %9s %10s %10s %9s\n' file native_ms dll_ms ratio native_cpu dll_cpu ratio
  for file in "${files[@]}"; do
    native="" dll=""
    for ((r = 0; r < rounds; r++)); do
      native+="$(native_ms "$file")"$'\n'
      dll+="$(dll_ms "$file")"$'\n'
    done
    n="$(awk 'NF { print $1 }' <<<"$native" | median)"
    w="$(awk 'NF { print $1 }' <<<"$dll" | median)"
    nc="$(awk '{ s += $2 } END { printf "%.1f", s }' <<<"$native")"
    wc="$(awk '{ s += $2 } END { printf "%.1f", s }' <<<"$dll")"
    awk -v f="$(basename "$file")" -v n="$n" -v w="$w" -v nc="$nc" -v wc="$wc" \
      'BEGIN { printf "%-20s %10.1f %10.1f %9.2f %10.1f %10.1f %9.2f\n", f, n, w,
               (n > 0) ? w / n : 0, nc, wc, (nc > 0) ? wc / nc : 0 }'
  done
fi
