#!/usr/bin/env bash
# Runs a Windows program under wine for ctest: 32-bit wine for an i686 program, wine64 for an
# x86-64 one (read from the PE header), each with its build's prefix. Fails the run when wine
# reports an unhandled exception on stderr, because wine sometimes exits 0 after one.
set -u
here="$(dirname "${BASH_SOURCE[0]}")"
# Tests start hundreds of Windows programs through this script: it forks as little as it can.
source "$here/pe-arch.sh"
arch="$(pe_arch "$1")"
arch="${arch:-${SONIVANE_WINE_ARCH:-win32}}"
# A prefix inherited from a run of the other build is not this program's.
[ "$arch" = "${SONIVANE_WINE_ARCH:-win32}" ] || unset WINEPREFIX WINEARCH WINELOADER
export SONIVANE_WINE_ARCH="$arch"
source "$here/wine-env.sh"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
wine "$@" 2> >(tee "$err" >&2)
status=$?
wait
if [[ "$(<"$err")" == *'wine: Unhandled'* ]]; then
  echo "wine-run: unhandled exception in $1" >&2
  [ "$status" -eq 0 ] && status=70
fi
exit "$status"
