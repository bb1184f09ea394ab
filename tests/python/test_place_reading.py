"""Places read once for the whole document: a body's figures do not depend on which other schemas
the load compiled before it or what they share with it. A pointer into another operation's body
schema, with a second pointer into that target's inside, counts as a pointer into a component does;
and a same-value cycle that an operation listed first also reaches counts each value once."""

import json
import types

import pytest

import quorvela

REF = "#/components/schemas/"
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


# A member of a set that reads itself negatively inside its own body: the negated subschema is a
# vertex of the set whether a reference or a dynamic reference closes the set, and whether or not a
# pointer that no value follows names it (Q). A load reads these vertices before it compiles the
# body, as the validator alone does. (form, its subschema a pointer may name, values, each refused)
NEGATIONS = {
    "not of a oneOf": (lambda r: {"not": {"oneOf": [True, r]}}, "not", [{}]),
    "not of not": (lambda r: {"not": {"not": r}}, "not", [1]),
    "if of not": (lambda r: {"if": {"not": r}, "then": {"type": "string"}}, "if", [1, "s"]),
    "oneOf branch of not": (lambda r: {"oneOf": [{"not": r}, {"type": "string"}]}, "oneOf/0", [1, "s"]),
}


@pytest.mark.parametrize("closed_by", ["$ref", "$dynamicRef"])
@pytest.mark.parametrize("pointer", [False, True])
@pytest.mark.parametrize("form", list(NEGATIONS))
def test_a_set_that_reads_its_member_negatively_refuses_in_a_load(form, pointer, closed_by):
    flask = pytest.importorskip("flask")
    make, inside, values = NEGATIONS[form]
    back = {"$ref": REF + "A"} if closed_by == "$ref" else {"$dynamicRef": "#node"}
    schemas = {"A": {"$dynamicAnchor": "node", **make(back)}}
    if pointer:
        schemas["Q"] = {"$ref": REF + "A/" + inside}
    coverage = quorvela.CoverageMap.from_dict(document(
        {"/v": operation({"anyOf": [{"$ref": REF + "A"}]}, response=False)}, {"schemas": schemas}))
    app = flask.Flask("negations")
    app.add_url_rule("/v", "v", lambda: ("", 200), methods=["POST"])
    client = coverage.flask.track_client(app.test_client())
    for value in values:
        client.post("/v", json=value)
    report = json.loads(coverage.generate_json_report())
    # A line that saw both sides is left out of the report: absent here means some value passed.
    assert body_keywords(report, "/v").get("/anyOf") == (0, len(values))


# A strict hierarchy whose subtypes read the base negatively in place answers as the same
# hierarchy with each negated subschema moved into a component of its own.
@pytest.mark.parametrize("form", ["not", "oneof", "ifelse"])
def test_a_hierarchy_read_negatively_in_place_answers_as_its_extracted_form(form):
    def hierarchy(extracted):
        base = {"$ref": REF + "B"}
        schemas = {"B": {"type": "object", "properties": {"kind": {"type": "string"}},
                         "required": ["kind"], "unevaluatedProperties": False,
                         "anyOf": [{"$ref": f"{REF}S{i}"} for i in range(4)] + [True]}}
        for i in range(4):
            s = {"properties": {f"p{i}": {"type": "integer"}}, "unevaluatedProperties": False}
            if form == "not":
                neg = {"allOf": [base], "properties": {"kind": {"not": {"const": f"s{i}"}}}}
                s.update({"allOf": [base], "not": neg})
                key = "not"
            elif form == "oneof":
                neg = {"allOf": [base], "properties": {"kind": {"const": f"s{i}"}}}
                s["oneOf"] = [neg, {"required": ["zz"]}]
                key = None
            else:
                neg = {"allOf": [base]}
                s.update({"if": neg, "then": {"properties": {"kind": {"const": f"s{i}"}}},
                          "else": False})
                key = "if"
            if extracted:
                schemas[f"N{i}"] = neg
                if key:
                    s[key] = {"$ref": f"{REF}N{i}"}
                else:
                    s["oneOf"][0] = {"$ref": f"{REF}N{i}"}
            schemas[f"S{i}"] = s
        doc = document({"/v": operation({"type": "array", "items": base}, response=False)},
                       {"schemas": schemas})
        verdicts = []
        for item in ITEMS:
            # One item a map: a line that saw both sides is left out of the report.
            coverage = quorvela.CoverageMap.from_dict(doc)
            coverage.record(*exchange("POST", "/v", [item], response=False))
            verdicts.append(body_keywords(json.loads(coverage.generate_json_report()), "/v")["/items/$ref"])
        return verdicts

    assert hierarchy(False) == hierarchy(True)


ITEMS = [{"kind": "s0", "p0": 1}, {"kind": "s3", "p3": 2}, {"kind": "s9"},
         {"kind": "s1", "p0": 1}, {"kind": "s2", "p2": "x"}, {"kind": "s1", "zz": 1}]
