"""How the recorders convert the attributes of foreign request and response objects.

Read through the generic reader of CoverageMap.record (and the test-client readers for byte
sequences), one table per conversion: what goes in, what the recorded interaction holds, or the
exception and its text.
"""

import decimal
import enum
import http
import math
import time

import pytest
import requests.structures

from conftest import import_testing_module
from threads import run_on_threads

qt = import_testing_module(__name__)

URL = "https://pets.example/v1/pets"


class Obj:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def request(**overrides):
    attributes = dict(method="GET", url=URL, headers={}, body=None)
    attributes.update(overrides)
    return Obj(**attributes)


def response(**overrides):
    attributes = dict(status_code=200, elapsed=0.5, headers={}, body=None)
    attributes.update(overrides)
    return Obj(**attributes)


def read(req=None, resp=None, timestamp=1.0):
    return qt.read_exchange("plain", req or request(), resp, timestamp)


class Text(str):
    pass


class Float(float):
    pass


class Bytes(bytes):
    pass


class Pairs:
    """A mapping-like header object: only `items`."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def items(self):
        return list(self.pairs)


class Unprintable:
    def __str__(self):
        raise LookupError("no text")


# ------------------------------------------------------------------------------------ headers

HEADER_CASES = [
    ("exact dict", {"Accept": "a", "X-Id": "1"}, {"Accept": "a", "X-Id": "1"}),
    ("later equal name wins", {"Content-Type": "a", "content-type": "b"}, {"Content-Type": "b"}),
    ("folded beyond ASCII", {"Stra\u00dfe": "1", "STRASSE": "2"}, {"Stra\u00dfe": "2"}),
    ("items() pairs", Pairs(("A", "1"), ("B", "2")), {"A": "1", "B": "2"}),
    ("items() repeated key", Pairs(("A", "1"), ("A", "2")), {"A": "2"}),
    (
        "client library mapping",
        requests.structures.CaseInsensitiveDict({"Accept": "x", "X-Id": "2"}),
        {"Accept": "x", "X-Id": "2"},
    ),
    (
        "lone surrogate replaced",
        {"X": "a\ud800b"},
        {"X": "a\ud800b".encode("utf-8", "surrogatepass").decode("utf-8", "replace")},
    ),
    ("empty", {}, {}),
]


@pytest.mark.parametrize("name,headers,expected", HEADER_CASES, ids=[c[0] for c in HEADER_CASES])
def test_headers_are_read_as_a_case_insensitive_map(name, headers, expected):
    assert read(request(headers=headers))["headers"] == expected


def test_headers_of_a_dict_subclass_go_through_items():
    class Headers(dict):
        def items(self):
            return [("From-Items", "1")]

    assert read(request(headers=Headers(ignored="x")))["headers"] == {"From-Items": "1"}


HEADER_ERRORS = [
    ("list of pairs", [("A", "1")], TypeError, "Expected a dictionary for `headers` attribute"),
    ("None", None, TypeError, "Expected a dictionary for `headers` attribute"),
    ("int value", {"A": 5}, TypeError, "'int' object is not an instance of 'str'"),
    ("bytes value", {"A": b"1"}, TypeError, "'bytes' object is not an instance of 'str'"),
    ("str subclass name", {Text("A"): "1"}, TypeError, "'Text' object is not an instance of 'str'"),
    ("None value", {"A": None}, TypeError, "'None' is not an instance of 'str'"),
    ("pairs of three", Pairs(("A", "1", "x")), ValueError, None),
]


@pytest.mark.parametrize(
    "name,headers,error,text", HEADER_ERRORS, ids=[c[0] for c in HEADER_ERRORS]
)
def test_header_errors(name, headers, error, text):
    with pytest.raises(error) as raised:
        read(request(headers=headers))
    if text is not None:
        assert str(raised.value) == text


def test_header_failures_of_the_object_pass_unchanged():
    with pytest.raises(AttributeError):
        read(Obj(method="GET", url=URL, body=None))

    class Failing:
        def items(self):
            raise KeyError("broken mapping")

    with pytest.raises(KeyError, match="broken mapping"):
        read(request(headers=Failing()))


def test_tolerant_readers_take_bytes_headers_as_latin1():
    # What a `requests` user may pass; hooks record it rather than break the call.
    class Prepared:
        method = "GET"
        url = URL
        headers = {"X-Raw": b"caf\xe9", b"X-Name": "v"}
        body = None

    with pytest.raises(TypeError, match="'bytes' object is not an instance of 'str'"):
        qt.read_exchange("requests", Prepared())
    recorded = qt.read_exchange("requests", Prepared(), tolerant=True)
    assert recorded["headers"] == {"X-Raw": "caf\u00e9", "X-Name": "v"}


# ------------------------------------------------------------------------------------ timestamps

TIMESTAMPS = [(1700, 1700.0), (1700.5, 1700.5), (0, 0.0), (-5, -5.0)]


@pytest.mark.parametrize("given,expected", TIMESTAMPS)
def test_timestamps(given, expected):
    assert read(timestamp=given)["timestamp"] == expected


TIMESTAMP_ERRORS = [
    (True, TypeError, "'bool' object is not an instance of 'int'"),
    (Float(1.5), TypeError, "'Float' object is not an instance of 'int'"),
    ("1700", TypeError, "'str' object is not an instance of 'int'"),
    (decimal.Decimal(1), TypeError, "'Decimal' object is not an instance of 'int'"),
    (10**400, OverflowError, None),
]


@pytest.mark.parametrize("given,error,text", TIMESTAMP_ERRORS)
def test_timestamp_errors(given, error, text):
    with pytest.raises(error) as raised:
        read(timestamp=given)
    if text is not None:
        assert str(raised.value) == text


def test_no_timestamp_means_now():
    before = time.time()
    recorded = read(timestamp=None)["timestamp"]
    after = time.time()
    assert before <= recorded <= after


# ------------------------------------------------------------------------------------ bodies

BODIES = [
    ("None is absent", None, None),
    ("empty bytes is empty", b"", b""),
    ("bytes", b"\x00\xff", b"\x00\xff"),
    ("bytes subclass", Bytes(b"ab"), b"ab"),
    ("bytearray", bytearray(b"ab"), b"ab"),
    ("text as UTF-8", "\u00e9", b"\xc3\xa9"),
    ("empty text", "", b""),
    ("str subclass", Text("x"), b"x"),
    ("True", True, b"true"),
    ("False", False, b"false"),
    ("int through str()", 12, b"12"),
    ("dict through str(), not JSON", {"a": 1}, b"{'a': 1}"),
    ("list through str()", [1, "x"], b"[1, 'x']"),
]


@pytest.mark.parametrize("name,body,expected", BODIES, ids=[c[0] for c in BODIES])
def test_request_and_response_bodies(name, body, expected):
    recorded = read(request(body=body), response(body=body))
    assert recorded["body"] == expected
    assert recorded["response"]["body"] == expected


def test_body_errors_pass_unchanged():
    with pytest.raises(LookupError, match="no text"):
        read(request(body=Unprintable()))
    with pytest.raises(UnicodeEncodeError):
        read(request(body="\ud800"))


def test_numpy_booleans_are_booleans():
    numpy = pytest.importorskip("numpy")
    assert read(request(body=numpy.bool_(True)))["body"] == b"true"


# ------------------------------------------------------------------------------------ status codes


class Status(enum.IntEnum):
    TEAPOT = 418


STATUSES = [(200, 200), (0, 0), (65535, 65535), (Status.TEAPOT, 418), (http.HTTPStatus.OK, 200)]


@pytest.mark.parametrize("given,expected", STATUSES)
def test_status_codes(given, expected):
    assert read(resp=response(status_code=given))["response"]["status"] == expected


STATUS_ERRORS = [
    (70000, OverflowError, "out of range integral type conversion attempted"),
    (65536, OverflowError, "out of range integral type conversion attempted"),
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (10**30, OverflowError, "out of range integral type conversion attempted"),
    (200.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("200", TypeError, "'str' object cannot be interpreted as an integer"),
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("given,error,text", STATUS_ERRORS)
def test_status_code_errors(given, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        read(resp=response(status_code=given))


# ------------------------------------------------------------------------------------ elapsed

ELAPSED = [
    (0.25, 0.25),
    (1, 1.0),
    (decimal.Decimal("0.5"), 0.5),
    (0.1, 0.10000000149011612),  # the nearest 32-bit float
    (1e39, math.inf),
    (-0.5, 0.0),  # a negative duration would spoil every average
    (math.nan, 0.0),
]


@pytest.mark.parametrize("given,expected", ELAPSED)
def test_elapsed_seconds_narrowed_to_32_bits(given, expected):
    assert read(resp=response(elapsed=given))["response"]["elapsed"] == expected


@pytest.mark.parametrize("given", [None, "0.5", [0.5]])
def test_elapsed_that_is_no_number_raises_the_interpreters_type_error(given):
    with pytest.raises(TypeError, match="must be real number"):
        read(resp=response(elapsed=given))


# ------------------------------------------------------------------------------------ texts


class Url:
    def __str__(self):
        return URL


def test_method_and_url_must_be_texts():
    with pytest.raises(TypeError, match="^'bytes' object is not an instance of 'str'$"):
        read(request(method=b"GET"))
    # Plain objects give their URL as a text; only the httpx reader calls __str__.
    with pytest.raises(TypeError, match="^'Url' object is not an instance of 'str'$"):
        read(request(url=Url()))
    assert read(request(method=Text("post"), url=Text(URL)))["method"] == "POST"
    with pytest.raises(UnicodeEncodeError):
        read(request(url=URL + "\ud800"))


def test_a_method_that_names_none_stops_before_anything_else_is_read():
    class Request:
        method = "FETCH"

        @property
        def url(self):
            raise AssertionError("read after a bad method")

    with pytest.raises(ValueError) as raised:
        read(Request())
    assert str(raised.value) == (
        "Invalid HTTP method: FETCH. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, "
        "PATCH, TRACE, QUERY"
    )
    assert qt.read_exchange("requests", Request(), tolerant=True) is None


def test_urls_that_do_not_parse_and_credentials():
    with pytest.raises(ValueError, match="^Invalid URL: "):
        read(request(url="/pets"))
    # A token in the URL is not kept with the recorded exchange.
    recorded = read(request(url="https://user:secret@pets.example/v1/pets"))
    assert recorded["url"] == "https://pets.example/v1/pets"


# The text each URL is read as, then what the recorded exchange holds: the last URL a thread
# parsed is kept with its text, and a text read again is answered from it.
URLS_IN_TURN = {
    "HTTPS://Pets.Example:443/v1/./pets?a=1": "https://pets.example/v1/pets?a=1",
    "https://pets.example/v1/pets/7": "https://pets.example/v1/pets/7",
    "https://user:secret@pets.example/v1/pets": "https://pets.example/v1/pets",
    "https://pets.example/v1/pets": "https://pets.example/v1/pets",
    "/pets": ValueError,
}


def read_url(text):
    try:
        return read(request(url=text))["url"]
    except ValueError:
        return ValueError


@pytest.mark.parametrize("threads", [1, 4])
def test_a_url_read_again_is_what_its_text_gives(threads):
    texts = list(URLS_IN_TURN)
    # Each text after itself, after every other one, and after one that does not parse.
    order = [text for first in texts for second in texts for text in (first, second, second)]

    def read_in_turn():
        return [read_url(text) for text in order]

    for got in run_on_threads(read_in_turn, threads):
        assert got == [URLS_IN_TURN[text] for text in order]


# ------------------------------------------------------------------------------- byte sequences


def django_request(body):
    return Obj(method="POST", path="/pets", META={"QUERY_STRING": ""}, body=body)


BYTE_SEQUENCES = [
    (b"ab", b"ab"),
    (bytearray(b"ab"), b"ab"),
    ([104, 105], b"hi"),
    ((0, 255), b"\x00\xff"),
    (b"", None),  # an empty test-client body is absent
    ([], None),
]


@pytest.mark.parametrize("given,expected", BYTE_SEQUENCES)
def test_byte_sequences(given, expected):
    assert qt.read_exchange("django", django_request(given))["body"] == expected


BYTE_SEQUENCE_ERRORS = [
    ([256], OverflowError, "^out of range integral type conversion attempted$"),
    ([-1], OverflowError, "^out of range integral type conversion attempted$"),
    (["a"], TypeError, "cannot be interpreted as an integer"),
    ("text", TypeError, "str"),
    (5, TypeError, "^'int' object is not an instance of 'Sequence'$"),
]


@pytest.mark.parametrize("given,error,text", BYTE_SEQUENCE_ERRORS)
def test_byte_sequence_errors(given, error, text):
    with pytest.raises(error, match=text):
        qt.read_exchange("django", django_request(given))
    # Tolerant readers record such a body as absent.
    assert qt.read_exchange("django", django_request(given), tolerant=True)["body"] is None
