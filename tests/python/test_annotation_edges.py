"""What `record` counts where annotations meet cycles and conditions: two schemas that reach each
other beside unevaluated keywords answer at once and count the value once (they looped for ever);
a dependent schema that refuses the value gives unevaluatedProperties no annotations, as a failing
allOf branch does; the condition of an `if` with neither `then` nor `else` counts the values it
sees while every other figure stays as without it; and a branch that never applies keeps its
keywords listed as missed, for good, unless a pointer names it."""

import json
import subprocess
import sys

import pytest

import quorvela
from documents import body_document, body_exchange as exchange

REF = "#/components/schemas/"


def figures(coverage):
    """(valid, invalid) of every keyword the report lists (those not yet covered both ways; not
    the `false` subschemas the lists name beside them)."""
    report = json.loads(coverage.generate_json_report())
    return {k["schema_path"].replace("/components/schemas/", ""): (k.get("valid", 0),
                                                                  k.get("invalid", 0))
            for op in report["operations"] for p in op.get("parameters", [])
            for k in p.get("keywords", []) if k["state"] != "refused"}


def recorded(schemas, body_schema, *bodies):
    coverage = quorvela.CoverageMap.from_dict(body_document(schemas, body_schema, "annotation edges"))
    for body in bodies:
        coverage.record(*exchange(body))
    return coverage


# d0 applies {$ref: d3} beside an unevaluated keyword, and d3 applies {$ref: d0} beside the same
# keyword, false: each keyword's walk asks the other's verdict on the value. No keyword names "c"
# (or the item), and inside the set the unevaluated keywords give no annotations, so d3's false
# refuses it, and d0 with it where d0 needs d3; as an if's holder d0 holds whatever its condition
# answers. (Both were accepted once: each keyword vouched for the other around the cycle.) d3's
# allOf is missed where d3 refuses: it is covered by a value its branches accept.
HANG_FORMS = {
    "oneOf": ("unevaluatedProperties", {"c": 1}, lambda inner: {"oneOf": [inner]},
              {"d0/oneOf": (0, 1), "d0/oneOf/0/$ref": (0, 1), "d3/allOf": (0, 0),
               "d3/allOf/0/$ref": (0, 1)}),
    "if": ("unevaluatedProperties", {"c": 1}, lambda inner: {"if": inner, "then": True},
           {"d0/if/$ref": (0, 1), "d3/allOf": (0, 0), "d3/allOf/0/$ref": (1, 0)}),
    "items": ("unevaluatedItems", [1], lambda inner: {"oneOf": [inner]},
              {"d0/oneOf": (0, 1), "d0/oneOf/0/$ref": (0, 1), "d3/allOf": (0, 0),
               "d3/allOf/0/$ref": (0, 1)}),
}

HANG_CHILD = """
import json, sys
sys.path[:0] = json.loads(sys.argv[1])
import test_annotation_edges as t
key, body, wrap, _ = t.HANG_FORMS[sys.argv[2]]
schemas = {"d0": wrap({"$ref": t.REF + "d3", key: {}}),
           "d3": {"allOf": [{"$ref": t.REF + "d0", key: False}]}}
print(json.dumps(sorted(t.figures(t.recorded(schemas, {"$ref": t.REF + "d0"}, body)).items())))
"""


@pytest.mark.parametrize("form", list(HANG_FORMS))
def test_schemas_that_reach_each_other_beside_unevaluated_keywords_count_the_value_once(form):
    # In a child process, so that a loop fails the test instead of stopping the suite.
    done = subprocess.run([sys.executable, "-c", HANG_CHILD, json.dumps(sys.path), form],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert dict((k, tuple(v)) for k, v in json.loads(done.stdout)) == HANG_FORMS[form][3]


RING_CHILD = """
import json, sys, time
sys.path[:0] = json.loads(sys.argv[1])
import test_annotation_edges as t
n = int(sys.argv[2])
schemas = {f"d{i}": {"oneOf": [{"$ref": f"{t.REF}d{(i + 1) % n}", "unevaluatedProperties": {}},
                               {"required": [f"a{i}"]}]} for i in range(n)}
print(json.dumps(sorted(t.figures(t.recorded(schemas, {"$ref": t.REF + "d0"}, {"c": 1})).items())))
"""


def test_a_ring_of_unevaluated_keywords_is_recorded_at_once():
    # 64 members: each walk asking the next member's branches both ways used to double the work
    # with every member. In a child, so that a runaway fails the test instead of stalling it.
    done = subprocess.run([sys.executable, "-c", RING_CHILD, json.dumps(sys.path), "64"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    got = dict((k, tuple(v)) for k, v in json.loads(done.stdout))
    assert {k: got[k] for k in ("d0/oneOf", "d0/oneOf/0/$ref", "d0/oneOf/1/required")} == {
        "d0/oneOf": (1, 0), "d0/oneOf/0/$ref": (1, 0), "d0/oneOf/1/required": (0, 1)}


@pytest.mark.parametrize("closing", ["allOf", "anyOf", "oneOf", "then"])
@pytest.mark.parametrize("key, refused", [("unevaluatedProperties", {"x": "s"}),
                                          ("unevaluatedItems", ["s"])])
def test_a_cycle_counts_the_same_wherever_it_closes(closing, key, refused):
    # A reaches B, which reaches A again on the value: closed at A's reference or inside one of
    # A's branches, the keyword applies its subschema to the member nothing else evaluated.
    inner = {"$ref": REF + "B", key: {"type": "integer"}}
    wrapped = {"then": {"if": True, "then": inner}}.get(closing, {closing: [inner]})
    for a in (inner, wrapped):
        got = figures(recorded({"A": a, "B": {"allOf": [{"$ref": REF + "A"}]}}, {"$ref": REF + "A"},
                               refused))
        own = {k.rsplit("/", 2)[-2] if k.endswith("/type") else k.rsplit("/", 1)[-1]: v
               for k, v in got.items() if k.startswith("A/")}
        assert own[key] == (0, 1) and own["$ref"] == (0, 1), got


@pytest.mark.parametrize("applies", ["dependentSchemas", "allOf"])
def test_a_refusing_dependent_schema_gives_no_annotations(applies):
    branch = {"properties": {"b": {"type": "string"}}}
    schema = {"type": "object", "unevaluatedProperties": {"type": "integer"},
              **({"dependentSchemas": {"a": branch}} if applies == "dependentSchemas"
                 else {"allOf": [branch]})}
    # Refused by the branch, both members are left to unevaluatedProperties; accepted, only 'a'.
    seen = "/unevaluatedProperties/type"
    assert figures(recorded({}, schema, {"a": 1, "b": 2}))[seen] == (2, 0)
    assert figures(recorded({}, schema, {"a": 1, "b": "x"}))[seen] == (1, 0)


def test_an_if_alone_counts_its_condition_and_nothing_else():
    others = {"type": "object", "properties": {"a": {"minimum": 0}}}
    condition = {"required": ["a"], "properties": {"a": {"type": "integer"}}}
    with_if = {**others, "if": condition}
    # The two values of the README: required took one each way (covered, so the report leaves it
    # out), and the condition's properties applied to the one with 'a'.
    counted = figures(recorded({}, with_if, {"a": 1}, {"b": 2}))
    assert "/if/required" not in counted
    assert counted["/if/properties"] == (1, 0)
    assert counted["/if/properties/a/type"] == (1, 0)
    assert figures(recorded({}, with_if, {"a": 1}))["/if/required"] == (1, 0)
    assert figures(recorded({}, with_if, {"b": 2}))["/if/required"] == (0, 1)
    violating = figures(recorded({}, with_if, {"a": -1.5}))
    assert violating["/if/properties/a/type"] == (0, 1)
    assert violating["/if/required"] == (1, 0)
    # Every other keyword counts as without the if, on values that conform and that violate.
    bodies = [{"a": 1}, {"b": 2}, {"a": -1.5}, {"a": "x"}]
    assert {k: v for k, v in figures(recorded({}, with_if, *bodies)).items()
            if not k.startswith("/if")} == figures(recorded({}, others, *bodies))


FIRST_REACH_CHILD = """
import json, sys
sys.path[:0] = json.loads(sys.argv[1])
import test_annotation_edges as t
schemas = {"d0": {"if": {"$ref": t.REF + "d1"}}, "d1": {"properties": {"a": {"pattern": "("}}}}
body_schema = {"anyOf": [{"$ref": t.REF + "d0"}, {"$ref": t.REF + "d1"}]}
coverage = t.recorded(schemas, body_schema, {"a": "x"})
print(json.dumps([p["message"] for p in json.loads(coverage.generate_json_report())["problems"]]))
"""


def test_a_component_first_reached_through_an_if_alone_keeps_its_load_problem():
    # d1 is reached first through the condition of d0's if alone, then through a plain reference:
    # its pattern is the load problem it is alone, and the record runs (it crashed on a target
    # left unbuilt). In a child process, so that a crash fails the test instead of ending the run.
    done = subprocess.run([sys.executable, "-c", FIRST_REACH_CHILD, json.dumps(sys.path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == [
        "request body application/json: pattern at /components/schemas/d1/properties/a/pattern "
        "is not checked (unclosed group at offset 0)"]


def test_an_if_alone_whose_condition_reaches_its_own_schema_counts_it_as_with_then():
    def node(then):
        return {"if": {"anyOf": [{"type": "string"}, {"$ref": REF + "Node"}]}, **then,
                "properties": {"kids": {"items": {"$ref": REF + "Node"}}}}

    bodies = ("x", 1, {"kids": ["y", 2]})
    alone = figures(recorded({"Node": node({})}, {"$ref": REF + "Node"}, *bodies))
    with_then = figures(recorded({"Node": node({"then": True})}, {"$ref": REF + "Node"}, *bodies))
    with_then.pop("Node/then", None)
    # Five values reach Node, each applied to the condition once; the type is covered both ways.
    assert alone["Node/if/anyOf"] == (5, 0)
    assert alone == with_then


@pytest.mark.parametrize("length, problem", [
    (100, None), (520, "Schema nesting is deeper than 512 levels")])
def test_a_chain_of_ifs_alone_meets_the_nesting_bound(length, problem):
    schemas = {f"c{i}": {"if": {"$ref": f"{REF}c{i + 1}"}} for i in range(length)}
    schemas[f"c{length}"] = {"type": "integer"}
    coverage = recorded(schemas, {"$ref": REF + "c0"}, 5)
    problems = [p["message"] for p in json.loads(coverage.generate_json_report()).get("problems", [])]
    if problem is None:
        assert problems == []
        assert figures(coverage)[f"c{length}/type"] == (1, 0)
    else:
        assert len(problems) == 1 and problems[0].endswith(problem), problems


SHAPES_CHILD = """
import json, sys
sys.path[:0] = json.loads(sys.argv[1])
import test_annotation_edges as t
shape, n = sys.argv[2], int(sys.argv[3])
ref = lambda i: {"$ref": f"{t.REF}d{i % n}"}
if shape == "dense":
    schemas = {f"d{i}": {"anyOf": [dict(ref(j), unevaluatedProperties={}) for j in range(n) if j != i]
                         + [{"required": [f"a{i}"]}]} for i in range(n)}
else:
    schemas = {f"d{i}": {"oneOf": [dict(ref(i + 1), unevaluatedProperties=False),
                                   dict(ref(i + 2), unevaluatedProperties={})]} for i in range(n)}
print(json.dumps(sorted(t.figures(t.recorded(schemas, ref(0), {"c": 1})).items())))
"""


@pytest.mark.parametrize("shape, n, key", [("dense", 16, "d0/anyOf"), ("chord", 9, "d0/oneOf"),
                                           ("chord", 64, "d0/oneOf")])
def test_unevaluated_keywords_on_dense_graphs_answer_once_per_place(shape, n, key):
    # Each member reads the others through branches beside unevaluated keywords: what a keyword
    # treats as evaluated is found once per place and value, so the record ends at once (16
    # schemas of 15 branches each once took hours), and a ring whose first branches never hold
    # accepts whatever its size (its answer once followed the ring's parity).
    done = subprocess.run([sys.executable, "-c", SHAPES_CHILD, json.dumps(sys.path), shape, str(n)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert dict((k, tuple(v)) for k, v in json.loads(done.stdout))[key] == (1, 0)


def test_every_unevaluated_keyword_of_a_ring_applies_its_subschema():
    # Inside the ring the unevaluated keywords give no annotations: each member's applies its
    # type to "note", which no keyword names.
    schemas = {f"S{i}": {"oneOf": [{"$ref": f"{REF}S{(i + 1) % 3}",
                                    "unevaluatedProperties": {"type": "integer"}},
                                   {"required": [f"s{i}"]}]} for i in range(3)}
    got = figures(recorded(schemas, {"$ref": REF + "S0"}, {"note": 1}))
    assert [got[f"S{i}/oneOf/0/unevaluatedProperties/type"] for i in range(3)] == [(1, 0)] * 3


@pytest.mark.parametrize("schemas, body_schema, body, expected", [
    # A condition leading back through targets trace is walking already.
    ({"d0": {"not": {"$ref": REF + "d1"}}, "d1": {"if": {"$ref": REF + "d2"}},
      "d2": {"oneOf": [{"$ref": REF + "d0"}]}},
     {"anyOf": [{"$ref": REF + "d2"}]}, None,
     {"d0/not/$ref": (1, 0), "d1/if/$ref": (0, 1), "d2/oneOf": (0, 1), "d2/oneOf/0/$ref": (0, 1)}),
    # A reference straight to the object holding the if: A is walked once, inside the condition.
    ({"A": {"allOf": [{"if": {"$ref": REF + "A"}, "minProperties": 1}], "type": "object",
            "properties": {"k": {"type": "integer"}}}},
     {"$ref": REF + "A/allOf/0"}, {"k": 1},
     {"A/type": (1, 0), "A/properties": (1, 0), "A/properties/k/type": (1, 0)}),
])
def test_an_if_alone_counts_each_keyword_once_where_its_condition_leads_back(
        schemas, body_schema, body, expected):
    got = figures(recorded(schemas, body_schema, body))
    assert {k: got.get(k) for k in expected} == expected


RLIMIT_CHILD = """
import json, resource, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
import test_annotation_edges as t
schemas = {f"d{i}": {"anyOf": [{"$ref": f"{t.REF}d{(i + 1) % 6}", "unevaluatedProperties": {}},
                               {"$ref": f"{t.REF}d{(i + 2) % 6}", "unevaluatedProperties": {}}]}
           for i in range(6)}
out = {}
def work():
    try:
        out["answer"] = t.figures(t.recorded(schemas, {"$ref": t.REF + "d0"}, {"c": 1}))["d0/anyOf"]
    except MemoryError:
        out["answer"] = "MemoryError"
mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + (6 << 20), resource.RLIM_INFINITY))
threading.stack_size(64 * 1024)
worker = threading.Thread(target=work)
worker.start()
worker.join()
print(json.dumps(out.get("answer")))
"""


def test_memory_running_out_in_a_small_thread_answers_or_raises():
    # With the address space a few MiB above what the process maps, a record in a 64 KiB thread
    # answers or raises MemoryError: never a signal (a failed allocation once unwound into a
    # null read).
    done = subprocess.run([sys.executable, "-c", RLIMIT_CHILD, json.dumps(sys.path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert json.loads(done.stdout) in ([1, 0], "MemoryError")



# A `then` or an `else` with no `if` beside it, and the branch a boolean `if` never takes, apply to
# no value: their keywords are listed as missed however many values come, so the body is never
# covered, which shows the document's author a dead branch. A pointer that names the branch applies
# it to what comes through the pointer.
@pytest.mark.parametrize("dead", [
    {"then": {"minimum": 1}}, {"else": {"minimum": 1}},
    {"if": False, "then": {"minimum": 1}}, {"if": True, "else": {"minimum": 1}},
], ids=["then-alone", "else-alone", "then-of-if-false", "else-of-if-true"])
def test_a_branch_that_never_applies_stays_missed(dead):
    branch = "then" if "then" in dead else "else"
    coverage = recorded({}, {"type": "integer", **dead}, 1, 0, 7, "s")
    body = json.loads(coverage.generate_json_report())["operations"][0]["parameters"][0]
    listed = [k for k in body["keywords"] if k["state"] != "refused"]
    assert listed == [{"schema_path": f"/{branch}/minimum", "state": "miss"}], body
    assert (body["coverage"]["covered"], body["coverage"]["total"]) == (1, 2), body
    assert json.loads(coverage.generate_json_report())["summary"]["parameters"]["covered"] == 0

    pointed = recorded({"D": {"type": "integer", **dead}}, {
        "type": "object", "properties": {"d": {"$ref": REF + "D"},
                                         "p": {"$ref": REF + "D/" + branch}}}, {"p": 0})
    assert figures(pointed)[f"D/{branch}/minimum"] == (0, 1)
