"""Fixtures of the demo suite: the coverage map of the bundled API and a Flask test client that
records into it.

Run it with `bash scripts/demo.sh` from the repository root.
"""

import pathlib

import pytest

import quorvela
from app import create_app

HERE = pathlib.Path(__file__).resolve().parent
DOCUMENT = HERE / "openapi.yaml"
# Where the reports go (ignored by git).
OUTPUT = HERE.parent / "demo-out"

_maps = []


@pytest.fixture(scope="session")
def coverage():
    """One map for the whole run, built from the API document."""
    coverage = quorvela.CoverageMap.from_path(DOCUMENT)
    _maps.append(coverage)
    return coverage


@pytest.fixture
def client(coverage):
    """A test client of a fresh app."""
    client = create_app().test_client()
    # Every exchange of this client is recorded into the map from here on.
    coverage.flask.track_client(client)
    return client


def pytest_terminal_summary(terminalreporter):
    if not _maps:
        return
    write = terminalreporter.write_line
    write("")
    write(f"quorvela demo: coverage map built from {DOCUMENT.relative_to(HERE.parent)}")
    OUTPUT.mkdir(exist_ok=True)
    coverage = _maps[0]
    coverage.save_html_report(output_file=str(OUTPUT / "coverage.html"))
    coverage.save_json_report(output_file=str(OUTPUT / "coverage.json"))
    coverage.save_markdown_report(output_file=str(OUTPUT / "coverage.md"))
    write(coverage.generate_text_report(width=100))
    write(f"quorvela demo: reports written to {OUTPUT}")
