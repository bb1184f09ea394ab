"""Validator throughput: our C++ validator beside the Python jsonschema and fastjsonschema packages.

Runs in one go over two corpora: the generated one (make_corpus.py) and the real pairs of the API
descriptions in the shared samples (make_openapi_pairs.py; when the samples are absent, left out
and the run fails, after the other corpus, saying so). The C++ driver (tessaly_corpus_bench) gives
is_valid, validate and trace timings per pair; jsonschema's and fastjsonschema's is_valid are
timed on the same pairs in the same run. Prints a line per pair, then per corpus the median and
90th percentile of every figure, the median of the per-pair ratios, and the pairs with the largest
objects.

On the generated corpus every verdict must agree with jsonschema's; on the real pairs the
disagreements are listed and counted (the documents' own examples exercise corners where the
Python packages differ: formats, float division, fastjsonschema's reading of 2020-12 as 2019-09).

jsonschema decides "multipleOf" with a fractional divisor by dividing binary floats
(289.78 / 0.01 gives 28977.999999999996), so it rejects some decimals that are exact multiples;
our validator compares the decimal texts exactly. Such pairs are counted apart as known float
disagreements, each with the exact quotient; any other disagreement fails the run. A failed run
ends with status 1 and names each corpus that failed, and why.

    .venv/bin/pip install jsonschema fastjsonschema   # benchmark only; not runtime dependencies
    .venv/bin/python bench/tessaly/corpus/compare_jsonschema.py [path/to/tessaly_corpus_bench]
        [--samples DIR] [--only generated|openapi]
"""

import decimal
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import make_corpus  # noqa: E402
import make_openapi_pairs  # noqa: E402


def time_python(is_valid, instance):
    """Nanoseconds of one call: the least average over three batches of at least 0.5 ms each, as
    the C++ driver measures (a batch slowed by another process does not count)."""
    reps, best, batches = 1, None, 0
    while batches < 3:
        start = time.perf_counter_ns()
        for _ in range(reps):
            is_valid(instance)
        elapsed = time.perf_counter_ns() - start
        if elapsed < 500_000 and reps < 1 << 14:
            reps *= 4
            continue
        best = elapsed / reps if best is None else min(best, elapsed / reps)
        batches += 1
    return best


def float_multiple_of_reason(validator, instance):
    """Why jsonschema rejects an instance that we accept, when every error it gives is a
    "multipleOf" with a float divisor whose decimal texts divide exactly; None otherwise."""
    reasons = []
    for error in validator.iter_errors(instance):
        divisor, value = error.validator_value, error.instance
        if error.validator != "multipleOf" or not isinstance(divisor, float):
            return None
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return None
        # The texts our validator reads: json.dump writes floats with repr.
        exact = decimal.Decimal(repr(value)) / decimal.Decimal(repr(divisor))
        if exact != exact.to_integral_value():
            return None
        reasons.append(f"{value!r} / {divisor!r} is exactly {exact.normalize():f} in decimal, "
                       f"{value / divisor!r} in binary floats")
    return "; ".join(reasons) or None


def percentile(values, q):
    """Nearest-rank value at fraction q, as the C++ driver computes it."""
    v = sorted(values)
    return v[min(int(q * (len(v) - 1) + 0.5), len(v) - 1)] if v else 0.0


def largest_object(value):
    """The member count of the largest object in a value."""
    best, stack = 0, [value]
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            best = max(best, len(v))
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return best


def fast_validator(fastjsonschema, schema):
    """fastjsonschema's verdict function, or None when it cannot compile the schema."""
    try:
        validate = fastjsonschema.compile(schema, use_formats=False)
    except Exception:  # noqa: BLE001 - any refusal leaves the pair to the other two
        return None

    def is_valid(instance):
        try:
            validate(instance)
            return True
        except fastjsonschema.JsonSchemaException:
            return False
    return is_valid


def run_corpus(label, corpus, driver, strict, jsonschema, fastjsonschema):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(corpus, f)
        corpus_path = f.name
    try:
        out = subprocess.run([str(driver), corpus_path], check=True, capture_output=True, text=True)
    finally:
        os.unlink(corpus_path)
    ours = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    by_key = {(r["schema"], r["index"]): r for r in ours if "index" in r}
    skipped = {r["schema"] for r in ours if r.get("compile_error")}
    rows, disagreements, float_disagreements, fast_missing = [], 0, 0, 0
    for entry in corpus:
        if entry["name"] in skipped:
            print(f"SKIPPED {entry['name']}: our compile refuses the schema")
            continue
        cls = jsonschema.validators.validator_for(entry["schema"])
        validator = cls(entry["schema"])
        fast = fast_validator(fastjsonschema, entry["schema"])
        for i, instance in enumerate(entry["instances"]):
            r = by_key[(entry["name"], i)]
            py_ns = time_python(validator.is_valid, instance)
            py_valid = validator.is_valid(instance)
            fast_ns = time_python(fast, instance) if fast else None
            fast_missing += fast is None
            if py_valid != r["valid"]:
                reason = float_multiple_of_reason(validator, instance) if r["valid"] else None
                if reason:
                    float_disagreements += 1
                    print(f"KNOWN FLOAT DISAGREEMENT {entry['name']}[{i}]: ours=True "
                          f"jsonschema=False: {reason}")
                else:
                    disagreements += 1
                    print(f"DISAGREE {entry['name']}[{i}]: ours={r['valid']} "
                          f"jsonschema={py_valid}")
            if fast and fast(instance) != r["valid"]:
                print(f"DISAGREE-FAST {entry['name']}[{i}]: ours={r['valid']} "
                      f"fastjsonschema={not r['valid']}")
            row = dict(r, jsonschema_ns=py_ns, fast_ns=fast_ns, members=largest_object(instance))
            rows.append(row)
            print(f"{entry['name']}[{i}] valid={r['valid']} is_valid={r['is_valid_ns']:.0f} "
                  f"validate={r['validate_ns']:.0f} trace={r['trace_ns']:.0f} "
                  f"jsonschema={py_ns:.0f} fastjsonschema="
                  f"{'-' if fast_ns is None else f'{fast_ns:.0f}'} ns")

    def stats(key, subset=None):
        values = [r[key] for r in (subset or rows) if r[key] is not None]
        return f"median {percentile(values, 0.5):.1f} p90 {percentile(values, 0.9):.1f}"

    def ratio(key, subset=None):
        values = [r[key] / max(r["is_valid_ns"], 1e-3) for r in (subset or rows)
                  if r[key] is not None]
        return f"{statistics.median(values):.1f}x" if values else "-"

    print(f"== {label}: pairs={len(rows)} disagreements={disagreements} "
          f"known_float_disagreements={float_disagreements} "
          f"without_fastjsonschema={fast_missing}")
    for key in ("is_valid_ns", "validate_ns", "trace_ns", "jsonschema_ns", "fast_ns"):
        print(f"   {key:14} {stats(key)}")
    print(f"   median per-pair ratio of is_valid: jsonschema/ours {ratio('jsonschema_ns')}, "
          f"fastjsonschema/ours {ratio('fast_ns')}")
    largest = sorted(rows, key=lambda r: (-r["members"], r["schema"], r["index"]))[:10]
    print(f"   largest objects ({largest[-1]['members']}..{largest[0]['members']} members): "
          f"is_valid {stats('is_valid_ns', largest)}, trace {stats('trace_ns', largest)}, "
          f"jsonschema/ours {ratio('jsonschema_ns', largest)}, "
          f"fastjsonschema/ours {ratio('fast_ns', largest)}")
    invalid = [r for r in rows if not r["valid"]]
    if invalid:
        print(f"   invalid instances ({len(invalid)}): is_valid {stats('is_valid_ns', invalid)}, "
              f"fastjsonschema/ours {ratio('fast_ns', invalid)}")
    return disagreements if strict else 0


def main():
    try:
        import fastjsonschema
        import jsonschema
    except ImportError:
        sys.exit("jsonschema and fastjsonschema are needed: pip install jsonschema fastjsonschema")
    root = HERE.parents[2]
    args = sys.argv[1:]
    samples = pathlib.Path(os.environ.get("QV_SHARED_DIR") or root.parent / "shared") / \
        "openapi-samples"
    only = None
    if "--samples" in args:
        i = args.index("--samples")
        samples = pathlib.Path(args[i + 1])
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    driver = pathlib.Path(args[0]) if args else (
        root / "build" / "py" / "bench" / "tessaly" / "tessaly_corpus_bench")
    failed = []  # (corpus, why)

    def run(label, build, strict):
        try:
            disagreements = run_corpus(label, build(), driver, strict, jsonschema, fastjsonschema)
        except (OSError, subprocess.CalledProcessError) as error:
            said = (getattr(error, "stderr", None) or "").strip().splitlines()
            failed.append((label, said[-1] if said else str(error)))
            return
        if disagreements:
            failed.append((label, f"{disagreements} verdicts differ from jsonschema's"))

    if only in (None, "generated"):
        run("generated corpus", make_corpus.build, True)
    if only in (None, "openapi"):
        if samples.is_dir():
            run(f"real pairs of {samples}", lambda: make_openapi_pairs.build(samples), False)
        else:
            print(f"no samples at {samples}: the real pairs are left out")
            failed.append(("real pairs", f"no samples at {samples}"))
    if failed:
        print(f"{len(failed)} corpus failed:" if len(failed) == 1 else
              f"{len(failed)} corpora failed:", file=sys.stderr)
        for label, why in failed:
            print(f"  {label}: {why}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
