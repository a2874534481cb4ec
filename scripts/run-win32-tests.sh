#!/usr/bin/env bash
# Runs the win32 build's tests under wine: server up before, down after, whatever happens.
set -euo pipefail
build="${1:-build/win32}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
trap 'bash "$here/wine-prefix.sh" stop' EXIT
bash "$here/wine-prefix.sh" start
cd "$build"
ctest --output-on-failure
