"""conftest.py of the bookshelf demo, for a run in one process (`pytest demo/bookshelf`).

It loads the API's OpenAPI document into a coverage map, attaches the map to every Flask test
client the tests use, and at the end of the run saves the reports, prints the text table and
fails the run when coverage falls below the minimums in THRESHOLDS.
"""

import pathlib

import pytest

import quorvela
from app import create_app

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE.parents[1] / "demo-out" / "bookshelf"
# Minimum coverage in percent per dimension; the run fails below any of them.
THRESHOLDS = {"operations": 70, "responses": 50}

COVERAGE = quorvela.CoverageMap.from_path(HERE / "openapi.yaml")
FAILURES = []


@pytest.fixture
def client():
    """A Flask test client of a fresh app whose every exchange is recorded."""
    client = create_app().test_client()
    COVERAGE.flask.track_client(client)
    return client


def pytest_sessionfinish(session):
    OUT.mkdir(parents=True, exist_ok=True)
    COVERAGE.save_html_report(output_file=str(OUT / "coverage.html"))
    COVERAGE.save_json_report(output_file=str(OUT / "coverage.json"))
    COVERAGE.save_markdown_report(output_file=str(OUT / "coverage.md"))
    FAILURES.extend(COVERAGE.check_thresholds(**THRESHOLDS))
    if FAILURES and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, config):
    write = terminalreporter.write_line
    colored = config.get_terminal_writer().hasmarkup  # colours only on a terminal
    write(COVERAGE.generate_text_report(width=100, colored=colored))
    write(f"quorvela: reports written to {OUT}")
    for failure in FAILURES:
        write(
            f"quorvela: {failure['dimension']} coverage {failure['actual']:.1f}% is below "
            f"the minimum of {failure['minimum']:g}%",
            red=True,
        )
