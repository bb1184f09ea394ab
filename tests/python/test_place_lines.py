"""A place counts each value once on each of its lines, however the value came: a value that
reaches a property's schema, an item's schema or a branch only through a `$ref` by a JSON pointer
counts on that schema's own line and on its keywords, in the HTML viewer and in the JSON report,
as it would had it come in place; one that comes both ways counts once. A pointer to a key that a
URI fragment holds only percent-encoded names it so, and one that writes the key as it stands is a
load problem that says how to write it. Recorded through a Flask test client, as a suite would."""

import copy
import json
import re
import urllib.parse

import flask
import pytest

import quorvela

R = "#/components/schemas/"


def document(schemas):
    return {
        "openapi": "3.1.0", "info": {"title": "place lines", "version": "1"},
        "paths": {"/v": {"post": {
            "requestBody": {"content": {"application/json": {"schema": {"$ref": R + "C"}}}},
            "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": schemas},
    }


def recorded(schemas, *bodies):
    coverage = quorvela.CoverageMap.from_dict(document(schemas))
    app = flask.Flask("places")
    app.post("/v")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    for body in bodies:
        client.post("/v", json=body)
    return coverage


def page_data(html):
    """The page's row details and line blocks as its script reads them: one JSON value per line
    of each data element, the blocks indexed from 0."""
    def block(name):
        m = re.search(r'<script[^>]*id="%s"[^>]*>' % name, html)
        return html[m.end():html.index("</script>", m.end())].split("\n")

    def parse(line):
        line = line.rstrip()
        return json.loads(line[:-1] if line.endswith(",") else line)

    rows = [parse(line) for line in block("qv-rows")[1:] if line.strip() not in ("", "]")]
    blocks = [parse(line) for line in block("qv-blocks")[1:] if line.strip() not in ("", "]")]
    return rows, blocks


def counted_parts(coverage):
    """Each viewer part of the page that holds counts, as (line texts, {line: (valid, invalid)}),
    read from the page's data blocks."""
    rows, blocks = page_data(coverage.generate_html_report())
    found = []

    def walk(node):
        if not isinstance(node, list):
            return
        if (len(node) >= 2 and isinstance(node[0], int) and isinstance(node[1], list)
                and all(isinstance(v, int) for v in node[1]) and len(node[1]) % 3 == 0):
            found.append((node[0], node[1]))
        for child in node:
            walk(child)

    for row in rows:
        walk(row)
    return [(blocks[index][0], {hits[i]: (hits[i + 1], hits[i + 2]) for i in range(0, len(hits), 3)})
            for index, hits in found]


def viewer_lines(coverage, starts):
    """(valid, invalid) of every line of the viewers whose text starts with `starts`, or "blank"
    for a line that counted nothing, read from the page's data blocks."""
    out = []
    for texts, counts in counted_parts(coverage):
        out += [counts.get(k, "blank") for k, t in enumerate(texts) if t.strip().startswith(starts)]
    return out


def viewer_parts(coverage):
    """Every viewer of the page as (kind, parts): kind "plain", "single", "multi" or "with";
    parts maps "own" (the schema's own lines, when shown) and each component shown, at the top
    or listed, to its line texts."""
    rows, blocks = page_data(coverage.generate_html_report())
    kinds = ("plain", "single", "multi", "with")
    found = []

    def walk(node):
        if not isinstance(node, list):
            return
        if (len(node) in (5, 6) and node[0] in (0, 1, 2, 3) and isinstance(node[1], int)
                and isinstance(node[3], list) and isinstance(node[4], list)):
            kind, _, _, top, components = node[:5]
            parts = {}
            if kind in (0, 3):
                parts["own"] = blocks[top[0]][0]
            else:
                components = [top] + components
                if len(node) == 6:
                    parts["own"] = blocks[node[5][0]][0]
            for c in components:
                parts[c[2]] = blocks[c[0]][0]
            found.append((kinds[kind], parts))
            return
        for child in node:
            walk(child)

    for row in rows:
        walk(row)
    return found


ORDER = {"type": "object", "required": ["id"], "properties": {
    "id": {"type": "integer"},
    "billing": {"type": "object", "properties": {"street": {"type": "string"}}}}}
INTO_ORDER = R + "Order/properties/billing"
INTO_BODY = "#/paths/~1w/post/requestBody/content/application~1json/schema/properties/q"


# Where a pointer's target shows, as the README says: a pointer into a component, from a component
# or from the schema's own lines, lists that component under its name with the target at its path
# and nothing of it the schema does not reach; a schema that is itself such a pointer is shown as
# it stands, the target nested under its "components" member; a pointer into another operation's
# body always nests the target under "paths" among the schema's own lines.
@pytest.mark.parametrize("body, x, kind, holders", [
    ({"$ref": INTO_ORDER}, None, "plain",
     {'"billing": {': ["own"], '"components": {': ["own"], '"id": {': []}),
    ({"$ref": R + "X"}, {"properties": {"b": {"$ref": INTO_ORDER}}}, "multi",
     {'"billing": {': ["Order"], '"components": {': [], '"id": {': []}),
    ({"type": "object", "properties": {"b": {"$ref": INTO_ORDER}}}, None, "with",
     {'"billing": {': ["Order"], '"components": {': [], '"id": {': []}),
    ({"$ref": R + "X"}, {"properties": {"b": {"$ref": INTO_BODY}}}, "single",
     {'"q": {': ["own"], '"paths": {': ["own"]}),
    ({"type": "object", "properties": {"b": {"$ref": INTO_BODY}}}, None, "plain",
     {'"q": {': ["own"], '"paths": {': ["own"]}),
])
def test_where_a_pointers_target_shows_in_the_viewer(body, x, kind, holders):
    schemas = {"Order": ORDER, **({"X": x} if x else {})}
    document = {
        "openapi": "3.1.0", "info": {"title": "pointers", "version": "1"},
        "paths": {path: {"post": {
            "requestBody": {"content": {"application/json": {"schema": schema}}},
            "responses": {"200": {"description": "ok"}}}} for path, schema in (
                ("/v", body),
                ("/w", {"type": "object", "properties": {"q": {"type": "string"}}}))},
        "components": {"schemas": schemas},
    }
    viewers = viewer_parts(quorvela.CoverageMap.from_dict(document))
    shown_kind, parts = viewers[0]
    assert shown_kind == kind, parts
    for line, expected in holders.items():
        held = [name for name, texts in parts.items()
                if any(t.strip().startswith(line) for t in texts)]
        assert held == expected, (line, parts)


T = {"type": "object", "properties": {"k": {"type": "string"}}}


@pytest.mark.parametrize("shape, line, bodies, expected", [
    # Reached only through the pointer.
    ({"type": "object", "properties": {"from": T, "to": {"$ref": R + "C/properties/from"}}},
     '"from": {', [{"to": {"k": "b"}}], [(1, 0)]),
    ({"type": "object", "properties": {"list": {"type": "array", "items": T},
                                       "to": {"$ref": R + "C/properties/list/items"}}},
     '"items": {', [{"to": {"k": "b"}}, {"to": 5}], [(1, 1)]),
    # In place for one value, through the pointer for another: two values.
    ({"type": "object", "properties": {"from": T, "to": {"$ref": R + "C/properties/from"}}},
     '"from": {', [{"from": {"k": "a"}, "to": 5}], [(1, 1)]),
])
def test_a_value_reached_through_a_pointer_counts_on_the_places_line(shape, line, bodies, expected):
    assert viewer_lines(recorded({"C": shape}, *bodies), line) == expected


def test_a_keyword_reached_only_through_a_pointer_is_covered():
    shape = {"type": "object", "properties": {
        "m": {"type": "object", "additionalProperties": {}},
        "to": {"$ref": R + "C/properties/m/additionalProperties"}}}
    coverage = recorded({"C": shape}, {"to": 1}, {"to": "x"})
    parameter = coverage.build_json_report()["operations"][0]["parameters"][0]
    listed = {k["schema_path"]: k["state"] for k in parameter.get("keywords", [])}
    assert "/components/schemas/C/properties/m/additionalProperties" not in listed, listed
    assert parameter["coverage"]["percent"] == 40.0


def test_items_of_one_type_reached_in_place_and_through_a_pointer_count_once():
    shape = {"items": {"type": "integer"}, "allOf": [{"items": {"$ref": R + "C/items"}}]}
    coverage = recorded({"C": shape}, [1, "x"])
    parameter = coverage.build_json_report()["operations"][0]["parameters"][0]
    counts = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
              for k in parameter.get("keywords", [])}
    # Covered keywords are not listed: one item each way covers `type`, each counted once.
    assert "/components/schemas/C/items/type" not in counts, counts
    coverage = recorded({"C": shape}, [1])
    parameter = coverage.build_json_report()["operations"][0]["parameters"][0]
    counts = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
              for k in parameter.get("keywords", [])}
    assert counts["/components/schemas/C/items/type"] == (1, 0), counts


def hierarchy_document(subtypes, pointers):
    """A strict base listing its subtypes beside `unevaluatedProperties: false`, each subtype
    holding an array of objects under the base, and `pointers` bodies reaching inside a subtype's
    array items by a pointer; the base is a body of its own too."""
    schemas = {"B": {"type": "object", "properties": {"id": {"type": "string"}},
                     "anyOf": [{"$ref": R + f"S{i}"} for i in range(subtypes)] + [True],
                     "unevaluatedProperties": False}}
    for i in range(subtypes):
        schemas[f"S{i}"] = {"allOf": [{"$ref": R + "B"}, {"properties": {f"p{i}": {
            "type": "array", "items": {"type": "object", "properties": {"v": {"$ref": R + "B"}}}}}}],
            "unevaluatedProperties": False}
    paths = {"/v": {"post": {"requestBody": {"content": {"application/json": {
        "schema": {"$ref": R + "B"}}}}, "responses": {"200": {"description": "ok"}}}}}
    for j in range(pointers):
        target = R + f"S{j % subtypes}/allOf/1/properties/p{j % subtypes}/items"
        schemas[f"X{j}"] = {"type": "object", "properties": {"x": {"$ref": target}}}
        paths[f"/x{j}"] = {"post": {"requestBody": {"content": {"application/json": {
            "schema": {"$ref": R + f"X{j}"}}}}, "responses": {"200": {"description": "ok"}}}}
    return {"openapi": "3.1.0", "info": {"title": "hierarchy", "version": "1"},
            "servers": [{"url": "http://api.test"}], "paths": paths,
            "components": {"schemas": schemas}}


# Schemas that reach a place by a pointer lend and borrow compiled components: each operation's
# report is the one it gets in a document that holds it alone.
def test_operations_reaching_places_count_as_alone():
    from test_operation_independence import alone, reports
    document = hierarchy_document(4, 6)

    def exchange(path, body):
        return {"method": "POST", "url": "http://api.test" + path,
                "headers": {"Content-Type": "application/json"}, "body": json.dumps(body),
                "response": {"status": 200, "headers": {}, "body": ""}}

    bodies = {"/v": {"id": "a", "p1": [{"v": {"id": "b"}}]},
              "/x0": {"x": {"v": {"id": "c", "p0": []}}},
              "/x5": {"x": {"v": {"id": 1}, "w": 2}}}
    exchanges = [exchange(path, body) for path, body in bodies.items()]
    together = reports(document, exchanges)
    for path, body in bodies.items():
        own = reports(alone(document, path, "post"), [exchange(path, body)])
        assert together[("POST", path)] == own[("POST", path)], path


# ---------------------------------------------------------------- one place, however it is named

BODY = "#/paths/~1q/post/requestBody/content/application~1json/schema"


def body_document(schema, schemas=None, response=None):
    """POST /q with `schema` as its JSON request body, or GET /q answering `response`'s schema."""
    if response is None:
        operation = {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}},
                              "responses": {"200": {"description": "ok"}}}}
    else:
        operation = {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": response}}}}}}
    return {"openapi": "3.1.0", "info": {"title": "spellings", "version": "1"},
            "paths": {"/q": operation}, "components": {"schemas": schemas or {}}}


def recorded_document(document, *bodies):
    """Each body sent to POST /q, or, for a GET /q, answered by it, through a Flask test client."""
    coverage = quorvela.CoverageMap.from_dict(document)
    app = flask.Flask("spellings")
    answers = list(bodies)
    app.add_url_rule("/q", "post", lambda: ("", 200), methods=["POST"])
    app.add_url_rule("/q", "get", lambda: flask.jsonify(answers.pop(0)), methods=["GET"])
    client = app.test_client()
    coverage.flask.track_client(client)
    get = "get" in document["paths"]["/q"]
    for body in bodies:
        client.get("/q") if get else client.post("/q", json=body)
    return coverage


def descriptor(coverage):
    operation = coverage.build_json_report()["operations"][0]
    if operation.get("parameters"):
        return operation["parameters"][0]
    return operation["responses"][0]["bodies"][0]


def keyword_figures(coverage, ending):
    """The keyword total and the (state, valid, invalid) of each listed keyword whose path ends
    with `ending` (the part after the schema's own prefix, "$dynamicRef" read as "$ref")."""
    part = descriptor(coverage)
    listed = [(k["state"], k.get("valid"), k.get("invalid")) for k in part.get("keywords", [])
              if k["schema_path"].replace("$dynamicRef", "$ref").endswith(ending)]
    return part["coverage"]["total"], listed


def root_line(coverage, marker):
    """(valid, invalid) of the first line of the viewer part whose lines hold `marker`."""
    for texts, counts in counted_parts(coverage):
        if any(marker in t for t in texts):
            return counts.get(0, "blank")
    raise AssertionError(f"no viewer part holds {marker}")


A = {"type": "integer", "minimum": 0}
RECURSIVE = {"type": "object", "properties": {"v": {"type": "integer"}}}
TREE = {"$id": "https://api.example/tree", "$dynamicAnchor": "node", "type": "object",
        "properties": {"value": {"type": "integer"},
                       "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}}
STRICT_TREE = {"$id": "https://api.example/strict", "$dynamicAnchor": "node",
               "$ref": R + "Tree", "unevaluatedProperties": False}


def pickup_schemas(dynamic):
    """A strict hierarchy whose subtype names its base by `$ref` or by `$dynamicRef` to the base's
    one dynamic anchor; the subtype requires the base's write-only `window`, which a response
    never carries."""
    base = {"type": "object", "properties": {"label": {"type": "string"}, "window": {"$ref": R + "Window"}},
            "anyOf": [{"$ref": R + "Request"}, True]}
    if dynamic:
        base["$dynamicAnchor"] = "d_pickup"
    return {"Pickup": base, "Window": {"type": "object", "writeOnly": True},
            "Request": {"allOf": [{"$dynamicRef": "#d_pickup"} if dynamic else {"$ref": R + "Pickup"}],
                        "required": ["label", "window"]}}


# Two ways to name one place, each read as the user reads it; `expected` is what both give.
# - A pointer into the body's own schema (as generators that share an inline subschema write it)
#   names that subschema, as the same pointer into a component does: one `minimum`, on its own
#   line, covered by the two values; one value that comes both ways counts once.
# - The root's own line counts every value that reached the root: the strict tree's children
#   through its dynamic anchor, or a recursive body's inner value through a pointer to the body.
# - `$ref` and a `$dynamicRef` that only one anchor can answer name one place, so the response's
#   strip of the write-only `window` leaves `required` alike: {"label": "a"} conforms.
@pytest.mark.parametrize("read, forms, bodies, expected", [
    (lambda c: keyword_figures(c, "/properties/a/minimum"), [
        body_document({"type": "object", "properties": {"a": A, "b": {"$ref": BODY + "/properties/a"}}}),
        body_document({"$ref": R + "O"}, {"O": {"type": "object", "properties": {
            "a": A, "b": {"$ref": R + "O/properties/a"}}}}),
    ], [{"a": 1, "b": -1}], (5, [])),
    (lambda c: keyword_figures(c, "/properties/a/minimum"), [
        body_document({"type": "object", "properties": {"a": A},
                       "allOf": [{"properties": {"a": {"$ref": BODY + "/properties/a"}}}]}),
        body_document({"$ref": R + "O"}, {"O": {"type": "object", "properties": {"a": A},
                       "allOf": [{"properties": {"a": {"$ref": R + "O/properties/a"}}}]}}),
    ], [{"a": 1}], (7, [("partial", 1, 0)])),
    (lambda c: viewer_lines(c, '"minimum"'), [
        body_document({"type": "object", "properties": {"a": A, "b": {"$ref": BODY + "/properties/a"}}}),
        body_document({"$ref": R + "O"}, {"O": {"type": "object", "properties": {
            "a": A, "b": {"$ref": R + "O/properties/a"}}}}),
    ], [{"a": 1, "b": -1}], [(1, 1)]),
    (lambda c: root_line(c, '"$id": "https://api.example/strict"'), [
        body_document(STRICT_TREE, {"Tree": TREE}),
    ], [{"value": 1, "children": [{"value": 2}, {"value": 3}]}], (3, 0)),
    (lambda c: root_line(c, '"v": {'), [
        body_document({**RECURSIVE, "properties": {**RECURSIVE["properties"], "next": {"$ref": BODY}}}),
        body_document({"$ref": R + "N"}, {"N": {**RECURSIVE, "properties": {
            **RECURSIVE["properties"], "next": {"$ref": R + "N"}}}}),
    ], [{"v": 1, "next": {"v": "x"}}], (0, 2)),
    (lambda c: keyword_figures(c, "/components/schemas/Request/required"), [
        body_document(None, pickup_schemas(False), response={"type": "array", "items": {"$ref": R + "Pickup"}}),
        body_document(None, pickup_schemas(True), response={"type": "array", "items": {"$ref": R + "Pickup"}}),
    ], [[{"label": "a"}, {}]], (10, [("mixed", 1, 1)])),
], ids=["pointer-into-the-body", "pointer-into-the-body-both-ways", "pointer-line",
        "dynamic-root-line", "pointer-root-line", "ref-or-dynamic-ref"])
def test_two_names_of_one_place_read_alike(read, forms, bodies, expected):
    for document in forms:
        assert read(recorded_document(document, *bodies)) == expected, document


# Small schemas of one text share their copy, but a pointer names a part of one body only: the
# body it points into reads it as its own part, the other body of the same text as a copy of that
# body's part, whichever comes first in the document.
@pytest.mark.parametrize("into", ["/q", "/r"])
def test_one_text_in_two_bodies_points_into_one_of_them(into):
    pointer = "#/paths/~1" + into[1:] + "/post/requestBody/content/application~1json/schema/properties/a"
    schema = {"properties": {"a": {"minimum": 0}, "b": {"$ref": pointer}}}
    operation = {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}},
                          "responses": {"200": {"description": "ok"}}}}
    document = {"openapi": "3.1.0", "info": {"title": "twins", "version": "1"},
                "paths": {"/q": operation, "/r": copy.deepcopy(operation)}}
    report = quorvela.CoverageMap.from_dict(document).build_json_report()
    lines = {op["path"]: sorted(k["schema_path"] for k in op["parameters"][0].get("keywords", []))
             for op in report["operations"]}
    own = ["/properties", "/properties/a/minimum", "/properties/b/$ref"]
    assert lines[into] == own, lines
    other = lines["/r" if into == "/q" else "/q"]
    assert other == sorted(own + [pointer[1:].replace("/properties/a", "/properties/a/minimum")]), lines


# A key a URI fragment cannot hold as it stands (a pattern under patternProperties, a path
# template's braces) is written percent-encoded in a pointer. Written as it stands, the reference
# is a load problem whose text goes on to name the encoded form of the character it stopped at;
# encoded, it names the subschema, whose keywords count under the key as the document spells it.
@pytest.mark.parametrize("key, stop, encoded", [
    ("^x-[a-z]+$", "^", "%5E"), ("x-[a-z]", "[", "%5B"), ("x]", "]", "%5D"), ("x y", " ", "%20"),
    ("{id}", "{", "%7B"),
])
def test_a_pointer_to_a_key_a_fragment_cannot_hold_asks_for_percent_encoding(key, stop, encoded):
    into = R + "X/patternProperties/"

    def pointing(written):
        return body_document({"type": "object", "properties": {"v": {"$ref": into + written}}},
                             {"X": {"type": "object", "patternProperties": {key: A}}})

    raw = quorvela.CoverageMap.from_dict(pointing(key)).build_json_report()
    assert [p["message"] for p in raw.get("problems", [])] == [
        "request body application/json: schema does not compile: Invalid URI reference "
        f"'{into + key}': unexpected character at index {len(into) + key.index(stop)} (a URI "
        f"fragment cannot hold this character as it is: write it percent-encoded: {encoded})"]

    coverage = recorded_document(pointing(urllib.parse.quote(key, safe="$+")), {"v": 1})
    assert coverage.build_json_report().get("problems", []) == []
    listed = {k["schema_path"]: (k["state"], k.get("valid"), k.get("invalid"))
              for k in descriptor(coverage)["keywords"]}
    for keyword in ("type", "minimum"):
        assert listed["/components/schemas/X/patternProperties/" + key + "/" + keyword] == (
            "partial", 1, 0), listed
