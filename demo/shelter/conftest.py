"""Fixtures of the FastAPI example: the coverage map of the shelter API and a TestClient that
records into it.

FastAPI's TestClient is an httpx client, so the map attaches through its httpx integration.
"""

import pathlib

import pytest

import quorvela

HERE = pathlib.Path(__file__).resolve().parent
DOCUMENT = HERE / "openapi.json"

_maps = []


def pytest_configure(config):
    # Starlette suggests the successor of httpx for its TestClient; the example stays on httpx,
    # which the map tracks the same way.
    config.addinivalue_line(
        "filterwarnings", "ignore:Using `httpx` with `starlette.testclient` is deprecated"
    )


@pytest.fixture(scope="session")
def shelter_coverage():
    """One map for the whole run, built from the OpenAPI 3.1 document."""
    coverage = quorvela.CoverageMap.from_path(DOCUMENT)
    _maps.append(coverage)
    return coverage


@pytest.fixture
def shelter(shelter_coverage):
    """A TestClient of a fresh app whose every exchange is recorded."""
    from fastapi.testclient import TestClient

    from shelter_app import create_app

    with TestClient(create_app()) as client:
        shelter_coverage.httpx.track_client(client)
        yield client


def pytest_terminal_summary(terminalreporter):
    if not _maps:
        return
    write = terminalreporter.write_line
    write("")
    document = DOCUMENT.relative_to(HERE.parents[1])
    write(f"quorvela FastAPI example: coverage map built from {document}")
    out = HERE.parents[1] / "demo-out" / "shelter"
    out.mkdir(parents=True, exist_ok=True)
    coverage = _maps[0]
    coverage.save_html_report(output_file=str(out / "coverage.html"))
    coverage.save_json_report(output_file=str(out / "coverage.json"))
    coverage.save_markdown_report(output_file=str(out / "coverage.md"))
    write(coverage.generate_text_report(width=100))
    write(f"quorvela FastAPI example: reports written to {out}")
