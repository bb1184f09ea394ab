"""A form-encoded or multipart body reads its fields as its schema declares them, wherever the
schema declares them at its root: its own `properties`, those of its `allOf` members, its `anyOf`
and `oneOf` branches, `then`, `else` and `dependentSchemas`, through references, and through
`patternProperties` and `additionalProperties`. A field admits what any of its declarations
admits; where they admit several readings of a body, the one the schema accepts is traced.
Bracketed names build nested members and items, and JSON fields and parts are read as JSON.
Sent as a suite would send it (through a Flask test client), a form value counts what the same
value sent as JSON counts: no keyword violated and no refusal listed that the JSON twin would not
have. A field becomes an array only where its declarations admit nothing but an array, or where
its name is sent more than once.

Lines no form value can fail (a text field's `type: string`, and the `anyOf` and `properties`
above it) read as cannot fail, a `false` beneath them failing without making them fail; a line
with a branch that constrains its text stays open; the body's own line counts as its JSON
twin's."""

import flask
import pytest

import quorvela
from test_form_body_lines import (FORM, JSON, MULTIPART, assert_figures_as_the_twins,
                                  body_figures, body_viewers, document, form_text, recorded,
                                  send)

R = "#/components/schemas/"
S = {"type": "string"}


def obj(properties, **more):
    return dict({"type": "object", "properties": properties}, **more)


ANIMALS = {
    "Cat": obj({"kind": {"const": "cat"}, "lives": {"type": "integer"}},
               additionalProperties=False),
    "Dog": obj({"kind": {"const": "dog"}, "name": S}, additionalProperties=False),
}
BASE = {"Base": obj({"id": {"type": "integer"}, "note": S}),
        "Form": {"allOf": [{"$ref": R + "Base"}, obj({"done": {"type": "boolean"}})]}}

# (id, schema, components, bodies): each body is sent as a form, as multipart and as JSON.
ROWS = [
    # Fields an allOf member declares, the body declaring none itself: 21 is a number, "1" a
    # text (it was read as the text "21" and the boolean true).
    ("allof-root", {"allOf": [obj({"count": {"type": "integer"}, "name": S})]}, None,
     [{"count": 21, "name": "1"}]),
    # A strict oneOf of two closed subtypes; the value is the first subtype.
    ("oneof-root", {"oneOf": [{"$ref": R + "Cat"}, {"$ref": R + "Dog"}]}, ANIMALS,
     [{"kind": "cat", "lives": 9}, {"kind": "dog", "name": "1"}]),
    ("anyof-root", {"anyOf": [obj({"a": {"type": "integer"}}), obj({"b": {"type": "boolean"}})]},
     None, [{"a": 1}, {"b": True}, {"a": 2, "b": False}]),
    # Through a chain of references, the body's own properties beside its members'.
    ("referenced-allof", {"$ref": R + "Form"}, BASE, [{"id": 1, "note": "0", "done": True}]),
    # A declaration that says nothing of its type leaves the others': "1" stays the number 1.
    ("redeclared-in-a-member",
     dict(obj({"n": {"type": "integer"}}), allOf=[{"properties": {"n": {"minimum": 0}}}]), None,
     [{"n": 1}]),
    # A field two branches declare differently: what either admits.
    ("branches-disagree",
     {"oneOf": [obj({"x": {"type": "integer"}}, required=["x"]),
                obj({"x": {"type": "boolean"}, "y": S}, required=["y"])]},
     None, [{"x": 5}, {"x": True, "y": "a"}]),
    # A text field whose anyOf holds a false branch: one value is one string, not ["a"].
    ("anyof-false-field", obj({"name": {"anyOf": [S, False]}}), None, [{"name": "a"}]),
    ("oneof-false-field", obj({"name": {"oneOf": [False, S]}}), None, [{"name": "a"}]),
    # A field whose schema admits an array without saying so: one value stays one value.
    ("open-field", obj({"f": {"not": {"type": "array"}}}), None, [{"f": "a"}]),
    # An array field sent twice collects both values, one sent once is an array of one.
    ("repeated-array", obj({"tags": {"type": "array", "items": S}}), None,
     [{"tags": ["a", "b"]}, {"tags": ["c"]}]),
    # The items of the branch that says the field is an array: "1" is a text, not true.
    ("array-branch-items",
     obj({"images": {"anyOf": [{"type": "array", "items": S}, {"type": "string", "enum": [""]}]}}),
     None, [{"images": ["1", "2"]}]),
]


@pytest.mark.parametrize("schema, components, bodies", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_a_form_value_counts_what_its_json_twin_counts(media, schema, components, bodies):
    twin = body_figures(recorded(JSON, schema, bodies, components))
    form = body_figures(recorded(media, schema, bodies, components))
    assert_figures_as_the_twins(form, twin)


def viewer(media, schema, bodies):
    """The body viewer's lines as (text, cells, counts)."""
    [(_, texts, cells, counts)] = body_viewers(recorded(media, schema, bodies))
    return [(text.strip(), cells[2 * i:2 * i + 2], counts.get(i)) for i, text in enumerate(texts)]


@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_lines_no_form_value_can_fail_read_as_cannot_fail(media):
    schema = obj({"name": {"anyOf": [S, False]}})
    lines = viewer(media, schema, [{"name": "a"}])
    twin = viewer(JSON, schema, [{"name": "a"}])
    # Each line counts what its twin's counts; "0n" is a counter and a side no value can reach.
    assert [counts for _, _, counts in lines] == [counts for _, _, counts in twin]
    cells = {text: cell for text, cell, _ in lines}
    assert cells['"properties": {'] == "0n"
    assert cells['"anyOf": ['] == "0n"
    assert cells['"type": "string"'] == "0n"
    assert cells["false"] == "n0"  # refuses every value, and did refuse the one it saw
    assert dict((text, counts) for text, _, counts in lines)["false"] == (0, 1)


@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_a_closed_body_still_counts_its_refusals_on_its_own_line(media):
    # The false that refuses a member is no branch: the body's own line can fail.
    schema = obj({"name": {"anyOf": [S, False]}}, additionalProperties=False)
    lines = viewer(media, schema, [{"name": "a"}, {"name": "a", "zz": "1"}])
    assert lines[0] == ("{", "00", (1, 1))
    assert {text: cell for text, cell, _ in lines}['"properties": {'] == "0n"


# ------------------------------------------------------------------ read as the schema declares

# Every place a body's schema declares a field, and every way a form sends a value: each row's
# JSON values are sent as their JSON twins, and as forms a client would make of them (bracketed
# names for nested members and items, a repeated name for a list of texts), urlencoded and
# multipart, and as multipart with each object a JSON part. The form counts nothing its twin
# does not.

I = {"type": "integer"}
N = {"type": "number"}
B = {"type": "boolean"}
FORM_BRACKETS = "form, bracketed names"
MULTIPART_BRACKETS = "multipart, bracketed names"


def form_pairs(name, value, top=True):
    """The (name, text) pairs a form client sends for one member: an object's members and an
    array's items under bracketed names, a list of texts at the top as a repeated name."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from form_pairs(f"{name}[{key}]", item, False)
    elif isinstance(value, list):
        scalars = all(not isinstance(item, (dict, list)) for item in value)
        for index, item in enumerate(value):
            place = name if top and scalars else f"{name}[]" if scalars else f"{name}[{index}]"
            yield from form_pairs(place, item, False)
    else:
        yield name, form_text(value)


def send_bracketed(client, media, body):
    from werkzeug.datastructures import MultiDict
    pairs = MultiDict([pair for name, value in body.items() for pair in form_pairs(name, value)])
    if media == MULTIPART_BRACKETS:
        return client.post("/f", data=pairs, content_type=MULTIPART)
    return client.post("/f", data=pairs)


def recorded_as(media, schema, bodies, components=None, encoding=None):
    """The coverage of `bodies` sent to a body of `schema` as `media` says."""
    content_media = {FORM_BRACKETS: FORM, MULTIPART_BRACKETS: MULTIPART}.get(media, media)
    doc = document(content_media, schema, components)
    if encoding and content_media != JSON:
        doc["paths"]["/f"]["post"]["requestBody"]["content"][content_media]["encoding"] = encoding
    coverage = quorvela.CoverageMap.from_dict(doc)
    app = flask.Flask("forms")
    app.post("/f")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    for body in bodies:
        if media in (FORM_BRACKETS, MULTIPART_BRACKETS):
            response = send_bracketed(client, media, body)
        else:
            response = send(client, media, body)
        assert response.status_code == 200
    return coverage


TWO = {"A": obj({"count": I}, additionalProperties=False, required=["count"]),
       "B": obj({"count": S, "tag": S}, additionalProperties=False, required=["tag"])}
ADDRESS = obj({"city": S, "line": obj({"n": I}, additionalProperties=False)},
              additionalProperties=False)

# (id, schema, components, bodies)
DECLARED = [
    # An integer and a number declared for one field: 3 is both.
    ("number-and-integer", dict(obj({"v": N}), allOf=[obj({"v": I})]), None, [{"v": 3}]),
    # A false beside a boolean takes nothing away: "true" is true.
    ("false-beside-typed", {"allOf": [obj({"a": B}), obj({"a": False})]}, None, [{"a": True}]),
    # A typeless branch adds nothing: "1" is 1.
    ("typeless-branch", obj({"n": {"anyOf": [dict(I, minimum=1), {}]}}), None, [{"n": 1}]),
    # Two closed subtypes typing one field differently: the reading the second accepts.
    ("two-branches-two-types", {"oneOf": [{"$ref": R + "A"}, {"$ref": R + "B"}]}, TWO,
     [{"count": "5", "tag": "t"}, {"count": 5}]),
    # A field typed integer or string: "5" is 5 where that holds, the text where only it does.
    ("integer-or-string", obj({"v": {"anyOf": [dict(I, minimum=10), S]}}), None,
     [{"v": "5"}, {"v": 12}]),
    # An array in one branch only: one value is one value.
    ("array-in-one-branch",
     obj({"n": {"anyOf": [{"type": "array", "items": I, "minItems": 2}, I]}}), None, [{"n": 1}]),
    # A scalar field sent twice is the array its twin is, and fails as it does.
    ("repeated-scalar", obj({"x": dict(S, maxLength=1)}), None, [{"x": ["bb", "a"]}]),
    # Fields declared beyond "properties".
    ("additional-properties", {"type": "object", "additionalProperties": I}, None, [{"n": 3}]),
    ("pattern-properties", {"type": "object", "patternProperties": {"^n_": I},
                            "additionalProperties": B}, None, [{"n_1": 3, "flag": False}]),
    ("then-else", {"type": "object", "if": {"required": ["kind"]}, "then": obj({"n": I}),
                   "else": obj({"n": B})}, None, [{"kind": "a", "n": 3}, {"n": True}]),
    ("dependent-schemas", {"type": "object", "dependentSchemas": {"k": obj({"m": N})}}, None,
     [{"k": "x", "m": 2.5}]),
    # Nested members and items, sent as bracketed names.
    ("bracket-object",
     obj({"name": S, "metadata": {"anyOf": [{"type": "object", "additionalProperties": S},
                                            {"type": "string", "enum": [""]}]}},
         additionalProperties=False),
     None, [{"name": "J", "metadata": {"order_id": "6735"}}, {"metadata": ""}]),
    ("bracket-nested",
     obj({"address": ADDRESS, "expand": {"type": "array", "items": S}},
         additionalProperties=False),
     None, [{"address": {"city": "Berlin", "line": {"n": 3}}, "expand": ["tax", "sources"]}]),
    ("bracket-items",
     obj({"lines": {"type": "array", "items": obj({"k": I, "note": S}, required=["k"])}},
         additionalProperties=False),
     None, [{"lines": [{"k": 1, "note": "a"}, {"k": 2}]}]),
    # An anyOf over a constrained text can fail: it stays open, as in JSON.
    ("anyof-can-fail", obj({"r": {"anyOf": [dict(S, minLength=2)]}}), None, [{"r": "Zoe"}]),
]


@pytest.mark.parametrize("schema, components, bodies", [row[1:] for row in DECLARED],
                         ids=[row[0] for row in DECLARED])
@pytest.mark.parametrize("media", [FORM_BRACKETS, MULTIPART_BRACKETS, MULTIPART])
def test_a_form_reads_its_fields_as_declared(media, schema, components, bodies):
    twin = body_figures(recorded_as(JSON, schema, bodies, components))
    form = body_figures(recorded_as(media, schema, bodies, components))
    assert_figures_as_the_twins(form, twin)


def raw_recorded(media, schema, body, content_type=None, encoding=None):
    doc = document(media, schema)
    if encoding:
        doc["paths"]["/f"]["post"]["requestBody"]["content"][media]["encoding"] = encoding
    coverage = quorvela.CoverageMap.from_dict(doc)
    app = flask.Flask("forms")
    app.post("/f")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    assert client.post("/f", data=body, content_type=content_type or media).status_code == 200
    return coverage


def part(name, text, ctype=None, filename=None):
    disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
    return (f"--XX\r\nContent-Disposition: {disposition}\r\n"
            + (f"Content-Type: {ctype}\r\n" if ctype else "") + f"\r\n{text}\r\n")


POINT = obj({"a": I, "b": S}, additionalProperties=False)
FILE = {"type": "string", "format": "binary"}

# (id, schema, media, body as sent, encoding, twin): bodies a client sends as it stands.
RAW = [
    # A property literally named with brackets stays itself.
    ("literal-bracket-name", obj({"a[k]": I, "a": S}, additionalProperties=False), FORM,
     "a%5Bk%5D=1&a=x", None, {"a[k]": 1, "a": "x"}),
    # A bracketed name under no declared field stays a name of its own.
    ("undeclared-bracket-name", obj({"a": S}, additionalProperties=False), FORM,
     "zz%5Bk%5D=1&a=x", None, {"zz[k]": "1", "a": "x"}),
    # A blank field under an integer or null is the empty text.
    ("blank-field", obj({"age": {"anyOf": [I, {"type": "null"}]}}), FORM, "age=", None,
     {"age": ""}),
    # A field whose encoding names JSON is the JSON it holds.
    ("json-field", obj({"point": POINT}), FORM, "point=%7B%22a%22%3A1%2C%22b%22%3A%22x%22%7D",
     {"point": {"contentType": "application/json"}}, {"point": {"a": 1, "b": "x"}}),
    ("json-field-part", obj({"point": POINT}), MULTIPART,
     part("point", '{"a":1,"b":"x"}') + "--XX--\r\n",
     {"point": {"contentType": "application/json"}}, {"point": {"a": 1, "b": "x"}}),
    # A file is its text whatever content type it carries.
    ("json-file", obj({"file": FILE}), MULTIPART,
     part("file", '{"a": 1}', "application/json", "data.json") + "--XX--\r\n", None,
     {"file": '{"a": 1}'}),
    # An object, or an array of objects, without a part content type is JSON by default.
    ("object-part", obj({"point": POINT}), MULTIPART,
     part("point", '{"a":1,"b":"x"}') + "--XX--\r\n", None, {"point": {"a": 1, "b": "x"}}),
    ("array-of-objects-part", obj({"tags": {"type": "array", "items": obj({"k": S})}}),
     MULTIPART, part("tags", '[{"k": "v"}]') + "--XX--\r\n", None, {"tags": [{"k": "v"}]}),
    # Brackets in multipart names too, the nested member read by its declaration.
    ("bracket-part", obj({"point": POINT}), MULTIPART,
     part("point[a]", "1") + part("point[b]", "x") + "--XX--\r\n", None,
     {"point": {"a": 1, "b": "x"}}),
]


@pytest.mark.parametrize("schema, media, body, encoding, twin", [row[1:] for row in RAW],
                         ids=[row[0] for row in RAW])
def test_a_form_sent_as_it_stands_counts_what_its_twin_counts(schema, media, body, encoding,
                                                              twin):
    content_type = media + "; boundary=XX" if media == MULTIPART else media
    form = body_figures(raw_recorded(media, schema, body.encode(), content_type, encoding))
    assert_figures_as_the_twins(form, body_figures(recorded(JSON, schema, [twin])))


def test_a_later_reading_is_traced_once():
    # The body fails the first reading and holds under the second branch: one value traced.
    coverage = recorded_as(FORM_BRACKETS, {"oneOf": [{"$ref": R + "A"}, {"$ref": R + "B"}]},
                           [{"count": "5", "tag": "t"}], TWO)
    body = coverage.build_json_report()["operations"][0]["parameters"][0]
    assert body["hits"] == 1
    counts = {k["schema_path"]: (k.get("valid"), k.get("invalid")) for k in body["keywords"]}
    assert counts["/oneOf"] == (1, 0)
    assert counts["/components/schemas/B/required"] == (1, 0)


@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_lines_a_text_can_fail_stay_open(media):
    # The anyOf holds a branch that can fail (minLength): it needs a violating value, as in
    # JSON; only the text's own "type" and the body's "type" cannot fail.
    schema = obj({"r": {"anyOf": [dict(S, minLength=2)]}})
    lines = {text: cell for text, cell, _ in viewer(media, schema, [{"r": "Zoe"}])}
    assert lines['"anyOf": ['] == "00"
    assert lines['"minLength": 2,'] == "00"
    assert lines['"properties": {'] == "00"
    assert lines['"type": "string"'] == "0n"
    assert lines['"type": "object"'] == "0n"


# ------------------------------------------------------------------ Stripe, as its clients send it

from test_form_body_lines import stripe  # noqa: E402,F401  (the Stripe document fixture)

STRIPE_FORM = {"name": "Jenny Rosen", "metadata[order_id]": "6735", "address[city]": "Berlin",
               "address[line1]": "Main 1", "expand[]": ["tax", "sources"], "balance": "1200"}
STRIPE_QUERY = {"limit": "3", "expand[]": ["data.default_source", "data.sources"],
                "created[gt]": "1700000000"}


def stripe_figures(coverage):
    """Per recorded descriptor of GET and POST /v1/customers: (hits, keywords violated or
    refused, the bracketed fields never seen). A failing branch of an anyOf that holds (an object
    is not the empty-text branch) is left out."""
    out = {}
    for op in coverage.build_json_report()["operations"]:
        if op["path"] != "/v1/customers" or op["method"] not in ("GET", "POST"):
            continue
        for p in op["parameters"]:
            if not p.get("hits"):
                continue
            keywords = {k["schema_path"]: k for k in p.get("keywords", [])}
            wrong = sorted(path for path, k in keywords.items() if k.get("state") == "refused"
                           or (k.get("invalid") and "/anyOf/" not in path))
            unseen = [path for path in ("/properties/metadata/anyOf", "/properties/address/anyOf",
                                        "/properties/expand/type")
                      if keywords.get(path, {}).get("state") == "miss"]
            out[op["method"] + " " + (p.get("name") or p.get("media_type"))] = (
                p["hits"], wrong, unseen)
    return out


EXPECTED_STRIPE = {
    "POST application/x-www-form-urlencoded": (1, [], []),
    "GET limit": (1, [], []), "GET expand": (1, [], []), "GET created": (1, [], []),
}


def test_stripes_bracketed_fields_through_a_flask_client(stripe):
    coverage = quorvela.CoverageMap.from_path(str(stripe))
    app = flask.Flask("stripe")
    app.add_url_rule("/v1/<path:rest>", "any", lambda rest: ("{}", 200),
                     methods=["GET", "POST"])
    client = app.test_client()
    coverage.flask.track_client(client)
    assert client.post("/v1/customers", data=STRIPE_FORM).status_code == 200
    assert client.get("/v1/customers", query_string=STRIPE_QUERY).status_code == 200
    assert stripe_figures(coverage) == EXPECTED_STRIPE


def test_stripes_bracketed_fields_through_requests(stripe):
    requests = pytest.importorskip("requests")
    from test_exchange_readers import CannedAdapter

    coverage = quorvela.CoverageMap.from_path(str(stripe))
    session = coverage.requests.track_session(requests.Session())
    session.mount("https://", CannedAdapter(status=200, body=b"{}"))
    session.post("https://api.stripe.com/v1/customers", data=STRIPE_FORM)
    session.get("https://api.stripe.com/v1/customers", params=STRIPE_QUERY)
    assert stripe_figures(coverage) == EXPECTED_STRIPE
