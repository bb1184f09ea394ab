"""How recorded bodies are read, through each client and `record`: a response body its client left
under a content coding is decoded for tracing (the test's response untouched), or counted unread
when it cannot be; a body without content counts no hit; a JSON body may begin with a byte order
mark."""

import gzip
import http.server
import importlib.util
import json
import sys
import threading
import types
import zlib

import pytest

from conftest import import_testing_module

qt = import_testing_module(__name__)
requests = pytest.importorskip("requests")
httpx = pytest.importorskip("httpx")
flask = pytest.importorskip("flask")

BODY = {"type": "object", "properties": {"n": {"type": "integer", "minimum": 0}}}
DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "items", "version": "1"},
    "paths": {"/items": {"put": {
        "requestBody": {"content": {"application/json": {"schema": BODY}}},
        "responses": {"200": {"description": "ok",
                              "content": {"application/json": {"schema": BODY}}}},
    }}},
}
PLAIN = b'{"n": 1}'
# The keywords a valid body reaches: the two types, properties and minimum.
READ = 4
JSON = {"Content-Type": "application/json"}


def new_map():
    return qt.CoverageMap.from_dict(DOCUMENT, buffering=True)


def figures(coverage):
    """(request body hits, keywords it reached), (response body hits, keywords it reached)."""
    [op] = json.loads(coverage.generate_json_report())["operations"]
    request = op["parameters"][0]
    reached = sum(1 for k in request.get("keywords", []) if k["state"] != "miss")
    [response] = op["responses"][0]["bodies"]
    return (request["hits"], reached), (response["hits"], response["coverage"]["reached"])


def recorded_response(coverage):
    [entry] = qt.buffered(coverage)
    return entry["response"]


# ------------------------------------------------------------------------------------ clients
# Each answers PUT /items with the body and headers given and returns the map and what the test
# received.


class Answering(http.server.BaseHTTPRequestHandler):
    answer = (b"", {})

    def do_PUT(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body, headers = self.server.answer
        self.send_response(200)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answering)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield httpd
    httpd.shutdown()
    httpd.server_close()


def via_requests(server, body, headers, request_body=PLAIN):
    server.answer = (body, headers)
    coverage = new_map()
    session = coverage.requests.track_session(requests.Session())
    url = f"http://127.0.0.1:{server.server_address[1]}/items"
    return coverage, session.put(url, data=request_body, headers=JSON)


def via_httpx(server, body, headers, request_body=PLAIN):
    coverage = new_map()
    transport = httpx.MockTransport(lambda request: httpx.Response(200, content=body,
                                                                   headers=headers))
    client = coverage.httpx.track_client(httpx.Client(transport=transport))
    return coverage, client.put("https://api.example/items", content=request_body, headers=JSON)


def via_flask(server, body, headers, request_body=PLAIN):
    app = flask.Flask("bodies")
    app.add_url_rule("/items", "items", lambda: flask.Response(body, headers=headers),
                     methods=["PUT"])
    coverage = new_map()
    client = coverage.flask.track_client(app.test_client())
    return coverage, client.put("/items", data=request_body, content_type="application/json")


urlpatterns = []
django_answer = {}


@pytest.fixture(scope="module")
def django_views(django_test):
    from django.http import HttpResponse
    from django.urls import path

    def items(request):
        return HttpResponse(django_answer["body"], headers=django_answer["headers"])

    urlpatterns[:] = [path("items", items)]
    with django_test.override_settings(ROOT_URLCONF=__name__):
        yield django_test


def via_django(server, body, headers, request_body=PLAIN):
    from django.test import Client

    django_answer.update(body=body, headers=headers)
    coverage = new_map()
    client = coverage.django.track_client(Client())
    return coverage, client.put("/items", data=request_body, content_type="application/json")


def via_record(server, body, headers, request_body=PLAIN):
    coverage = new_map()
    request = types.SimpleNamespace(method="PUT", url="https://api.example/items", headers=JSON,
                                    body=request_body)
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers=headers, body=body)
    coverage.record(request, response)
    return coverage, response


CLIENTS = {"requests": via_requests, "httpx": via_httpx, "flask": via_flask,
           "django": via_django, "record": via_record}


@pytest.fixture(params=CLIENTS)
def exchange(request, server):
    if request.param == "django":
        pytest.importorskip("django")
        request.getfixturevalue("django_views")
    return lambda *args, **kwargs: CLIENTS[request.param](server, *args, **kwargs)


# ------------------------------------------------------------------------------------ codings


def raw_deflate(data):
    compressor = zlib.compressobj(wbits=-zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


def brotli_compress(data):
    if importlib.util.find_spec("brotli") is None:
        pytest.skip("br bodies are decoded only where the brotli module can be imported")
    import brotli

    return brotli.compress(data)


# name: (Content-Encoding, what makes the body, whether it is read)
CODINGS = {
    "gzip": ("gzip", lambda: gzip.compress(PLAIN), True),
    "x-gzip": ("x-gzip", lambda: gzip.compress(PLAIN), True),
    "deflate": ("deflate", lambda: zlib.compress(PLAIN), True),
    "deflate without its zlib wrapper": ("deflate", lambda: raw_deflate(PLAIN), True),
    "br": ("br", lambda: brotli_compress(PLAIN), True),
    "two gzip members": ("gzip", lambda: gzip.compress(b'{"n":') + gzip.compress(b" 1}"), True),
    "two codings, named in any case": ("deflate, GZip",
                                       lambda: gzip.compress(zlib.compress(PLAIN)), True),
    "identity": ("identity", lambda: PLAIN, True),
    # Not decoded: counted, not read.
    "a coding no one decodes": ("compress", lambda: PLAIN, False),
    "bytes that are no gzip": ("gzip", lambda: b"\x1f\x8bnot gzip", False),
    "a gzip stream that breaks off": ("gzip", lambda: gzip.compress(PLAIN)[:-4], False),
    "two codings of which one is unknown": ("compress, gzip", lambda: gzip.compress(PLAIN),
                                            False),
    # Decoding stops at 64 MiB: a body that would decode to more is not read.
    "more than 64 MiB decoded": ("gzip", lambda: gzip.compress(
        PLAIN + b" " * (64 << 20), compresslevel=1), False),
}


@pytest.mark.parametrize("coding, make, read", CODINGS.values(), ids=CODINGS)
def test_flask_response_left_coded_is_decoded_for_tracing(coding, make, read):
    body = make()
    coverage, response = via_flask(None, body, {**JSON, "Content-Encoding": coding})
    # The test's response is as the application wrote it.
    assert response.get_data() == body
    assert response.headers["Content-Encoding"] == coding
    assert figures(coverage)[1] == (1, READ if read else 0)
    # Decoded, the exchange is recorded as one sent without a coding; else as it came.
    recorded = recorded_response(coverage)
    if read and coding != "identity":
        assert recorded["body"] == PLAIN
        assert "Content-Encoding" not in recorded["headers"]
    else:
        assert recorded["body"] == body
        assert recorded["headers"]["Content-Encoding"] == coding


def test_br_is_counted_unread_where_brotli_cannot_be_imported(monkeypatch):
    monkeypatch.setitem(sys.modules, "brotli", None)  # what a missing module gives an import
    body = b"\x8b\x03\x80" + PLAIN + b"\x03"  # PLAIN as brotli writes it, uncompressed
    coverage, _ = via_flask(None, body, {**JSON, "Content-Encoding": "br"})
    assert figures(coverage)[1] == (1, 0)
    assert recorded_response(coverage)["headers"]["Content-Encoding"] == "br"


def fake_brotli(bounded, expansion):
    """A brotli module whose Decompressor writes `expansion` bytes for each byte it is given (1:
    the bytes themselves), with the output bound of the releases from 1.2 or without it."""

    class Decompressor:
        def process(self, data, **limit):
            out = bytes(data) if expansion == 1 else b" " * (len(data) * expansion)
            return out[:limit["output_buffer_limit"]] if limit else out

        def is_finished(self):
            return True

    if bounded:
        Decompressor.can_accept_more_data = lambda self: True
    return types.SimpleNamespace(Decompressor=Decompressor)


@pytest.mark.parametrize("bounded", [True, False], ids=["bounded output", "fed byte by byte"])
def test_br_decoding_stops_at_its_limit_with_either_brotli(monkeypatch, bounded):
    monkeypatch.setitem(sys.modules, "brotli", fake_brotli(bounded, 1))
    coverage, _ = via_flask(None, PLAIN, {**JSON, "Content-Encoding": "br"})
    assert figures(coverage)[1] == (1, READ)
    # 100 bytes that would decode to 100 MiB: not read.
    monkeypatch.setitem(sys.modules, "brotli", fake_brotli(bounded, 1 << 20))
    coverage, _ = via_flask(None, b"x" * 100, {**JSON, "Content-Encoding": "br"})
    assert figures(coverage)[1] == (1, 0)


# What each client hands over for these codings: requests (urllib3) decodes gzip and x-gzip
# itself, httpx gzip but not x-gzip, the test clients and `record` none; a coding that neither the
# client nor the recording decodes is counted and not read.
CLIENT_CODINGS = [("gzip", gzip.compress(PLAIN), True), ("x-gzip", gzip.compress(PLAIN), True),
                  ("compress", PLAIN, False)]


@pytest.mark.parametrize("coding, body, read", CLIENT_CODINGS,
                         ids=[coding for coding, _, _ in CLIENT_CODINGS])
def test_each_client_reads_a_coded_response_once(exchange, coding, body, read):
    coverage, _ = exchange(body, {**JSON, "Content-Encoding": coding})
    assert figures(coverage)[1] == (1, READ if read else 0)


def test_a_recorded_coded_exchange_replays_alike():
    # The worker transport hands over the exchange as recorded (decoded, without the coding):
    # replayed, it counts what it counted.
    coverage, _ = via_record(None, gzip.compress(PLAIN), {**JSON, "Content-Encoding": "gzip"})
    replayed = qt.CoverageMap.from_dict(DOCUMENT)
    for entry in coverage.drain_interactions():
        request = types.SimpleNamespace(method=entry["method"], url=entry["url"],
                                        headers=entry["headers"], body=entry["body"])
        response = types.SimpleNamespace(status_code=entry["status_code"],
                                         elapsed=entry["elapsed"],
                                         headers=entry["response_headers"],
                                         body=entry["response_body"])
        replayed.record(request, response, entry["timestamp"])
    assert figures(replayed) == ((1, READ), (1, READ))


# ------------------------------------------------------------------------------------ empty


def test_no_content_counts_no_body_hit(exchange):
    # An empty request and an empty response, both under a JSON content type: neither body
    # counts, whatever client carried them; the operation and the status do.
    coverage, _ = exchange(b"", JSON, request_body=b"")
    assert figures(coverage) == ((0, 0), (0, 0))
    [op] = json.loads(coverage.generate_json_report())["operations"]
    assert (op["hits"], op["responses"][0]["hits"]) == (1, 1)


# ------------------------------------------------------------------------------------ byte order mark


@pytest.mark.parametrize("via", [via_record, via_flask], ids=["record", "flask"])
def test_json_bodies_after_a_byte_order_mark_are_read(via):
    marked = b"\xef\xbb\xbf" + PLAIN
    coverage, _ = via(None, marked, JSON, request_body=marked)
    assert figures(coverage) == ((1, READ), (1, READ))
    # One mark is skipped, not two.
    coverage, _ = via(None, b"\xef\xbb\xbf" + marked, JSON, request_body=b"\xef\xbb\xbf" + marked)
    assert figures(coverage) == ((1, 0), (1, 0))
