"""The demo suites: their conftest files are the README's snippets, and they behave as the README
says (the output it shows, colours only on a terminal, a failed run below a coverage minimum)."""

import errno
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "demo"


def readme_snippet(path):
    """The fenced block that follows the README's mention of `path`."""
    readme = (ROOT / "README.md").read_text()
    found = re.search(
        r"`" + re.escape(path) + r"`:\n\n```python\n(.*?)```\n", readme, flags=re.DOTALL
    )
    assert found, f"README.md has no snippet for {path}"
    return found.group(1)


@pytest.mark.parametrize("path", ["demo/bookshelf/conftest.py", "demo/shelter/conftest.py"])
def test_readme_snippets_are_the_demo_conftest_files(path):
    assert readme_snippet(path) == (ROOT / path).read_text()


def run_demo(tmp_path, name, *args, thresholds=None, without_examples=False, conftest_edits=()):
    """Runs a copy of a demo suite (its reports go under tmp_path/demo-out/); each pair of
    `conftest_edits` replaces a text that its conftest.py holds once."""
    suite = tmp_path / "demo" / name
    shutil.copytree(DEMO / name, suite)
    conftest = suite / "conftest.py"
    for old, new in conftest_edits:
        text = conftest.read_text()
        assert text.count(old) == 1, old
        conftest.write_text(text.replace(old, new))
    if without_examples:
        # The document's two examples (a default and a body's example) go: no examples to cover.
        document = suite / "openapi.yaml"
        text, n = re.subn(r"\n *default: 20\n|\n      example:\n(?:        .*\n)+", "\n",
                          document.read_text())
        assert n == 2
        document.write_text(text)
    if thresholds is not None:
        text, n = re.subn(r"\nTHRESHOLDS = .*\n", f"\nTHRESHOLDS = {thresholds!r}\n",
                          conftest.read_text())
        assert n == 1
        conftest.write_text(text)
    env = {k: v for k, v in os.environ.items()
           if k not in ("FORCE_COLOR", "PY_COLORS", "_QUORVELA_XDIST")}
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir",
         str(suite), str(suite), *args],
        capture_output=True, text=True, timeout=300, env=env,
    )


def run_bookshelf(tmp_path, *args, **options):
    pytest.importorskip("flask", reason="the bookshelf demo needs Flask")
    return run_demo(tmp_path, "bookshelf", *args, **options)


def run_shelter(tmp_path, *args, **options):
    pytest.importorskip("fastapi", reason="the shelter demo needs FastAPI")
    pytest.importorskip("xdist", reason="the shelter demo runs under pytest-xdist")
    return run_demo(tmp_path, "shelter", *args, **options)


MINIMUMS_MET = "quorvela: operations 71.4% (minimum 70) met, responses 56.2% (minimum 50) met"
SHELTER_MINIMUMS_MET = (
    "quorvela: operations 75.0% (minimum 70) met, responses 77.8% (minimum 60) met"
)


def readme_output():
    """The bookshelf demo's output as the README shows it (its table and the lines after it), with
    the report folder left out."""
    readme = (ROOT / "README.md").read_text()
    found = re.search(r"the bookshelf demo\s+prints:\n\n((?:    .*\n)+)", readme)
    assert found, "README.md shows no output of the bookshelf demo"
    return [without_folder(line[4:]) for line in found.group(1).splitlines()]


def without_folder(line):
    return re.sub(r"^(quorvela: reports written to ).*", r"\1...", line)


def test_demo_colours_only_on_a_terminal(tmp_path):
    piped = run_bookshelf(tmp_path)
    assert piped.returncode == 0, piped.stdout + piped.stderr
    lines = [without_folder(line) for line in piped.stdout.splitlines()]
    shown = readme_output()
    assert shown[-1] == MINIMUMS_MET
    start = lines.index(shown[0])
    assert lines[start:start + len(shown)] == shown
    assert "\x1b[" not in piped.stdout
    shutil.rmtree(tmp_path / "demo")
    coloured = run_bookshelf(tmp_path, "--color=yes")
    assert "\x1b[" in coloured.stdout
    assert (tmp_path / "demo-out" / "bookshelf" / "coverage.html").is_file()


def missed_minimums(done):
    """A run that missed a minimum: its output lines, and the red lines among them in order."""
    assert done.returncode == 1, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    return lines, [line for line in lines if " coverage " in line]


def test_demo_run_fails_below_a_minimum(tmp_path):
    # Operations reach 5 of 7 (71.43 %) and keywords 11 of 52 (21.15 %): with one decimal the met
    # operations minimum would read 71.4% against 71.42857 and the missed keywords one 21.2%
    # against 21.2, so each figure takes the decimals that put it on its verdict's side.
    thresholds = {"operations": 71.42857, "keywords": 21.2, "examples": 50, "parameters": 100}
    done = run_bookshelf(tmp_path, thresholds=thresholds, without_examples=True)
    lines, red = missed_minimums(done)
    assert (
        "quorvela: operations 71.43% (minimum 71.42857) met, keywords 21.15% (minimum 21.2) "
        "missed, examples no data (minimum 50) not measured, parameters 23.1% (minimum 100) missed"
    ) in lines
    assert red == [
        "quorvela: parameters coverage 23.1% is below the minimum of 100%",
        "quorvela: keywords coverage 21.15% is below the minimum of 21.2%",
    ]
    assert "16 passed" in done.stdout


def summary_lines(output):
    """The table and the lines after it, with the report folder left out."""
    lines = [without_folder(line) for line in output.splitlines()]
    start = next(i for i, line in enumerate(lines) if line.startswith("Operation "))
    return [line for line in lines[start:] if not re.match(r"\d+ (passed|failed)", line)]


def test_shelter_demo_under_workers_prints_what_one_process_prints(tmp_path):
    # Four workers or one process: the same table, the same minimums line and the same Markdown
    # report (the JSON report carries the run's own times and durations).
    parallel = run_shelter(tmp_path, "-n", "4")
    assert parallel.returncode == 0, parallel.stdout + parallel.stderr
    assert "14 passed" in parallel.stdout
    markdown = tmp_path / "demo-out" / "shelter" / "coverage.md"
    merged = markdown.read_text()
    shutil.rmtree(tmp_path / "demo")
    markdown.unlink()
    serial = run_shelter(tmp_path)
    assert serial.returncode == 0, serial.stdout + serial.stderr
    lines = summary_lines(parallel.stdout)
    assert lines == summary_lines(serial.stdout)
    assert lines[-2:] == ["quorvela: reports written to ...", SHELTER_MINIMUMS_MET]
    assert markdown.read_text() == merged


def test_shelter_demo_run_fails_below_a_minimum(tmp_path):
    # Responses reach 7 of 9 (77.78 %), keywords 10 of 24 (41.67 %), examples 0 of 1: each
    # figure takes the decimals that put it on its verdict's side.
    thresholds = {"operations": 75, "responses": 77.78, "keywords": 41.67, "examples": 0.5}
    done = run_shelter(tmp_path, "-n", "4", thresholds=thresholds)
    lines, red = missed_minimums(done)
    assert (
        "quorvela: operations 75.0% (minimum 75) met, responses 77.778% (minimum 77.78) missed, "
        "keywords 41.667% (minimum 41.67) missed, examples 0.0% (minimum 0.5) missed"
    ) in lines
    # The workers' order decides which red line comes first.
    assert sorted(red) == [
        "quorvela: examples coverage 0.0% is below the minimum of 0.5%",
        "quorvela: keywords coverage 41.667% is below the minimum of 41.67%",
        "quorvela: responses coverage 77.778% is below the minimum of 77.78%",
    ]
    assert "14 passed" in done.stdout


# The JSON report's save made to run out of memory.
OUT_OF_MEMORY = [
    ("coverage.save_json_report),", "out_of_memory),"),
    ("\ndef minimum_text(",
     "\ndef out_of_memory(output_file):\n    raise MemoryError\n\n\ndef minimum_text("),
]


@pytest.mark.parametrize(
    "blocked, reason",
    [
        # Python's error, from making the folder.
        ("the report folder", os.strerror(errno.ENOTDIR)),
        # The module's error, from writing a report.
        ("one report", f"{os.strerror(errno.EISDIR)} (os error {errno.EISDIR})"),
        # Memory running out while a report is built or written.
        ("memory", "out of memory"),
    ],
)
def test_demo_run_whose_reports_cannot_be_written(tmp_path, blocked, reason):
    # A path under a regular file, or a folder where a report goes: refused to root as well.
    out = tmp_path / "demo-out"
    edits = ()
    if blocked == "the report folder":
        out.write_text("")
        target = out / "bookshelf"
    elif blocked == "one report":
        target = out / "bookshelf" / "coverage.json"
        target.mkdir(parents=True)
    else:
        target = out / "bookshelf" / "coverage.json"
        edits = OUT_OF_MEMORY
    done = run_bookshelf(tmp_path, conftest_edits=edits)
    assert done.returncode == 1, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    [error] = [line for line in lines if line.startswith("quorvela: could not write")]
    assert error == f"quorvela: could not write {target}: {reason}"  # the file named once
    assert "reports written" not in done.stdout
    # The table and the minimums are still there; only the reports failed the run.
    assert "TOTAL" in done.stdout
    assert MINIMUMS_MET in lines
    assert "16 passed" in done.stdout
