#!/usr/bin/env bash
# The Windows tests are skipped only where the kernel cannot execute 32-bit programs. The probe
# is faked with SONIVANE_LOADER32: a file with an ELF header the kernel cannot run stands for the
# 32-bit loader of such a machine; programs that answer --version, or fail otherwise, stand for
# the other cases. A win32-like test tree of two tests (one labelled wine, failing) shows what
# scripts/test-win32.sh runs and reports in each.
source "$(dirname "$0")/lib.sh"
probe="$root/scripts/exec32-probe.sh"

# An ELF header for a machine no kernel here knows: execve answers ENOEXEC.
printf '\x7fELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\xff\xff' >"$tmp/ld-foreign.so"
chmod +x "$tmp/ld-foreign.so"
printf '#!/bin/sh\necho "ld.so (fake) stable release version 2.36"\n' >"$tmp/ld-works.so"
printf '#!/bin/sh\necho "cannot open shared object" >&2\nexit 127\n' >"$tmp/ld-broken.so"
chmod +x "$tmp/ld-works.so" "$tmp/ld-broken.so"

# loader, expected status, expected text in the line
while read -r loader expected text; do
  line="$(SONIVANE_LOADER32="$tmp/$loader" bash "$probe")"
  status=$?
  if [ "$status" -eq "$expected" ] && grep -qF "$text" <<<"$line"; then pass
  else fail "probe with $loader: status $status (expected $expected), line: $line"; fi
done <<'CASES'
ld-foreign.so 3 cannot execute them
ld-works.so 0 this machine runs them
ld-broken.so 4 failed with status 127
absent.so 4 unknown here
CASES

# The test tree: one test that only reads files, one that would need wine and fails.
mkdir -p "$tmp/tree"
cat >"$tmp/tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skip_check NONE)
enable_testing()
add_test(NAME reads_dll COMMAND true)
add_test(NAME needs_wine COMMAND false)
set_tests_properties(needs_wine PROPERTIES LABELS wine)
CMAKE
cmake -S "$tmp/tree" -B "$tmp/tree/build" >/dev/null

out="$(SONIVANE_LOADER32="$tmp/ld-foreign.so" bash "$root/scripts/test-win32.sh" "$tmp/tree/build" 2>&1)"
status=$?
last="$(tail -n 1 <<<"$out")"
expected_last="win32: not run here, because this machine cannot execute 32-bit programs"
expected_last+=" ($tmp/ld-foreign.so --version: Exec format error): needs_wine"
if [ "$status" -eq 0 ] && [ "$last" = "$expected_last" ] && grep -q 'reads_dll .*Passed' <<<"$out" &&
  ! grep -q 'needs_wine .*Failed' <<<"$out"; then pass
else fail "no 32-bit execution: status $status (expected 0), output:"$'\n'"$out"; fi

# With the x86-64 tree named, the line says it ran the tests instead; a test that tree lacks would
# run nowhere, and fails the run.
for x64 in with without; do
  mkdir -p "$tmp/x64-$x64"
  { echo 'cmake_minimum_required(VERSION 3.20)'; echo 'project(x64 NONE)'; echo 'enable_testing()'
    [ "$x64" = with ] && echo 'add_test(NAME needs_wine COMMAND true)'
    echo 'add_test(NAME other COMMAND true)'; } >"$tmp/x64-$x64/CMakeLists.txt"
  cmake -S "$tmp/x64-$x64" -B "$tmp/x64-$x64/build" >/dev/null
  out="$(SONIVANE_LOADER32="$tmp/ld-foreign.so" bash "$root/scripts/test-win32.sh" "$tmp/tree/build" \
    "$tmp/x64-$x64/build" 2>&1)"
  status=$?
  last="$(tail -n 1 <<<"$out")"
  if [ "$x64" = with ]; then
    expected="$expected_last; the x86-64 build ($tmp/x64-with/build) ran each of them under wine64"
    [ "$status" -eq 0 ] && [ "$last" = "$expected" ] && pass ||
      fail "x64 tree with the test: status $status, last line: $last"
  else
    [ "$status" -ne 0 ] && grep -q 'so run nowhere: needs_wine$' <<<"$last" && pass ||
      fail "x64 tree without the test: status $status (expected a failure), last line: $last"
  fi
done

# Any other probe result tries wine: here the wine-labelled test fails, or wine itself does.
for loader in ld-works.so ld-broken.so; do
  out="$(SONIVANE_LOADER32="$tmp/$loader" timeout 600 bash "$root/scripts/test-win32.sh" \
    "$tmp/tree/build" 2>&1)"
  status=$?
  if [ "$status" -ne 0 ] && ! grep -q 'not run here' <<<"$out"; then pass
  else fail "probe with $loader: the run must try wine and fail; status $status, output:"$'\n'"$out"; fi
done

finish
