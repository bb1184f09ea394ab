#!/usr/bin/env bash
# Runs the demo: the test suites of the two small bundled APIs with a CoverageMap attached, the
# book catalogue (demo/bookshelf/, one process) and the animal shelter (demo/shelter/, under
# pytest-xdist with four workers). Each writes its reports under demo-out/.
#
#   bash scripts/demo.sh                 sets the machine up when needed (scripts/setup.sh), builds
#                                        and installs only the Python module into .venv (no C++
#                                        test or benchmark program), then runs the suites;
#   bash scripts/demo.sh --python PY     runs the suites with the interpreter PY, whose
#                                        environment has quorvela installed; builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

python=""
if [ "${1:-}" = "--python" ]; then
  python=${2:?"--python needs an interpreter"}
else
  bash scripts/setup.sh --no-build
  python="$root/.venv/bin/python"
  # A build folder of its own, so it neither waits for nor undoes the test command's build
  # (build/py, which also holds the C++ suites). pip shows the build's output only when verbose:
  # keep the compiler's progress lines from it.
  echo "demo: building the Python module (build/module; a first build takes several minutes)"
  source scripts/build_progress.sh
  build_with_progress demo "$root/build/module.log" \
    "$python" -m pip install -v --disable-pip-version-check --no-build-isolation --no-deps \
    -C build-dir=build/module -C cmake.define.QUORVELA_TESTS=OFF \
    -C cmake.define.QUORVELA_BENCH=OFF -C build.verbose=false . || exit 1
fi

status=0
"$python" -m pytest -q -p no:cacheprovider demo/bookshelf || status=1
"$python" -m pytest -q -p no:cacheprovider -n 4 demo/shelter || status=1
exit $status
