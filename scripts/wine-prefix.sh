#!/usr/bin/env bash
# Manages the project's wine prefix: `setup` creates it once (crash dialog off, windows not left
# to a window manager), `start` starts its server so that tests do not each pay for wine's
# start-up, `stop` ends that server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
# The prefix's settings; fails when a setting was not stored (each step says so: `set -e` does
# not hold in a function called as a condition).
setup_steps() {
  wineboot -i || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f || return
  # The virtual display has no window manager. A window wine leaves to one is, when hidden or
  # destroyed, waited for 2 s to be withdrawn by a manager that never answers (wine's
  # "wait_for_withdrawn_state ... wait timed out"): 4 of the 4.6 s every file information
  # dialog took. Windows wine manages itself are drawn and focused the same.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || return
  # The dialog's font falls back on a CJK font for the characters it lacks, as Windows links
  # its own fonts to its CJK fonts: the Debian font the bootstrap installs.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Arial /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f || return
  wineserver -w
}

case "${1:-}" in
  setup)
    # The marker names the settings below: a prefix made with fewer of them is set up again.
    ready="$WINEPREFIX/.sonivane-ready-3"
    if [ -f "$ready" ]; then
      echo "wine-prefix: $WINEPREFIX ready"
      exit 0
    fi
    mkdir -p "$WINEPREFIX"
    log="$(mktemp)"
    trap 'rm -f "$log"' EXIT
    # Every step's output goes to the log, which a failure prints. A step that fails is tried
    # once more after the prefix's server has ended: one try in a CI run failed with nothing to
    # show for it, and never again by hand, loaded or not.
    for try in 1 2; do
      if setup_steps >>"$log" 2>&1; then
        break
      fi
      echo "wine-prefix: setting up $WINEPREFIX failed (try $try); what wine printed:" >&2
      tail -n 30 "$log" >&2
      wineserver -k >/dev/null 2>&1 || true
      [ "$try" = 2 ] && exit 1
      : >"$log"
    done
    touch "$ready"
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
