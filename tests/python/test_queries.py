"""Report dictionaries, statistics, threshold checks, coverage gaps and uncovered keywords."""

import json
import math

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap

ITEMS = {
    "openapi": "3.0.3",
    "info": {"title": "items", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query",
                     "schema": {"type": "integer", "maxLength": 3}}
                ],
                "responses": {"200": {"description": "ok"}, "default": {"description": "error"}},
            }
        }
    },
}

EMPTY = {"openapi": "3.0.3", "info": {"title": "empty", "version": "1"}, "paths": {}}


def test_gaps_of_a_fresh_map():
    gaps = CoverageMap.from_dict(ITEMS).coverage_gaps()
    assert gaps == [
        {"kind": "operation_unseen", "method": "GET", "path": "/items"},
        {"kind": "response_uncovered", "method": "GET", "path": "/items", "status_code": "200"},
        {"kind": "response_uncovered", "method": "GET", "path": "/items",
         "status_code": "default"},
        {"kind": "parameter_uncovered", "method": "GET", "path": "/items", "location": "query",
         "parameter": "limit"},
    ]
    assert [list(g) for g in gaps][-1] == ["kind", "method", "path", "location", "parameter"]
    with_base = CoverageMap.from_dict(ITEMS, base_path="/api").coverage_gaps()
    assert {g["path"] for g in with_base} == {"/api/items"}


def test_uncovered_keywords_of_a_fresh_map():
    keywords = CoverageMap.from_dict(ITEMS).uncovered_keywords()
    assert keywords == [
        {"method": "GET", "path": "/items", "location": "query", "parameter": "limit",
         "schema_path": "/maxLength", "state": "miss", "satisfiability": "Normal"},
        {"method": "GET", "path": "/items", "location": "query", "parameter": "limit",
         "schema_path": "/type", "state": "miss", "satisfiability": "Normal"},
    ]
    assert list(keywords[0]) == [
        "method", "path", "location", "parameter", "schema_path", "state", "satisfiability"
    ]
    assert CoverageMap.from_dict(EMPTY).uncovered_keywords() == []


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, []),
        ({"operations": 0}, []),
        ({"operations": -5.0, "responses": -math.inf}, []),
        ({"examples": 100}, []),  # no examples in the document: skipped
        ({"operations": 100}, [("operations", 0.0, 100.0)]),
        ({"keywords": True}, [("keywords", 0.0, 1.0)]),
        (
            {"responses": 1, "parameters": 80, "operations": 50},
            [("operations", 0.0, 50.0), ("parameters", 0.0, 80.0), ("responses", 0.0, 1.0)],
        ),
    ],
)
def test_thresholds_on_a_fresh_map(kwargs, expected):
    failures = CoverageMap.from_dict(PETS).check_thresholds(**kwargs)
    assert [(f["dimension"], f["actual"], f["minimum"]) for f in failures] == expected
    for f in failures:
        assert list(f) == ["dimension", "actual", "minimum"]
        assert type(f["actual"]) is float and type(f["minimum"]) is float


class TypeErrorSubclass(TypeError):
    pass


class FloatRaising:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error("sub")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"keywords": "80"}, TypeError, "argument 'keywords': must be real number, not str"),
        ({"operations": 10**400}, OverflowError, "int too large to convert to float"),
        ({"lines": 80}, TypeError, "check_thresholds() got an unexpected keyword argument 'lines'"),
        # NaN would pass every run; it is named after the first good argument.
        ({"operations": 50, "responses": math.nan}, ValueError,
         "argument 'responses': a threshold must not be NaN"),
        ({"keywords": float("-nan")}, ValueError, "argument 'keywords': a threshold must not be NaN"),
        # Only TypeError itself is wrapped: a subclass raised by the user's conversion passes.
        ({"keywords": FloatRaising(TypeErrorSubclass)}, TypeErrorSubclass, "sub"),
        ({"keywords": FloatRaising(TypeError)}, TypeError, "argument 'keywords': sub"),
    ],
)
def test_threshold_argument_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        CoverageMap.from_dict(PETS).check_thresholds(**kwargs)
    assert str(info.value) == message


def test_thresholds_are_keyword_only_and_check_the_borrow_first():
    coverage = CoverageMap.from_dict(PETS)
    with pytest.raises(TypeError):
        coverage.check_thresholds(80)

    class Reenter:
        def __float__(self):
            return coverage.check_thresholds(keywords="80")

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        coverage.check_thresholds(operations=Reenter())


def test_statistics_of_a_document_without_operations():
    coverage = CoverageMap.from_dict(EMPTY)
    stats = coverage.statistic()
    assert list(stats) == [
        "operations", "parameters", "keywords", "examples", "responses", "response_keywords"
    ]
    assert list(stats["parameters"]) == ["positive", "negative", "partial", "full", "total",
                                         "timeline"]
    assert list(stats["responses"]) == ["seen", "total", "elapsed_total_seconds", "timeline"]
    for group in stats.values():
        for key, value in group.items():
            assert value == ([] if key == "timeline" else 0)
    report = coverage.build_json_report()
    assert report["operations"] == []
    assert all(c["percent"] is None for c in report["summary"].values())
    assert coverage.operation_reports() == []


def test_report_dictionary_equals_the_json_report():
    coverage = CoverageMap.from_dict(PETS, location="pets.json")
    report = coverage.build_json_report()
    text = json.loads(coverage.generate_json_report())
    report.pop("generated_at")
    text.pop("generated_at")
    assert report == text
    assert json.dumps(report) == json.dumps(text)  # same key order too
    assert report["schema_location"] == "pets.json"
    assert "schema_location" not in CoverageMap.from_dict(PETS).build_json_report()


def test_operation_dictionaries():
    coverage = CoverageMap.from_dict(PETS)
    reports = coverage.operation_reports()
    assert [(r["method"], r["path"]) for r in reports] == [("GET", "/v1/pets"),
                                                           ("GET", "/v1/pets/{id}")]
    by_id = reports[1]
    assert list(by_id) == ["method", "path", "hits", "coverage", "parameters", "responses",
                           "errors"]
    assert by_id["errors"] == []
    assert by_id["responses"] == [{"status": "200", "hits": 0}, {"status": "404", "hits": 0}]
    assert coverage.operation_report("GET", "/v1/pets/{id}") == by_id

    lower = coverage.operation_report("get", "/v1/pets/{id}")
    assert lower["method"] == "get"
    assert {**lower, "method": "GET"} == by_id


@pytest.mark.parametrize(
    "method, path",
    [("FETCH", "/v1/pets"), ("POST", "/v1/pets"), ("GET", "/pets"), ("GET", "/v1/pets/7")],
)
def test_operation_report_not_found(method, path):
    assert CoverageMap.from_dict(PETS).operation_report(method, path) is None


def test_operation_report_argument_errors():
    coverage = CoverageMap.from_dict(PETS)
    with pytest.raises(TypeError, match="^argument 'method': 'int' object is not an instance"):
        coverage.operation_report(1, 2)
    with pytest.raises(TypeError, match="^argument 'path': 'None' is not an instance of 'str'"):
        coverage.operation_report(method="GET", path=None)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'path'"):
        coverage.operation_report("GET")


def test_operation_errors_reach_the_report():
    coverage = CoverageMap.from_dict(PETS)
    coverage.record_error("GET", "/pets/{id}", "b: timeout")
    coverage.record_error("get", "/pets/{id}", "a: first")
    coverage.record_error("GET", "/pets/{id}", "b: timeout")
    assert coverage.operation_report("GET", "/v1/pets/{id}")["errors"] == ["a: first",
                                                                          "b: timeout"]


@pytest.mark.parametrize(
    "name, text",
    [
        ("statistic", ""),
        ("build_json_report", "Returns the full coverage report as a Python dict."),
        ("operation_reports",
         "Returns per-operation report data for all operations as a Python list."),
        ("uncovered_keywords", "Returns keywords without full coverage."),
        ("coverage_gaps", "Returns all coverage gaps as a flat list of dicts.\n\n"
                          "Each dict has `method`, `path`, `kind`, and optional fields "
                          "depending on kind."),
    ],
)
def test_query_docstrings(name, text):
    method = getattr(CoverageMap, name)
    assert method.__text_signature__ == "($self)"
    assert (method.__doc__ or "") == text
    with pytest.raises(TypeError):
        method(CoverageMap.from_dict(PETS), 1)
