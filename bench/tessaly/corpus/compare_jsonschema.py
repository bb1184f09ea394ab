"""Validator throughput over the corpus: our C++ validator beside the Python jsonschema package.

Runs in one go: generates the corpus (make_corpus.py), runs the C++ driver
(tessaly_corpus_bench, built with the benchmarks into build/py/bench/tessaly/) for is_valid and
trace timings per pair, times jsonschema's is_valid on the same pairs, checks that both give the
same verdicts, and prints a line per pair and the median ratios.

jsonschema decides "multipleOf" with a fractional divisor by dividing binary floats
(289.78 / 0.01 gives 28977.999999999996), so it rejects some decimals that are exact multiples;
our validator compares the decimal texts exactly. Such pairs are counted apart as known float
disagreements, each with the exact quotient; any other disagreement fails the run.

    .venv/bin/pip install jsonschema     # benchmark only; not a runtime dependency
    .venv/bin/python bench/tessaly/corpus/compare_jsonschema.py [path/to/tessaly_corpus_bench]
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


def time_python(validator, instance):
    # Enough repetitions for a stable figure on sub-microsecond work.
    reps = 1
    while True:
        start = time.perf_counter_ns()
        for _ in range(reps):
            validator.is_valid(instance)
        elapsed = time.perf_counter_ns() - start
        if elapsed > 2_000_000 or reps >= 1 << 14:
            return elapsed / reps
        reps *= 4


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


def main():
    try:
        import jsonschema
    except ImportError:
        sys.exit("jsonschema is not installed: pip install jsonschema")
    root = HERE.parents[2]
    driver = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        root / "build" / "py" / "bench" / "tessaly" / "tessaly_corpus_bench")
    corpus = make_corpus.build()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(corpus, f)
        corpus_path = f.name
    try:
        out = subprocess.run([str(driver), corpus_path], check=True, capture_output=True, text=True)
    finally:
        os.unlink(corpus_path)
    ours = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    by_key = {(r["schema"], r["index"]): r for r in ours}
    ratios_valid, ratios_trace, disagreements, float_disagreements = [], [], 0, 0
    for entry in corpus:
        cls = jsonschema.validators.validator_for(entry["schema"])
        validator = cls(entry["schema"])
        for i, instance in enumerate(entry["instances"]):
            r = by_key[(entry["name"], i)]
            py_ns = time_python(validator, instance)
            py_valid = validator.is_valid(instance)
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
            ratios_valid.append(py_ns / max(r["is_valid_ns"], 1e-3))
            ratios_trace.append(py_ns / max(r["trace_ns"], 1e-3))
            print(f"{entry['name']}[{i}] valid={r['valid']} ours_is_valid_ns={r['is_valid_ns']:.0f} "
                  f"ours_trace_ns={r['trace_ns']:.0f} jsonschema_ns={py_ns:.0f} "
                  f"ratio_is_valid={ratios_valid[-1]:.1f}")
    print(f"pairs={len(ratios_valid)} disagreements={disagreements} "
          f"known_float_disagreements={float_disagreements} "
          f"median_ratio_is_valid={statistics.median(ratios_valid):.1f} "
          f"median_ratio_trace={statistics.median(ratios_trace):.1f}")
    if disagreements:
        sys.exit(1)


if __name__ == "__main__":
    main()
