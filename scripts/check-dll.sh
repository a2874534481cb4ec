#!/usr/bin/env bash
# Checks of the built plug-in that only read the file (the cross binutils, no wine), one kind per
# call:
#   check-dll.sh exports DLL          exactly the five undecorated exports; only system DLLs
#                                     imported, no compiler runtime DLL
#   check-dll.sh runtime DLL          neither the POSIX thread library nor the exception runtime
#                                     linked in (each load would leave a TLS slot and heap behind)
#   check-dll.sh version DLL VERSION  the VERSIONINFO resource and the image version say VERSION
#   check-dll.sh windows DLL LIST     every import is in LIST (the functions Windows Vista has),
#                                     and the header asks for Windows 6.0 (Vista)
set -euo pipefail
kind="$1"
dll="$2"
dump="$(i686-w64-mingw32-objdump -p "$dll")"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
header() { sed -n "s/^$1\s\+//p" <<<"$dump"; }
# "dll function" per imported function, DLL names in lower case.
imports() {
  awk '/DLL Name:/ { dll = tolower($3) }
       /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' <<<"$dump" | sort -u
}

case "$kind" in
  exports)
    exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
      sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)"
    expected="$(printf '%s\n' Configure ExtendedInfo Initialise Query Shutdown)"
    [ "$exports" = "$expected" ] ||
      fail "exports differ: expected $(echo $expected), found $(echo $exports)"
    for name in $(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u); do
      case "$name" in
        kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll) ;;
        *) fail "unexpected import: $name" ;;
      esac
    done
    echo "exports: $(echo $exports)"
    ;;
  runtime)
    # The symbol table of the unstripped DLL names every function and variable linked in.
    symbols="$(i686-w64-mingw32-nm --defined-only "$dll" | awk '$2 ~ /^[TtDdBbRr]$/')"
    for pattern in pthread_ __emutls __cxa_throw __cxa_allocate_exception __gxx_personality \
                   __register_frame_info; do
      found="$( (grep -F -- "$pattern" <<<"$symbols" || true) | head -n 3 | awk '{print $NF}' |
        paste -sd ' ')"
      [ -z "$found" ] || fail "linked in: $found"
    done
    if imports | grep -qx 'kernel32.dll TlsAlloc'; then fail "imports TlsAlloc"; fi
    echo "runtime: $(grep -c . <<<"$symbols") symbols looked at"
    ;;
  version)
    version="$3"
    major="${version%%.*}"
    minor="${version#*.}"
    rc="$(i686-w64-mingw32-windres -i "$dll" -O rc)"
    for line in "FILEVERSION $major, $minor, 0, 0" "PRODUCTVERSION $major, $minor, 0, 0" \
                'VALUE "ProductName", "Sonivane"' "VALUE \"FileVersion\", \"$version\"" \
                "VALUE \"ProductVersion\", \"$version\"" \
                'VALUE "LegalCopyright", "The Sonivane developers"' \
                'VALUE "FileDescription", "Sonivane MPEG audio input plug-in'; do
      grep -qF -- "$line" <<<"$rc" || fail "version resource lacks: $line"
    done
    [ "$(header MajorImageVersion).$(header MinorImageVersion)" = "$version" ] ||
      fail "image version $(header MajorImageVersion).$(header MinorImageVersion), expected $version"
    echo "version: $version"
    ;;
  windows)
    list="$3"
    allowed="$(grep -v '^#' "$list" | sort -u)"
    count=0
    while read -r entry; do
      count=$((count + 1))
      grep -qxF -- "$entry" <<<"$allowed" ||
        fail "import not known to be in Windows Vista: $entry (check it, then add it to $list)"
    done < <(imports)
    for field in MajorOSystemVersion MajorSubsystemVersion; do
      [ "$(header $field)" = 6 ] || fail "$field is $(header $field), expected 6 (Vista)"
    done
    for field in MinorOSystemVersion MinorSubsystemVersion; do
      [ "$(header $field)" = 0 ] || fail "$field is $(header $field), expected 0 (Vista)"
    done
    echo "windows: $count imports checked"
    ;;
  *)
    echo "usage: check-dll.sh exports|runtime|version|windows DLL [VERSION|LIST]" >&2
    exit 2
    ;;
esac
echo "$([ "$failures" -eq 0 ] && echo 1 || echo 0) passed, $failures failed"
[ "$failures" -eq 0 ]
