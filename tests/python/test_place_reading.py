"""Places read once for the whole document: a body's figures do not depend on which other schemas
the load compiled before it or what they share with it. A pointer into another operation's body
schema, with a second pointer into that target's inside, counts as a pointer into a component does;
and a same-value cycle that an operation listed first also reaches counts each value once."""

import json
import types

import pytest

import quorvela

A_BODY = "#/paths/~1a/get/responses/200/content/application~1json/schema"


def exchange(method, path, body, response):
    data = json.dumps(body).encode()
    if response:
        return (types.SimpleNamespace(method=method, url="http://api.test" + path, headers={},
                                      body=None),
                types.SimpleNamespace(status_code=200, elapsed=0.01,
                                      headers={"Content-Type": "application/json"}, body=data))
    return (types.SimpleNamespace(method=method, url="http://api.test" + path,
                                  headers={"Content-Type": "application/json"}, body=data),
            types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""))


def operation(schema, response):
    if response:
        content = {"application/json": {"schema": schema}}
        return {"get": {"responses": {"200": {"description": "ok", "content": content}}}}
    return {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}},
                     "responses": {"200": {"description": "ok"}}}}


def document(paths, components=None):
    return {"openapi": "3.1.0", "info": {"title": "place reading", "version": "1"}, "paths": paths,
            "components": components or {}}


def body_keywords(report, path):
    out = {}
    for op in report["operations"]:
        if op["path"] != path:
            continue
        bodies = [b for r in op.get("responses", []) for b in r.get("bodies", [])]
        bodies += [p for p in op.get("parameters", []) if p.get("keywords") is not None]
        for body in bodies:
            for k in body.get("keywords", []):
                out[k["schema_path"]] = (k.get("valid", 0), k.get("invalid", 0))
    return out


# A = {properties: {p: P, q: pointer to A/properties/p/properties/s}}, with an unevaluated keyword
# deep inside P; /b's body reaches A/properties/p by a pointer. Every form of the target's home
# (another operation's response or request body, a response component, a schema component) counts
# /b's body alike.
@pytest.mark.parametrize("home", ["response", "request", "responses-entry", "schemas"])
def test_a_pointer_into_another_bodys_schema_counts_as_one_into_a_component(home):
    response = home != "request"
    base = {"response": A_BODY,
            "request": "#/paths/~1a/post/requestBody/content/application~1json/schema",
            "responses-entry": "#/components/responses/RA/content/application~1json/schema",
            "schemas": "#/components/schemas/A"}[home]
    p = {"properties": {"s": {"properties": {"v": {"items": {"unevaluatedProperties": False}}}}}}
    a = {"properties": {"p": p, "q": {"$ref": base + "/properties/p/properties/s"}}}
    b = {"properties": {"d": {"items": {"$ref": base + "/properties/p"}}}}
    components, a_operation = {}, operation(a, response)
    if home == "schemas":
        components, a_operation = {"schemas": {"A": a}}, operation({"$ref": base}, response)
    if home == "responses-entry":
        components = {"responses": {"RA": {"description": "ok",
                                           "content": {"application/json": {"schema": a}}}}}
        a_operation = {"get": {"responses": {"200": {"$ref": "#/components/responses/RA"}}}}
    coverage = quorvela.CoverageMap.from_dict(
        document({"/a": a_operation, "/b": operation(b, response)}, components))
    coverage.record(*exchange("GET" if response else "POST", "/b",
                              {"d": [{"s": {"v": [{"z": 1}]}}]}, response))
    report = json.loads(coverage.generate_json_report())
    assert not report.get("problems")
    where = base[1:]
    assert body_keywords(report, "/b") == {
        "/properties": (0, 1),
        "/properties/d/items/$ref": (0, 1),
        where + "/properties/p/properties": (0, 1),
        where + "/properties/p/properties/s/properties": (0, 1),
        # The false subschema refused the item's "z": the refusal is listed under the body too.
        where + "/properties/p/properties/s/properties/v/items/unevaluatedProperties": (0, 1),
    }


# Company = {allOf: [{properties: {balances: items: pointer into Company/definitions, currency:
# pointer into Transaction}}, {$ref: Dates}]} and Dates = {anyOf: [Company, true]}, one set; an
# operation listed first reaches the set through Transaction. One body counts once on each line.
@pytest.mark.parametrize("first", [True, False])
def test_a_shared_cycle_counts_a_value_once_whatever_was_compiled_before(first):
    s = "#/components/schemas/"
    schemas = {
        "Company": {"allOf": [{"properties": {
            "balances": {"items": {"$ref": s + "Company/definitions/balance"}},
            "currency": {"$ref": s + "Transaction/allOf/0/properties/currency"}}},
            {"$ref": s + "Dates"}], "definitions": {"balance": {}}},
        "Dates": {"anyOf": [{"$ref": s + "Company"}, {}, True]},
        "Transaction": {"allOf": [{"properties": {"currency": {"type": "string"}}},
                                  {"$ref": s + "Dates"}]},
    }
    paths = {"/info": operation({"$ref": s + "Company"}, True)}
    if first:
        # Listed before /info, so compiled before it.
        paths = {"/first": operation({"$ref": s + "Transaction"}, True), **paths}
    coverage = quorvela.CoverageMap.from_dict(document(paths, {"schemas": schemas}))
    coverage.record(*exchange("GET", "/info", {"currency": 12345}, True))
    figures = body_keywords(json.loads(coverage.generate_json_report()), "/info")
    assert figures["/components/schemas/Company/allOf"] == (0, 1)
    assert figures["/components/schemas/Transaction/allOf/0/properties/currency/type"] == (0, 1)
