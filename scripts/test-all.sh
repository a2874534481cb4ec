#!/usr/bin/env bash
# make test: every tree built and every test run, in two lanes. The build lane builds the trees
# one after another: native, win64, asan, fuzz, win32. The test lane runs each tree's tests as
# soon as that tree is built. The builds run in the idle scheduling class (SCHED_IDLE, nice 19
# where chrt is missing): they take only what the tests leave, so that a test waiting on wine or
# on a timer is never kept from the processor by a compiler; while the test lane waits for a
# build, the build has all of it. Each stage's output goes to
# build/logs/STAGE.log; a test stage's log is printed when it ends, a build's when it fails. The
# first failure ends the run. Last come a few lines on where the time went, then the lines that
# say which Windows build's tests ran under which wine, and which did not run and why.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"
start="$(date +%s.%N)"
since() { awk -v a="$1" -v b="$(date +%s.%N)" -v f="$2" 'BEGIN { printf f, b - a }'; }
elapsed() { since "$start" %.0f; }
say() { printf '== %s [%ss]\n' "$*" "$(elapsed)"; }

builds=(native win64 asan fuzz win32-checks)
idle=(nice -n 19)
chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0)
tests=(native win64 asan fuzz win32)

build_lane() {
  for tree in "${builds[@]}"; do
    if "${idle[@]}" bash scripts/tree.sh build "$tree" >"$logs/build-$tree.log" 2>&1; then
      echo passed >"$logs/build-$tree.status"
    else
      echo failed >"$logs/build-$tree.status"
      return 1
    fi
  done
}

# Waits for a tree's build; 0 once built, 1 when its build failed or the lane ended without it.
wait_built() {
  local tree="$1"
  until [ -f "$logs/build-$tree.status" ]; do
    if ! kill -0 "$lane" 2>/dev/null; then
      [ -f "$logs/build-$tree.status" ] || return 1
    fi
    sleep 0.5
  done
  [ "$(cat "$logs/build-$tree.status")" = passed ]
}

fail() {
  say "FAILED: $*"
  kill -- -"$lane" 2>/dev/null || kill "$lane" 2>/dev/null
  wait 2>/dev/null
  bash scripts/time-report.sh "$logs" "$(elapsed)"
  exit 1
}

bash scripts/bootstrap.sh || exit 1
bash scripts/check-test-data.sh || exit 1

# The build lane in a process group of its own, so that a failure can stop all of it.
set -m
build_lane &
lane=$!
set +m

for tree in "${tests[@]}"; do
  build_tree="$tree"
  [ "$tree" = win32 ] && build_tree=win32-checks
  if ! wait_built "$build_tree"; then
    cat "$logs/build-$build_tree.log" 2>/dev/null | tail -40
    fail "the $build_tree build (log $logs/build-$build_tree.log)"
  fi
  say "$build_tree built: $(tail -1 "$logs/build-$build_tree.log" | sed 's/^time: //')"
  # win64's parity tests compare with the native tree's decoder, which the lane built first.
  t0="$(date +%s.%N)"
  status=0
  bash scripts/tree.sh test "$tree" >"$logs/test-$tree.log" 2>&1 || status=$?
  echo "time: $tree tests=$(since "$t0" %.1f)" >>"$logs/test-$tree.log"
  cat "$logs/test-$tree.log"
  [ "$status" -eq 0 ] || fail "the $tree tests (log $logs/test-$tree.log)"
  say "$tree tests passed"
done
wait "$lane" || fail "the build lane"
bash scripts/time-report.sh "$logs" "$(elapsed)"
# Last, as they were before the time report existed: which Windows tests ran where.
grep -h -E '^win(64|32): ' "$logs/test-win64.log" "$logs/test-win32.log"
