"""Same document, same exchanges, same reports: the work is recorded in fresh processes that differ
in address layout (randomised and fixed), hash seed and allocation history, and the JSON (its time
fixed), Markdown and text reports must agree byte for byte. What a trace reports may follow only
the document and the exchanges, never where the values happen to sit in memory.

The cases: the shared reproduction of counts that followed the layout, the six sample documents
with exchanges made from their own schemas (synthetic_exchanges.py), and a document whose
references fan out, so that one body makes thousands of reference calls."""

import difflib
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import shared_dir
from synthetic_exchanges import exchanges_for

HERE = pathlib.Path(__file__).resolve().parent
RECORDER = HERE / "record_reports.py"
SAMPLES = ["apideck.com-crm.json", "discourse.local.yaml", "evetech.net.json",
           "opensuse.org-obs.json", "stripe.com.json", "vercel.com.json"]
REPRO = "layout-dependent-counts"
# The reproduction's one exchange goes wrong in about one layout in twelve. Recorded this many
# times, with the histories that keep a block between exchanges (record_reports.py), each copy of
# its body is read into a place of its own: one process tries as many layouts.
REPEATS = 16
FORMATS = ("json", "md", "txt")

# (name, fixed layout, PYTHONHASHSEED, history, order of the cases). Under a fixed layout two
# processes differ only by what they allocated before, so those variants tell the allocation
# history apart from the randomisation; "random" leaves the seed to the interpreter.
VARIANTS = [
    ("aslr-seed0-fresh", False, "0", "fresh", "forward"),
    ("aslr-seed1-other-kept", False, "1", "other-kept", "reversed"),
    ("aslr-random-allocations", False, "random", "allocations", "forward"),
    ("fixed-seed0-fresh", True, "0", "fresh", "forward"),
    ("fixed-seed0-allocations", True, "0", "allocations", "forward"),
    ("fixed-seed1-other-freed", True, "1", "other-freed", "reversed"),
]


# ------------------------------------------------------------------------------ the fan-out case


def fan_out_document(levels):
    """Each definition reaches the next twice, once through allOf and once through anyOf beside
    a string, so a value reaches the last by 2^levels paths; a list holds such values, and is
    checked against them twice, so every pair of (definition, item) is met again long after it
    was first judged."""
    def ref(i):
        return {"$ref": f"#/components/schemas/Level{i}"}

    schemas = {
        f"Level{i}": {"allOf": [ref(i + 1), {"anyOf": [ref(i + 1), {"type": "string"}]}]}
        for i in range(levels)
    }
    schemas[f"Level{levels}"] = {
        "anyOf": [
            {"type": "string"},
            {"type": "object", "required": ["n"],
             "properties": {"n": {"type": "integer", "minimum": 0}, "s": {"type": "string"}}},
        ]
    }
    schemas["Batch"] = {
        "allOf": [{"type": "array", "items": ref(0)}, {"type": "array", "items": ref(0)}]
    }
    json_body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Batch"}}}}
    return {
        "openapi": "3.0.3",
        "info": {"title": "Fan-out", "version": "1"},
        "servers": [{"url": "http://fan-out.test"}],
        "paths": {
            "/batches": {
                "get": {"responses": {"200": {"description": "a batch", **json_body}}},
                "post": {"requestBody": json_body,
                         "responses": {"201": {"description": "taken"}}},
            }
        },
        "components": {"schemas": schemas},
    }


def fan_out_exchanges(items):
    body = json.dumps([{"n": i, "s": "s" * (i % 5)} if i % 9 else "item %d" % i
                       for i in range(items)])
    json_type = {"Content-Type": "application/json"}
    return [
        {"method": "GET", "url": "http://fan-out.test/batches", "headers": {}, "body": None,
         "response": {"status": 200, "headers": json_type, "body": body}},
        {"method": "POST", "url": "http://fan-out.test/batches", "headers": json_type,
         "body": body, "response": {"status": 201, "headers": {}, "body": ""}},
    ]


# ------------------------------------------------------------------------------ running the cases


def read_document(path):
    if path.suffix in (".yaml", ".yml"):
        import yaml

        return yaml.safe_load(path.read_text())
    return json.loads(path.read_text())


def available_cases():
    """The cases whose inputs are here, and for each missing one why."""
    cases, missing = [], {}
    repro = shared_dir() / "repro" / REPRO
    if (repro / "exchange.json").is_file():
        cases.append({"name": REPRO, "document": str(repro / "stripe-one-operation.json"),
                      "exchanges": [json.loads((repro / "exchange.json").read_text())] * REPEATS})
    else:
        missing[REPRO] = f"the reproduction is not available at {repro}"
    samples = shared_dir() / "openapi-samples"
    for name in SAMPLES:
        path = samples / name
        if not path.is_file():
            missing[path.stem] = f"the OpenAPI samples are not available at {samples}"
            continue
        if path.suffix == ".yaml" and importlib.util.find_spec("yaml") is None:
            missing[path.stem] = "PyYAML is not installed"
            continue
        # Bodies of about 80 KB where the schemas allow: the larger the body, the more pairs of
        # (schema, value) a layout can confuse.
        cases.append({"name": path.stem, "document": str(path),
                      "exchanges": exchanges_for(read_document(path), budget=1000)})
    # 300 items through 20 levels: far more than a thousand reference calls in one body.
    cases.append({"name": "fan-out", "inline": fan_out_document(20),
                  "exchanges": fan_out_exchanges(300)})
    return cases, missing


def fixed_layout_prefix():
    """The command that turns address randomisation off, or why there is none."""
    setarch = shutil.which("setarch")
    if setarch is None:
        return None, "setarch is not installed"
    probe = subprocess.run([setarch, "-R", sys.executable, "-c", "pass"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return None, f"setarch -R refuses here: {probe.stderr.strip()}"
    return [setarch, "-R"], None


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Runs every variant once over all the cases, in parallel; returns why each missing case is
    missing, the output folder of each variant that ran and why the fixed-layout ones did not."""
    root = tmp_path_factory.mktemp("determinism")
    cases, missing = available_cases()
    job = root / "job.json"
    job.write_text(json.dumps({
        "cases": cases,
        "other": {"inline": fan_out_document(8), "exchanges": fan_out_exchanges(40)},
    }))
    prefix, no_fixed_layout = fixed_layout_prefix()
    children = {}
    for name, fixed, seed, history, order in VARIANTS:
        if fixed and prefix is None:
            continue
        command = (prefix if fixed else []) + [
            sys.executable, str(RECORDER), str(job), str(root / name), history, order]
        env = dict(os.environ, PYTHONHASHSEED=seed)
        children[name] = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True)
    outputs = {}
    for name, child in children.items():
        text, _ = child.communicate(timeout=600)
        assert child.returncode == 0, f"variant {name} failed:\n{text}"
        outputs[name] = root / name
    return {"missing": missing, "outputs": outputs,
            "no_fixed_layout": no_fixed_layout}


def first_difference(a, b, label_a, label_b, json_text, limit=40):
    if json_text:
        # The report is one line: compare it member by member.
        a, b = (json.dumps(json.loads(t), indent=1) for t in (a, b))
    diff = difflib.unified_diff(a.splitlines(), b.splitlines(), label_a, label_b, lineterm="", n=2)
    return "\n".join(line for _, line in zip(range(limit), diff))


# ------------------------------------------------------------------------------ tests


@pytest.mark.parametrize("case", [REPRO] + [pathlib.Path(s).stem for s in SAMPLES] + ["fan-out"])
def test_reports_do_not_depend_on_the_process(runs, case):
    if case in runs["missing"]:
        pytest.skip(runs["missing"][case])
    (reference, reference_dir), *others = runs["outputs"].items()
    failures = []
    for extension in FORMATS:
        file = f"{case}.{extension}"
        expected = (reference_dir / file).read_text()
        differing = [name for name, folder in others if (folder / file).read_text() != expected]
        if differing:
            shown = differing[0]
            failures.append(
                f"{file}: {', '.join(differing)} differ from {reference}\n"
                + first_difference(expected, (runs["outputs"][shown] / file).read_text(),
                                   reference, shown, extension == "json"))
    if failures:
        pytest.fail("\n\n".join(failures), pytrace=False)


def test_fixed_layouts_were_compared(runs):
    # The variants with randomisation off are what separates an allocation history from a
    # random layout; say so when this machine cannot run them.
    if runs["no_fixed_layout"]:
        pytest.skip(f"only randomised layouts were compared: {runs['no_fixed_layout']}")
    assert all(name in runs["outputs"] for name, *_ in VARIANTS)
