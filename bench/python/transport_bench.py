"""The worker transport and the report dictionaries on a 1,000-operation document with traffic.

    .venv/bin/python bench/python/transport_bench.py [--interactions N] [--repeat N]

Measures, in one run: recording N interactions into a buffering map (the worker's share);
`drain_interactions` of them; rebuilding the map and replaying them in a controller
(`quorvela.xdist.merge`); then, on the merged map, `build_json_report` beside
`generate_json_report` + `json.loads`, `coverage_gaps` and `statistic`. Prints the best time of
each, and the replay rate per interaction. Needs `CoverageMap.record`.
"""

import argparse
import json
import time

from quorvela import CoverageMap, xdist

OPERATIONS = 1000


def document():
    paths = {}
    for i in range(OPERATIONS // 2):
        paths[f"/res{i}/items/{{id}}"] = {
            "get": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True,
                     "schema": {"type": "integer", "minimum": 1}},
                    {"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 8}},
                ],
                "responses": {"200": {"description": "ok", "content": {"application/json": {
                    "schema": {"type": "object", "properties": {"id": {"type": "integer"}}}}}},
                              "404": {"description": "missing"}},
            },
            "put": {
                "requestBody": {"content": {"application/json": {"schema": {
                    "type": "object", "required": ["name"],
                    "properties": {"name": {"type": "string", "minLength": 1}}}}}},
                "responses": {"204": {"description": "done"}},
            },
        }
    return {"openapi": "3.0.3", "info": {"title": "bench", "version": "1"}, "paths": paths}


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, method, url, headers, body):
        self.method, self.url, self.headers, self.body = method, url, headers, body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self, status_code, body):
        self.status_code, self.elapsed, self.body = status_code, 0.01, body
        self.headers = {"Content-Type": "application/json"}


def exchanges(n):
    json_headers = {"Content-Type": "application/json"}
    for k in range(n):
        i = k % (OPERATIONS // 2)
        base = f"https://api.example.com/res{i}/items/{k % 7}"
        if k % 2:
            yield Request("PUT", base, json_headers, b'{"name": "n%d"}' % k), Response(204, None)
        else:
            yield Request("GET", f"{base}?q=v{k}", {}, None), Response(200, b'{"id": 1}')


def best(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interactions", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if not hasattr(CoverageMap, "record"):
        raise SystemExit("CoverageMap.record is not in this build")
    schema = document()
    traffic = list(exchanges(args.interactions))

    def record():
        worker = CoverageMap.from_dict(schema, buffering=True)
        for t, (request, response) in enumerate(traffic):
            worker.record(request, response, 1.7e9 + t)
        return worker

    def drain():
        worker = record()
        start = time.perf_counter()
        payload = xdist.worker_payload(worker)
        return time.perf_counter() - start, payload

    t_record, _ = best(record, args.repeat)
    drains = [drain() for _ in range(args.repeat)]
    t_drain = min(t for t, _ in drains)
    payload = drains[-1][1]
    t_merge, merged = best(lambda: xdist.merge([payload]), args.repeat)

    t_dict, _ = best(merged.build_json_report, args.repeat)
    t_text, _ = best(lambda: json.loads(merged.generate_json_report()), args.repeat)
    t_gaps, gaps = best(merged.coverage_gaps, args.repeat)
    t_stat, _ = best(merged.statistic, args.repeat)

    n = args.interactions
    print(f"{n} interactions on {OPERATIONS} operations (best of {args.repeat})")
    print(f"  record (buffered)        {t_record * 1e3:9.1f} ms")
    print(f"  drain + options + schema {t_drain * 1e3:9.1f} ms")
    print(f"  rebuild + replay         {t_merge * 1e3:9.1f} ms  ({t_merge / n * 1e6:.2f} us each)")
    print(f"  build_json_report        {t_dict * 1e3:9.1f} ms")
    print(f"  generate + json.loads    {t_text * 1e3:9.1f} ms")
    print(f"  coverage_gaps            {t_gaps * 1e3:9.1f} ms  ({len(gaps)} gaps)")
    print(f"  statistic                {t_stat * 1e3:9.1f} ms")


if __name__ == "__main__":
    main()
