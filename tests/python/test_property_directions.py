"""Read-only and write-only properties as a user meets them: a small Flask app whose schema
marks the id read-only and the password write-only, tracked through its test client.

The app never returns the password, as a correct server does: every response keyword can still
be reached, no response counts a `required` violation for the missing password, and the request
body traces the password (and not the id, which a client does not send).
"""

import copy
from types import SimpleNamespace

import pytest

from quorvela_velunda import CoverageMap

flask = pytest.importorskip("flask")

USER = {"$ref": "#/components/schemas/User"}
DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "users", "version": "1"},
    "paths": {
        "/users": {
            "post": {
                "requestBody": {"content": {"application/json": {"schema": USER}}},
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {"application/json": {"schema": USER}},
                    }
                },
            }
        },
        "/users/{id}": {
            "get": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}
                ],
                "responses": {
                    "200": {
                        "description": "found",
                        "content": {"application/json": {"schema": USER}},
                    }
                },
            }
        },
    },
    "components": {
        "schemas": {
            "User": {
                "type": "object",
                "required": ["id", "name", "password"],
                "properties": {
                    "id": {"type": "integer", "readOnly": True},
                    "name": {"type": "string", "minLength": 1},
                    "password": {"type": "string", "minLength": 8, "writeOnly": True},
                },
            }
        }
    },
}


def make_app():
    app = flask.Flask("users")
    names = {}

    @app.post("/users")
    def create():
        body = flask.request.get_json()
        names[len(names) + 1] = body["name"]
        return flask.jsonify({"id": len(names), "name": body["name"]}), 201

    @app.get("/users/<int:user_id>")
    def read(user_id):
        return flask.jsonify({"id": user_id, "name": names[user_id]})

    return app


def test_responses_without_the_write_only_password_reach_every_response_keyword():
    coverage = CoverageMap.from_dict(DOCUMENT)
    client = coverage.flask.track_client(make_app().test_client())
    created = client.post("/users", json={"name": "ann", "password": "long enough"})
    assert created.status_code == 201
    assert client.get("/users/1").json == {"id": 1, "name": "ann"}

    report = coverage.build_json_report()
    assert report["summary"]["response_keywords"] == {
        "reached": 12, "violated": 0, "total": 12, "percent": 100.0
    }
    for operation in report["operations"]:
        for response in operation["responses"]:
            assert [body["coverage"]["percent"] for body in response["bodies"]] == [100.0]

    create = next(op for op in report["operations"] if op["method"] == "POST")
    [body] = create["parameters"]
    traced = {k["schema_path"].rsplit("/properties/", 1)[-1] for k in body["keywords"]}
    assert {"password/type", "password/minLength", "name/type"} <= traced
    assert not any(path.startswith("id/") for path in traced)


# The flag a property gets through its schema's reference, or that an allOf branch declares for a
# name the outer schema requires: the same app, its users described both ways, in 3.0 and 3.1.
def ref(name):
    return {"$ref": "#/components/schemas/" + name}


PIN = {"type": "string", "minLength": 4, "writeOnly": True}
ID = {"type": "integer", "readOnly": True}
SHAPES = {
    # `id` and `pin` are references to flagged schemas.
    "reference": {
        "Pin": PIN, "Id": ID,
        "User": {"type": "object", "required": ["id", "name", "pin"],
                 "properties": {"id": ref("Id"), "name": {"type": "string"}, "pin": ref("Pin")}},
    },
    # The outer schema requires names that only its allOf branch declares, flagged.
    "allOf": {
        "Base": {"type": "object",
                 "properties": {"id": ID, "name": {"type": "string"}, "pin": PIN}},
        "User": {"allOf": [ref("Base")], "required": ["id", "name", "pin"]},
    },
    # `id` and `pin` are allOf around a reference to a flagged schema, with a description beside
    # the reference: how a 3.0 document writes keywords next to one.
    "allOf around a reference": {
        "Pin": PIN, "Id": ID,
        "User": {"type": "object", "required": ["id", "name", "pin"],
                 "properties": {"id": {"allOf": [ref("Id")], "description": "the server's"},
                                "name": {"type": "string"},
                                "pin": {"allOf": [ref("Pin")], "description": "never shown"}}},
    },
}


def users_document(version, shape):
    body = {"content": {"application/json": {"schema": ref("User")}}}
    return {
        "openapi": version,
        "info": {"title": "users", "version": "1"},
        "paths": {
            "/users": {"post": {"requestBody": body,
                                "responses": {"201": {"description": "made", **body}}}},
            "/users/{id}": {"get": {
                "parameters": [{"name": "id", "in": "path", "required": True,
                                "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "found", **body}}}},
        },
        "components": {"schemas": SHAPES[shape]},
    }


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_flags_reached_through_references_and_all_of(version, shape):
    coverage = CoverageMap.from_dict(users_document(version, shape))
    client = coverage.flask.track_client(make_app().test_client())
    assert client.post("/users", json={"name": "ann", "pin": "1234"}).status_code == 201
    assert client.get("/users/1").json == {"id": 1, "name": "ann"}

    report = coverage.build_json_report()
    # Responses without the write-only pin: nothing violated, every keyword reachable.
    reach = report["summary"]["response_keywords"]
    assert reach["violated"] == 0 and reach["reached"] == reach["total"] > 0, reach
    # The request without the read-only id: its `required` holds, pin is traced, id is not.
    create = next(op for op in report["operations"] if op["method"] == "POST")
    [body] = create["parameters"]
    keywords = {k["schema_path"]: (k["valid"], k["invalid"]) for k in body["keywords"]}
    assert all(valid == 1 and invalid == 0 for valid, invalid in keywords.values()), keywords
    assert any(path.endswith("/minLength") for path in keywords), keywords
    assert not any("/Id/" in path or "/id/" in path for path in keywords), keywords


# The same users with `id` and `pin` flagged beside the allOf as well: what a property flagged
# through its allOf must count, in every operation and both directions.
def flagged_beside(schemas):
    user = schemas["User"]
    properties = {**user["properties"]}
    properties["id"] = {**properties["id"], "readOnly": True}
    properties["pin"] = {**properties["pin"], "writeOnly": True}
    return {**schemas, "User": {**user, "properties": properties}}


def counted(report):
    """What a report counts: its summary and operations, without the time responses took."""
    operations = copy.deepcopy(report["operations"])
    for operation in operations:
        for response in operation["responses"]:
            response.pop("avg_elapsed_ms")
    return report["summary"], operations


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_flag_through_all_of_counts_as_the_flag_itself(version):
    def report(schemas):
        document = users_document(version, "allOf around a reference")
        document["components"]["schemas"] = schemas
        coverage = CoverageMap.from_dict(document)
        client = coverage.flask.track_client(make_app().test_client())
        assert client.post("/users", json={"name": "ann", "pin": "1234"}).status_code == 201
        assert client.get("/users/1").json == {"id": 1, "name": "ann"}
        return coverage.build_json_report()

    through = report(SHAPES["allOf around a reference"])
    assert counted(through) == counted(report(flagged_beside(SHAPES["allOf around a reference"])))
    # Each of the two responses counts User's type, required and properties, the id's allOf, its
    # reference and the type it leads to, and the name's type: nothing of the pin's, which no
    # correct response holds, and its absence violates no `required`.
    assert through["summary"]["response_keywords"] == {
        "reached": 14, "violated": 0, "total": 14, "percent": 100.0
    }


# A flagged property whose subtree holds a reference into itself (a tag's `resources`, whose second
# branch refers back to its first): the reference goes with the property, so it keeps nothing, and
# the direction that loses the property counts only the tag's type, properties and name's type.
def tag_document(version, flag):
    inner = "#/components/schemas/Tag/properties/resources/allOf/0"
    resources = {flag: True, "type": "object", "allOf": [
        {"type": "object", "properties": {"count": {"type": "integer"}}},
        {"properties": {"sub": {"$ref": inner}}}]}
    body = {"content": {"application/json": {"schema": ref("Tag")}}}
    return {
        "openapi": version,
        "info": {"title": "tags", "version": "1"},
        "paths": {"/tags": {"post": {"requestBody": body,
                                     "responses": {"201": {"description": "made", **body}}}}},
        "components": {"schemas": {"Tag": {"type": "object", "properties": {
            "name": {"type": "string"}, "resources": resources}}}},
    }


@pytest.mark.parametrize("flag", ["readOnly", "writeOnly"])
@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_a_flagged_property_referring_into_itself_leaves_its_direction(version, flag):
    coverage = CoverageMap.from_dict(tag_document(version, flag))
    tag = b'{"name": "x", "resources": {"count": 1}}'
    coverage.record(
        SimpleNamespace(method="POST", url="http://api.test/tags",
                        headers={"Content-Type": "application/json"}, body=tag),
        SimpleNamespace(status_code=201, elapsed=0.01,
                        headers={"Content-Type": "application/json"}, body=tag))
    report = coverage.build_json_report()
    assert "problems" not in report
    [operation] = report["operations"]
    [body] = operation["parameters"]
    request = {k["schema_path"].removeprefix("/components/schemas/Tag") for k in body["keywords"]}
    responses = operation["coverage"]["response_keywords"]
    if flag == "readOnly":
        assert request == {"/type", "/properties", "/properties/name/type"}
        assert responses["total"] > 3 and responses["violated"] == 0, responses
    else:
        assert "/properties/resources/allOf/0/properties/count/type" in request, request
        assert responses == {"reached": 3, "violated": 0, "total": 3, "percent": 100.0}
