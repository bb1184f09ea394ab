"""The CoverageMap class object: how it is made, documented and shared between threads."""

import gc
import inspect
import threading
import weakref

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap
from threads import run_on_threads

CLASS_DOC = "\n".join(
    [
        "Tracks API test coverage against an `OpenAPI` specification.",
        "",
        "The main entry point for `QuorVela`. Load your `OpenAPI` spec, record HTTP",
        "traffic, and generate coverage reports.",
        "",
        "Example:",
        "```python",
        ">>> import quorvela",
        ">>> import requests",
        ">>>",
        '>>> coverage = quorvela.CoverageMap.from_path("openapi.json")',
        ">>> session = coverage.requests.track_session(requests.Session())",
        '>>> session.get("https://api.example.com/users")',
        '>>> coverage.save_report(output_file="coverage.html")',
        "```",
    ]
)


def test_class_names_and_docstring():
    assert CoverageMap.__name__ == "CoverageMap"
    assert CoverageMap.__qualname__ == "CoverageMap"
    assert CoverageMap.__module__ == "builtins"
    assert CoverageMap.__doc__ == CLASS_DOC
    assert CoverageMap.__bases__ == (object,)


def test_class_cannot_be_called_or_subclassed():
    with pytest.raises(TypeError):
        CoverageMap()
    with pytest.raises(TypeError):
        type("Derived", (CoverageMap,), {})


def test_instances_have_no_dict_or_weak_references_and_are_not_collected():
    coverage = CoverageMap.from_dict({})
    assert not hasattr(coverage, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(coverage)
    assert not gc.is_tracked(coverage)


def test_type_object_stays_mutable():
    CoverageMap.probe_attribute = 1
    try:
        assert CoverageMap.from_dict({}).probe_attribute == 1
    finally:
        del CoverageMap.probe_attribute


@pytest.mark.parametrize(
    "name, signature, text",
    [
        (
            "from_dict",
            "($cls, schema, *, base_path=None, location=None, buffering=None)",
            "Create a coverage map from a parsed OpenAPI specification.\n\nArgs:\n"
            "    schema: The OpenAPI specification as a dictionary.\n"
            "    base_path: Base path prefix for all operations.\n"
            "    location: Location hint for error messages.\n"
            "    buffering: Enable interaction buffering (default: auto-detect via env var).\n"
            "\nReturns:\n    A new `CoverageMap` instance.",
        ),
        ("from_path", "($cls, path, *, base_path=None, buffering=None)", None),
        (
            "from_url",
            "($cls, url, *, base_path=None, buffering=None)",
            "Create a coverage map from an OpenAPI specification URL.\n\n"
            "Fetches the schema from the given URL and parses it as JSON or YAML.\n\nArgs:\n"
            "    url: URL to fetch the OpenAPI specification from.\n"
            "    base_path: Base path prefix for all operations.\n"
            "    buffering: Enable interaction buffering (default: auto-detect via env var).\n"
            "\nReturns:\n    A new `CoverageMap` instance.",
        ),
        (
            "get_options",
            "($self)",
            "Return the arguments this map was built with, as a dict with keys `base_path`\n"
            "and location (both str | None). Empty values if buffering is not enabled.\n\n"
            "Used by xdist workers so the controller can rebuild an equivalent map.",
        ),
        (
            "get_schema",
            "($self)",
            "Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.\n\n"
            "Used by xdist workers to send the schema to the controller process.",
        ),
    ],
)
def test_method_signatures_and_docstrings(name, signature, text):
    method = getattr(CoverageMap, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == text


def test_interpreter_derives_constructor_signatures():
    parameters = inspect.signature(CoverageMap.from_dict).parameters
    assert list(parameters) == ["schema", "base_path", "location", "buffering"]
    assert [p.kind for p in parameters.values()] == [
        inspect.Parameter.POSITIONAL_OR_KEYWORD
    ] + [inspect.Parameter.KEYWORD_ONLY] * 3


@pytest.mark.parametrize("name", ["get_options", "get_schema"])
def test_methods_without_parameters_refuse_arguments_and_foreign_receivers(name):
    coverage = CoverageMap.from_dict({})
    with pytest.raises(TypeError):
        getattr(coverage, name)(1)
    with pytest.raises(TypeError):
        getattr(CoverageMap, name)(object())


def test_threads_reading_one_map_all_succeed():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    expected = coverage.get_schema()
    start = threading.Barrier(4)

    def reader():
        start.wait()
        for _ in range(200):
            assert coverage.get_schema() == expected
            assert coverage.get_options()["base_path"] is None

    run_on_threads(reader, 4)
