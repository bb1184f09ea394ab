"""Nulls a document declares: an OpenAPI 3.0 schema object with `nullable: true` (a Swagger 2.0 one
with `x-nullable: true`) admits null whatever else it says, beside an `allOf`, `anyOf`, `oneOf`,
`not` or an `enum` without null, so a null sent or returned there counts no keyword violated, at
the object or beneath it. Recorded through a Flask test client: request and response bodies and
query parameters. A `$ref` beside the flag, a false or absent flag and an OpenAPI 3.1 document
leave the null violating."""

import json
import types

import flask
import pytest

import quorvela

A = {"type": "object", "properties": {"id": {"type": "string"}}}
REF_A = {"$ref": "#/components/schemas/A"}

# Schemas beside the flag, each with a value other than null that it refuses.
BESIDE = {
    "allOf": ({"allOf": [REF_A]}, 5),
    "anyOf": ({"anyOf": [{"type": "string"}, REF_A]}, 5),
    "anyOf-one-ref": ({"anyOf": [REF_A]}, "x"),
    "oneOf": ({"oneOf": [{"type": "string"}, {"type": "integer"}]}, 1.5),
    "not": ({"not": {"required": ["deleted"]}}, {"deleted": True}),
    "enum": ({"type": "string", "enum": ["a", "b"]}, "c"),
    "enum-untyped": ({"enum": ["a", 1]}, "c"),
}


def document(version, prop, parameter=None):
    operation = {
        "requestBody": {"content": {"application/json": {"schema": {
            "type": "object", "properties": {"c": prop}}}}},
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {
            "type": "object", "properties": {"c": prop}}}}}},
    }
    if parameter is not None:
        operation["parameters"] = [{"name": "q", "in": "query", "schema": parameter}]
    return {"openapi": version, "info": {"title": "nulls", "version": "1"},
            "components": {"schemas": {"A": A}}, "paths": {"/x": {"post": operation}}}


def record(doc, body, query=""):
    """The operation's report after one POST of `body` as request body, returned as the response
    body too."""
    app = flask.Flask("nulls")

    @app.post("/x")
    def echo():
        return flask.jsonify(flask.request.get_json())

    coverage = quorvela.CoverageMap.from_dict(doc)
    client = app.test_client()
    coverage.flask.track_client(client)
    assert client.post("/x" + query, json=body).status_code == 200
    return coverage.build_json_report()["operations"][0]


def violated(part):
    return sorted(k["schema_path"] for k in part.get("keywords", []) if k.get("invalid"))


def parts(operation):
    """(where, part) of each request body, parameter and response body of the operation."""
    out = [(p.get("media_type") or p["name"], p) for p in operation.get("parameters", [])]
    out += [(f'response {r["status"]}', b) for r in operation["responses"] for b in r.get("bodies", [])]
    return out


@pytest.mark.parametrize("name", sorted(BESIDE))
def test_a_null_meets_the_object_in_requests_and_responses(name):
    schema, refused = BESIDE[name]
    doc = document("3.0.3", {**schema, "nullable": True})
    operation = record(doc, {"c": None})
    for where, part in parts(operation):
        assert violated(part) == [], (where, part)
    assert operation["coverage"]["response_keywords"]["violated"] == 0
    # Any other value is judged as without the flag: the value it refuses still violates, in both
    # directions, and as the object without the flag counts it.
    plain = record(document("3.0.3", schema), {"c": refused})
    operation = record(doc, {"c": refused})
    for (where, part), (_, plain_part) in zip(parts(operation), parts(plain)):
        assert violated(part) and violated(part) == violated(plain_part), where


# A query text "null" is the null where the parameter's schema says it is nullable.
@pytest.mark.parametrize("parameter, others", [
    ({"type": "string", "enum": ["a", "b"], "nullable": True}, []),
    ({"anyOf": [{"type": "integer"}, {"type": "boolean"}], "nullable": True}, []),
    ({"type": "string", "enum": ["a", "b"]}, ["/enum"]),
    ({"anyOf": [{"type": "integer"}, {"type": "boolean"}], "nullable": False},
     ["/anyOf", "/anyOf/0/type", "/anyOf/1/type", "/nullable"]),
])
def test_a_null_query_parameter(parameter, others):
    operation = record(document("3.0.3", {"type": "string"}, parameter), {"c": "x"}, "?q=null")
    query = [p for p in operation["parameters"] if p.get("name") == "q"][0]
    assert query["hits"] == 1
    assert violated(query) == others


# The controls: the null still violates where the flag is false or absent, where it stands beside a
# `$ref` (which ignores its siblings), and in OpenAPI 3.1, where `nullable` is no keyword.
@pytest.mark.parametrize("version, prop", [
    ("3.0.3", {"allOf": [REF_A]}),
    ("3.0.3", {"anyOf": [{"type": "string"}, REF_A], "nullable": False}),
    ("3.0.3", {"type": "string", "enum": ["a"], "nullable": False}),
    ("3.0.3", {**REF_A, "nullable": True}),
    ("3.1.0", {"anyOf": [{"type": "string"}, REF_A], "nullable": True}),
    ("3.1.0", {"type": "string", "enum": ["a"], "nullable": True}),
])
def test_the_null_still_violates(version, prop):
    operation = record(document(version, prop), {"c": None})
    for where, part in parts(operation):
        assert "/properties" in violated(part), (where, part)
    assert operation["coverage"]["response_keywords"]["violated"] > 0


def swagger(body_prop, parameter):
    return {"swagger": "2.0", "info": {"title": "nulls", "version": "1"},
            "definitions": {"A": A},
            "paths": {"/x": {"post": {
                "consumes": ["application/json"],
                "parameters": [
                    {"name": "b", "in": "body", "schema": {
                        "type": "object", "properties": {"c": body_prop}}},
                    {"name": "q", "in": "query", **parameter}],
                "responses": {"200": {"description": "ok"}}}}}}


@pytest.mark.parametrize("flag, violates", [(True, False), (False, True)])
def test_x_nullable_in_swagger(flag, violates):
    body_prop = {"allOf": [{"$ref": "#/definitions/A"}], "x-nullable": flag}
    parameter = {"type": "string", "enum": ["a", "b"], "x-nullable": flag}
    operation = record(swagger(body_prop, parameter), {"c": None}, "?q=null")
    by_name = {where: part for where, part in parts(operation)}
    assert bool(violated(by_name["application/json"])) is violates
    assert bool(violated(by_name["q"])) is violates


# ---------------------------------------------------------------- a payments API's own records

CUSTOMER = {
    "address": None, "balance": 0, "created": 1680893993, "currency": None, "default_source": None,
    "delinquent": False, "description": None, "discount": None, "email": "jennyrosen@example.com",
    "id": "cus_NffrFeUfNV2Hib", "invoice_prefix": "0759376C",
    "invoice_settings": {"custom_fields": None, "default_payment_method": None, "footer": None,
                         "rendering_options": None},
    "livemode": False, "metadata": {}, "name": "Jenny Rosen", "next_invoice_sequence": 1,
    "object": "customer", "phone": None, "preferred_locales": [], "shipping": None,
    "tax_exempt": "none", "test_clock": None}

PAYMENT_INTENT = {
    "id": "pi_3MtwBwLkdIwHu7ix28a3tqPa", "object": "payment_intent", "amount": 2000,
    "amount_capturable": 0, "amount_details": {"tip": {}}, "amount_received": 0,
    "application": None, "application_fee_amount": None,
    "automatic_payment_methods": {"enabled": True}, "canceled_at": None,
    "cancellation_reason": None, "capture_method": "automatic",
    "client_secret": "pi_3MtwBwLkdIwHu7ix28a3tqPa_secret_YrKJUKribcBjcG8HVhfZluoGH",
    "confirmation_method": "automatic", "created": 1680800504, "currency": "usd", "customer": None,
    "description": None, "invoice": None, "last_payment_error": None, "latest_charge": None,
    "livemode": False, "metadata": {}, "next_action": None, "on_behalf_of": None,
    "payment_method": None,
    "payment_method_options": {
        "card": {"installments": None, "mandate_options": None, "network": None,
                 "request_three_d_secure": "automatic"},
        "link": {"persistent_token": None}},
    "payment_method_types": ["card", "link"], "processing": None, "receipt_email": None,
    "review": None, "setup_future_usage": None, "shipping": None, "statement_descriptor": None,
    "statement_descriptor_suffix": None, "status": "requires_payment_method",
    "transfer_data": None, "transfer_group": None}

# What each record still counts violated, none of it for a declared null: each keyword is in a
# branch of an `anyOf` that another branch made good, which counts the values it refused.
BRANCHES_BESIDE = {
    # The response is a customer or a deleted customer: the customer is no deleted one.
    "/v1/customers/{customer}": [
        "/anyOf/1/$ref", "/components/schemas/deleted_customer/required"],
    # A card's options are the card's own or those of other types, whose `installments` (an
    # object, not nullable there) the card's null does not meet.
    "/v1/payment_intents/{intent}": [
        "/components/schemas/payment_flows_installment_options/type",
        "/components/schemas/payment_intent_payment_method_options/properties/card/anyOf/1/$ref",
        "/components/schemas/payment_intent_type_specific_payment_method_options_client/properties",
        "/components/schemas/payment_intent_type_specific_payment_method_options_client"
        "/properties/installments/$ref"],
}


@pytest.mark.parametrize("path, url, record_body", [
    ("/v1/customers/{customer}", "/v1/customers/cus_NffrFeUfNV2Hib", CUSTOMER),
    ("/v1/payment_intents/{intent}", "/v1/payment_intents/pi_3MtwBwLkdIwHu7ix28a3tqPa",
     PAYMENT_INTENT),
])
def test_payments_records_count_no_violation_from_their_nulls(samples_dir, path, url, record_body):
    coverage = quorvela.CoverageMap.from_path(str(samples_dir / "stripe.com.json"))
    coverage.record(
        types.SimpleNamespace(method="GET", url="https://api.stripe.com" + url, headers={},
                              body=None),
        types.SimpleNamespace(status_code=200, elapsed=0.01,
                              headers={"Content-Type": "application/json"},
                              body=json.dumps(record_body).encode()),
        1700000000.0)
    report = coverage.build_json_report()
    operation = [o for o in report["operations"]
                 if o["method"] == "GET" and o["path"] == path][0]
    body = operation["responses"][0]["bodies"][0]
    assert body["hits"] == 1
    assert violated(body) == sorted(BRANCHES_BESIDE[path])
