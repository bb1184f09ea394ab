"""Shared helpers of the Python suite."""

import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def shared_dir() -> pathlib.Path:
    env = os.environ.get("QV_SHARED_DIR")
    return pathlib.Path(env) if env else ROOT.parent / "shared"


@pytest.fixture
def samples_dir():
    path = shared_dir() / "openapi-samples"
    if not path.is_dir():
        pytest.skip(f"the OpenAPI samples are not available at {path}")
    return path


@pytest.fixture(autouse=True)
def _no_worker_variable(monkeypatch):
    # A suite run under pytest-xdist must not turn buffering on behind the tests' backs.
    monkeypatch.delenv("_QUORVELA_XDIST", raising=False)
