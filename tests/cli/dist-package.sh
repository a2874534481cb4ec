#!/usr/bin/env bash
# make dist's package, made from the win32 build into a scratch folder: the three files; a
# stripped DLL under 600 KB that still has its exports and version resource; debugging symbols
# that gdb finds through the DLL's debug link, and only through it; an install text that names
# the version, the oldest Windows supported and every settings key the plug-in reads.
# Usage: dist-package.sh WIN32_BUILD_DIR
source "$(dirname "$0")/lib.sh"
build="$1"
version="$(sed -n 's/^#define SONIVANE_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/Version.h")"
zip="$tmp/out/sonivane-$version-win32.zip"

bash "$root/scripts/dist.sh" "$build" "$tmp/out" >/dev/null || { fail "dist.sh failed"; finish; exit; }
entries="$(unzip -Z1 "$zip" | sort | paste -sd ' ')"
[ "$entries" = "INSTALL.txt sonivane.dll sonivane.dll.debug" ] && pass ||
  fail "zip entries: $entries"
mkdir -p "$tmp/unpacked"
unzip -q "$zip" -d "$tmp/unpacked"
dll="$tmp/unpacked/sonivane.dll"

size="$(stat -c %s "$dll")"
[ "$size" -lt $((600 * 1024)) ] && pass || fail "stripped DLL is $size bytes, over 600 KB"
if i686-w64-mingw32-objdump -h "$dll" | grep -q ' \.debug_'; then fail "debug sections left"
else pass; fi
[ -z "$(i686-w64-mingw32-nm "$dll" 2>/dev/null)" ] && pass || fail "symbol table left"
for kind in exports windows; do
  extra=""
  [ "$kind" = windows ] && extra="$root/tests/dll/vista-imports.txt"
  out="$(bash "$root/scripts/check-dll.sh" "$kind" "$dll" $extra)" && pass ||
    fail "the packed DLL: $out"
done
out="$(bash "$root/scripts/check-dll.sh" version "$dll" "$version")" && pass ||
  fail "the packed DLL: $out"

# The debugger reads the stripped DLL, follows its link to the symbols beside it, and knows
# where Initialise is in the source; without the symbol file it does not.
where="$(gdb -nx -batch -ex 'info line Initialise' "$dll" 2>&1)"
grep -q 'Line [0-9]* of ".*src/plugin/Exports.cpp"' <<<"$where" && pass ||
  fail "gdb with the symbol file: $where"
mv "$tmp/unpacked/sonivane.dll.debug" "$tmp/elsewhere.debug"
where="$(gdb -nx -batch -ex 'info line Initialise' "$dll" 2>&1)"
grep -q 'Exports.cpp' <<<"$where" && fail "gdb found source lines without the symbol file" || pass

text="$(tr -d '\r' <"$tmp/unpacked/INSTALL.txt")"
for needed in "Sonivane $version" "Windows Vista or later" "Plugins" "[Sonivane]"; do
  grep -qF -- "$needed" <<<"$text" && pass || fail "INSTALL.txt does not say: $needed"
done
# Every key the plug-in reads from the settings file is explained there.
# (The playback thread reads most of them through its Setting helper.)
keys="$(grep -rhoE '(GetPrivateProfile(Int|String)A\("Sonivane", |\bSetting\()"[A-Za-z]+"' \
  "$root/src/plugin" |
  sed 's/.*"\([A-Za-z]*\)"$/\1/' | sort -u)"
[ -n "$keys" ] || fail "no settings keys found in the sources"
for key in $keys; do
  grep -q "^ *$key=" <<<"$text" && pass || fail "INSTALL.txt does not explain the key $key"
done
finish
