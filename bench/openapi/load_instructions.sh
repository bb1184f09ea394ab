#!/usr/bin/env bash
# Instructions of full loads (every schema compiled and mapped), counted by callgrind, which repeat
# from run to run where wall time on a shared machine does not: the large real documents of the
# shared data (decompressed into a temporary folder) and the Stripe sample, or the files given.
# Usage: bash bench/openapi/load_instructions.sh [document.json[.gz] ...]
# With QV_LOAD_BASELINES set to other builds' openapi_load programs (separated by spaces), each
# document is loaded by them too, one after the other, and each line says the change against the
# first of them. "build" counts the model's building alone (core::document::build_spec), "total"
# the whole program (reading and parsing the file too). A document that is missing or that a
# program fails to load is named on stderr and the others still run; the run then exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
load="$root/build/py/bench/openapi/openapi_load"
[ -x "$load" ] || { echo "build first: bash scripts/test.sh" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
shared="${QV_SHARED_DIR:-$root/../shared}"
documents=("$@")
if [ ${#documents[@]} -eq 0 ]; then
  documents=("$shared"/perf-documents/*.json.gz "$shared/openapi-samples/stripe.com.json")
fi
read -r -a programs <<< "${QV_LOAD_BASELINES:-}"
programs+=("$load")

failed=()
# Notes a failed case ("CASE: why"), said at once on stderr.
fail() {
  echo "$1: failed: $2" >&2
  failed+=("$1: $2")
}

# Prints "total build" for one program on one file; fails with the program's last words.
count() {
  local out="$tmp/callgrind.out"
  local status=0
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" "$2" > /dev/null 2> "$tmp/err" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    echo "exit $status: $(grep -v '^==[0-9]*==' "$tmp/err" | tail -n 1)"
    return 1
  fi
  local total build
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  build=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
    awk '/quorvela::core::document::build_spec\(/ && !seen {gsub(",", "", $1); print $1; seen = 1}')
  echo "$total ${build:-0}"
}

for document in "${documents[@]}"; do
  [ -f "$document" ] || { fail "$document" "missing"; continue; }
  file=$document
  if [[ $document == *.gz ]]; then
    file="$tmp/$(basename "$document" .gz)"
    gunzip -c "$document" > "$file" || { fail "$document" "cannot decompress"; continue; }
  fi
  first_build=""
  for program in "${programs[@]}"; do
    if ! counted=$(count "$program" "$file"); then
      fail "$(basename "$file") ($program)" "$counted"
      continue
    fi
    read -r total build <<< "$counted"
    against=""
    if [ -z "$first_build" ]; then
      first_build=$build
    elif [ "$first_build" -gt 0 ]; then
      against=$(awk -v a="$build" -v b="$first_build" 'BEGIN {printf " (%+.2f%%)", (a / b - 1) * 100}')
    fi
    printf '%s: build=%s%s total=%s  %s\n' "$(basename "$file")" "$build" "$against" "$total" \
      "$program"
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
