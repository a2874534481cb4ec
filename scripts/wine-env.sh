# Sourced: the environment every wine run of the project uses. SONIVANE_WINE_ARCH picks the
# build: win32 (the default: the i686 product, 32-bit wine) or win64 (the x86-64 build of the same
# sources under wine64, which runs where 32-bit code cannot). The prefix is the project's own,
# inside that build tree, unless WINEPREFIX is already set.
_sv_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export SONIVANE_WINE_ARCH="${SONIVANE_WINE_ARCH:-win32}"
case "$SONIVANE_WINE_ARCH" in
  win64)
    export WINEPREFIX="${WINEPREFIX:-$_sv_root/build/win64/wineprefix}"
    export WINEARCH=win64
    # Debian's `wine`, `winepath` and `wineboot` start the 32-bit loader whenever it is installed,
    # and that loader cannot run on a kernel without 32-bit support; the commands in
    # scripts/wine64 start the 64-bit loader directly.
    export WINELOADER=/usr/lib/wine/wine64
    case ":$PATH:" in
      *":$_sv_root/scripts/wine64:"*) ;;
      *) export PATH="$_sv_root/scripts/wine64:$PATH" ;;
    esac
    ;;
  win32)
    export WINEPREFIX="${WINEPREFIX:-$_sv_root/build/win32/wineprefix}"
    export WINEARCH=win32
    ;;
  *)
    echo "wine-env: SONIVANE_WINE_ARCH must be win32 or win64, not $SONIVANE_WINE_ARCH" >&2
    return 2 2>/dev/null || exit 2
    ;;
esac
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset _sv_root
