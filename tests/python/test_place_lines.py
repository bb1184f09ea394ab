"""A place counts each value once on each of its lines, however the value came: a value that
reaches a property's schema, an item's schema or a branch only through a `$ref` by a JSON pointer
counts on that schema's own line and on its keywords, in the HTML viewer and in the JSON report,
as it would had it come in place; one that comes both ways counts once. Recorded through a Flask
test client, as a suite would."""

import json
import re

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


def viewer_lines(coverage, starts):
    """(valid, invalid) of every line of the viewers whose text starts with `starts`, or "blank"
    for a line that counted nothing, read from the page's data blocks."""
    html = coverage.generate_html_report()

    def block(name):
        m = re.search(r'<script[^>]*id="%s"[^>]*>' % name, html)
        return html[m.end():html.index("</script>", m.end())].split("\n")

    def parse(line):
        line = line.rstrip()
        return json.loads(line[:-1] if line.endswith(",") else line)

    rows, blocks = block("qv-rows"), block("qv-blocks")
    found = []

    def walk(node):
        if not isinstance(node, list):
            return
        if (len(node) >= 2 and isinstance(node[0], int) and isinstance(node[1], list)
                and all(isinstance(v, int) for v in node[1]) and len(node[1]) % 3 == 0):
            found.append((node[0], node[1]))
        for child in node:
            walk(child)

    for line in rows[1:]:
        if line.strip() not in ("", "]"):
            walk(parse(line))
    out = []
    for index, hits in found:
        texts = parse(blocks[index + 1])[0]
        counts = {hits[i]: (hits[i + 1], hits[i + 2]) for i in range(0, len(hits), 3)}
        out += [counts.get(k, "blank") for k, t in enumerate(texts) if t.strip().startswith(starts)]
    return out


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
