#!/usr/bin/env bash
# Where make test's time went, from the stage logs scripts/test-all.sh leaves in LOG_DIR: per tree
# the configure and build wall time, the summed seconds of its compile jobs and of its link jobs,
# the tests' wall time and the three slowest tests. The builds ran beside the tests, so the rows
# add up to more than the total.
# Usage: time-report.sh LOG_DIR TOTAL_SECONDS
set -uo pipefail
logs="$1"
total="$2"
echo "time: where make test's $total s went (seconds; jobs: summed over ninja's jobs; the builds ran beside the tests)"
printf 'time: %-13s %9s %7s %12s %9s %7s  %s\n' tree configure build compile-jobs link-jobs tests \
  'slowest tests'
# The number after NAME= on the last "time:" line of a log.
field() { sed -n "s/^time: .*$1=\([0-9.]*\).*/\1/p" "$2" 2>/dev/null | tail -1; }
for tree in native win64 asan fuzz win32; do
  build="$logs/build-$tree.log"
  [ "$tree" = win32 ] && build="$logs/build-win32-checks.log"
  test="$logs/test-$tree.log"
  [ -f "$build" ] || [ -f "$test" ] || continue
  slowest="$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[^0-9]*\([0-9.]*\) sec$/\2 \1/p' \
    "$test" 2>/dev/null | sort -rn | head -3 | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')"
  printf 'time: %-13s %9s %7s %12s %9s %7s  %s\n' "$tree" "$(field configure "$build")" \
    "$(field build "$build")" "$(field compile_s "$build")" "$(field link_s "$build")" \
    "$(field tests "$test")" "$slowest"
done
printf 'time: total %s s (%d min %02d s)\n' "$total" $((total / 60)) $((total % 60))
