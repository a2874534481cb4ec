#!/usr/bin/env bash
# Runs a Windows program under wine for ctest. Fails the run when wine reports an unhandled
# exception on stderr, because wine sometimes exits 0 after one.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
wine "$@" 2> >(tee "$err" >&2)
status=$?
wait
if grep -q 'wine: Unhandled' "$err"; then
  echo "wine-run: unhandled exception in $1" >&2
  [ "$status" -eq 0 ] && status=70
fi
exit "$status"
