"""Every request a document describes reaches its operation, and every body its content entry:
templates that differ only in their parameters' names or a trailing "/", the servers of the
document, of a path item and of an operation (each of a list), literals a URL writes
percent-encoded, bodies under media ranges and under keys that differ in their parameters. Through
`record`, the Flask test client and an httpx client."""

import json
import types

import pytest

import quorvela

OK = {"description": "ok"}
ITEM = {"type": "object", "properties": {"a": {"type": "integer"}}}


def document(paths, **more):
    return dict({"openapi": "3.1.0", "info": {"title": "routes", "version": "1"}, "paths": paths},
                **more)


def operation(**more):
    return dict({"responses": {"200": OK}}, **more)


ROUTES = document(
    {
        "/pets/{id}": {"delete": operation()},
        "/pets/{petId}": {"get": operation(), "delete": operation()},
        "/owners": {"get": operation()},
        "/owners/": {"post": operation()},
        "/files": {"servers": [{"url": "https://uploads.example.com/upload/v1"}],
                   "get": operation()},
        "/health": {"get": operation(servers=[{"url": "https://api.example.com/"}]),
                    "post": operation()},
        "/café/menu": {"get": operation()},
        "/reports/monthly report": {"get": operation()},
    },
    servers=[{"url": "https://api.example.com/v1"}, {"url": "http://localhost:8080/api"}],
)

# (method, URL, the operation it reaches as the JSON report names it, or None)
ROUTE_CASES = [
    ("GET", "https://api.example.com/v1/pets/5", ("GET", "/v1/pets/{petId}")),
    ("DELETE", "https://api.example.com/v1/pets/5", ("DELETE", "/v1/pets/{id}")),
    ("GET", "http://localhost:8080/api/pets/5", ("GET", "/v1/pets/{petId}")),
    ("GET", "https://api.example.com/v1/owners", ("GET", "/v1/owners")),
    ("POST", "https://api.example.com/v1/owners/", ("POST", "/v1/owners/")),
    ("PUT", "https://api.example.com/v1/owners", None),
    ("GET", "https://uploads.example.com/upload/v1/files", ("GET", "/upload/v1/files")),
    ("GET", "https://api.example.com/v1/files", None),
    ("GET", "https://api.example.com/health", ("GET", "/health")),
    ("GET", "https://api.example.com/v1/health", None),
    ("POST", "http://localhost:8080/api/health", ("POST", "/v1/health")),
    ("GET", "https://api.example.com/v1/café/menu", ("GET", "/v1/café/menu")),
    ("GET", "https://api.example.com/v1/caf%C3%A9/menu", ("GET", "/v1/café/menu")),
    ("GET", "https://api.example.com/v1/reports/monthly%20report",
     ("GET", "/v1/reports/monthly report")),
    ("GET", "https://api.example.com/v2/pets/5", None),
]


def record(coverage, method, url, ctype=None, body=None, rctype=None, rbody=None, status=200):
    coverage.record(
        types.SimpleNamespace(method=method, url=url, body=body,
                              headers={"Content-Type": ctype} if ctype else {}),
        types.SimpleNamespace(status_code=status, elapsed=0.01, body=rbody,
                              headers={"Content-Type": rctype} if rctype else {}),
        1700000000.0,
    )


def report(coverage):
    return json.loads(coverage.generate_json_report())


def hits(coverage):
    return {(o["method"], o["path"]): o["hits"] for o in report(coverage)["operations"]
            if o["hits"]}


@pytest.mark.parametrize("method, url, reached", ROUTE_CASES)
def test_each_request_reaches_its_operation(method, url, reached):
    coverage = quorvela.CoverageMap.from_dict(ROUTES)
    record(coverage, method, url)
    assert hits(coverage) == ({reached: 1} if reached else {})


def test_a_base_path_given_replaces_every_server():
    coverage = quorvela.CoverageMap.from_dict(ROUTES, base_path="/root/")
    for url in ("http://t/root/files", "http://t/root/health", "http://t/root/pets/5",
                "http://t/v1/pets/5", "http://t/upload/v1/files"):
        record(coverage, "GET", url)
    assert hits(coverage) == {("GET", "/root/files"): 1, ("GET", "/root/health"): 1,
                              ("GET", "/root/pets/{petId}"): 1}


def test_an_operation_under_its_own_servers_is_named_by_its_template():
    # Explicit recording names an operation by its template, whatever base path names it.
    coverage = quorvela.CoverageMap.from_dict(ROUTES)
    for method, template in (("GET", "/files"), ("GET", "/health"), ("POST", "/health")):
        coverage.record_brevantis_interactions(method, template, [types.SimpleNamespace(
            request=types.SimpleNamespace(method=method, url="http://t" + template, headers={},
                                          body=None),
            response=None, timestamp=1)])
    assert hits(coverage) == {("GET", "/upload/v1/files"): 1, ("GET", "/health"): 1,
                              ("POST", "/v1/health"): 1}


def test_real_clients_reach_the_operations():
    flask = pytest.importorskip("flask")
    httpx = pytest.importorskip("httpx")
    app = flask.Flask("routes")

    @app.route("/<path:rest>", methods=["GET", "POST", "PUT", "DELETE"])
    def anything(rest):
        return flask.jsonify({"a": 1})

    coverage = quorvela.CoverageMap.from_dict(ROUTES)
    client = coverage.flask.track_client(app.test_client())
    client.get("/v1/pets/5")                # Flask's client sends to http://localhost/
    client.post("/api/owners/")
    client.get("/v1/café/menu")
    client.get("/upload/v1/files")
    client.get("/v1/files")                 # /files is served under its own server alone
    http = coverage.httpx.track_client(httpx.Client(
        transport=httpx.MockTransport(lambda request: httpx.Response(200, json={"a": 1}))))
    http.get("https://api.example.com/v1/reports/monthly report")
    http.delete("https://api.example.com/health")  # GET alone is served there
    http.delete("https://api.example.com/v1/pets/5")
    assert hits(coverage) == {
        ("GET", "/v1/pets/{petId}"): 1, ("POST", "/v1/owners/"): 1, ("GET", "/v1/café/menu"): 1,
        ("GET", "/upload/v1/files"): 1, ("GET", "/v1/reports/monthly report"): 1,
        ("DELETE", "/v1/pets/{id}"): 1,
    }


# ------------------------------------------------------------------------------------ bodies

BODIES = document({
    "/pods": {"post": {
        "requestBody": {"content": {"*/*": {"schema": ITEM}}},
        "responses": {"200": {"description": "ok", "content": {"*/*": {"schema": ITEM}}}}}},
    "/patch": {"patch": {
        "requestBody": {"content": {"application/*+json": {"schema": ITEM},
                                    "application/*": {"schema": {"type": "string"}},
                                    "*/*": {"schema": {"type": "string"}}}},
        "responses": {"200": {"description": "ok", "content": {
            "application/*": {"schema": ITEM}, "image/*": {"schema": {"type": "string"}}}}}}},
    "/both": {"post": {
        "requestBody": {"content": {"*/*": {"schema": {"type": "string"}},
                                    "application/json": {"schema": ITEM}}},
        "responses": {"200": {"description": "ok", "content": {
            "*/*": {"schema": {"type": "string"}}, "application/json": {"schema": ITEM}}}}}},
    "/users": {"post": {
        "requestBody": {"content": {"application/json": {"schema": ITEM},
                                    'application/json; profile="CamelCase"': {"schema": ITEM}}},
        "responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": ITEM},
            "application/json;stream=watch": {"schema": ITEM}}}}}},
})


def bodies(coverage):
    """{(path, "request" or "response", media type): (hits, keywords reached, keyword total)};
    a request body's total is the number of keywords it lists or covers, left as None."""
    out = {}
    for o in report(coverage)["operations"]:
        for p in o["parameters"]:
            if p.get("media_type"):
                reached = sum(1 for k in p.get("keywords", []) if k.get("state") != "miss")
                out[(o["path"], "request", p["media_type"])] = (p["hits"], reached, None)
        for r in o.get("responses", []):
            for b in r.get("bodies", []):
                c = b["coverage"]
                out[(o["path"], "response", b["media_type"])] = (b["hits"], c["reached"],
                                                                 c["total"])
    return out


def test_bodies_under_media_ranges_are_read_by_their_own_content_type():
    coverage = quorvela.CoverageMap.from_dict(BODIES)
    record(coverage, "POST", "http://t/pods", "application/json", b'{"a": 1}',
           "application/json", b'{"a": 2}')
    record(coverage, "PATCH", "http://t/patch", "application/merge-patch+json", b'{"a": 1}',
           "application/vnd.x+json", b'{"a": "x"}')
    record(coverage, "PATCH", "http://t/patch", "application/octet-stream", b"raw",
           "image/png", b"\x89PNG")
    record(coverage, "PATCH", "http://t/patch", "text/plain", b"text")
    record(coverage, "POST", "http://t/both", "application/json", b'{"a": 1}',
           "application/json", b'{"a": 1}')
    record(coverage, "POST", "http://t/both", "text/plain", b"words", "text/plain", b"words")
    got = bodies(coverage)
    # A JSON body under */* is JSON: its keywords are reached, and a response's count in its total.
    assert got[("/pods", "request", "*/*")] == (1, 3, None)
    assert got[("/pods", "response", "*/*")] == (1, 3, 3)
    # The narrowest range that covers the type: its suffix range, then its type's, then */*.
    assert got[("/patch", "request", "application/*+json")] == (1, 3, None)
    assert got[("/patch", "request", "application/*")][0] == 1
    assert got[("/patch", "request", "*/*")][0] == 1
    assert got[("/patch", "response", "application/*")] == (1, 3, 3)
    # A range that covers no JSON or XML type counts its bodies and has no keywords to reach.
    assert got[("/patch", "response", "image/*")] == (1, 0, 0)
    # A key that names the type exactly wins over every range.
    assert got[("/both", "request", "application/json")] == (1, 3, None)
    assert got[("/both", "request", "*/*")][0] == 1
    assert got[("/both", "response", "application/json")] == (1, 3, 3)
    assert got[("/both", "response", "*/*")] == (1, 0, 1)


def test_keys_that_differ_in_their_parameters_are_entries_of_their_own():
    coverage = quorvela.CoverageMap.from_dict(BODIES)
    record(coverage, "POST", "http://t/users", 'application/json; profile="CamelCase"',
           b'{"a": 1}', "application/json;stream=watch", b'{"a": 1}')
    record(coverage, "POST", "http://t/users", "application/json; charset=utf-8", b'{"a": 2}',
           "application/json", b'{"a": 2}')
    got = bodies(coverage)
    assert {k: v[0] for k, v in got.items() if k[0] == "/users"} == {
        ("/users", "request", "application/json"): 1,
        ("/users", "request", 'application/json; profile="CamelCase"'): 1,
        ("/users", "response", "application/json"): 1,
        ("/users", "response", "application/json;stream=watch"): 1,
    }
    assert "problems" not in report(coverage)


def test_an_undeclared_response_type_counts_its_status_and_reads_no_body():
    coverage = quorvela.CoverageMap.from_dict(document({"/x": {"get": {"responses": {
        "404": {"description": "gone", "content": {"application/json": {"schema": ITEM}}}}}}}))
    record(coverage, "GET", "http://t/x", rctype="application/problem+json",
           rbody=b'{"a": "x"}', status=404)
    [response] = report(coverage)["operations"][0]["responses"]
    assert response["hits"] == 1
    assert [(b["media_type"], b["hits"], b["coverage"]["reached"]) for b in response["bodies"]] \
        == [("application/json", 0, 0)]
