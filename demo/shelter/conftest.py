"""conftest.py of the shelter demo, for a run under pytest-xdist (`pytest -n 4 demo/shelter`; it
works without `-n` too).

Each worker records into its own map; `quorvela.xdist` carries what the workers recorded to the
controller and merges it into one map there, which saves the reports, prints the text table and
fails the run when coverage falls below the minimums in THRESHOLDS.
"""

import pathlib

import pytest

import quorvela
from quorvela import xdist

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE.parents[1] / "demo-out" / "shelter"
# Minimum coverage in percent per dimension; the run fails below any of them.
THRESHOLDS = {"operations": 70, "responses": 60}

MERGED = []
FAILURES = []


def pytest_configure(config):
    # Workers buffer what they record and hand it over; the controller merges it.
    xdist.register(config)
    # Starlette suggests the successor of httpx for its TestClient; the demo stays on httpx.
    config.addinivalue_line(
        "filterwarnings", "ignore:Using `httpx` with `starlette.testclient` is deprecated"
    )


@pytest.fixture(scope="session")
def coverage(pytestconfig):
    """This process's map, built from the API document."""
    coverage = quorvela.CoverageMap.from_path(HERE / "openapi.json")
    xdist.track(pytestconfig, coverage)
    return coverage


@pytest.fixture
def shelter(coverage):
    """A FastAPI TestClient (an httpx client) of a fresh app whose every exchange is recorded."""
    from fastapi.testclient import TestClient

    from shelter_app import create_app

    with TestClient(create_app()) as client:
        coverage.httpx.track_client(client)
        yield client


def pytest_sessionfinish(session):
    coverage = xdist.collected(session.config)  # None in a worker
    if coverage is None:
        return
    MERGED.append(coverage)
    OUT.mkdir(parents=True, exist_ok=True)
    coverage.save_html_report(output_file=str(OUT / "coverage.html"))
    coverage.save_json_report(output_file=str(OUT / "coverage.json"))
    coverage.save_markdown_report(output_file=str(OUT / "coverage.md"))
    FAILURES.extend(coverage.check_thresholds(**THRESHOLDS))
    if FAILURES and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, config):
    if not MERGED:
        return
    write = terminalreporter.write_line
    colored = config.get_terminal_writer().hasmarkup  # colours only on a terminal
    write(MERGED[0].generate_text_report(width=100, colored=colored))
    write(f"quorvela: reports written to {OUT}")
    for failure in FAILURES:
        write(
            f"quorvela: {failure['dimension']} coverage {failure['actual']:.1f}% is below "
            f"the minimum of {failure['minimum']:g}%",
            red=True,
        )
