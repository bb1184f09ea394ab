#!/usr/bin/env bash
# Builds the libFuzzer targets (build/fuzz, clang 14; see fuzz/README.md) and runs each for a
# while, three at a time:
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 180 seconds, every target)
# A target is named without `_fuzz` (schema_compile, openapi_loader, ...). Each run starts from
# its seeds in fuzz/corpus/<target>/ and keeps what it finds new in build/fuzz/corpus/<target>/,
# so a later run goes on from there. An input that crashes, takes more than ten seconds or more
# than 2 GiB is written to build/fuzz/findings/<target>/ and fails the script; each run's log is
# build/fuzz/logs/<target>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-180}
(($#)) && shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi
[ -x .venv/bin/cmake ] && export PATH="$root/.venv/bin:$PATH"

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DQUORVELA_FUZZ=ON \
  -DQUORVELA_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" \
  --target "${targets[@]/%/_fuzz}"

run() {
  local target=$1
  mkdir -p "build/fuzz/corpus/$target" "build/fuzz/findings/$target" build/fuzz/logs
  build/fuzz/fuzz/"${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/findings/$target/" "build/fuzz/corpus/$target" \
    "fuzz/corpus/$target" >"build/fuzz/logs/$target.log" 2>&1
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  if ((${#pids[@]} == 3)); then
    wait "${pids[0]}" || { echo "fuzz: ${names[0]} found an input (build/fuzz/findings/${names[0]})"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  run "$target" &
  pids+=($!)
  names+=("$target")
done
for k in "${!pids[@]}"; do
  wait "${pids[$k]}" || { echo "fuzz: ${names[$k]} found an input (build/fuzz/findings/${names[$k]})"; status=1; }
done
for target in "${targets[@]}"; do
  # libFuzzer's last status line: runs, coverage, corpus.
  echo "$target: $(grep -E '^#[0-9]+' "build/fuzz/logs/$target.log" | tail -1)"
done
exit "$status"
