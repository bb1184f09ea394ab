"""A form-encoded or multipart body's own line counts as its JSON twin's: the schema's place line
(`{`) and its closing line count each body on the side of its verdict, whatever the media type.

A form body is always an object of texts, so its `"type": "object"` and its text fields' `type`
can never fail; a closed object still refuses a member it does not name, and its own line must
show that refusal rather than read as a line no value could fail. Recorded through a Flask test
client, as a suite would."""

import io
import json

import flask
import pytest

import quorvela
from test_place_lines import counted_parts, page_data

JSON = "application/json"
FORM = "application/x-www-form-urlencoded"
MULTIPART = "multipart/form-data"


def document(media, schema, components=None):
    return {"openapi": "3.1.0", "info": {"title": "forms", "version": "1"},
            "components": {"schemas": components or {}},
            "paths": {"/f": {"post": {
                "requestBody": {"content": {media: {"schema": schema}}},
                "responses": {"200": {"description": "ok"}}}}}}


def form_text(value):
    return value if isinstance(value, str) else json.dumps(value)


def send(client, media, body):
    """POST `body` as the media type gives it: JSON as it stands; a form as one field per member
    (an array member as repeated fields); multipart likewise, an object member as a JSON part."""
    if media == JSON:
        return client.post("/f", json=body)
    fields = {}
    for name, value in body.items():
        if isinstance(value, dict):
            assert media == MULTIPART, "a form-encoded field has no object reading"
            fields[name] = (io.BytesIO(json.dumps(value).encode()), name + ".json", JSON)
        elif isinstance(value, list):
            fields[name] = [form_text(v) for v in value]
        else:
            fields[name] = form_text(value)
    if media == MULTIPART:
        return client.post("/f", data=fields, content_type=MULTIPART)
    return client.post("/f", data=fields)


def recorded(media, schema, bodies, components=None):
    coverage = quorvela.CoverageMap.from_dict(document(media, schema, components))
    app = flask.Flask("forms")
    app.post("/f")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    for body in bodies:
        assert send(client, media, body).status_code == 200
    return coverage


def own_lines(coverage):
    """(valid, invalid) of the body viewer's first and last line ("blank" where it counts
    nothing)."""
    parts = counted_parts(coverage)
    assert len(parts) == 1, parts
    texts, counts = parts[0]
    assert texts[0].strip() == "{" and texts[-1].strip() == "}", texts
    return counts.get(0, "blank"), counts.get(len(texts) - 1, "blank")


def body_figures(coverage):
    """What the JSON report says of the body: each listed keyword's state and counts."""
    body = coverage.build_json_report()["operations"][0]["parameters"][0]
    return {(k["schema_path"], k["state"], k.get("valid"), k.get("invalid"))
            for k in body.get("keywords", [])}


def assert_figures_as_the_twins(form, twin):
    """The form body's JSON report lists what its twin's does, but for keywords a form's text can
    never fail (a `type` of "object" or "string", a `properties` of text fields): the twin lists
    them as partial, having seen no value fail them; the form as covered, so not at all."""
    only_twin = twin - form
    assert form - twin == set(), (form, twin)
    assert all(state == "partial" and not invalid for _, state, _, invalid in only_twin), only_twin


CLOSED = {"type": "object", "additionalProperties": False}
NAMED = {"type": "object", "properties": {"name": {"type": "string"}},
         "additionalProperties": False}
FALSE_PROPERTY = {"type": "object",
                  "properties": {"name": {"type": "string"}, "legacy": False}}
ACCEPTING = {"type": "object", "required": ["name"],
             "properties": {"name": {"type": "string"}, "age": {"type": "integer"}}}
NESTED = {"type": "object", "properties": {"address": {
    "type": "object", "properties": {"city": {"type": "string"}}, "additionalProperties": False}}}
TAGS = {"type": "object", "additionalProperties": False, "properties": {
    "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 2}}}


# In the first three, every keyword beneath the schema is a `type` a form's text cannot fail: only
# the `false` that refuses, which is no keyword, makes the form body refusable.
@pytest.mark.parametrize("schema, bodies, medias, expected", [
    (CLOSED, [{"zz": "1"}], (FORM, MULTIPART), (0, 1)),
    (NAMED, [{"name": "a"}, {"name": "a", "zz": "1"}], (FORM, MULTIPART), (1, 1)),
    (FALSE_PROPERTY, [{"legacy": "1"}, {"name": "a"}], (FORM, MULTIPART), (1, 1)),
    (ACCEPTING, [{"name": "a", "age": 3}], (FORM, MULTIPART), (1, 0)),
    # Not form-encoded: send() sends an object member as a JSON part, which a form-encoded
    # body has no way to (test_form_fields_declared sends it as bracketed names).
    (NESTED, [{"address": {"city": "x", "zip": "1"}}, {"address": {"city": "y"}}],
     (MULTIPART,), (1, 1)),
    (TAGS, [{"tags": ["a", "b"]}, {"tags": ["a", "b", "c"]}, {"tags": ["a"], "zz": "1"}],
     (FORM, MULTIPART), (1, 2)),
], ids=["closed-object", "closed-with-text-field", "false-property", "accepting", "nested-object",
        "array-field"])
def test_a_form_bodys_own_lines_count_as_its_json_twins(schema, bodies, medias, expected):
    twin = recorded(JSON, schema, bodies)
    assert own_lines(twin) == (expected, expected)
    for media in medias:
        coverage = recorded(media, schema, bodies)
        assert own_lines(coverage) == (expected, expected), media
        assert_figures_as_the_twins(body_figures(coverage), body_figures(twin))


def body_viewers(coverage):
    """Per request body viewer of the page, in page order: (media type, line texts, the cells
    without traffic, two a line: "0" a counter, "n" a side no value can reach; {line: (valid,
    invalid)} for the lines that counted)."""
    rows, blocks = page_data(coverage.generate_html_report())
    found = []
    for row in rows:
        media = None
        for child in row:
            if isinstance(child, list) and child[:2] == ["div", "op-item"]:
                name = child[2][2]
                media = name if "/" in name else None
            elif isinstance(child, list) and child and isinstance(child[0], int) and media:
                block, hits = child[3][0], child[3][1]
                texts, _, cells = blocks[block]
                counts = {hits[i]: (hits[i + 1], hits[i + 2]) for i in range(0, len(hits), 3)}
                found.append((media, texts, cells, counts))
                media = None
    return found


@pytest.fixture
def stripe(samples_dir):
    path = samples_dir / "stripe.com.json"
    if not path.is_file():
        pytest.skip(f"the Stripe document is not available at {path}")
    return path


def test_stripes_form_bodies_count_refusals_on_their_own_lines(stripe):
    coverage = quorvela.CoverageMap.from_path(str(stripe))
    # Every form body's own line can count a refused body: 236 of them (the GET and DELETE
    # operations' closed empty object) read as never refusing before.
    viewers = body_viewers(coverage)
    assert len(viewers) == 452
    assert {(media, texts[0]) for media, texts, _, _ in viewers} == {(FORM, "{"), (MULTIPART, "{")}
    assert [texts for _, texts, cells, _ in viewers if cells[:2] != "00"] == []

    app = flask.Flask("stripe")
    app.add_url_rule("/v1/<path:rest>", "any", lambda rest: ("", 200),
                     methods=["GET", "POST", "DELETE"])
    client = app.test_client()
    coverage.flask.track_client(client)
    client.get("/v1/account", data={"zz": "1"})
    client.delete("/v1/customers/cus_1", data={"expand": "x"})
    client.post("/v1/customers", data={"email": "a@b.test", "description": "d"})
    client.post("/v1/customers", data={"unknown_field": "1"})
    called = sorted(op["method"] + " " + op["path"]
                    for op in coverage.build_json_report()["operations"] if op["hits"])
    assert called == ["DELETE /v1/customers/{customer}", "GET /v1/account", "POST /v1/customers"]
    counted = [(counts.get(0, "blank"), counts.get(len(texts) - 1, "blank"))
               for _, texts, _, counts in body_viewers(coverage) if counts]
    # In page order: GET /v1/account, POST /v1/customers, DELETE /v1/customers/{customer}.
    assert counted == [((0, 1), (0, 1)), ((1, 1), (1, 1)), ((0, 1), (0, 1))]
