"""Streamed responses through tracked clients.

A tracked client hands a streamed response back as the untracked one does: the recording never
reads a body the caller has not read (the exchange is recorded with its status and headers, the
body absent), and a body that breaks raises what the untracked client raises. The endless event
streams below stop only when the test ends, so a client that reads them to their end never
returns: the harness runs such calls under a timeout.
"""

import asyncio
import http.server
import io
import itertools
import threading

import pytest

from conftest import import_testing_module

qt = import_testing_module(__name__)
requests = pytest.importorskip("requests")
httpx = pytest.importorskip("httpx")

from documents import PETS  # noqa: E402

HARNESS_TIMEOUT = 10
URL = "https://pets.example/v1/pets"


def new_map():
    return qt.CoverageMap.from_dict(PETS, buffering=True)


def finishes(call):
    """What `call` returns, run in a thread; the test fails when it does not return in time."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(HARNESS_TIMEOUT)
    if thread.is_alive():
        pytest.fail("the tracked call never returned")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


@pytest.fixture
def stop():
    """Ends every endless stream of the test when it finishes."""
    event = threading.Event()
    yield event
    event.set()


def events(stop):
    for n in itertools.count():
        if stop.is_set():
            return
        yield b"data: %d\n\n" % n


def only_response(coverage):
    [entry] = qt.buffered(coverage)
    return entry["response"]


# ------------------------------------------------------------------------------------ requests


@pytest.fixture
def event_server(stop):
    class EventStream(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()  # no length: the body runs until the connection closes
            try:
                for event in events(stop):
                    self.wfile.write(event)
                    self.wfile.flush()
                    stop.wait(0.001)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EventStream)
    httpd.daemon_threads = True
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    stop.set()
    httpd.shutdown()
    httpd.server_close()


def test_requests_streamed_response_is_the_callers(event_server):
    coverage = new_map()
    session = coverage.requests.track_session(requests.Session())

    def first_event():
        with session.get(event_server + "/events", stream=True, timeout=HARNESS_TIMEOUT) as r:
            return next(r.iter_lines())

    assert finishes(first_event) == b"data: 0"
    response = only_response(coverage)
    assert response["status"] == 200
    assert response["headers"]["Content-Type"] == "text/event-stream"
    assert response["body"] is None


# ------------------------------------------------------------------------------------ httpx


class Events(httpx.SyncByteStream):
    def __init__(self, stop):
        self.stop = stop

    def __iter__(self):
        yield from events(self.stop)


class AsyncEvents(httpx.AsyncByteStream):
    def __init__(self, stop):
        self.stop = stop

    async def __aiter__(self):
        for event in events(self.stop):
            await asyncio.sleep(0)  # lets the harness's timeout cancel a reader that never ends
            yield event


def event_transport(stream_type, stop):
    def handler(request):
        headers = {"Content-Type": "text/event-stream"}
        return httpx.Response(200, headers=headers, stream=stream_type(stop))

    return httpx.MockTransport(handler)


def stream_first_line(client):
    with client.stream("GET", URL) as response:
        return next(response.iter_lines())


def send_first_line(client):
    response = client.send(client.build_request("GET", URL), stream=True)
    try:
        return next(response.iter_lines())
    finally:
        response.close()


@pytest.mark.parametrize("open_stream", [stream_first_line, send_first_line])
def test_httpx_streamed_response_is_the_callers(stop, open_stream):
    coverage = new_map()
    client = coverage.httpx.track_client(httpx.Client(transport=event_transport(Events, stop)))
    assert finishes(lambda: open_stream(client)) == "data: 0"
    response = only_response(coverage)
    assert response["status"] == 200
    assert response["headers"]["content-type"] == "text/event-stream"
    assert response["body"] is None


def test_httpx_async_streamed_response_is_the_callers(stop):
    coverage = new_map()

    async def first_event():
        async with httpx.AsyncClient(transport=event_transport(AsyncEvents, stop)) as client:
            coverage.httpx.track_client(client)
            async with client.stream("GET", URL) as response:
                async for line in response.aiter_lines():
                    return line

    async def harness():
        return await asyncio.wait_for(first_event(), HARNESS_TIMEOUT)

    assert asyncio.run(harness()) == "data: 0"
    response = only_response(coverage)
    assert response["status"] == 200
    assert response["body"] is None


def redirecting(request):
    if request.url.path.endswith("/old"):
        return httpx.Response(302, headers={"Location": URL}, stream=httpx.ByteStream(b"moved"))
    return httpx.Response(200, stream=httpx.ByteStream(b'{"id":1}'))


def test_httpx_read_bodies_are_recorded_hops_included():
    coverage = new_map()
    client = coverage.httpx.track_client(httpx.Client(transport=httpx.MockTransport(redirecting)))
    assert client.get(URL + "/old", follow_redirects=True).json() == {"id": 1}
    with client.stream("GET", URL + "/old", follow_redirects=True) as response:
        response.read()
    bodies = [(e["response"]["status"], e["response"]["body"]) for e in qt.buffered(coverage)]
    # The client reads each hop before it follows it; the streamed final body is the caller's.
    assert bodies == [(302, b"moved"), (200, b'{"id":1}'), (302, b"moved"), (200, None)]
    assert all(e["response"]["elapsed"] > 0 for e in qt.buffered(coverage)[:2])


class Broken(httpx.SyncByteStream):
    def __iter__(self):
        yield b'{"id":'
        raise httpx.RemoteProtocolError("peer closed connection without sending complete body")


class AsyncBroken(httpx.AsyncByteStream):
    async def __aiter__(self):
        yield b'{"id":'
        raise httpx.RemoteProtocolError("peer closed connection without sending complete body")


def broken_transport(stream_type):
    return httpx.MockTransport(lambda request: httpx.Response(200, stream=stream_type()))


@pytest.mark.parametrize("tracked", [False, True], ids=["untracked", "tracked"])
def test_httpx_broken_body_raises_what_the_client_raises(tracked):
    coverage = new_map()
    client = httpx.Client(transport=broken_transport(Broken))
    if tracked:
        coverage.httpx.track_client(client)
    with pytest.raises(httpx.RemoteProtocolError):
        client.get(URL)
    with client.stream("GET", URL) as response:
        with pytest.raises(httpx.RemoteProtocolError):
            response.read()
    # The server answered both: each is recorded with its status, the broken body absent.
    statuses = [(e["response"]["status"], e["response"]["body"]) for e in qt.buffered(coverage)]
    assert statuses == ([(200, None)] * 2 if tracked else [])


@pytest.mark.parametrize("tracked", [False, True], ids=["untracked", "tracked"])
def test_httpx_async_broken_body_raises_what_the_client_raises(tracked):
    coverage = new_map()

    async def main():
        async with httpx.AsyncClient(transport=broken_transport(AsyncBroken)) as client:
            if tracked:
                coverage.httpx.track_client(client)
            with pytest.raises(httpx.RemoteProtocolError):
                await client.get(URL)
            async with client.stream("GET", URL) as response:
                with pytest.raises(httpx.RemoteProtocolError):
                    await response.aread()

    asyncio.run(main())
    statuses = [(e["response"]["status"], e["response"]["body"]) for e in qt.buffered(coverage)]
    assert statuses == ([(200, None)] * 2 if tracked else [])


# ------------------------------------------------------------------------------------ werkzeug


def flask_client(stop):
    flask = pytest.importorskip("flask")
    app = flask.Flask("streams")

    @app.get("/v1/pets")
    def pets():
        return flask.jsonify([{"id": 1}])

    @app.get("/v1/pets/events")
    def pet_events():
        return flask.Response(events(stop), mimetype="text/event-stream")

    return app.test_client()


def test_flask_unbuffered_response_stays_a_stream(stop):
    # Asked for unbuffered, a response stays the test's stream even where its length is known:
    # status and headers count, the body is not read, now or when the test reads it.
    coverage = new_map()
    client = coverage.flask.track_client(flask_client(stop))
    response = client.get("/v1/pets", buffered=False)
    assert response.is_streamed
    assert response.get_json() == [{"id": 1}]
    recorded = only_response(coverage)
    assert (recorded["status"], recorded["body"]) == (200, None)
    assert recorded["headers"]["Content-Type"] == "application/json"
    # Left to the client's default, a body of known length is read as the test reads it.
    client.get("/v1/pets")
    assert qt.buffered(coverage)[1]["response"]["body"] == b'[{"id":1}]\n'


@pytest.mark.parametrize("buffered", [None, False], ids=["default", "unbuffered"])
def test_flask_endless_event_stream_is_the_tests(stop, buffered):
    # No length bounds an application's generator: the response is a stream, which the map
    # leaves to the test (reading it would never end).
    coverage = new_map()
    client = coverage.flask.track_client(flask_client(stop))
    options = {} if buffered is None else {"buffered": buffered}
    response = finishes(lambda: client.get("/v1/pets/events", **options))
    assert response.is_streamed
    assert next(iter(response.response)) == b"data: 0\n\n"
    response.close()
    recorded = only_response(coverage)
    assert (recorded["status"], recorded["body"]) == (200, None)


# ------------------------------------------------------------------------------------ django


urlpatterns = []


@pytest.fixture(scope="module")
def django_views(django_test):
    from django.http import FileResponse, StreamingHttpResponse
    from django.urls import path

    def streaming(request):
        return StreamingHttpResponse(iter([b'[{"id": 1}]']), content_type="application/json")

    def file(request):
        return FileResponse(io.BytesIO(b'[{"id": 1}]'), content_type="application/json")

    urlpatterns[:] = [path("v1/pets", streaming), path("v1/pets/file", file)]
    with django_test.override_settings(ROOT_URLCONF=__name__):
        yield django_test


@pytest.mark.parametrize("route", ["/v1/pets", "/v1/pets/file"], ids=["streaming", "file"])
def test_django_streaming_bodies_are_never_read(django_views, route):
    coverage = new_map()
    client = coverage.django.track_client(django_views.Client())
    response = client.get(route)
    assert b"".join(response.streaming_content) == b'[{"id": 1}]'
    response.close()
    # Recorded when the call returned, before the test read the body: without it.
    recorded = only_response(coverage)
    assert (recorded["status"], recorded["body"]) == (200, None)
