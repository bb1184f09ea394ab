"""Recording one body under schemas shaped to cost a verdict table: time and peak memory.

    PYTHONPATH=<module dirs> python bench/python/shapes_bench.py [--repeat R] [--levels 10,14,18,22]
        [--only NAME,...]

Each case runs in a fresh interpreter (so that its peak resident memory is its own) that builds
the map, then records the exchange R times into it and prints the best time and the growth of
the peak resident set over the recording, and the process's peak while recording (a case slower
than a second is timed once; one slower than --timeout is stopped). Linux only (/proc). Run it
with another build's module on the path to compare builds in one session.

--only takes case names or their beginnings (`--only cycle-anyOf,tree`); a word that names no case
stops the run with the list of cases.

Cases, each at every level count:
  restart   valid, no cycle: d_i = allOf [d_(i+1), {items: L_i}, d_(i+1)], 1,000 empty objects
  mesh      two interleaved cycles on the body -1, which a minimum refuses
  loop      the body's schema reaches itself; 800 integers, each through fanning definitions
            that end in a reference back to the first
  cycle-F   one cycle on the body "x" below fanning definitions of family F (allOf, anyOf, oneOf,
            not, if), which the leaf's type refuses
and, once each:
  tree-H    an ordinary recursive schema (allOf of a base and the children), a complete binary
            tree of height H (15: 1.2 MB, 17: 4.7 MB)
  chain-N   N objects, each through 20 levels of anyOf of two references (1,000,000: 17 MB)
  flat-1MB  a 1 MB body of 30,000 objects through a component of three properties
  askers-K  K definitions asking one component without references (T: items of integers) about
            the same 2,100 arrays of K integers
  pets-N    N pets under a base whose oneOf lists subtypes that extend it (a cycle on each pet)
  twice-N   N lines of an object that declares them in both branches of its allOf
  fanfail   2,100 arrays of 1,000 integers under 12 levels of allOf of two references down to
            {items: T, maxItems: 0}, which every array fails
  fanneg    an array of 40,000 integers, one negative, under 14 levels of allOf of two references
  chains    400 definitions each asking 12 chains of 250 references, on one value
  pets16-N  N pets {name, m0} under a oneOf of 16 subtypes, each allOf [a base whose oneOf lists
            them all, required its own marker m_i] (a set of 17 schemas on each pet; 670,000: 16 MB)
  pets16-plain-N  the same with subtypes extending a base without the oneOf: the same keywords,
            no cycle
  cascade-N p1..pN on the body -1, p_i: allOf [anyOf [p_(i+1), q], minimum 0], q: anyOf [pN..p1]
            (one set of N + 1 schemas, each of which refuses the body), asked as allOf
            [{properties: {zz: q}}, p1]
  wide-apart  11,000 objects of about 1 KiB, each tried against an anyOf of 1,024 references to
            distinct targets that require a member it lacks (each target reached by one reference)
  wide-apart-plain  the same body under items {type: object}
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from bench_runs import Failures, selection

CHILD = r"""
import json, sys, time, types
import quorvela


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024  # MB


with open(sys.argv[1]) as f:
    document = json.load(f)
with open(sys.argv[2], "rb") as f:
    body = f.read()
repeat = int(sys.argv[3])
coverage = quorvela.CoverageMap.from_dict(document)
request = types.SimpleNamespace(method="POST", url="http://api.test/v",
                                headers={"Content-Type": "application/json"}, body=body)
response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b"")
# The peak resident set of the recording alone: the high-water mark starts again here (ru_maxrss
# would carry the parent's size across exec).
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
best = float("inf")
for _ in range(repeat):
    start = time.perf_counter()
    coverage.record(request, response)
    best = min(best, time.perf_counter() - start)
    if best > 1:  # a slow case is timed once
        break
peak = status("VmHWM")
print(json.dumps({"seconds": best, "peak_mb": peak - before, "process_mb": peak}))
"""


def ref(name):
    return {"$ref": f"#/components/schemas/{name}"}


def document(schemas, top, version="3.0.3"):
    return {
        "openapi": version, "info": {"title": "shapes", "version": "1"},
        "paths": {"/v": {"post": {
            "requestBody": {"content": {"application/json": {"schema": ref(top)}}},
            "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": schemas},
    }


def restart(levels, items=1000):
    s = {}
    for i in range(levels):
        s[f"d{i}"] = {"allOf": [ref(f"d{i + 1}"), {"type": "array", "items": ref(f"L{i}")},
                                ref(f"d{i + 1}")]}
        s[f"L{i}"] = {"type": "object"}
    s[f"d{levels}"] = {"type": "array", "items": ref("L")}
    s["L"] = {"type": "object"}
    return document(s, "d0"), json.dumps([{}] * items)


def mesh(levels):
    s = {}
    for k in range(2):
        for i in range(levels):
            s[f"m{k}_{i}"] = {"allOf": [ref(f"m{k}_{i + 1}"), ref(f"m{1 - k}_{i + 1}")]}
        s[f"m{k}_{levels}"] = {"allOf": [ref(f"m{1 - k}_0"), {"type": "integer", "minimum": 0}]}
    return document(s, "m0_0"), "-1"


def loop(levels, items=800):
    s = {"root": {"allOf": [ref("f0"), ref("mid"), {"items": ref("p0")}]},
         "mid": {"allOf": [ref("root")]}, "f11": True}
    for i in range(11):
        s[f"f{i}"] = {"allOf": [ref(f"f{i + 1}"), ref(f"f{i + 1}")]}
    for i in range(levels):
        s[f"p{i}"] = {"allOf": [ref(f"p{i + 1}"), ref(f"p{i + 1}")]}
    s[f"p{levels}"] = {"allOf": [ref("p0")], "type": "integer"}
    return document(s, "root", "3.1.0"), json.dumps(list(range(items)))


def cycle(family, levels):
    s = {}
    for i in range(levels):
        n = ref(f"d{i + 1}")
        if family == "not":
            s[f"d{i}"] = {"allOf": [{"not": {"not": n}}, {"not": {"not": n}}]}
        elif family == "if":
            s[f"d{i}"] = {"if": n, "then": n, "else": n}
        else:
            s[f"d{i}"] = {family: [n, n]}
    s[f"d{levels}"] = {"allOf": [ref("d0")], "type": "integer"}
    return document(s, "d0", "3.1.0"), '"x"'


def tree(height):
    children = {"type": "array", "items": ref("Node")}
    s = {"Node": {"allOf": [ref("NodeBase"), {"type": "object",
                                              "properties": {"children": children}}]},
         "NodeBase": {"type": "object", "required": ["id"],
                      "properties": {"id": {"type": "integer"}, "children": children}}}
    make = lambda d: {"id": d} if d == 0 else {"id": d, "children": [make(d - 1), make(d - 1)]}
    return document(s, "Node"), json.dumps(make(height))


def chain(items, levels=20):
    s = {f"f{i}": {"anyOf": [ref(f"f{i + 1}")] * 2} for i in range(levels)}
    s[f"f{levels}"] = {"type": "object", "required": ["a"],
                       "properties": {"a": {"type": "integer", "minimum": 0}}}
    s["list"] = {"type": "array", "items": ref("f0")}
    return document(s, "list"), "[" + ",".join('{"a": %d}' % (i % 7) for i in range(items)) + "]"


def flat(megabytes=1):
    s = {"Item": {"type": "object", "required": ["id", "name"],
                  "properties": {"id": {"type": "integer"}, "name": {"type": "string"},
                                 "tags": {"type": "array", "items": {"type": "string"}}}},
         "list": {"type": "array", "items": ref("Item")}}
    one = '{"id": 12345, "name": "a name of some length", "tags": ["red", "green"]}'
    count = megabytes * (1 << 20) // (len(one) + 1)
    return document(s, "list"), "[" + ",".join([one] * count) + "]"


def askers(k, arrays=2100):
    s = {"T": {"items": {"type": "integer", "minimum": 0}}}
    s.update({f"R{j}": {"items": ref("T"), "minItems": j % 3} for j in range(k)})
    s["top"] = {"allOf": [ref(f"R{j}") for j in range(k)]}
    return document(s, "top", "3.1.0"), json.dumps([[1] * k for _ in range(arrays)])


def pets(n):
    s = {"Pet": {"type": "object", "required": ["petType"],
                 "properties": {"petType": {"type": "string"}}, "oneOf": [ref("Cat"), ref("Dog")]},
         "Cat": {"allOf": [ref("Pet"), {"required": ["meow"]}]},
         "Dog": {"allOf": [ref("Pet"), {"required": ["bark"]}]},
         "list": {"type": "array", "items": ref("Pet")}}
    return document(s, "list", "3.1.0"), json.dumps([{"petType": "cat"}] * n)


def twice(n):
    lines = {"type": "array", "items": ref("Line")}
    s = {"Base": {"type": "object", "properties": {"lines": lines}},
         "Invoice": {"allOf": [ref("Base"), {"properties": {"lines": lines}}]},
         "Line": {"type": "object", "properties": {"sku": ref("Sku")}}, "Sku": {"type": "string"}}
    return document(s, "Invoice", "3.1.0"), json.dumps({"lines": [{"sku": "a"}] * n})


def fanning(levels, leaf, top_items):
    s = {"T": {"type": "integer", "minimum": 0}, f"d{levels}": leaf}
    for i in range(levels):
        s[f"d{i}"] = {"allOf": [ref(f"d{i + 1}"), ref(f"d{i + 1}")]}
    s["top"] = {"items": ref("d0")} if top_items else ref("d0")
    return s


def fanfail():
    s = fanning(12, {"items": ref("T"), "maxItems": 0}, True)
    return document(s, "top", "3.1.0"), json.dumps([[1] * 1000 for _ in range(2100)])


def fanneg():
    s = fanning(14, {"items": ref("T")}, False)
    return document(s, "top", "3.1.0"), json.dumps([5] * 39999 + [-1])


def chains(definitions=400, count=12, length=250):
    s = {}
    for c in range(count):
        for i in range(length):
            s[f"c{c}_{i}"] = ref(f"c{c}_{i + 1}")
        s[f"c{c}_{length}"] = {"type": "integer"}
    for j in range(definitions):
        s[f"D{j}"] = {"allOf": [ref(f"c{(c + j) % count}_0") for c in range(count)]}
    s["top"] = {"allOf": [ref(f"D{j}") for j in range(definitions)]}
    return document(s, "top", "3.1.0"), "7"


def pets16(n, cycle=True, subtypes=16):
    names = [f"S{i}" for i in range(subtypes)]
    s = {"base": {"type": "object", "oneOf": [ref(name) for name in names]},
         "plain": {"type": "object"},
         "list": {"type": "array", "items": {"oneOf": [ref(name) for name in names]}}}
    for i, name in enumerate(names):
        s[name] = {"allOf": [ref("base" if cycle else "plain"), {"required": [f"m{i}"]}]}
    return document(s, "list", "3.1.0"), "[" + ",".join(['{"name": "rex", "m0": 1}'] * n) + "]"


def cascade(n):
    s = {}
    for i in range(1, n + 1):
        either = ([ref(f"p{i + 1}")] if i < n else []) + [ref("q")]
        s[f"p{i}"] = {"allOf": [{"anyOf": either}, {"minimum": 0}]}
    s["q"] = {"anyOf": [ref(f"p{i}") for i in range(n, 0, -1)]}
    # q first, so that the compiler meets pN first and nests no deeper than the document's bound
    s["top"] = {"allOf": [{"properties": {"zz": ref("q")}}, ref("p1")]}
    return document(s, "top", "3.1.0"), "-1"


def wide_apart(plain=False, width=1024, items=11000):
    s = {f"t{i}": {"type": "object", "required": [f"k{i}"]} for i in range(width)}
    s["list"] = {"type": "array", "items": {"type": "object"} if plain else
                 {"anyOf": [ref(f"t{i}") for i in range(width)]}}
    pad = "x" * 1000
    return document(s, "list"), "[" + ",".join('{"a": %d, "pad": "%s"}' % (i, pad)
                                               for i in range(items)) + "]"


def cases(levels):
    for n in levels:
        yield f"restart-{n}", lambda n=n: restart(n)
        yield f"mesh-{n}", lambda n=n: mesh(n)
        yield f"loop-{n}", lambda n=n: loop(n)
        for family in ("allOf", "anyOf", "oneOf", "not", "if"):
            yield f"cycle-{family}-{n}", lambda family=family, n=n: cycle(family, n)
    yield "tree-15", lambda: tree(15)
    yield "tree-17", lambda: tree(17)
    yield "chain-1000000", lambda: chain(1_000_000)
    yield "flat-1MB", lambda: flat(1)
    yield "askers-256", lambda: askers(256)
    yield "askers-1024", lambda: askers(1024)
    yield "pets-5000", lambda: pets(5000)
    yield "twice-2000", lambda: twice(2000)
    yield "fanfail", fanfail
    yield "fanneg", fanneg
    yield "chains", chains
    yield "pets16-670000", lambda: pets16(670_000)
    yield "pets16-plain-670000", lambda: pets16(670_000, cycle=False)
    yield "cascade-400", lambda: cascade(400)
    yield "cascade-3200", lambda: cascade(3200)
    yield "wide-apart", lambda: wide_apart()
    yield "wide-apart-plain", lambda: wide_apart(plain=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--levels", default="10,14,18,22")
    parser.add_argument("--only", default="")
    parser.add_argument("--timeout", type=float, default=120, help="seconds per case")
    args = parser.parse_args()
    levels = [int(n) for n in args.levels.split(",")]
    take = selection(parser, "--only", args.only, [name for name, _ in cases(levels)])
    failures = Failures(at_once=False)  # its row says so
    for name, build in cases(levels):
        if not take(name):
            continue
        doc, body = build()
        with tempfile.TemporaryDirectory() as tmp:
            doc_path, body_path = os.path.join(tmp, "doc.json"), os.path.join(tmp, "body.json")
            with open(doc_path, "w") as f:
                json.dump(doc, f)
            with open(body_path, "w") as f:
                f.write(body)
            del doc, body
            try:
                result = subprocess.run(
                    [sys.executable, "-c", CHILD, doc_path, body_path, str(args.repeat)],
                    capture_output=True, text=True, env=os.environ, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                print(f"{name:>20}  over {args.timeout:.0f} s", flush=True)
                continue
        if not failures.of_process(name, result):
            print(f"{name:>20}  failed: {result.stderr.strip().splitlines()[-1:]}", flush=True)
            continue
        out = json.loads(result.stdout)
        print(f"{name:>20}  {out['seconds'] * 1000:10.2f} ms  peak +{out['peak_mb']:8.1f} MB"
              f"  (process {out['process_mb']:.0f} MB)", flush=True)
    failures.exit()


if __name__ == "__main__":
    main()
