"""conftest.py of the bookshelf demo, for a run in one process (`pytest demo/bookshelf`).

It loads the API's OpenAPI document into a coverage map, attaches the map to every Flask test
client the tests use, and at the end of the run saves the reports, prints the text table and a
line on the minimums in THRESHOLDS, and fails the run when coverage falls below one of them or a
report cannot be written.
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
NOTES = {}  # what the end of the run has to say beside the table


@pytest.fixture
def client():
    """A Flask test client of a fresh app whose every exchange is recorded."""
    client = create_app().test_client()
    COVERAGE.flask.track_client(client)
    return client


def save_reports(coverage):
    """Writes the three reports into OUT; the line that says which could not be written and why,
    or None."""
    target = OUT
    try:
        OUT.mkdir(parents=True, exist_ok=True)
        for name, save in [
            ("coverage.html", coverage.save_html_report),
            ("coverage.json", coverage.save_json_report),
            ("coverage.md", coverage.save_markdown_report),
        ]:
            target = OUT / name
            save(output_file=str(target))
    except OSError as error:
        return f"quorvela: could not write {target}: {error}"
    return None


def minimums_line(coverage, failures):
    """One line: each minimum of THRESHOLDS with the percentage reached, met or missed."""
    summary = coverage.build_json_report()["summary"]
    missed = {failure["dimension"]: failure["actual"] for failure in failures}
    parts = []
    for dimension, minimum in THRESHOLDS.items():
        actual = missed.get(dimension, summary[dimension]["percent"])
        shown = "no data" if actual is None else f"{actual:.1f}%"
        verdict = "missed" if dimension in missed else "met"
        parts.append(f"{dimension} {shown} (minimum {minimum:g}) {verdict}")
    return "quorvela: " + ", ".join(parts)


def pytest_sessionfinish(session):
    NOTES["save_error"] = save_reports(COVERAGE)
    FAILURES.extend(COVERAGE.check_thresholds(**THRESHOLDS))
    NOTES["minimums"] = minimums_line(COVERAGE, FAILURES) if THRESHOLDS else None
    if (NOTES["save_error"] or FAILURES) and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, config):
    write = terminalreporter.write_line
    colored = config.get_terminal_writer().hasmarkup  # colours only on a terminal
    write(COVERAGE.generate_text_report(width=100, colored=colored))
    if NOTES.get("save_error"):
        write(NOTES["save_error"], red=True)
    else:
        write(f"quorvela: reports written to {OUT}")
    if NOTES.get("minimums"):
        write(NOTES["minimums"])
    for failure in FAILURES:
        write(
            f"quorvela: {failure['dimension']} coverage {failure['actual']:.1f}% is below "
            f"the minimum of {failure['minimum']:g}%",
            red=True,
        )
