"""conftest.py of the shelter demo, for a run under pytest-xdist (`pytest -n 4 demo/shelter`; it
works without `-n` too).

Each worker records into its own map; `quorvela.xdist` carries what the workers recorded to the
controller and merges it into one map there, which saves the reports, prints the text table and a
line on the minimums in THRESHOLDS, and fails the run when coverage falls below one of them or a
report cannot be written.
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
NOTES = {}  # what the end of the run has to say beside the table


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
        # Python's own errors keep the reason apart; the module's read "Failed to create file
        # <file>: <reason>". Either way the line names the file once.
        reason = error.strerror or str(error).partition(f"{target}: ")[2] or str(error)
        return f"quorvela: could not write {target}: {reason}"
    except MemoryError:
        # The map is as it was: the table and the minimums can still be given.
        return f"quorvela: could not write {target}: out of memory"
    return None


def minimum_text(minimum):
    """A minimum exactly as it is compared (70, 15.4): rounded, it could seem to contradict its
    verdict."""
    return repr(float(minimum)).removesuffix(".0")


def percent_text(actual, minimum, missed):
    """The percentage reached, with one decimal or as many more as it takes to read below the
    minimum when missed and at or above it when met (15.38% missed against 15.4, not 15.4%)."""
    for decimals in range(1, 17):
        shown = f"{actual:.{decimals}f}"
        if (float(shown) < minimum) == missed:
            return f"{shown}%"
    return f"{actual!r}%"  # the figure exactly as it was compared


def minimums_line(coverage, failures):
    """One line: each minimum of THRESHOLDS with the percentage reached, met or missed; a
    dimension without data (no examples in the document, say) is not measured."""
    summary = coverage.build_json_report()["summary"]
    missed = {failure["dimension"]: failure["actual"] for failure in failures}
    parts = []
    for dimension, minimum in THRESHOLDS.items():
        actual = missed.get(dimension, summary[dimension]["percent"])
        if actual is None:
            shown, verdict = "no data", "not measured"
        else:
            shown = percent_text(actual, minimum, dimension in missed)
            verdict = "missed" if dimension in missed else "met"
        parts.append(f"{dimension} {shown} (minimum {minimum_text(minimum)}) {verdict}")
    return "quorvela: " + ", ".join(parts)


def pytest_sessionfinish(session):
    coverage = xdist.collected(session.config)  # None in a worker
    if coverage is None:
        return
    MERGED.append(coverage)
    NOTES["save_error"] = save_reports(coverage)
    FAILURES.extend(coverage.check_thresholds(**THRESHOLDS))
    NOTES["minimums"] = minimums_line(coverage, FAILURES) if THRESHOLDS else None
    if (NOTES["save_error"] or FAILURES) and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, config):
    if not MERGED:
        return
    write = terminalreporter.write_line
    colored = config.get_terminal_writer().hasmarkup  # colours only on a terminal
    write(MERGED[0].generate_text_report(width=100, colored=colored))
    if NOTES.get("save_error"):
        write(NOTES["save_error"], red=True)
    else:
        write(f"quorvela: reports written to {OUT}")
    if NOTES.get("minimums"):
        write(NOTES["minimums"])
    for failure in FAILURES:
        actual = percent_text(failure["actual"], failure["minimum"], missed=True)
        write(
            f"quorvela: {failure['dimension']} coverage {actual} is below the minimum of "
            f"{minimum_text(failure['minimum'])}%",
            red=True,
        )
