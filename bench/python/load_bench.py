"""Building a CoverageMap from a large real document, beside the plain `json.load` of it.

    .venv/bin/python bench/python/load_bench.py [document.json] [--repeat N]

Measures, in one run: `json.load` alone; `CoverageMap.from_dict` of the already parsed document;
`CoverageMap.from_path` of the file (read, parse, load). Prints the best time of each and the
ratios to `json.load`. The default document is the Stripe sample of the shared data.
"""

import argparse
import json
import os
import pathlib
import time

from quorvela import CoverageMap

ROOT = pathlib.Path(__file__).resolve().parents[2]
SHARED = pathlib.Path(os.environ.get("QV_SHARED_DIR") or ROOT.parent / "shared")


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document", nargs="?", default=SHARED / "openapi-samples/stripe.com.json")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    path = pathlib.Path(args.document)
    if not path.is_file():
        raise SystemExit(f"no document at {path}")

    def json_load():
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    parsed = json_load()
    results = {
        "json.load": best(json_load, args.repeat),
        "from_dict (parsed)": best(lambda: CoverageMap.from_dict(parsed), args.repeat),
        "from_path": best(lambda: CoverageMap.from_path(str(path)), args.repeat),
    }
    base = results["json.load"]
    print(f"{path.name}: {path.stat().st_size / 1e6:.1f} MB, best of {args.repeat}")
    for name, seconds in results.items():
        print(f"  {name:<20} {seconds * 1000:9.1f} ms  {seconds / base:5.2f}x json.load")


if __name__ == "__main__":
    main()
