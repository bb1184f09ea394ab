"""The walks of unevaluated keywords, the once-per-value table and deep records in small threads,
compared between builds in one run (the compile of nested ifs beside unevaluated keywords is
dynamic_costs_bench.py's compile-if-nest-N).

    python bench/python/walks_targets_bench.py --python LABEL=PYTHON [--python LABEL=PYTHON ...]
        [--rounds N] [--cases NAME,...] [--timeout SECONDS]

Each PYTHON is an interpreter whose environment has quorvela installed, normally a checkout's
.venv/bin/python. The builds take turns per round (--rounds, default 3); a time is the best of the
rounds, a memory the largest. A run over --timeout (default 60 s) is stopped, shown as such, and
the larger sizes of its case are not run again for that build. --cases takes case names or their
beginnings (`--cases ring-oneOf,padded`); a word that names no case stops the run with the list of
cases.

Cases:
  ring-FORM-N     one record of {"c": 1} (items: [1]) under a ring of N members d_i, each asking
                  d_(i+1) through a branch {$ref: d_(i+1), unevaluated...: {}} beside a second way
                  out; N = 8, 16, 64. FORM: oneOf (the second way {required: [a_i]}), tworefs (the
                  second way a reference to d_(i+1) too), member (unevaluatedProperties: false on
                  the member as well), three (a third branch), ifelse (if: the branch, then: true,
                  else: the second way), items (unevaluatedItems, the second way minItems).
  padded-K        ../shared/repro/walks-and-targets/record.py padded K (K = 4, 32, 64): one
                  record's seconds and the peak memory it added.
  deep-128-R      record.py deep 128 R (R = 1,100 and 2,040 nested reference runs): milliseconds
                  per record in a 128 KiB thread and in the main thread.
"""
import json, os, pathlib, re, sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from dynamic_costs_bench import print_results  # noqa: E402
from bench_runs import TIMED_RECORD, Runs, arguments  # noqa: E402

# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
REPRO = (pathlib.Path(os.environ.get("QV_SHARED_DIR") or HERE.parents[2] / "shared") / "repro"
         / "walks-and-targets")

RING_CHILD = r"""
import sys

form, n = sys.argv[1], int(sys.argv[2])
REF = "#/components/schemas/"
key = "unevaluatedItems" if form == "items" else "unevaluatedProperties"
schemas = {}
for i in range(n):
    nxt = f"{REF}d{(i + 1) % n}"
    branch = {"$ref": nxt, key: {}}
    other = {"minItems": i + 2} if form == "items" else {"required": [f"a{i}"]}
    if form == "tworefs":
        other = {"$ref": nxt, **other}
    if form == "ifelse":
        schemas[f"d{i}"] = {"if": branch, "then": True, "else": other}
        continue
    branches = [branch, other] + ([{"required": [f"b{i}"]}] if form == "three" else [])
    schemas[f"d{i}"] = {"oneOf": branches}
    if form == "member":
        schemas[f"d{i}"]["unevaluatedProperties"] = False
document = {"openapi": "3.1.0", "info": {"title": "rings", "version": "1"},
            "paths": {"/v": {"post": {"requestBody": {"content": {"application/json": {
                "schema": {"$ref": REF + "d0"}}}}, "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": schemas}}
body = [1] if form == "items" else {"c": 1}
""" + TIMED_RECORD

RING_FORMS = ("oneOf", "tworefs", "member", "three", "ifelse", "items")
RING_SIZES = (8, 16, 64)
PADDED_SIZES = (4, 32, 64)
DEEP_RUNS = (1100, 2040)
CASE_NAMES = ([f"ring-{form}-{n}" for form in RING_FORMS for n in RING_SIZES]
              + [f"padded-{k}" for k in PADDED_SIZES] + [f"deep-128-{runs}" for runs in DEEP_RUNS])


def main():
    args, builds, take = arguments(CASE_NAMES)
    measured = Runs(args.timeout)
    note, run = measured.note, measured.run

    def no_figures(case, build, done):
        # What the repro printed instead of its figures, shown and counted as a failure.
        said = (done.stdout.strip() or done.stderr.strip()).splitlines()[-1:] or ["nothing"]
        note(case, build, result=said[0][-120:])
        measured.failures.note(f"{case} ({build.label})", f"printed no figures: {said[0]}")

    for _ in range(args.rounds):
        for form in RING_FORMS:
            for n in RING_SIZES:
                case = f"ring-{form}-{n}"
                if not take(case):
                    continue
                for build in builds:
                    done = run(case, f"ring-{form}", n, build,
                               [build.python, "-c", RING_CHILD, form, str(n)])
                    if done is not None:
                        line = [l for l in done.stdout.splitlines() if l.startswith("{")]
                        if not line:
                            note(case, build, result=done.stderr.strip()[-120:])
                        elif "seconds" in (figures := json.loads(line[0])):
                            note(case, build, seconds=figures["seconds"])
                        else:
                            note(case, build, refused=figures["refused"][:120])
        for k in PADDED_SIZES:
            case = f"padded-{k}"
            if not take(case):
                continue
            for build in builds:
                done = run(case, "padded", k, build,
                           [build.python, str(REPRO / "record.py"), "padded", str(k)])
                if done is not None:
                    m = re.search(r"record ([0-9.]+) s, peak memory \+([0-9.]+) MB", done.stdout)
                    if m:
                        note(case, build, seconds=float(m.group(1)), peak_mb=float(m.group(2)))
                    else:
                        no_figures(case, build, done)
        for runs in DEEP_RUNS:
            case = f"deep-128-{runs}"
            if not take(case):
                continue
            for build in builds:
                done = run(case, "deep", runs, build,
                           [build.python, str(REPRO / "record.py"), "deep", "128", str(runs)])
                if done is not None:
                    m = re.search(r"([0-9.]+) ms per record in the 128 KiB thread, ([0-9.]+) ms",
                                  done.stdout)
                    if m:
                        note(case, build, thread_ms=float(m.group(1)), main_ms=float(m.group(2)))
                    else:
                        no_figures(case, build, done)

    print_results(measured.results, builds)
    measured.failures.exit()


if __name__ == "__main__":
    main()
