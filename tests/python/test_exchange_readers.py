"""The exchange readers with real `requests`, `httpx`, werkzeug (Flask) and Django objects.

Every exchange is made in-process: a transport adapter for `requests`, httpx's MockTransport,
Flask's test client, Django's RequestFactory and test Client. Nothing touches the network.
"""

import asyncio
import io
import re

import pytest

from conftest import import_testing_module

qt = import_testing_module(__name__)
requests = pytest.importorskip("requests")
httpx = pytest.importorskip("httpx")
flask = pytest.importorskip("flask")
django = pytest.importorskip("django")

from documents import PETS  # noqa: E402
from threads import run_on_threads  # noqa: E402

BASE = "https://pets.example/v1"


class Obj:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


# ------------------------------------------------------------------------------------ requests


class CannedAdapter(requests.adapters.BaseAdapter):
    """Answers every request with the same response, as requests' own adapters build it."""

    def __init__(self, status=201, body=b'{"id": 1}', headers=None):
        super().__init__()
        self.status, self.body = status, body
        self.headers = headers or {"Content-Type": "application/json"}

    def send(self, request, stream=False, **kwargs):
        response = requests.Response()
        response.status_code = self.status
        response.headers = requests.structures.CaseInsensitiveDict(self.headers)
        response.raw = io.BytesIO(self.body)
        response.url = request.url
        response.request = request
        return response

    def close(self):
        pass


def requests_session(**adapter):
    session = requests.Session()
    session.mount("https://", CannedAdapter(**adapter))
    return session


def test_requests_exchange():
    response = requests_session().post(
        BASE + "/pets?limit=5", json={"name": "Rex"}, headers={"X-Id": "7"}
    )
    recorded = qt.read_exchange("requests", response.request, response, timestamp=1700)
    assert recorded["method"] == "POST"
    assert recorded["url"] == BASE + "/pets?limit=5"
    assert recorded["headers"]["X-Id"] == "7"
    assert recorded["headers"]["Content-Type"] == "application/json"
    assert recorded["body"] == b'{"name": "Rex"}'
    assert recorded["timestamp"] == 1700.0
    answer = recorded["response"]
    assert answer["status"] == 201
    assert answer["body"] == b'{"id": 1}'
    assert answer["headers"] == {"Content-Type": "application/json"}
    assert answer["elapsed"] == pytest.approx(response.elapsed.total_seconds(), abs=1e-6)


def case_insensitive_dict(pairs, store=None):
    headers = requests.structures.CaseInsensitiveDict(pairs)
    if store is not None:
        headers._store.update(store)
    return headers


REQUESTS_HEADER_CASES = {
    "names of any case": lambda: case_insensitive_dict(
        [("X-Id", "1"), ("content-TYPE", "a/b"), ("x-id", "2"), ("\u00c9t\u00e9", "\u00e9")]),
    "names equal only under case folding": lambda: case_insensitive_dict(
        [("Stra\u00dfe", "1"), ("STRASSE", "2")]),
    "empty": lambda: case_insensitive_dict([]),
    "a value that is bytes": lambda: case_insensitive_dict([("A", b"\xe9"), ("B", "2")]),
    "a value that is not a text": lambda: case_insensitive_dict([("A", "1"), ("B", 5)]),
    "a name that is bytes": lambda: case_insensitive_dict([(b"A", "1")]),
    "a store entry of another shape": lambda: case_insensitive_dict(
        [("A", "1")], store={"b": ("B", "2", "extra")}),
}


def werkzeug_headers(pairs, extra=()):
    from werkzeug.datastructures import Headers

    headers = Headers(pairs)
    headers._list.extend(extra)
    return headers


REQUESTS_HEADER_CASES.update({
    "werkzeug: repeated names": lambda: werkzeug_headers(
        [("Set-Cookie", "a=1"), ("X", "1"), ("Set-Cookie", "b=2")]),
    "werkzeug: names of any case, repeated": lambda: werkzeug_headers(
        [("A", "1"), ("a", "2"), ("A", "3"), ("\u00c9", "4"), ("\u00e9", "5")]),
    "werkzeug: empty": lambda: werkzeug_headers([]),
    # Past a few dozen names, the reader finds repeated ones by hashing rather than scanning.
    "werkzeug: forty names, repeated": lambda: werkzeug_headers(
        [(f"H{i % 40}", str(i)) for i in range(100)] + [(f"h{i}", "x") for i in range(5)]),
    "werkzeug: a value that is bytes": lambda: werkzeug_headers([], extra=[("A", b"\xe9")]),
    "werkzeug: a value that is not a text": lambda: werkzeug_headers(
        [("A", "1")], extra=[("B", 5), ("B", "ok")]),
    "werkzeug: a last value that is not a text": lambda: werkzeug_headers(
        [("A", "1")], extra=[("B", "ok"), ("B", 5)]),
    "werkzeug: a name that is not a text": lambda: werkzeug_headers([], extra=[(5, "x")]),
    "werkzeug: a pair that is a list": lambda: werkzeug_headers([], extra=[["A", "1"]]),
    "werkzeug: a name with a lone surrogate": lambda: werkzeug_headers(
        [], extra=[("\ud800", "1"), ("B", "2")]),
})


def httpx_headers(pairs, encoding=None, extra=(), kept=None):
    headers = httpx.Headers(pairs)
    headers._list.extend(extra)
    if encoding is not None:
        headers.encoding = encoding
    if kept is not None:
        headers._encoding = kept
    return headers


HTTPX_HEADER_CASES = {
    "httpx: repeated names of any case": lambda: httpx_headers(
        [("Set-Cookie", "a=1"), ("X", "1"), ("set-cookie", "b=2"), ("SET-COOKIE", "c=3")]),
    "httpx: empty": lambda: httpx_headers([]),
    "httpx: forty names, repeated in any case": lambda: httpx_headers(
        [((f"H{i % 40}" if i % 2 else f"h{i % 40}"), str(i)) for i in range(100)]),
    "httpx: a UTF-8 value": lambda: httpx_headers([("A", "1"), ("B", "\u00e9".encode())]),
    "httpx: a UTF-8 name": lambda: httpx_headers([("\u00e9".encode(), "1"), ("A", "2")]),
    "httpx: a Latin-1 value": lambda: httpx_headers([("A", b"\xe9"), ("a", b"\xff")]),
    "httpx: an encoded surrogate": lambda: httpx_headers([("A", b"\xed\xa0\x80")]),
    "httpx: an encoding set by the caller": lambda: httpx_headers(
        [("A", b"\xe9\xe9")], encoding="cp1252"),
    "httpx: an alias of ASCII": lambda: httpx_headers([("A", "1")], encoding="US-ASCII"),
    "httpx: ASCII set over other bytes": lambda: httpx_headers(
        [("A", "1"), ("B", b"\xe9")], encoding="ascii"),
    "httpx: an encoding that cannot decode a value": lambda: httpx_headers(
        [("A", "1")], encoding="utf-16"),
    "httpx: an unknown encoding": lambda: httpx_headers([("A", "1")], encoding="no-such-codec"),
    "httpx: an encoding with a NUL": lambda: httpx_headers([("A", "1")], encoding="ascii\0"),
    "httpx: a kept encoding that is not a text": lambda: httpx_headers([("A", "1")], kept=5),
    "httpx: an entry of two": lambda: httpx_headers([("A", "1")], extra=[(b"B", b"b")]),
    "httpx: an entry of texts": lambda: httpx_headers([("A", "1")], extra=[("B", "b", "2")]),
}
REQUESTS_HEADER_CASES.update(HTTPX_HEADER_CASES)


@pytest.mark.parametrize("tolerant", [False, True])
@pytest.mark.parametrize("make", REQUESTS_HEADER_CASES.values(), ids=REQUESTS_HEADER_CASES)
def test_headers_read_from_their_store_match_items(make, tolerant):
    # requests' CaseInsensitiveDict and werkzeug's Headers are read from their stores directly;
    # what their items() yields (which the reader takes for any other headers object) must come
    # out, errors included.
    def request(headers):
        return Obj(method="GET", url=BASE + "/pets", headers=headers, body=None)

    direct = request(make())
    through_items = request(Obj(items=make().items))
    try:
        expected = qt.read_exchange("requests", through_items, tolerant=tolerant)
    except Exception as error:
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            qt.read_exchange("requests", direct, tolerant=tolerant)
    else:
        assert qt.read_exchange("requests", direct, tolerant=tolerant)["headers"] == (
            expected["headers"])


@pytest.mark.parametrize("make", HTTPX_HEADER_CASES.values(), ids=HTTPX_HEADER_CASES)
def test_httpx_headers_keep_the_encoding_items_keeps(make):
    # httpx's `encoding` is worked out at its first reading and kept on the object, where a later
    # reading (and a header added later) meets it: reading the list directly keeps what items()
    # would have kept, and nothing where items() reads no encoding.
    def request(headers):
        return Obj(method="GET", url=BASE + "/pets", headers=headers, body=None)

    direct, through_items = make(), make()
    for headers in (direct, Obj(items=through_items.items)):
        try:
            qt.read_exchange("requests", request(headers))
        except Exception:
            pass
    assert direct._encoding == through_items._encoding


@pytest.mark.parametrize(
    "send,expected",
    [
        (lambda s: s.get(BASE + "/pets"), None),
        (lambda s: s.post(BASE + "/pets", data="a=1"), b"a=1"),
        (lambda s: s.post(BASE + "/pets", data={"a": "1", "b": "\u00e9"}), b"a=1&b=%C3%A9"),
        (lambda s: s.post(BASE + "/pets", data=b""), None),  # requests drops an empty body
    ],
)
def test_requests_request_bodies(send, expected):
    response = send(requests_session())
    assert qt.read_exchange("requests", response.request, response)["body"] == expected


def test_requests_empty_response_body_is_empty_not_absent():
    response = requests_session(body=b"").get(BASE + "/pets")
    assert qt.read_exchange("requests", response.request, response)["response"]["body"] == b""


def test_requests_without_a_response_reads_no_response():
    prepared = requests.Request("GET", BASE + "/pets").prepare()
    assert qt.read_exchange("requests", prepared)["response"] is None


@pytest.mark.parametrize(
    "body", [(chunk for chunk in [b"a", b"b"]), io.BytesIO(b"file body")], ids=["generator", "file"]
)
def test_requests_streamed_bodies(body):
    response = requests_session().post(BASE + "/pets", data=body)
    with pytest.raises(TypeError, match="object is not an instance of 'str'"):
        qt.read_exchange("requests", response.request, response)
    # A hook rides along the user's call: a body it cannot read again is absent.
    assert qt.read_exchange("requests", response.request, response, tolerant=True)["body"] is None


def test_requests_consumed_response_stream():
    response = requests_session().get(BASE + "/pets", stream=True)
    for _ in response.iter_content(2):
        pass
    with pytest.raises(RuntimeError, match="already consumed"):
        qt.read_exchange("requests", response.request, response)
    tolerant = qt.read_exchange("requests", response.request, response, tolerant=True)
    assert tolerant["response"]["body"] is None


def test_requests_content_must_be_exactly_bytes():
    class Content(bytes):
        pass

    response = requests_session().get(BASE + "/pets")
    response._content = Content(b"x")
    with pytest.raises(TypeError, match="^'.*Content' object is not an instance of 'bytes'$"):
        qt.read_exchange("requests", response.request, response)


def test_requests_unknown_method():
    prepared = requests.Request("FETCH", BASE + "/pets").prepare()
    with pytest.raises(ValueError, match="^Invalid HTTP method: FETCH"):
        qt.read_exchange("requests", prepared)
    assert qt.read_exchange("requests", prepared, tolerant=True) is None
    prepared = requests.Request("get", BASE + "/pets").prepare()
    assert qt.read_exchange("requests", prepared)["method"] == "GET"


# ------------------------------------------------------------------------------------ httpx


def pets_handler(request):
    # A stream, as real transports give: the client reads and closes it, which times it.
    stream = httpx.ByteStream(b'{"id":1}')
    return httpx.Response(200, headers={"X-Server": "mock"}, stream=stream)


def test_httpx_exchange():
    with httpx.Client(transport=httpx.MockTransport(pets_handler)) as client:
        response = client.post(BASE + "/pets", json={"name": "Rex"}, params={"limit": 2})
    recorded = qt.read_exchange("httpx", response.request, response)
    assert recorded["method"] == "POST"
    assert recorded["url"] == BASE + "/pets?limit=2"
    assert recorded["headers"]["content-type"] == "application/json"
    assert recorded["body"] == b'{"name":"Rex"}'
    answer = recorded["response"]
    assert answer["status"] == 200
    assert answer["body"] == b'{"id":1}'
    assert answer["headers"]["x-server"] == "mock"
    assert answer["elapsed"] == pytest.approx(response.elapsed.total_seconds(), abs=1e-6)


def test_httpx_response_that_was_never_timed():
    # A response built with its content is read before the client sees it, so the client never
    # closes it and httpx never times it.
    transport = httpx.MockTransport(lambda request: httpx.Response(200, json={"id": 1}))
    with httpx.Client(transport=transport) as client:
        response = client.get(BASE + "/pets")
    with pytest.raises(RuntimeError, match="elapsed"):
        qt.read_exchange("httpx", response.request, response)
    recorded = qt.read_exchange("httpx", response.request, response, tolerant=True)
    assert recorded["response"]["elapsed"] == 0.0
    assert recorded["response"]["body"] == b'{"id":1}'


def test_httpx_reads_a_response_the_client_has_not_read_yet():
    with httpx.Client(transport=httpx.MockTransport(pets_handler)) as client:
        with client.stream("GET", BASE + "/pets") as response:
            recorded = qt.read_exchange("httpx", response.request, response)
    assert recorded["response"]["body"] == b'{"id":1}'
    assert recorded["body"] == b""


def test_httpx_async_response_read_by_the_awaitable():
    async def exchange():
        async with httpx.AsyncClient(transport=httpx.MockTransport(pets_handler)) as client:
            response = await client.put(BASE + "/pets/1", content=b"raw")
            await response.aread()
            return response

    response = asyncio.run(exchange())
    recorded = qt.read_exchange("httpx_read", response.request, response)
    assert recorded["method"] == "PUT"
    assert recorded["body"] == b"raw"
    assert recorded["response"]["body"] == b'{"id":1}'


def test_httpx_streamed_request_body():
    def chunks():
        yield b"a"
        yield b"b"

    class Sending(httpx.BaseTransport):
        """Sends the request body as a network transport does: by iterating its stream."""

        def handle_request(self, request):
            for _ in request.stream:
                pass
            return pets_handler(request)

    with httpx.Client(transport=Sending()) as client:
        response = client.post(BASE + "/pets", content=chunks())
    with pytest.raises(httpx.StreamConsumed):
        qt.read_exchange("httpx", response.request, response)
    assert qt.read_exchange("httpx", response.request, response, tolerant=True)["body"] is None


def test_httpx_url_object_is_read_through_str():
    request = httpx.Request("GET", httpx.URL(BASE + "/pets/\u00e9"))
    assert qt.read_exchange("httpx", request)["url"] == BASE + "/pets/%C3%A9"


# ------------------------------------------------------------------------------------ werkzeug


@pytest.fixture
def flask_client():
    app = flask.Flask("readers")

    @app.post("/items/<path:item>")
    def create(item):
        return flask.jsonify(item=item, got=flask.request.get_json()), 201

    @app.get("/items")
    def listing():
        return ""

    @app.post("/upload")
    def upload():
        return str(len(flask.request.files))

    return app.test_client()


def test_werkzeug_exchange(flask_client):
    response = flask_client.post("/items/1?a=1&b=2", json={"n": 1}, headers={"X-Id": "7"})
    recorded = qt.read_exchange("werkzeug", response.request, response, elapsed=0.5)
    assert recorded["method"] == "POST"
    assert recorded["url"] == "http://localhost/items/1?a=1&b=2"
    assert recorded["headers"]["X-Id"] == "7"
    assert recorded["headers"]["Content-Type"] == "application/json"
    assert recorded["body"] == b'{"n": 1}'
    assert recorded["response"]["status"] == 201
    assert recorded["response"]["elapsed"] == 0.5
    assert recorded["response"]["body"] == b'{"got":{"n":1},"item":"1"}\n'


def test_werkzeug_empty_bodies_and_query_are_absent(flask_client):
    response = flask_client.get("/items")
    recorded = qt.read_exchange("werkzeug", response.request, response)
    assert recorded["url"] == "http://localhost/items"
    assert recorded["body"] is None
    assert recorded["response"]["body"] is None


def test_werkzeug_body_of_a_consumed_multipart_request(flask_client):
    # The view parsed the form, so get_data() has nothing left: the body comes from the rewound
    # input stream.
    upload = {"f": (io.BytesIO(b"hello"), "h.txt")}
    response = flask_client.post("/upload", data=upload, content_type="multipart/form-data")
    recorded = qt.read_exchange("werkzeug", response.request, response)
    assert b"hello" in recorded["body"]
    assert recorded["response"]["body"] == b"1"


def test_werkzeug_mount_point_and_raw_path(flask_client):
    response = flask_client.post(
        "/items/a%3Fb%23c%25d?q=1", json={}, base_url="http://localhost/app/"
    )
    recorded = qt.read_exchange("werkzeug", response.request, response)
    assert recorded["url"] == "http://localhost/app/items/a%3Fb%23c%25d?q=1"
    assert response.json["item"] == "a?b#c%d"


class Unseekable:
    def seekable(self):
        return False


def werkzeug_request(**overrides):
    attributes = dict(
        method="POST",
        path="/items",
        script_root="",
        query_string=b"",
        headers=Obj(items=lambda: [("A", "1")]),
        environ={"wsgi.input": Unseekable()},
        get_data=lambda: b"data",
    )
    attributes.update(overrides)
    return Obj(**attributes)


def test_werkzeug_request_shapes():
    def failing():
        raise RuntimeError("consumed")

    # get_data is the fallback when the stream cannot seek; a raising one means no body.
    assert qt.read_exchange("werkzeug", werkzeug_request())["body"] == b"data"
    assert qt.read_exchange("werkzeug", werkzeug_request(get_data=failing))["body"] is None
    # Items that are not tuples of two texts are skipped; a failing items() means no headers.
    odd = Obj(items=lambda: [("A", "1"), ["B", "2"], ("C", 3), ("D", "4", "x"), ("E", "5")])
    assert qt.read_exchange("werkzeug", werkzeug_request(headers=odd))["headers"] == {
        "A": "1",
        "E": "5",
    }
    assert qt.read_exchange("werkzeug", werkzeug_request(headers=Obj(items=failing)))[
        "headers"
    ] == {}
    # Query bytes are decoded leniently; anything else is refused.
    recorded = qt.read_exchange("werkzeug", werkzeug_request(query_string=b"a=\xff"))
    assert recorded["url"] == "http://localhost/items?a=%EF%BF%BD"
    with pytest.raises(TypeError, match="^'str' object is not an instance of 'bytes'$"):
        qt.read_exchange("werkzeug", werkzeug_request(query_string="a=1"))


ENVIRON_HEADER_CASES = {
    "test client": {
        "HTTP_HOST": "localhost",
        "HTTP_X_REQUEST_ID": "7",
        "CONTENT_TYPE": "application/json",
        "CONTENT_LENGTH": "",
        "HTTP_CONTENT_TYPE": "text/plain",
        "HTTP_CONTENT_LENGTH": "9",
        "HTTP_X_B3_TRACEID": "a",
        "HTTP_x_mIxEd_case": "b",
        "HTTP_X1Y_2Z": "c",
        "HTTP_": "d",
        "HTTP_X_ID": "e",
        "HTTP_x_id": "f",
        "REQUEST_METHOD": "POST",
    },
    "a value that is not a text": {"HTTP_A": "1", "HTTP_B": 5, "CONTENT_LENGTH": 3},
    "a header key that is not ASCII": {"HTTP_\u00c9T\u00c9": "1", "HTTP_A": "2"},
    "a key that is not a text": {"HTTP_A": "1", 7: "x"},
}


@pytest.mark.parametrize("environ", ENVIRON_HEADER_CASES.values(), ids=ENVIRON_HEADER_CASES)
def test_werkzeug_headers_read_from_the_environ_match_werkzeugs_own(environ):
    # werkzeug's EnvironHeaders is read from its environ directly; what it would yield itself
    # (through items(), which the reader takes for any other headers object) must come out.
    from werkzeug.datastructures import EnvironHeaders

    environ = dict(environ, **{"wsgi.input": Unseekable()})
    direct = werkzeug_request(headers=EnvironHeaders(environ))
    through_items = werkzeug_request(headers=Obj(items=EnvironHeaders(environ).items))
    try:
        expected = qt.read_exchange("werkzeug", through_items)
    except Exception as error:
        with pytest.raises(type(error), match=f"^{error}$"):
            qt.read_exchange("werkzeug", direct)
    else:
        assert qt.read_exchange("werkzeug", direct)["headers"] == expected["headers"]


def test_werkzeug_declared_empty_body_leaves_the_stream_alone():
    stream = io.BytesIO(b"left over")
    stream.seek(4)
    request = werkzeug_request(environ={"wsgi.input": stream, "CONTENT_LENGTH": "0"})
    assert qt.read_exchange("werkzeug", request)["body"] is None
    assert stream.tell() == 4


class SeekingStream(io.BytesIO):
    """A seekable stream that is not exactly a BytesIO: read by rewinding and seeking back."""


STREAM_CASES = {
    # CONTENT_LENGTH: the body read from a stream holding b"0123456789", seeked to 4.
    "no length": ({}, b"0123456789"),
    "a shorter length": ({"CONTENT_LENGTH": "3"}, b"012"),
    "a longer length": ({"CONTENT_LENGTH": "99"}, b"0123456789"),
    "a length that is no number": ({"CONTENT_LENGTH": "3x"}, b"0123456789"),
    "a length that is not a text": ({"CONTENT_LENGTH": 3}, b"0123456789"),
}


@pytest.mark.parametrize("stream_type", [io.BytesIO, SeekingStream], ids=["BytesIO", "subclass"])
@pytest.mark.parametrize("extra, body", STREAM_CASES.values(), ids=STREAM_CASES)
def test_werkzeug_body_from_the_rewound_stream(stream_type, extra, body):
    # An exact BytesIO is read whole in one call, any other seekable stream by rewinding: both
    # give the same body and leave the stream where it was.
    stream = stream_type(b"0123456789")
    stream.seek(4)
    request = werkzeug_request(environ={"wsgi.input": stream, **extra})
    assert qt.read_exchange("werkzeug", request)["body"] == body
    assert stream.tell() == 4


@pytest.mark.parametrize("stream_type", [io.BytesIO, SeekingStream], ids=["BytesIO", "subclass"])
def test_werkzeug_closed_stream_falls_back_to_get_data(stream_type):
    for extra in ({}, {"CONTENT_LENGTH": "0"}):
        stream = stream_type(b"gone")
        stream.close()
        request = werkzeug_request(environ={"wsgi.input": stream, **extra})
        assert qt.read_exchange("werkzeug", request)["body"] == b"data"
    # An environ without the stream, or one that is no dict, is the same.
    assert qt.read_exchange("werkzeug", werkzeug_request(environ={}))["body"] == b"data"
    assert qt.read_exchange("werkzeug", werkzeug_request(environ=Obj()))["body"] == b"data"


class Chunks:
    """A response iterable that notes when it is closed."""

    made = []

    def __init__(self, chunks):
        self.chunks, self.closed = chunks, False
        Chunks.made.append(self)

    def __iter__(self):
        return iter(self.chunks)

    def close(self):
        self.closed = True


class OwnData(flask.Response):
    def get_data(self, as_text=False):
        return b"its own"


class OwnEncoding(flask.Response):
    def iter_encoded(self):
        for chunk in super().iter_encoded():
            yield chunk.upper()


def response_case(view, response_class=flask.Response):
    """A Flask test client whose one view returns what `view()` makes; its responses take the
    members of `response_class` after werkzeug's TestResponse's own."""
    app = flask.Flask("bodies")
    app.response_class = response_class
    app.add_url_rule("/r", "r", view)
    return app.test_client()


def passing_through(response):
    response.direct_passthrough = True


def stepping_by_a_function(response):
    # The test client's ClosingIterator steps whatever its `_next` is, not only partial(next, it).
    if not isinstance(response.response, list):  # not read before
        chunks = iter([b"p", "\u00e9", b"q"])
        response.response._next = lambda: next(chunks)


def bounded(iterable, length):
    """A response that yields its body as it goes and declares its length (an iterable without
    one is a stream the reader leaves to the test)."""
    return flask.Response(iterable, headers={"Content-Length": str(length)})


RESPONSE_BODY_CASES = {
    # (view, the responses' class, a change to each test response)
    "bytes": (lambda: b"plain", flask.Response, None),
    "generator of texts and bytes": (
        lambda: bounded((x for x in ["a", "\u00e9", b"b"]), 4), flask.Response, None),
    "empty generator": (lambda: bounded((x for x in []), 0), flask.Response, None),
    "an iterable with close": (lambda: bounded(Chunks([b"x", b"yz"]), 3), flask.Response, None),
    "direct passthrough": (lambda: b"x", flask.Response, passing_through),
    "a class with its own get_data": (lambda: b"ignored", OwnData, None),
    "a class with its own iter_encoded": (lambda: b"quiet", OwnEncoding, None),
    "a closing iterator stepped by a function": (lambda: b"x", flask.Response,
                                                 stepping_by_a_function),
}


@pytest.mark.parametrize("view, cls, change", RESPONSE_BODY_CASES.values(), ids=RESPONSE_BODY_CASES)
@pytest.mark.parametrize("read_before", [False, True], ids=["unread", "read before"])
def test_werkzeug_response_body_is_what_get_data_gives(view, cls, change, read_before):
    # The reader turns werkzeug's response iterable into its list itself: the body, and the
    # response left behind (its list, its close callbacks), are those get_data() gives and leaves.
    Chunks.made.clear()
    read, twin = (response_case(view, cls).get("/r") for _ in range(2))
    for response in (read, twin):
        if read_before:
            response.get_data()
        if change:
            change(response)
    recorded = qt.read_exchange("werkzeug", read.request, read)
    try:
        expected = twin.get_data() or None
    except RuntimeError:  # direct passthrough: get_data() refuses, so no body
        expected = None
    assert recorded["response"]["body"] == expected
    assert type(read.response) is type(twin.response)
    assert len(read._on_close) == len(twin._on_close)
    if isinstance(twin.response, list):
        assert read.response == twin.response
        assert read.get_data() == twin.get_data()
    read.close()
    twin.close()
    assert all(chunks.closed for chunks in Chunks.made)


def test_werkzeug_response_body_that_raises_part_way_is_absent():
    def chunks():
        yield b"a"
        yield b"b"
        raise ValueError("broken body")

    client = response_case(lambda: bounded(chunks(), 2))
    read, twin = client.get("/r"), client.get("/r")
    assert qt.read_exchange("werkzeug", read.request, read)["response"]["body"] is None
    with pytest.raises(ValueError, match="broken body"):
        twin.get_data()


def test_werkzeug_response_without_implicit_conversion_has_no_body():
    client = response_case(lambda: bounded(Chunks([b"x"]), 1))
    response = client.get("/r")
    response.implicit_sequence_conversion = False
    assert qt.read_exchange("werkzeug", response.request, response)["response"]["body"] is None
    assert isinstance(response.response, Chunks) or not isinstance(response.response, list)


# ------------------------------------------------------------------------------------ django


@pytest.fixture(scope="module")
def django_setup(django_test):
    from django.urls import path

    # This module is the URL configuration of the test client's requests.
    urlpatterns[:] = [path("ping", ping)]
    with django_test.override_settings(ROOT_URLCONF=__name__):
        yield django_test


def ping(request):
    from django.http import HttpResponse

    return HttpResponse(b"pong", content_type="text/plain")


urlpatterns = []


def test_django_exchange(django_setup):
    from django.http import JsonResponse

    request = django_setup.RequestFactory().post(
        "/items/a%3Fb%23c?q=1",
        data=b'{"a": 1}',
        content_type="application/json",
        headers={"X-Request-Id": "9"},
    )
    response = JsonResponse({"ok": True}, status=201)
    recorded = qt.read_exchange("django", request, response, elapsed=0.25, timestamp=5)
    assert recorded["method"] == "POST"
    assert recorded["url"] == "http://testserver/items/a%3Fb%23c?q=1"
    assert recorded["headers"]["X-REQUEST-ID"] == "9"
    assert recorded["headers"]["CONTENT-TYPE"] == "application/json"
    assert recorded["body"] == b'{"a": 1}'
    assert recorded["response"] == {
        "status": 201,
        "elapsed": 0.25,
        "headers": {"Content-Type": "application/json"},
        "body": b'{"ok": true}',
    }


def test_django_client_exchange(django_setup):
    response = django_setup.Client().get("/ping?x=1")
    recorded = qt.read_exchange("django", response.wsgi_request, response)
    assert recorded["url"] == "http://testserver/ping?x=1"
    assert recorded["body"] is None
    assert recorded["response"]["body"] == b"pong"


def test_django_consumed_multipart_body_and_streaming_response(django_setup):
    from django.core.files.uploadedfile import SimpleUploadedFile
    from django.http import StreamingHttpResponse
    from django.http.request import RawPostDataException

    request = django_setup.RequestFactory().post("/up", {"f": SimpleUploadedFile("h", b"hi")})
    request.POST  # the view read the form: the raw body is gone
    chunks = iter([b"a", b"b"])
    response = StreamingHttpResponse(chunks)
    # The explicit record reports the unreadable body; a tracked client records without it.
    with pytest.raises(RawPostDataException):
        qt.read_exchange("django", request, response)
    recorded = qt.read_exchange("django", request, response, tolerant=True)
    assert recorded["body"] is None
    assert recorded["response"]["body"] is None
    assert next(chunks) == b"a"  # the test's stream was not touched


def test_django_meta_shapes():
    def meta_request(meta, body=b""):
        return Obj(method="GET", path="/pets", META=meta, body=body)

    meta = {
        "QUERY_STRING": "",
        "HTTP_X_REQUEST_ID": "1",
        "CONTENT_TYPE": "text/plain",
        "REMOTE_ADDR": "127.0.0.1",
        "wsgi.input": io.BytesIO(),
        "HTTP_": "empty name",
    }
    recorded = qt.read_exchange("django", meta_request(meta))
    assert recorded["headers"] == {
        "X-REQUEST-ID": "1",
        "CONTENT-TYPE": "text/plain",
        "": "empty name",
    }
    assert recorded["url"] == "http://testserver/pets"
    with pytest.raises(KeyError):
        qt.read_exchange("django", meta_request({}))
    assert qt.read_exchange("django", meta_request({"QUERY_STRING": None}))["url"] == (
        "http://testserver/pets"
    )


# ------------------------------------------------------------------------------------ raw paths

RAW_PATHS = [
    ("", "/items/a?b#c", "q=1", "http://localhost/items/a%3Fb%23c?q=1"),
    ("", "/items/100%", "", "http://localhost/items/100%25"),
    ("", "/items/%41", "", "http://localhost/items/%2541"),
    ("", "/caf\u00e9 bar", "", "http://localhost/caf%C3%A9%20bar"),
    ("", "/a{b}`^", "", "http://localhost/a%7Bb%7D%60%5E"),
    ("/app", "/items", "x=%20", "http://localhost/app/items?x=%20"),
    ("", "/", "", "http://localhost/"),
]


@pytest.mark.parametrize("root,path,query,expected", RAW_PATHS)
def test_test_server_urls_keep_the_raw_path(root, path, query, expected):
    assert qt.test_server_url("localhost", root, path, query) == expected


# ------------------------------------------------------------------------------------ recording


def recorded_once(kind, request, response):
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    qt.record_exchange(coverage, kind, request, response)
    entries = qt.buffered(coverage)
    assert len(entries) == 1
    return entries[0]


def test_each_library_records_once(flask_client, django_setup):
    response = requests_session().get(BASE + "/pets/1")
    assert recorded_once("requests", response.request, response)["url"] == BASE + "/pets/1"

    with httpx.Client(transport=httpx.MockTransport(pets_handler)) as client:
        response = client.get(BASE + "/pets", params={"limit": 1})
    assert recorded_once("httpx", response.request, response)["url"] == BASE + "/pets?limit=1"

    response = flask_client.get("/items")
    assert recorded_once("werkzeug", response.request, response)["url"] == "http://localhost/items"

    request = django_setup.RequestFactory().get("/pets/2")
    from django.http import HttpResponse

    entry = recorded_once("django", request, HttpResponse(b"x"))
    assert entry["url"] == "http://testserver/pets/2"
    assert entry["response"]["body"] == b"x"


def test_a_skipped_exchange_records_nothing():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    prepared = requests.Request("FETCH", BASE + "/pets").prepare()
    qt.record_exchange(coverage, "requests", prepared, None, True)
    assert qt.buffered(coverage) == []


def test_a_failed_reading_records_nothing():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    response = requests_session().get(BASE + "/pets")
    response.status_code = 70000
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        qt.record_exchange(coverage, "requests", response.request, response)
    assert qt.buffered(coverage) == []


def test_readers_run_on_many_threads():
    coverage = qt.CoverageMap.from_dict(PETS, buffering=True)
    response = requests_session().get(BASE + "/pets")

    def work():
        for _ in range(50):
            qt.record_exchange(coverage, "requests", response.request, response)

    # A recorder waits for a map that another thread holds: no call fails, nothing is lost.
    run_on_threads(work, 4)
    assert len(qt.buffered(coverage)) == 200
