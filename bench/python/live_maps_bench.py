"""The heap that live maps keep: N maps of one document, one exchange recorded into each, all of
them alive at the end, beside other builds in the same run.

    python bench/python/live_maps_bench.py --python LABEL=PYTHON [--python LABEL=PYTHON ...]
        [--maps 1,10,20] [--properties 4000] [--shape strings|mixed] [--rounds 3] [--timeout 60]

Each PYTHON is a build's interpreter with its module installed (CHECKOUT/.venv/bin/python). The
document's one operation takes a JSON request body of P properties and answers 200 with no
content; the exchange sends every property. Its properties are strings (--shape strings, the
default) or, with --shape mixed, strings with a length bound, integers with a minimum, booleans
and enums in turn. Each figure comes from a fresh interpreter that builds the
document and the exchange, then N maps, recording the exchange once into each right after it is
built:

  heap MB       what the C++ heap holds once the N maps are built and have recorded, against
                before the first (glibc's mallinfo2: bytes in use in every arena plus mapped
                blocks; the interpreter's own objects live in its own arenas and count nothing)
  resident MB   the process's peak resident memory (VmHWM), the interpreter's own included

Of the rounds, each figure keeps its largest.
"""

import argparse
import json
import subprocess
import sys

CHILD = r"""
import ctypes, json, sys, types
import quorvela
SHAPE = sys.argv[3]

maps, properties = int(sys.argv[1]), int(sys.argv[2])

class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]

libc = ctypes.CDLL("libc.so.6")
libc.mallinfo2.restype = Mallinfo2

def heap():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

def schema(i):
    if SHAPE == "strings":
        return {"type": "string"}
    kind = i % 4
    if kind == 0:
        return {"type": "string", "maxLength": 64}
    if kind == 1:
        return {"type": "integer", "minimum": 0}
    if kind == 2:
        return {"type": "boolean"}
    return {"enum": ["red", "green", "blue"]}

def value(i):
    if SHAPE == "strings":
        return "text %d" % i
    return ["text %d" % i, i, i % 3 == 0, "green"][i % 4]

names = ["p%04d" % i for i in range(properties)]
document = {"openapi": "3.0.3", "info": {"title": "wide", "version": "1"}, "paths": {"/items": {
    "post": {"requestBody": {"content": {"application/json": {"schema": {
        "type": "object", "properties": {n: schema(i) for i, n in enumerate(names)}}}}},
             "responses": {"200": {"description": "ok"}}}}}}
request = types.SimpleNamespace(method="POST", url="http://api.test/items",
                                headers={"Content-Type": "application/json"},
                                body=json.dumps({n: value(i) for i, n in enumerate(names)}).encode())
response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b"")

start = heap()
kept = []
for _ in range(maps):
    coverage = quorvela.CoverageMap.from_dict(document, buffering=False)
    coverage.record(request, response)
    kept.append(coverage)
live = heap() - start
with open("/proc/self/status") as status:
    resident = next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))
print(json.dumps({"heap": live / 1e6, "resident": resident / 1e3}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", action="append", required=True, help="LABEL=PYTHON")
    parser.add_argument("--maps", default="1,10,20")
    parser.add_argument("--properties", type=int, default=4000)
    parser.add_argument("--shape", choices=("strings", "mixed"), default="strings")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    builds = [spec.split("=", 1) for spec in args.python]
    counts = [int(n) for n in args.maps.split(",") if n.strip()]
    figures = {}  # (maps, label) -> {figure: largest value over the rounds}
    failed = []
    for _ in range(args.rounds):
        for maps in counts:
            for label, python in builds:
                try:
                    done = subprocess.run([python, "-c", CHILD, str(maps), str(args.properties),
                                           args.shape],
                                          capture_output=True, text=True, timeout=args.timeout)
                except subprocess.TimeoutExpired:
                    failed.append(f"{maps} maps ({label}): stopped at {args.timeout:.0f} s")
                    continue
                if done.returncode != 0:
                    said = done.stderr.strip().splitlines()
                    failed.append(f"{maps} maps ({label}): exit {done.returncode}"
                                  + (f": {said[-1]}" if said else ""))
                    continue
                row = figures.setdefault((maps, label), {})
                for key, value in json.loads(done.stdout).items():
                    row[key] = max(row.get(key, value), value)
    labels = [label for label, _ in builds]
    print(f"{args.properties:,}-property request body, one exchange recorded into each map "
          f"(largest of {args.rounds} rounds)")
    print(f"{'':<22}" + "".join(f"{label:>16}" for label in labels))
    for maps in counts:
        for key, name in (("heap", "heap MB"), ("resident", "resident MB")):
            cells = [figures.get((maps, label), {}).get(key) for label in labels]
            print(f"{maps:>3} maps  {name:<12}" +
                  "".join(f"{'-' if c is None else f'{c:.1f}':>16}" for c in cells))
    if failed:
        print(f"{len(failed)} run{'s' if len(failed) > 1 else ''} failed:", file=sys.stderr)
        for why in dict.fromkeys(failed):
            print(f"  {why}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
