"""What tracking adds to a client call: untracked against tracked, in one run.

    .venv/bin/python bench/python/tracking_bench.py [--calls N] [--rounds R]

Each client is timed untracked and tracked in alternating rounds (so drift of the machine touches
both alike), best round of each; all but the loopback row run in process:
  - Flask test client against the bookshelf demo (ten books), the map built from the demo's
    document: `GET /api/books` (a list of ten), `POST /api/books` (JSON), `GET /api/books/1`;
  - `requests` through a Session with an in-process adapter answering the same list;
  - `httpx.AsyncClient` with a MockTransport answering the same list;
  - `requests` through a Session against a loopback HTTP server, the map built from a small
    document of that server's one path.
Prints microseconds per call and the share that tracking adds, and the `requests` hook's own
time on one response (the loopback round trip varies more than tracking costs).
"""

import argparse
import asyncio
import http.server
import io
import json
import pathlib
import sys
import threading
import time

import httpx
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


def compare(name, untracked, tracked, calls, rounds, setup=lambda: None):
    """`setup` runs, untimed, before each timed run."""
    setup()
    untracked(), tracked()  # warm both paths
    best_plain, best_tracked = float("inf"), float("inf")
    for _ in range(rounds):
        setup()
        best_plain = min(best_plain, per_call(untracked, calls))
        setup()
        best_tracked = min(best_tracked, per_call(tracked, calls))
    added = (best_tracked / best_plain - 1) * 100
    print(
        f"  {name:<34} untracked {best_plain * 1e6:8.1f} us   tracked {best_tracked * 1e6:8.1f} us"
        f"   {added:+6.1f} %"
    )


NEW_BOOKS = [
    {"title": f"Book {i}", "author": f"Author {i}", "year": 1900 + i, "tags": ["fiction"]}
    for i in range(7)
]


def bookshelf_client():
    """A test client of a fresh demo app holding ten books."""
    client = create_app().test_client()
    for book in NEW_BOOKS:
        client.post("/api/books", json=book)
    return client


class ListAdapter(requests.adapters.BaseAdapter):
    """Answers every request with the bookshelf's list of ten books."""

    def __init__(self, body):
        super().__init__()
        self.body = body

    def send(self, request, **kwargs):
        response = requests.Response()
        response.status_code = 200
        response.headers = requests.structures.CaseInsensitiveDict(
            {"Content-Type": "application/json", "Content-Length": str(len(self.body))}
        )
        response.raw = io.BytesIO(self.body)
        response.url = request.url
        response.request = request
        return response

    def close(self):
        pass


def compare_async(name, untracked, tracked, calls, rounds):
    """compare() for coroutine functions, all rounds in one event loop."""
    loop = asyncio.new_event_loop()

    def runner(fn):
        async def many():
            for _ in range(calls):
                await fn()

        def run():
            start = time.perf_counter()
            loop.run_until_complete(many())
            return (time.perf_counter() - start) / calls

        return run

    plain, tracked_run = runner(untracked), runner(tracked)
    plain(), tracked_run()  # warm both paths
    best_plain, best_tracked = float("inf"), float("inf")
    for _ in range(rounds):
        best_plain = min(best_plain, plain())
        best_tracked = min(best_tracked, tracked_run())
    loop.close()
    added = (best_tracked / best_plain - 1) * 100
    print(
        f"  {name:<34} untracked {best_plain * 1e6:8.1f} us   tracked {best_tracked * 1e6:8.1f} us"
        f"   {added:+6.1f} %"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--no-loopback", action="store_true", help="skip the loopback row")
    args = parser.parse_args()
    print(f"best of {args.rounds} rounds of {args.calls} calls, per call")

    bookshelf = CoverageMap.from_path(ROOT / "demo" / "bookshelf" / "openapi.yaml")
    plain_client = bookshelf_client()
    tracked_client = bookshelf.flask.track_client(bookshelf_client())
    compare(
        "Flask test client GET list (10)",
        lambda: plain_client.get("/api/books"),
        lambda: tracked_client.get("/api/books"),
        args.calls,
        args.rounds,
    )
    # Every POST stores a book and the demo's store takes longer as the catalogue grows: each
    # timed run starts from fresh apps of ten books.
    new_book = {"title": "Posted", "author": "Someone", "year": 2000, "tags": ["poetry"]}
    posting = {}

    def fresh_posting_clients():
        posting["plain"] = bookshelf_client()
        posting["tracked"] = bookshelf.flask.track_client(bookshelf_client())

    compare(
        "Flask test client POST JSON",
        lambda: posting["plain"].post("/api/books", json=new_book),
        lambda: posting["tracked"].post("/api/books", json=new_book),
        args.calls,
        args.rounds,
        setup=fresh_posting_clients,
    )
    compare(
        "Flask test client GET one",
        lambda: plain_client.get("/api/books/1"),
        lambda: tracked_client.get("/api/books/1"),
        args.calls,
        args.rounds,
    )

    books = bookshelf_client().get("/api/books").get_data()
    assert len(json.loads(books)) == 10
    url = "http://localhost/api/books"
    plain_adapter_session = requests.Session()
    plain_adapter_session.mount("http://", ListAdapter(books))
    tracked_adapter_session = bookshelf.requests.track_session(requests.Session())
    tracked_adapter_session.mount("http://", ListAdapter(books))
    compare(
        "requests, in-process adapter",
        lambda: plain_adapter_session.get(url),
        lambda: tracked_adapter_session.get(url),
        args.calls,
        args.rounds,
    )

    def handler(request):
        return httpx.Response(200, content=books, headers={"Content-Type": "application/json"})

    plain_async = httpx.AsyncClient(transport=httpx.MockTransport(handler))
    tracked_async = bookshelf.httpx.track_client(
        httpx.AsyncClient(transport=httpx.MockTransport(handler))
    )
    compare_async(
        "httpx.AsyncClient, MockTransport",
        lambda: plain_async.get(url),
        lambda: tracked_async.get(url),
        args.calls,
        args.rounds,
    )

    if args.no_loopback:
        return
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
