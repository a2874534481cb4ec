#!/usr/bin/env bash
# Whether this machine can execute 32-bit x86 programs, which wine's 32-bit server and so every
# test of the i686 build need (the x86-64 build's run under wine64 anywhere). Some kernels here are built without that (the 32-bit loader itself fails
# with "Exec format error"), and emulating it is far too slow to be a way out.
#
# The probe runs the 32-bit loader with --version; SONIVANE_LOADER32 names another program to
# run instead (the tests fake a failing probe with it). Prints one line; --quiet prints nothing,
# --reason only why the i686 build's tests cannot run (when they cannot).
# Exit status: 0 it can; 3 it cannot (the kernel refused the loader: Exec format error, the only
# reason ever taken for skipping the i686 build's wine tests); 4 unknown (no 32-bit loader installed: the
# Windows tests are tried and a failure is a failure).
set -uo pipefail
mode="${1:-}"
loader="${SONIVANE_LOADER32:-/lib/ld-linux.so.2}"
say() { [ -n "$mode" ] || echo "$*"; }

if [ ! -e "$loader" ]; then
  say "32-bit programs: unknown here (no 32-bit loader at $loader); the Windows tests will be tried"
  exit 4
fi
output="$("$loader" --version 2>&1 </dev/null)"
status=$?
if [ "$status" -eq 0 ]; then
  say "32-bit programs: this machine runs them; the Windows tests run on the i686 and the" \
      "x86-64 build"
  exit 0
fi
if [ "$status" -eq 126 ] && grep -q 'Exec format error' <<<"$output"; then
  cause="$loader --version: Exec format error"
  [ "$mode" = "--reason" ] && echo "this machine cannot execute 32-bit programs ($cause)"
  say "32-bit programs: this machine cannot execute them ($cause):" \
      "the i686 DLL cannot run here; its static checks and make dist still do, and the" \
      "x86-64 build of the same sources runs the Windows tests and the demo under wine64"
  exit 3
fi
say "32-bit programs: $loader --version failed with status $status (${output%%$'\n'*});" \
    "the Windows tests will be tried"
exit 4
