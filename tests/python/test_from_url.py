"""CoverageMap.from_url: fetching the document from loopback HTTP servers that the tests start."""

import base64
import http.server
import json
import re
import socket
import threading
import time

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap

PROXY_VARIABLES = [
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
    "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
]  # fmt: skip

MARKER = next(iter(CoverageMap.from_dict({"n": 1}, buffering=True).get_schema()["n"]))


def num(text):
    return {MARKER: text}


class Server:
    """An HTTP/1.1 server on 127.0.0.1 answering GET requests from `routes`: a path (query
    included) maps to (status, reason, headers, body), or to a function that writes the whole
    answer through the request handler. Unknown paths get 404."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.requests.append((self.path, dict(self.headers)))
                route = owner.routes.get(self.path, (404, None, [], b"missing"))
                if callable(route):
                    route(self)
                    return
                status, reason, headers, body = route
                self.send_response(status, reason)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(
            target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True
        )
        self.thread.start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    def url(self, path, userinfo=""):
        return f"http://{userinfo}127.0.0.1:{self.port}{path}"

    def serve(self, path, body, status=200, reason=None, headers=()):
        self.routes[path] = (status, reason, list(headers), body)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server(monkeypatch):
    # Loopback traffic must not leave through a proxy of the machine.
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    s = Server()
    yield s
    s.close()


def fetch_error(url):
    with pytest.raises(IOError) as info:
        CoverageMap.from_url(url)
    assert type(info.value) is OSError
    return str(info.value)


def test_document_loads_with_the_url_as_its_location(server):
    server.serve("/pets.json", json.dumps(PETS).encode())
    coverage = CoverageMap.from_url(server.url("/pets.json"), base_path="/api", buffering=True)
    assert coverage.get_options() == {"base_path": "/api", "location": server.url("/pets.json")}
    assert coverage.get_schema() == CoverageMap.from_dict(PETS, buffering=True).get_schema()
    path, headers = server.requests[-1]
    assert path == "/pets.json"
    assert headers["Accept"] == "*/*"
    assert not {"User-Agent", "Accept-Encoding"} & set(headers)


# "1e3" is the number text 1e3 in JSON and the float 1000.0 in YAML, so the stored document tells
# which reader ran first.
@pytest.mark.parametrize(
    "path, yaml_first",
    [
        ("/openapi.yaml", True),
        ("/openapi.yml", True),
        ("/openapi.yaml?version=2", True),
        ("/openapi.yaml/", True),
        ("/openapi.YAML", False),
        ("/openapi.json", False),
        ("/openapi", False),
        ("/", False),
    ],
)
def test_the_last_path_segment_chooses_the_first_reader(server, path, yaml_first):
    server.serve(path, b"1e3")
    stored = CoverageMap.from_url(server.url(path), buffering=True).get_schema()
    assert stored == (num("1000.0") if yaml_first else num("1e3"))


def test_a_yaml_document_behind_a_json_name_loads_through_the_second_reader(server):
    yaml = pytest.importorskip("yaml")
    server.serve("/pets.json", yaml.safe_dump(PETS).encode())
    stored = CoverageMap.from_url(server.url("/pets.json"), buffering=True).get_schema()
    assert stored == CoverageMap.from_dict(PETS, buffering=True).get_schema()


def test_error_statuses_raise_the_status_error_with_the_final_url(server):
    server.serve("/moved.json", b"", status=302, headers=[("Location", "/missing.json")])
    server.serve("/boom.json", b"{}", status=500, reason="Kaput")
    for path, text in [
        ("/missing.json", "HTTP status client error (404 Not Found) for url ({}/missing.json)"),
        ("/moved.json", "HTTP status client error (404 Not Found) for url ({}/missing.json)"),
        ("/boom.json", "HTTP status server error (500 Kaput) for url ({}/boom.json)"),
    ]:
        expected = "Failed to fetch schema: " + text.format(server.url(""))
        assert fetch_error(server.url(path)) == expected


def test_ten_redirects_are_followed_and_the_eleventh_is_not(server):
    for n in range(1, 12):
        server.serve(f"/hop/{n}", b"", status=302, headers=[("Location", f"/hop/{n - 1}")])
    server.serve("/hop/0", json.dumps(PETS).encode())
    CoverageMap.from_url(server.url("/hop/10"))
    assert fetch_error(server.url("/hop/11")) == (
        f"Failed to fetch schema: error following redirect for url ({server.url('/hop/0')})"
    )


def test_a_latin1_body_is_read_with_replacement_characters(server):
    body = '{"openapi": "3.0.3", "info": {"title": "café", "version": "1"}, "paths": {}}'
    server.serve(
        "/latin1.json",
        body.encode("latin-1"),
        headers=[("Content-Type", "application/json; charset=iso-8859-1")],
    )
    stored = CoverageMap.from_url(server.url("/latin1.json"), buffering=True).get_schema()
    assert stored["info"]["title"] == "caf\ufffd"


def test_a_body_neither_reader_accepts_is_a_parse_error(server):
    server.serve("/bad.json", b'{"a": [1, }\n')
    with pytest.raises(ValueError) as info:
        CoverageMap.from_url(server.url("/bad.json"))
    lines = str(info.value).split("\n")
    assert lines[0] == "Failed to parse schema: Parse error:"
    assert re.fullmatch(r"  JSON: .+ at line 1 column \d+", lines[1]), lines[1]
    assert lines[2].startswith("  YAML: ") and len(lines) == 3


def test_a_body_beyond_64_mib_is_refused(server):
    def huge(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(100 << 20))
        handler.end_headers()
        chunk = b" " * (1 << 20)
        try:
            for _ in range(100):
                handler.wfile.write(chunk)
        except OSError:
            pass  # the client has gone

    server.routes["/huge.json"] = huge
    assert fetch_error(server.url("/huge.json")) == (
        "Failed to fetch schema: the document is larger than the limit of 64 MiB for url "
        f"({server.url('/huge.json')})"
    )


@pytest.mark.parametrize(
    "url, text",
    [
        ("file:///etc/hostname", "builder error for url (file:///etc/hostname)"),
        ("ftp://user:secret@example.com/a", "builder error for url (ftp://example.com/a)"),
        ("not a url", "builder error"),
    ],
)
def test_urls_other_than_http_are_refused_without_a_request(server, url, text):
    assert fetch_error(url) == "Failed to fetch schema: " + text
    assert server.requests == []


def test_credentials_authenticate_but_are_never_stored_or_shown(server):
    expected = "Basic " + base64.b64encode(b"user:secret").decode()

    def private(handler):
        ok = handler.headers.get("Authorization") == expected
        body = json.dumps(PETS).encode() if ok else b"{}"
        handler.send_response(200 if ok else 401)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    server.routes["/private.json"] = private
    coverage = CoverageMap.from_url(server.url("/private.json", "user:secret@"), buffering=True)
    assert coverage.get_options()["location"] == server.url("/private.json")
    assert server.requests[-1][0] == "/private.json"
    assert "secret" not in repr(coverage.get_options())

    texts = [fetch_error(server.url("/gone.json", "user:secret@"))]
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    texts.append(fetch_error(f"http://user:secret@127.0.0.1:{port}/openapi.json"))
    assert texts == [
        "Failed to fetch schema: HTTP status client error (404 Not Found) for url "
        f"({server.url('/gone.json')})",
        f"Failed to fetch schema: error sending request for url (http://127.0.0.1:{port}"
        "/openapi.json)",
    ]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda u: CoverageMap.from_url(), "missing 1 required positional argument: 'url'"),
        (lambda u: CoverageMap.from_url(u, "/api"), "takes 1 positional argument but 2"),
        (lambda u: CoverageMap.from_url(u, location="x"), "unexpected keyword argument"),
        (lambda u: CoverageMap.from_url(u.encode()), "argument 'url': 'bytes'"),
        (lambda u: CoverageMap.from_url(None), "argument 'url': 'None'"),
        (lambda u: CoverageMap.from_url(u, base_path=1), "argument 'base_path': 'int'"),
        (lambda u: CoverageMap.from_url(u, buffering="yes"), "argument 'buffering': 'str'"),
    ],
)
def test_argument_errors(server, call, message):
    with pytest.raises(TypeError) as info:
        call(server.url("/pets.json"))
    assert message in str(info.value)
    assert server.requests == []


def test_other_threads_run_during_a_slow_fetch(server):
    def slow(handler):
        time.sleep(1)
        body = json.dumps(PETS).encode()
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    server.routes["/slow.json"] = slow
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        CoverageMap.from_url(server.url("/slow.json"))
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    # Holding the interpreter through the fetch would leave the ticker no turn at all.
    assert sum(start < t < end for t in ticks) > 20


def test_a_silent_server_times_out_after_ten_seconds(server):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()  # connections complete in the backlog and are never answered
    try:
        url = f"http://127.0.0.1:{listener.getsockname()[1]}/openapi.json"
        start = time.monotonic()
        text = fetch_error(url)
        elapsed = time.monotonic() - start
    finally:
        listener.close()
    assert text == f"Failed to fetch schema: error sending request for url ({url})"
    assert 9 < elapsed < 15
