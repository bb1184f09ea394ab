"""Shared helpers of the Python suite."""

import importlib.util
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _add_testing_module_dir():
    # quorvela_testing (the readers exposed one by one) is built beside the C++ suites, not
    # installed: unless the path already has it, take it from QV_PYTHON_TEST_MODULES, else from
    # the build folders we know. Returns the folders looked in when it is in none of them.
    if importlib.util.find_spec("quorvela_testing") is not None:
        return []
    variable = os.environ.get("QV_PYTHON_TEST_MODULES")
    candidates = [pathlib.Path(variable)] if variable else []
    candidates += [ROOT / "build" / name / "tests" / "python" for name in ("py", "dev")]
    for candidate in candidates:
        if any(candidate.glob("quorvela_testing*")):
            sys.path.insert(0, str(candidate))
            return []
    return candidates


_TESTING_MODULE_LOOKED_IN = _add_testing_module_dir()
_NO_TESTING_MODULE = "needs the test-only module quorvela_testing, which is not importable"


def import_testing_module(name):
    """quorvela_testing, for the test module `name` whose tests all need it. Without it the test
    module is skipped, with the folders looked in, and listed at the end of the run: a build that
    only made the extension still runs the rest of the suite."""
    try:
        return importlib.import_module("quorvela_testing")
    except ImportError as error:
        folders = ", ".join(str(p) for p in _TESTING_MODULE_LOOKED_IN)
        looked_in = f"; looked on the path, then in {folders}" if folders else ""
        # Each test module's reason is its own: pytest-xdist passes one report per reason on.
        pytest.skip(
            f"{name} {_NO_TESTING_MODULE} ({error}){looked_in}: build the target "
            "quorvela_testing, or set QV_PYTHON_TEST_MODULES to its folder",
            allow_module_level=True,
        )


def pytest_terminal_summary(terminalreporter):
    # A skipped test module is one line among the skips that only -rs shows, and a run without
    # the test-only module otherwise looks like a full one with fewer tests.
    skipped = [
        report for report in terminalreporter.stats.get("skipped", [])
        if isinstance(report, pytest.CollectReport) and _NO_TESTING_MODULE in str(report.longrepr)
    ]
    if not skipped:
        return
    terminalreporter.section("test modules skipped without quorvela_testing", yellow=True)
    for report in skipped:
        longrepr = report.longrepr
        reason = longrepr[2] if isinstance(longrepr, (tuple, list)) else str(longrepr)
        terminalreporter.line(reason.removeprefix("Skipped: "))


def shared_dir() -> pathlib.Path:
    env = os.environ.get("QV_SHARED_DIR")
    return pathlib.Path(env) if env else ROOT.parent / "shared"


@pytest.fixture
def samples_dir():
    path = shared_dir() / "openapi-samples"
    if not path.is_dir():
        pytest.skip(f"the OpenAPI samples are not available at {path}")
    return path


@pytest.fixture(scope="session")
def django_test():
    """`django.test`, with Django's settings configured once for the run. A module serves its own
    views by overriding ROOT_URLCONF with itself."""
    django = pytest.importorskip("django")
    from django.conf import settings

    if not settings.configured:
        settings.configure(
            ALLOWED_HOSTS=["testserver"], SECRET_KEY="test-only", DEFAULT_CHARSET="utf-8"
        )
        django.setup()
    from django import test

    return test


@pytest.fixture(autouse=True)
def _no_worker_variable(monkeypatch):
    # A suite run under pytest-xdist must not turn buffering on behind the tests' backs.
    monkeypatch.delenv("_QUORVELA_XDIST", raising=False)
