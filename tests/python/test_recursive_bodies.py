"""A recursive schema as API documents write it (a category tree whose component is an `allOf`
of a base that declares the children and a part that declares them again), recorded through a
Flask test client with trees of growing height: what a node adds to the counts is the same at
every height. A verdict table that forgot the pairs of large subtrees walked them again for each
reference to them, so each level added more than the last (the counts of 16,383 nodes were eight
times the nodes, and grew with the square of the tree)."""

import json
import os
import subprocess
import sys

import flask
import pytest

import quorvela

REF = "#/components/schemas/"


def category_document():
    children = {"type": "array", "items": {"$ref": REF + "Category"}}
    return {
        "openapi": "3.0.3", "info": {"title": "shop", "version": "1"},
        "paths": {"/categories": {"post": {
            "requestBody": {"content": {"application/json": {
                "schema": {"$ref": REF + "Category"}}}},
            "responses": {"201": {"description": "made"}}}}},
        "components": {"schemas": {
            "Category": {"allOf": [{"$ref": REF + "CategoryBase"},
                                   {"type": "object", "properties": {"children": children}}]},
            "CategoryBase": {"type": "object", "required": ["id", "name"], "properties": {
                "id": {"type": "integer"}, "name": {"type": "string"}, "children": children}},
        }},
    }


def tree(height, counter):
    counter[0] += 1
    node = {"id": counter[0], "name": f"category {counter[0]}"}
    if height:
        node["children"] = [tree(height - 1, counter), tree(height - 1, counter)]
    return node


def keyword_counts(height):
    app = flask.Flask("shop")

    @app.post("/categories")
    def make():
        return "", 201

    coverage = quorvela.CoverageMap.from_dict(category_document())
    client = app.test_client()
    coverage.flask.track_client(client)
    assert client.post("/categories", json=tree(height, [0])).status_code == 201
    report = coverage.operation_report("POST", "/categories")
    return {k["schema_path"].rsplit("/schemas/", 1)[1]: (k["valid"], k["invalid"])
            for k in report["parameters"][0]["keywords"]}


@pytest.mark.parametrize("keyword", ["CategoryBase/type", "CategoryBase/required",
                                     "CategoryBase/properties/name/type", "Category/allOf/1/type"])
def test_each_node_of_a_larger_tree_adds_the_same_counts(keyword):
    # Heights 10 to 13: 2,047 to 16,383 nodes, each counted once per keyword whatever the size
    # of the tree around it.
    counts = {height: keyword_counts(height)[keyword] for height in (10, 11, 12, 13)}
    assert all(invalid == 0 for _, invalid in counts.values())
    for height in (11, 12, 13):
        added_nodes = 2 ** (height + 1) - 2 ** height
        added = counts[height][0] - counts[height - 1][0]
        assert added_nodes <= added <= 1.05 * added_nodes, (height, counts)


# Records, on a thread with the stack size given, one body nested 100 deep through a schema that
# refers to itself once per level, and prints the sides of its anyOf and the report's problems.
RECORD_ON_A_THREAD = """
import json, sys, types
from quorvela_velunda import CoverageMap
from threads import run_in_thread

REF = "#/components/schemas/"
schema = {"anyOf": [{"type": "integer"}, {"type": "array", "items": {"$ref": REF + "T"}}]}
document = {"openapi": "3.1.0", "info": {"title": "nested", "version": "1"},
            "paths": {"/v": {"post": {
                "requestBody": {"content": {"application/json": {"schema": {"$ref": REF + "T"}}}},
                "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": {"T": schema}}}
coverage = CoverageMap.from_dict(document)
body = 1
for _ in range(int(sys.argv[2])):
    body = [body]

def record():
    coverage.record(
        types.SimpleNamespace(method="POST", url="http://api.test/v",
                              headers={"Content-Type": "application/json"},
                              body=json.dumps(body).encode()),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""))
run_in_thread(record, stack_kib=int(sys.argv[1]) // 1024)
report = coverage.build_json_report()
keywords = report["operations"][0]["parameters"][0]["keywords"]
any_of = next(k for k in keywords if k["schema_path"].endswith("/T/anyOf"))
print(json.dumps({"sides": [any_of.get("valid", 0), any_of.get("invalid", 0)],
                  "problems": report.get("problems", [])}))
"""

@pytest.mark.parametrize("stack, depth", [
    (64 << 10, 0), (128 << 10, 0), (160 << 10, 0),
    (64 << 10, 100), (128 << 10, 100), (256 << 10, 100), (1 << 20, 100), (8 << 20, 100)])
def test_a_body_counts_the_same_in_every_thread(stack, depth):
    # The thread's stack decides nothing: a body counts its levels as valid with no problem in a
    # thread of any size (musl gives 128 KiB by default), one level or a hundred. In a child
    # process, so that a crash fails the test instead of ending the run.
    child = subprocess.run(
        [sys.executable, "-c", RECORD_ON_A_THREAD, str(stack), str(depth)], capture_output=True,
        text=True, timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr[-3000:]
    assert json.loads(child.stdout) == {"sides": [depth + 1, 0], "problems": []}


# Loads, on a thread with the stack size given, a document whose body schema nests allOf N deep
# over {type: integer}, records the body 5 there, and prints the innermost type's sides and the
# report's problems.
LOAD_AND_RECORD_ON_A_THREAD = """
import json, sys, types
from quorvela_velunda import CoverageMap
from threads import run_in_thread

schema = {"type": "integer"}
for _ in range(int(sys.argv[2])):
    schema = {"allOf": [schema]}
document = {"openapi": "3.1.0", "info": {"title": "nested", "version": "1"},
            "paths": {"/v": {"post": {
                "requestBody": {"content": {"application/json": {"schema": schema}}},
                "responses": {"200": {"description": "ok"}}}}}}

def load_and_record():
    coverage = CoverageMap.from_dict(document)
    coverage.record(
        types.SimpleNamespace(method="POST", url="http://api.test/v",
                              headers={"Content-Type": "application/json"}, body=b"5"),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""))
    return coverage.build_json_report()
report = run_in_thread(load_and_record, stack_kib=int(sys.argv[1]) // 1024)
keywords = report["operations"][0]["parameters"][0]["keywords"]
leaf = max(keywords, key=lambda k: len(k["schema_path"]))
print(json.dumps({"leaf": [leaf.get("valid", 0), leaf.get("invalid", 0)],
                  "problems": report.get("problems", [])}))
"""


@pytest.mark.parametrize("stack, levels", [(128 << 10, 1), (64 << 10, 55), (128 << 10, 55),
                                           (256 << 10, 55), (8 << 20, 55)])
def test_a_document_loads_and_counts_the_same_in_every_thread(stack, levels):
    child = subprocess.run(
        [sys.executable, "-c", LOAD_AND_RECORD_ON_A_THREAD, str(stack), str(levels)],
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr[-3000:]
    assert json.loads(child.stdout) == {"leaf": [1, 0], "problems": []}
