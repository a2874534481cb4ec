#!/usr/bin/env bash
# Runs a GoogleTest program as N shards at once (GoogleTest's own sharding: test i goes to shard
# i mod N), so that one long program uses every core; each shard's output is printed whole, in
# shard order, once all have ended. Fails when any shard fails or runs no test at all.
# Usage: gtest-shards.sh N PROGRAM [ARGS...]
set -uo pipefail
shards="${1:?usage: gtest-shards.sh N PROGRAM [ARGS...]}"
shift
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" "$@" >"$out/$i" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || { echo "gtest-shards: shard $i of $shards failed"; status=1; }
done
for ((i = 0; i < shards; i++)); do
  echo "---- shard $i of $shards"
  cat "$out/$i"
  if ! grep -q '^\[  PASSED  \] [1-9]' "$out/$i"; then
    grep -q '^\[  FAILED  \]' "$out/$i" || echo "gtest-shards: shard $i of $shards passed no test"
    status=1
  fi
done
exit "$status"
