#!/usr/bin/env bash
# Prints which wine a Windows program needs: win64 for an x86-64 PE file, win32 for an i686 one,
# nothing for anything else. The machine field sits 4 bytes after the offset at 0x3c.
# Usage: pe-arch.sh FILE
set -u
lfanew="$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')"
[ -n "$lfanew" ] || exit 0
case "$(od -An -t x2 -j $((lfanew + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ')" in
  8664) echo win64 ;;
  014c) echo win32 ;;
esac
