"""The benchmarks' case selection: what a user types after --cases runs the cases it names, and a
word that names none stops the run and says so, instead of a run that prints nothing."""

import argparse
import subprocess
import sys

import pytest

from conftest import ROOT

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
