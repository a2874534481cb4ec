#!/usr/bin/env bash
# Says once whether the test data beside the source tree is here: the conformance streams in
# ../shared/conformance. Without them the tests that decode them are skipped; with CI=true in
# the environment (CI sets it) their absence is a failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
conformance="$(cd "$root/.." && pwd)/shared/conformance"
[ -d "$conformance" ] && exit 0
line="test data: no conformance streams at $conformance: the tests that need them are skipped"
if [ "${CI:-}" = "true" ]; then
  echo "$line, which with CI=true is a failure" >&2
  exit 1
fi
echo "$line (with CI=true that is a failure)"
