#!/usr/bin/env bash
# Prints which wine a Windows program needs: win64 for an x86-64 PE file, win32 for an i686 one,
# nothing for anything else. The machine field sits 4 bytes after the offset at 0x3c.
# Usage: pe-arch.sh FILE; sourced, it defines pe_arch FILE, which prints the same without a
# shell of its own (scripts/wine-run.sh calls it before every Windows program a test starts).
pe_arch() {
  # One read of the first kilobyte, where every linker puts the header; further only if not.
  local -a bytes
  bytes=($(od -An -v -t u1 -N 1024 "$1" 2>/dev/null))
  [ ${#bytes[@]} -ge 64 ] || return 0
  local at=$((bytes[60] + bytes[61] * 256 + bytes[62] * 65536 + bytes[63] * 16777216 + 4))
  [ $((at + 2)) -le ${#bytes[@]} ] ||
    bytes=($(od -An -v -t u1 -j "$at" -N 2 "$1" 2>/dev/null)) at=0
  [ ${#bytes[@]} -ge $((at + 2)) ] || return 0
  case $((bytes[at] + bytes[at + 1] * 256)) in
    34404) echo win64 ;;  # 0x8664
    332) echo win32 ;;    # 0x014c
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  pe_arch "$1"
fi
