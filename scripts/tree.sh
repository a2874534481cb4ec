#!/usr/bin/env bash
# Configures and builds one build tree, or runs its tests: the one place each is written down, for
# the Makefile's targets and for make test (scripts/test-all.sh).
#   tree.sh build native|asan|fuzz|win64|win32|win32-checks
#   tree.sh test  native|asan|fuzz|win64|win32
# win32-checks is the i686 tree as make test needs it: all of it where this machine runs 32-bit
# programs, else only the two DLLs that the checks reading the DLL look at (make win32 builds all).
# A build prints, last, "time: TREE configure=S build=S compile_s=S link_s=S": wall seconds, and
# the summed seconds of the compile jobs and of the link and archive jobs ninja logged in this
# run (their CPU time when nothing else ran beside them).
# JOBS sets the parallel jobs of builds and of ctest (default 2).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
action="${1:?usage: tree.sh build|test TREE}"
tree="${2:?usage: tree.sh build|test TREE}"
jobs="${JOBS:-2}"
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

configure() {
  local dir="$1"
  shift
  # A tree configured before the project built with Ninja keeps its other files (a wine prefix):
  # only CMake's cache and generated files go.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    echo "tree: $dir was made for another generator; configuring it again with Ninja"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake "$@" >/dev/null
}

build() {
  local dir="$1"
  shift
  local log="$dir/.ninja_log" before=0
  [ -f "$log" ] && before="$(wc -l <"$log")"
  cmake --build "$dir" -j"$jobs" "$@"
  # The log's new lines: "start end mtime output hash", times in ms.
  tail -n +"$((before + 1))" "$log" | awk '!/^#/ {
      t = ($2 - $1) / 1000
      if ($4 ~ /\.(o|obj)$/) compile += t; else link += t
    } END { printf "compile_s=%.1f link_s=%.1f", compile, link }' >"$dir/.build-jobs"
}

if [ "$action" = build ]; then
  t0="$(now)"
  case "$tree" in
    native|asan|win64|win32|win32-checks)
      preset="${tree%-checks}"
      dir="build/$preset"
      configure "$dir" --preset "$preset"
      ;;
    fuzz)
      dir="build/fuzz"
      configure "$dir" -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      ;;
    *) echo "tree.sh: no tree $tree" >&2; exit 2 ;;
  esac
  t1="$(now)"
  targets=()
  case "$tree" in
    # Only the programs the sanitizer tests run (at -O1 -g1: a third of the compile time of -O2 -g).
    asan) targets=(--target core_tests allocation_tests accuracy_tests mp1-encode) ;;
    win32-checks)
      probe=0
      bash scripts/exec32-probe.sh --quiet || probe=$?
      [ "$probe" -eq 3 ] && targets=(--target sonivane sonivane_faultinject)
      ;;
  esac
  build "$dir" "${targets[@]}"
  t2="$(now)"
  echo "time: $tree configure=$(seconds "$t0" "$t1") build=$(seconds "$t1" "$t2") $(cat "$dir/.build-jobs")"
  exit 0
fi

[ "$action" = test ] || { echo "tree.sh: build or test, not $action" >&2; exit 2; }
case "$tree" in
  native)
    cd build/native && ctest -j"$jobs" --output-on-failure
    ;;
  # Every seed and kept reproducer replayed, then a short run of each target: 20 s at most.
  fuzz)
    bash fuzz/run.sh build/fuzz 20 200000
    ;;
  asan)
    cd build/asan && UBSAN_OPTIONS=print_stacktrace=1 \
      ctest -j"$jobs" --output-on-failure -R '^(core_tests|allocation_tests|accuracy_tests)$'
    ;;
  win64)
    bash scripts/test-win64.sh build/win64
    ;;
  win32)
    bash scripts/test-win32.sh build/win32 build/win64
    ;;
  *) echo "tree.sh: no tests for $tree" >&2; exit 2 ;;
esac
