#!/usr/bin/env bash
# The release a user downloads: OUT_DIR/sonivane-VERSION-win32.zip with the stripped DLL, its
# debugging symbols in a separate file that the DLL names (.gnu_debuglink: a debugger looks for
# it beside the DLL) and the install text. VERSION is the one in the build's Version.h, from
# project() in CMakeLists.txt. Reads the built DLL only; runs nothing under wine.
# Usage: dist.sh WIN32_BUILD_DIR OUT_DIR
set -euo pipefail
build="$1"
out="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="$(sed -n 's/^#define SONIVANE_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/Version.h")"
[ -n "$version" ] || { echo "dist: no version in $build/generated/Version.h" >&2; exit 1; }
name="sonivane-$version-win32"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

cp "$build/bin/sonivane.dll" "$stage/sonivane.dll"
i686-w64-mingw32-objcopy --only-keep-debug "$stage/sonivane.dll" "$stage/sonivane.dll.debug"
i686-w64-mingw32-strip --strip-all "$stage/sonivane.dll"
(cd "$stage" && i686-w64-mingw32-objcopy --add-gnu-debuglink=sonivane.dll.debug sonivane.dll)
# Windows line ends, so that every editor of the oldest supported Windows shows the lines.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$root/packaging/INSTALL.txt.in" >"$stage/INSTALL.txt"
touch -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)" "$stage"/*

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -D "$(cd "$OLDPWD" && cd "$out" && pwd)/$name.zip" \
  sonivane.dll sonivane.dll.debug INSTALL.txt)
echo "dist: $out/$name.zip ($(stat -c %s "$stage/sonivane.dll") bytes of DLL," \
     "$(stat -c %s "$stage/sonivane.dll.debug") of debugging symbols)"
