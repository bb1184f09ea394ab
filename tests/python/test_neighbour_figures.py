"""No neighbour moves an operation's figures: every operation of a document, after the same
exchanges, gets the same report in the whole document, with its paths in their order and
reversed, as in a document that holds it alone (all components kept). A pointer that another
operation writes into a component's subschema makes that subschema a place of the document, and
schemas of one load share compiled components: a value must still count once on each line it
reaches, however many ways it came, whatever the other operations point into and whichever
operation was prepared first.

Compared for each operation: its JSON report entry and its row of the HTML report, with the
figures of every line (operation_figures.py).

Documents come from a seeded generator: components, some of them `false`, `true` or `{}`, whose
subschemas (`allOf`, `anyOf`, `oneOf`, `then`, `dependentSchemas`, `properties`, `items`, ...)
refer to `false` components or to one another, and operations whose request bodies, response
bodies and query parameters are references by name, pointers into components' subschemas, or
`allOf`s of both, so that a value reaches one place twice. The default seeds run in seconds;
QV_NEIGHBOUR_SWEEP=N runs N seeds from QV_NEIGHBOUR_SWEEP_FROM (0), printing what it compared:

  QV_NEIGHBOUR_SWEEP=500 .venv/bin/python -m pytest tests/python/test_neighbour_figures.py -k sweep -s
"""

import json
import os
import random

import pytest

from operation_figures import Comparison, figures

R = "#/components/schemas/"
SERVER = "http://api.test"


# ------------------------------------------------------------------------------ the generator

# Where a schema holds subschemas: keyword -> how its value holds them.
ONE, LIST, MAP = "one", "list", "map"
HOLDERS = {"allOf": LIST, "anyOf": LIST, "oneOf": LIST, "not": ONE, "if": ONE, "then": ONE,
           "else": ONE, "dependentSchemas": MAP, "properties": MAP, "items": ONE,
           "additionalProperties": ONE, "prefixItems": LIST, "contains": ONE}
NAMES = ("a", "b")


class Documents:
    """Random documents of one seed."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.names = [f"C{i}" for i in range(self.rng.randint(3, 6))]
        # At least one component refuses every value.
        self.false = set(self.rng.sample(self.names, self.rng.randint(1, 2)))

    def by_name(self, name=None):
        return {"$ref": R + (name or self.rng.choice(self.names))}

    def leaf(self):
        return self.rng.choice([
            {"type": "integer"}, {"type": "string", "maxLength": 2}, {"minimum": 1},
            {"required": ["a"]}, {"type": "object"}, {}, False, True])

    def subschema(self, depth):
        """A subschema: mostly a reference to a component (a `false` one often), else a schema
        in place."""
        roll = self.rng.random()
        if roll < 0.3:
            return self.by_name(self.rng.choice(sorted(self.false)))
        if roll < 0.55:
            return self.by_name()
        if roll < 0.7 or depth >= 2:
            return self.leaf()
        return self.schema(depth + 1)

    def schema(self, depth=0):
        """An object schema with two or three keywords that hold subschemas, and sometimes a value
        check."""
        out = {}
        for keyword in self.rng.sample(sorted(HOLDERS), self.rng.randint(2, 3)):
            shape = HOLDERS[keyword]
            if shape == ONE:
                out[keyword] = self.subschema(depth)
            elif shape == LIST:
                out[keyword] = [self.subschema(depth) for _ in range(self.rng.randint(1, 2))]
            else:
                out[keyword] = {name: self.subschema(depth)
                                for name in self.rng.sample(NAMES, self.rng.randint(1, 2))}
        if self.rng.random() < 0.3:
            out.update(self.rng.choice([{"type": "object"}, {"type": "array"}, {"minProperties": 1},
                                        {"required": ["b"]}]))
        return out

    def components(self):
        schemas = {}
        for name in self.names:
            if name in self.false:
                schemas[name] = False
            else:
                roll = self.rng.random()
                schemas[name] = True if roll < 0.05 else {} if roll < 0.1 else self.schema()
        return schemas

    @staticmethod
    def pointers(schemas):
        """Every subschema position inside the components, as a pointer."""
        found = []

        def walk(schema, pointer):
            if not isinstance(schema, dict) or "$ref" in schema:
                return
            for keyword, value in schema.items():
                shape = HOLDERS.get(keyword)
                if shape == ONE:
                    children = [(keyword, value)]
                elif shape == LIST and isinstance(value, list):
                    children = [(f"{keyword}/{i}", v) for i, v in enumerate(value)]
                elif shape == MAP and isinstance(value, dict):
                    children = [(f"{keyword}/{k}", v) for k, v in value.items()]
                else:
                    continue
                for step, child in children:
                    found.append(f"{pointer}/{step}")
                    walk(child, f"{pointer}/{step}")

        for name, schema in schemas.items():
            walk(schema, R + name)
        return found

    def operation_schema(self, pointers):
        """What a body or a parameter holds: a pointer into a component, a component by name, a
        pointer under a keyword in place, or an allOf of two references (so that a value reaches
        one place by two ways)."""
        pointer = lambda: {"$ref": self.rng.choice(pointers)} if pointers else self.by_name()
        reference = lambda: pointer() if self.rng.random() < 0.6 else self.by_name()
        roll = self.rng.random()
        if roll < 0.35:
            return pointer()
        if roll < 0.5:
            return self.by_name()
        if roll < 0.65:
            return {self.rng.choice(["items", "additionalProperties", "not"]): pointer()}
        if roll < 0.8:
            return {"properties": {self.rng.choice(NAMES): pointer()}}
        return {"allOf": [reference(), reference()]}

    def document(self):
        schemas = self.components()
        pointers = self.pointers(schemas)
        paths = {}
        for i in range(self.rng.randint(2, 4)):
            json_body = lambda: {"content": {"application/json": {
                "schema": self.operation_schema(pointers)}}}
            operation = {"responses": {"200": {"description": "ok", **json_body()}}}
            if self.rng.random() < 0.8:
                operation["requestBody"] = json_body()
            if self.rng.random() < 0.4:
                operation["parameters"] = [{"name": "q", "in": "query",
                                            "schema": self.operation_schema(pointers)}]
            paths[f"/o{i}"] = {"post": operation}
        return {"openapi": "3.1.0", "info": {"title": "neighbours", "version": "1"},
                "servers": [{"url": SERVER}], "paths": paths,
                "components": {"schemas": schemas}}

    def value(self, depth=0):
        """A value that meets the generated keywords: objects with the names the schemas use (so
        dependent schemas and properties apply), arrays, and scalars."""
        roll = self.rng.random()
        if depth < 3 and roll < 0.45:
            return {name: self.value(depth + 1)
                    for name in self.rng.sample(NAMES, self.rng.randint(0, 2))}
        if depth < 3 and roll < 0.6:
            return [self.value(depth + 1) for _ in range(self.rng.randint(0, 2))]
        return self.rng.choice([1, 0, "s", "long", True, None, 2.5])

    def exchanges(self, path, operation, count=3):
        out = []
        for _ in range(count):
            url = SERVER + path
            if "parameters" in operation:
                url += "?q=" + self.rng.choice(["1", "x", "a"])
            request = {"method": "POST", "url": url, "headers": {}, "body": None}
            if "requestBody" in operation:
                request["headers"] = {"Content-Type": "application/json"}
                request["body"] = json.dumps(self.value())
            request["response"] = {"status": 200,
                                   "headers": {"Content-Type": "application/json"},
                                   "body": json.dumps(self.value())}
            out.append(request)
        return out


def compare_seed(seed, comparison):
    documents = Documents(seed)
    document = documents.document()
    exchanges = [((path, "post"), documents.exchanges(path, item["post"]))
                 for path, item in document["paths"].items()]
    comparison.compare(f"seed {seed}", document, exchanges)


# ------------------------------------------------------------------------------ the tests

# The shape of the fault this test was written for, first: POST /o3's body reaches the `false` C0
# through allOf/0 and again through C1's dependentSchemas; /o2, never called, points into
# C1/dependentSchemas/a. Then the same through the other applicators, with `true` and `{}`, and
# with an /o2 that names C1 rather than pointing into it (C1 is then shared whole between them).
def neighbour_document(c0, holder, neighbour, never_called_first):
    c1 = {"dependentSchemas": {"a": {"$ref": R + "C0"}}} if holder == "dependentSchemas" else \
        {"then": {"$ref": R + "C0"}, "if": True} if holder == "then" else \
        {holder: [{"$ref": R + "C0"}]}
    into = {"dependentSchemas": "dependentSchemas/a", "then": "then"}.get(holder, holder + "/0")
    body = lambda schema: {"post": {
        "requestBody": {"content": {"application/json": {"schema": schema}}},
        "responses": {"200": {"description": "ok"}}}}
    o2 = {"items": {"$ref": R + "C1/" + into}} if neighbour == "pointer" else {"$ref": R + "C1"}
    paths = [("/o3", body({"allOf": [{"$ref": R + "C0"}, {"$ref": R + "C1"}]})), ("/o2", body(o2))]
    if never_called_first:
        paths.reverse()
    return {"openapi": "3.1.0", "info": {"title": "n", "version": "1"},
            "servers": [{"url": SERVER}], "paths": dict(paths),
            "components": {"schemas": {"C0": c0, "C1": c1}}}


@pytest.mark.parametrize("never_called_first", [False, True], ids=["o3-first", "o2-first"])
@pytest.mark.parametrize("neighbour", ["pointer", "by name"])
@pytest.mark.parametrize("holder", ["dependentSchemas", "allOf", "anyOf", "then"])
@pytest.mark.parametrize("c0", [False, True, {}], ids=["false", "true", "empty"])
def test_a_neighbour_that_is_never_called_moves_no_figure(c0, holder, neighbour,
                                                          never_called_first):
    document = neighbour_document(c0, holder, neighbour, never_called_first)
    exchanges = [{"method": "POST", "url": SERVER + "/o3",
                  "headers": {"Content-Type": "application/json"}, "body": json.dumps(body),
                  "response": {"status": 200, "headers": {}, "body": ""}}
                 for body in ({"a": {"a": 1}}, 1)]
    comparison = Comparison()
    comparison.compare("neighbour", document, [(("/o3", "post"), exchanges)])
    assert not comparison.differing, "\n".join(comparison.differing)
    if c0 is False:
        # Each value counts once on C0's line: the first reaches it twice, the second once.
        entry = figures(document, exchanges)[0][("POST", "/o3")]
        [body] = entry["parameters"]
        c0_line = [(k["state"], k["invalid"]) for k in body["keywords"]
                   if k["schema_path"] == "/components/schemas/C0"]
        assert c0_line == [("refused", 2)], body["keywords"]


SEEDS = range(12)


@pytest.mark.parametrize("seed", SEEDS)
def test_generated_operations_count_as_alone(seed):
    comparison = Comparison()
    compare_seed(seed, comparison)
    assert not comparison.differing, "\n".join(comparison.differing)


def test_sweep():
    count = int(os.environ.get("QV_NEIGHBOUR_SWEEP", "0"))
    if count == 0:
        pytest.skip("set QV_NEIGHBOUR_SWEEP=N to compare N more seeds")
    first = int(os.environ.get("QV_NEIGHBOUR_SWEEP_FROM", "0"))
    comparison = Comparison()
    failing = []
    for seed in range(first, first + count):
        before = len(comparison.differing)
        compare_seed(seed, comparison)
        if len(comparison.differing) > before:
            failing.append(seed)
    print(f"\nneighbour sweep, seeds {first}..{first + count - 1}: {comparison.summary()}, "
          f"failing seeds {failing[:50]}")
    assert not comparison.differing, "\n".join(comparison.differing[:40])
