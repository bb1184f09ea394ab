"""CoverageMap.from_dict: converting Python objects into the document, arguments, buffering."""

import collections
import collections.abc
import copy
import json
import math
import os
import subprocess
import sys

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap


def stored(document, **kwargs):
    """The document as the map keeps it (get_schema of a buffering map)."""
    return CoverageMap.from_dict(document, buffering=True, **kwargs).get_schema()


MARKER = next(iter(stored({"n": 1})["n"]))


def num(text):
    return {MARKER: text}


class Pair(collections.abc.Sequence):
    def __getitem__(self, i):
        return ("left", "right")[i]

    def __len__(self):
        return 2


class Frozen(collections.abc.Mapping):
    def __init__(self, **members):
        self._members = members

    def __getitem__(self, key):
        return self._members[key]

    def __iter__(self):
        return iter(self._members)

    def __len__(self):
        return len(self._members)


class Loud(int):
    def __str__(self):
        return "not a number"


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (0, num("0")),
        (-7, num("-7")),
        (2**64, num("18446744073709551616")),
        (2**100, num(str(2**100))),
        (2**128 - 1, num(str(2**128 - 1))),
        (-(2**127), num(str(-(2**127)))),
        (Loud(5), num("5")),
        (3.0, num("3.0")),
        (0.1, num("0.1")),
        (1e300, num("1e300")),
        (-0.0, num("-0.0")),
        (math.inf, None),
        (-math.inf, None),
        (math.nan, None),
        ("text", "text"),
        ("snow \u2603", "snow \u2603"),
        ((1, "a"), [num("1"), "a"]),
        ([[], {}], [[], {}]),
        (frozenset(["only"]), ["only"]),
        (Pair(), ["left", "right"]),
        (Frozen(b=1, a=None), {"a": None, "b": num("1")}),
        (collections.OrderedDict(z=1, a=2), {"a": num("2"), "z": num("1")}),
        (num("1.50"), num("1.50")),
        ({MARKER: "12e-400", "ignored": object()}, num("12e-400")),
    ],
)
def test_values_convert_into_json(value, expected):
    assert stored({"v": value})["v"] == expected


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (2**128, OverflowError, "Python int larger than 128 bits"),
        (-(2**127) - 1, OverflowError, "Python int larger than 128 bits"),
        (2**130, OverflowError, "Python int larger than 128 bits"),
        ({1.5: "a"}, TypeError, "float"),
        ({True: "a"}, TypeError, "bool"),
        ({("a",): 1}, TypeError, "tuple"),
        (object(), TypeError, "unsupported type object"),
        (1j, TypeError, "unsupported type complex"),
        ({MARKER: 1}, TypeError, "int"),
        ({MARKER: "1.5.1"}, Exception, "1.5.1"),
        ({MARKER: "01"}, Exception, "01"),
        (b"bytes", Exception, "bytes"),
        (bytearray(b"x"), Exception, "bytearray"),
        ("\ud800", UnicodeEncodeError, "surrogate"),
    ],
)
def test_values_that_do_not_convert_raise(value, exception, message):
    with pytest.raises(exception, match=message) as info:
        CoverageMap.from_dict({"paths": {}, "v": value})
    if exception is Exception:
        assert type(info.value) is Exception


def test_int_keys_become_their_decimal_text():
    # YAML loaders read unquoted status codes as ints, and API frameworks generate documents
    # with int status keys; json.dumps writes such keys as their decimal text.
    import enum

    class Status(enum.IntEnum):
        CREATED = 201

    responses = {200: {"description": "ok"}, Status.CREATED: {"description": "made"}}
    responses[2**70] = {"description": "big"}
    document = {"openapi": "3.0.3", "paths": {"/pets": {"get": {"responses": responses}}}}
    assert set(stored(document)["paths"]["/pets"]["get"]["responses"]) == {
        "200",
        "201",
        str(2**70),
    }
    # A key given both ways: the later one wins, as it would after a round trip through JSON.
    assert stored({"r": {200: "int", "200": "str"}})["r"] == {"200": "str"}


def test_int_status_keys_count_like_text_ones():
    yaml = pytest.importorskip("yaml")
    text = """
openapi: 3.0.3
info: {title: Pets, version: "1"}
paths:
  /pets:
    get:
      responses:
        200: {description: ok}
        404: {description: missing}
"""
    from_yaml = CoverageMap.from_dict(yaml.safe_load(text))
    from_text = CoverageMap.from_dict(
        yaml.safe_load(text.replace("200:", "'200':").replace("404:", "'404':"))
    )
    assert from_yaml.statistic() == from_text.statistic()
    assert from_yaml.uncovered_keywords() == from_text.uncovered_keywords()


@pytest.mark.parametrize(
    "document, where",
    [
        ({"paths": {"/a/b": {"get": {"responses": {1.5: {}}}}}}, "at /paths/~1a~1b/get/responses"),
        ({"tags": [{"x": 1}, {None: 2}]}, "at /tags/1"),
        ({"~k": {(1,): 1}}, "at /~0k"),
        ({b"k": 1}, "in the document root"),
    ],
)
def test_a_refused_key_is_named_with_its_place(document, where):
    with pytest.raises(TypeError, match="object keys must be str") as info:
        CoverageMap.from_dict(document)
    assert str(info.value).endswith(where + ")")


def test_byte_strings_raise_a_plain_exception_not_a_subclass():
    with pytest.raises(Exception) as info:
        CoverageMap.from_dict({"v": [b"x"]})
    assert type(info.value) is Exception


def nested(depth, make):
    value = "leaf"
    for _ in range(depth):
        value = make(value)
    return value


@pytest.mark.parametrize("make", [lambda v: [v], lambda v: {"k": v}], ids=["lists", "dicts"])
def test_nesting_is_bounded(make):
    # The document itself is one level: 127 more fit, 128 more do not.
    assert CoverageMap.from_dict({"v": nested(127, make)})
    message = "^the document is nested deeper than 128 levels$"
    with pytest.raises(ValueError, match=message):
        CoverageMap.from_dict({"v": nested(128, make)})
    with pytest.raises(ValueError, match=message):
        CoverageMap.from_dict({"v": nested(10_000, make)})


# Loads a document whose schemas c0 .. c599 each refer to the next, on a thread with the stack
# size given, and prints the load problems as JSON.
LOAD_CHAIN_ON_A_THREAD = """
import json, sys
from quorvela_velunda import CoverageMap
from threads import run_in_thread

schemas = {f"c{i}": {"$ref": f"#/components/schemas/c{i + 1}"} for i in range(599)}
schemas["c599"] = {"type": "string"}
body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/c0"}}}}
document = {"openapi": "3.1.0", "info": {"title": "chain", "version": "1"},
            "paths": {"/v": {"post": {"requestBody": body,
                                      "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": schemas}}
def load():
    return CoverageMap.from_dict(document).build_json_report().get("problems", [])
print(json.dumps(run_in_thread(load, stack_kib=int(sys.argv[1]) // 1024)))
"""


@pytest.mark.parametrize("stack", [64 << 10, 256 << 10, 1 << 20, 8 << 20],
                         ids=["64 KiB", "256 KiB", "1 MiB", "8 MiB"])
def test_a_deep_reference_chain_is_the_same_load_problem_in_every_thread(stack):
    # Compiling follows the chain recursively: the body is the same nesting problem in a thread of
    # any size, never an overflow and never a word about the thread. In a child process, so that
    # a crash fails the test instead of ending the run.
    child = subprocess.run(
        [sys.executable, "-c", LOAD_CHAIN_ON_A_THREAD, str(stack)], capture_output=True,
        text=True, timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr[-3000:]
    problems = json.loads(child.stdout)
    assert problems and all("Schema nesting is deeper than 512 levels" in p["message"]
                            for p in problems), problems


def self_holding_dict():
    d = {"paths": {}}
    d["self"] = d
    return d


def indirect_cycle():
    inner = {"items": []}
    outer = {"paths": {}, "inner": inner}
    inner["items"].append(outer)
    return outer


def self_holding_list():
    items = []
    items.append(items)
    return {"v": items}


@pytest.mark.parametrize("make", [self_holding_dict, indirect_cycle, self_holding_list])
def test_a_document_that_contains_itself_raises(make):
    with pytest.raises(ValueError, match="contains itself"):
        CoverageMap.from_dict(make())


def test_shared_but_acyclic_parts_are_fine():
    shared = {"type": "string"}
    assert stored({"a": shared, "b": [shared, shared]}) == {
        "a": shared,
        "b": [shared, shared],
    }


def test_an_exception_from_a_mapping_passes_unchanged():
    class Broken(Frozen):
        def __getitem__(self, key):
            raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        CoverageMap.from_dict({"v": Broken(a=1)})


def test_object_keys_come_back_in_byte_order():
    assert list(stored({"b": 1, "a": 2, "B": 3, "\u00e9": 4})) == ["B", "a", "b", "\u00e9"]


def test_get_schema_result_rebuilds_an_equal_document():
    document = copy.deepcopy(PETS)
    document["x-numbers"] = [2**100, -(2**127), 1.5, 10, num("1.50"), num("1e400")]
    first = stored(document)
    assert stored(first) == first
    assert first["x-numbers"] == [
        num(str(2**100)),
        num(str(-(2**127))),
        num("1.5"),
        num("10"),
        num("1.50"),
        num("1e400"),
    ]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: CoverageMap.from_dict(), "missing 1 required positional argument: 'schema'"),
        (lambda: CoverageMap.from_dict({}, {}), "takes 1 positional argument but 2 were given"),
        (lambda: CoverageMap.from_dict({}, nope=1), "unexpected keyword argument 'nope'"),
        (lambda: CoverageMap.from_dict({}, schema={}), "multiple values for argument 'schema'"),
        (
            lambda: CoverageMap.from_dict([]),
            "argument 'schema': 'list' object is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict(None),
            "argument 'schema': 'None' is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict({}, base_path=1),
            "argument 'base_path': 'int' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_dict({}, location=b"x"),
            "argument 'location': 'bytes' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_dict({}, buffering=1),
            "argument 'buffering': 'int' object is not an instance of 'bool'",
        ),
        (
            lambda: CoverageMap.from_dict({}, buffering="yes"),
            "argument 'buffering': 'str' object is not an instance of 'bool'",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert message in str(info.value)


def test_arguments_are_checked_before_the_document_is_converted():
    # A bad keyword argument is reported even though the document would fail too.
    with pytest.raises(TypeError, match="argument 'base_path'"):
        CoverageMap.from_dict({"v": object()}, base_path=1)


@pytest.mark.parametrize(
    "variable, buffering, buffered",
    [
        (None, None, False),
        ("1", None, True),
        ("true", None, False),
        ("01", None, False),
        ("1 ", None, False),
        ("", None, False),
        ("1", False, False),
        (None, True, True),
        ("0", True, True),
    ],
)
def test_buffering_switch(monkeypatch, variable, buffering, buffered):
    if variable is not None:
        monkeypatch.setenv("_QUORVELA_XDIST", variable)
    coverage = CoverageMap.from_dict(PETS, location="pets.json", buffering=buffering)
    assert (coverage.get_schema() is not None) is buffered
    expected_location = "pets.json" if buffered else None
    assert coverage.get_options() == {"base_path": None, "location": expected_location}


def test_options_keep_base_path_and_drop_url_credentials():
    coverage = CoverageMap.from_dict(
        PETS, base_path="/api/", location="https://user:token@specs.example/pets.json",
        buffering=True,
    )
    options = coverage.get_options()
    assert list(options) == ["base_path", "location"]
    assert options == {"base_path": "/api/", "location": "https://specs.example/pets.json"}


def test_numpy_booleans_are_accepted():
    numpy = pytest.importorskip("numpy")
    assert CoverageMap.from_dict(PETS, buffering=numpy.bool_(True)).get_schema() is not None


def test_documents_without_paths_give_empty_maps():
    for document in ({}, {"openapi": "3.0.0"}, {"paths": []}, {"paths": None}):
        assert CoverageMap.from_dict(document).get_schema() is None


def test_environment_is_read_at_each_construction(monkeypatch):
    monkeypatch.setenv("_QUORVELA_XDIST", "1")
    assert CoverageMap.from_dict({}).get_schema() == {}
    monkeypatch.setenv("_QUORVELA_XDIST", "0")
    assert CoverageMap.from_dict({}).get_schema() is None
    assert "_QUORVELA_XDIST" in os.environ
