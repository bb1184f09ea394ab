"""A record counts whole or not at all. Each way of recording runs under an allocation budget swept
over the allocations it makes (the refusing allocator preloaded in a child process, so that a
crash fails the test instead of ending the run): every call answers or raises MemoryError, a call
that raised leaves the map's JSON report byte for byte as it was, and the caller that records the
exchange again then holds what a map that recorded it once holds."""

import json
import shutil
import sys

import pytest

import children
from sanitizers import sanitized

pytestmark = [
    pytest.mark.skipif(sys.platform != "linux", reason="preloads an allocator into a child"),
    pytest.mark.skipif(sanitized(), reason="the sanitizers' runtime must be the first allocator"),
    pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler for the allocator"),
]

# The child: a map of a chord of references beside unevaluatedProperties (walks and sets nest),
# recorded the way argv[1] names, once with memory to spare (which also builds what a first record
# builds), then under each budget. Prints the outcomes it met and the mismatches.
CHILD = r"""
import ctypes, io, json, re, sys, types
import quorvela_testing as qt
import requests
from documents import body_document

allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long

REF = "#/components/schemas/"
n = 6
schemas = {f"d{i}": {"anyOf": [{"$ref": REF + f"d{(i + k) % n}", "unevaluatedProperties": {}}
                               for k in (1, 2)]} for i in range(n)}
document = body_document(schemas, {"$ref": REF + "d0"})
document["paths"]["/v"]["post"]["parameters"] = [
    {"name": "tag", "in": "query", "schema": {"type": ["string", "integer"], "enum": ["a", 1]}}]
body = {"c": 1, "d": [1, 2]}

plain = (types.SimpleNamespace(method="POST", url="http://api.test/v?tag=1",
                               headers={"Content-Type": "application/json"},
                               body=json.dumps(body).encode()),
         types.SimpleNamespace(status_code=500, elapsed=0.25, headers={}, body=b""))
sent = requests.Request("POST", "http://api.test/v?tag=a", json=body).prepare()
received = requests.Response()
received.status_code, received.request, received.raw = 200, sent, io.BytesIO(b"")
received.content  # read now, not under the budget
listed = [types.SimpleNamespace(request=plain[0], response=plain[1], timestamp=1.0)] * 2

record = {
    "record": lambda coverage: coverage.record(*plain, 1.0),
    "requests hook": lambda coverage: qt.record_exchange(coverage, "requests", sent, received),
    "explicit list": lambda coverage: coverage.record_brevantis_interactions("POST", "/v", listed),
}[sys.argv[1]]


def report(coverage):
    return re.sub(r'"generated_at":"[^"]*"', "", coverage.generate_json_report())


def under(budget, coverage):
    allocator.allocations_after(budget)
    try:
        record(coverage)
        return False
    except MemoryError:
        return True
    finally:
        allocator.allocations_after(-1)


coverage = qt.CoverageMap.from_dict(document)
reference = qt.CoverageMap.from_dict(document)
record(coverage)
record(reference)
large = 1 << 40
allocator.allocations_after(large)
record(coverage)
used = large - allocator.allocations_left()
allocator.allocations_after(-1)
record(reference)
outcomes, mismatches = set(), []
for budget in [*range(0, used, max(1, used // 60)), used]:
    before = report(coverage)
    raised = under(budget, coverage)
    if raised:
        if report(coverage) != before:
            mismatches.append(f"{budget}: raised and changed the map")
        record(coverage)
    record(reference)
    if report(coverage) != report(reference):
        mismatches.append(f"{budget}: not counted once")
    outcomes.add("raised" if raised else "recorded")
print(json.dumps({"used": used, "outcomes": sorted(outcomes), "mismatches": mismatches}))
"""


@pytest.mark.parametrize("way", ["record", "requests hook", "explicit list"])
def test_a_record_that_raises_leaves_the_map_as_it_was(tmp_path, way):
    pytest.importorskip("requests")
    library = children.build_allocator(tmp_path)
    result = children.run_child("", CHILD, way, env={"LD_PRELOAD": str(library)})
    assert result["mismatches"] == [], result
    # The sweep met both ends: records that failed and records with all they needed.
    assert result["outcomes"] == ["raised", "recorded"], result


# The child: a map whose query parameter `limit` lost the slot of its maximum (each reading of it
# meets an internal fault, which the record lists as a problem of the operation and goes on), and
# an exchange whose status the operation does not declare (an unexpected response). A fresh map
# for each budget records it the way argv[1] names, so that the record that fails is the one that
# appended the problem and, for a list of two, the unexpected response. Prints the outcomes it met
# and the mismatches.
APPENDED = r"""
import ctypes, json, re, sys, types
import quorvela_testing as qt
from documents import body_document

allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long

REF = "#/components/schemas/"
schemas = {f"d{i}": {"anyOf": [{"$ref": REF + f"d{(i + k) % 6}", "unevaluatedProperties": {}}
                               for k in (1, 2)]} for i in range(6)}
document = body_document(schemas, {"$ref": REF + "d0"})
document["paths"]["/v"]["post"]["parameters"] = [
    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 10}}]
exchange = types.SimpleNamespace(
    request=types.SimpleNamespace(method="POST", url="http://api.test/v?limit=3",
                                  headers={"Content-Type": "application/json"},
                                  body=json.dumps({"c": 1, "d": [1, 2]}).encode()),
    response=types.SimpleNamespace(status_code=500, elapsed=0.25, headers={}, body=b""),
    timestamp=1.0)

record = {
    "record": lambda coverage: coverage.record(exchange.request, exchange.response, 1.0),
    "explicit list": lambda coverage: coverage.record_brevantis_interactions(
        "POST", "/v", [exchange, exchange]),
}[sys.argv[1]]


def fresh():
    coverage = qt.CoverageMap.from_dict(document)
    assert qt.forget_slot(coverage, "/maximum") == 1
    return coverage


def report(coverage):
    return re.sub(r'"generated_at":"[^"]*"', "", coverage.generate_json_report())


reference = fresh()
record(reference)
listed = json.loads(reference.generate_json_report())
probe = fresh()
large = 1 << 40
allocator.allocations_after(large)
record(probe)
used = large - allocator.allocations_left()
allocator.allocations_after(-1)
outcomes, mismatches = set(), []
for budget in [*range(0, used, max(1, used // 80)), used]:
    coverage = fresh()
    before = report(coverage)
    allocator.allocations_after(budget)
    try:
        record(coverage)
        raised = False
    except MemoryError:
        raised = True
    finally:
        allocator.allocations_after(-1)
    if raised:
        if report(coverage) != before:
            mismatches.append(f"{budget}: raised and changed the map")
        record(coverage)
    if report(coverage) != report(reference):
        mismatches.append(f"{budget}: not counted once")
    outcomes.add("raised" if raised else "recorded")
print(json.dumps({"outcomes": sorted(outcomes), "mismatches": mismatches,
                  "problems": listed.get("problems"),
                  "unexpected": listed["operations"][0].get("unexpected_responses")}))
"""


@pytest.mark.parametrize("way", ["record", "explicit list"])
def test_a_record_that_raises_takes_back_the_problems_and_responses_it_listed(tmp_path, way):
    library = children.build_allocator(tmp_path)
    result = children.run_child("", APPENDED, way, env={"LD_PRELOAD": str(library)})
    assert result["mismatches"] == [], result["mismatches"]
    assert result["outcomes"] == ["raised", "recorded"], result["outcomes"]
    # What a whole record lists, which a failed one must not leave behind.
    assert "Coverage entry missing for: /maximum" in json.dumps(result["problems"])
    assert "500" in json.dumps(result["unexpected"]), result["unexpected"]
