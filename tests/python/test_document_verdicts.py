"""Documents that are no API description, or not one the loader reads: the map still loads, its
reports say why it describes no operations, and an operations minimum fails on it."""

import pytest

from quorvela_velunda import CoverageMap

VERSIONS = "not a version the loader reads (2.0, 3.0.x, 3.1.x, 3.2.x)"
NO_VERSION = (
    'not an API description: the document has neither an "openapi" nor a "swagger" member'
)
NO_PATHS = 'no "paths" object: the document describes no operations'

DICTS = [
    ({"swaggerVersion": "1.2", "apiVersion": "1.0", "apis": [{"path": "/pets"}]}, NO_VERSION),
    ({"asyncapi": "2.6.0", "channels": {"user/signedup": {"subscribe": {}}}}, NO_VERSION),
    ({}, NO_VERSION),
    ({"openapi": "3.0.3", "info": {"title": "t", "version": "1"}}, NO_PATHS),
    ({"openapi": "4.0.0", "paths": {}}, f'"openapi" is "4.0.0", {VERSIONS}'),
    ({"openapi": "2.5", "paths": {}}, f'"openapi" is "2.5", {VERSIONS}'),
    ({"openapi": 3, "paths": {}}, f'"openapi" is 3, {VERSIONS}'),
]

FILES = [
    # A page a server answered instead of the document: YAML reads it as one text.
    (
        "docs.html",
        "<!DOCTYPE html>\n<html>\n<body><p>Please sign in to see the API</p></body>\n</html>\n",
        "not an API description: the document is a string, not an object",
    ),
    ("empty.json", "[]", "not an API description: the document is an array, not an object"),
    ("api.yaml", "openapi: 3.0\npaths: {}\n", f'"openapi" is 3.0, {VERSIONS}'),
]


def expect_no_operations_and(coverage, location, message):
    report = coverage.build_json_report()
    assert report["summary"]["operations"]["total"] == 0
    assert report["problems"] == [{"location": location, "message": message}]
    assert coverage.check_thresholds(operations=80) == [
        {"dimension": "operations", "actual": 0.0, "minimum": 80.0}
    ]
    assert coverage.check_thresholds(keywords=80) == []
    others = ("parameters", "keywords", "examples", "responses", "response_keywords")
    assert coverage.check_thresholds(**{name: 100 for name in others}) == []
    assert coverage.check_thresholds(operations=0) == []


@pytest.mark.parametrize("document, message", DICTS)
def test_dictionaries_that_describe_no_operations(document, message):
    expect_no_operations_and(CoverageMap.from_dict(document), "document", message)
    expect_no_operations_and(
        CoverageMap.from_dict(document, location="specs/api.json"), "specs/api.json", message
    )


@pytest.mark.parametrize("name, text, message", FILES)
def test_files_that_describe_no_operations(tmp_path, name, text, message):
    path = tmp_path / name
    path.write_text(text)
    expect_no_operations_and(CoverageMap.from_path(path), str(path), message)


def test_problem_locations_carry_the_base_path():
    document = {
        "openapi": "3.0.3",
        "servers": [{"url": "https://api.example/api/v2"}],
        "paths": {"/recipes": {"post": {"parameters": [{"name": "x", "in": "nowhere"}]}}},
    }
    for kwargs, route in [({}, "/api/v2/recipes"), ({"base_path": "/given/"}, "/given/recipes")]:
        report = CoverageMap.from_dict(document, **kwargs).build_json_report()
        assert [op["path"] for op in report["operations"]] == [route]
        assert report["problems"] == [
            {
                "location": f"POST {route}",
                "message": 'nowhere parameter "x": invalid value for "in": nowhere',
            }
        ]
