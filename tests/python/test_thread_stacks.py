"""What a small thread asks of the process: a document loads from a file or a URL in the smallest
threads Python starts, a record in a small thread fits an address-space limit a little above what
the process maps, a thread that recorded deep bodies keeps little memory for it, and a map is
dropped in a small thread whose every allocation fails. Each in a child process, so that a crash
or a limit fails the test instead of ending the run."""

import shutil
import sys

import pytest

import children
from sanitizers import sanitized

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="needs /proc and RLIMIT_AS")

# The child's opening: the module, a thread runner and a document builder.
PRELUDE = """
import http.server, json, resource, sys, tempfile, threading, types
from quorvela_velunda import CoverageMap

REF = "#/components/schemas/"

def on_thread(kib, fn):
    out = {}
    def run():
        try:
            out["result"] = fn()
        except BaseException as e:
            out["result"] = repr(e)[:200]
    if kib == 0:
        run()
    else:
        threading.stack_size(kib * 1024)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    return out.get("result")

from documents import body_document as document, body_exchange as exchange

def figures(coverage):
    report = coverage.build_json_report()
    return sorted((k["schema_path"], k.get("valid", 0), k.get("invalid", 0))
                  for op in report["operations"] for p in op.get("parameters", [])
                  for k in p["keywords"])
"""


def run_child(code, *args, env=None):
    return children.run_child(PRELUDE, code, *args, env=env)


# Loads a 100-byte document from a JSON file, a YAML file and a loopback URL in a thread of the
# size given.
LOAD = """
kib = int(sys.argv[1])
text = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {}}
paths = {}
for kind, content in [("json", json.dumps(text)),
                      ("yaml", "openapi: 3.1.0\\ninfo: {title: t, version: '1'}\\npaths: {}\\n")]:
    paths[kind] = tempfile.mktemp(suffix="." + kind)
    with open(paths[kind], "w") as f:
        f.write(content)

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps(text).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/api.json"
loaded = {kind: on_thread(kib, lambda: type(CoverageMap.from_path(path)).__name__)
          for kind, path in paths.items()}
loaded["url"] = on_thread(kib, lambda: type(CoverageMap.from_url(url)).__name__)
print(json.dumps(loaded))
"""


@pytest.mark.parametrize("kib", [32, 64])
def test_a_document_loads_in_the_smallest_threads(kib):
    # Nothing the caller's frame holds before the first check may take a few KiB: the file reader
    # held 64 KiB, past the end of these threads.
    assert run_child(LOAD, kib) == {"json": "CoverageMap", "yaml": "CoverageMap",
                                    "url": "CoverageMap"}


# Records {"x": 1} in a thread of the size given (0: this thread) once the address space is
# limited to what the process maps plus 6 MiB, and prints the figures or the exception.
RECORD_UNDER_A_LIMIT = """
kib = int(sys.argv[1])
coverage = CoverageMap.from_dict(document(
    {"A": {"type": "object", "properties": {"x": {"type": "integer"}}}}, {"$ref": REF + "A"}))
with open("/proc/self/statm") as statm:
    mapped = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + (6 << 20), resource.RLIM_INFINITY))
error = on_thread(kib, lambda: coverage.record(*exchange({"x": 1})))
print(json.dumps({"error": error, "figures": figures(coverage)}))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers' runtime maps past a 6 MiB limit")
def test_a_record_in_a_small_thread_fits_a_tight_address_space_limit():
    # A switch maps about what its work needs: a 16 MiB segment did not fit.
    expected = run_child(RECORD_UNDER_A_LIMIT, 0)
    assert expected["error"] is None and expected["figures"]
    for kib in (64, 128):
        assert run_child(RECORD_UNDER_A_LIMIT, kib) == expected, kib


# In a 128 KiB thread: the resident memory after two shallow records, after one record of a body
# checked through 2,000 nested reference runs (100 levels, 20 references a level), and after
# 1,000 more, in KiB.
DEEP_RECORDS = """
hops = 20
schemas = {f"H{i}": {"$ref": REF + f"H{i + 1}"} for i in range(hops - 1)}
schemas[f"H{hops - 1}"] = {"anyOf": [{"type": "integer"},
                                     {"type": "array", "items": {"$ref": REF + "H0"}}]}
coverage = CoverageMap.from_dict(document(schemas, {"$ref": REF + "H0"}))
deep = 1
for _ in range(100):
    deep = [deep]
coverage.record(*exchange(deep))  # caches and the allocator warm, in this thread

def resident():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))

def records():
    coverage.record(*exchange(1))
    coverage.record(*exchange([[1]]))
    sizes = [resident()]
    coverage.record(*exchange(deep))
    sizes.append(resident())
    for _ in range(1000):
        coverage.record(*exchange(deep))
    sizes.append(resident())
    return sizes

sizes = on_thread(128, records)
print(json.dumps({"sizes": sizes, "problems": coverage.build_json_report().get("problems", [])}))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers keep freed memory in quarantine")
def test_a_thread_keeps_little_memory_after_deep_records():
    # The record chains two segments, and the thread keeps both for the next, with the pages
    # its work left on each (about 650 KiB here), as the main thread keeps the pages its stack
    # touched: no more than the 512 KiB each keeps above the line its pages below are given back
    # from, and 1,000 more records keep nothing more (a 16 MiB segment kept all it touched, and
    # a thread that kept only one faulted the other's pages in again at every record).
    out = run_child(DEEP_RECORDS)
    assert out["problems"] == []
    before, once, after = out["sizes"]
    assert once - before < 2 * 512 + 64, out["sizes"]
    assert after - once < 128, out["sizes"]


# A ring of n components beside the unevaluated keyword given (each holds the next through a oneOf
# branch; the other branch holds for d0 alone), loaded, recorded once and dropped in a thread of
# the size given (0: the main thread): the load problems and d0's oneOf figures.
RING_DROPPED = """
n, key, kib = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
if key == "unevaluatedProperties":
    other, body = (lambda i: {"required": [f"a{i}"]}), {"a0": 1}
else:
    other, body = (lambda i: {"minItems": i + 3}), [1, 2, 3]
schemas = {f"d{i}": {"oneOf": [{"$ref": REF + f"d{(i + 1) % n}", key: {}}, other(i)]}
           for i in range(n)}

def work():
    coverage = CoverageMap.from_dict(document(schemas, {"$ref": REF + "d0"}))
    coverage.record(*exchange(body))
    report = coverage.build_json_report()
    del coverage
    return {"problems": [p["message"] for p in report.get("problems", [])],
            "oneOf": [k for op in report["operations"] for p in op.get("parameters", [])
                      for k in p["keywords"] if k["schema_path"].endswith("/d0/oneOf")]}

print(json.dumps(on_thread(kib, work)))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers' frames take several times the stack")
@pytest.mark.parametrize("key", ["unevaluatedProperties", "unevaluatedItems"])
def test_the_deepest_ring_of_unevaluated_keywords_is_dropped_in_the_smallest_threads(key):
    # 255 components nest the keywords' trees as deep as the compiler allows (256 nest past it);
    # freeing them took a few frames a level, past the end of a 32 KiB thread.
    in_main = run_child(RING_DROPPED, 255, key, 0)
    assert in_main["problems"] == [] and in_main["oneOf"], in_main
    assert run_child(RING_DROPPED, 255, key, 32) == in_main
    refused = run_child(RING_DROPPED, 256, key, 32)
    assert [p.endswith("Schema nesting is deeper than 512 levels")
            for p in refused["problems"]] == [True], refused


# A ring of n components beside unevaluatedProperties, loaded, recorded and reported in a thread
# of the size given, then dropped there while every allocation of that thread is refused: what
# was refused.
DROPPED_REFUSING = """
import ctypes
n, kib = int(sys.argv[1]), int(sys.argv[2])
schemas = {f"d{i}": {"oneOf": [{"$ref": REF + f"d{(i + 1) % n}", "unevaluatedProperties": {}},
                               {"required": [f"a{i}"]}]} for i in range(n)}
allocator = ctypes.CDLL(None)

def work():
    coverage = CoverageMap.from_dict(document(schemas, {"$ref": REF + "d0"}))
    coverage.record(*exchange({"a0": 1}))
    coverage.build_json_report()
    coverage.generate_markdown_report()
    coverage.generate_html_report()
    allocator.refuse_allocations(1)
    del coverage
    allocator.refuse_allocations(0)
    return allocator.allocations_refused()

print(json.dumps(on_thread(kib, work)))
"""


@pytest.mark.skipif(sanitized(), reason="the sanitizers' runtime must be the first allocator loaded")
@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler for the allocator")
def test_a_map_is_dropped_while_every_allocation_fails(tmp_path):
    # Freeing allocated nothing only while nothing went wrong: a router's teardown threw
    # std::bad_alloc inside its destructor (the process aborted), and the nodes of a long ring,
    # handed over to a list that could not grow, were freed in place, a frame a level, past the
    # end of a 32 KiB thread.
    library = children.build_allocator(tmp_path)
    for n, kib in [(16, 32), (16, 8192), (127, 32), (127, 8192)]:
        assert run_child(DROPPED_REFUSING, n, kib, env={"LD_PRELOAD": str(library)}) == 0, (n, kib)
