"""Documents shared by the tests of the Python suite."""

# A small OpenAPI 3.0 document used across the suite.
PETS = {
    "openapi": "3.0.3",
    "info": {"title": "Pets", "version": "1.0"},
    "servers": [{"url": "https://pets.example/v1"}],
    "paths": {
        "/pets": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}}
                ],
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/pets/{id}": {
            "get": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}
                ],
                "responses": {"200": {"description": "ok"}, "404": {"description": "missing"}},
            }
        },
    },
}


def body_document(schemas, body_schema, title="t"):
    """An OpenAPI 3.1 document of one operation, POST /v, whose JSON request body is
    `body_schema`, with `schemas` as its components."""
    return {"openapi": "3.1.0", "info": {"title": title, "version": "1"},
            "paths": {"/v": {"post": {
                "requestBody": {"content": {"application/json": {"schema": body_schema}}},
                "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": schemas}}


def body_exchange(body):
    """The (request, response) pair of a POST /v with `body` as its JSON request body."""
    import json
    import types
    return (types.SimpleNamespace(method="POST", url="http://api.test/v",
                                  headers={"Content-Type": "application/json"},
                                  body=json.dumps(body).encode()),
            types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""))
