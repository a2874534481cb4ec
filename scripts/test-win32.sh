#!/usr/bin/env bash
# The i686 build's tests. Where this machine runs 32-bit programs: all of them, under wine in a
# virtual X display (scripts/run-windows-tests.sh). Where its kernel cannot execute them at all
# (the one reason detected by scripts/exec32-probe.sh): the tests that only read the built files
# (the DLL's exports, imports, ABI and resources; labelled without "wine"), then one line naming
# the tests not run, why, and the x86-64 tree that ran each of them under wine64 instead; a test
# that tree does not have fails the run, so that no Windows test goes unrun on both. Any other
# failure of wine fails the run.
# Usage: test-win32.sh BUILD_DIR [X64_BUILD_DIR]
set -euo pipefail
build="${1:-build/win32}"
x64="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

probe_status=0
reason="$(bash "$here/exec32-probe.sh" --reason)" || probe_status=$?
if [ "$probe_status" -ne 3 ]; then
  bash "$here/wine-prefix.sh" setup
  xvfb-run -a bash "$here/run-windows-tests.sh" "$build"
  echo "win32: every test of $build ran under 32-bit wine"
  exit 0
fi

cd "$build"
ctest --output-on-failure -LE '^wine$'
not_run="$(ctest -N -L '^wine$' -FA '.*' | sed -n 's/^ *Test *#[0-9]*: //p')"
line="win32: not run here, because $reason: $(paste -sd ' ' <<<"$not_run")"
[ -n "$not_run" ] || line="win32: not run here, because $reason: none"
if [ -n "$x64" ] && [ -n "$not_run" ]; then
  cd - >/dev/null
  x64_tests="$(cd "$x64" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')"
  missing="$(comm -23 <(sort <<<"$not_run") <(sort <<<"$x64_tests") | paste -sd ' ')"
  if [ -n "$missing" ]; then
    echo "$line; not in $x64 either, so run nowhere: $missing"
    exit 1
  fi
  line+="; the x86-64 build ($x64) ran each of them under wine64"
fi
echo "$line"
