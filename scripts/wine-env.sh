# Sourced: the environment every wine run of the project uses. The prefix is the project's own,
# inside the win32 build tree, unless WINEPREFIX is already set.
_sv_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$_sv_root/build/win32/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset _sv_root
