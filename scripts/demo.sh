#!/usr/bin/env bash
# Runs the demo: the test suite of the small bundled API (demo/: a Flask app and its OpenAPI
# document) with a CoverageMap attached. Sets the machine up first when needed (scripts/setup.sh),
# so it works from a fresh clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
exec .venv/bin/python -m pytest -q -p no:cacheprovider demo
