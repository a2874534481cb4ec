#!/usr/bin/env bash
# Shows the DLL as a host sees it: its descriptor, then one bundled file played through it.
set -euo pipefail
build="${1:-build/win32}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/wine-env.sh"
trap 'bash "$root/scripts/wine-prefix.sh" stop' EXIT
bash "$root/scripts/wine-prefix.sh" start
hostsim="$root/$build/bin/hostsim.exe"
echo "== hostsim query"
wine "$hostsim" query
echo "== hostsim play data/demo.mp3 --info"
wine "$hostsim" play "$(winepath -w "$root/data/demo.mp3")" --info
