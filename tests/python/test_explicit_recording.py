"""CoverageMap.record and CoverageMap.record_brevantis_interactions."""

import datetime
import math
import time

import pytest

from conftest import import_testing_module
from documents import PETS
from quorvela_velunda import CoverageMap

qt = import_testing_module(__name__)

BASE = "https://pets.example/v1"

STORE = {
    "openapi": "3.0.3",
    "info": {"title": "Store", "version": "1"},
    "servers": [{"url": BASE}],
    "paths": {
        "/pets": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {
                                "type": "object",
                                "required": ["name"],
                                "properties": {"name": {"type": "string"}},
                            }
                        }
                    }
                },
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {
                            "application/json": {
                                "schema": {
                                    "type": "object",
                                    "properties": {"id": {"type": "integer"}},
                                }
                            }
                        },
                    }
                },
            }
        }
    },
}

JSON = {"Content-Type": "application/json"}


class Obj:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def request(**overrides):
    attributes = dict(method="GET", url=BASE + "/pets", headers={}, body=None)
    attributes.update(overrides)
    return Obj(**attributes)


def response(**overrides):
    attributes = dict(status_code=200, elapsed=0.25, headers={}, body=None)
    attributes.update(overrides)
    return Obj(**attributes)


def item(body=b'{"name": "Rex"}', answer=b'{"id": 1}', timestamp=100, **request_overrides):
    req = dict(url=BASE + "/pets", body=body, headers=JSON)
    req.update(request_overrides)
    return Obj(
        request=Obj(**req),
        response=response(status_code=201, body=answer, headers=JSON),
        timestamp=timestamp,
    )


@pytest.fixture
def buffering_map():
    return qt.CoverageMap.from_dict(STORE, buffering=True)


# ------------------------------------------------------------------------------------ record


def test_record_signatures():
    assert CoverageMap.record.__text_signature__ == "($self, request, response, timestamp=None)"
    assert CoverageMap.record.__doc__ is None
    assert CoverageMap.record_brevantis_interactions.__text_signature__ == (
        "($self, method, path, interactions)"
    )
    coverage = CoverageMap.from_dict(PETS)
    missing = r"^record\(\) missing 1 required positional argument: 'response'$"
    with pytest.raises(TypeError, match=missing):
        coverage.record(request())
    assert coverage.record(request=request(), response=None, timestamp=5) is None


def test_record_reads_the_generic_attributes():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    before = time.time()
    coverage.record(
        request(method="get", url=BASE + "/pets?limit=5", headers={"Accept": "*/*"}, body=True),
        response(status_code=200, elapsed=0.25, headers=JSON, body="[]"),
    )
    after = time.time()
    [entry] = qt.buffered(coverage)
    assert entry["method"] == "GET"
    assert entry["url"] == BASE + "/pets?limit=5"
    assert entry["headers"] == {"Accept": "*/*"}
    assert entry["body"] == b"true"
    assert entry["response"] == {"status": 200, "elapsed": 0.25, "headers": JSON, "body": b"[]"}
    assert before <= entry["timestamp"] <= after
    assert entry["path"] is None  # routed by its URL


def test_negative_or_nan_elapsed_counts_as_zero():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    for elapsed in [-1.0, math.nan, -math.inf, -0.0, 0.5]:
        coverage.record(request(), response(elapsed=elapsed), 1700)
    coverage.record_brevantis_interactions("GET", "/pets", [
        Obj(request=request(), response=response(elapsed=-3), timestamp=1701)
    ])
    assert [e["response"]["elapsed"] for e in qt.buffered(coverage)] == [0, 0, 0, 0, 0.5, 0]
    [listing] = [r for r in coverage.build_json_report()["operations"][0]["responses"]]
    assert listing["avg_elapsed_ms"] == pytest.approx(500 / 6)


def test_record_without_a_response_records_the_request_alone():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    coverage.record(request(body={"a": 1}), None, 1700)
    [entry] = qt.buffered(coverage)
    assert entry["response"] is None
    assert entry["body"] == b"{'a': 1}"
    assert entry["timestamp"] == 1700.0


class Url:
    def __str__(self):
        return BASE + "/pets"


RECORD_ERRORS = [
    ("status 70000", request(), response(status_code=70000), OverflowError,
     "^out of range integral type conversion attempted$"),
    ("status -1", request(), response(status_code=-1), OverflowError,
     "^out of range integral type conversion attempted$"),
    ("elapsed None", request(), response(elapsed=None), TypeError, "must be real number"),
    ("url through __str__", request(url=Url()), None, TypeError,
     "^'Url' object is not an instance of 'str'$"),
    ("relative url", request(url="/pets"), None, ValueError, "^Invalid URL: "),
    ("bad method", request(method="FETCH"), None, ValueError, "^Invalid HTTP method: FETCH"),
    ("header not text", request(headers={"A": 5}), None, TypeError,
     "^'int' object is not an instance of 'str'$"),
    ("headers a list", request(headers=[("A", "1")]), None, TypeError,
     "^Expected a dictionary for `headers` attribute$"),
    ("no body attribute", Obj(method="GET", url=BASE, headers={}), None, AttributeError, "body"),
]


@pytest.mark.parametrize(
    "name,req,resp,error,text", RECORD_ERRORS, ids=[c[0] for c in RECORD_ERRORS]
)
def test_record_errors_record_nothing(name, req, resp, error, text):
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    with pytest.raises(error, match=text):
        coverage.record(req, resp)
    assert qt.buffered(coverage) == []
    coverage.record(request(), None)  # the map was released
    assert len(qt.buffered(coverage)) == 1


def test_record_refuses_a_requests_response():
    requests = pytest.importorskip("requests")
    answer = requests.Response()
    answer.status_code = 200
    answer.elapsed = datetime.timedelta(seconds=1)
    answer.body = None
    # record expects seconds as a number, not a duration.
    with pytest.raises(TypeError, match="must be real number, not datetime.timedelta"):
        CoverageMap.from_dict(PETS).record(request(), answer)


def test_the_map_is_held_while_foreign_code_runs_and_released_afterwards():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    seen = []
    hooked = Obj(method="GET", url=BASE + "/pets", headers={}, body=None)

    class Reentrant:
        url = BASE + "/pets"
        headers = {}
        body = None

        @property
        def method(self):
            for call in (
                lambda: coverage.record(request(), None),
                lambda: coverage.record_brevantis_interactions("GET", "/pets", []),
                # What a response hook does with its finished interaction.
                lambda: qt.record_exchange(coverage, "plain", hooked, None),
            ):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            return "GET"

    coverage.record(Reentrant(), None)
    assert seen == ["Already borrowed"] * 3
    qt.record_exchange(coverage, "plain", hooked, None)
    assert len(qt.buffered(coverage)) == 2


# ------------------------------------------------------------------------------------ interactions


def test_interactions_return_their_coverage_events(buffering_map):
    events = buffering_map.record_brevantis_interactions(
        "post", "/pets", [item(), item(body=b'{"name": 5}', answer=b'{"id": "x"}')]
    )
    assert all(type(e) is tuple and len(e) == 2 for e in events)
    assert all(type(k) is str and kind in ("valid", "invalid", "skipped") for k, kind in events)
    name_type = "quorvela|schema|POST|/pets|body|application/json|/properties/name/type"
    id_type = "quorvela|response|POST|/pets|201|application/json|/properties/id/type"
    assert [kind for key, kind in events if key == name_type] == ["valid", "invalid"]
    assert [kind for key, kind in events if key == id_type] == ["valid", "invalid"]
    entries = qt.buffered(buffering_map)
    assert [e["path"] for e in entries] == ["/pets", "/pets"]
    assert [e["method"] for e in entries] == ["POST", "POST"]
    assert entries[1]["timestamp"] == 100.0


def test_an_empty_list_records_nothing(buffering_map):
    assert buffering_map.record_brevantis_interactions("POST", "/pets", []) == []
    assert qt.buffered(buffering_map) == []


def test_an_interaction_without_a_response(buffering_map):
    no_answer = Obj(request=item().request, response=None, timestamp=3)
    buffering_map.record_brevantis_interactions("POST", "/pets", [no_answer])
    assert qt.buffered(buffering_map)[0]["response"] is None


class Explosive:
    """An item whose every attribute read is a failure of the test."""

    def __getattr__(self, name):
        raise AssertionError(f"{name} read")


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class Failing:
    @property
    def request(self):
        raise Unprintable()


INTERACTION_ERRORS = [
    (
        "timestamp None at index 1",
        [item(), Obj(request=item().request, response=None, timestamp=None)],
        "Error parsing interaction at index 1: TypeError: 'None' is not an instance of 'int'",
    ),
    (
        "status 70000 at index 1",
        [item(), Obj(request=item().request, response=response(status_code=70000), timestamp=1)],
        "Error parsing interaction at index 1: OverflowError: out of range integral type "
        "conversion attempted",
    ),
    (
        "relative url",
        [item(url="/pets")],
        "Error parsing interaction at index 0: ValueError: Invalid request URL: ",
    ),
    (
        "url a str subclass",
        [item(url=type("Text", (str,), {})(BASE + "/pets"))],
        "Error parsing interaction at index 0: TypeError: 'Text' object is not an instance of "
        "'str'",
    ),
    (
        "no request",
        [Obj(response=None, timestamp=1)],
        "Error parsing interaction at index 0: AttributeError: 'Obj' object has no attribute "
        "'request'",
    ),
    (
        "unprintable error",
        [Failing()],
        "Error parsing interaction at index 0: Unprintable: <exception str() failed>",
    ),
]


@pytest.mark.parametrize(
    "name,items,text", INTERACTION_ERRORS, ids=[c[0] for c in INTERACTION_ERRORS]
)
def test_a_bad_interaction_records_none_of_the_list(buffering_map, name, items, text):
    with pytest.raises(ValueError) as raised:
        buffering_map.record_brevantis_interactions("POST", "/pets", items)
    assert str(raised.value).startswith(text)
    assert qt.buffered(buffering_map) == []
    assert buffering_map.record_brevantis_interactions("POST", "/pets", []) == []  # released


ARGUMENT_ERRORS = [
    ((1, "/pets", []), "argument 'method': 'int' object is not an instance of 'str'"),
    (("POST", None, []), "argument 'path': 'None' is not an instance of 'str'"),
    (("POST", "/pets", ()), "argument 'interactions': 'tuple' object is not an instance of 'list'"),
]


@pytest.mark.parametrize("arguments,text", ARGUMENT_ERRORS)
def test_argument_types(arguments, text):
    with pytest.raises(TypeError, match=f"^{text}$"):
        CoverageMap.from_dict(STORE).record_brevantis_interactions(*arguments)


def test_a_bad_method_stops_before_any_item_is_read():
    with pytest.raises(ValueError, match="^Invalid HTTP method: DELETEX. Possible values"):
        CoverageMap.from_dict(STORE).record_brevantis_interactions(
            "DELETEX", "/pets", [Explosive()]
        )


def test_the_list_is_read_as_it_was_when_the_walk_began(buffering_map):
    items = []

    class Growing:
        """Appends to the list while it is read."""

        @property
        def request(self):
            items.append(item())
            return item().request

        response = None
        timestamp = 1

    items.extend([Growing(), item()])
    buffering_map.record_brevantis_interactions("POST", "/pets", items)
    assert len(qt.buffered(buffering_map)) == 2
    assert len(items) == 3

    class Shrinking(Growing):
        @property
        def request(self):
            del items[1:]
            return item().request

    items[:] = [Shrinking(), item(), item()]
    buffering_map.record_brevantis_interactions("POST", "/pets", items)
    assert len(qt.buffered(buffering_map)) == 3  # the walk ended at the shortened end


def test_a_list_subclass_is_a_list(buffering_map):
    class Items(list):
        pass

    buffering_map.record_brevantis_interactions("POST", "/pets", Items([item()]))
    assert len(qt.buffered(buffering_map)) == 1


def test_a_fallback_template_takes_each_name_from_its_own_segment():
    # A template the router does not take (two names in one segment), recorded with a path that
    # goes on past it: every name still reads the segment it stands in.
    limits = {"a": 1, "b": 2, "c": 3, "d": 4}
    document = {
        "openapi": "3.0.3",
        "info": {"title": "R", "version": "1"},
        "paths": {
            "/r/{a}.{b}/{c}.{d}": {
                "get": {
                    "parameters": [
                        {
                            "name": name,
                            "in": "path",
                            "required": True,
                            "schema": {"type": "integer", "maximum": limit},
                        }
                        for name, limit in limits.items()
                    ],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }
    coverage = CoverageMap.from_dict(document)
    exchange = Obj(
        request=Obj(url="http://r.example/r/1.2/3.4/extra", body=None, headers={}),
        response=None,
        timestamp=1,
    )
    events = coverage.record_brevantis_interactions("GET", "/r/{a}.{b}/{c}.{d}", [exchange])
    prefix = "quorvela|schema|GET|/r/{a}.{b}/{c}.{d}|path|"
    maximum = {key[len(prefix) :].split("|")[0]: kind for key, kind in events
               if key.startswith(prefix) and key.endswith("|/maximum")}
    assert maximum == {"a": "valid", "b": "valid", "c": "valid", "d": "valid"}
