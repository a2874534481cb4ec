# Sourced by the command-line test scripts: where things are, skipping, counting and the
# closing "N passed, N failed" line.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
shared="$root/../shared/conformance"
passed=0
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Exits with ctest's skip status, saying why.
skip() {
  echo "skipped: $*"
  exit 77
}

# Without the conformance streams a test is skipped; with CI=true it fails.
require_shared() {
  [ -d "$shared" ] && return
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL the conformance streams in ../shared are not here (CI=true)"
    exit 1
  fi
  skip "the conformance streams in ../shared are not here"
}

require_native() {  # folder of the native build's programs
  [ -x "$1/sonivane-decode" ] || skip "no native build at $1 (make test builds it first)"
}

pass() { passed=$((passed + 1)); }

fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
