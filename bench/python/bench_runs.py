"""What the benchmarks that compare builds case by case share: each case's figures per build over
the rounds, runs stopped past a time limit, and the cases that failed, which end the run with a
status of its own."""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

# The end of a child that times one record of `body` as the JSON request of POST /v into
# `document` (an OpenAPI document as a dict), both defined before it: prints {"seconds": s}, or
# {"refused": why} for a document the loader refuses (nested too deep, say), which is what that
# build does with it rather than a failure of the run.
TIMED_RECORD = r"""
import json, sys, time, types
import quorvela
try:
    cov = quorvela.CoverageMap.from_dict(document)
except ValueError as refusal:
    print(json.dumps({"refused": str(refusal)}))
    sys.exit()
request = types.SimpleNamespace(method="POST", url="http://api.test/v",
                                headers={"Content-Type": "application/json"},
                                body=json.dumps(body).encode())
response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b"")
start = time.perf_counter()
cov.record(request, response)
print(json.dumps({"seconds": time.perf_counter() - start}))
"""


def arguments(names, groups=()):
    """The command line these benchmarks share: the builds (--python LABEL=PYTHON, repeated), the
    rounds, the cases to run (all by default; see `selection`) and the time limit of one run.
    `names` are the script's cases and `groups` the tags some of them begin with. Gives the
    arguments, the builds and a test of a case's name."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", action="append", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default="")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    builds = [Build(*spec.split("=", 1)) for spec in args.python]
    return args, builds, selection(parser, "--cases", args.cases, names, groups)


def selection(parser, option, text, names, groups=(), kind="case"):
    """A test of a name against what the user typed after `option`: comma-separated words, each
    a name or the beginning of one, also without its group's tag (with the group "repro-",
    "dense" selects "repro-dense-4"), spaces read as dashes ("dense 4" as a command is written).
    An empty text selects every name. A word that selects none of `names` (each a `kind`) ends the
    run at once with a message that says so and lists them: a run of nothing would print nothing
    at all, and a word mistyped among others would quietly leave its cases out."""
    words = ["-".join(word.split()) for word in text.split(",") if word.strip()]

    def selects(word, name):
        return any(name.startswith(group + word) for group in ("", *groups))

    unknown = [word for word in words if not any(selects(word, name) for name in names)]
    if unknown:
        parser.error(f"{option}: {', '.join(map(repr, unknown))} "
                     f"{'names' if len(unknown) == 1 else 'name'} no {kind}; the {kind}s are "
                     f"{', '.join(collapsed(names))}")
    return lambda name: not words or any(selects(word, name) for word in words)


def collapsed(names):
    """`names` with those that differ only in their last number written once: "tree-15|17"."""
    out, sizes = [], {}  # out: the names, and a list of sizes in the place of their first
    for name in names:
        stem, _, last = name.rpartition("-")
        if stem and last.isdigit():
            if stem not in sizes:
                sizes[stem] = []
                out.append((stem, sizes[stem]))
            sizes[stem].append(last)
        else:
            out.append((name, None))
    return [name if numbers is None else f"{name}-{'|'.join(numbers)}" for name, numbers in out]


class Failures:
    """The cases of a run that failed (a process that exited with an error, a case that printed
    none of its figures), noted as they fail so that the run goes on with the others. Each is said
    on stderr as it first fails (unless `at_once` is false, for a script that says so in its own
    output), since the cases after it can take minutes. `exit` ends the run: when a case failed,
    with status 1 and every failed case named on stderr, so that a run that measured nothing (the
    shared data missing, say) never passes for one that measured."""

    def __init__(self, at_once=True):
        self.failed = {}  # case -> why it failed first, in the order the cases failed
        self.at_once = at_once

    def note(self, case, why):
        # A long reason keeps its beginning (the exit status) and its end (the error's last words).
        said = " ".join(str(why).split()) or "no reason given"
        if len(said) > 300:
            said = f"{said[:100]} ... {said[-195:]}"
        if case in self.failed:
            return
        self.failed[case] = said
        if self.at_once:
            print(f"{case}: failed: {said}", file=sys.stderr, flush=True)

    def of_process(self, case, done):
        """Notes `case` as failed when the finished process `done` exited with an error, with the
        last line it wrote on stderr; True when it did not."""
        if done.returncode == 0:
            return True
        said = (done.stderr or "").strip().splitlines()
        self.note(case, f"exit {done.returncode}" + (f": {said[-1]}" if said else ""))
        return False

    def exit(self):
        if not self.failed:
            return
        print(f"{len(self.failed)} case{'s' if len(self.failed) > 1 else ''} failed:",
              file=sys.stderr)
        for case, why in self.failed.items():
            print(f"  {case}: {why}", file=sys.stderr)
        sys.exit(1)


class Runs:
    """Figures per (case, build label): of each round's values, a memory ("...mb") keeps the
    largest and any other number the smallest; a text the last. A run over its time limit is
    stopped and noted, and the larger sizes of its family are not run again for that build. A run
    that exits with an error is a failure of the case on that build (`failures`)."""

    def __init__(self, timeout):
        self.timeout = timeout
        self.results = {}  # (case, build label) -> {figure: value}
        self.stopped = {}  # (family, build label) -> the smallest size stopped at the limit
        self.failures = Failures()

    def note(self, case, build, **figures):
        row = self.results.setdefault((case, build.label), {})
        for k, v in figures.items():
            if k in row and isinstance(v, float):
                row[k] = max(row[k], v) if k.endswith("mb") else min(row[k], v)
            else:
                row[k] = v

    def run(self, case, family, size, build, command, timeout=None):
        """The finished process, or None where the family stopped at this size or a smaller one."""
        limit = self.timeout if timeout is None else timeout
        stop = self.stopped.get((family, build.label))
        if stop is not None and size >= stop:
            self.note(case, build, result=f"stopped at {limit:.0f} s here or at a smaller size")
            return None
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired:
            self.stopped[(family, build.label)] = min(size, stop if stop is not None else size)
            self.note(case, build, result=f"stopped at {limit:.0f} s")
            return None
        self.failures.of_process(f"{case} ({build.label})", done)
        return done


class Build:
    def __init__(self, label, python):
        self.label = label
        self.python = os.path.abspath(python)
        # <checkout>/.venv/bin/python: the checkout two folders above the interpreter's
        self.root = pathlib.Path(self.python).parent.parent.parent
        self.build_dir = self.root / "build" / "py"
        self._driver = None

    def program(self, name):
        path = self.build_dir / "bench" / "tessaly" / name
        return path if path.exists() else None

    def driver(self):
        """tessaly_schema_run of this build; else one compiled from this checkout's source,
        again when the build's validator library is newer than it."""
        if self._driver is None:
            self._driver = self.program("tessaly_schema_run")
        if self._driver is None:
            self._driver = self.build_dir / "schema_run" / "tessaly_schema_run"
            library = self.build_dir / "src" / "tessaly" / "libtessaly.a"
            if (not self._driver.exists() or
                    library.stat().st_mtime > self._driver.stat().st_mtime):
                compile_driver(self)
        return self._driver


def compile_against(build, source, out, program):
    """Compiles `source` (a bench program's .cpp) against `build` with the commands that build its
    tessaly_corpus_bench (same libraries and flags) into out/program, and returns that path."""
    ninja = shutil.which("ninja", path=str(build.root / ".venv" / "bin")) or shutil.which("ninja")
    commands = subprocess.run([ninja, "-C", str(build.build_dir), "-t", "commands",
                               "tessaly_corpus_bench"], capture_output=True, text=True,
                              check=True).stdout.splitlines()
    compile_line = next(c for c in commands if "corpus_bench.cpp.o -c" in c)
    link_line = commands[-1]
    obj = re.search(r"-o (\S*corpus_bench\.cpp\.o)", compile_line).group(1)
    src = re.search(r"-c (\S*corpus_bench\.cpp)", compile_line).group(1)
    linked = re.search(r"-o (\S*tessaly_corpus_bench)\b", link_line).group(1)
    out.mkdir(parents=True, exist_ok=True)
    stem = pathlib.Path(source).stem
    compile_line = (compile_line.replace(obj, str(out / f"{stem}.cpp.o"))
                    .replace(src, str(source)).replace(obj + ".d", str(out / f"{stem}.d")))
    link_line = (link_line.replace(obj, str(out / f"{stem}.cpp.o"))
                 .replace(linked, str(out / program)))
    print(f"[{build.label}: compiling {program} into {out}]", file=sys.stderr, flush=True)
    for command in (compile_line, link_line):
        subprocess.run(command, shell=True, cwd=build.build_dir, check=True)
    return out / program


def compile_driver(build):
    """Compiles bench/tessaly/schema_run.cpp against `build` into build/py/schema_run/."""
    compile_against(build, HERE.parent / "tessaly" / "schema_run.cpp",
                    build.build_dir / "schema_run", "tessaly_schema_run")
