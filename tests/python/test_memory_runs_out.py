"""When memory runs out in a process's first map: every allocation of a load, a record, a report and
a drop made to fail in turn, and a first load under an address-space limit a few MiB above what
the process maps, in a small thread and in the main thread, deep enough that the main thread's
stack would have to grow. Each ends in an answer or MemoryError, never in the end of the process.
Each in a child process, so that a crash fails the test instead of ending the run."""

import shutil
import sys

import pytest

import children
from sanitizers import sanitized

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="needs fork, /proc and RLIMIT_AS")

PRELUDE = """
import json, os, resource, sys, threading
from quorvela_velunda import CoverageMap
from documents import body_document as document, body_exchange as exchange
REF = "#/components/schemas/"

def ring(n):
    # Each component anyOf its next two, each reference beside unevaluatedProperties.
    return {f"d{i}": {"anyOf": [{"$ref": REF + f"d{(i + k) % n}", "unevaluatedProperties": {}}
                                for k in (1, 2)]} for i in range(n)}

def chain(n):
    schemas = {f"d{i}": {"$ref": REF + f"d{i + 1}"} for i in range(n)}
    schemas[f"d{n}"] = {"type": "object", "properties": {"a": {"type": "integer"}}}
    return schemas

def limit_address_space(mib):
    with open("/proc/self/maps") as maps:
        spans = [line.split()[0].split("-") for line in maps]
    mapped = sum(int(high, 16) - int(low, 16) for low, high in spans)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (mib << 20), resource.RLIM_INFINITY))

def every_budget(child):
    # For each budget from 0 until one lets the child through, a child forked from this process
    # exits with what child(budget) returns (0 through, 3 MemoryError, 4 anything else): how many
    # raised MemoryError, the budget that let it through and the children that ended otherwise.
    refused, ended = 0, []
    for budget in range(100000):
        pid = os.fork()
        if pid == 0:
            try:
                code = child(budget)
            except BaseException:
                code = 4
            os._exit(code)
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
            break
        if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 3:
            refused += 1
        else:
            ended.append([budget, status])
    return refused, budget, ended
"""


def run_child(code, *args, env=None):
    return children.run_child(PRELUDE, code, *args, env=env)


# Tests whose children run with the allocator of children.build_allocator preloaded.
def with_own_allocator(test):
    test = pytest.mark.skipif(shutil.which("cc") is None,
                              reason="needs a C compiler for the allocator")(test)
    return pytest.mark.skipif(
        sanitized(), reason="the sanitizers' runtime must be the first allocator loaded")(test)


def run_with_own_allocator(tmp_path, code, *args):
    library = children.build_allocator(tmp_path)
    return run_child(code, *args, env={"LD_PRELOAD": str(library)})


# For each budget from 0 until one lets the whole life through, a child forked from this process
# (which has only imported the module, so that every table built at first use is built in the
# child) loads a small document, records an exchange, builds a report and drops the map with that
# many allocations allowed. Prints how many children raised MemoryError and those that ended
# otherwise.
EVERY_ALLOCATION_FAILS = """
import ctypes
allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
doc = document({"A": {"type": "object", "properties": {"a": {"type": "integer", "minimum": 0}}}},
               {"$ref": REF + "A"})
request, response = exchange({"a": -1})

def life():
    coverage = CoverageMap.from_dict(doc)
    coverage.record(request, response)
    coverage.build_json_report()
    del coverage

def one_life(budget):
    try:
        allocator.allocations_after(budget)
        life()
        code = 0
    except MemoryError:
        code = 3
    except BaseException:
        code = 4
    allocator.allocations_after(-1)
    return code

refused, _, ended = every_budget(one_life)
print(json.dumps({"refused": refused, "ended": ended}))
"""


@with_own_allocator
def test_every_allocation_of_a_first_maps_life_fails_in_turn(tmp_path):
    # The list of borrow flags was made at the first map's flag, under noexcept, and the
    # module's block of thread-locals at the load's first deep step: the process ended where
    # either allocation failed.
    outcome = run_with_own_allocator(tmp_path, EVERY_ALLOCATION_FAILS)
    assert outcome["ended"] == [] and outcome["refused"] > 100, outcome


# A new thread's first call into the module, in a child forked for each budget from 0 until one
# lets the call through, with that many allocations of the thread allowed: the record of a body
# that both regular-expression engines check (the automaton engine keeps thread-locals of its
# own), or the drop of the map's last reference. Prints how many children raised MemoryError, the
# budget that let the call through and the children that ended otherwise.
FIRST_CALL_OF_A_THREAD = """
import ctypes
allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
op = sys.argv[1]
doc = document({"A": {"type": "object", "properties": {
    "a": {"type": "string", "pattern": "^[a-z]+$"},
    "b": {"type": "string", "pattern": "^(?=x)x+$"}}}}, {"$ref": REF + "A"})
request, response = exchange({"a": "abc", "b": "xx"})
box = [CoverageMap.from_dict(doc)]

def first_call(budget, out):
    try:
        allocator.allocations_after(budget)
        if op == "record":
            box[0].record(request, response)
        else:
            box.pop()
        allocator.allocations_after(-1)
        out.append(0)
    except MemoryError:
        allocator.allocations_after(-1)
        out.append(3)

def in_a_new_thread(budget):
    out = []
    worker = threading.Thread(target=first_call, args=(budget, out))
    worker.start()
    worker.join()
    return out[0] if out else 4

refused, through, ended = every_budget(in_a_new_thread)
print(json.dumps({"refused": refused, "through": through, "ended": ended}))
"""


@with_own_allocator
@pytest.mark.parametrize("op", ["record", "drop"])
def test_a_threads_first_call_under_failing_allocations(tmp_path, op):
    # The C library made the thread's blocks of the module's thread-locals and of the C++
    # runtime's at their first use, and ended the process ("cannot allocate memory for
    # thread-local data") where it could not allocate them.
    outcome = run_with_own_allocator(tmp_path, FIRST_CALL_OF_A_THREAD, op)
    assert outcome["ended"] == [], outcome
    if op == "record":
        assert outcome["refused"] == outcome["through"] > 0, outcome
    else:
        assert outcome["through"] == 0, outcome


def test_the_modules_thread_locals_fit_the_static_room_the_loader_keeps():
    # The module's own thread-locals take the initial-exec model, so the loader places them at
    # import in the room it keeps in every thread's static block for libraries loaded later (some
    # 1.5 KiB with glibc, shared by every such library, the test-only module among them): past it
    # the import fails ("cannot allocate memory in static TLS block").
    import struct
    import quorvela_velunda
    with open(quorvela_velunda.__file__, "rb") as f:
        elf = f.read(64)
        if elf[:6] != b"\x7fELF\x02\x01":
            pytest.skip("reads 64-bit little-endian ELF only")
        phoff, = struct.unpack_from("<Q", elf, 32)
        phentsize, phnum = struct.unpack_from("<HH", elf, 54)
        f.seek(phoff)
        headers = f.read(phentsize * phnum)
    sizes = [struct.unpack_from("<Q", headers, i * phentsize + 40)[0]
             for i in range(phnum) if struct.unpack_from("<I", headers, i * phentsize)[0] == 7]
    assert sum(sizes) <= 512, sizes


# The process's first map (a ring of 127), built in a thread of the size given (0: this thread)
# once the address space is limited to what the process maps plus the MiB given: the outcome.
FIRST_MAP_UNDER_A_LIMIT = """
kib, mib = int(sys.argv[1]), int(sys.argv[2])
doc = document(ring(127), {"$ref": REF + "d0"})
out = []
def work():
    try:
        CoverageMap.from_dict(doc).record(*exchange({"c": 1}))
        out.append("loaded")
    except MemoryError:
        out.append("MemoryError")
limit_address_space(mib)
if kib:
    threading.stack_size(kib * 1024)
    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
else:
    work()
print(json.dumps(out))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers' runtime maps past a few MiB of limit")
@pytest.mark.parametrize("kib,mib", [(64, 4), (64, 8), (128, 8), (0, 8)])
def test_the_first_map_under_an_address_space_limit(kib, mib):
    # The shared root location was built at its first use under noexcept: where that could not
    # allocate, the process ended.
    assert run_child(FIRST_MAP_UNDER_A_LIMIT, kib, mib) in (["loaded"], ["MemoryError"])


# A first load in the main thread, under an address-space limit of what the process maps plus the
# MiB given: the outcome.
DEEP_LOAD_UNDER_A_LIMIT = """
shape, mib = sys.argv[1], int(sys.argv[2])
doc = document(ring(255) if shape == "ring" else chain(2000), {"$ref": REF + "d0"})
limit_address_space(mib)
try:
    CoverageMap.from_dict(doc)
    print(json.dumps("loaded"))
except MemoryError:
    print(json.dumps("MemoryError"))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers' runtime maps past a few MiB of limit")
@pytest.mark.parametrize("shape", ["ring", "chain"])
def test_a_deep_first_load_in_the_main_thread_under_an_address_space_limit(shape):
    # The compile's recursion grew the main thread's stack, which the kernel refuses to grow
    # past the limit: the process ended with a signal.
    outcomes = [run_child(DEEP_LOAD_UNDER_A_LIMIT, shape, mib) for mib in range(1, 7)]
    assert set(outcomes) <= {"loaded", "MemoryError"}, outcomes
    assert outcomes[0] == "MemoryError", outcomes


# Loads of a ring of 127 that run out of memory at allocations spread over a whole load, one after
# another on this thread; then, with memory again, the problems of that document and of a small one
# with a single unevaluatedProperties, loaded on this thread and on a fresh one.
LOADS_AFTER_FAILED_LOADS = """
import ctypes
allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long
documents = [document(ring(127), {"$ref": REF + "d0"}),
             document({}, {"properties": {"a": {"type": "integer"}}, "unevaluatedProperties": False})]

def problems(doc):
    return json.loads(CoverageMap.from_dict(doc).generate_json_report()).get("problems")

large = 1 << 40
allocator.allocations_after(large)
CoverageMap.from_dict(documents[0])
used = large - allocator.allocations_left()
allocator.allocations_after(-1)
failed = 0
for budget in range(0, used, max(1, used // 60)):
    allocator.allocations_after(budget)
    try:
        CoverageMap.from_dict(documents[0])
    except MemoryError:
        failed += 1
    finally:
        allocator.allocations_after(-1)
here = [problems(doc) for doc in documents]
fresh = []
worker = threading.Thread(target=lambda: fresh.extend(problems(doc) for doc in documents))
worker.start()
worker.join()
print(json.dumps({"failed": failed, "here": here, "fresh": fresh}))
"""


@with_own_allocator
def test_a_load_after_failed_loads_answers_as_on_a_fresh_thread(tmp_path):
    # A load that failed inside the trees of its unevaluated keywords left the thread's nesting of
    # those trees as deep as it had gone: a few such failures later, every load on the thread of a
    # document whose unevaluated keywords nest had the problem that they nest too deep, and its
    # body was left out.
    outcome = run_with_own_allocator(tmp_path, LOADS_AFTER_FAILED_LOADS)
    assert outcome["here"] == outcome["fresh"] == [None, None], outcome
    # Loads failed in every part of the load, the trees' builds among them.
    assert outcome["failed"] > 30, outcome


# A thread's first record of a value checked against a pattern, under each budget spread over the
# allocations it makes (each budget in a thread of its own: the thread's regex search space is made
# at its first search); then, with memory again, the same thread records a long value whose search
# needs more stack than the regex engine's default. Prints the reports of those long values that
# differ from a fresh thread's.
SEARCH_AFTER_A_FAILED_SEARCH = """
import ctypes, re
allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long
doc = document({}, {"type": "object", "properties": {"s": {"type": "string", "pattern": "^(a|b)*$"}}})

def report(value, budget=None):
    # The report's text without its time of writing.
    coverage = CoverageMap.from_dict(doc)
    if budget is not None:
        allocator.allocations_after(budget)
        try:
            coverage.record(*exchange({"s": "ab"}))
        except MemoryError:
            pass
        finally:
            allocator.allocations_after(-1)
        coverage = CoverageMap.from_dict(doc)
    coverage.record(*exchange({"s": value}))
    return re.sub(r'"generated_at":"[^"]*"', "", coverage.generate_json_report())

def on_thread(work):
    out = []
    worker = threading.Thread(target=lambda: out.append(work()))
    worker.start()
    worker.join()
    return out[0]

def first_record_allocations():
    large = 1 << 40
    coverage = CoverageMap.from_dict(doc)
    allocator.allocations_after(large)
    coverage.record(*exchange({"s": "ab"}))
    used = large - allocator.allocations_left()
    allocator.allocations_after(-1)
    return used

used = on_thread(first_record_allocations)
long = "ab" * 20000
fresh = on_thread(lambda: report(long))
differ = [budget for budget in range(0, used + 1, max(1, used // 150))
          if on_thread(lambda: report(long, budget)) != fresh]
print(json.dumps({"used": used, "fresh": fresh, "differ": differ}))
"""


# Patterns whose Unicode properties ICU gives as sets of characters (a script, a script extension,
# a binary property, a general category set) and a format ICU checks, each beside a value it
# accepts. For each allocation of a first load and record of them, a child forked from this
# process (which has loaded and recorded plain patterns and formats, so that what is left to build
# is ICU's) has that one allocation fail and the rest succeed. Prints how many children raised
# MemoryError, those that ended otherwise, and the allocations whose failure left a keyword
# refusing its value.
ICU_RUNS_OUT = """
import ctypes
allocator = ctypes.CDLL(None)
allocator.one_allocation_fails_after.argtypes = [ctypes.c_long]
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long
FIELDS = {
    "script": ({"pattern": "^\\\\p{Script=Greek}+$"}, "αβγ"),
    "extension": ({"pattern": "^\\\\p{scx=Grek}+$"}, "αβγ"),
    "binary": ({"pattern": "^\\\\p{Alphabetic}+$"}, "abc"),
    "category": ({"pattern": "^\\\\p{LC}+$"}, "Ab"),
    "host": ({"format": "idn-hostname"}, "bücher.example"),
}
doc = document({}, {"type": "object", "properties": {
    name: {"type": "string", **schema} for name, (schema, _) in FIELDS.items()}})
request, response = exchange({name: value for name, (_, value) in FIELDS.items()})
plain = CoverageMap.from_dict(document({}, {"type": "object", "properties": {
    "a": {"type": "string", "pattern": "^a+$", "format": "hostname"}}}))
plain.record(*exchange({"a": "aa"}))
plain.generate_json_report()

def life():
    coverage = CoverageMap.from_dict(doc)
    coverage.record(request, response)
    return coverage

def refusing(coverage):
    report = json.loads(coverage.generate_json_report())
    counts = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0))
              for op in report["operations"] for p in op.get("parameters", [])
              for k in p.get("keywords", []) if k["schema_path"].endswith(("/pattern", "/format"))}
    assert len(counts) == len(FIELDS), counts
    return sorted(path for path, count in counts.items() if count != (1, 0))

def in_child(work):
    # The exit status of `work` run in a forked child (3: it raised MemoryError, 4: another
    # error), and the text it returned.
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            said, code = work(), 0
        except MemoryError:
            said, code = "", 3
        except BaseException as error:
            said, code = repr(error), 4
        os.write(write, said.encode())
        os._exit(code)
    os.close(write)
    with os.fdopen(read) as pipe:
        said = pipe.read()
    _, status = os.waitpid(pid, 0)
    return (os.WEXITSTATUS(status) if os.WIFEXITED(status) else -status), said

def counted():
    large = 1 << 40
    allocator.allocations_after(large)
    coverage = life()
    used = large - allocator.allocations_left()
    allocator.allocations_after(-1)
    return json.dumps([used, refusing(coverage)])

def one_fails(n):
    allocator.one_allocation_fails_after(n)
    try:
        coverage = life()
    finally:
        allocator.one_allocation_fails_after(-1)
    return json.dumps(refusing(coverage))

code, said = in_child(counted)
assert code == 0, (code, said)
used, refused_with_memory = json.loads(said)
assert refused_with_memory == [], refused_with_memory
refused, ended, refusing_after = 0, [], []
for n in range(used):
    code, said = in_child(lambda: one_fails(n))
    if code == 3:
        refused += 1
    elif code != 0:
        ended.append([n, code, said])
    elif json.loads(said):
        refusing_after.append([n, json.loads(said)])
print(json.dumps({"refused": refused, "ended": ended, "refusing": refusing_after}))
"""


@with_own_allocator
def test_a_search_after_a_failed_first_search_answers_as_on_a_fresh_thread(tmp_path):
    # The regex engine's stack for the thread, made at its first search, was asked for once: where
    # memory had run out then, every later search on the thread ran on the engine's small default
    # stack and gave up on values that a fresh thread matches.
    outcome = run_with_own_allocator(tmp_path, SEARCH_AFTER_A_FAILED_SEARCH)
    assert outcome["differ"] == [], outcome["differ"]
    # A fresh thread matches the long value: the pattern counts it valid.
    assert '"schema_path":"/properties/s/pattern","state":"partial","valid":1' in outcome["fresh"]


@with_own_allocator
def test_icu_running_out_of_memory_raises_instead_of_refusing_the_value(tmp_path):
    # ICU's sets of a property's characters came back empty, and its host name checks failed,
    # when an allocation of theirs failed: the pattern or the format refused the value.
    outcome = run_with_own_allocator(tmp_path, ICU_RUNS_OUT)
    assert outcome["ended"] == [] and outcome["refusing"] == [], outcome
    assert outcome["refused"] > 0, outcome


# A process's first tracking of a client of one kind, in a child forked for each budget: this
# process has made the map and the client, and nothing a tracking makes on first use (the plugin's
# class, the hook's, the wrappers' and the awaitables'), so each child makes them. With "after",
# every allocation after the budget fails, for each budget from 0 until one lets the tracking
# through; with "one", only the allocation after the budget fails, for each allocation the tracking
# makes (run with the interpreter's objects taken from malloc, so that theirs fail in turn too).
# Where the tracking raised MemoryError, the child checks that the client was left as it was,
# tracks it again with memory back, and then, as where the tracking went through, sends one request
# and reads the map: it must have counted it once. Prints, for each outcome, the budgets that ended
# in it.
FIRST_TRACKING = """
import asyncio, ctypes
allocator = ctypes.CDLL(None)
allocator.allocations_after.argtypes = [ctypes.c_long]
allocator.allocations_left.restype = ctypes.c_long
allocator.one_allocation_fails_after.argtypes = [ctypes.c_long]
kind, mode = sys.argv[1], sys.argv[2]
fail = allocator.allocations_after if mode == "after" else allocator.one_allocation_fails_after

def memory_back():
    allocator.allocations_after(-1)
    allocator.one_allocation_fails_after(-1)

doc = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
       "paths": {"/pets": {"get": {"responses": {"200": {"description": "ok"}}}}}}

if kind == "requests":
    import requests

    class Canned(requests.adapters.BaseAdapter):
        def send(self, request, **kwargs):
            response = requests.Response()
            response.status_code, response._content, response.request = 200, b"{}", request
            response.url = request.url
            return response

        def close(self):
            pass

    client = requests.Session()
    client.mount("https://", Canned())
    track = lambda coverage: coverage.requests.track_session(client)
    left = lambda: [type(hook).__name__ for hook in client.hooks["response"]]
    send = lambda: client.get("https://t/pets")
elif kind.startswith("httpx"):
    import httpx
    transport = httpx.MockTransport(lambda request: httpx.Response(200, json={}))
    if kind == "httpx":
        client = httpx.Client(transport=transport)
        send = lambda: client.get("https://t/pets")
    else:
        client = httpx.AsyncClient(transport=transport)
        send = lambda: asyncio.run(client.get("https://t/pets"))
    track = lambda coverage: coverage.httpx.track_client(client)
    left = lambda: ([type(hook).__name__ for hook in client.event_hooks["response"]],
                    "send" in vars(client))
else:
    if kind == "flask":
        import flask
        app = flask.Flask("pets")
        app.get("/pets")(lambda: flask.jsonify({}))
        client = app.test_client()
        track = lambda coverage: coverage.flask.track_client(client)
    else:
        import django
        from django.conf import settings
        from django.http import JsonResponse
        from django.urls import path
        urlpatterns = [path("pets", lambda request: JsonResponse({}))]
        settings.configure(ALLOWED_HOSTS=["testserver"], SECRET_KEY="t", ROOT_URLCONF=__name__)
        django.setup()
        import django.test
        client = django.test.Client() if kind == "django" else django.test.AsyncClient()
        track = lambda coverage: coverage.django.track_client(client)
    send = (lambda: asyncio.run(client.get("/pets"))) if kind == "django-async" else (
        lambda: client.get("/pets"))
    left = lambda: sorted((name, type(value).__name__) for name, value in vars(client).items()
                          if callable(value))

coverage = CoverageMap.from_dict(doc)

def first_tracking(budget):
    before = left()
    try:
        fail(budget)
        tracked = track(coverage)
        memory_back()
        outcome = "answer"
    except MemoryError:
        memory_back()
        if left() != before:
            return f"MemoryError, and the client changed: {before} -> {left()}"
        tracked, outcome = track(coverage), "MemoryError"
    if tracked is not client:
        return f"{outcome}, then tracked {tracked!r}"
    send()
    hits = [op["hits"] for op in json.loads(coverage.generate_json_report())["operations"]]
    return outcome if hits == [1] else f"{outcome}, then hits {hits}"

def in_child(budget, work=first_tracking):
    # What work(budget) returned in a forked child, or how the child ended.
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        said = "raised"
        try:
            os.close(read)
            said = work(budget)
        except BaseException as error:
            memory_back()
            said = f"raised {error!r}"
        finally:
            try:
                os.write(write, said.encode())
            finally:
                os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        said = pipe.read()
    _, status = os.waitpid(pid, 0)
    return said if status == 0 else f"ended with status {status}: {said}"

def allocations(work):
    # How many allocations `work` makes, with those of the calls that count them.
    large = 1 << 40
    allocator.allocations_after(large)
    work(coverage)
    used = large - allocator.allocations_left()
    memory_back()
    return str(used)

def tracking_allocations():
    # Those of the tracking alone: the counting calls' own are left out.
    return int(in_child(0, lambda _: allocations(track))) - int(
        in_child(0, lambda _: allocations(lambda coverage: None)))

outcomes = {}
budgets = range(100000) if mode == "after" else range(tracking_allocations())
for budget in budgets:
    said = in_child(budget)
    outcomes.setdefault(said, []).append(budget)
    if said == "answer" and mode == "after":
        break
print(json.dumps(outcomes))
"""

TRACKED_KINDS = {"requests": "requests", "httpx": "httpx", "httpx-async": "httpx",
                 "flask": "flask", "django": "django", "django-async": "django"}


@with_own_allocator
@pytest.mark.parametrize("mode", ["after", "one"])
@pytest.mark.parametrize("kind", list(TRACKED_KINDS))
def test_a_first_tracking_under_failing_allocations(tmp_path, kind, mode):
    # A class made on first use that could not be made raised the panic (which passes `except
    # Exception`); an httpx client whose `send` could not be wrapped kept the hook set before it
    # (tracked again, it was taken as tracked already, and its hooks read streamed bodies), and a
    # Flask client kept the wrappers set before the one that failed.
    pytest.importorskip(TRACKED_KINDS[kind])
    if mode == "one" and kind.endswith("async"):
        # Deviation: CPython 3.13.0 leaves a dict broken when an insertion into it runs out of
        # memory (PyDict_SetDefault, gh-109700), and making the awaitables' classes inserts their
        # methods so: the next class made in the process then ends it with a segmentation fault.
        pytest.skip("the interpreter breaks a dict when an insertion into it runs out of memory")
    library = children.build_allocator(tmp_path)
    env = {"LD_PRELOAD": str(library)}
    if mode == "one":
        env["PYTHONMALLOC"] = "malloc"
    outcomes = run_child(FIRST_TRACKING, kind, mode, env=env)
    assert set(outcomes) <= {"MemoryError", "answer"}, outcomes
    if mode == "after":
        assert outcomes["answer"] == [len(outcomes["MemoryError"])], outcomes
    else:
        assert len(outcomes["MemoryError"]) > 30, outcomes


# In a fresh interpreter, before the module is imported, the C library's list of fork handlers is
# filled (the allocator's fill_fork_handlers) and cannot grow; the module is then imported twice.
# Prints how many handlers filled the list and what each import did.
IMPORT_WITHOUT_ROOM_FOR_FORK_HANDLERS = """
import ctypes, json
allocator = ctypes.CDLL(None)
allocator.fill_fork_handlers.restype = ctypes.c_long
allocator.fork_handler_list_fails(1)
filled = allocator.fill_fork_handlers()
imports = []
for _ in range(2):
    try:
        import quorvela_velunda
        imports.append("imported")
    except MemoryError:
        imports.append("MemoryError")
print(json.dumps({"filled": filled, "imports": imports}))
"""


@with_own_allocator
def test_the_import_fails_where_no_fork_handler_can_be_registered(tmp_path):
    # A map's flag relies on the handlers that free it in a forked child, and cannot report that
    # they could not be registered: in a process without them, a child forked while another
    # thread holds a map would find it borrowed for ever. So the import registers them and fails
    # where it cannot, again at the next import; left to the first map's flag, the failure went
    # unseen and every map of the process was made without them. (Once glibc's list could not
    # grow, it has dropped every handler it held and refuses every later one: no later
    # registration makes up for it, the import's included.)
    library = children.build_allocator(tmp_path)
    outcome = children.run_child("", IMPORT_WITHOUT_ROOM_FOR_FORK_HANDLERS,
                                 env={"LD_PRELOAD": str(library)})
    assert outcome["filled"] >= 0, "the C library's list of fork handlers never had to grow"
    assert outcome["imports"] == ["MemoryError", "MemoryError"], outcome
