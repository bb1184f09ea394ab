"""A query object (style form with explode, or deepObject) is read as its schema declares it,
wherever the schema declares its members: in its own `properties`, in an `allOf` member, in the
branches of a `oneOf`. Bracketed keys build nested members and items (`expand[]=a`,
`expand[0]=a`), a member's text is read by its declarations (the reading the schema accepts where
they admit several), and a text sent under the parameter's own name is read by the value's own
declarations: nothing sent is dropped. A parameter's `anyOf` over a constrained text can fail.
Recorded through a Flask test client, as a suite would."""

import flask
import pytest

import quorvela

S, I = {"type": "string"}, {"type": "integer"}


def obj(properties, **more):
    return dict({"type": "object", "properties": properties}, **more)


def recorded(parameter, *queries):
    doc = {"openapi": "3.1.0", "info": {"title": "queries", "version": "1"},
           "paths": {"/q": {"get": {"parameters": [dict(parameter, **{"in": "query"})],
                                    "responses": {"200": {"description": "ok"}}}}}}
    coverage = quorvela.CoverageMap.from_dict(doc)
    app = flask.Flask("queries")
    app.get("/q")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    for query in queries:
        assert client.get("/q?" + query).status_code == 200
    return coverage


def figures(coverage):
    """The parameter's hits, and its keywords that saw a violation (schema path, valid,
    invalid)."""
    [parameter] = coverage.build_json_report()["operations"][0]["parameters"]
    violated = sorted((k["schema_path"], k.get("valid"), k.get("invalid"))
                      for k in parameter.get("keywords", []) if k.get("invalid"))
    return parameter["hits"], violated


def open_lines(coverage):
    [parameter] = coverage.build_json_report()["operations"][0]["parameters"]
    return sorted(k["schema_path"] for k in parameter.get("keywords", []))


DEEP = {"style": "deepObject", "explode": True}
FORM = {"style": "form", "explode": True}
PAGE = obj({"number": I, "size": I})
RANGE = obj({"gt": I, "lt": I}, additionalProperties=False)
EXPAND = {"type": "array", "items": dict(S, maxLength=5)}

# (id, parameter, [(query, violated)]): each query recorded alone, counting one hit.
CASES = [
    # Members declared in an allOf member, an exploded form object: recorded, 2 and 3.
    ("form-allof", dict(FORM, name="page", schema={"allOf": [PAGE]}), [("number=2&size=3", [])]),
    # A oneOf of an integer and an object: the members, or a text under the parameter's name.
    ("form-oneof", dict(FORM, name="page", schema={"oneOf": [I, PAGE]}),
     [("number=2&size=3", [("/oneOf/0/type", 0, 1)]), ("page=2", [("/oneOf/1/type", 0, 1)])]),
    # deepObject members declared in an allOf member: "123" stays the text its member declares.
    ("deep-allof", dict(DEEP, name="floor", schema={"allOf": [obj({"id": S, "level": I})]}),
     [("floor[id]=123&floor[level]=2", [])]),
    ("deep-oneof", dict(DEEP, name="created", schema={"oneOf": [RANGE, I]}),
     [("created[gt]=5", [("/oneOf/1/type", 0, 1)]), ("created=7", [("/oneOf/0/type", 0, 1)])]),
    # Items of a deepObject array, appended or indexed (percent-encoded brackets too), in
    # ascending index order; every value is kept, so a long one fails its item's maxLength.
    ("deep-array", dict(DEEP, name="expand", schema=EXPAND),
     [("expand%5B%5D=a&expand%5B%5D=b", []), ("expand[]=sources", [("/items/maxLength", 0, 1)]),
      ("expand%5B1%5D=b&expand%5B0%5D=a", []),
      ("expand[1]=sources&expand[0]=details", [("/items/maxLength", 0, 2)])]),
    # Nested members, each read by its declarations.
    ("deep-nested", dict(DEEP, name="filter", schema=obj({"range": RANGE, "q": S})),
     [("filter[range][gt]=5&filter[range][lt]=9&filter[q]=7", []),
      ("filter[range][zz]=5", [("/properties", 0, 1), ("/properties/range/additionalProperties",
                                                        0, 1)])]),
    # A member typed integer or string: 12 where the integer holds, else the text "5".
    ("deep-integer-or-string",
     dict(DEEP, name="p", schema=obj({"v": {"anyOf": [dict(I, minimum=10), S]}})),
     [("p[v]=5", [("/properties/v/anyOf/0/type", 0, 1)]),
      ("p[v]=12", [("/properties/v/anyOf/1/type", 0, 1)])]),
]


@pytest.mark.parametrize("parameter, queries", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_query_object_is_read_as_declared(parameter, queries):
    for query, violated in queries:
        assert figures(recorded(parameter, query)) == (1, violated), query


def test_a_query_object_traces_one_value_per_request():
    coverage = recorded(dict(DEEP, name="expand", schema=EXPAND), "expand[]=a&expand[]=b")
    [parameter] = coverage.build_json_report()["operations"][0]["parameters"]
    # The array's own type counted once: one value, not one per item.
    assert parameter["hits"] == 1
    assert "/type" not in open_lines(coverage)  # an array's type cannot fail: not listed


@pytest.mark.parametrize("schema, open_anyof", [
    # A branch that constrains its text can fail, and so can the anyOf holding it.
    ({"anyOf": [dict(S, minLength=2)]}, True),
    ({"anyOf": [S, dict(S, minLength=2)]}, False),
    ({"oneOf": [S, I]}, False),
    # Two branches that both take a text fail the oneOf.
    ({"oneOf": [S, {"minLength": 1}]}, True),
])
def test_a_parameters_alternatives_cannot_fail_only_where_every_text_holds(schema, open_anyof):
    keyword = next(iter(schema))
    coverage = recorded({"name": "r", "schema": schema}, "r=Zoe")
    assert (f"/{keyword}" in open_lines(coverage)) == open_anyof
