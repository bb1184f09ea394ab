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
