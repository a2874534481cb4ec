#!/usr/bin/env bash
# Manages the project's wine prefix: `setup` creates it once (crash dialog off), `start` starts
# its server so that tests do not each pay for wine's start-up, `stop` ends that server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
case "${1:-}" in
  setup)
    if [ -f "$WINEPREFIX/.sonivane-ready" ]; then
      echo "wine-prefix: $WINEPREFIX ready"
      exit 0
    fi
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.sonivane-ready"
    echo "wine-prefix: created $WINEPREFIX"
    ;;
  start)
    # A server this prefix already has (a run stopped halfway, a developer's session) serves
    # as well; wineserver -p refuses to start a second one.
    wineserver -p 2>/dev/null || true
    wineboot >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-prefix.sh setup|start|stop" >&2
    exit 2
    ;;
esac
