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
    # the build folders we know.
    if importlib.util.find_spec("quorvela_testing") is not None:
        return
    candidates = [os.environ.get("QV_PYTHON_TEST_MODULES")]
    candidates += [ROOT / "build" / name / "tests" / "python" for name in ("py", "dev")]
    for candidate in candidates:
        if candidate and any(pathlib.Path(candidate).glob("quorvela_testing*")):
            sys.path.insert(0, str(candidate))
            return


_add_testing_module_dir()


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
