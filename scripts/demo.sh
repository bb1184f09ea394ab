#!/usr/bin/env bash
# Runs the demo test suite against the bundled API and writes the reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ ! -d demo ]; then
  echo "demo: the Python API is not built yet; nothing to run." >&2
  exit 1
fi
bash scripts/setup.sh
exec .venv/bin/python -m pytest -q demo
