"""Recording one typical pet-store exchange, and where its time goes.

    PYTHONPATH=<module dirs> python bench/python/record_bench.py [--number N] [--repeat R]

The exchange is a POST of a JSON pet answered 201 with the stored pet, made with real `requests`
objects through an in-process adapter. Measured per call (best of R runs of N calls):
  - the `requests` reader alone (read and convert everything, record nothing);
  - the `requests` reader handing its interaction to a map, as a response hook does;
  - `CoverageMap.record` of plain objects carrying the same values, and its generic reader alone.
The engine's share is the recording minus its reader. Needs the test-only module
quorvela_testing (built with the C++ tests) on the path.
"""

import argparse
import io
import timeit

import requests

import quorvela_testing as qt

BASE = "https://petstore.example/v1"

PET = {
    "type": "object",
    "required": ["name", "photoUrls"],
    "properties": {
        "id": {"type": "integer", "format": "int64", "minimum": 1},
        "name": {"type": "string", "minLength": 1, "maxLength": 64},
        "status": {"type": "string", "enum": ["available", "pending", "sold"]},
        "photoUrls": {"type": "array", "items": {"type": "string", "format": "uri"}},
        "tags": {
            "type": "array",
            "items": {
                "type": "object",
                "properties": {"id": {"type": "integer"}, "name": {"type": "string"}},
            },
        },
    },
}

PETSTORE = {
    "openapi": "3.0.3",
    "info": {"title": "Pet store", "version": "1.0"},
    "servers": [{"url": BASE}],
    "paths": {
        "/pets": {
            "post": {
                "parameters": [
                    {"name": "X-Request-Id", "in": "header", "schema": {"type": "string"}},
                    {"name": "dryRun", "in": "query", "schema": {"type": "boolean"}},
                ],
                "requestBody": {"content": {"application/json": {"schema": PET}}},
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {"application/json": {"schema": PET}},
                    },
                    "400": {"description": "bad"},
                },
            }
        },
        "/pets/{petId}": {
            "get": {
                "parameters": [
                    {"name": "petId", "in": "path", "required": True, "schema": {"type": "integer"}}
                ],
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {"application/json": {"schema": PET}},
                    }
                },
            }
        },
    },
}

STORED = (
    b'{"id": 10, "name": "doggie", "status": "available", '
    b'"photoUrls": ["https://img.example/1.png"], "tags": [{"id": 1, "name": "good"}]}'
)


class Adapter(requests.adapters.BaseAdapter):
    def send(self, request, **kwargs):
        response = requests.Response()
        response.status_code = 201
        response.headers = requests.structures.CaseInsensitiveDict(
            {"Content-Type": "application/json", "Content-Length": str(len(STORED))}
        )
        response.raw = io.BytesIO(STORED)
        response.url = request.url
        response.request = request
        return response

    def close(self):
        pass


class Plain:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--number", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    session = requests.Session()
    session.mount("https://", Adapter())
    response = session.post(
        BASE + "/pets?dryRun=false",
        json={"name": "doggie", "status": "available", "photoUrls": ["https://img.example/1.png"]},
        headers={"X-Request-Id": "abc-123"},
    )
    prepared = response.request
    plain_request = Plain(
        method=prepared.method, url=prepared.url, headers=dict(prepared.headers), body=prepared.body
    )
    plain_response = Plain(
        status_code=response.status_code,
        elapsed=response.elapsed.total_seconds(),
        headers=dict(response.headers),
        body=response.content,
    )
    coverage = qt.CoverageMap.from_dict(PETSTORE, buffering=False)

    def per_call(fn):
        return min(timeit.repeat(fn, number=args.number, repeat=args.repeat)) / args.number * 1e6

    results = {
        "requests reader": per_call(lambda: qt.read_only("requests", prepared, response)),
        "requests reader + record": per_call(
            lambda: qt.record_exchange(coverage, "requests", prepared, response)
        ),
        "record reader (plain)": per_call(
            lambda: qt.read_only("plain", plain_request, plain_response)
        ),
        "CoverageMap.record": per_call(lambda: coverage.record(plain_request, plain_response)),
    }
    print(f"one pet-store exchange, best of {args.repeat} x {args.number} calls")
    for name, micros in results.items():
        print(f"  {name:<26} {micros:8.2f} us/call")
    for reader, total in (("requests reader", "requests reader + record"),
                          ("record reader (plain)", "CoverageMap.record")):
        share = results[reader] / results[total] * 100
        print(f"  {total}: reader {share:4.1f}%, engine {100 - share:4.1f}%")


if __name__ == "__main__":
    main()
