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

# ---- playing through the DLL in hostsim under wine (set hostsim and native_bin first) ----------

# The Windows name of a Unix path: wine's drive Z: is the root. (Not winepath: it starts wine,
# and under load it has come back empty.)
win() {
  local path
  path="$(realpath -m "$1")"
  printf 'Z:%s\n' "${path//\//\\}"
}

hostsim_play() {  # file out.raw [options]: the trace on stdout, hostsim's stderr in $tmp/hostsim.err
  local file="$1" out="$2"
  shift 2
  "$root/scripts/wine-run.sh" "$hostsim" play "$(win "$file")" --out "$(win "$out")" --trace "$@" \
    2>"$tmp/hostsim.err" | tr -d '\r'
}

same() {  # description native.raw dll.raw
  if [ -s "$2" ] && cmp -s "$2" "$3"; then
    pass
  else
    fail "$1: $("$native_bin/pcm-compare" "$2" "$3")"
    tail -3 "$tmp/hostsim.err"
  fi
}

ends_with() {  # description native.raw dll.raw: the DLL's output ends with the native PCM
  local bytes
  bytes=$(stat -c %s "$2")
  if [ -s "$2" ] && cmp -s "$2" <(tail -c "$bytes" "$3"); then
    pass
  else
    fail "$1: the DLL's output does not end with the native seek's PCM"
    tail -3 "$tmp/hostsim.err"
  fi
}
