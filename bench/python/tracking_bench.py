"""What tracking adds to a client call: untracked against tracked, in one run.

    .venv/bin/python bench/python/tracking_bench.py [--calls N] [--rounds R]

Two clients, each timed untracked and tracked in alternating rounds (so drift of the machine
touches both alike), best round of each:
  - a Flask test-client GET with a JSON response: the bookshelf demo's `GET /api/books`, the map
    built from the demo's document;
  - `requests` through a Session against a loopback HTTP server, the map built from a small
    document of that server's one path.
Prints microseconds per call and the share that tracking adds, and the `requests` hook's own
time on one response (the loopback round trip varies more than tracking costs).
"""

import argparse
import http.server
import pathlib
import sys
import threading
import time

import requests

from quorvela import CoverageMap

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "demo" / "bookshelf"))

from app import create_app  # noqa: E402

LOOPBACK_DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "Loopback", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {
                            "application/json": {
                                "schema": {
                                    "type": "array",
                                    "items": {
                                        "type": "object",
                                        "properties": {
                                            "id": {"type": "integer"},
                                            "name": {"type": "string"},
                                        },
                                    },
                                }
                            }
                        },
                    }
                }
            }
        }
    },
}

BODY = b'[{"id": 1, "name": "one"}, {"id": 2, "name": "two"}]'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: time the client, not connection set-up
    disable_nagle_algorithm = True  # head and body leave at once, no delayed-ACK stall

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def compare(name, untracked, tracked, calls, rounds):
    untracked(), tracked()  # warm both paths
    best_plain, best_tracked = float("inf"), float("inf")
    for _ in range(rounds):
        best_plain = min(best_plain, per_call(untracked, calls))
        best_tracked = min(best_tracked, per_call(tracked, calls))
    added = (best_tracked / best_plain - 1) * 100
    print(
        f"  {name:<34} untracked {best_plain * 1e6:8.1f} us   tracked {best_tracked * 1e6:8.1f} us"
        f"   +{added:5.1f} %"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    print(f"best of {args.rounds} rounds of {args.calls} calls, per call")

    bookshelf = CoverageMap.from_path(ROOT / "demo" / "bookshelf" / "openapi.yaml")
    plain_client = create_app().test_client()
    tracked_client = bookshelf.flask.track_client(create_app().test_client())
    compare(
        "Flask test client GET (JSON)",
        lambda: plain_client.get("/api/books"),
        lambda: tracked_client.get("/api/books"),
        args.calls,
        args.rounds,
    )

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/items"
    loopback = CoverageMap.from_dict(LOOPBACK_DOCUMENT)
    plain_session = requests.Session()
    tracked_session = loopback.requests.track_session(requests.Session())
    compare(
        "requests Session GET, loopback",
        lambda: plain_session.get(url),
        lambda: tracked_session.get(url),
        max(args.calls // 10, 1),
        args.rounds * 3,
    )
    # The loopback round trip varies more than tracking costs: the hook alone, on one response.
    hook = tracked_session.hooks["response"][-1]
    response = plain_session.get(url)
    seconds = min(per_call(lambda: hook(response), args.calls) for _ in range(args.rounds))
    print(f"  {'requests response hook alone':<34} {seconds * 1e6:8.1f} us")
    server.shutdown()


if __name__ == "__main__":
    main()
