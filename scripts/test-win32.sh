#!/usr/bin/env bash
# The win32 build's tests. Where this machine runs 32-bit programs: all of them, under wine in a
# virtual X display (scripts/run-win32-tests.sh). Where its kernel cannot execute them at all (the
# one reason detected by scripts/exec32-probe.sh): the tests that only read the built files (the
# DLL's exports, imports and resources; labelled without "wine"), then one line naming the tests
# not run and why. Any other failure of wine fails the run.
# Usage: test-win32.sh BUILD_DIR
set -euo pipefail
build="${1:-build/win32}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

probe_status=0
reason="$(bash "$here/exec32-probe.sh" --reason)" || probe_status=$?
if [ "$probe_status" -ne 3 ]; then
  bash "$here/wine-prefix.sh" setup
  exec xvfb-run -a bash "$here/run-win32-tests.sh" "$build"
fi

cd "$build"
ctest --output-on-failure -LE '^wine$'
not_run="$(ctest -N -L '^wine$' -FA '.*' | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd ' ')"
echo "win32: not run here, because $reason: ${not_run:-none}"
