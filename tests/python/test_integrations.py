"""Plugins, response hooks and method wrappers with the real client libraries.

`requests` talks to a loopback HTTP server; httpx uses its MockTransport (and FastAPI's
TestClient when FastAPI is installed); Flask and Django use their own test clients. The maps come
from the test-only module so that the recorded interactions can be looked at (`qt.buffered`).
"""

import asyncio
import gc
import http.server
import json
import os
import signal
import sys
import threading
import time
import warnings
import weakref

import pytest

from children import run_child
from conftest import import_testing_module

qt = import_testing_module(__name__)
requests = pytest.importorskip("requests")
httpx = pytest.importorskip("httpx")
flask = pytest.importorskip("flask")
django = pytest.importorskip("django")

from documents import PETS  # noqa: E402
from threads import run_on_threads  # noqa: E402


def new_map():
    return qt.CoverageMap.from_dict(PETS, buffering=True)


def recorded(coverage):
    return [(entry["method"], entry["url"]) for entry in qt.buffered(coverage)]


# ------------------------------------------------------------------------------ loopback server


class PetsHandler(http.server.BaseHTTPRequestHandler):
    def _answer(self, status=200, body=b'{"id": 1}'):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self._answer()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    def do_FETCH(self):
        self._answer(405, b"{}")

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PetsHandler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


# ------------------------------------------------------------------------------------ classes

PLUGINS = ["RequestsPlugin", "HttpxPlugin", "DjangoPlugin", "FlaskPlugin"]
HOOKS = ["ResponseHook", "SyncResponseHook", "AsyncResponseHook"]


def classes():
    coverage = new_map()
    hooks = coverage.httpx
    return {
        "RequestsPlugin": type(coverage.requests),
        "HttpxPlugin": type(coverage.httpx),
        "DjangoPlugin": type(coverage.django),
        "FlaskPlugin": type(coverage.flask),
        "ResponseHook": type(coverage.requests.response_hook()),
        "SyncResponseHook": type(hooks.response_hook()),
        "AsyncResponseHook": type(hooks.async_response_hook()),
    }


@pytest.mark.parametrize("name", PLUGINS + HOOKS)
def test_classes_built_from_a_map(name):
    cls = classes()[name]
    assert cls.__name__ == name
    assert cls.__module__ == "builtins"
    assert cls.__text_signature__ == "(coverage)"
    assert cls.__doc__ == ""
    coverage = new_map()
    assert type(cls(coverage)) is cls
    assert type(cls(coverage=coverage)) is cls
    with pytest.raises(TypeError, match="argument 'coverage': 'dict' object is not an instance"):
        cls({})
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'coverage'"):
        cls()
    with pytest.raises(TypeError):

        class Sub(cls):  # noqa: F811
            pass


def test_getters_build_a_new_plugin_each_time_over_one_map(server):
    coverage = new_map()
    first, second = coverage.requests, coverage.requests
    assert first is not second
    for plugin in (first, second):
        plugin.track_session(requests.Session()).get(server + "/pets")
    assert len(qt.buffered(coverage)) == 2


GETTERS = {"requests": "RequestsPlugin", "httpx": "HttpxPlugin", "django": "DjangoPlugin",
           "flask": "FlaskPlugin"}


def plugin_types(coverage):
    return {name: type(getattr(coverage, name)).__name__ for name in GETTERS}


def test_getters_of_a_map_in_exclusive_use_on_its_own_thread():
    coverage = new_map()
    seen = []

    class Reentrant:
        url = "https://pets.example/v1/pets"
        headers = {}
        body = None

        @property
        def method(self):
            # Read while `record` holds the map exclusively.
            seen.append(plugin_types(coverage))
            return "GET"

    coverage.record(Reentrant(), None)
    assert seen == [GETTERS]


def hold_map(coverage, server):
    """Starts a thread whose `record` call holds `coverage` until the returned event is set (the
    exchange it records, GET /pets/1, is read inside the call); returns once the map is held."""
    inside, release = threading.Event(), threading.Event()

    class Slow:
        url = server + "/pets/1"
        headers = {}
        body = None

        @property
        def method(self):
            inside.set()
            release.wait(5)
            return "GET"

    holder = threading.Thread(target=coverage.record, args=(Slow(), None))
    holder.start()
    assert inside.wait(5)
    return holder, release


def test_getters_while_another_thread_holds_the_map(server):
    coverage = new_map()
    holder, release = hold_map(coverage, server)
    try:
        with pytest.raises(RuntimeError, match="Already borrowed"):  # the map is held
            coverage.generate_json_report()
        assert plugin_types(coverage) == GETTERS
        # A plugin got meanwhile tracks a client; its exchange waits for the map, then records.
        session = coverage.requests.track_session(requests.Session())
        sending = threading.Thread(target=session.get, args=(server + "/pets",))
        sending.start()
    finally:
        release.set()
        holder.join(5)
    sending.join(5)
    assert sorted(url for _, url in recorded(coverage)) == [server + "/pets", server + "/pets/1"]


# ------------------------------------------------------------------------------------ requests


def test_tracked_session_records_one_hit_per_request(server):
    coverage = new_map()
    session = requests.Session()
    assert coverage.requests.track_session(session) is session
    for path in ("/pets", "/pets/1", "/pets?limit=3"):
        assert session.get(server + path).json() == {"id": 1}
    session.post(server + "/pets", json={"name": "Rex"})
    entries = qt.buffered(coverage)
    assert [(e["method"], e["url"]) for e in entries] == [
        ("GET", server + "/pets"),
        ("GET", server + "/pets/1"),
        ("GET", server + "/pets?limit=3"),
        ("POST", server + "/pets"),
    ]
    assert entries[3]["body"] == b'{"name": "Rex"}'
    assert entries[0]["response"]["body"] == b'{"id": 1}'
    assert entries[0]["response"]["elapsed"] > 0


def test_session_hook_lists():
    coverage = new_map()
    session = requests.Session()
    del session.hooks["response"]
    coverage.requests.track_session(session)
    assert [type(h).__name__ for h in session.hooks["response"]] == ["ResponseHook"]

    for entry in ((), print):
        odd = requests.Session()
        odd.hooks["response"] = entry
        with pytest.raises(TypeError, match="Session response hooks must be a list"):
            coverage.requests.track_session(odd)
        assert odd.hooks["response"] is entry
    odd = requests.Session()
    odd.hooks = [1]
    with pytest.raises(TypeError, match="Session hooks must be a dictionary"):
        coverage.requests.track_session(odd)
    with pytest.raises(TypeError, match="Expected a `requests.Session` instance"):
        coverage.requests.track_session(object())


def test_requests_hook_never_breaks_the_call(server):
    coverage = new_map()
    session = coverage.requests.track_session(requests.Session())
    # A method that names none of the nine: the exchange is skipped, the call goes on.
    assert session.request("FETCH", server + "/pets").status_code == 405
    # A generator body is streamed by the client and cannot be read again: recorded absent.
    response = session.post(server + "/pets", data=(chunk for chunk in [b"a", b"b"]))
    assert response.status_code == 200
    # A streamed response keeps its body for the caller.
    streamed = session.get(server + "/pets", stream=True)
    assert b"".join(streamed.iter_content(2)) == b'{"id": 1}'
    entries = qt.buffered(coverage)
    assert [e["method"] for e in entries] == ["POST", "GET"]
    assert entries[0]["body"] is None


def test_response_hook_arguments(server):
    coverage = new_map()
    hook = coverage.requests.response_hook()
    response = requests.get(server + "/pets")
    assert hook(response, stream=False, timeout=None, verify=True, cert=None, proxies={}) is None
    hook(response, 1700)
    hook(response, timestamp=1800.5, extra=1)
    assert [e["timestamp"] for e in qt.buffered(coverage)][1:] == [1700.0, 1800.5]
    with pytest.raises(TypeError, match=r"ResponseHook.__call__\(\) takes from 1 to 2"):
        hook(response, 1, 2)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'response'"):
        hook(timeout=1)
    with pytest.raises(AttributeError):
        hook(object())
    assert len(qt.buffered(coverage)) == 3


def test_requests_plugin_record():
    coverage = new_map()
    prepared = requests.Request("GET", "https://pets.example/v1/pets").prepare()
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'response'"):
        coverage.requests.record(prepared)
    coverage.requests.record(prepared, None)
    assert qt.buffered(coverage)[0]["response"] is None
    # The plugin's record is strict: a method naming none of the nine is an error.
    prepared.method = "FETCH"
    with pytest.raises(ValueError):
        coverage.requests.record(prepared, None)


# ------------------------------------------------------------------------------------ httpx


def pets_app(request):
    return httpx.Response(200, json={"path": request.url.path})


def test_httpx_client_records_once_per_request():
    coverage = new_map()
    client = httpx.Client(transport=httpx.MockTransport(pets_app))
    send = client.send
    assert coverage.httpx.track_client(client) is client
    assert [type(h).__name__ for h in client.event_hooks["response"]] == ["SyncResponseHook"]
    assert client.send.__wrapped__ == send
    client.get("https://pets.example/v1/pets")
    client.post("https://pets.example/v1/pets", json={"a": 1})
    entries = qt.buffered(coverage)
    assert [e["method"] for e in entries] == ["GET", "POST"]
    assert entries[0]["response"]["body"] == b'{"path":"/v1/pets"}'


def test_httpx_async_client_records_once_per_request():
    coverage = new_map()

    async def main():
        async with httpx.AsyncClient(transport=httpx.MockTransport(pets_app)) as client:
            coverage.httpx.track_client(client)
            assert [type(h).__name__ for h in client.event_hooks["response"]] == [
                "AsyncResponseHook"
            ]
            first = await client.get("https://pets.example/v1/pets")
            sending = client.send(client.build_request("GET", "https://pets.example/v1/pets/7"))
            second = await sending
            with pytest.raises(RuntimeError):  # a finished call records nothing more
                await sending
            return first.json(), second.json()

    assert asyncio.run(main()) == ({"path": "/v1/pets"}, {"path": "/v1/pets/7"})
    entries = qt.buffered(coverage)
    assert [e["url"] for e in entries] == [
        "https://pets.example/v1/pets",
        "https://pets.example/v1/pets/7",
    ]
    # Recorded when the call returned, after the client read the body: body and time are there.
    assert entries[1]["response"]["body"] == b'{"path":"/v1/pets/7"}'


def test_httpx_async_streamed_response_stays_readable():
    coverage = new_map()

    async def main():
        async with httpx.AsyncClient(transport=httpx.MockTransport(pets_app)) as client:
            coverage.httpx.track_client(client)
            async with client.stream("GET", "https://pets.example/v1/pets") as response:
                return b"".join([part async for part in response.aiter_bytes()])

    assert asyncio.run(main()) == b'{"path":"/v1/pets"}'
    assert len(qt.buffered(coverage)) == 1


def test_httpx_track_client_refusals():
    coverage = new_map()
    with pytest.raises(TypeError, match="from `httpx2` or `httpx`"):
        coverage.httpx.track_client(requests.Session())
    client = httpx.Client()
    client._event_hooks = {"response": ()}
    with pytest.raises(TypeError, match="Client response hooks must be a list"):
        coverage.httpx.track_client(client)


class Refusing:
    """A client class whose instances refuse to have the attribute named in `refused` set, as an
    instance whose dictionary cannot grow (memory ran out) would."""

    refused = None

    def __setattr__(self, name, value):
        if name == type(self).refused:
            raise MemoryError
        super().__setattr__(name, value)


def test_httpx_tracking_that_fails_leaves_the_client_as_it_was():
    # The hook was added before `send` was wrapped: where the wrapping failed, the hook stayed, and
    # tracking again took the client as tracked already, so its hooks read streamed bodies
    # themselves and nothing gathered them.
    class Client(Refusing, httpx.Client):
        refused = "send"

    coverage = new_map()
    client = Client(transport=httpx.MockTransport(pets_app))
    with pytest.raises(MemoryError):
        coverage.httpx.track_client(client)
    assert client.event_hooks["response"] == [] and "send" not in vars(client)
    Client.refused = None
    coverage.httpx.track_client(client)
    assert type(client.send).__name__ == "MethodWrapper"
    client.get("https://pets.example/v1/pets")
    assert recorded(coverage) == [("GET", "https://pets.example/v1/pets")]


def test_async_response_hook_is_the_async_kind():
    hooks = new_map().httpx
    assert type(hooks.async_response_hook()).__name__ == "AsyncResponseHook"
    assert type(hooks.response_hook()).__name__ == "SyncResponseHook"


# ------------------------------------------------------------------------------ hook awaitable


def awaitable_class():
    hook = new_map().httpx.async_response_hook()
    response = httpx.Response(200, content=b"x", request=httpx.Request("GET", "https://x.example/"))
    return type(hook(response))


def run(awaitable):
    async def main():
        return await awaitable

    return asyncio.run(main())


@pytest.mark.parametrize("result", [42, (1, 2), (), None])
def test_hook_awaitable_delivers_its_result_whole(result):
    coverage = new_map()
    cls = awaitable_class()
    request = httpx.Request("GET", "https://pets.example/v1/pets")
    response = httpx.Response(200, content=b"[]", request=request)
    assert run(cls(coverage, request, response, result)) == result
    assert len(qt.buffered(coverage)) == 1


def test_finished_hook_awaitable_completes_again_with_its_result():
    coverage = new_map()
    cls = awaitable_class()
    request = httpx.Request("GET", "https://pets.example/v1/pets")
    awaitable = cls(coverage, request, httpx.Response(200, content=b"[]", request=request), 42)
    for _ in range(2):
        with pytest.raises(StopIteration) as stop:
            next(awaitable)
        assert stop.value.value == 42
    assert len(qt.buffered(coverage)) == 1

    # A failed recording finishes it too, with None.
    failing = cls(coverage, object(), httpx.Response(200, content=b"[]"), 42)
    with pytest.raises(AttributeError):
        next(failing)
    with pytest.raises(StopIteration) as stop:
        next(failing)
    assert stop.value.value is None
    assert len(qt.buffered(coverage)) == 1


def test_async_hook_without_a_request_fails_at_the_call():
    hook = new_map().httpx.async_response_hook()
    with pytest.raises(AttributeError):
        hook(object())


# ------------------------------------------------------------------------------------ flask


def make_flask_app():
    app = flask.Flask("pets")

    @app.get("/pets")
    def list_pets():
        return flask.jsonify([{"id": 1}])

    @app.post("/pets")
    def add_pet():
        return flask.jsonify(flask.request.get_json()), 201

    @app.get("/old")
    def old():
        return flask.redirect("/pets")

    @app.get("/boom")
    def boom():
        raise KeyError("boom")

    return app


def test_flask_client_records_each_call():
    coverage = new_map()
    client = make_flask_app().test_client()
    original = client.get
    assert coverage.flask.track_client(client) is client
    assert type(client.get).__name__ == "MethodWrapper"
    assert client.get.__wrapped__ == original
    assert client.get.__name__ == "get"
    assert client.get.__doc__ == original.__doc__
    assert client.get("/pets").json == [{"id": 1}]
    assert client.post("/pets", json={"name": "Rex"}).status_code == 201
    entries = qt.buffered(coverage)
    assert [(e["method"], e["url"]) for e in entries] == [
        ("GET", "http://localhost/pets"),
        ("POST", "http://localhost/pets"),
    ]
    assert all(e["response"]["elapsed"] > 0 for e in entries)
    # The view read its body; the recording still has it.
    assert entries[1]["body"] == b'{"name": "Rex"}'
    # Other clients of the class are untouched.
    assert type(make_flask_app().test_client().get).__name__ == "method"


def test_flask_redirect_hops_are_each_recorded_once():
    coverage = new_map()
    client = coverage.flask.track_client(make_flask_app().test_client())
    assert client.get("/old", follow_redirects=True).json == [{"id": 1}]
    assert [(e["url"], e["response"]["status"]) for e in qt.buffered(coverage)] == [
        ("http://localhost/old", 302),
        ("http://localhost/pets", 200),
    ]


def test_which_calls_of_each_client_are_recorded(server):
    # As the README's "What it does not do" says: a Flask client records its eight verb methods,
    # not `open`; a requests session what carries its hooks; httpx every request.
    coverage = new_map()
    client = coverage.flask.track_client(make_flask_app().test_client())
    client.open("/pets", method="GET")
    client.get("/pets")
    assert recorded(coverage) == [("GET", "http://localhost/pets")]

    coverage = new_map()
    session = requests.Session()
    coverage.requests.track_session(session)
    session.send(requests.Request("GET", server + "/pets?limit=1").prepare())
    session.send(session.prepare_request(requests.Request("GET", server + "/pets?limit=2")))
    session.request("GET", server + "/pets?limit=3")
    assert recorded(coverage) == [("GET", server + "/pets?limit=2"),
                                  ("GET", server + "/pets?limit=3")]

    coverage = new_map()
    with httpx.Client(transport=httpx.MockTransport(pets_app)) as client:
        coverage.httpx.track_client(client)
        client.send(client.build_request("GET", "https://pets.example/v1/pets?limit=1"))
        with client.stream("GET", "https://pets.example/v1/pets?limit=2") as response:
            response.read()
        client.request("GET", "https://pets.example/v1/pets?limit=3")
    assert [url for _, url in recorded(coverage)] == [
        f"https://pets.example/v1/pets?limit={n}" for n in (1, 2, 3)]


def test_flask_tracking_that_fails_leaves_the_client_as_it_was():
    # The wrappers set before the one that could not be set stayed: the client recorded some of its
    # calls and not others.
    class Client(Refusing, type(make_flask_app().test_client())):
        refused = "patch"

    app = make_flask_app()
    app.test_client_class = Client
    client = app.test_client()
    untracked = dict(vars(client))
    first, second = new_map(), new_map()
    with pytest.raises(MemoryError):
        first.flask.track_client(client)
    assert vars(client) == untracked
    # Tracked by one map, then failing for another: each method is the first map's wrapper again.
    Client.refused = None
    first.flask.track_client(client)
    tracked_by_first = dict(vars(client))
    Client.refused = "patch"
    with pytest.raises(MemoryError):
        second.flask.track_client(client)
    assert vars(client) == tracked_by_first
    client.get("/pets")
    assert (len(qt.buffered(first)), qt.buffered(second)) == (1, [])
    Client.refused = None
    second.flask.track_client(client)
    client.get("/pets")
    assert (len(qt.buffered(first)), len(qt.buffered(second))) == (2, 1)


def test_flask_view_that_raises_is_not_recorded():
    coverage = new_map()
    app = make_flask_app()
    app.testing = True
    client = coverage.flask.track_client(app.test_client())
    with pytest.raises(KeyError, match="boom"):
        client.get("/boom")
    assert qt.buffered(coverage) == []


def test_flask_client_used_from_several_threads():
    coverage = new_map()
    client = coverage.flask.track_client(make_flask_app().test_client())

    def work():
        for _ in range(25):
            assert client.get("/pets").status_code == 200

    run_on_threads(work, 4)
    assert len(qt.buffered(coverage)) == 100


@pytest.mark.parametrize("plugin", ["flask", "django", "httpx"])
def test_tracked_test_client_is_freed_when_dropped(plugin, django_setup):
    coverage = new_map()
    if plugin == "flask":
        client = make_flask_app().test_client()
    elif plugin == "httpx":  # its wrapped `send` holds the client
        client = httpx.Client(transport=httpx.MockTransport(pets_app))
    else:
        client = django_setup.Client()
    getattr(coverage, plugin).track_client(client)
    ref = weakref.ref(client)
    del client
    gc.collect()
    assert ref() is None


def test_tracked_session_is_freed_when_dropped():
    coverage = new_map()
    session = coverage.requests.track_session(requests.Session())
    ref = weakref.ref(session)
    del session
    gc.collect()
    assert ref() is None


def test_flask_plugin_record_and_refusals():
    coverage = new_map()
    client = make_flask_app().test_client()
    response = client.get("/pets")
    coverage.flask.record(response.request, response)
    coverage.flask.record(response.request, response, elapsed=1)
    assert [e["response"]["elapsed"] for e in qt.buffered(coverage)] == [0.0, 1.0]
    with pytest.raises(TypeError, match="argument 'elapsed': "):
        coverage.flask.record(response.request, response, elapsed="soon")

    class OwnError(TypeError):
        pass

    class Seconds:
        def __float__(self):
            raise OwnError("own")

    # Only TypeError itself gets the argument's name; the caller's own subclass passes.
    with pytest.raises(OwnError) as info:
        coverage.flask.record(response.request, response, elapsed=Seconds())
    assert str(info.value) == "own"
    with pytest.raises(TypeError, match="Expected an instance of `werkzeug.test.Client`"):
        coverage.flask.track_client(object())


def wait_for_child(pid, hung):
    """Waits up to 30 seconds for the forked child `pid` to exit 0; a child still running then is
    killed and the test fails with `hung`."""
    deadline = time.monotonic() + 30
    while (done := os.waitpid(pid, os.WNOHANG)) == (0, 0) and time.monotonic() < deadline:
        time.sleep(0.05)
    if done == (0, 0):
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail(hung)
    assert os.waitstatus_to_exitcode(done[1]) == 0


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_fork_while_another_thread_holds_the_map():
    coverage = new_map()
    flask_plugin = coverage.flask
    holding, release = threading.Event(), threading.Event()

    class Hold:
        def __float__(self):
            # Runs while the report method holds the map exclusively.
            holding.set()
            release.wait(30)
            return 1.0

    holder = threading.Thread(
        target=lambda: coverage.generate_markdown_report(weak_threshold=Hold()))
    holder.start()
    assert holding.wait(30)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # forking a threaded process
            pid = os.fork()
        if pid == 0:  # the child: the holding thread is gone, the map must be free
            code = 1
            try:
                # A tracked client waits for a map held on another thread: here for ever, unless
                # the fork freed it.
                client = flask_plugin.track_client(make_flask_app().test_client())
                client.get("/pets")
                assert json.loads(coverage.generate_json_report())["operations"]
                code = 0 if recorded(coverage) == [("GET", "http://localhost/pets")] else 2
            except BaseException as error:
                sys.stderr.write(f"child: {error!r}\n")
            finally:
                os._exit(code)
        wait_for_child(pid, "the child hung on the map its parent's other thread held")
    finally:
        release.set()
        holder.join()
    # The parent's holder released normally; the map is free here as well.
    assert coverage.generate_json_report()


def test_wrappers_cannot_be_built_from_python():
    coverage = new_map()
    client = coverage.flask.track_client(make_flask_app().test_client())
    with pytest.raises(TypeError):
        type(client.get)()
    assert type(client.get).__module__ == "builtins"
    assert type(client.get).__doc__ == (
        "Shared method wrapper for test client integrations (Django, Flask, etc.)"
    )


# --------------------------------------------------------------------------- optional packages

# In a fresh interpreter, a finder notes each name the import system is asked for. First the flask
# plugin records an exchange of stand-ins three times while werkzeug cannot be imported (the finder
# refuses it); then, with everything importable, each plugin tracks a first client of each kind,
# then three more of each.
ASKED_ONCE = """
import asyncio, collections, json, sys, types
from quorvela_velunda import CoverageMap
from documents import PETS

asked, refused = collections.Counter(), {"werkzeug"}

class Note:
    def find_spec(self, name, path=None, target=None):
        asked[name] += 1
        if name.split(".")[0] in refused:
            raise ModuleNotFoundError(name)

sys.meta_path.insert(0, Note())
coverage = CoverageMap.from_dict(PETS)
request = types.SimpleNamespace(method="GET", url="https://pets.example/v1/pets", path="/v1/pets",
                                query_string=b"", headers={},
                                environ={}, get_data=lambda: b"")
response = types.SimpleNamespace(status_code=200, headers={}, get_data=lambda: b"{}")
for _ in range(3):
    coverage.flask.record(request, response)
stand_ins = dict(asked)
refused.clear()

import django, flask, httpx, requests
from django.conf import settings
settings.configure(ALLOWED_HOSTS=["testserver"], SECRET_KEY="t")
django.setup()
import django.test

def track_each():
    # The clients are made first: making them asks for modules of their own libraries.
    asked_before = asked.copy()
    clients = [(coverage.httpx.track_client, httpx.Client()),
               (coverage.httpx.track_client, httpx.AsyncClient()),
               (coverage.requests.track_session, requests.Session()),
               (coverage.flask.track_client, flask.Flask("pets").test_client()),
               (coverage.django.track_client, django.test.Client()),
               (coverage.django.track_client, django.test.AsyncClient())]
    asked.clear()
    asked.update(asked_before)
    for track, client in clients:
        track(client)

asked.clear()
track_each()
first = dict(asked)
asked.clear()
for _ in range(3):
    track_each()
print(json.dumps({"stand-ins": stand_ins, "first": first, "later": dict(asked)}))
"""


def test_what_is_installed_is_asked_once_per_process():
    # httpx.track_client imported httpx2, which is seldom installed, on every call, and the flask
    # reader imported werkzeug on every exchange where it could not be imported: each time the
    # import system asked every finder again.
    result = run_child("", ASKED_ONCE)
    for step in ("stand-ins", "first"):
        assert all(n == 1 for n in result[step].values()), result
    assert result["later"] == {}, result


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_fork_while_another_thread_imports_an_optional_package():
    # Another thread is inside an import of httpx2 when this one forks: the loader below holds it
    # in the module's execution, where the import holds the module's lock. That lock stays taken
    # in the child, where the thread is gone: a tracking that imports httpx2 waits for ever.
    import importlib.machinery

    inside, release = threading.Event(), threading.Event()

    class Hold:
        def find_spec(self, name, path=None, target=None):
            if name == "httpx2" and threading.current_thread() is importer:
                return importlib.machinery.ModuleSpec(name, self)

        def create_module(self, spec):
            return None

        def exec_module(self, module):
            inside.set()
            release.wait(30)
            raise ImportError("not this httpx2")

    def import_httpx2():
        try:
            import httpx2  # noqa: F401
        except ImportError:
            pass

    importer = threading.Thread(target=import_httpx2)
    hold = Hold()
    sys.meta_path.insert(0, hold)
    importer.start()
    try:
        assert inside.wait(30)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # forking a threaded process
            pid = os.fork()
        if pid == 0:
            code = 1
            try:
                coverage = new_map()
                transport = httpx.MockTransport(pets_app)
                coverage.httpx.track_client(httpx.AsyncClient(transport=transport))
                client = coverage.httpx.track_client(httpx.Client(transport=transport))
                client.get("https://pets.example/v1/pets")
                code = 0 if recorded(coverage) == [("GET", "https://pets.example/v1/pets")] else 2
            except BaseException as error:
                sys.stderr.write(f"child: {error!r}\n")
            finally:
                os._exit(code)
        wait_for_child(pid, "the child hung on the import its parent's other thread was inside")
    finally:
        release.set()
        importer.join()
        sys.meta_path.remove(hold)


# ------------------------------------------------------------------------------------ django


def ping(request):
    from django.http import JsonResponse

    return JsonResponse({"pong": True})


def add(request):
    from django.http import HttpResponseRedirect

    return HttpResponseRedirect("/ping")


def upload(request):
    from django.http import JsonResponse

    # Parsing the form consumes the request's stream: Django refuses `request.body` afterwards.
    return JsonResponse({"name": request.FILES["file"].name, "caption": request.POST["caption"]})


urlpatterns = []


@pytest.fixture(scope="module")
def django_setup(django_test):
    from django.urls import path

    urlpatterns[:] = [path("ping", ping), path("add", add), path("upload", upload)]
    with django_test.override_settings(ROOT_URLCONF=__name__):
        yield django_test


def test_django_plugin_record_lets_a_failing_body_through(django_setup):
    class Unreadable(Exception):
        pass

    class Request:
        method = "POST"
        path = "/ping"
        META = {"QUERY_STRING": "", "CONTENT_TYPE": "text/plain"}

        @property
        def body(self):
            raise Unreadable("body already read")

    coverage = new_map()
    # The explicit record reports what it could not read instead of recording without a body.
    with pytest.raises(Unreadable, match="body already read"):
        coverage.django.record(Request())
    assert qt.buffered(coverage) == []


def test_django_client_records_each_call(django_setup):
    coverage = new_map()
    client = django_setup.Client()
    original = client.request
    assert coverage.django.track_client(client) is client
    assert client.request.__wrapped__ == original
    assert client.get("/ping?x=1").json() == {"pong": True}
    client.post("/add", {"a": "1"}, follow=True)
    entries = qt.buffered(coverage)
    assert [(e["method"], e["url"]) for e in entries] == [
        ("GET", "http://testserver/ping?x=1"),
        ("POST", "http://testserver/add"),
        ("GET", "http://testserver/ping"),
    ]
    assert all(e["response"]["elapsed"] > 0 for e in entries)


def test_django_async_client_records_each_call(django_setup):
    coverage = new_map()
    client = django_setup.AsyncClient()
    coverage.django.track_client(client)
    assert type(client.request).__name__ == "AsyncMethodWrapper"

    async def main():
        first = await client.get("/ping")
        second = await client.post("/add", follow=True)
        return first.json(), second.status_code

    assert asyncio.run(main()) == ({"pong": True}, 200)
    entries = qt.buffered(coverage)
    assert [(e["method"], e["url"]) for e in entries] == [
        ("GET", "http://testserver/ping"),
        ("POST", "http://testserver/add"),
        ("GET", "http://testserver/ping"),
    ]
    assert all(e["response"]["elapsed"] > 0 for e in entries)


UPLOADS = {
    "openapi": "3.0.3",
    "info": {"title": "Uploads", "version": "1"},
    "paths": {
        "/upload": {
            "post": {
                "requestBody": {
                    "content": {
                        "multipart/form-data": {
                            "schema": {
                                "type": "object",
                                "required": ["file", "caption"],
                                "properties": {
                                    "file": {"type": "string", "format": "binary"},
                                    "caption": {"type": "string", "maxLength": 20},
                                },
                            }
                        }
                    }
                },
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}


@pytest.mark.parametrize("client_class", ["Client", "AsyncClient"])
def test_django_multipart_upload_is_recorded(django_setup, client_class):
    from django.core.files.uploadedfile import SimpleUploadedFile

    coverage = qt.CoverageMap.from_dict(UPLOADS, buffering=True)
    client = coverage.django.track_client(getattr(django_setup, client_class)())
    answer = client.post("/upload", {"file": SimpleUploadedFile("a.txt", b"hello"), "caption": "x"})
    if client_class == "AsyncClient":
        answer = run(answer)
    assert answer.json() == {"name": "a.txt", "caption": "x"}
    [entry] = qt.buffered(coverage)
    assert entry["headers"]["CONTENT-TYPE"].startswith("multipart/form-data; boundary=")
    assert b'name="caption"' in entry["body"] and b"hello" in entry["body"]
    # Every keyword of the form counts a valid value; none is left missed.
    assert coverage.statistic()["keywords"]["positive"] == 7
    assert [k["state"] for k in coverage.uncovered_keywords() if k["state"] == "miss"] == []


def test_django_track_client_refusal(django_setup):
    with pytest.raises(TypeError, match="Expected an instance of `django.test.Client`"):
        new_map().django.track_client(object())


# ------------------------------------------------------------------------------ call awaitable


class Yielding:
    """A coroutine-like object that yields twice, then returns what it was built with."""

    def __init__(self, value):
        self.value, self.steps = value, []

    def send(self, sent):
        self.steps.append(sent)
        if len(self.steps) <= 2:
            return f"yield {len(self.steps)}"
        raise StopIteration(self.value)

    def throw(self, exc):
        raise exc


class Answer:
    def __init__(self, request):
        self.fake_request = request


def call_awaitable(coverage, coroutine):
    """An AsyncMethodCallAwaitable over `coroutine`, made through a wrapper of a Django client."""
    from django.test import AsyncClient

    client = AsyncClient()
    client.request = lambda **kw: coroutine
    coverage.django.track_client(client)
    return client.request()


def test_call_awaitable_passes_yields_and_records_at_the_end(django_setup):
    coverage = new_map()
    response = django_setup.Client().get("/ping")
    response.asgi_request = response.wsgi_request
    coroutine = Yielding(response)
    awaitable = call_awaitable(coverage, coroutine)
    assert next(awaitable) == "yield 1"
    assert awaitable.send("a") == "yield 2"
    with pytest.raises(StopIteration) as stop:
        awaitable.send("b")
    assert stop.value.value is response
    assert coroutine.steps == [None, "a", "b"]
    assert len(qt.buffered(coverage)) == 1


def test_call_awaitable_errors(django_setup):
    coverage = new_map()
    awaitable = call_awaitable(coverage, Yielding(Answer(None)))
    next(awaitable)
    with pytest.raises(ValueError, match="stop"):
        awaitable.throw(ValueError("stop"))
    next(awaitable)
    with pytest.raises(AttributeError):  # the answer has no asgi_request
        next(awaitable)
    with pytest.raises(TypeError, match=r"AsyncMethodCallAwaitable.send\(\) missing 1"):
        awaitable.send()
    assert qt.buffered(coverage) == []


# ------------------------------------------------------------------------------ tracking twice


@pytest.mark.parametrize(
    "kind", ["requests", "httpx", "httpx async", "flask", "django", "django async"]
)
def test_tracking_is_idempotent_per_client_and_map(kind, server, django_setup):
    """A session-scoped client tracked from a per-test fixture: each map records each exchange
    once, however often it tracked the client and whichever other maps track it too."""
    is_async = kind.endswith("async")
    if kind == "requests":
        client = requests.Session()
        track = lambda coverage: coverage.requests.track_session(client)  # noqa: E731
        call = lambda: client.get(server + "/pets")  # noqa: E731
    elif kind.startswith("httpx"):
        client = (httpx.AsyncClient if is_async else httpx.Client)(
            transport=httpx.MockTransport(pets_app))
        track = lambda coverage: coverage.httpx.track_client(client)  # noqa: E731
        call = lambda: client.get("https://pets.example/v1/pets")  # noqa: E731
    elif kind == "flask":
        client = make_flask_app().test_client()
        track = lambda coverage: coverage.flask.track_client(client)  # noqa: E731
        call = lambda: client.get("/pets")  # noqa: E731
    else:
        client = (django_setup.AsyncClient if is_async else django_setup.Client)()
        track = lambda coverage: coverage.django.track_client(client)  # noqa: E731
        call = lambda: client.get("/ping")  # noqa: E731
    first, second = new_map(), new_map()
    for coverage in (first, first, second, first, second):
        assert track(coverage) is client
    for _ in range(2):
        response = run(call()) if is_async else call()
        assert response.status_code == 200
    assert len(recorded(first)) == 2
    assert len(recorded(second)) == 2


# ------------------------------------------------------------------------------ suite hooks


class SuiteHookError(Exception):
    """What a suite's own response check raises (as `raise_for_status` does for a 4xx)."""


def failing_check(*args, **kwargs):
    raise SuiteHookError("the suite's check failed")


async def failing_async_check(response):
    failing_check()


def starlette_client():
    pytest.importorskip("fastapi", reason="FastAPI is not installed")
    from fastapi import FastAPI
    from fastapi.testclient import TestClient

    app = FastAPI()

    @app.get("/v1/pets")
    def list_pets():
        return [{"id": 1}]

    return TestClient(app, base_url="https://pets.example")


def hooked_client(kind, server):
    """A client of `kind`, how a suite registers its failing check on it, how a map tracks it,
    and one call of it."""
    if kind == "requests":
        client = requests.Session()
        return (client, lambda: client.hooks["response"].append(failing_check),
                lambda coverage: coverage.requests.track_session(client),
                lambda: client.get(server + "/pets"))
    if kind == "flask":
        # A test client has no list of hooks: a suite checks its responses by wrapping a method.
        client = make_flask_app().test_client()

        def register():
            get = client.get
            client.get = lambda *args, **kwargs: failing_check(get(*args, **kwargs))

        return (client, register, lambda coverage: coverage.flask.track_client(client),
                lambda: client.get("/pets"))
    if kind == "starlette":
        client = starlette_client()
    else:
        client = (httpx.AsyncClient if kind == "httpx async" else httpx.Client)(
            transport=httpx.MockTransport(pets_app), base_url="https://pets.example")
    check = failing_async_check if kind == "httpx async" else failing_check
    call = (lambda: run(client.get("/v1/pets"))) if kind == "httpx async" else (
        lambda: client.get("/v1/pets"))
    return (client, lambda: client.event_hooks["response"].append(check),
            lambda coverage: coverage.httpx.track_client(client), call)


HOOK_ORDERS = [(kind, "before") for kind in ("requests", "httpx", "httpx async", "starlette")] + [
    (kind, "after") for kind in ("requests", "httpx", "httpx async", "starlette", "flask")]


@pytest.mark.filterwarnings("ignore:Using `httpx` with `starlette.testclient` is deprecated")
@pytest.mark.parametrize("kind, registered", HOOK_ORDERS, ids=[" ".join(o) for o in HOOK_ORDERS])
def test_a_suite_check_that_raises_cannot_drop_the_exchange(kind, registered, server):
    """The maps' hooks run before the client's own, whether the suite registered those before
    tracking the client or after: each map records the exchange before the check raises. (A
    Flask test client has no hook list; a check the suite wraps around its methods after
    tracking runs after the recording.)"""
    first, second = new_map(), new_map()
    client, register, track, call = hooked_client(kind, server)
    if registered == "before":
        register()
    track(first)
    track(second)
    if registered == "after":
        register()
    if kind != "flask":
        hooks = client.hooks if kind == "requests" else client.event_hooks
        kinds = [type(hook).__name__ for hook in hooks["response"]]
        assert kinds[0].endswith("ResponseHook") and kinds == [kinds[0]] * 2 + ["function"]
    with pytest.raises(SuiteHookError):
        call()
    for coverage in (first, second):
        assert [e["response"]["status"] for e in qt.buffered(coverage)] == [200]


# ------------------------------------------------------------------------------------ busy map


def test_hook_reentering_a_map_held_by_its_own_thread(server):
    coverage = new_map()
    hook = coverage.requests.response_hook()
    response = requests.get(server + "/pets")
    seen = []

    class Reentrant:
        url = server + "/pets"
        headers = {}
        body = None

        @property
        def method(self):
            try:
                hook(response)
            except RuntimeError as error:  # an ordinary exception, not the panic type
                seen.append(str(error))
            return "GET"

    coverage.record(Reentrant(), None)
    assert seen == ["Already borrowed"]
    assert len(qt.buffered(coverage)) == 1


def test_hook_waits_for_a_map_held_by_another_thread(server):
    coverage = new_map()
    hook = coverage.requests.response_hook()
    response = requests.get(server + "/pets")
    holder, release = hold_map(coverage, server)
    errors = []

    def record():
        try:
            hook(response)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    recorder = threading.Thread(target=record)
    recorder.start()
    time.sleep(0.05)
    release.set()
    holder.join(5)
    recorder.join(5)
    assert errors == []
    assert sorted(url for _, url in recorded(coverage)) == [server + "/pets", server + "/pets/1"]


# ------------------------------------------------------------------------------------ fastapi


@pytest.mark.filterwarnings("ignore:Using `httpx` with `starlette.testclient` is deprecated")
def test_fastapi_test_client_records_once_per_request():
    fastapi = pytest.importorskip("fastapi", reason="FastAPI is not installed")
    from fastapi.testclient import TestClient

    app = fastapi.FastAPI()

    @app.get("/pets/{pet_id}")
    def get_pet(pet_id: int):
        return {"id": pet_id}

    coverage = new_map()
    client = coverage.httpx.track_client(TestClient(app))
    assert client.get("/pets/3").json() == {"id": 3}
    assert client.get("/pets/4").json() == {"id": 4}
    entries = qt.buffered(coverage)
    assert [e["url"] for e in entries] == ["http://testserver/pets/3", "http://testserver/pets/4"]
    assert json.loads(entries[0]["response"]["body"]) == {"id": 3}


# ------------------------------------------------------------------------------- internal faults

# GET /pets with a `limit` and GET /pets/{id}, on any host. The tests take the slot of `limit`'s
# maximum out of the loaded map, so that every request sending a `limit` meets the internal fault
# of an event without its slot.
FAULTY = {
    "openapi": "3.0.3",
    "info": {"title": "Pets", "version": "1.0"},
    "paths": {
        "/pets": {"get": {
            "parameters": [{"name": "limit", "in": "query",
                            "schema": {"type": "integer", "maximum": 100}}],
            "responses": {"200": {"description": "ok"}}}},
        "/pets/{id}": {"get": {
            "parameters": [{"name": "id", "in": "path", "required": True,
                            "schema": {"type": "string", "maxLength": 2}}],
            "responses": {"200": {"description": "ok"}}}},
    },
}
FAULT = ('query parameter "limit": a recorded value met an internal error and was not counted: '
         "Coverage entry missing for: /maximum")


def tracked_get(kind, coverage, server, django_setup):
    """`get(path)` through a client of `kind` that `coverage` tracks."""
    if kind == "requests":
        session = coverage.requests.track_session(requests.Session())
        return lambda path: session.get(server + path)
    if kind == "httpx":
        client = coverage.httpx.track_client(httpx.Client(transport=httpx.MockTransport(pets_app)))
        return lambda path: client.get("https://pets.example" + path)
    if kind == "flask":
        return coverage.flask.track_client(make_flask_app().test_client()).get
    return coverage.django.track_client(django_setup.Client()).get


@pytest.mark.parametrize("kind", ["requests", "httpx", "flask", "django"])
def test_an_internal_fault_of_one_exchange_keeps_the_others_and_the_reports(
        kind, server, django_setup, tmp_path):
    coverage = qt.CoverageMap.from_dict(FAULTY)
    assert qt.forget_slot(coverage, "/maximum") == 1
    get = tracked_get(kind, coverage, server, django_setup)
    get("/pets/1")
    get("/pets?limit=3")  # goes through, as a call whose recording fails must
    get("/pets?limit=4")
    get("/pets/123")
    listing = coverage.operation_report("GET", "/pets")
    pet = coverage.operation_report("GET", "/pets/{id}")
    assert listing["hits"] == 2 and listing["parameters"][0]["hits"] == 0
    # What the spoilt readings counted before the fault is taken back.
    assert all(k.get("valid", 0) + k.get("invalid", 0) == 0
               for k in listing["parameters"][0]["keywords"])
    assert pet["hits"] == 2 and pet["parameters"][0]["hits"] == 2
    # Listed once, whatever the number of readings it spoilt; and every report is written.
    assert coverage.build_json_report()["problems"] == [{"location": "GET /pets", "message": FAULT}]
    coverage.save_html_report(output_file=str(tmp_path / "coverage.html"))
    assert "Coverage entry missing for: /maximum" in coverage.generate_markdown_report()
    assert "Coverage entry missing for: /maximum" in coverage.generate_text_report(width=200)
