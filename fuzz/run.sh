#!/usr/bin/env bash
# Runs the fuzz targets of a built fuzz tree, one after the other: each over its seed corpus
# (fuzz/corpus/<target>, which keeps the reproducers of every fixed finding) and a working
# corpus beside the build (<build>/corpus-<target>, new inputs go there), for SECONDS each and at
# most RUNS inputs, JOBS targets at once (default 2: one a core; each is one process). A crash, a
# sanitizer report, a leak or an input that takes longer than TIMEOUT seconds fails the run; the
# input is left in <build>/artifacts.
#   usage: run.sh BUILD_DIR SECONDS [RUNS]
set -uo pipefail

build=${1:?usage: run.sh BUILD_DIR SECONDS [RUNS]}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [RUNS]}
runs=${3:--1}
timeout=${TIMEOUT:-25}
here=$(cd "$(dirname "$0")" && pwd)

# Inputs above these sizes only slow a target down: a few frames, a probe, a tag.
declare -A max_len=([fuzz_pipeline]=12000 [fuzz_frames]=4096 [fuzz_vbr]=2048 [fuzz_tag]=1024
                   [fuzz_id3v2]=8192 [fuzz_tag_edit]=4096)

jobs=${JOBS:-2}
targets=(fuzz_pipeline fuzz_frames fuzz_vbr fuzz_tag fuzz_id3v2 fuzz_tag_edit)

mkdir -p "$build/artifacts"
fuzz() {
  local target=$1
  mkdir -p "$build/corpus-$target"
  "$build/bin/$target" -max_total_time="$seconds" -runs="$runs" -timeout="$timeout" \
    -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus-$target" "$here/corpus/$target" >"$build/$target.log" 2>&1
}
# Reports a target that has ended, in the order they were started.
failed=()
report() {
  local target=$1 pid=$2 status=0 log="$build/$1.log"
  wait "$pid" || status=$?
  printf 'fuzz: %s for %ss (log %s)\n' "$target" "$seconds" "$log"
  grep -E '^(stat::number_of_executed_units|Done)|DONE' "$log" | tail -2 | sed 's/^/fuzz:   /'
  if [ $status -ne 0 ]; then
    failed+=("$target")
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/fuzz:   /'
  fi
}
running=()
for target in "${targets[@]}"; do
  if [ ${#running[@]} -ge $((2 * jobs)) ]; then
    report "${running[0]}" "${running[1]}"
    running=("${running[@]:2}")
  fi
  fuzz "$target" &
  running+=("$target" $!)
done
while [ ${#running[@]} -gt 0 ]; do
  report "${running[0]}" "${running[1]}"
  running=("${running[@]:2}")
done

if [ ${#failed[@]} -ne 0 ]; then
  printf 'fuzz: FAILED: %s (inputs in %s/artifacts)\n' "${failed[*]}" "$build"
  exit 1
fi
printf 'fuzz: %d targets ran clean\n' "${#targets[@]}"
