"""Values that a `false` subschema refused, recorded through a Flask test client: a response that
breaks `additionalProperties: false` or `items: false` and a request body that breaks
`unevaluatedProperties: false` keep their keyword figures (the slot is in no count), and every
report names the refusal, its body and its place."""

import json

import flask
import pytest

import quorvela

PET = {"type": "object", "properties": {"name": {"type": "string"}}}
DOCUMENT = {
    "openapi": "3.1.0", "info": {"title": "strict", "version": "1"},
    "paths": {
        "/pets": {
            "get": {"responses": {"200": {"description": "ok", "content": {"application/json": {
                "schema": {"type": "array", "items": {**PET, "additionalProperties": False}}}}}}},
            "post": {
                "requestBody": {"content": {"application/json": {"schema": {
                    **PET, "unevaluatedProperties": False}}}},
                "responses": {"201": {"description": "made"}}},
        },
        "/pairs": {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": {
                "type": "array", "prefixItems": [{"type": "integer"}], "items": False}}}}}}},
    },
}

# Where each report names the refusal: (operation, body, place, values refused).
EXPECTED = [
    ("GET /pets", "response 200 application/json", "/items/additionalProperties", 2),
    ("POST /pets", "request body application/json", "/unevaluatedProperties", 1),
    ("GET /pairs", "response 200 application/json", "/items", 1),
]


@pytest.fixture(scope="module")
def coverage():
    app = flask.Flask("strict")

    @app.get("/pets")
    def pets():
        # Two pets with members the schema does not allow (one with two of them), one without.
        return flask.jsonify([{"name": "a", "age": 3, "owner": "b"}, {"name": "c"}, {"tag": 1}])

    @app.post("/pets")
    def make():
        return flask.jsonify(flask.request.get_json()), 201

    @app.get("/pairs")
    def pairs():
        return flask.jsonify([1, 2])

    tracked = quorvela.CoverageMap.from_dict(DOCUMENT)
    client = app.test_client()
    tracked.flask.track_client(client)
    assert client.get("/pets").status_code == 200
    assert client.post("/pets", json={"name": "a", "colour": "red"}).status_code == 201
    assert client.get("/pairs").status_code == 200
    return tracked


def test_json_report_lists_the_slot_in_its_body_keywords(coverage):
    places = {place for _, _, place, _ in EXPECTED}
    for report in (coverage.build_json_report(), json.loads(coverage.generate_json_report())):
        found, others = [], []
        for op in report["operations"]:
            where = f'{op["method"]} {op["path"]}'
            parts = [("request body " + p["media_type"], p) for p in op.get("parameters", [])]
            parts += [(f'response {r["status"]} {b["media_type"]}', b)
                      for r in op.get("responses", []) for b in r.get("bodies", [])]
            for body, part in parts:
                for k in part.get("keywords", []):
                    if k["state"] == "refused":
                        assert k["valid"] == 0, k
                        found.append((where, body, k["schema_path"], k["invalid"]))
                    else:
                        others.append(k["schema_path"])
                assert "false_subschemas" not in part
        assert sorted(found) == sorted(EXPECTED)
        # The slots stay out of the keyword figures: no response keyword was violated, and no
        # other entry names a refusing place.
        assert report["summary"]["response_keywords"]["violated"] == 0
        assert not set(others) & places, others


def test_queries_never_name_a_refusal(coverage):
    places = {place for _, _, place, _ in EXPECTED}
    keywords = coverage.uncovered_keywords()
    assert keywords and not {k["schema_path"] for k in keywords} & places, keywords
    assert "refused" not in {k["state"] for k in keywords}
    gaps = coverage.coverage_gaps()
    assert not {g.get("schema_path") for g in gaps} & places, gaps
    # Every response keyword was reached and none violated, so a threshold of 100 holds.
    assert coverage.check_thresholds(response_keywords=100) == []


def test_markdown_text_and_html_name_each_refusal(coverage):
    markdown = coverage.generate_markdown_report()
    text = coverage.generate_text_report(width=200, colored=False)
    page = coverage.generate_html_report()
    assert "<summary>Refused by <code>false</code> subschemas (3)</summary>" in markdown
    assert "\n\nRefused by false subschemas (3):\n" in text
    assert "Refused by <code>false</code> subschemas (3)</summary>" in page
    for operation, body, place, refused in EXPECTED:
        message = f"{body}: {place} refused {refused} value" + ("s" if refused > 1 else "")
        assert f"- `{operation}`: {message}\n" in markdown
        assert f"\n    {operation}: {message}" in text
        assert json.dumps(message) in page  # in the page's data, built when the list opens
