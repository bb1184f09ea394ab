"""Read-only and write-only properties as a user meets them: a small Flask app whose schema
marks the id read-only and the password write-only, tracked through its test client.

The app never returns the password, as a correct server does: every response keyword can still
be reached, no response counts a `required` violation for the missing password, and the request
body traces the password (and not the id, which a client does not send).
"""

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
