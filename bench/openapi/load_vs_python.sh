#!/usr/bin/env bash
# Full loads (every schema compiled and mapped) beside CPython's bare json.load of the same file,
# in one run: the Stripe sample and generated documents that link like it.
# Usage: bash bench/openapi/load_vs_python.sh [components operations ...]
# With QV_LOAD_BASELINE set to another build's openapi_load, its line is printed beside, from the
# same run (a before-and-after comparison on a machine whose load varies). A document that is
# missing or that a program fails to load is named on stderr and the others still run; the run
# then exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
load="$root/build/py/bench/openapi/openapi_load"
python="$root/.venv/bin/python"
[ -x "$load" ] || { echo "build first: bash scripts/test.sh" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failed=()
# Notes a failed case ("CASE: why"), said at once on stderr.
fail() {
  echo "$1: failed: $2" >&2
  failed+=("$1: $2")
}

# The summary line of one load by program $1 of file $2; fails with the program's last words.
load_line() {
  local line status=0
  line=$("$1" "$2" 2> "$tmp/err") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "exit $status: $(tail -n 1 "$tmp/err")"
    return 1
  fi
  echo "$line"
}

measure() {
  local file=$1
  local size_mb
  size_mb=$("$python" -c "import os,sys; print(f'{os.path.getsize(sys.argv[1]) / 2**20:.1f}')" "$file")
  local py_ms
  py_ms=$("$python" -c "
import json, sys, time
t = time.perf_counter()
with open(sys.argv[1], 'rb') as f: json.load(f)
print(f'{(time.perf_counter() - t) * 1000:.1f}')" "$file")
  local line
  if ! line=$(load_line "$load" "$file"); then
    fail "$(basename "$file")" "$line"
    return
  fi
  echo "$(basename "$file") (${size_mb} MB): $line python_json_load_ms=$py_ms"
  if [ -n "${QV_LOAD_BASELINE:-}" ]; then
    if line=$(load_line "$QV_LOAD_BASELINE" "$file"); then
      echo "  baseline: $line"
    else
      fail "$(basename "$file") (baseline)" "$line"
    fi
  fi
}

# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
samples="${QV_SHARED_DIR:-$root/../shared}/openapi-samples"
if [ -f "$samples/stripe.com.json" ]; then
  measure "$samples/stripe.com.json"
else
  fail "stripe.com.json" "missing from $samples"
fi
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(800 500 1600 1000)
for ((i = 0; i + 1 < ${#sizes[@]}; i += 2)); do
  out="$tmp/linked-${sizes[i]}-${sizes[i+1]}.json"
  if ! "$load" --generate-linked "${sizes[i]}" "${sizes[i+1]}" > "$out"; then
    fail "$(basename "$out")" "not generated"
    continue
  fi
  measure "$out"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
