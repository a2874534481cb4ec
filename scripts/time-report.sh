#!/usr/bin/env bash
# Where make test's time went, from the stage logs scripts/test-all.sh leaves in LOG_DIR: per tree
# the configure and build wall time, the compiler's and the linker's CPU time, the tests' wall
# time and the three slowest tests. The builds ran beside the tests, so the rows add up to more
# than the total.
# Usage: time-report.sh LOG_DIR TOTAL_SECONDS
set -uo pipefail
logs="$1"
total="$2"
echo "time: where make test's $total s went (wall seconds unless cpu; builds ran beside tests, at low priority)"
printf 'time: %-13s %9s %7s %11s %8s %7s  %s\n' tree configure build compile-cpu link-cpu tests \
  'slowest tests'
for tree in native win64 asan fuzz win32; do
  build="$logs/build-$tree.log"
  [ "$tree" = win32 ] && build="$logs/build-win32-checks.log"
  test="$logs/test-$tree.log"
  [ -f "$build" ] || [ -f "$test" ] || continue
  field() { sed -n "s/^time: .*$1=\([0-9.]*\).*/\1/p" "$2" 2>/dev/null | tail -1; }
  slowest="$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[^0-9]*\([0-9.]*\) sec$/\2 \1/p' \
    "$test" 2>/dev/null | sort -rn | head -3 | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')"
  printf 'time: %-13s %9s %7s %11s %8s %7s  %s\n' "$tree" "$(field configure "$build")" \
    "$(field build "$build")" "$(field compile_cpu "$build")" "$(field link_cpu "$build")" \
    "$(field tests "$test")" "$slowest"
done
printf 'time: total %s s (%d min %02d s)\n' "$total" $((total / 60)) $((total % 60))
