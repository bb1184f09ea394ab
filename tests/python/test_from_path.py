"""CoverageMap.from_path: reading files as JSON or YAML, and the load errors."""

import errno
import json
import os
import pathlib
import re

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap

yaml = pytest.importorskip("yaml")


def stored_from(path, **kwargs):
    return CoverageMap.from_path(path, buffering=True, **kwargs).get_schema()


MARKER = next(iter(CoverageMap.from_dict({"n": 1}, buffering=True).get_schema()["n"]))


def num(text):
    return {MARKER: text}


def write(directory, name, text):
    path = directory / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


# "1e3" reads as the number text 1e3 in JSON and as the float 1000.0 in YAML, so the stored
# document tells which reader ran first.
@pytest.mark.parametrize(
    "name, yaml_first",
    [
        ("doc.yaml", True),
        ("doc.yml", True),
        ("doc.tar.yaml", True),
        ("..yaml", True),
        ("doc.json", False),
        ("doc.YAML", False),
        ("doc.Yml", False),
        ("doc", False),
        (".yaml", False),
        ("doc.yaml.txt", False),
        ("dir.yaml/doc", False),
    ],
)
def test_extension_chooses_the_first_reader(tmp_path, name, yaml_first):
    path = write(tmp_path, name, "1e3")
    assert stored_from(str(path)) == (num("1000.0") if yaml_first else num("1e3"))


def test_second_reader_is_tried_when_the_first_fails(tmp_path):
    yaml_in_json = write(tmp_path, "pets.json", yaml.safe_dump(PETS))
    json_in_yaml = write(tmp_path, "pets.yaml", json.dumps(PETS))
    assert stored_from(yaml_in_json) == stored_from(json_in_yaml)
    assert stored_from(yaml_in_json)["paths"]["/pets"]["get"]["responses"]["200"] == {
        "description": "ok"
    }


@pytest.mark.parametrize(
    "name, text, stored",
    [
        ("empty.json", "[]", []),
        ("word.json", "hello", "hello"),
        ("two.json", '{"a": 1} {"b": 2}', None),  # no YAML either
    ],
)
def test_documents_that_are_no_api(tmp_path, name, text, stored):
    path = write(tmp_path, name, text)
    if stored is None:
        with pytest.raises(ValueError):
            CoverageMap.from_path(path)
    else:
        assert stored_from(path) == stored


def test_text_neither_reader_accepts_gives_both_messages(tmp_path):
    for name, first in (("bad.json", "JSON"), ("bad.yaml", "YAML")):
        path = write(tmp_path, name, '{"a": [1, }\n')
        with pytest.raises(ValueError) as info:
            CoverageMap.from_path(path)
        message = str(info.value)
        lines = message.split("\n")
        assert lines[0] == "Failed to parse schema: Parse error:", name
        assert re.fullmatch(r"  JSON: .+ at line 1 column \d+", lines[1]), lines[1]
        assert lines[2].startswith("  YAML: ") and len(lines[2]) > 8, lines[2]
        assert len(lines) == 3


# A file nested past 128 levels (the top level counted as the first) is refused, in flow or block
# style: the load raises with the readers' words, as for any text they refuse.
DEEP_FILES = {
    "flow.json": (lambda depth: "[" * depth + "]" * depth, "JSON: recursion limit exceeded"),
    "block.yaml": (lambda depth: "".join("  " * i + "a:\n" for i in range(depth)) + "  " * depth
                   + "1\n", "JSON: expected value"),
}


@pytest.mark.parametrize("name", list(DEEP_FILES))
def test_a_file_nested_past_128_levels_raises_with_the_readers_words(tmp_path, name):
    nested, json_words = DEEP_FILES[name]
    assert CoverageMap.from_path(write(tmp_path, name, nested(128)))
    with pytest.raises(ValueError) as info:
        CoverageMap.from_path(write(tmp_path, name, nested(129)))
    lines = str(info.value).split("\n")
    assert lines[0] == "Failed to parse schema: Parse error:"
    assert sorted(re.sub(r" at line .*", "", line).strip() for line in lines[1:]) == [
        json_words, "YAML: collections nested deeper than 128 levels"]


def test_trailing_json_value_is_reported_as_trailing_characters(tmp_path):
    path = write(tmp_path, "two.json", '{"a": 1}\n{"b": 2}')
    with pytest.raises(ValueError, match="JSON: trailing characters at line 2 column 1"):
        CoverageMap.from_path(path)


@pytest.mark.parametrize("as_path", [str, pathlib.Path], ids=["str", "Path"])
def test_missing_file_raises_file_not_found_naming_it(tmp_path, as_path):
    # Named as the interpreter's own open() names it: `filename` the path text, and the message
    # ending with it.
    path = str(tmp_path / "absent.json")
    with pytest.raises(FileNotFoundError) as info:
        CoverageMap.from_path(as_path(path))
    error = info.value
    assert (error.errno, error.strerror, error.filename) == (
        errno.ENOENT, "No such file or directory (os error 2)", path)
    assert str(error) == f"[Errno 2] No such file or directory (os error 2): {path!r}"
    assert isinstance(error, IOError)


def unreadable(tmp_path):
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        pytest.skip("permissions do not stop the superuser from reading")
    path = write(tmp_path, "locked.json", "{}")
    path.chmod(0)
    return str(path)


@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda d: str(d), "Is a directory (os error 21)"),
        (lambda d: str(d) + "/nul\0.json", "file name contained an unexpected NUL byte"),
        (lambda d: str(write(d, "latin1.json", b'{"a": "\xe9"}')), "valid UTF-8"),
        (lambda d: str(write(d, "file", "{}")) + "/below.json", "Not a directory (os error 20)"),
        (unreadable, "Permission denied (os error 13)"),
    ],
    ids=["directory", "nul", "not-utf8", "below-a-file", "unreadable"],
)
def test_read_failures(tmp_path, make, reason):
    path = make(tmp_path)
    with pytest.raises(ValueError) as info:
        CoverageMap.from_path(path)
    assert str(info.value).startswith("Failed to parse schema: Failed to read file: ")
    assert reason in str(info.value)


class PathLike:
    def __init__(self, path):
        self._path = path

    def __fspath__(self):
        return self._path


@pytest.mark.parametrize(
    "make",
    [
        lambda p: 42,
        lambda p: os.fsencode(p),
        lambda p: pathlib.PurePosixPath(p),
        lambda p: PathLike(p),
        lambda p: None,
    ],
    ids=["int", "bytes", "pure-path", "path-like", "none"],
)
def test_path_must_be_a_string_or_a_path(tmp_path, make):
    path = write(tmp_path, "pets.json", json.dumps(PETS))
    with pytest.raises(ValueError, match=r"^path must be a string or pathlib.Path object$"):
        CoverageMap.from_path(make(str(path)))


def test_path_object_behaves_like_its_text(tmp_path):
    path = write(tmp_path, "pets.json", json.dumps(PETS))
    assert stored_from(path) == stored_from(str(path))
    assert CoverageMap.from_path(path, buffering=True).get_options()["location"] == str(path)


def test_relative_path_and_base_path_are_kept_as_given(tmp_path, monkeypatch):
    write(tmp_path, "specs/pets.yaml", yaml.safe_dump(PETS))
    monkeypatch.chdir(tmp_path)
    coverage = CoverageMap.from_path("specs/pets.yaml", base_path="/api", buffering=True)
    assert coverage.get_options() == {"base_path": "/api", "location": "specs/pets.yaml"}
    unbuffered = CoverageMap.from_path("specs/pets.yaml", base_path="/api")
    assert unbuffered.get_options() == {"base_path": None, "location": None}
    assert unbuffered.get_schema() is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: CoverageMap.from_path(), "missing 1 required positional argument: 'path'"),
        (lambda p: CoverageMap.from_path(p, "/api"), "takes 1 positional argument but 2"),
        (lambda p: CoverageMap.from_path(p, location="x"), "unexpected keyword argument"),
        (lambda p: CoverageMap.from_path(p, base_path=b"/"), "argument 'base_path': 'bytes'"),
        (lambda p: CoverageMap.from_path(p, buffering=0), "argument 'buffering': 'int'"),
    ],
)
def test_argument_errors(tmp_path, call, message):
    path = str(write(tmp_path, "pets.json", json.dumps(PETS)))
    with pytest.raises(TypeError) as info:
        call(path)
    assert message in str(info.value)


def test_buffering_from_the_environment(tmp_path, monkeypatch):
    path = write(tmp_path, "pets.json", json.dumps(PETS))
    monkeypatch.setenv("_QUORVELA_XDIST", "1")
    assert CoverageMap.from_path(path).get_schema() is not None
    assert CoverageMap.from_path(path, buffering=False).get_schema() is None


# ---------------------------------------------------------------------------- real documents


def json_samples(directory):
    return sorted(p for p in directory.iterdir() if p.suffix == ".json")


def test_json_samples_load_with_their_numbers_exact(samples_dir):
    for path in json_samples(samples_dir):
        with open(path, encoding="utf-8") as f:
            expected = json.load(f, parse_int=num, parse_float=num)
        assert stored_from(path) == expected, path.name


class CoreSchemaLoader(yaml.SafeLoader):
    """PyYAML with the YAML 1.2 core schema's plain scalars, as the document reader uses."""


CoreSchemaLoader.yaml_implicit_resolvers = {}
for tag, pattern, first in [
    ("tag:yaml.org,2002:null", r"^(?:~|null|Null|NULL|)$", list("~nN") + [""]),
    ("tag:yaml.org,2002:bool", r"^(?:true|True|TRUE|false|False|FALSE)$", list("tTfF")),
    ("tag:yaml.org,2002:int", r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$", list("-+0123456789")),
    (
        "tag:yaml.org,2002:float",
        r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
        r"|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$",
        list("-+.0123456789"),
    ),
]:
    CoreSchemaLoader.add_implicit_resolver(tag, re.compile(pattern), first)


def test_yaml_samples_agree_with_pyyaml(samples_dir):
    paths = sorted(p for p in samples_dir.iterdir() if p.suffix in (".yaml", ".yml"))
    if not paths:
        pytest.skip("no YAML sample")
    for path in paths:
        with open(path, encoding="utf-8") as f:
            expected = yaml.load(f, Loader=CoreSchemaLoader)
        assert stored_from(path) == CoverageMap.from_dict(expected, buffering=True).get_schema()


@pytest.mark.parametrize("constructor", ["from_path", "from_dict"])
def test_other_threads_run_while_the_document_loads(samples_dir, constructor):
    """Loading releases the thread state: with thread switches left to blocking calls only, the
    waiting main thread gets to run before the loading thread has finished."""
    import sys
    import threading

    if sysconfig_gil_disabled():
        pytest.skip("without an interpreter lock the threads run side by side anyway")
    path = samples_dir / "apideck.com-crm.json"
    document = json.loads(path.read_text(encoding="utf-8")) if constructor == "from_dict" else None
    started = threading.Event()
    finished = []

    def load():
        started.set()
        if document is None:
            CoverageMap.from_path(path)
        else:
            CoverageMap.from_dict(document)
        finished.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=load)
        worker.start()
        started.wait()
        finished_when_main_ran = bool(finished)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert finished == [True]
    assert not finished_when_main_ran


def sysconfig_gil_disabled():
    import sys
    import sysconfig

    return bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and not getattr(
        sys, "_is_gil_enabled", lambda: True
    )()
