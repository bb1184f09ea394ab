"""Values sent as text outside form bodies, read as their schemas declare them.

An object sent in a header, a path, a cookie or an unexploded or delimited query text takes its
members as its place and style split them, and each member's text is read by that member's
declarations (so `X-Point: a=1,b=x` is `{"a": 1, "b": "x"}`); a cookie value in double quotes,
as Django's and Flask's test clients send one holding a space, is the text between them; and a
digit string beyond 64 bits where an integer is declared is that integer, as in a JSON body."""

import json
import types

import pytest

import quorvela

POINT = {"type": "object", "properties": {"a": {"type": "integer", "minimum": 1},
                                          "b": {"type": "string"}}}


def document(parameters=(), template="/x", request_body=None):
    operation = {"parameters": list(parameters), "responses": {"200": {"description": "ok"}}}
    if request_body is not None:
        operation["requestBody"] = {"content": request_body}
    method = "post" if request_body is not None else "get"
    return {"openapi": "3.1.0", "info": {"title": "text", "version": "1"},
            "paths": {template: {method: operation}}}


def keywords(coverage):
    """schema path: (valid, invalid) of the operation's one parameter or body."""
    descriptor = json.loads(coverage.generate_json_report())["operations"][0]["parameters"][0]
    assert descriptor["hits"] == 1
    return {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
            for k in descriptor["keywords"]}


def record(doc, url, headers=None, body=None):
    coverage = quorvela.CoverageMap.from_dict(doc)
    method = "POST" if body is not None else "GET"
    coverage.record(
        types.SimpleNamespace(method=method, url="http://api.test" + url, headers=headers or {},
                              body=body),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""), 1700000000.0)
    return keywords(coverage)


# (id, parameter without its schema, the request: URL, headers); each sends a=<a>, b=x.
OBJECT_PLACES = [
    ("header-exploded", {"in": "header", "name": "X-Point", "explode": True},
     "/x", {"X-Point": "a={a},b=x"}),
    ("header", {"in": "header", "name": "X-Point"}, "/x", {"X-Point": "a,{a},b,x"}),
    ("path-simple", {"in": "path", "name": "p", "required": True}, "/x/a,{a},b,x", None),
    ("path-label", {"in": "path", "name": "p", "required": True, "style": "label"},
     "/x/.a,{a},b,x", None),
    ("path-matrix-exploded",
     {"in": "path", "name": "p", "required": True, "style": "matrix", "explode": True},
     "/x/;a={a};b=x", None),
    ("cookie", {"in": "cookie", "name": "p", "explode": False}, "/x", {"Cookie": "p=a,{a},b,x"}),
    ("query-form", {"in": "query", "name": "p", "explode": False}, "/x?p=a,{a},b,x", None),
    ("query-space", {"in": "query", "name": "p", "style": "spaceDelimited", "explode": False},
     "/x?p=a%20{a}%20b%20x", None),
    ("query-pipe", {"in": "query", "name": "p", "style": "pipeDelimited", "explode": False},
     "/x?p=a|{a}|b|x", None),
]


@pytest.mark.parametrize("parameter,url,headers", [row[1:] for row in OBJECT_PLACES],
                         ids=[row[0] for row in OBJECT_PLACES])
def test_an_object_sent_as_text_reads_its_members_by_their_declarations(parameter, url, headers):
    template = "/x/{p}" if parameter["in"] == "path" else "/x"
    doc = document([dict(parameter, schema=POINT)], template)

    def send(a):
        return record(doc, url.format(a=a),
                      {k: v.format(a=a) for k, v in (headers or {}).items()})

    # "1" is the integer 1: nothing violated, the member's minimum met.
    assert send("1") == {"/properties": (1, 0), "/properties/a/type": (1, 0),
                         "/properties/a/minimum": (1, 0), "/properties/b/type": (1, 0)}
    # "0" is the integer 0, which only the minimum refuses.
    figures = send("0")
    assert figures["/properties/a/type"] == (1, 0)
    assert figures["/properties/a/minimum"] == (0, 1)


# ------------------------------------------------------------------------------ quoted cookies

LANG = document([{"in": "cookie", "name": "lang", "schema": {"type": "string",
                                                               "enum": ["a b"]}}], "/prefs")


def test_a_quoted_cookie_from_a_flask_test_client_is_read_without_its_quotes():
    flask = pytest.importorskip("flask")
    app = flask.Flask("prefs")
    app.get("/prefs")(lambda: "ok")
    coverage = quorvela.CoverageMap.from_dict(LANG)
    client = coverage.flask.track_client(app.test_client())
    client.set_cookie("lang", "a b")
    assert client.get("/prefs").status_code == 200
    assert keywords(coverage) == {"/enum": (1, 0)}


def set_language(request):
    from django.http import HttpResponse

    response = HttpResponse(b"ok")
    response.set_cookie("lang", "a b")
    return response


def prefs(request):
    from django.http import HttpResponse

    return HttpResponse(b"ok")


urlpatterns = []


def test_a_quoted_cookie_from_a_django_test_client_is_read_without_its_quotes(django_test):
    from django.urls import path

    urlpatterns[:] = [path("language", set_language), path("prefs", prefs)]
    coverage = quorvela.CoverageMap.from_dict(LANG)
    client = django_test.Client()
    coverage.django.track_client(client)
    with django_test.override_settings(ROOT_URLCONF=__name__):
        client.get("/language")  # its response sets the cookie the client then sends
        assert client.get("/prefs").status_code == 200
    assert keywords(coverage) == {"/enum": (1, 0)}


def test_quotes_that_do_not_wrap_the_value_stay():
    doc = document([{"in": "cookie", "name": "c", "schema": {"enum": ['"a', 'b"', '', '"']}}])
    for text in ['"a', 'b"', '""', '"']:
        assert record(doc, "/x", {"Cookie": f"c={text}"})["/enum"] == (1, 0), text


# ------------------------------------------------------------------------------ big integers

TWO_TO_64 = 18446744073709551616
AROUND = {"type": "integer", "minimum": TWO_TO_64, "maximum": TWO_TO_64 + 1}
FORM = "application/x-www-form-urlencoded"


def big_integer_request(where, text):
    if where == "query":
        return document([{"in": "query", "name": "n", "schema": AROUND}]), f"/x?n={text}", None, None
    if where == "header":
        return (document([{"in": "header", "name": "X-N", "schema": AROUND}]), "/x",
                {"X-N": text}, None)
    if where == "path":
        return (document([{"in": "path", "name": "n", "required": True, "schema": AROUND}],
                         "/x/{n}"), f"/x/{text}", None, None)
    body = {FORM: {"schema": {"type": "object", "properties": {"n": AROUND}}}}
    return document(request_body=body), "/x", {"Content-Type": FORM}, f"n={text}".encode()


@pytest.mark.parametrize("where", ["query", "header", "path", "form"])
@pytest.mark.parametrize("value,minimum,maximum", [
    (TWO_TO_64 - 1, (0, 1), (1, 0)),
    (TWO_TO_64, (1, 0), (1, 0)),
    (TWO_TO_64 + 1, (1, 0), (1, 0)),
    (TWO_TO_64 + 2, (1, 0), (0, 1)),
])
def test_an_integer_beyond_64_bits_is_the_integer_it_spells(where, value, minimum, maximum):
    doc, url, headers, body = big_integer_request(where, str(value))
    figures = record(doc, url, headers, body)
    prefix = "/properties/n" if where == "form" else ""
    assert figures[prefix + "/type"] == (1, 0)
    assert figures[prefix + "/minimum"] == minimum
    assert figures[prefix + "/maximum"] == maximum


def test_a_negative_integer_beyond_64_bits_is_the_integer_it_spells():
    schema = {"type": "integer", "maximum": -(2 ** 63) - 1}
    doc = document([{"in": "query", "name": "n", "schema": schema}])
    assert record(doc, f"/x?n={-(2 ** 63) - 1}") == {"/type": (1, 0), "/maximum": (1, 0)}
    assert record(doc, f"/x?n={-(2 ** 63)}") == {"/type": (1, 0), "/maximum": (0, 1)}
