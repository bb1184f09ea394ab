"""Recordings and validations at the edges of the cycle-set frame, compared between builds in
one run: time and peak memory, one table per case with a column per build.

    python bench/python/frame_edges_bench.py --python LABEL=PYTHON [--python LABEL=PYTHON ...]
        [--cases NAME,...] [--rounds N] [--timeout SECONDS]

Each PYTHON is an interpreter whose environment has quorvela installed, normally a checkout's
.venv/bin/python; the checkout (two folders above the interpreter's) gives the C++ programs the
validator cases run: build/py/bench/tessaly/tessaly_schema_run (bench/tessaly/schema_run.cpp) and
tessaly_fan_out_bench. A build without tessaly_schema_run gets one compiled from this checkout's
schema_run.cpp with that build's own compile and link commands (those of its
tessaly_corpus_bench, which links the same libraries), into build/py/schema_run/.

Every measurement runs in a fresh process (so that its peak resident memory is its own: the
growth of VmHWM over the measured call, the high-water mark reset first). The builds take turns
per round: round 1 runs the case on each build, then round 2, and so on (--rounds, default 3);
the time shown is the best of the rounds and the memory the largest. A run slower than 2 s is
not repeated, and one slower than --timeout (default 60 s) is stopped and shown as "> 60 s"; the
larger sizes of the same case (every size at least as large) are then not run for that build
("> 60 s (skipped)").

Cases (--cases takes case names or their beginnings, e.g. --cases unevaluated,ring; a word that
names no case stops the run with the list of cases):
  unevaluated-allOf-L-N   N items {"a": 1} under L0 (an array's items), L_i: {allOf: [$ref
                          L_(i+1)], unevaluatedProperties: false}, L_L: {properties: {a: integer}};
                          L = 8, 12, 16, 20, N = 200, 2,000. Through record().
  unevaluated-anyOf-12-N, unevaluated-oneOf-12-N  the same with anyOf [next], oneOf [next,
                          {type: string}]; unevaluated-items-12-N: items [1], L_i: {allOf:
                          [next], unevaluatedItems: false}, L_L: {prefixItems: [integer]}.
  unevaluated-dependentSchemas-L-2000  the same with L_i: {dependentSchemas: {a: $ref
                          L_(i+1)}, unevaluatedProperties: false}; L = 16, 64, 128.
  evaluate-unevaluated-40-N  validator alone: evaluate of the allOf form's schema (40 levels,
                          items: $ref L0) on N items {"a": 1}; N = 10,000, 20,000.
  dynamic-K               validator alone, 2020-12: levels 0..K, level i two resources A_i and
                          B_i (each its own $id and "$dynamicAnchor": "node"), each an anyOf of
                          $refs to A_(i+1) and B_(i+1); A_K and B_K hold {"$dynamicRef": "#node"}
                          as the schema of their property "child" (2^K dynamic scopes reach the
                          last level). K = 4..8: compile, and is_valid of a small tree. The
                          compiler's node count is not exposed by the validator's API.
  ring-K                  ../shared/repro/frame-edges/record.py ring K, run as it is (K members
                          of one set on one value through anyOf only); K = 1,000, 10,000.
  hub-N                   validator alone: H: anyOf [not m_0 .. not m_N], m_i: allOf [H,
                          minimum i], on an array of 100 integers each under H (items: $ref H);
                          N = 1,000, 10,000: compile, iter_errors, evaluate.
  pets16 / pets16-plain   a 16 MB array of pets through record(), each pet {kind, marker_i,
                          name} of one of 16 subtypes: Pet: {oneOf: [Sub_0..Sub_15], properties:
                          {kind: string}}, Sub_i: {allOf: [Pet, {properties: {kind: const,
                          marker_i}, required: [marker_i]}]}; plain: each Sub_i copies Pet's
                          properties instead of referring back (no cycle).
  chain-1M                1,000,000 objects through 20 levels of anyOf of two references (17 MB)
                          through record(): time and peak memory.
  fan-out                 the lines of bench/python/fan_out_bench.py (default arguments: record
                          chain 1,000..1,000,000 and wide 16..1,024) and the validator's chain and
                          wide benchmarks (tessaly_fan_out_bench, BM_Chain* and BM_Wide*), with
                          each process's peak memory.
  demo                    demo/bookshelf's test suite (a copy of this checkout's, in a temporary
                          folder): the test loop with the map attached to the Flask clients and
                          without (three times the rounds: the recording is a few milliseconds),
                          and the reports at the end of the session.
  stripe                  the 30 KB response of ../shared/repro/layout-dependent-counts/
                          exchange.json recorded into ../shared/openapi-samples/stripe.com.json:
                          the map's build, the first record, the best of 10 later ones.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
SHARED = pathlib.Path(os.environ.get("QV_SHARED_DIR") or ROOT.parent / "shared")
RECORD_PY = SHARED / "repro" / "frame-edges" / "record.py"
sys.path.insert(0, str(HERE))
from bench_runs import Build, Failures, selection  # noqa: E402

SLOW = 2.0  # seconds: a run slower than this is not repeated
STOPPED = "stopped at the limit"  # the row of a run the time limit stopped

# What every child script begins with: its imports, and a field of /proc/self/status in MB.
CHILD_PRELUDE = r"""
import json, pathlib, sys, time, types
import quorvela


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
"""

# Builds the map from a document file and records one request body (or response body) once.
RECORD_CHILD = CHILD_PRELUDE + r"""

doc_path, body_path, where = sys.argv[1:4]
with open(doc_path) as f:
    document = json.load(f)
with open(body_path, "rb") as f:
    body = f.read()
start = time.perf_counter()
coverage = quorvela.CoverageMap.from_dict(document)
built = time.perf_counter() - start
del document
json_headers = {"Content-Type": "application/json"}
if where == "request":
    request = types.SimpleNamespace(method="POST", url="http://api.test/v", headers=json_headers,
                                    body=body)
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b"")
else:
    request = types.SimpleNamespace(method="GET", url="http://api.test/v", headers={}, body=None)
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers=json_headers,
                                     body=body)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
start = time.perf_counter()
coverage.record(request, response, 1700000000.0)
seconds = time.perf_counter() - start
peak = status("VmHWM")
problems = json.loads(coverage.generate_json_report()).get("problems", [])
print(json.dumps({"build": built, "record": seconds, "peak_mb": peak - before,
                  "process_mb": peak, "problems": [p.get("message") for p in problems]}))
"""

# The Stripe exchange: the map's build, the first record and the best of the later ones.
EXCHANGE_CHILD = CHILD_PRELUDE + r"""

exchange = json.loads(pathlib.Path(sys.argv[2]).read_text())
repeat = int(sys.argv[3])
answer = exchange["response"]
body = exchange.get("body")
request = types.SimpleNamespace(method=exchange["method"], url=exchange["url"],
                                headers=exchange["headers"],
                                body=body.encode() if isinstance(body, str) else None)
response = types.SimpleNamespace(status_code=answer["status"], elapsed=0.01,
                                 headers=answer["headers"], body=answer["body"].encode())
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
start = time.perf_counter()
coverage = quorvela.CoverageMap.from_path(sys.argv[1])
built = time.perf_counter() - start
times = []
for _ in range(1 + repeat):
    start = time.perf_counter()
    coverage.record(request, response, 1700000000.0)
    times.append(time.perf_counter() - start)
peak = status("VmHWM")
print(json.dumps({"build": built, "first": times[0], "later": min(times[1:]),
                  "peak_mb": peak - before, "process_mb": peak}))
"""

# The bookshelf suite in this process, timed by a plugin; with "untracked" the map the conftest
# built is not attached to the clients (the suite then misses its coverage minimums: its exit
# status is not read).
DEMO_CHILD = r"""
import json, sys, time, types
import pytest

folder, mode = sys.argv[1], sys.argv[2]
times = {}


class Untracked:
    def __init__(self, real):
        self._real = real
        self.flask = types.SimpleNamespace(track_client=lambda client: None)

    def __getattr__(self, name):
        return getattr(self._real, name)


class Timer:
    @pytest.hookimpl(tryfirst=True)
    def pytest_sessionstart(self, session):
        if mode == "untracked":
            for plugin in session.config.pluginmanager.get_plugins():
                if getattr(plugin, "__file__", "").endswith("conftest.py"):
                    plugin.COVERAGE = Untracked(plugin.COVERAGE)

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtestloop(self, session):
        start = time.perf_counter()
        yield
        times["tests"] = time.perf_counter() - start
        times["count"] = session.testscollected

    @pytest.hookimpl(hookwrapper=True)
    def pytest_sessionfinish(self, session):
        start = time.perf_counter()
        yield
        times["finish"] = time.perf_counter() - start


start = time.perf_counter()
status = pytest.main(["-q", "-p", "no:cacheprovider", folder], plugins=[Timer()])
times["session"] = time.perf_counter() - start
times["status"] = int(status)
print("@@" + json.dumps(times))
"""


def ref(name):
    return {"$ref": f"#/components/schemas/{name}"}


def document(schemas, top, version="3.1.0", where="request"):
    if where == "request":
        operation = {"post": {
            "requestBody": {"content": {"application/json": {"schema": top}}},
            "responses": {"200": {"description": "ok"}}}}
    else:
        operation = {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": top}}}}}}
    return {"openapi": version, "info": {"title": "frame edges", "version": "1"},
            "paths": {"/v": operation}, "components": {"schemas": schemas}}


# --- the documents and instances ------------------------------------------------------------

def unevaluated(family, levels, items):
    s = {}
    for i in range(levels):
        nxt = ref(f"L{i + 1}")
        if family == "allOf":
            s[f"L{i}"] = {"allOf": [nxt], "unevaluatedProperties": False}
        elif family == "anyOf":
            s[f"L{i}"] = {"anyOf": [nxt], "unevaluatedProperties": False}
        elif family == "oneOf":
            s[f"L{i}"] = {"oneOf": [nxt, {"type": "string"}], "unevaluatedProperties": False}
        elif family == "dependentSchemas":
            s[f"L{i}"] = {"dependentSchemas": {"a": nxt}, "unevaluatedProperties": False}
        else:
            s[f"L{i}"] = {"allOf": [nxt], "unevaluatedItems": False}
    if family == "items":
        s[f"L{levels}"] = {"prefixItems": [{"type": "integer"}]}
        body = json.dumps([[1]] * items)
    else:
        s[f"L{levels}"] = {"properties": {"a": {"type": "integer"}}}
        body = json.dumps([{"a": 1}] * items)
    return document(s, {"type": "array", "items": ref("L0")}), body


def unevaluated_schema(levels, items):
    """The allOf form of the unevaluated chain as a schema of its own, with its instance."""
    defs = {f"L{i}": {"allOf": [{"$ref": f"#/$defs/L{i + 1}"}], "unevaluatedProperties": False}
            for i in range(levels)}
    defs[f"L{levels}"] = {"properties": {"a": {"type": "integer"}}}
    schema = {"$schema": "https://json-schema.org/draft/2020-12/schema",
              "items": {"$ref": "#/$defs/L0"}, "$defs": defs}
    return schema, json.dumps([{"a": 1}] * items, separators=(",", ":"))


def dynamic(k):
    base = "https://bench.test/"

    def resource(name, level):
        r = {"$id": base + name, "$dynamicAnchor": "node"}
        if level < k:
            r["anyOf"] = [{"$ref": f"a{level + 1}"}, {"$ref": f"b{level + 1}"}]
        else:
            r["type"] = "object"
            r["properties"] = {"child": {"$dynamicRef": "#node"}}
        return r

    defs = {}
    for level in range(k + 1):
        defs[f"a{level}"] = resource(f"a{level}", level)
        defs[f"b{level}"] = resource(f"b{level}", level)
    schema = {"$schema": "https://json-schema.org/draft/2020-12/schema", "$id": base + "root",
              "anyOf": [{"$ref": "a0"}, {"$ref": "b0"}], "$defs": defs}
    return schema, json.dumps({"child": {"child": {}}})


def hub(n, items=100):
    defs = {"H": {"anyOf": [{"not": {"$ref": f"#/$defs/m{i}"}} for i in range(n + 1)]}}
    for i in range(n + 1):
        defs[f"m{i}"] = {"allOf": [{"$ref": "#/$defs/H"}, {"minimum": i}]}
    schema = {"$schema": "https://json-schema.org/draft/2020-12/schema", "$defs": defs,
              "type": "array", "items": {"$ref": "#/$defs/H"}}
    return schema, json.dumps([j * n // items for j in range(items)])


def pets16(plain, megabytes=16, subtypes=16):
    kind = {"kind": {"type": "string"}}
    pet = {"oneOf": [ref(f"Sub{i}") for i in range(subtypes)], "properties": kind}
    s = {"Pet": pet}
    for i in range(subtypes):
        own = {"properties": {"kind": {"const": f"sub{i}"}, f"marker_{i}": {"type": "integer"}},
               "required": [f"marker_{i}"]}
        s[f"Sub{i}"] = ({"properties": kind, "allOf": [own]} if plain else
                        {"allOf": [ref("Pet"), own]})
    one = [f'{{"kind": "sub{i}", "marker_{i}": 1, "name": "rex"}}' for i in range(subtypes)]
    per = sum(len(p) + 1 for p in one) / subtypes
    count = int(megabytes * (1 << 20) / per)
    body = "[" + ",".join(one[j % subtypes] for j in range(count)) + "]"
    return document(s, {"type": "array", "items": ref("Pet")}), body


def chain(items, levels=20):
    s = {f"f{i}": {"anyOf": [ref(f"f{i + 1}")] * 2} for i in range(levels)}
    s[f"f{levels}"] = {"type": "object", "required": ["a"],
                       "properties": {"a": {"type": "integer", "minimum": 0}}}
    body = "[" + ",".join('{"a": %d}' % (i % 7) for i in range(items)) + "]"
    return document(s, {"type": "array", "items": ref("f0")}, "3.0.3", "response"), body


# --- the cases ------------------------------------------------------------------------------

class Case:
    """One table: `run(build, scratch, timeout)` measures the case once on one build and returns
    its rows {row: seconds or text}, or raises Over when the time limit stopped it. `timed`: the
    rows whose sum decides whether a run was slow (all the rows in seconds when empty);
    `limit`: the time limit of one run, in multiples of --timeout; `rounds`: the rounds, in
    multiples of --rounds."""

    def __init__(self, name, title, run, series=None, size=(), timed=(), limit=1, rounds=1,
                 derive=None):
        self.name, self.title, self.run, self.series, self.size = name, title, run, series, size
        self.timed, self.limit, self.rounds = timed, limit, rounds
        # Rows computed from the rounds' best figures (differences), added before the table.
        self.derive = derive

    def slow(self, rows):
        return sum(v for k, v in rows.items() if isinstance(v, float) and
                   (not self.timed or k in self.timed)) > SLOW


class Over(Exception):
    """A run stopped at the time limit: what the child printed, and the rows read from it."""

    def __init__(self, stdout="", rows=None):
        super().__init__()
        self.stdout, self.rows = stdout, rows or {}


def run_child(command, timeout, **kwargs):
    """Runs a child; returns (stdout, stderr, seconds). Raises Over with what the child printed
    when it passes `timeout`, RuntimeError with its last lines when it fails."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             **kwargs)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, _ = child.communicate()
        raise Over(out)
    seconds = time.perf_counter() - start
    if child.returncode != 0:
        tail = (err or out).strip().splitlines()[-3:]
        raise RuntimeError(f"exit {child.returncode}: " + " | ".join(tail))
    return out, err, seconds


def peak_of(err):
    """The peak resident memory /usr/bin/time -f @@%M wrote last on stderr, as text."""
    m = re.search(r"@@(\d+)\s*$", err)
    return mb(int(m.group(1)) / 1024, sign="") if m else "?"


def record_case(name, title, make, where="request", series=None, size=()):
    def run(build, scratch, timeout):
        paths = scratch.get(name)
        if paths is None:
            doc, body = make()
            paths = (scratch["dir"] / f"{name}.json", scratch["dir"] / f"{name}.body")
            paths[0].write_text(json.dumps(doc))
            paths[1].write_text(body)
            scratch[name] = paths
        out, _, _ = run_child([build.python, "-c", RECORD_CHILD, str(paths[0]), str(paths[1]),
                            where], timeout)
        r = json.loads(out)
        rows = {"record": r["record"], "peak memory": mb(r["peak_mb"]),
                "map build": r["build"]}
        if r["problems"]:
            rows["problems"] = "; ".join(r["problems"])[:60]
        return rows
    return Case(name, title, run, series, size, timed=("record",))


def validator_case(name, title, make, operations, series=None, size=()):
    def run(build, scratch, timeout):
        paths = scratch.get(name)
        if paths is None:
            schema, instance = make()
            paths = (scratch["dir"] / f"{name}.schema.json", scratch["dir"] / f"{name}.json")
            paths[0].write_text(json.dumps(schema))
            paths[1].write_text(instance)
            scratch[name] = paths
        command = [str(build.driver()), str(paths[0]), str(paths[1]), ",".join(operations), "1"]
        rows = {}
        try:
            out, _, _ = run_child(command, timeout)
        except Over as over:
            for line in over.stdout.splitlines():
                add_phase(rows, json.loads(line))
            raise Over(over.stdout, rows)
        for line in out.splitlines():
            add_phase(rows, json.loads(line))
        return rows
    return Case(name, title, run, series, size)


def add_phase(rows, phase):
    name = phase["phase"]
    rows[name] = phase["seconds"]
    rows[f"{name} memory"] = mb(phase["peak_mb"])
    if name == "iter_errors":
        rows["errors listed"] = str(phase["count"])
    elif name == "evaluate":
        rows["output errors"] = str(phase["count"])
    if name != "compile":
        rows[f"{name} verdict"] = "valid" if phase["valid"] else "invalid"


def ring_case(k):
    def run(build, scratch, timeout):
        out, _, _ = run_child([build.python, str(RECORD_PY), "ring", str(k)], timeout)
        m = re.search(r"record ([\d.]+) s; peak memory \+(\d+) MB; R0/anyOf (.*)", out)
        if not m:
            raise RuntimeError(out.strip()[-80:])
        return {"record": float(m.group(1)), "peak memory": f"+{m.group(2)} MB",
                "R0/anyOf": m.group(3)}
    return Case(f"ring-{k}", f"ring {k:,}: record.py ring {k} (one record)", run, "ring", (k,),
                timed=("record",))


def fan_out_case():
    def run(build, scratch, timeout):
        out, err, _ = run_child(["/usr/bin/time", "-f", "@@%M", build.python,
                                 str(HERE / "fan_out_bench.py")], timeout, cwd=ROOT)
        rows = {"once": float("inf"), "record process peak": peak_of(err)}
        for line in out.splitlines():
            m = re.match(r"(chain\s+\d+ items|wide\s+K=\d+\s+\d+ items):\s+(.*)", line)
            if m:
                rows["record " + re.sub(r"\s+", " ", m.group(1))] = re.sub(r"\s+", " ",
                                                                          m.group(2))
        program = build.program("tessaly_fan_out_bench")
        if program is None:
            rows["validator"] = "no tessaly_fan_out_bench"
            return rows
        out, err, _ = run_child(
            ["/usr/bin/time", "-f", "@@%M", str(program), "--benchmark_filter=BM_(Chain|Wide)",
             "--benchmark_min_time=0.2", "--benchmark_format=json"], timeout)
        for b in json.loads(out)["benchmarks"]:
            rows["validator " + b["name"].replace("BM_", "")] = (
                f"{b['real_time']:.2f} {b.get('time_unit', 'ms')}")
        rows["validator process peak"] = peak_of(err)
        return rows
    # Each program takes the best of its own repeats: one run, with a longer limit.
    return Case("fan-out", "bench/python/fan_out_bench.py (record) and tessaly_fan_out_bench "
                "BM_Chain*/BM_Wide* (validator)", run, timed=("once",), limit=4)


def demo_case():
    def run(build, scratch, timeout):
        folder = scratch.get("demo")
        if folder is None:
            folder = scratch["dir"] / "demo" / "bookshelf"
            shutil.copytree(ROOT / "demo" / "bookshelf", folder,
                            ignore=shutil.ignore_patterns("__pycache__"))
            scratch["demo"] = folder
        rows = {}
        for mode in ("tracked", "untracked"):
            out, _, _ = run_child([build.python, "-c", DEMO_CHILD, str(folder), mode], timeout,
                               cwd=folder.parent.parent)
            r = json.loads(out.rsplit("@@", 1)[1])
            if mode == "tracked":
                rows["tests, map attached"] = r["tests"]
                rows["reports at the end"] = r["finish"]
                rows["whole session"] = r["session"]
                rows["tests run / exit"] = f"{r['count']} / {r['status']}"
            else:
                rows["tests, no map"] = r["tests"]
        return rows

    def derive(rows):
        if "tests, map attached" in rows and "tests, no map" in rows:
            rows["recording (difference)"] = rows["tests, map attached"] - rows["tests, no map"]
    # The recording is a few milliseconds of a test loop of about 100: more rounds.
    return Case("demo", "demo/bookshelf test suite (Flask), one process", run,
                timed=("tests, map attached",), rounds=3, derive=derive)


def stripe_case():
    def run(build, scratch, timeout):
        out, _, _ = run_child([build.python, "-c", EXCHANGE_CHILD,
                            str(SHARED / "openapi-samples" / "stripe.com.json"),
                            str(SHARED / "repro" / "layout-dependent-counts" / "exchange.json"),
                            "10"], timeout)
        r = json.loads(out)
        return {"map build": r["build"], "first record": r["first"],
                "later record (best of 10)": r["later"], "peak memory": mb(r["peak_mb"])}
    return Case("stripe", "Stripe: the 30 KB exchange into stripe.com.json", run,
                timed=("first record",))


def all_cases():
    for levels in (8, 12, 16, 20):
        for items in (200, 2000):
            yield record_case(
                f"unevaluated-allOf-{levels}-{items}",
                f"unevaluated allOf: {levels} levels x {items:,} items (record)",
                lambda levels=levels, items=items: unevaluated("allOf", levels, items),
                series="unevaluated-allOf", size=(levels, items))
    for family in ("anyOf", "oneOf", "items"):
        for items in (200, 2000):
            label = "unevaluatedItems" if family == "items" else family
            yield record_case(
                f"unevaluated-{family}-12-{items}",
                f"unevaluated {label}: 12 levels x {items:,} items (record)",
                lambda family=family, items=items: unevaluated(family, 12, items),
                series=f"unevaluated-{family}", size=(12, items))
    for levels in (16, 64, 128):
        yield record_case(
            f"unevaluated-dependentSchemas-{levels}-2000",
            f"unevaluated dependentSchemas: {levels} levels x 2,000 items (record)",
            lambda levels=levels: unevaluated("dependentSchemas", levels, 2000),
            series="unevaluated-dependentSchemas", size=(levels, 2000))
    for items in (10000, 20000):
        yield validator_case(f"evaluate-unevaluated-40-{items}",
                             f"evaluate: 40 unevaluated levels x {items:,} items (validator)",
                             lambda items=items: unevaluated_schema(40, items), ["evaluate"],
                             "evaluate-unevaluated", (40, items))
    for k in range(4, 9):
        yield validator_case(f"dynamic-{k}", f"dynamic scopes K = {k} (validator)",
                             lambda k=k: dynamic(k), ["is_valid"], "dynamic", (k,))
    for k in (1000, 10000):
        yield ring_case(k)
    for n in (1000, 10000):
        yield validator_case(f"hub-{n}", f"hub N = {n:,}, 100 items (validator)",
                             lambda n=n: hub(n), ["iter_errors", "evaluate"], "hub", (n,))
    yield record_case("pets16", "pets: 16 subtypes over a 16 MB body, with the cycle (record)",
                      lambda: pets16(False))
    yield record_case("pets16-plain", "pets: 16 subtypes over a 16 MB body, no cycle (record)",
                      lambda: pets16(True))
    yield record_case("chain-1M", "chain: 1,000,000 items x 20 levels of anyOf (record)",
                      lambda: chain(1_000_000), where="response")
    yield fan_out_case()
    yield demo_case()
    yield stripe_case()


# --- output ---------------------------------------------------------------------------------

def mb(value, sign="+"):
    return f"{sign}{value:.0f} MB" if value >= 10 else f"{sign}{value:.1f} MB"


def seconds_text(s):
    if s >= 10:
        return f"{s:.1f} s"
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 0.01:
        return f"{s * 1e3:.0f} ms"
    return f"{s * 1e3:.2f} ms"


def merge(best, rows):
    """Keeps the least time and the largest memory of the rounds."""
    for key, value in rows.items():
        old = best.get(key)
        if isinstance(value, float):
            best[key] = value if old is None or not isinstance(old, float) else min(old, value)
        elif key.endswith("memory") and isinstance(old, str) and old.startswith("+"):
            best[key] = max(old, value, key=lambda t: float(t.strip("+ MB")))
        else:
            best[key] = value


def show(case, builds, results):
    print(f"\n== {case.name}: {case.title}", flush=False)
    rows = []
    for b in builds:
        for key in results[b.label]["rows"]:
            if key not in rows:
                rows.append(key)
    table = []
    for key in rows:
        cells = []
        for b in builds:
            r = results[b.label]
            value = r["rows"].get(key)
            if isinstance(value, float):
                cells.append(seconds_text(value))
            elif value is not None:
                cells.append(str(value))
            elif r.get("error"):
                cells.append("failed")
            else:
                cells.append("-")
        table.append(cells)
    width = max([len(r) for r in rows] + [8])
    cols = [max([14, len(b.label)] + [len(cells[i]) for cells in table])
            for i, b in enumerate(builds)]
    print(" " * width + "  " + "  ".join(b.label.rjust(c) for b, c in zip(builds, cols)))
    for key, cells in zip(rows, table):
        print(key.ljust(width) + "  " + "  ".join(c.rjust(w) for c, w in zip(cells, cols)))
    for b in builds:
        r = results[b.label]
        if r.get("error"):
            print(f"  {b.label}: {r['error']}")
    runs = ", ".join(f"{b.label} {results[b.label]['runs']}" for b in builds)
    print(f"  (runs: {runs})", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python", action="append", required=True, metavar="LABEL=PYTHON")
    parser.add_argument("--cases", default="", help="comma-separated names or their beginnings")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    builds = []
    for spec in args.python:
        label, sep, python = spec.partition("=")
        if not sep:
            label, python = pathlib.Path(spec).parent.parent.parent.name, spec
        builds.append(Build(label, python))
    take = selection(parser, "--cases", args.cases, [case.name for case in all_cases()])
    over = {b.label: [] for b in builds}  # (series, size) stopped by the limit
    failures = Failures()
    started = time.perf_counter()
    print(f"frame_edges_bench: {', '.join(f'{b.label}={b.python}' for b in builds)}; "
          f"{args.rounds} rounds, limit {args.timeout:.0f} s per run; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory(prefix="frame-edges-") as tmp:
        scratch = {"dir": pathlib.Path(tmp)}
        for case in all_cases():
            if not take(case.name):
                continue
            results = {b.label: {"rows": {}, "runs": 0, "done": False} for b in builds}
            cap = f"> {args.timeout * case.limit:g} s"
            for b in builds:
                if case.series and any(series == case.series and
                                       all(x <= y for x, y in zip(size, case.size))
                                       for series, size in over[b.label]):
                    results[b.label].update(done=True)
                    results[b.label]["rows"][STOPPED] = f"{cap} (skipped)"
            for _ in range(args.rounds * case.rounds):
                for b in builds:
                    r = results[b.label]
                    if r["done"]:
                        continue
                    try:
                        rows = case.run(b, scratch, args.timeout * case.limit)
                    except Over as stop:
                        merge(r["rows"], stop.rows)
                        r["rows"][STOPPED] = cap
                        r["done"] = True
                        if case.series:
                            over[b.label].append((case.series, case.size))
                        continue
                    except Exception as error:  # reported in the table, the run goes on
                        r.update(error=str(error)[:200], done=True)
                        failures.note(f"{case.name} ({b.label})", error)
                        continue
                    finally:
                        r["runs"] += 1
                    if case.slow(rows):
                        r["done"] = True
                    rows.pop("once", None)
                    merge(r["rows"], rows)
            if case.derive:
                for r in results.values():
                    case.derive(r["rows"])
            show(case, builds, results)
    print(f"\n(total {time.perf_counter() - started:.0f} s; load average "
          f"{os.getloadavg()[0]:.1f}, over 15 minutes {os.getloadavg()[2]:.1f})")
    failures.exit()


if __name__ == "__main__":
    main()
