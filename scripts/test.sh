#!/usr/bin/env bash
# Sets the machine up if needed, builds, and runs every test: the C++ suites under ctest and the
# Python suite under pytest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
status=0
ctest --test-dir build/py --output-on-failure -j "$jobs" || status=1
# The shared conformance corpora print their summary lines; show them.
for t in build/py/tests/json/json_test; do
  [ -x "$t" ] && "$t" --gtest_brief=1 2>/dev/null | grep -E "^[a-z-]+: " || true
done
.venv/bin/python -m pytest -q tests/python || status=1
exit $status
