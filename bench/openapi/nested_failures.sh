#!/usr/bin/env bash
# Loads of documents whose one schema fails its meta-schema check through many nested anyOf
# failures around one large array, and the compile of one "dependencies" name list of growing
# length. Each line is the load program's summary (load_ms, peak_rss_mb) for one document.
# Usage: bash bench/openapi/nested_failures.sh [items]
#   items: the length of the array (default 1,000,000)
# A document the load program fails on is named on stderr and the others still run; the run then
# exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
load="$root/build/py/bench/openapi/openapi_load"
python="$root/.venv/bin/python"
[ -x "$load" ] || { echo "build first: bash scripts/test.sh" >&2; exit 1; }
items=${1:-1000000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# generate KIND LEVELS ITEMS FILE
#   dependencies31: OpenAPI 3.1, "dependencies" nested LEVELS deep around an array of numbers;
#   items30: OpenAPI 3.0 (draft 4), "items" nested LEVELS deep around it;
#   names30 / names31: one "dependencies" entry naming ITEMS distinct properties (it compiles).
generate() {
  "$python" - "$@" <<'EOF'
import json, sys
kind, levels, items, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
if kind.startswith("names"):
    schema = {"type": "object", "dependencies": {"a": [f"p{i}" for i in range(items)]}}
else:
    schema = [1000000 + i for i in range(items)]
    key = "dependencies" if kind.startswith("dependencies") else "items"
    for _ in range(levels):
        schema = {key: {"a": schema}} if key == "dependencies" else {key: schema}
version = "3.1.0" if kind.endswith("31") else "3.0.3"
doc = {
    "openapi": version,
    "info": {"title": "nested", "version": "1"},
    "paths": {"/x": {"post": {
        "requestBody": {"content": {"application/json": {"schema": schema}}},
        "responses": {"200": {"description": "ok"}},
    }}},
}
with open(path, "w") as f:
    json.dump(doc, f, separators=(",", ":"))
EOF
}

failed=()
# Loads one document and prints its line; a load that fails is noted ("CASE: why") and said at
# once on stderr.
measure() {
  local file=$1
  local size_mb line status=0
  size_mb=$("$python" -c "import os,sys; print(f'{os.path.getsize(sys.argv[1]) / 1e6:.1f}')" "$file")
  line=$("$load" "$file" 2> "$tmp/err") || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$(basename "$file" .json): exit $status: $(tail -n 1 "$tmp/err")")
    echo "${failed[-1]}" >&2
    return
  fi
  echo "$(basename "$file" .json) (${size_mb} MB): $line"
}

generate dependencies31 55 "$items" "$tmp/dependencies-55-levels-3.1.json"
measure "$tmp/dependencies-55-levels-3.1.json"
generate items30 110 "$items" "$tmp/items-110-levels-3.0.json"
measure "$tmp/items-110-levels-3.0.json"
for n in 10000 20000 40000 1000000; do
  for v in 30 31; do
    generate "names$v" 0 "$n" "$tmp/dependencies-$n-names-$v.json"
    measure "$tmp/dependencies-$n-names-$v.json"
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
