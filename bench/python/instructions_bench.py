"""Instructions of real work, counted by callgrind, beside other builds' in the same run: what
repeats from run to run where wall time on a shared machine does not.

    python bench/python/instructions_bench.py --build LABEL=CHECKOUT [--build LABEL=CHECKOUT ...]
        [--parts pairs,records] [--repeat N]

Each CHECKOUT is a folder built by scripts/setup.sh (its build/py with the benchmark programs and
its .venv with the module). The first build is the one the others are compared with.

Parts:
  pairs    the example pairs of GitHub's description (../shared/perf-documents), each schema with
           the example it gives: is_valid, validate, iter_errors and trace, steady (N calls per
           pair after one warm-up call, divided by N) and on the first call after compiling
           (tessaly_corpus_bench --profile).
  records  the 30 KB Stripe response of ../shared/repro/layout-dependent-counts recorded into the
           Stripe sample and into that folder's one-operation document, the first call after the
           map is built and the calls after it (the engine's recording alone, counted in a child
           that records once, and in one that records R + 1 times less that, divided by R), and a
           Flask app's test client recording one request, the same way. The build's own module
           (build/py/src/python, with its symbols) is the one loaded.

  flask    the bookshelf demo's Flask test client (tracking_bench.py's three requests: GET of the
           list of ten books, POST of a book, GET of one), per request after a warm-up one, with
           the cyclic collector off while the requests run: the whole request untracked, what
           tracking adds to it, and of that the wrapper's record (the reader and the engine:
           record_werkzeug_call) and the engine's alone (record_interaction), read from one
           callgrind profile of each run.

  rings    one record under each ring of walks_targets_bench.py (six forms at 8, 16 and 64
           members), the engine's recording alone.

  forms    form bodies, the engine's recording per call after the first: a conforming Stripe
           form body without bracketed names and one with them (POST /v1/customers into the
           Stripe sample), and a body whose first reading the schema accepts against the same
           shape read by a later branch of a oneOf of 2 and of 8 closed branches (each reading
           beyond the first costs one validation).

  closed   the 30 KB Stripe response of `records` recorded into the Stripe sample with every
           object schema closed (`additionalProperties: false` where a schema names properties and
           says nothing of other members): as it is, which the closed objects accept, and with a
           member no schema names added to every object of the body, each of which is then
           refused; the engine's recording, per call after the first.

Loads are bench/openapi/load_instructions.sh's (QV_LOAD_BASELINES for the other builds).
"""

import argparse
import gzip
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
# The shared data: $QV_SHARED_DIR, else ../shared beside the clone, as the tests read it.
SHARED = pathlib.Path(os.environ.get("QV_SHARED_DIR") or HERE.parents[2] / "shared")
sys.path.insert(0, str(HERE))
from exchange_bench import LOAD_EXCHANGE  # noqa: E402
from walks_targets_bench import RING_CHILD, RING_FORMS  # noqa: E402
from bench_runs import Failures, selection  # noqa: E402

PARTS = ("pairs", "records", "flask", "rings", "closed", "forms")

RECORD_CHILD = LOAD_EXCHANGE + r"""
import sys
import quorvela
document, exchange_path, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
request, response = load_exchange(exchange_path)
coverage = quorvela.CoverageMap.from_path(document)
for _ in range(calls):
    coverage.record(request, response)
"""

FLASK_CHILD = r"""
import sys
import flask
import quorvela
calls = int(sys.argv[1])
app = flask.Flask("bench")

@app.post("/pets")
def create():
    return flask.jsonify({"id": 7, **flask.request.get_json()}), 201

document = {"openapi": "3.1.0", "info": {"title": "pets", "version": "1"}, "paths": {"/pets": {
    "post": {"requestBody": {"content": {"application/json": {"schema": {
        "type": "object", "required": ["name"], "properties": {
            "name": {"type": "string", "minLength": 1}, "tag": {"type": "string"}}}}}},
             "responses": {"201": {"description": "made", "content": {"application/json": {
                 "schema": {"type": "object", "properties": {"id": {"type": "integer"}}}}}}}}}}}
coverage = quorvela.CoverageMap.from_dict(document)
client = app.test_client()
coverage.flask.track_client(client)
for _ in range(calls):
    client.post("/pets", json={"name": "Rex", "tag": "dog"})
"""


BOOKSHELF_CHILD = r"""
import gc, pathlib, sys
root, kind, tracked, calls = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
sys.path.insert(0, str(root / "bench" / "python"))
from tracking_bench import ROOT, bookshelf_client
from quorvela import CoverageMap
client = bookshelf_client()
if tracked:
    CoverageMap.from_path(ROOT / "demo" / "bookshelf" / "openapi.yaml").flask.track_client(client)
book = {"title": "Posted", "author": "Someone", "year": 2000, "tags": ["poetry"]}
call = {"list": lambda: client.get("/api/books"), "post": lambda: client.post("/api/books", json=book),
        "one": lambda: client.get("/api/books/1")}[kind]
# The cyclic collector runs when allocations since the last run pass its threshold: a run that
# allocates a little more (the tracked one, or another build's) would pay for a collection that
# the run it is compared with does not. The requests are counted without it.
gc.collect()
gc.disable()
for _ in range(calls):
    call()
"""

# The functions whose inclusive counts split a tracked Flask request: the wrapper's record of the
# finished exchange, and the engine's part of it.
FLASK_SPLIT = {"record": "record_werkzeug_call(", "engine": "record_interaction("}
BOOKSHELF_REQUESTS = {"list": "GET list (10)", "post": "POST JSON", "one": "GET one"}


def profile_counts(command, env, functions):
    """The total instructions of `command` and the inclusive counts of the functions whose
    names contain each of `functions` (a dict of label: name part), from one callgrind run."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                               *command], capture_output=True, text=True, env=env)
        if done.returncode != 0:
            raise RuntimeError(done.stderr[-2000:])
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                               str(out)], capture_output=True, text=True, check=True).stdout
    total = int(re.search(r"^\s*([\d,]+)\s.*PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
    counts = {}
    for label, name in functions.items():
        found = [int(m.group(1).replace(",", "")) for m in
                 re.finditer(r"^\s*([\d,]+)\s.*" + re.escape(name), text, re.M)]
        counts[label] = max(found, default=0)
    return total, counts


class Build:
    def __init__(self, label, checkout):
        self.label = label
        self.root = pathlib.Path(checkout).resolve()
        self.python = self.root / ".venv" / "bin" / "python"
        self.corpus_bench = self.root / "build" / "py" / "bench" / "tessaly" / "tessaly_corpus_bench"


def instructions(command, env=None, toggle=None, timeout=None):
    """The instructions callgrind counts for `command` (within `toggle` only, where given); None
    where it ran past `timeout` seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        extra = [] if toggle is None else ["--collect-atstart=no", f"--toggle-collect={toggle}"]
        try:
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                   *extra, *command], capture_output=True, text=True, env=env,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0:
            raise RuntimeError(done.stderr[-2000:])
        text = out.read_text(errors="replace")
        m = re.search(r"^summary:\s+(\d+)", text, re.M) or re.search(r"^totals:\s+(\d+)", text,
                                                                      re.M)
        return int(m.group(1))


def python_env(build):
    """The build's own unstripped module ahead of the installed one, so that callgrind counts
    the engine's recording by its name."""
    module = build.root / "build" / "py" / "src" / "python"
    return dict(os.environ, PYTHONHASHSEED="0", PYTHONPATH=str(module))


# The engine's recording of one exchange (the Python reader's work aside).
RECORDING = "*quorvela::core::recording::record_interaction*"


def branch_targets(value, out):
    """The names of the components that anyOf and oneOf branches of `value` refer to."""
    if isinstance(value, list):
        for item in value:
            branch_targets(item, out)
    elif isinstance(value, dict):
        for key in ("anyOf", "oneOf"):
            for branch in value.get(key, []) if isinstance(value.get(key), list) else []:
                if isinstance(branch, dict) and isinstance(branch.get("$ref"), str):
                    out.add(branch["$ref"].rsplit("/", 1)[-1])
        for item in value.values():
            branch_targets(item, out)
    return out


def closed_document(schema, open_names=frozenset(), name=None):
    """`schema` (a document or any part of it) with every object schema that names properties and
    says nothing of other members closed to them, but the components named in `open_names`
    themselves (`name`: the component `schema` is)."""
    if isinstance(schema, list):
        return [closed_document(item, open_names) for item in schema]
    if not isinstance(schema, dict):
        return schema
    out = {key: closed_document(value, open_names) for key, value in schema.items()}
    if isinstance(out.get("components"), dict) and isinstance(
            schema["components"].get("schemas"), dict):
        out["components"]["schemas"] = {
            key: closed_document(value, open_names, key)
            for key, value in schema["components"]["schemas"].items()}
    if (isinstance(out.get("properties"), dict) and "additionalProperties" not in out and
            "unevaluatedProperties" not in out and "patternProperties" not in out and
            name not in open_names):
        out["additionalProperties"] = False
    return out


def with_extra_members(value):
    """`value` with a member no schema names added to every object in it."""
    if isinstance(value, list):
        return [with_extra_members(item) for item in value]
    if isinstance(value, dict):
        return {**{key: with_extra_members(item) for key, item in value.items()},
                "zz_unnamed": 1}
    return value


def closed_files(tmp):
    """The closed Stripe document and the two exchanges: (document, passing, failing). The
    components that anyOf and oneOf branches name stay open themselves (what they hold is closed):
    the response fills such a member with the members of several of them, which no closed branch
    would accept."""
    sample = json.loads((SHARED / "openapi-samples" / "stripe.com.json").read_text())
    document = pathlib.Path(tmp) / "stripe-closed.json"
    document.write_text(json.dumps(closed_document(sample, branch_targets(sample, set()))))
    exchange = json.loads((SHARED / "repro" / "layout-dependent-counts" /
                           "exchange.json").read_text())
    passing = pathlib.Path(tmp) / "passing.json"
    passing.write_text(json.dumps(exchange))
    body = json.loads(exchange["response"]["body"])
    exchange["response"]["body"] = json.dumps(with_extra_members(body))
    failing = pathlib.Path(tmp) / "failing.json"
    failing.write_text(json.dumps(exchange))
    return document, passing, failing


def form_exchange(tmp, name, url, body):
    """An exchange file posting the form `body` to `url`, answered 200 with {}."""
    path = pathlib.Path(tmp) / f"{name}.json"
    path.write_text(json.dumps({
        "method": "POST", "url": url, "body": body,
        "headers": {"Content-Type": "application/x-www-form-urlencoded"},
        "response": {"status": 200, "headers": {"Content-Type": "application/json"},
                     "body": "{}"}}))
    return path


def branches_document(tmp, count):
    """A form body that is one of `count` closed branches, each declaring `n` with another type
    or another required member: the last branch declares `n` a text and requires `tag`."""
    branches = []
    for i in range(count - 1):
        branches.append({"type": "object", "additionalProperties": False, "required": [f"m{i}"],
                         "properties": {"n": {"type": "integer"}, f"m{i}": {"type": "integer"}}})
    branches.append({"type": "object", "additionalProperties": False, "required": ["tag"],
                     "properties": {"n": {"type": "string"}, "tag": {"type": "string"}}})
    document = {"openapi": "3.1.0", "info": {"title": "forms", "version": "1"}, "paths": {"/f": {
        "post": {"requestBody": {"content": {"application/x-www-form-urlencoded": {
            "schema": {"oneOf": branches}}}}, "responses": {"200": {"description": "ok"}}}}}}
    path = pathlib.Path(tmp) / f"branches-{count}.json"
    path.write_text(json.dumps(document))
    return path


def form_cases(tmp):
    """(row name, document, exchange) of the form part."""
    stripe = SHARED / "openapi-samples" / "stripe.com.json"
    customers = "https://api.stripe.com/v1/customers"
    cases = [
        ("Stripe form body, no bracketed names", stripe, form_exchange(
            tmp, "plain", customers, "name=Jenny%20Rosen&email=jenny%40example.com&"
            "description=A%20customer&balance=1200&phone=%2B15555550100&invoice_prefix=ABC")),
        ("Stripe form body, bracketed names", stripe, form_exchange(
            tmp, "brackets", customers, "name=Jenny%20Rosen&metadata%5Border_id%5D=6735&"
            "address%5Bcity%5D=Berlin&address%5Bline1%5D=Main%201&expand%5B%5D=tax")),
    ]
    for count in (2, 8):
        document = branches_document(tmp, count)
        cases.append((f"oneOf of {count}, read by its first reading", document,
                      form_exchange(tmp, f"first-{count}", "http://h/f", "n=5&m0=1")))
        cases.append((f"oneOf of {count}, read by its last branch", document,
                      form_exchange(tmp, f"last-{count}", "http://h/f", "n=5&tag=t")))
    return cases


def pairs_file(tmp):
    github = SHARED / "perf-documents" / "api.github.com.json.gz"
    folder = pathlib.Path(tmp) / "github"
    folder.mkdir()
    (folder / "api.github.com.json").write_bytes(gzip.open(github).read())
    pairs = pathlib.Path(tmp) / "pairs.json"
    with pairs.open("w") as out:
        subprocess.run([sys.executable, str(HERE.parent / "tessaly" / "corpus" /
                                            "make_openapi_pairs.py"), str(folder)],
                       stdout=out, check=True)
    return pairs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", required=True)
    parser.add_argument("--parts", default=",".join(PARTS))
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--forms", default=",".join(RING_FORMS),
                        help="the ring forms to count")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds a ring's count may take under callgrind")
    args = parser.parse_args()
    builds = [Build(*spec.split("=", 1)) for spec in args.build]
    # A part or form typed wrong would otherwise count nothing, or a ring of another form.
    part_taken = selection(parser, "--parts", args.parts, PARTS, kind="part")
    parts = [name for name in PARTS if part_taken(name)]
    form_taken = selection(parser, "--forms", args.forms, RING_FORMS, kind="form")
    forms = [name for name in RING_FORMS if form_taken(name)]
    rows = []  # (name, [count per build])
    failures = Failures(at_once=False)  # its row says so

    def counted(name, count):
        """count() of the row `name`, None with the row among the failures where it fails (a
        program that exits with an error, the shared data missing): the other rows still run."""
        try:
            return count()
        except (OSError, RuntimeError, subprocess.SubprocessError) as error:
            failures.note(name, error)
            print(f"{name}: failed: {failures.failed[name]}", flush=True)
            return None

    def row(name, counts):
        rows.append((name, counts))
        base = counts[0]
        cells = []
        for build, count in zip(builds, counts):
            if count is None:
                cells.append(f"{build.label} over {args.timeout:.0f} s")
            elif base is None or build is builds[0]:
                cells.append(f"{build.label} {count:,.0f}")
            else:
                cells.append(f"{build.label} {count:,.0f} ({(count / base - 1) * 100:+.2f} %)")
        print(f"{name}: " + "; ".join(cells), flush=True)

    with tempfile.TemporaryDirectory() as tmp:
        if "pairs" in parts:
            pairs = counted("GitHub pairs", lambda: pairs_file(tmp))
            for op in ("is_valid", "validate", "iter_errors", "trace") if pairs else ():
                for first in (False, True):
                    def count():
                        counts = []
                        for build in builds:
                            command = [str(build.corpus_bench), "--profile",
                                       "1" if first else str(args.repeat), "--op", op]
                            command += ["--first"] if first else []
                            counts.append(instructions(command + [str(pairs)],
                                                       toggle="*profiled_calls*") /
                                          (1 if first else args.repeat))
                        return counts
                    name = f"GitHub pairs {op} {'first call' if first else 'steady'}"
                    if (counts := counted(name, count)) is not None:
                        row(name, counts)
        if "records" in parts:
            exchange = SHARED / "repro" / "layout-dependent-counts" / "exchange.json"
            for document in (SHARED / "openapi-samples" / "stripe.com.json",
                             SHARED / "repro" / "layout-dependent-counts" /
                             "stripe-one-operation.json"):
                def count():
                    first, steady = [], []
                    for build in builds:
                        run = lambda calls: instructions(
                            [str(build.python), "-c", RECORD_CHILD, str(document), str(exchange),
                             str(calls)], env=python_env(build), toggle=RECORDING)
                        one, many = run(1), run(1 + args.repeat)
                        first.append(one)
                        steady.append((many - one) / args.repeat)
                    return first, steady
                name = f"Stripe 30 KB into {document.name}"
                if (counts := counted(name, count)) is not None:
                    row(f"{name} first call", counts[0])
                    row(f"{name} steady", counts[1])

            def count():
                flask = []
                for build in builds:
                    run = lambda calls: instructions([str(build.python), "-c", FLASK_CHILD,
                                                      str(calls)],
                                                     env=python_env(build), toggle=RECORDING)
                    flask.append((run(1 + args.repeat) - run(1)) / args.repeat)
                return flask
            name = "Flask client, one request recorded"
            if (counts := counted(name, count)) is not None:
                row(name, counts)
        if "flask" in parts:
            for kind, label in BOOKSHELF_REQUESTS.items():
                def count():
                    rows = {"untracked": [], "added": [], "record": [], "engine": []}
                    for build in builds:
                        def per_call(tracked):
                            runs = [profile_counts([str(build.python), "-c", BOOKSHELF_CHILD,
                                                    str(HERE.parents[1]), kind, tracked,
                                                    str(calls)], python_env(build), FLASK_SPLIT)
                                    for calls in (1, 1 + args.repeat)]
                            (total1, split1), (total2, split2) = runs
                            return ((total2 - total1) / args.repeat,
                                    {k: (split2[k] - split1[k]) / args.repeat for k in split1})
                        plain, _ = per_call("0")
                        tracked, split = per_call("1")
                        rows["untracked"].append(plain)
                        rows["added"].append(tracked - plain)
                        rows["record"].append(split["record"])
                        rows["engine"].append(split["engine"])
                    return rows
                name = f"Flask bookshelf {label}"
                if (counts := counted(name, count)) is not None:
                    row(f"{name}, request untracked", counts["untracked"])
                    row(f"{name}, added by tracking", counts["added"])
                    row(f"{name}, of which the wrapper's record", counts["record"])
                    row(f"{name}, of which the engine's", counts["engine"])
        if "closed" in parts:
            files = counted("closed Stripe", lambda: closed_files(tmp))
            for kind, exchange in (("passing", files[1]), ("failing", files[2])) if files else ():
                def count():
                    counts = []
                    for build in builds:
                        run = lambda calls: instructions(
                            [str(build.python), "-c", RECORD_CHILD, str(files[0]),
                             str(exchange), str(calls)], env=python_env(build), toggle=RECORDING)
                        counts.append((run(1 + args.repeat) - run(1)) / args.repeat)
                    return counts
                name = f"Stripe 30 KB into the closed sample, {kind}"
                if (counts := counted(name, count)) is not None:
                    row(name, counts)
        if "forms" in parts:
            for name, document, exchange in form_cases(tmp):
                def count():
                    counts = []
                    for build in builds:
                        run = lambda calls: instructions(
                            [str(build.python), "-c", RECORD_CHILD, str(document),
                             str(exchange), str(calls)], env=python_env(build), toggle=RECORDING)
                        counts.append((run(1 + args.repeat) - run(1)) / args.repeat)
                    return counts
                if (counts := counted(name, count)) is not None:
                    row(name, counts)
        if "rings" in parts:
            for form in forms:
                for n in (8, 16, 64):
                    name = f"ring {form} {n}"
                    counts = counted(name, lambda: [
                        instructions([str(build.python), "-c", RING_CHILD, form, str(n)],
                                     env=python_env(build), toggle=RECORDING,
                                     timeout=args.timeout)
                        for build in builds])
                    if counts is not None:
                        row(name, counts)
    failures.exit()


if __name__ == "__main__":
    main()
