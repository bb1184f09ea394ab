#!/usr/bin/env bash
# Runs the Python suite against the module built with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build/asan-py: the module and the test-only quorvela_testing,
# nothing else), with the interpreter and packages of .venv:
#   scripts/asan_pytest.sh [PYTEST ARGUMENTS]     (default: -q -n 3 tests/python)
# The run is long (the sanitizers slow the module several times over, and every Python object is
# allocated through them): it is not part of scripts/test.sh.
#
# How the module is run:
#   - the sanitizers' runtime must be the first library the process loads, and the interpreter
#     loads no C++ runtime of its own: both are preloaded (without libstdc++ up front the sanitizer
#     cannot follow a thrown exception);
#   - the interpreter keeps objects alive until it exits and frees little then, so leak checking
#     is off;
#   - PYTHONMALLOC=malloc hands every Python object to the sanitizers' allocator, so that a
#     reference the module drops too early is a use after free reported where it happens;
#   - an allocation that cannot be made returns null, as it does without the sanitizers, and the
#     module answers it with MemoryError (the sanitizers would otherwise end the process);
#   - any undefined behaviour stops the process (the build does not recover from it).
# Child interpreters that the tests start inherit the environment. Tests that cannot run under the
# sanitizers skip themselves (tests/python/sanitizers.py tells them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ -x .venv/bin/python ] || bash scripts/setup.sh --no-build
export PATH="$root/.venv/bin:$PATH"

build=build/asan-py
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVELA_SANITIZE=ON \
  -DQUORVELA_PYTHON=ON -DQUORVELA_TESTS=ON -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target quorvela_velunda quorvela_testing
# A virtual environment of its own, with the sanitized module and package installed in it and the
# packages of .venv (pytest and the frameworks the suite drives) after them on the path: the module
# is found whatever the environment of a child interpreter says, and .venv stays as it is.
venv="$root/$build/venv"
[ -x "$venv/bin/python" ] ||
  "$(.venv/bin/python -c 'import sys; print(sys._base_executable)')" -m venv --without-pip "$venv"
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
rm -rf "$site"/quorvela_velunda* "$site/quorvela"
cmake --install "$build" --prefix "$site" >/dev/null
cp src/python/quorvela/*.py "$site/quorvela/"
.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])' >"$site/dev-venv.pth"

export QV_PYTHON_TEST_MODULES="$root/$build/tests/python"
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export PYTHONMALLOC=malloc
(($#)) || set -- -q -n 3 tests/python
exec "$venv/bin/python" -m pytest "$@"
