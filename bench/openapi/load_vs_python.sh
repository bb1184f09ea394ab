#!/usr/bin/env bash
# Full loads (every schema compiled and mapped) beside CPython's bare json.load of the same file,
# in one run: the Stripe sample and generated documents that link like it.
# Usage: bash bench/openapi/load_vs_python.sh [components operations ...]
# With QV_LOAD_BASELINE set to another build's openapi_load, its line is printed beside, from the
# same run (a before-and-after comparison on a machine whose load varies).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
load="$root/build/py/bench/openapi/openapi_load"
python="$root/.venv/bin/python"
[ -x "$load" ] || { echo "build first: bash scripts/test.sh" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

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
  echo "$(basename "$file") (${size_mb} MB): $("$load" "$file" 2>/dev/null) python_json_load_ms=$py_ms"
  if [ -n "${QV_LOAD_BASELINE:-}" ]; then
    echo "  baseline: $("$QV_LOAD_BASELINE" "$file" 2>/dev/null)"
  fi
}

# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
samples="${QV_SHARED_DIR:-$root/../shared}/openapi-samples"
[ -f "$samples/stripe.com.json" ] && measure "$samples/stripe.com.json"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(800 500 1600 1000)
for ((i = 0; i + 1 < ${#sizes[@]}; i += 2)); do
  out="$tmp/linked-${sizes[i]}-${sizes[i+1]}.json"
  "$load" --generate-linked "${sizes[i]}" "${sizes[i+1]}" > "$out"
  measure "$out"
done
