"""Internal errors raised inside the awaitables of the async integrations reach Python.

An allocation that fails while an awaitable records (a body too large to copy) must become
MemoryError at the awaiting code, whichever way the awaitable is stepped: `__next__`, `send`,
`throw`, or the interpreter's own send slot under `await`. The checks run in a child process,
because a C++ exception that escapes an entry point ends the process, and the hook awaitable's
case needs an address-space limit there.
"""

import subprocess
import sys
import textwrap

import pytest

from sanitizers import sanitized

pytest.importorskip("django")

SCRIPT = textwrap.dedent(
    r'''
    import asyncio
    import datetime
    import resource

    import django
    from django.conf import settings

    settings.configure(ALLOWED_HOSTS=["testserver"], SECRET_KEY="test-only")
    django.setup()
    from django.test import AsyncClient

    from quorvela_velunda import CoverageMap

    DOC = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}, "paths": {}}


    class Steps:
        """A coroutine stand-in: yields once to the event loop, then returns `answer`."""

        def __init__(self, answer):
            self.answer, self.started = answer, False

        def send(self, value):
            if not self.started:
                self.started = True
                return None
            raise StopIteration(self.answer)

        def throw(self, *exc):
            raise StopIteration(self.answer)


    def drive(way, awaitable):
        """Steps `awaitable` to its end one way; the name of what it raised."""
        try:
            if way == "await":
                async def main():
                    return await awaitable
                asyncio.run(main())
            else:
                next(awaitable)
                if way == "next":
                    next(awaitable)
                elif way == "send":
                    awaitable.send(None)
                else:
                    awaitable.throw(ValueError("thrown in"))
        except BaseException as error:
            return type(error).__name__
        return "nothing"


    WAYS = ["next", "send", "throw", "await"]

    # The Django call awaitable: a response whose content reports 2**61 bytes.
    class Huge:
        def __len__(self):
            return 2**61

        def __getitem__(self, index):
            return 0


    class DjangoRequest:
        method = "GET"
        path = "/pets"
        META = {"QUERY_STRING": ""}
        body = b""


    class DjangoResponse:
        status_code = 200
        streaming = False
        content = Huge()
        headers = {}
        asgi_request = DjangoRequest()


    for way in WAYS:
        coverage = CoverageMap.from_dict(DOC)
        client = AsyncClient()
        client.request = lambda **kwargs: Steps(DjangoResponse())
        coverage.django.track_client(client)
        print("call", way, drive(way, client.request()))

    # The httpx hook awaitable: a body that a buffering map, which keeps a copy of every exchange,
    # cannot copy within the address-space limit.
    BIG = bytes(256 * 2**20)


    class HttpxRequest:
        method = "GET"
        url = "https://pets.example/v1/pets"
        headers = {}
        content = b""

        def read(self):
            return b""


    class HttpxResponse:
        status_code = 200
        headers = {}
        content = BIG
        is_closed = True
        elapsed = datetime.timedelta(seconds=1)
        request = HttpxRequest()

        def aread(self):
            return Steps(BIG)


    type(CoverageMap.from_dict(DOC).httpx.async_response_hook()(HttpxResponse()))
    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + 64 * 2**20, resource.RLIM_INFINITY))
    hook = CoverageMap.from_dict(DOC, buffering=True).httpx.async_response_hook()
    for way in WAYS:
        awaitable = hook(HttpxResponse())
        outcome = drive(way, awaitable)
        # Failed, the awaitable is finished: a further step completes at once.
        after = drive("next", awaitable)
        print("hook", way, outcome, after)
    '''
)


@pytest.mark.skipif(sys.platform != "linux", reason="needs /proc and an address-space limit")
@pytest.mark.skipif(sys.platform == "linux" and sanitized(),
                    reason="the sanitizers' allocator reports the refused allocation as its own error")
def test_internal_errors_in_async_steps_raise_memory_error():
    child = subprocess.run(
        [sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "call next MemoryError",
        "call send MemoryError",
        "call throw MemoryError",
        "call await MemoryError",
        "hook next MemoryError StopIteration",
        "hook send MemoryError StopIteration",
        "hook throw MemoryError StopIteration",
        "hook await MemoryError StopIteration",
    ]
