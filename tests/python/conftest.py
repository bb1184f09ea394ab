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


# A small OpenAPI 3.0 document used across the suite.
PETS = {
    "openapi": "3.0.3",
    "info": {"title": "Pets", "version": "1.0"},
    "servers": [{"url": "https://pets.example/v1"}],
    "paths": {
        "/pets": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}}
                ],
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/pets/{id}": {
            "get": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}
                ],
                "responses": {"200": {"description": "ok"}, "404": {"description": "missing"}},
            }
        },
    },
}
