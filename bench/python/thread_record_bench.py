"""`CoverageMap.record` of one pet-store exchange in the main thread and in a thread of a given
stack size, where a call that may nest deeper than the thread's stack has left runs on a stack of
its own.

    PYTHONPATH=<dir of quorvela_velunda> python bench/python/thread_record_bench.py \\
        [--number N] [--repeat R] [--stack KIB ...] [--only main|KIB] [--deep] [--memory]

Prints the best per-call time of R runs of N records in the main thread and in a thread started
with `threading.stack_size(KIB * 1024)` for each KIB (default 128). With --deep the body is a
category tree 6 levels deep instead of the flat pet.

With --memory the body is a list 100 deep checked through 2,000 nested reference runs (20
references a level) instead, and the figures are the process's resident memory after one record
of it and after N, against before, in each place: what a thread keeps of the stack segments its
deep records ran on.

For counting instructions (valgrind --tool=callgrind, or perf stat where the counters are
available), --only runs one place and no timing loop: N records there, after one warm-up record.
The cost of a record is then the difference between the counts of N and 0, divided by N:

    valgrind --tool=callgrind python thread_record_bench.py --only 128 --number 0
    valgrind --tool=callgrind python thread_record_bench.py --only 128 --number 2000
"""

import argparse
import json
import threading
import timeit

from quorvela_velunda import CoverageMap

BASE = "https://petstore.example/v1"
REF = "#/components/schemas/"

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
        "category": {"$ref": REF + "Category"},
    },
}

CATEGORY = {
    "type": "object",
    "required": ["name"],
    "properties": {
        "name": {"type": "string"},
        "children": {"type": "array", "items": {"$ref": REF + "Category"}},
    },
}

DOCUMENT = {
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
                "requestBody": {"content": {"application/json": {"schema": {"$ref": REF + "Pet"}}}},
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {"application/json": {"schema": {"$ref": REF + "Pet"}}},
                    },
                    "400": {"description": "bad"},
                },
            }
        },
    },
    "components": {"schemas": {"Pet": PET, "Category": CATEGORY}},
}


class Plain:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def category(depth):
    node = {"name": f"level {depth}"}
    if depth:
        node["children"] = [category(depth - 1)]
    return node


def exchange(deep):
    pet = {"name": "doggie", "status": "available", "photoUrls": ["https://img.example/1.png"]}
    if deep:
        pet["category"] = category(6)
    body = json.dumps(pet).encode()
    stored = json.dumps(dict(pet, id=10, tags=[{"id": 1, "name": "good"}])).encode()
    request = Plain(
        method="POST",
        url=BASE + "/pets?dryRun=false",
        headers={"Content-Type": "application/json", "X-Request-Id": "abc-123"},
        body=body,
    )
    response = Plain(
        status_code=201,
        elapsed=0.001,
        headers={"Content-Type": "application/json", "Content-Length": str(len(stored))},
        body=stored,
    )
    return request, response


def runs_map_and_exchange(levels=100, chain=20):
    """A map whose body schema reaches its items through `chain` references a level, and a list
    `levels` deep: levels x chain nested reference runs."""
    schemas = {f"H{i}": {"$ref": REF + f"H{i + 1}"} for i in range(chain - 1)}
    schemas[f"H{chain - 1}"] = {
        "anyOf": [{"type": "integer"}, {"type": "array", "items": {"$ref": REF + "H0"}}]
    }
    document = {
        "openapi": "3.1.0",
        "info": {"title": "Runs", "version": "1.0"},
        "paths": {
            "/runs": {
                "post": {
                    "requestBody": {
                        "content": {"application/json": {"schema": {"$ref": REF + "H0"}}}
                    },
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
        "components": {"schemas": schemas},
    }
    body = 1
    for _ in range(levels):
        body = [body]
    request = Plain(
        method="POST",
        url="https://runs.example/runs",
        headers={"Content-Type": "application/json"},
        body=json.dumps(body).encode(),
    )
    response = Plain(status_code=200, elapsed=0.001, headers={}, body=b"")
    return CoverageMap.from_dict(document, buffering=False), request, response


def resident_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))


def memory(args):
    coverage, request, response = runs_map_and_exchange()
    shallow = Plain(**dict(request.__dict__, body=b"[1]"))
    # In this thread first, so that caches and the allocator are warm.
    coverage.record(request, response)

    def figures():
        coverage.record(shallow, response)
        before = resident_kib()
        coverage.record(request, response)
        once = resident_kib()
        for _ in range(args.number):
            coverage.record(request, response)
        return once - before, resident_kib() - before

    print("CoverageMap.record, 2,000 nested reference runs: resident memory against before")
    for kib in [0, *args.stack]:
        once, after = in_thread(kib, figures)
        name = f"{kib} KiB thread" if kib else "main thread"
        print(f"  {name:<16} one record {once:+6d} KiB   {args.number} records {after:+6d} KiB")


def in_thread(kib, fn):
    """fn() on a thread with a stack of `kib` KiB (0: in this thread); returns its result, or
    raises what it raised there, saying which thread."""
    if not kib:
        return fn()
    out = {}

    def run():
        try:
            out["result"] = fn()
        except BaseException as error:  # raised again on the caller's thread
            out["error"] = error

    old = threading.stack_size(kib * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if "error" in out:
        raise RuntimeError(f"the record in the {kib} KiB thread failed") from out["error"]
    return out["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--number", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--stack", type=int, nargs="*", default=[128])
    parser.add_argument("--only", help="'main' or a stack size in KiB: count, do not time")
    parser.add_argument("--deep", action="store_true")
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()
    if args.memory:
        memory(args)
        return

    coverage = CoverageMap.from_dict(DOCUMENT, buffering=False)
    request, response = exchange(args.deep)

    def record():
        coverage.record(request, response)

    if args.only is not None:
        kib = 0 if args.only == "main" else int(args.only)

        def count_only():
            record()
            for _ in range(args.number):
                record()

        in_thread(kib, count_only)
        return

    def per_call():
        times = timeit.repeat(record, number=args.number, repeat=args.repeat)
        return min(times) / args.number * 1e6

    results = {"main thread": in_thread(0, per_call)}
    for kib in args.stack:
        results[f"{kib} KiB thread"] = in_thread(kib, per_call)
    shape = "6-level category tree" if args.deep else "flat pet"
    print(f"CoverageMap.record, {shape}, best of {args.repeat} x {args.number} calls")
    main_us = results["main thread"]
    for name, micros in results.items():
        print(f"  {name:<16} {micros:8.2f} us/call  {micros / main_us * 100 - 100:+6.1f} %")


if __name__ == "__main__":
    main()
