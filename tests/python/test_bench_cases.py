"""The benchmarks' case selection: what a user types after --cases runs the cases it names, and a
word that names none stops the run and says so, instead of a run that prints nothing. And a run
where a case fails (its shared data missing, its process ending in an error) goes on with the
others, then exits 1 naming each failed case, instead of passing for a run that measured."""

import argparse
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT
from sanitizers import sanitized

BENCH = ROOT / "bench" / "python"
sys.path.insert(0, str(BENCH))

from bench_runs import selection  # noqa: E402

NAMES = ["repro-dense-4", "repro-dense-16", "repro-nest-12", "places-hierarchy-64",
         "places-hierarchy-1024", "family-not-4", "scopes-12"]
GROUPS = ("repro-", "places-")


@pytest.mark.parametrize(
    "typed, selected",
    [
        ("", NAMES),
        ("dense", ["repro-dense-4", "repro-dense-16"]),  # a repro's command without its tag
        ("repro-dense", ["repro-dense-4", "repro-dense-16"]),
        ("dense 16", ["repro-dense-16"]),  # as the command is written
        ("hierarchy-64, scopes", ["places-hierarchy-64", "scopes-12"]),
        ("family-not-4", ["family-not-4"]),
    ],
)
def test_a_word_selects_the_cases_it_begins(typed, selected):
    take = selection(argparse.ArgumentParser(), "--cases", typed, NAMES, GROUPS)
    assert [name for name in NAMES if take(name)] == selected


# A tag is dropped only where it is a group's ("not"), and a word begins a name ("4").
@pytest.mark.parametrize("typed", ["zork", "dense,zork", "not", "4"])
def test_a_word_that_names_no_case_stops_the_run(typed, capsys):
    with pytest.raises(SystemExit) as stop:
        selection(argparse.ArgumentParser(), "--cases", typed, NAMES, GROUPS)
    assert stop.value.code != 0
    said = capsys.readouterr().err
    assert f"'{typed.split(',')[-1]}' names no case" in said
    assert "repro-dense-4|16" in said  # the cases listed, sizes of one case together


def test_the_answers_script_runs_the_dense_cases_a_user_asks_for():
    import answers_per_place_bench as bench

    take = selection(argparse.ArgumentParser(), "--cases", "dense", bench.CASE_NAMES,
                     bench.CASE_GROUPS)
    assert [name for name in bench.CASE_NAMES if take(name)] == [
        "repro-dense-4", "repro-dense-5", "repro-dense-16"]


@pytest.mark.parametrize("script", ["answers_per_place_bench.py", "walks_targets_bench.py",
                                    "dynamic_costs_bench.py", "frame_edges_bench.py"])
def test_each_script_says_when_its_cases_match_nothing(script):
    done = subprocess.run([sys.executable, str(BENCH / script), "--python", f"x={sys.executable}",
                           "--cases", "no-such-case", "--rounds", "0"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "'no-such-case' names no case; the cases are" in done.stderr


def bench(command, timeout=120, **env):
    """Runs `command` (a benchmark script under bench/ and its arguments) with `env` added."""
    script = ROOT / "bench" / command[0]
    runner = ["bash"] if script.suffix == ".sh" else [sys.executable]
    return subprocess.run(runner + [str(script), *command[1:]], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, **env))


def failed_cases(done):
    """The cases a failed run names at its end, as "CASE: why" lines."""
    assert done.returncode == 1, (done.stdout, done.stderr)
    said = done.stderr.split(" failed:\n")[-1]
    return [line.strip() for line in said.splitlines() if line.startswith("  ")]


@pytest.mark.parametrize("script, case", [
    ("answers_per_place_bench.py", "repro-dense-4"),
    ("answers_per_place_bench.py", "places-self-ref"),
    ("walks_targets_bench.py", "padded-4"),
    ("walks_targets_bench.py", "deep-128-1100"),
    ("dynamic_costs_bench.py", "tree-10000-dynamic"),
    ("frame_edges_bench.py", "stripe"),
])
def test_a_case_without_its_shared_data_fails_the_run(script, case, tmp_path):
    done = bench(["python/" + script, "--python", f"x={sys.executable}", "--cases", case,
                  "--rounds", "1"], QV_SHARED_DIR=str(tmp_path))
    [named] = failed_cases(done)
    assert named.startswith(f"{case} (x): exit ") and str(tmp_path) in named, named
    # Said as it failed too, before the closing list (the cases after it can take minutes).
    said_at_once = done.stderr.split(" failed:\n")[0].splitlines()
    assert named.replace(": ", ": failed: ", 1) in said_at_once, done.stderr


def test_a_compile_case_without_its_schema_names_the_path(tmp_path):
    # The programs it runs would report a missing file without its path.
    done = bench(["python/dynamic_costs_bench.py", "--python", f"x={sys.executable}", "--cases",
                  "compile-generic-70", "--rounds", "1"], QV_SHARED_DIR=str(tmp_path))
    schema = tmp_path / "repro" / "dynamic-costs" / "generic-70.schema.json"
    assert failed_cases(done) == [f"compile-generic-70 (x): no schema at {schema}"]


def test_a_refused_document_is_what_a_build_does_not_a_failure():
    # 64 nested resources pass the 128 levels a document may nest: the loader refuses it.
    done = bench(["python/answers_per_place_bench.py", "--python", f"x={sys.executable}",
                  "--cases", "scopes-64", "--rounds", "1"])
    assert done.returncode == 0, done.stderr
    assert "refused the document is nested deeper than 128 levels" in done.stdout


def test_a_case_whose_process_fails_fails_the_run(tmp_path):
    # The case's own interpreter meets a module that cannot be imported; the next case runs.
    (tmp_path / "quorvela.py").write_text('raise ImportError("not this time")\n')
    path = os.pathsep.join(p for p in (str(tmp_path), os.environ.get("PYTHONPATH")) if p)
    done = bench(["python/shapes_bench.py", "--only", "restart,mesh", "--levels", "10",
                  "--repeat", "1"], PYTHONPATH=path)
    assert failed_cases(done) == ["restart-10: exit 1: ImportError: not this time",
                                  "mesh-10: exit 1: ImportError: not this time"]


def test_counting_without_the_shared_data_fails_the_run(tmp_path):
    done = bench(["python/instructions_bench.py", "--build", f"x={ROOT}", "--parts", "pairs"],
                 QV_SHARED_DIR=str(tmp_path))
    [named] = failed_cases(done)
    assert named.startswith("GitHub pairs: [Errno 2] No such file or directory"), named


def test_the_comparison_with_jsonschema_fails_without_its_samples(tmp_path):
    # The Python packages it compares with are only imported here: stand-ins will do.
    for name in ("jsonschema", "fastjsonschema"):
        (tmp_path / f"{name}.py").write_text("")
    done = bench(["tessaly/corpus/compare_jsonschema.py", "--only", "openapi", "--samples",
                  str(tmp_path / "none")], PYTHONPATH=str(tmp_path))
    assert failed_cases(done) == [f"real pairs: no samples at {tmp_path / 'none'}"]


LOAD = ROOT / "build" / "py" / "bench" / "openapi" / "openapi_load"


@pytest.mark.skipif(not LOAD.exists() or not (ROOT / ".venv" / "bin" / "python").exists(),
                    reason="needs build/py's openapi_load and the checkout's .venv")
@pytest.mark.skipif(sanitized(), reason="the load program runs under valgrind, which cannot run "
                    "it with the sanitizers' runtime preloaded into every child")
def test_the_load_scripts_fail_where_a_document_does_not_load(tmp_path):
    done = bench(["openapi/load_vs_python.sh", "10", "5"], QV_SHARED_DIR=str(tmp_path))
    assert failed_cases(done) == [
        f"stripe.com.json: missing from {tmp_path / 'openapi-samples'}"]
    assert "linked-10-5.json (0.0 MB): document: operations=10" in done.stdout
    if shutil.which("valgrind") is None:
        return
    (tmp_path / "broken.json").write_text("{not json")
    done = bench(["openapi/load_instructions.sh", str(tmp_path / "broken.json"),
                  str(tmp_path / "gone.json")])
    assert failed_cases(done) == [
        f"broken.json ({LOAD}): exit 1: not JSON (key must be a string at line 1 column 2) nor "
        "YAML (did not find expected ',' or '}' while parsing a flow mapping at line 2 column 1)",
        f"{tmp_path / 'gone.json'}: missing"]
