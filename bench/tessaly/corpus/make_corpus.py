"""Generates the schema/instance corpus of the validator throughput benchmark.

API-style schemas (objects with required members, nested arrays, patterns, numeric bounds,
enumerations, combinators and references) each with many instances: valid ones and single
mutations that break one keyword. Deterministic for a given seed.
"""

import copy
import json
import random
import sys

DRAFT = "https://json-schema.org/draft/2020-12/schema"

SCHEMAS = {
    "pet": {
        "$schema": DRAFT,
        "type": "object",
        "required": ["id", "name", "status"],
        "additionalProperties": False,
        "properties": {
            "id": {"type": "integer", "minimum": 1},
            "name": {"type": "string", "minLength": 1, "maxLength": 64,
                     "pattern": "^[A-Za-z][A-Za-z0-9 _-]*$"},
            "status": {"enum": ["available", "pending", "sold"]},
            "price": {"type": "number", "exclusiveMinimum": 0, "multipleOf": 0.01},
            "tags": {"type": "array", "items": {"type": "string", "maxLength": 16},
                     "uniqueItems": True, "maxItems": 10},
            "owner": {"$ref": "#/$defs/user"},
        },
        "$defs": {
            "user": {
                "type": "object",
                "required": ["username"],
                "properties": {
                    "username": {"type": "string", "pattern": "^[a-z0-9_]{3,20}$"},
                    "email": {"type": "string", "format": "email"},
                    "age": {"type": "integer", "minimum": 0, "maximum": 150},
                },
            }
        },
    },
    "order": {
        "$schema": DRAFT,
        "type": "object",
        "required": ["orderId", "lines"],
        "properties": {
            "orderId": {"type": "string", "pattern": "^ORD-[0-9]{6}$"},
            "lines": {
                "type": "array",
                "minItems": 1,
                "items": {
                    "type": "object",
                    "required": ["sku", "quantity"],
                    "properties": {
                        "sku": {"type": "string", "minLength": 3},
                        "quantity": {"type": "integer", "minimum": 1, "maximum": 1000},
                        "discount": {"anyOf": [{"type": "null"},
                                               {"type": "number", "minimum": 0, "maximum": 1}]},
                    },
                },
            },
            "shipping": {
                "oneOf": [
                    {"type": "object", "required": ["pickup"],
                     "properties": {"pickup": {"const": True}}},
                    {"type": "object", "required": ["address"],
                     "properties": {"address": {"type": "string", "minLength": 5}}},
                ]
            },
            "notes": {"type": ["string", "null"], "maxLength": 200},
        },
    },
    "page": {
        "$schema": DRAFT,
        "type": "object",
        "required": ["items", "total"],
        "properties": {
            "items": {"type": "array", "items": {"$ref": "#/$defs/entry"}},
            "total": {"type": "integer", "minimum": 0},
            "next": {"type": ["string", "null"]},
        },
        "$defs": {
            "entry": {
                "type": "object",
                "required": ["key", "value"],
                "properties": {
                    "key": {"type": "string"},
                    "value": {"type": ["number", "string", "boolean"]},
                    "meta": {"type": "object", "additionalProperties": {"type": "string"},
                             "maxProperties": 5},
                },
                "if": {"properties": {"key": {"const": "ratio"}}},
                "then": {"properties": {"value": {"type": "number", "maximum": 1}}},
            }
        },
    },
}


def valid_instance(name, rng):
    if name == "pet":
        inst = {"id": rng.randint(1, 10**6), "name": rng.choice(["Rex", "Tom", "Bella Blue"]),
                "status": rng.choice(["available", "pending", "sold"])}
        if rng.random() < 0.7:
            inst["price"] = rng.randint(1, 100000) / 100
        if rng.random() < 0.7:
            inst["tags"] = rng.sample(["a", "b", "cute", "old", "young", "big"], rng.randint(0, 5))
        if rng.random() < 0.5:
            inst["owner"] = {"username": rng.choice(["anna_1", "bob", "carol99"]),
                             "email": "someone@example.com", "age": rng.randint(0, 150)}
        return inst
    if name == "order":
        inst = {"orderId": "ORD-%06d" % rng.randint(0, 999999),
                "lines": [{"sku": "SKU%d" % rng.randint(100, 999), "quantity": rng.randint(1, 1000),
                           "discount": rng.choice([None, 0.1, 0.5])}
                          for _ in range(rng.randint(1, 8))]}
        if rng.random() < 0.5:
            inst["shipping"] = rng.choice([{"pickup": True}, {"address": "1 Main Street"}])
        if rng.random() < 0.5:
            inst["notes"] = rng.choice([None, "leave at door"])
        return inst
    entries = []
    for _ in range(rng.randint(0, 20)):
        key = rng.choice(["ratio", "name", "flag", "count"])
        value = {"ratio": rng.random(), "name": "x", "flag": True, "count": rng.randint(0, 99)}[key]
        entry = {"key": key, "value": value}
        if rng.random() < 0.3:
            entry["meta"] = {"source": "gen", "unit": "none"}
        entries.append(entry)
    return {"items": entries, "total": len(entries), "next": rng.choice([None, "/page/2"])}


def mutate(inst, rng):
    """Breaks one keyword somewhere in the instance (a copy)."""
    inst = copy.deepcopy(inst)
    paths = []

    def walk(value, parent, key):
        paths.append((parent, key, value))
        if isinstance(value, dict):
            for k, v in value.items():
                walk(v, value, k)
        elif isinstance(value, list):
            for i, v in enumerate(value):
                walk(v, value, i)

    walk(inst, None, None)
    parent, key, value = rng.choice(paths[1:] or paths)
    choice = rng.random()
    if parent is None:
        return [inst]
    if choice < 0.4:
        parent[key] = {"unexpected": "type"} if not isinstance(value, dict) else "string"
    elif choice < 0.7 and isinstance(parent, dict):
        del parent[key]
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        parent[key] = -value - 5
    elif isinstance(value, str):
        parent[key] = "!" * 300
    else:
        parent[key] = None
    return inst


def build(seed=7, per_schema=200):
    rng = random.Random(seed)
    corpus = []
    for name, schema in SCHEMAS.items():
        instances = []
        for _ in range(per_schema):
            inst = valid_instance(name, rng)
            instances.append(mutate(inst, rng) if rng.random() < 0.4 else inst)
        corpus.append({"name": name, "schema": schema, "instances": instances})
    return corpus


if __name__ == "__main__":
    json.dump(build(), sys.stdout)
