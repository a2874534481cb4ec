#!/usr/bin/env bash
# Installs what building and testing Sonivane needs on Debian 12, and only what is missing.
# Idempotent and non-interactive; prints one line per step.
set -euo pipefail

packages=(
  cmake ninja-build make g++ googletest
  # i686 for the product; x86-64 for the same sources under wine64, which runs the Windows tests
  # on machines that cannot execute 32-bit programs.
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine32:i386 wine64
  xvfb xauth imagemagick
  lame twolame mpg123 sox
  # Taggers that write ReplayGain: APEv2 items, and ID3v2 TXXX frames. Taggers whose files the
  # tag writer is tested on, and whose reader (mutagen, for Debian's /usr/bin/python3) checks
  # what it wrote.
  mp3gain loudgain python3-mutagen eyed3 id3v2
  # Fonts with Cyrillic, Greek and CJK characters for the dialog's screenshots under wine.
  fonts-dejavu-core fonts-wqy-microhei
  # A test writes tag bytes with a short Python script.
  python3
  # make dist packs the release; its test reads the stripped DLL's symbols back through gdb.
  zip unzip gdb
  # clang with its runtime libraries (libFuzzer, sanitizers) builds the fuzz targets.
  clang libclang-rt-dev
)

# The benchmarks also need the peer decoders, valgrind, GNU time (peak memory) and Google
# Benchmark (make microbench); the wide damage set (make damage-report WIDE=1) its speech from
# espeak-ng.
if [ "${1:-}" = "--bench" ]; then
  packages+=(ffmpeg valgrind time libbenchmark-dev espeak-ng)
fi

step() { printf 'bootstrap: %s\n' "$*"; }
# One plain line on what this machine can run: some kernels cannot execute 32-bit programs, and
# then nothing of wine runs (the Windows tests are skipped for that reason alone).
probe() { step "$(bash "$(dirname "${BASH_SOURCE[0]}")/exec32-probe.sh")"; }

if [ "$(id -u)" -ne 0 ]; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    step "all packages present"
    probe
    exit 0
  fi
  step "not root; run this first:"
  echo "sudo bash $(cd "$(dirname "$0")" && pwd)/bootstrap.sh"
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

if dpkg --print-foreign-architectures | grep -qx i386; then
  step "i386 architecture already enabled"
else
  dpkg --add-architecture i386
  step "i386 architecture enabled"
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    :
  else
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  step "all ${#packages[@]} packages present"
else
  step "updating package lists"
  apt-get update -qq >/dev/null
  step "installing ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  step "installed ${#missing[@]} packages"
fi

for tool in cmake ninja i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine xvfb-run lame twolame mpg123 sox clang++; do
  command -v "$tool" >/dev/null || { step "missing after install: $tool"; exit 1; }
done
step "toolchain ready"
probe
