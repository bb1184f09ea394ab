"""The suite's own helpers: the thread runner the stack tests lean on, and the word a run says
about the test modules it skipped for want of the test-only module."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

from threads import run_in_thread, run_on_threads

HERE = pathlib.Path(__file__).resolve().parent


def test_the_thread_runner_brings_back_what_the_threads_returned_or_raised():
    before = threading.stack_size()
    assert run_in_thread(threading.get_ident, stack_kib=256) != threading.get_ident()
    assert threading.stack_size() == before

    def fail():
        raise MemoryError("on the thread")

    with pytest.raises(MemoryError, match="on the thread"):
        run_in_thread(fail, stack_kib=128)
    assert threading.stack_size() == before
    idents = run_on_threads(threading.get_ident, 3)
    assert len(set(idents)) == 3


# A suite of two modules that need the test-only module and one that does not.
NEEDS_IT = """
from conftest import import_testing_module

qt = import_testing_module(__name__)


def test_reads():
    assert qt.CoverageMap
"""
NEEDS_NOTHING = """
def test_plain():
    pass
"""


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["serial", "xdist"])
def test_a_run_lists_the_test_modules_it_skipped_without_the_test_only_module(tmp_path, workers):
    if workers:
        pytest.importorskip("xdist", reason="pytest-xdist is not installed")
    # The suite's conftest in a checkout with no build folders.
    suite = tmp_path / "checkout" / "tests" / "python"
    suite.mkdir(parents=True)
    shutil.copy(HERE / "conftest.py", suite)
    for name in ("test_needs_it.py", "test_needs_it_too.py"):
        (suite / name).write_text(textwrap.dedent(NEEDS_IT))
    (suite / "test_needs_nothing.py").write_text(textwrap.dedent(NEEDS_NOTHING))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    def run(modules_dir):
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "_QUORVELA_XDIST")}
        env["QV_PYTHON_TEST_MODULES"] = str(modules_dir)
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir",
             str(suite), str(suite), *workers],
            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    output = run(elsewhere)
    assert "1 passed, 2 skipped" in output
    section = output.split("test modules skipped without quorvela_testing")[1]
    listed = sorted(line for line in section.splitlines()[1:] if line.startswith("test_"))
    assert [line.split()[0] for line in listed] == ["test_needs_it", "test_needs_it_too"], output
    for line in listed:
        assert "needs the test-only module quorvela_testing" in line
        for folder in (elsewhere, tmp_path / "checkout" / "build" / "py" / "tests" / "python",
                       tmp_path / "checkout" / "build" / "dev" / "tests" / "python"):
            assert str(folder) in line

    # Where QV_PYTHON_TEST_MODULES says, the module is found and nothing is said.
    spec = importlib.util.find_spec("quorvela_testing")
    if spec is None or spec.origin is None:
        pytest.skip("this run has no quorvela_testing to point the suite at")
    output = run(pathlib.Path(spec.origin).parent)
    assert "3 passed" in output and "skipped without" not in output, output
