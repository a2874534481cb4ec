#!/usr/bin/env bash
# The x86-64 Windows build's tests: every one of them, under wine64 in a virtual X display, on
# every machine (wine64 needs no 32-bit execution). It is the same sources as the i686 product,
# so where 32-bit programs cannot run this is the run that proves the DLL's behaviour.
# Usage: test-win64.sh BUILD_DIR
set -euo pipefail
build="${1:-build/win64}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SONIVANE_WINE_ARCH=win64 bash "$here/wine-prefix.sh" setup
xvfb-run -a bash "$here/run-windows-tests.sh" "$build"
echo "win64: every test of $build ran under wine64"
