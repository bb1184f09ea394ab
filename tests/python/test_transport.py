"""Operation errors, the drains of the worker transport and merging workers in a controller."""

import itertools
import json
import os
import pathlib
import re
import struct
import subprocess
import sys
import textwrap

import pytest

from documents import PETS
from quorvela import xdist
from quorvela_velunda import CoverageMap

needs_record = pytest.mark.skipif(
    not hasattr(CoverageMap, "record"), reason="recording from Python is not in this build yet"
)


class Request:
    def __init__(self, method, url, body=None, headers=None):
        self.method, self.url, self.body = method, url, body
        self.headers = headers or {}


class Response:
    def __init__(self, status_code, elapsed=0.1, body=None, headers=None):
        self.status_code, self.elapsed, self.body = status_code, elapsed, body
        self.headers = headers or {}


def interaction(method, url, *, path=None, status=200, elapsed=0.25, body=None, headers=None,
                response_body=None, response_headers=None, timestamp=1000.0):
    """A drained interaction dictionary, as a worker hands it over."""
    has_response = status is not None
    return {
        "path": path,
        "method": method,
        "url": url,
        "body": body,
        "headers": headers or {},
        "status_code": status,
        "elapsed": elapsed if has_response else None,
        "response_body": response_body if has_response else None,
        "response_headers": (response_headers or {}) if has_response else {},
        "timestamp": timestamp,
    }


# ------------------------------------------------------------------------------- record_error


def test_record_error_arguments():
    coverage = CoverageMap.from_dict(PETS)
    with pytest.raises(TypeError) as info:
        coverage.record_error("GET", b"/pets", "m")
    assert str(info.value) == "argument 'path': 'bytes' object is not an instance of 'str'"
    with pytest.raises(TypeError) as info:
        coverage.record_error(None, 1, 2)
    assert str(info.value) == "argument 'method': 'None' is not an instance of 'str'"
    with pytest.raises(ValueError) as info:
        coverage.record_error("FETCH", "/pets", "m")
    assert str(info.value) == (
        "Invalid HTTP method: FETCH. Possible values: "
        "GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, TRACE, QUERY"
    )
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'message'"):
        coverage.record_error("GET", "/pets")
    assert CoverageMap.record_error.__text_signature__ == "($self, method, path, message)"
    assert coverage.build_json_report()["operations"][0]["errors"] == []


def test_record_error_with_unpaired_surrogates_is_kept_lossily():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    coverage.record_error("GET", "/pets", "bad \udc80 text")
    [error] = coverage.drain_errors()
    assert error["message"].startswith("bad ") and "\ufffd" in error["message"]


def test_record_error_with_buffering_and_a_base_path():
    coverage = CoverageMap.from_dict(PETS, base_path="/api", buffering=True)
    coverage.record_error("get", "/pets", "boom")
    coverage.record_error("GET", "/pets", "boom")
    coverage.record_error("DELETE", "/nowhere", "ignored here, kept for the controller")
    assert coverage.operation_report("GET", "/api/pets")["errors"] == ["boom"]
    drained = coverage.drain_errors()
    assert drained == [
        {"method": "GET", "path": "/pets", "message": "boom"},
        {"method": "GET", "path": "/pets", "message": "boom"},
        {"method": "DELETE", "path": "/nowhere",
         "message": "ignored here, kept for the controller"},
    ]
    assert [list(e) for e in drained][0] == ["method", "path", "message"]
    assert coverage.drain_errors() == []
    # The map's own errors stay.
    assert coverage.operation_report("GET", "/api/pets")["errors"] == ["boom"]


def test_without_buffering_nothing_is_kept():
    coverage = CoverageMap.from_dict(PETS)
    coverage.record_error("GET", "/pets", "boom")
    assert coverage.drain_errors() == []
    assert coverage.drain_interactions() == []
    assert coverage.get_options() == {"base_path": None, "location": None}
    assert coverage.get_schema() is None
    assert coverage.operation_report("GET", "/v1/pets")["errors"] == ["boom"]


def test_drain_docstrings():
    assert CoverageMap.drain_interactions.__doc__.startswith(
        "Drain buffered interactions as a list of plain dicts for xdist transport.\n"
    )
    assert CoverageMap.drain_errors.__doc__ == (
        "Drain buffered operation errors as a list of dicts with keys: method (str),\n"
        "path (str), message (str). Empty if buffering was not enabled."
    )


def test_busy_map_refuses_the_transport_methods():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    seen = {}

    class Reenter:
        def __float__(self):
            for name in ("drain_interactions", "drain_errors", "get_options"):
                try:
                    getattr(coverage, name)()
                except RuntimeError as e:
                    seen[name] = str(e)
            try:
                coverage.record_error(1, 2, 3)
            except RuntimeError as e:
                seen["record_error"] = str(e)
            return 1.0

    coverage.check_thresholds(operations=Reenter())
    assert seen == {
        "drain_interactions": "Already borrowed",
        "drain_errors": "Already borrowed",
        "get_options": "Already mutably borrowed",
        "record_error": "Already borrowed",
    }


# ------------------------------------------------------------------------------- drains


@needs_record
def test_drained_interactions_in_recording_order():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    coverage.record(
        Request("get", "https://pets.example/v1/pets?limit=5", headers={"X-Trace": "1"}),
        Response(200, elapsed=0.1, body=b"[]", headers={"Content-Type": "application/json"}),
        1700.5,
    )
    coverage.record(Request("POST", "https://pets.example/v1/pets", body=b"{}"), None, 1701)
    coverage.record(Request("GET", "https://pets.example/v1/pets/7"), Response(404), 1702.0)
    drained = coverage.drain_interactions()
    assert drained == [
        interaction("GET", "https://pets.example/v1/pets?limit=5", headers={"X-Trace": "1"},
                    elapsed=0.10000000149011612, response_body=b"[]",
                    response_headers={"Content-Type": "application/json"}, timestamp=1700.5),
        interaction("POST", "https://pets.example/v1/pets", body=b"{}", status=None,
                    timestamp=1701.0),
        interaction("GET", "https://pets.example/v1/pets/7", status=404,
                    elapsed=0.10000000149011612, timestamp=1702.0),
    ]
    assert list(drained[0]) == list(interaction("GET", "u"))
    assert drained[0]["elapsed"] != 0.1  # the 32-bit value, widened
    assert coverage.drain_interactions() == []
    coverage.record(Request("GET", "https://pets.example/v1/pets"), None, 1703.0)
    assert len(coverage.drain_interactions()) == 1


@needs_record
def test_pending_interactions_are_applied_by_reports_but_not_by_drains():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    coverage.record(Request("GET", "https://pets.example/v1/pets"), Response(200), 1.0)
    # A refused argument leaves the pending interaction unapplied ...
    with pytest.raises(ValueError):
        coverage.generate_markdown_report(columns=[])
    # ... a refused format is tested after applying it.
    with pytest.raises(ValueError):
        coverage.generate_report(format="pdf")
    assert coverage.statistic()["operations"]["seen"] == 1
    coverage.record(Request("GET", "https://pets.example/v1/pets/7"), Response(200), 2.0)
    assert len(coverage.drain_interactions()) == 2  # every buffered entry leaves
    assert coverage.statistic()["operations"]["seen"] == 1  # the drained one never applied


@needs_record
def test_replay_gives_the_same_counters_as_direct_recording():
    drained = [
        interaction("GET", "https://pets.example/v1/pets?limit=5", timestamp=1.0),
        interaction("GET", "https://pets.example/v1/pets?limit=500", status=500, timestamp=2.0),
        interaction("GET", "https://pets.example/v1/pets/7", path="/pets/{id}", status=404,
                    timestamp=3.0),
        interaction("GET", "https://pets.example/v1/pets/8", path="/pets/{id}", status=None,
                    timestamp=4.0),
    ]
    errors = [{"method": "GET", "path": "/pets", "message": "slow"}]
    worker = CoverageMap.from_dict(PETS, buffering=True)
    xdist.replay(worker, drained, errors)
    payload = xdist.worker_payload(worker)
    assert payload["interactions"] == drained
    assert payload["errors"] == errors

    merged = xdist.merge([{"options": {}, "schema": None, "interactions": [], "errors": []},
                          payload])
    assert merged.get_schema() is None  # rebuilt without buffering
    assert merged.statistic() == worker.statistic()
    assert merged.coverage_gaps() == worker.coverage_gaps()
    assert merged.operation_report("GET", "/v1/pets")["errors"] == ["slow"]
    assert merged.statistic()["operations"]["timeline"] == [(1.0, 1), (3.0, 1)]
    assert xdist.merge([]) is None


@needs_record
def test_merge_keeps_every_other_exchange_past_an_internal_fault(monkeypatch):
    qt = pytest.importorskip("quorvela_testing",
                             reason="needs the test-only module quorvela_testing")
    # The controller's map loses the slot of `limit`'s maximum: each exchange that sends a limit
    # meets the internal fault of an event without its slot, routed or recorded by its path.
    rebuild = xdist.rebuild

    def rebuild_without_the_maximum(payload, **options):
        coverage = rebuild(payload, **options)
        assert qt.forget_slot(coverage, "/maximum") == 1
        return coverage

    monkeypatch.setattr(xdist, "CoverageMap", qt.CoverageMap)
    monkeypatch.setattr(xdist, "rebuild", rebuild_without_the_maximum)
    payloads = []
    for worker, drained in (
        ("gw0", [interaction("GET", "https://pets.example/v1/pets?limit=5", timestamp=1.0),
                 interaction("GET", "https://pets.example/v1/pets/7", timestamp=3.0)]),
        ("gw1", [interaction("GET", "https://pets.example/v1/pets/8", timestamp=2.0),
                 interaction("GET", "https://pets.example/v1/pets?limit=6", path="/pets",
                             timestamp=4.0)]),
    ):
        recorded = CoverageMap.from_dict(PETS, buffering=True)
        xdist.replay(recorded, drained)
        payloads.append(xdist.worker_payload(recorded, worker))
    merged = xdist.merge(payloads)
    listing = merged.operation_report("GET", "/v1/pets")
    pet = merged.operation_report("GET", "/v1/pets/{id}")
    assert (listing["hits"], listing["parameters"][0]["hits"]) == (2, 0)
    assert (pet["hits"], pet["parameters"][0]["hits"]) == (2, 2)
    assert merged.build_json_report()["problems"] == [{
        "location": "GET /v1/pets",
        "message": 'query parameter "limit": a recorded value met an internal error and was not '
                   "counted: Coverage entry missing for: /maximum",
    }]
    assert all("Coverage entry missing for: /maximum" in report
               for report in merged_reports(merged).values())


def merged_reports(coverage):
    """Every report of a map, the time each carries taken out."""
    report = json.loads(coverage.generate_json_report())
    report.pop("generated_at")
    page = re.sub(r"\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\dZ?", "", coverage.generate_html_report())
    return {
        "json": json.dumps(report),
        "markdown": coverage.generate_markdown_report(),
        "text": coverage.generate_text_report(width=100, colored=False),
        "html": page,
    }


def payloads_at_one_time(workers):
    """A payload per (worker, status, elapsed) whose every exchange is at one time stamp, as under
    a frozen clock. Each worker answers with a status of its own that the document does not list
    and an elapsed time of its own: the order they are merged in shows in the unexpected
    responses and in the sums behind the averages. A worker of None gives a payload that names
    no worker (made before payloads named theirs)."""
    payloads = []
    for worker, status, elapsed in workers:
        recorded = CoverageMap.from_dict(PETS, buffering=True)
        xdist.replay(recorded, [
            interaction("GET", f"https://pets.example/v1/pets?limit={status}", status=status,
                        elapsed=elapsed),
            interaction("GET", "https://pets.example/v1/pets?limit=x", elapsed=elapsed / 3),
            interaction("GET", "https://pets.example/v1/pets/7", path="/pets/{id}",
                        status=status, elapsed=elapsed),
        ], [{"method": "GET", "path": "/pets", "message": f"from {worker!r}"}])
        payload = xdist.worker_payload(recorded, worker)
        if worker is None:
            del payload["worker"]
        payloads.append(payload)
    return payloads


@needs_record
def test_merge_orders_equal_time_stamps_by_worker():
    payloads = payloads_at_one_time([("gw10", 502, 0.3), ("gw2", 503, 0.7), (None, 429, 0.1),
                                     ("gw9", 418, 0.9), ("gw0", 500, 0.2)])
    first = xdist.merge(payloads)
    listing = first.operation_report("GET", "/v1/pets")
    assert len(listing["errors"]) == 5  # (reports list errors sorted)
    unexpected = first.build_json_report()["operations"][0]["unexpected_responses"]
    assert [r["status"] for r in unexpected] == ["500", "503", "418", "502", "429"]
    expected = merged_reports(first)
    for order in itertools.permutations(payloads):
        assert merged_reports(xdist.merge(order)) == expected, [p.get("worker") for p in order]


class BrokenRepr:
    def __repr__(self):
        raise RuntimeError("no repr")


class WorkerName(str):
    pass


# Worker ids in the order the merge puts their payloads in: strings with their numbers compared
# as numbers (and the id itself breaking a tie of numbers), then ids of other types by type name
# and repr, whatever those values would say compared with each other, then no id at all.
WORKER_ORDER = [
    "",
    "gw0",
    "gw01",
    WorkerName("gw1"),
    "gw2",
    "gw10",
    "node-a",
    True,                    # builtins.bool
    b"gw0",                  # builtins.bytes
    {"id": 1},               # builtins.dict, which no value compares with
    float("nan"),            # builtins.float, never equal to itself
    2,                       # builtins.int, numbers in the repr compared as numbers
    10,
    ("gw", 3),               # builtins.tuple
    BrokenRepr(),            # test_transport.BrokenRepr, its repr raising
    None,
]


def test_worker_order_ranks_ids_of_any_type():
    keys = [xdist._worker_order(worker) for worker in WORKER_ORDER]
    for (i, a), (j, b) in itertools.combinations(enumerate(keys), 2):
        assert a < b, (WORKER_ORDER[i], WORKER_ORDER[j])


@needs_record
def test_merge_orders_workers_of_any_type():
    payloads = payloads_at_one_time([(7, 502, 0.3), (b"gw1", 503, 0.7), (None, 429, 0.1),
                                     ("gw3", 418, 0.9), (("gw", 2), 500, 0.2)])
    first = xdist.merge(payloads)
    unexpected = first.build_json_report()["operations"][0]["unexpected_responses"]
    assert [r["status"] for r in unexpected] == ["418", "503", "502", "500", "429"]
    expected = merged_reports(first)
    for order in itertools.permutations(payloads):
        assert merged_reports(xdist.merge(order)) == expected, [p.get("worker") for p in order]


def float_of(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def bits_of(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


# Time stamps in the order the merge replays them in, by their bits: every number in its order,
# -0.0 before 0.0, then every NaN after infinity whatever its sign bit, ordered by payload.
TIME_ORDER = [
    0xFFF0000000000000,  # -inf
    0xFFEFFFFFFFFFFFFF,  # lowest finite
    0xBFF0000000000000,  # -1.0
    0x8010000000000000,  # negative smallest normal
    0x800FFFFFFFFFFFFF,  # negative largest subnormal
    0x8000000000000001,  # negative smallest subnormal
    0x8000000000000000,  # -0.0
    0x0000000000000000,  # 0.0
    0x0000000000000001,  # smallest subnormal
    0x000FFFFFFFFFFFFF,  # largest subnormal
    0x0010000000000000,  # smallest normal
    0x3FF0000000000000,  # 1.0
    0x41D954FC40000000,  # 1700000000.0, a time stamp of our days
    0x7FEFFFFFFFFFFFFF,  # largest finite
    0x7FF0000000000000,  # +inf
    0x7FF0000000000001,  # NaN, smallest payload
    0xFFF0000000000001,  # the same with the sign bit
    0x7FF8000000000000,  # float("nan")
    0xFFF8000000000000,  # -float("nan")
    0x7FF8000000000001,  # quiet NaN with a payload
    0xFFF8000000000001,
    0x7FFFFFFFFFFFFFFF,  # NaN, largest payload
    0xFFFFFFFFFFFFFFFF,
]


def test_time_order_is_a_total_order_with_every_nan_last():
    keys = [xdist._time_order(float_of(bits)) for bits in TIME_ORDER]
    for (i, a), (j, b) in itertools.combinations(enumerate(keys), 2):
        assert a < b, (hex(TIME_ORDER[i]), hex(TIME_ORDER[j]), a, b)
    assert bits_of(float("nan")) in TIME_ORDER and bits_of(-float("nan")) in TIME_ORDER
    # An int stamp ranks as the float it equals.
    assert xdist._time_order(1) == xdist._time_order(1.0)


@needs_record
def test_merge_replays_nan_time_stamps_after_every_number():
    # A NaN with its sign bit set is replayed last too: it is no first hit before the real ones.
    stamps = [("gw0", 502, -float("nan")), ("gw1", 503, float("inf")), ("gw2", 500, 1.0),
              ("gw3", 418, float("nan"))]
    payloads = []
    for worker, status, timestamp in stamps:
        recorded = CoverageMap.from_dict(PETS, buffering=True)
        xdist.replay(recorded, [interaction(
            "GET", f"https://pets.example/v1/pets?limit={status}", status=status,
            timestamp=timestamp)])
        payloads.append(xdist.worker_payload(recorded, worker))
    first = xdist.merge(payloads)
    unexpected = first.build_json_report()["operations"][0]["unexpected_responses"]
    assert [r["status"] for r in unexpected] == ["500", "503", "418", "502"]
    assert first.statistic()["operations"]["timeline"] == [(1.0, 1)]
    expected = merged_reports(first)
    for order in itertools.permutations(payloads):
        assert merged_reports(xdist.merge(order)) == expected, [p.get("worker") for p in order]


@needs_record
def test_gaps_and_thresholds_after_traffic():
    coverage = CoverageMap.from_dict(PETS, buffering=True)
    xdist.replay(coverage, [
        interaction("GET", "https://pets.example/v1/pets?limit=5"),
        interaction("GET", "https://pets.example/v1/pets/7", status=404),
    ])
    gaps = coverage.coverage_gaps()
    assert gaps == [
        {"kind": "keyword_needs_invalid", "method": "GET", "path": "/v1/pets",
         "location": "query", "parameter": "limit", "schema_path": "/maximum",
         "satisfiability": "Normal"},
        {"kind": "keyword_needs_invalid", "method": "GET", "path": "/v1/pets",
         "location": "query", "parameter": "limit", "schema_path": "/type",
         "satisfiability": "Normal"},
        {"kind": "response_uncovered", "method": "GET", "path": "/v1/pets/{id}",
         "status_code": "200"},
    ]
    # One of two parameters (the path id, whose string type accepts everything) is full; two of
    # three responses were received: a minimum equal to the percentage passes.
    assert coverage.check_thresholds(operations=100, parameters=50, responses=200 / 3) == []
    assert coverage.check_thresholds(parameters=50.5, responses=66.7) == [
        {"dimension": "parameters", "actual": 50.0, "minimum": 50.5},
        {"dimension": "responses", "actual": 200 / 3, "minimum": 66.7},
    ]


# ------------------------------------------------------------------------------- pytest-xdist

API = {
    "openapi": "3.0.3",
    "info": {"title": "shop", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "parameters": [{"name": "limit", "in": "query",
                                "schema": {"type": "integer", "minimum": 1, "maximum": 50}}],
                "responses": {"200": {"description": "ok", "content": {"application/json": {
                    "schema": {"type": "array", "items": {"type": "string"}}}}}},
            },
            "post": {
                "requestBody": {"content": {"application/json": {"schema": {
                    "type": "object", "required": ["name"],
                    "properties": {"name": {"type": "string", "maxLength": 8}}}}}},
                "responses": {"201": {"description": "created"},
                              "4XX": {"description": "refused"}},
            },
        },
        "/items/{id}": {
            "get": {
                "parameters": [{"name": "id", "in": "path", "required": True,
                                "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}, "404": {"description": "missing"}},
            },
            "delete": {"responses": {"204": {"description": "gone"}}},
        },
    },
}

CONFTEST = '''
import json
import os
import pathlib

import pytest

from quorvela import CoverageMap, xdist

HERE = pathlib.Path(__file__).parent


def pytest_configure(config):
    xdist.register(config)


@pytest.fixture(scope="session")
def coverage(pytestconfig):
    coverage = CoverageMap.from_path(str(HERE / "openapi.json"), base_path="/shop")
    xdist.track(pytestconfig, coverage)
    return coverage


def pytest_sessionfinish(session):
    merged = xdist.collected(session.config)
    if hasattr(session.config, "workerinput"):
        return
    if merged is None:
        pathlib.Path(os.environ["QV_RESULT"]).write_text(json.dumps({"report": None}))
        return
    report = merged.build_json_report()
    report.pop("generated_at")
    result = {
        "statistic": merged.statistic(),
        "gaps": merged.coverage_gaps(),
        "uncovered": merged.uncovered_keywords(),
        "report": report,
        "workers": sorted(p["worker"] for p in
                          session.config.pluginmanager.get_plugin("quorvela-xdist").payloads),
    }
    pathlib.Path(os.environ["QV_RESULT"]).write_text(json.dumps(result))
'''

TESTS = '''
import pytest


class Request:
    def __init__(self, method, url, body=None):
        self.method, self.url, self.body = method, url, body
        self.headers = {"Content-Type": "application/json"} if body is not None else {}


class Response:
    def __init__(self, status_code, body=None, elapsed=0.25):
        self.status_code, self.body, self.elapsed = status_code, body, elapsed
        self.headers = {"Content-Type": "application/json"} if body is not None else {}


class Exchange:
    def __init__(self, url, body, status, timestamp):
        self.request = Request("POST", url, body)
        self.response = Response(status)
        self.timestamp = timestamp


BASE = "http://shop.test/shop"


@pytest.mark.parametrize("n", range(12))
def test_listing(coverage, n):
    response = Response(200, b'["a", "b"]' if n % 3 else b'[1]')
    coverage.record(Request("GET", f"{BASE}/items?limit={n * 7}"), response, 1000.0 + n)


# Time stamps grow in the file's order, as a clock would in a serial run.
@pytest.mark.parametrize("i, name", enumerate(["pen", "pencil case", "ink", ""]))
def test_create(coverage, i, name):
    body = ('{"name": "%s"}' % name).encode()
    status = 201 if 0 < len(name) <= 8 else 422
    coverage.record_brevantis_interactions(
        "POST", "/items", [Exchange(f"{BASE}/items", body, status, 2000.0 + i)]
    )


@pytest.mark.parametrize("i, item", enumerate(["1", "2", "x"]))
def test_fetch(coverage, i, item):
    status = 404 if item == "x" else 200
    coverage.record(Request("GET", f"{BASE}/items/{item}"), Response(status), 3000.0 + i)
    if item == "x":
        coverage.record_error("GET", "/items/{id}", "not found: " + item)


def test_error_only(coverage):
    coverage.record_error("DELETE", "/items/{id}", "never called")
'''


def run_suite(tmp_path, *args, tests=TESTS, returncode=0, api=API, conftest=CONFTEST):
    suite = tmp_path / "suite"
    suite.mkdir(exist_ok=True)
    (suite / "openapi.json").write_text(json.dumps(api))
    (suite / "conftest.py").write_text(conftest)
    (suite / "test_shop.py").write_text(textwrap.dedent(tests))
    # The suite's thread runner, for tests that record from threads of their own.
    (suite / "threads.py").write_text((pathlib.Path(__file__).parent / "threads.py").read_text())
    result_file = tmp_path / f"result{len(args)}.json"
    env = dict(os.environ, QV_RESULT=str(result_file))
    env.pop("_QUORVELA_XDIST", None)
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir",
         str(suite), str(suite), *args],
        env=env, capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == returncode, done.stdout + done.stderr
    result = json.loads(result_file.read_text())
    result["output"] = done.stdout + done.stderr
    return result


@needs_record
def test_xdist_workers_merge_into_the_serial_result(tmp_path):
    pytest.importorskip("xdist", reason="pytest-xdist is not installed")
    serial = run_suite(tmp_path)
    parallel = run_suite(tmp_path, "-n", "4")
    assert serial["workers"] == []
    assert parallel["workers"] == ["gw0", "gw1", "gw2", "gw3"]  # each payload names its worker
    assert serial["statistic"]["operations"] == {
        "seen": 3, "total": 4, "timeline": [[1000.0, 1], [2000.0, 1], [3000.0, 1]]
    }
    assert parallel["statistic"] == serial["statistic"]
    assert parallel["gaps"] == serial["gaps"]
    assert parallel["uncovered"] == serial["uncovered"]
    assert parallel["report"] == serial["report"]
    errors = {(op["method"], op["path"]): op["errors"] for op in serial["report"]["operations"]}
    assert errors[("GET", "/shop/items/{id}")] == ["not found: x"]
    assert errors[("DELETE", "/shop/items/{id}")] == ["never called"]


# POST /items takes T: anyOf [integer, array of T], and a test records a body nested 100 deep from a
# thread with a 128 KiB stack (musl's default), whose stack cannot hold the walk itself.
DEEP_API = json.loads(json.dumps(API))
DEEP_API["paths"]["/items"]["post"]["requestBody"]["content"]["application/json"]["schema"] = {
    "$ref": "#/components/schemas/T"}
DEEP_API["components"] = {"schemas": {"T": {"anyOf": [
    {"type": "integer"}, {"type": "array", "items": {"$ref": "#/components/schemas/T"}}]}}}
# And GET /items/{id} answers a list whose items are "#T", the dynamic anchor of its own
# definitions.
DEEP_API["paths"]["/items/{id}"]["get"]["responses"]["200"]["content"] = {"application/json": {
    "schema": {"type": "object",
               "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#T"}}},
               "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}}}}
DEEP_API["openapi"] = "3.1.0"

DEEP_TESTS = TESTS.split("BASE =")[0] + '''
import json

from threads import run_in_thread


def test_deep_body_on_a_small_thread(coverage):
    body = 1
    for _ in range(100):
        body = [body]
    request = Request("POST", "http://shop.test/shop/items", json.dumps(body).encode())
    run_in_thread(lambda: coverage.record(request, Response(201), 1.0), stack_kib=128)


@pytest.mark.parametrize("n", range(4))
def test_listing(coverage, n):
    coverage.record(Request("GET", f"http://shop.test/shop/items?limit={n + 1}"), Response(200), n)


def test_an_item_whose_list_reaches_an_anchor_under_definitions(coverage):
    body = json.dumps({"items": [1, "x"]}).encode()
    coverage.record(Request("GET", "http://shop.test/shop/items/1"), Response(200, body), 5.0)
'''


@needs_record
def test_a_deep_body_from_a_small_thread_counts_the_same_under_workers(tmp_path):
    # The controller records the workers' exchanges again on its own thread: the counts match the
    # serial run's only if no thread's stack decides them. Its merge meets the anchor under
    # definitions too, which the map must count as the workers' serial twin does.
    pytest.importorskip("xdist", reason="pytest-xdist is not installed")
    serial = run_suite(tmp_path, tests=DEEP_TESTS, api=DEEP_API)
    parallel = run_suite(tmp_path, "-n", "2", tests=DEEP_TESTS, api=DEEP_API)
    assert parallel["report"] == serial["report"]
    post = next(op for op in serial["report"]["operations"] if op["method"] == "POST")
    keywords = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
                for p in post["parameters"] for k in p["keywords"]}
    assert keywords.get("/components/schemas/T/anyOf") == (101, 0), keywords
    item = next(op for op in serial["report"]["operations"]
                if (op["method"], op["path"]) == ("GET", "/shop/items/{id}"))
    keywords = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
                for r in item["responses"] for b in r.get("bodies", [])
                for k in b.get("keywords", [])}
    assert keywords.get("/$defs/T/type") == (1, 1), keywords
    assert serial["report"].get("problems", []) == []


# A generic envelope with one $defs/T per instantiation: the two bodies that reach "#T" are load
# problems, while GET /items/{id} answers a list of a generic whose anchor is declared once.
GENERIC_API = json.loads(json.dumps(API))
GENERIC_API["openapi"] = "3.1.0"
GENERIC_API["components"] = {"schemas": {
    "Page": {"type": "object",
             "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#T"}}}},
    "Names": {"$ref": "#/components/schemas/Page",
              "$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}},
    "Counts": {"$ref": "#/components/schemas/Page",
               "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}},
    "List": {"type": "array", "items": {"$dynamicRef": "#N"},
             "$defs": {"N": {"$dynamicAnchor": "N", "type": "integer", "maximum": 9}}},
}}
GENERIC_API["paths"]["/items"]["post"]["requestBody"]["content"]["application/json"]["schema"] = {
    "$ref": "#/components/schemas/Names"}
GENERIC_API["paths"]["/items"]["get"]["responses"]["200"]["content"]["application/json"][
    "schema"] = {"$ref": "#/components/schemas/Counts"}
GENERIC_API["paths"]["/items/{id}"]["get"]["responses"]["200"]["content"] = {
    "application/json": {"schema": {"$ref": "#/components/schemas/List"}}}

GENERIC_TESTS = TESTS.split("BASE =")[0] + '''
BASE = "http://shop.test/shop"


@pytest.mark.parametrize("n", range(6))
def test_listing(coverage, n):
    coverage.record(Request("GET", f"{BASE}/items?limit={n + 1}"),
                    Response(200, b'{"items": [1, "x"]}'), 1000.0 + n)


@pytest.mark.parametrize("name", ["pen", "ink"])
def test_create(coverage, name):
    coverage.record(Request("POST", f"{BASE}/items", ('{"items": ["%s"]}' % name).encode()),
                    Response(201), 2000.0)


@pytest.mark.parametrize("item", range(4))
def test_fetch(coverage, item):
    coverage.record(Request("GET", f"{BASE}/items/{item}"),
                    Response(200, b"[1, 12]" if item % 2 else b"[3]"), 3000.0 + item)
'''

# The controller writes every report of the merged map.
REPORTS_CONFTEST = CONFTEST.replace('''    report = merged.build_json_report()''', '''    out = pathlib.Path(os.environ["QV_RESULT"]).parent
    merged.save_html_report(output_file=str(out / "coverage.html"))
    merged.save_json_report(output_file=str(out / "coverage.json"))
    merged.save_markdown_report(output_file=str(out / "coverage.md"))
    (out / "coverage.txt").write_text(merged.generate_text_report(width=100))
    report = merged.build_json_report()''')


@needs_record
def test_xdist_merge_of_a_run_with_a_repeated_dynamic_anchor_writes_every_report(tmp_path):
    pytest.importorskip("xdist", reason="pytest-xdist is not installed")
    results = {}
    for name, args in (("serial", ()), ("parallel", ("-n", "3"))):
        run_dir = tmp_path / name
        run_dir.mkdir()
        results[name] = run_suite(run_dir, *args, tests=GENERIC_TESTS, api=GENERIC_API,
                                  conftest=REPORTS_CONFTEST)
        for report in ("coverage.html", "coverage.json", "coverage.md", "coverage.txt"):
            assert (run_dir / report).stat().st_size > 0, (name, report)
        assert "INTERNALERROR" not in results[name]["output"]
    serial, parallel = results["serial"], results["parallel"]
    for result in (serial, parallel):
        result["report"].pop("schema_location")  # each run has a folder of its own
    assert parallel["report"] == serial["report"]
    problems = [p["message"] for p in serial["report"]["problems"]]
    places = ("at /components/schemas/Counts/$defs/T and /components/schemas/Names/$defs/T")
    assert problems == [
        f"response 200: dynamic anchor #T is declared more than once in one resource: {places}",
        f"request body application/json: dynamic anchor #T is declared more than once in one "
        f"resource: {places}",
    ]
    fetch = next(op for op in serial["report"]["operations"]
                 if (op["method"], op["path"]) == ("GET", "/shop/items/{id}"))
    keywords = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
                for r in fetch["responses"] for b in r.get("bodies", []) for k in b["keywords"]}
    assert keywords.get("/components/schemas/List/$defs/N/maximum") == (4, 2), keywords


# Forty tests of one exchange each, and one that records an exchange and then kills its worker.
DYING_WORKER_TESTS = TESTS.split("BASE =")[0] + '''
import os


@pytest.mark.parametrize("n", range(40))
def test_listing(coverage, n):
    coverage.record(Request("GET", f"http://shop.test/shop/items?limit={n}"), Response(200), n)


def test_worker_dies(coverage):
    coverage.record(Request("GET", "http://shop.test/shop/items?limit=1"), Response(200), 99.0)
    os._exit(3)
'''


@needs_record
def test_xdist_run_outlives_a_dead_worker(tmp_path):
    pytest.importorskip("xdist", reason="pytest-xdist is not installed")
    result = run_suite(tmp_path, "-n", "4", tests=DYING_WORKER_TESTS, returncode=1)
    output = result["output"]
    assert "INTERNALERROR" not in output
    assert "40 passed" in output and "1 failed" in output
    lost = re.findall(
        r"LostWorkerWarning: quorvela: worker (gw\d+) ended without handing over its "
        r"recordings; (\d+) exchanges? it recorded before its last test", output)
    assert len(lost) == 1, output
    listing = result["report"]["operations"][0]
    assert (listing["method"], listing["path"]) == ("GET", "/shop/items")
    # Every exchange of the live workers is in the merged map; the dead one's are counted.
    assert listing["hits"] + int(lost[0][1]) == 40


def test_worker_payload_of_a_worker_without_a_map():
    payload = xdist.worker_payload(None)
    assert payload == {"options": None, "schema": None, "interactions": [], "errors": [],
                       "worker": None}
    assert xdist.merge([payload]) is None


@needs_record
def test_report_dictionary_after_traffic_equals_the_json_report():
    coverage = CoverageMap.from_dict(PETS)
    xdist.replay(coverage, [
        interaction("GET", "https://pets.example/v1/pets?limit=500", elapsed=0.0333),
        interaction("GET", "https://pets.example/v1/pets/7", status=418, elapsed=0.3),
    ])
    report = coverage.build_json_report()
    text = json.loads(coverage.generate_json_report())
    for r in (report, text):
        r.pop("generated_at")
    listing = report["operations"][0]["responses"][0]
    # The dictionary holds the 32-bit average widened, the text its shortest decimal form.
    assert listing["avg_elapsed_ms"] == 33.30000305175781
    assert text["operations"][0]["responses"][0]["avg_elapsed_ms"] == 33.300003
    text["operations"][0]["responses"][0]["avg_elapsed_ms"] = listing["avg_elapsed_ms"]
    unexpected = report["operations"][1]["unexpected_responses"][0]
    assert unexpected["status"] == "418"
    text["operations"][1]["unexpected_responses"][0]["avg_elapsed_ms"] = unexpected[
        "avg_elapsed_ms"]
    assert report == text
