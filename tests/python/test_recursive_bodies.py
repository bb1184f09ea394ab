"""A recursive schema as API documents write it (a category tree whose component is an `allOf`
of a base that declares the children and a part that declares them again), recorded through a
Flask test client with trees of growing height: what a node adds to the counts is the same at
every height. A verdict table that forgot the pairs of large subtrees walked them again for each
reference to them, so each level added more than the last (the counts of 16,383 nodes were eight
times the nodes, and grew with the square of the tree)."""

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
