"""Schemas that reach one another on one value, as an API document writes them (a base whose
`oneOf` lists subtypes that extend it), recorded through a Flask test client: the pets' sides are
the same whichever schema the operation asks first, each pet is counted once, and a pet two
subtypes both claim is refused by all three (it was accepted by a `oneOf` of the subtypes that
each refused it, and which subtype counted it as accepted followed the root)."""

import flask
import pytest

import quorvela

REF = "#/components/schemas/"

PETS = {
    "Pet": {"type": "object", "required": ["name"], "properties": {"name": {"type": "string"}},
            "oneOf": [{"$ref": REF + "Cat"}, {"$ref": REF + "Dog"}]},
    "Cat": {"allOf": [{"$ref": REF + "Pet"}, {"required": ["meow"]}]},
    "Dog": {"allOf": [{"$ref": REF + "Pet"}, {"required": ["bark"]}]},
}

ROOTS = {
    "Pet": {"$ref": REF + "Pet"},
    "oneOf": {"oneOf": [{"$ref": REF + "Cat"}, {"$ref": REF + "Dog"}]},
    "oneOf reversed": {"oneOf": [{"$ref": REF + "Dog"}, {"$ref": REF + "Cat"}]},
    "anyOf": {"anyOf": [{"$ref": REF + "Cat"}, {"$ref": REF + "Dog"}]},
}


def document(root):
    return {
        "openapi": "3.1.0", "info": {"title": "pets", "version": "1"},
        "paths": {"/pets": {"post": {
            "requestBody": {"content": {"application/json": {"schema": root}}},
            "responses": {"201": {"description": "made"}}}}},
        "components": {"schemas": PETS},
    }


def app():
    made = flask.Flask("pets")

    @made.post("/pets")
    def pets():
        return flask.jsonify(flask.request.get_json()), 201

    return made


def sides(coverage):
    import json
    report = json.loads(coverage.generate_json_report())
    found = {}
    for operation in report["operations"]:
        for parameter in operation.get("parameters", []):
            for keyword in parameter.get("keywords", []):
                found[keyword["schema_path"].replace("/components/schemas/", "")] = (
                    keyword.get("valid", 0), keyword.get("invalid", 0))
    return found


# (pets, what each keyword counts): a report leaves out a keyword that saw both sides, so each
# kind of pet is recorded into a map of its own.
KINDS = {
    "cats": ([{"name": f"cat {i}", "meow": 1} for i in range(3)], {
        "Pet/oneOf": (3, 0), "Cat/allOf": (3, 0), "Dog/allOf": (0, 3),
        "Cat/allOf/0/$ref": (3, 0), "Dog/allOf/0/$ref": (3, 0),
        "Cat/allOf/1/required": (3, 0), "Dog/allOf/1/required": (0, 3), "Pet/type": (3, 0)}),
    "claimed by both": ([{"name": f"both {i}", "meow": 1, "bark": 1} for i in range(2)], {
        "Pet/oneOf": (0, 2), "Cat/allOf": (0, 2), "Dog/allOf": (0, 2),
        "Cat/allOf/0/$ref": (0, 2), "Dog/allOf/0/$ref": (0, 2),
        "Cat/allOf/1/required": (2, 0), "Dog/allOf/1/required": (2, 0), "Pet/type": (2, 0)}),
}


@pytest.mark.parametrize("root", list(ROOTS))
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_pet_is_judged_and_counted_the_same_whoever_asks(root, kind):
    pets, expected = KINDS[kind]
    coverage = quorvela.CoverageMap.from_dict(document(ROOTS[root]))
    client = coverage.flask.track_client(app().test_client())
    for pet in pets:
        assert client.post("/pets", json=pet).status_code == 201
    found = sides(coverage)
    # Each reference counts its target's answer, each keyword once per pet.
    assert {key: found.get(key) for key in expected} == expected
    # The root's own keyword gives the pet's verdict (a body that is Pet itself has none: Pet's
    # oneOf above is its verdict).
    if root != "Pet":
        own = found["/" + root.split()[0]]
        assert own == ((len(pets), 0) if kind == "cats" else (0, len(pets)))
