"""An operation counts the same beside any neighbours: its report, after the same exchange, is the
one it gets in a document that holds it alone (same components). Schemas of one document share
compiled components, and a read-only or write-only strip depends on the whole schema (a flagged
property that a reference of the schema leads into stays), so what one schema prepared must never
change what another counts.

The shapes: two operations reach one component with a flagged `pin` (flagged itself, or through
its allOf); one of them also refers into `pin` and so keeps it. The exchange leaks `pin` where a
correct peer leaves it out, so every keyword under it and the component's
`additionalProperties: false` are reached. Then the same property over the sample documents,
with exchanges made from their own schemas."""

import json

import pytest

from conftest import shared_dir
from operation_figures import Comparison, alone
from quorvela_velunda import CoverageMap
from synthetic_exchanges import METHODS, Generator, body_schema, exchange_for, record_exchange
from test_determinism import SAMPLES, read_document

TIMESTAMP = 1700000000.0


def record(coverage, exchange):
    record_exchange(coverage, exchange, TIMESTAMP)


def reports(document, exchanges):
    """The operation reports of `document` after `exchanges`, by (METHOD, path)."""
    coverage = CoverageMap.from_dict(document)
    for exchange in exchanges:
        record(coverage, exchange)
    return {(op["method"], op["path"]): op for op in coverage.build_json_report()["operations"]}


# ------------------------------------------------------------------------------ the shapes


def ref(name):
    return {"$ref": "#/components/schemas/" + name}


PIN = {"$ref": "#/components/schemas/B/properties/pin"}
# How the first operation refers into `pin`. A property whose schema is that reference alone is
# flagged through it and goes, and then nothing is kept for it; one that holds it deeper stays,
# and so does `pin` in that operation's copy of B.
INTO_PIN = {
    "as a property": {"q": PIN},
    "inside a property": {"q": {"type": "array", "items": PIN}},
}


# How `pin` gets its flag: its own, or through its allOf branch's reference (then a strip must
# keep it for a reference into it, and pick the compile cache, exactly as for its own flag). With
# a reference of its own into itself, which keeps nothing: only the other operation's can.
PIN_FLAG = {
    "own": lambda flag: ({"type": "string", flag: True, "minLength": 4}, {}),
    "through allOf": lambda flag: ({"allOf": [ref("Secret")], "minLength": 4},
                                   {"Secret": {"type": "string", flag: True}}),
    "own, referring into itself": lambda flag: (
        {"type": "string", flag: True, "allOf": [
            {"minLength": 4},
            {"anyOf": [{"$ref": "#/components/schemas/B/properties/pin/allOf/0"}]}]}, {}),
}


def shape_document(flag, version, into_pin, reversed_paths, pin_flag="own"):
    pin, more = PIN_FLAG[pin_flag](flag)
    schemas = {
        "B": {"type": "object", "additionalProperties": False,
              "properties": {"pin": pin, "n": {"type": "integer"}}},
        "A": {"type": "object", "properties": {"b": ref("B")}},
        **more,
    }
    through_pin = {"allOf": [ref("A")], "properties": INTO_PIN[into_pin]}
    content = lambda schema: {"content": {"application/json": {"schema": schema}}}
    if flag == "writeOnly":  # responses lose write-only members
        method = "get"
        operation = lambda schema: {"responses": {"200": {"description": "ok", **content(schema)}}}
    else:  # requests lose read-only members
        method = "post"
        operation = lambda schema: {"requestBody": content(schema),
                                    "responses": {"200": {"description": "ok"}}}
    paths = [("/0", {method: operation(through_pin)}), ("/1", {method: operation(ref("A"))})]
    if reversed_paths:
        paths.reverse()
    return {"openapi": version, "info": {"title": "t", "version": "1"},
            "servers": [{"url": "http://api.test"}], "paths": dict(paths),
            "components": {"schemas": schemas}}, method


def shape_exchange(method, path):
    body = json.dumps({"b": {"pin": "123456", "n": 1}, "q": ["abcdef"]})
    json_type = {"Content-Type": "application/json"}
    if method == "get":
        return {"method": "GET", "url": "http://api.test" + path, "headers": {}, "body": None,
                "response": {"status": 200, "headers": json_type, "body": body}}
    return {"method": "POST", "url": "http://api.test" + path, "headers": json_type,
            "body": body, "response": {"status": 200, "headers": {}, "body": ""}}


@pytest.mark.parametrize("reversed_paths", [False, True], ids=["paths-0-1", "paths-1-0"])
@pytest.mark.parametrize("pin_flag", list(PIN_FLAG))
@pytest.mark.parametrize("into_pin", list(INTO_PIN))
@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("flag", ["writeOnly", "readOnly"])
def test_shared_component_counts_as_alone(flag, version, into_pin, pin_flag, reversed_paths):
    document, method = shape_document(flag, version, into_pin, reversed_paths, pin_flag)
    exchanges = [shape_exchange(method, path) for path in document["paths"]]
    together = reports(document, exchanges)
    for path, exchange in zip(document["paths"], exchanges):
        key = (method.upper(), path)
        assert together[key] == reports(alone(document, path, method), [exchange])[key], key
    # The operation that keeps `pin` traces it; the other counts its leak as a violation.
    counts = lambda path: together[(method.upper(), path)]["coverage"]
    if flag == "writeOnly":
        assert counts("/1")["response_keywords"]["violated"] > 0
        kept = into_pin == "inside a property"
        assert (counts("/0")["response_keywords"]["violated"] == 0) == kept


# ------------------------------------------------------------------------------ a cycle reached twice

# Cat: allOf [Pet, {required: [meow]}], Pet: oneOf [Cat]. `/either`'s body reaches Cat directly and
# through Pet, its neighbour's through Pet only. An edit rebuilds Cat for every schema (its `status`
# goes, or loses a member), while Pet, which no edit touches, is shared: the neighbour prepared
# first lends Pet compiled with its own copy of Cat, and `/either` must still walk one Cat, counting
# its body there once. The neighbour's path sorts before `/either` or after it.
CAT_STATUS = {
    "read-only": {"readOnly": True},
    "xml": {"xml": {"name": "state"}},
    "unreadable pattern": {"pattern": "(("},
}


def cycle_document(status, neighbour):
    cat = {"allOf": [ref("Pet"), {"required": ["meow"]}],
           "properties": {"status": {"type": "string", **CAT_STATUS[status]}}}
    bodies = {"/either": {"oneOf": [ref("Cat")]}}
    if neighbour:
        bodies[neighbour] = ref("Pet")
    operation = lambda schema: {"post": {
        "requestBody": {"content": {"application/json": {"schema": schema}}},
        "responses": {"200": {"description": "ok"}}}}
    return {"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
            "servers": [{"url": "http://api.test"}],
            "paths": {path: operation(bodies[path]) for path in sorted(bodies)},
            "components": {"schemas": {"Cat": cat, "Pet": {"oneOf": [ref("Cat")]}}}}


@pytest.mark.parametrize("neighbour", [None, "/base", "/zbase"],
                         ids=["alone", "neighbour-first", "neighbour-last"])
@pytest.mark.parametrize("status", list(CAT_STATUS))
def test_cycle_through_an_edited_component_counts_once(status, neighbour):
    document = cycle_document(status, neighbour)
    exchange = {"method": "POST", "url": "http://api.test/either",
                "headers": {"Content-Type": "application/json"}, "body": json.dumps({"meow": 1}),
                "response": {"status": 200, "headers": {}, "body": ""}}
    key = ("POST", "/either")
    either = reports(document, [exchange])[key]
    [body] = either["parameters"]
    sides = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0)) for k in body["keywords"]}
    assert sides["/components/schemas/Cat/allOf/1/required"] == (1, 0)
    if neighbour:
        assert either == reports(alone(document, "/either", "post"), [exchange])[key]


# ------------------------------------------------------------------------------ the samples

# Operations compared per sample, spread evenly over the document: every operation of the large
# ones would take minutes, most of it loading their components again for each one.
PER_SAMPLE = 24


def spread(items, count):
    if len(items) <= count:
        return items
    return [items[i * len(items) // count] for i in range(count)]


def sample_exchanges(document, path, method, seed):
    """A few exchanges of one operation: one made from its schemas, and where its request has a
    JSON body, the same request with an empty object and with the body's example, if any."""
    made = exchange_for(document, path, method, seed=seed, budget=300)
    out = [made]
    content_type = made["headers"].get("Content-Type", "")
    if made["body"] is None or "json" not in content_type:
        return out
    out.append({**made, "body": "{}"})
    generator = Generator(document, seed, 300)
    _, schema = body_schema(generator, document["paths"][path][method]["requestBody"])
    media = generator.resolve(document["paths"][path][method]["requestBody"])[0]["content"]
    example = next((m["example"] for m in media.values()
                    if isinstance(m, dict) and "example" in m), None)
    if example is None:
        example = generator.resolve(schema)[0].get("example")
    if example is not None:
        out.append({**made, "body": json.dumps(example)})
    return out


@pytest.mark.parametrize("sample", SAMPLES)
def test_sample_operations_count_as_alone(sample):
    path = shared_dir() / "openapi-samples" / sample
    if not path.is_file():
        pytest.skip(f"the OpenAPI samples are not available at {path.parent}")
    if path.suffix == ".yaml":
        pytest.importorskip("yaml")
    document = read_document(path)
    operations = [(p, m) for p, item in document["paths"].items() for m in item
                  if m in METHODS and isinstance(item[m], dict)]
    chosen = spread(operations, PER_SAMPLE)
    comparison = Comparison()
    comparison.compare(sample, document, [((p, m), sample_exchanges(document, p, m, n))
                                          for n, (p, m) in enumerate(chosen)])
    assert not comparison.differing, "\n".join(comparison.differing)
    assert comparison.operations >= len(chosen) * 3 // 4, \
        f"routed to other operations: {comparison.elsewhere}"
