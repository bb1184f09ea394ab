"""Recording one saved exchange into an API document: the first call after the map is built, and
the calls after it.

    PYTHONPATH=<module dirs> python bench/python/exchange_bench.py DOCUMENT EXCHANGE
        [--processes P] [--repeat R]

EXCHANGE is a JSON file {method, url, headers, body, response: {status, headers, body}}, such as
../shared/repro/layout-dependent-counts/exchange.json (a 30 KB response of one operation of the
Stripe sample, generated from the document's own schemas; record it into
../shared/openapi-samples/stripe.com.json or into that folder's stripe-one-operation.json).

Each of P fresh interpreters builds the map from DOCUMENT, records the exchange once (the first
call, right after compiling) and then R times more into the same map. Prints the best over the
processes of the map's build and of the first call, and the best of all later calls. Run it with
another build's module on the path to compare builds in one session.
"""

import argparse
import json
import subprocess
import sys

# A child's reading of EXCHANGE into the (request, response) objects `record` takes.
LOAD_EXCHANGE = r"""
import json, pathlib, types

def load_exchange(path):
    exchange = json.loads(pathlib.Path(path).read_text())
    response = exchange["response"]
    body = exchange.get("body")
    request = types.SimpleNamespace(method=exchange["method"], url=exchange["url"],
                                    headers=exchange["headers"],
                                    body=body.encode() if isinstance(body, str) else None)
    return request, types.SimpleNamespace(status_code=response["status"], elapsed=0.01,
                                          headers=response["headers"],
                                          body=response["body"].encode())
"""

CHILD = LOAD_EXCHANGE + r"""
import sys, time
import quorvela

request, response = load_exchange(sys.argv[2])
repeat = int(sys.argv[3])
start = time.perf_counter()
coverage = quorvela.CoverageMap.from_path(sys.argv[1])
built = time.perf_counter() - start
times = []
for _ in range(1 + repeat):
    start = time.perf_counter()
    coverage.record(request, response, 1700000000.0)
    times.append(time.perf_counter() - start)
print(json.dumps({"build": built, "first": times[0], "later": min(times[1:] or [float("inf")])}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("exchange")
    parser.add_argument("--processes", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    runs = []
    for _ in range(args.processes):
        result = subprocess.run([sys.executable, "-c", CHILD, args.document, args.exchange,
                                 str(args.repeat)], capture_output=True, text=True, check=True)
        runs.append(json.loads(result.stdout))
    for key, label in (("build", "map build"), ("first", "first record"),
                       ("later", "later record")):
        values = sorted(run[key] * 1000 for run in runs)
        print(f"{label:>14}  best {values[0]:9.3f} ms  median {values[len(values) // 2]:9.3f} ms")


if __name__ == "__main__":
    main()
