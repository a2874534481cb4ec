#!/usr/bin/env bash
# Runs a Windows build's tests under wine: 32-bit wine for the i686 tree, wine64 for the x86-64
# one (told by its DLL's PE header, as scripts/wine-run.sh tells each program's). The prefix's
# server is up before and down after, whatever happens. Two tests run at once (JOBS), none of
# them beside another that opens the file information dialog (tests/CMakeLists.txt locks the
# display for those). Further arguments go to ctest.
# Usage: run-windows-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
build="${1:-build/win32}"
shift || true
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SONIVANE_WINE_ARCH="$(bash "$here/pe-arch.sh" "$build/bin/sonivane.dll")"
export SONIVANE_WINE_ARCH="${SONIVANE_WINE_ARCH:-win32}"
source "$here/wine-env.sh"
trap 'bash "$here/wine-prefix.sh" stop' EXIT
bash "$here/wine-prefix.sh" start
cd "$build"
ctest -j"${JOBS:-2}" --output-on-failure "$@"
