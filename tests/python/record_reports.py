"""Records the exchanges of a job into its documents and writes their reports, in a process of its
own: test_determinism.py runs it under different address layouts, hash seeds and allocation
histories and compares what it writes.

Usage: python record_reports.py JOB OUT HISTORY ORDER
  JOB      a JSON file: {"cases": [{"name", "document" (a path) or "inline" (a document),
           "exchanges": [...]}], "other": {"inline", "exchanges"}} (exchanges as made by
           synthetic_exchanges.py)
  OUT      the folder that receives NAME.json, NAME.md and NAME.txt for every case
  HISTORY  what the process allocates besides the cases: fresh (nothing), other-kept (first loads
           the other document and records into it, and keeps it), other-freed (the same, then
           drops it) or allocations (first makes and frees blocks of many sizes). All but fresh
           also keep a block (of a size of their own) after every exchange, so that no two
           bodies of a case are read into the same place.
  ORDER    forward or reversed: the order the cases run in, which is the allocation history of
           all but the first
"""

import json
import pathlib
import re
import sys

import quorvela
from synthetic_exchanges import record_exchange

# The report's own time, the only thing in it that is not the document's or the exchanges'.
GENERATED_AT = re.compile(r'"generated_at":"[^"]*"')
TIMESTAMP = 1700000000.0


def load(case):
    if "document" in case:
        return quorvela.CoverageMap.from_path(case["document"])
    return quorvela.CoverageMap.from_dict(case["inline"])


# The size of the block kept after every exchange, by history.
SPACERS = {"fresh": 0, "other-kept": 24_000, "other-freed": 56_000, "allocations": 40_000}


def record(coverage, exchanges, spacers=None, spacer=0):
    for exchange in exchanges:
        record_exchange(coverage, exchange, TIMESTAMP)
        if spacer:
            spacers.append(bytearray(spacer + 4_096 * (len(spacers) % 7)))


def allocation_history():
    # Blocks past the interpreter's small-object pools come from the same heap as the module's
    # nodes; freeing every other one leaves holes of many sizes for them to land in.
    blocks = [bytearray(600 + (i * 7919) % 20000) for i in range(3000)]
    del blocks[::2]
    return blocks


def main():
    job_path, out, history, order = sys.argv[1:5]
    job = json.loads(pathlib.Path(job_path).read_text())
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    if history not in SPACERS:
        raise SystemExit(f"unknown history: {history}")
    kept, spacers = None, []
    if history in ("other-kept", "other-freed"):
        kept = load(job["other"])
        record(kept, job["other"]["exchanges"])
        kept.generate_json_report()
        if history == "other-freed":
            kept = None
    elif history == "allocations":
        kept = allocation_history()
    cases = job["cases"] if order == "forward" else list(reversed(job["cases"]))
    for case in cases:
        coverage = load(case)
        record(coverage, case["exchanges"], spacers, SPACERS[history])
        name = case["name"]
        report = GENERATED_AT.sub('"generated_at":"fixed"', coverage.generate_json_report())
        (out / f"{name}.json").write_text(report)
        (out / f"{name}.md").write_text(coverage.generate_markdown_report())
        (out / f"{name}.txt").write_text(coverage.generate_text_report(
            width=160, colored=False, show_missing=["parameter"]))
    del kept, spacers


if __name__ == "__main__":
    main()
