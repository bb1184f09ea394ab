"""What unevaluated keywords cost where schemas reach one another, compared between builds in one
run: the commands of ../shared/repro/one-answer-per-place/record.py and of
../shared/repro/places-that-hold/record.py, families of sets grown from 4 to 128 members, and
resources nested in one set's member from 12 to 64 levels (the rings of
../shared/repro/walks-and-targets are walks_targets_bench.py's).

    python bench/python/answers_per_place_bench.py --python LABEL=PYTHON [--python LABEL=PYTHON ...]
        [--rounds N] [--cases NAME,...] [--timeout SECONDS]

Each PYTHON is an interpreter whose environment has quorvela installed, normally a checkout's
.venv/bin/python. The builds take turns per round (--rounds, default 3); a time is the best of the
rounds. A run over --timeout (default 60 s) is stopped and shown as such, and the larger sizes of
its case are not run again for that build.

--cases takes case names or their beginnings, a repro's command with or without its tag
(`--cases dense` or `--cases repro-dense` runs repro-dense-4, -5 and -16; `--cases "hierarchy 64"`
runs places-hierarchy-64); a word that names no case stops the run with the list of cases.

Cases:
  repro-...       each command of the repro's README (dense 4, 5, 16; chord 8, 9, 12, 64; nest 12,
                  16, 18, 40; ring-count 1, 3; lone-if-twice; lone-if-middle; rlimit-chord 64, 128):
                  what it prints, and the seconds it reports where it reports them.
  places-...      each command of places-that-hold's README, with what it prints and the figures it
                  reports: "record X s" as seconds, "X ms a record" as ms, "peak memory +X MB" as
                  mb, the report's problems where it lists them. Verdicts and counts that must not
                  depend on how a place is reached: bool-if true, false (a boolean `if` and the
                  branch it applies); refused-target ref, allof (a reference whose target refuses,
                  beside unevaluatedProperties); failing-then (a `then` that refuses, read inside a
                  set's rounds); self-ref (a schema whose $ref names itself); middle-twice (a place
                  walked in place and through a pointer to it); middle-order 21, 12 (one set under
                  both orders of an anyOf); middle-trace (the trace of pointers into members'
                  middles, beside is_valid); lone-if-root a0, b2 (a lone `if`'s condition under two
                  roots). Costs: dynamic-scopes 12, 16, 20, 24, 32, 64 (the seconds of one record
                  under N nested dynamic scopes, the shape of scopes-N); prefix-family 32, 127 (ms a
                  record of [1, 2] under N members of prefixItems beside unevaluatedItems);
                  hierarchy 64, 512, 1024 (ms a record under a strict base listing its K subtypes in
                  an anyOf, each subtype holding the base); ring-items 8 10000, 32 1500 (the seconds
                  and the memory added of one record of M items, each under a ring of N members). A
                  size stopped at --timeout spares the larger sizes of its command.
  family-NAME-N   one record of {"c": 1} (an array for the item families) under N members d_i,
                  each reaching d_(i+1) and d_(i+2) beside unevaluated keywords through NAME: oneOf
                  of two or three references, anyOf and allOf of references, if/then/else, not,
                  dependentSchemas, and items, prefixItems and contains beside unevaluatedItems;
                  N = 4, 8, 16, 32, 64 and 128.
  scopes-N        ../shared/repro/places-that-hold/record.py dynamic-scopes N: one record of
                  {"c": 1} under N nested resources r_k = {$id, $dynamicAnchor: t, oneOf: [r_(k+1),
                  {required: [s_k]}], properties: {c: true}} around one whose anyOf holds
                  {$dynamicRef: "#t", unevaluatedProperties: {}} beside unevaluatedProperties:
                  false; N = 12, 16, 24, 32, 48 and 64. A document nests two levels per resource, and
                  past about 56 resources it is deeper than the 128 levels a document may nest:
                  64 shows that refusal, the work at that depth being the validator's own test's.
"""
import json, os, pathlib, re, sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from dynamic_costs_bench import print_results  # noqa: E402
from bench_runs import TIMED_RECORD, Runs, arguments  # noqa: E402

# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
REPRO = (pathlib.Path(os.environ.get("QV_SHARED_DIR") or HERE.parents[2] / "shared") / "repro"
         / "one-answer-per-place")
PLACES = REPRO.parent / "places-that-hold"

REPRO_CASES = [("dense", "4"), ("dense", "5"), ("dense", "16"), ("chord", "8"), ("chord", "9"),
               ("chord", "12"), ("chord", "64"), ("nest", "12"), ("nest", "16"), ("nest", "18"),
               ("nest", "40"), ("ring-count", "1"), ("ring-count", "3"), ("lone-if-twice",),
               ("lone-if-middle",), ("rlimit-chord", "64"), ("rlimit-chord", "128")]

PLACES_CASES = [("bool-if", "true"), ("bool-if", "false"), ("refused-target", "ref"),
                ("refused-target", "allof"), ("failing-then",), ("self-ref",), ("middle-twice",),
                ("middle-order", "21"), ("middle-order", "12"), ("middle-trace",),
                ("lone-if-root", "a0"), ("lone-if-root", "b2"),
                *(("dynamic-scopes", n) for n in ("12", "16", "20", "24", "32", "64")),
                ("prefix-family", "32"), ("prefix-family", "127"), ("hierarchy", "64"),
                ("hierarchy", "512"), ("hierarchy", "1024"), ("ring-items", "8", "10000"),
                ("ring-items", "32", "1500")]
# The commands whose first argument is a size: one stopped at the time limit spares the larger.
PLACES_SIZED = ("dynamic-scopes", "prefix-family", "hierarchy", "ring-items")
# The figures the places' script prints, each as the name the results keep it under.
PLACES_FIGURES = [("seconds", r"record ([0-9.]+) s"), ("ms", r"([0-9.]+) ms a record"),
                  ("mb", r"peak memory \+([0-9.]+) MB")]

FAMILY_CHILD = r"""
import sys

family, n = sys.argv[1], int(sys.argv[2])
R = "#/components/schemas/"
def member(i):
    nxt, aft = R + f"d{(i + 1) % n}", R + f"d{(i + 2) % n}"
    if family == "oneOf2":
        return {"oneOf": [{"$ref": nxt, "unevaluatedProperties": False},
                          {"$ref": aft, "unevaluatedProperties": {}}]}
    if family == "oneOf3":
        return {"oneOf": [{"$ref": nxt, "unevaluatedProperties": False},
                          {"$ref": aft, "unevaluatedProperties": {}}, {"required": [f"a{i}"]}]}
    if family == "anyOf":
        return {"anyOf": [{"$ref": nxt, "unevaluatedProperties": {}},
                          {"$ref": aft, "unevaluatedProperties": False}]}
    if family == "allOf":
        return {"allOf": [{"$ref": nxt, "unevaluatedProperties": {}}, {"$ref": aft}],
                "unevaluatedProperties": {"type": "integer"}}
    if family == "ifelse":
        return {"if": {"$ref": nxt, "unevaluatedProperties": False}, "then": {"$ref": aft},
                "else": {"required": [f"a{i}"]}}
    if family == "not":
        return {"not": {"$ref": nxt, "unevaluatedProperties": False},
                "anyOf": [{"$ref": aft, "unevaluatedProperties": {}}, True]}
    if family == "dependent":
        return {"dependentSchemas": {"c": {"$ref": nxt, "unevaluatedProperties": {}}},
                "anyOf": [{"$ref": aft}, True], "unevaluatedProperties": False}
    if family == "items":
        return {"oneOf": [{"$ref": nxt, "unevaluatedItems": False},
                          {"$ref": aft, "items": {"type": "integer"}}]}
    if family == "prefixItems":
        return {"anyOf": [{"$ref": nxt, "prefixItems": [True]}, {"$ref": aft}],
                "unevaluatedItems": {"type": "integer"}}
    return {"allOf": [{"$ref": nxt, "contains": {"type": "integer"}},
                      {"$ref": aft, "unevaluatedItems": False}]}
document = {"openapi": "3.1.0", "info": {"title": "families", "version": "1"},
            "paths": {"/v": {"post": {"requestBody": {"content": {"application/json": {
                "schema": {"$ref": R + "d0"}}}}, "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": {f"d{i}": member(i) for i in range(n)}}}
body = [1, 2] if family in ("items", "prefixItems", "contains") else {"c": 1}
""" + TIMED_RECORD

SCOPES_CHILD = r"""
import sys

n = int(sys.argv[1])
s = {"$id": f"r{n}", "$dynamicAnchor": "t", "anyOf": [{"$dynamicRef": "#t", "unevaluatedProperties": {}},
                                                      {"type": "object"}], "unevaluatedProperties": False}
for k in range(n - 1, -1, -1):
    s = {"$id": f"r{k}", "$dynamicAnchor": "t", "oneOf": [s, {"required": [f"s{k}"]}],
         "properties": {"c": True}}
document = {"openapi": "3.1.0", "info": {"title": "scopes", "version": "1"},
            "paths": {"/v": {"post": {"requestBody": {"content": {"application/json": {
                "schema": {"$id": "https://api.test/root", "allOf": [s]}}}},
                "responses": {"200": {"description": "ok"}}}}}}
body = {"c": 1}
""" + TIMED_RECORD

FAMILIES = ["oneOf2", "oneOf3", "anyOf", "allOf", "ifelse", "not", "dependent", "items",
            "prefixItems", "contains"]
FAMILY_SIZES = (4, 8, 16, 32, 64, 128)
SCOPES_SIZES = (12, 16, 24, 32, 48, 64)
# The cases in the order they run; --cases also takes a repro's command without its tag.
CASE_GROUPS = ("repro-", "places-")
CASE_NAMES = (["repro-" + "-".join(command) for command in REPRO_CASES]
              + ["places-" + "-".join(command) for command in PLACES_CASES]
              + [f"family-{family}-{n}" for family in FAMILIES for n in FAMILY_SIZES]
              + [f"scopes-{n}" for n in SCOPES_SIZES])


def main():
    args, builds, take = arguments(CASE_NAMES, CASE_GROUPS)
    measured = Runs(args.timeout)
    note, run = measured.note, measured.run

    def note_timed(case, build, done):
        # A child of TIMED_RECORD prints its seconds, or the loader's refusal, as a JSON line; one
        # stopped noted nothing, and one that failed is among the run's failures.
        if done is None:
            return
        line = [l for l in done.stdout.splitlines() if l.startswith("{")]
        if not line:
            note(case, build, result=done.stderr.strip()[-120:])
        elif "seconds" in (figures := json.loads(line[0])):
            note(case, build, ms=figures["seconds"] * 1000)
        else:
            note(case, build, refused=figures["refused"][:120])

    for _ in range(args.rounds):
        for command in REPRO_CASES:
            case = "repro-" + "-".join(command)
            if not take(case):
                continue
            size = int(command[1]) if len(command) > 1 else 0
            for build in builds:
                # The script gives its slow cases a child of their own, stopped at 60 s.
                done = run(case, "repro-" + command[0], size, build,
                           [build.python, str(REPRO / "record.py"), *command], args.timeout + 70)
                if done is None:
                    continue
                line = (done.stdout.strip().splitlines() or [done.stderr.strip()[-160:]])[-1]
                m = re.search(r"record ([0-9.]+) s", line)
                if m:
                    note(case, build, seconds=float(m.group(1)))
                note(case, build, prints=line[:160])
        for command in PLACES_CASES:
            case = "places-" + "-".join(command)
            if not take(case):
                continue
            sized = command[0] in PLACES_SIZED
            family, size = ("places-" + command[0], int(command[1])) if sized else (case, 0)
            # `here` runs the case in the script's own process: it would otherwise give the case
            # a child of its own stopped at 60 s whatever the limit, and a size stopped there
            # would not spare the larger ones.
            here = ["here"] if command[0] == "dynamic-scopes" else []
            for build in builds:
                done = run(case, family, size, build,
                           [build.python, str(PLACES / "record.py"), *command, *here])
                if done is None:
                    continue
                # The last line printed, else the error a failed run ends on.
                line = (done.stdout.strip().splitlines() or done.stderr.strip().splitlines()
                        or [f"nothing printed (exit {done.returncode})"])[-1]
                for name, pattern in PLACES_FIGURES:
                    m = re.search(pattern, line)
                    if m:
                        note(case, build, **{name: float(m.group(1))})
                # A case that lists the report's problems ends with them: kept apart, so that
                # trimming a long list of figures does not hide them.
                said, _, problems = line.partition("; problems ")
                note(case, build, prints=said[:160])
                if problems:
                    note(case, build, problems=problems[:160])
        for family in FAMILIES:
            for n in FAMILY_SIZES:
                case = f"family-{family}-{n}"
                if not take(case):
                    continue
                for build in builds:
                    note_timed(case, build, run(case, f"family-{family}", n, build,
                                                [build.python, "-c", FAMILY_CHILD, family, str(n)],
                                                args.timeout))

        for n in SCOPES_SIZES:
            case = f"scopes-{n}"
            if not take(case):
                continue
            for build in builds:
                note_timed(case, build, run(case, "scopes", n, build,
                                            [build.python, "-c", SCOPES_CHILD, str(n)],
                                            args.timeout))

    print_results(measured.results, builds)
    measured.failures.exit()


if __name__ == "__main__":
    main()
