"""Recording bodies under references that fan out, as they grow: time per item.

    PYTHONPATH=<module dirs> python bench/python/fan_out_bench.py [--repeat R]
        [--chain 1000,10000,100000,1000000] [--levels 20] [--wide 16,64,256,1024] [--pairs 262144]

chain N: one 200 response whose body is an array of N objects, each through LEVELS definitions of
`anyOf` of two references to the next (LEVELS + 1 distinct (target, value) pairs per item). The
time per item should not depend on N.

wide K: PAIRS / K objects, each tried against an `anyOf` of K references to distinct schemas it
fails (K pairs per item, PAIRS in all). The time should depend little on K.

Each case records its exchange R times into one map and prints the best time, in total and per
item. Run it with another build's module on the path to compare builds in one session.
"""

import argparse
import time
import types

import quorvela


def document(schemas, item_ref):
    return {
        "openapi": "3.0.3", "info": {"title": "fan-out", "version": "1"},
        "paths": {"/items": {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": {"type": "array", "items": {"$ref": item_ref}}}}}}}}},
        "components": {"schemas": schemas},
    }


def chain(items, levels):
    schemas = {f"f{i}": {"anyOf": [{"$ref": f"#/components/schemas/f{i + 1}"}] * 2}
               for i in range(levels)}
    schemas[f"f{levels}"] = {"type": "object", "required": ["a"],
                             "properties": {"a": {"type": "integer", "minimum": 0}}}
    body = "[" + ",".join('{"a": %d}' % (i % 7) for i in range(items)) + "]"
    return document(schemas, "#/components/schemas/f0"), body.encode()


def wide(k, pairs):
    schemas = {"W": {"anyOf": [{"$ref": f"#/components/schemas/t{i}"} for i in range(k)]}}
    schemas.update({f"t{i}": {"type": "object", "required": [f"k{i}"]} for i in range(k)})
    body = "[" + ",".join('{"a": %d}' % i for i in range(pairs // k)) + "]"
    return document(schemas, "#/components/schemas/W"), body.encode()


def best_record(doc, body, repeat):
    coverage = quorvela.CoverageMap.from_dict(doc)
    request = types.SimpleNamespace(method="GET", url="http://api.test/items", headers={},
                                    body=None)
    response = types.SimpleNamespace(status_code=200, elapsed=0.01,
                                     headers={"Content-Type": "application/json"}, body=body)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        coverage.record(request, response, 1700000000.0)
        best = min(best, time.perf_counter() - start)
    return best


def numbers(text):
    return [int(part) for part in text.split(",") if part]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--chain", type=numbers, default=[1000, 10000, 100000, 1000000])
    parser.add_argument("--levels", type=int, default=20)
    parser.add_argument("--wide", type=numbers, default=[16, 64, 256, 1024])
    parser.add_argument("--pairs", type=int, default=262144)
    args = parser.parse_args()
    for items in args.chain:
        seconds = best_record(*chain(items, args.levels), args.repeat)
        print(f"chain {items:>8} items: {seconds * 1e3:10.2f} ms  "
              f"{seconds / items * 1e6:7.3f} us/item")
    for k in args.wide:
        items = args.pairs // k
        seconds = best_record(*wide(k, args.pairs), args.repeat)
        print(f"wide  K={k:<5} {items:>6} items: {seconds * 1e3:8.2f} ms  "
              f"{seconds / args.pairs * 1e9:7.1f} ns/pair")


if __name__ == "__main__":
    main()
