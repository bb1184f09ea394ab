"""Report texts and files: arguments, their errors, formats, default files and safe writing."""

import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import textwrap
import threading
import time
import types

import pytest

from documents import PETS
from quorvela_velunda import CoverageMap



def without_time(report_text):
    report = json.loads(report_text)
    report.pop("generated_at")
    return report


def without_page_time(page):
    return re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", "", page)


@pytest.fixture
def coverage():
    return CoverageMap.from_dict(PETS)


class TypeErrorSubclass(TypeError):
    pass


class FloatRaising:
    def __float__(self):
        raise TypeErrorSubclass("sub")


@pytest.mark.parametrize(
    "method, kwargs, error, message",
    [
        ("generate_report", {"format": None}, TypeError,
         "argument 'format': 'None' is not an instance of 'str'"),
        ("generate_report", {"format": "HTML"}, ValueError,
         "Invalid format: 'HTML'. Supported formats: html, json, markdown"),
        ("save_report", {"format": "md"}, ValueError,
         "Invalid format: 'md'. Supported formats: html, json, markdown"),
        ("generate_report", {"title": 3}, TypeError,
         "argument 'title': 'int' object is not an instance of 'str'"),
        ("save_json_report", {"output_file": pathlib.Path("x.json")}, TypeError,
         "argument 'output_file': 'PosixPath' object is not an instance of 'str'"),
        ("generate_markdown_report", {"weak_threshold": "x"}, TypeError,
         "argument 'weak_threshold': must be real number, not str"),
        # Only TypeError itself gets the argument's name: a subclass passes unchanged.
        ("generate_markdown_report", {"weak_threshold": FloatRaising()}, TypeErrorSubclass,
         "sub"),
        ("generate_markdown_report", {"is_pull_request": 1}, TypeError,
         "argument 'is_pull_request': 'int' object is not an instance of 'bool'"),
        ("generate_markdown_report", {"columns": []}, ValueError,
         "columns must not be empty. Valid columns: parameters, keywords, responses, examples"),
        ("save_markdown_report", {"columns": ["keywords", "param"]}, ValueError,
         "unknown column: param. Valid columns: parameters, keywords, responses, examples"),
        ("generate_markdown_report", {"columns": "keywords"}, TypeError,
         "argument 'columns': Can't extract `str` to `Vec`"),
        ("generate_markdown_report", {"columns": {"keywords"}}, TypeError,
         "argument 'columns': 'set' object is not an instance of 'Sequence'"),
        ("generate_markdown_report", {"columns": ["keywords", 2]}, TypeError,
         "argument 'columns': 'int' object is not an instance of 'str'"),
        ("generate_text_report", {}, TypeError,
         "generate_text_report() missing 1 required keyword-only argument: 'width'"),
        ("generate_text_report", {"width": "80"}, TypeError, "argument 'width': "),
        ("generate_text_report", {"width": -1}, OverflowError, ""),
        ("generate_text_report", {"width": 2**64}, OverflowError, ""),
        ("generate_text_report", {"width": 80, "colored": None, "skip_empty": 0}, TypeError,
         "argument 'skip_empty': 'int' object is not an instance of 'bool'"),
        ("generate_text_report", {"width": 80, "show_missing": ["parameters"]}, ValueError,
         "Invalid report item: parameters. Possible values: parameter"),
        ("generate_html_report", {"output_file": "x"}, TypeError,
         "generate_html_report() got an unexpected keyword argument 'output_file'"),
    ],
)
def test_argument_errors(coverage, method, kwargs, error, message):
    with pytest.raises(error) as info:
        getattr(coverage, method)(**kwargs)
    assert str(info.value).startswith(message)
    if message:
        assert not str(info.value).startswith("argument 'argument")


def test_arguments_are_keyword_only(coverage):
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        coverage.generate_report("json")
    with pytest.raises(TypeError):
        coverage.generate_json_report(1)


def test_accepted_argument_forms(coverage):
    class Index:
        def __index__(self):
            return 30

    # True counts as the int 1, an index conversion as an int; a tuple of names is a sequence.
    assert coverage.generate_text_report(width=True, colored=False)
    assert coverage.generate_text_report(width=Index(), show_missing=("PARAMETER",))
    assert "Uncovered Parameters:" in coverage.generate_text_report(
        width=80, colored=False, show_missing=["Parameter"]
    )
    assert "Uncovered Parameters:" not in coverage.generate_text_report(
        width=80, colored=False, show_missing=[]
    )
    # The int 2 is taken as a float; repeated and differently cased names are one column each.
    text = coverage.generate_markdown_report(
        weak_threshold=2, columns=["Parameters", "EXAMPLES", "examples"]
    )
    assert text == coverage.generate_markdown_report(columns=["parameters", "examples"])
    assert text != coverage.generate_markdown_report()


def test_generate_report_formats(coverage):
    assert coverage.generate_report(format="markdown") == coverage.generate_markdown_report()
    assert without_time(coverage.generate_report(format="json")) == without_time(
        coverage.generate_json_report()
    )
    assert without_page_time(coverage.generate_report()) == without_page_time(
        coverage.generate_html_report()
    )


def test_load_problems_appear_in_every_report():
    # A request body whose schema reference leads nowhere is not in the model: every count is
    # silent about it, so each report lists it.
    document = {
        "openapi": "3.0.3",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/pets": {
                "post": {
                    "requestBody": {
                        "content": {
                            "application/json": {
                                "schema": {"$ref": "#/components/schemas/Missing"}
                            }
                        }
                    },
                    "responses": {"201": {"description": "made"}},
                }
            }
        },
    }
    coverage = CoverageMap.from_dict(document)
    message = "request body application/json: unresolvable reference #/components/schemas/Missing"
    expected = [{"location": "POST /pets", "message": message}]
    assert coverage.build_json_report()["problems"] == expected
    assert json.loads(coverage.generate_json_report())["problems"] == expected
    html = coverage.generate_html_report()
    assert "Load problems (1)" in html
    assert html.index("Load problems (1)") < html.index('class="operation-list"')
    markdown = coverage.generate_markdown_report()
    assert "<summary>Load problems (1)</summary>" in markdown
    assert "- `POST /pets`: " + message.replace("#", "\\#") in markdown
    text = coverage.generate_text_report(width=80, colored=False)
    assert "\n\nLoad problems (1):\n    POST /pets: " + message in text

    clean = CoverageMap.from_dict(PETS)
    assert "problems" not in clean.build_json_report()
    assert "problems" not in json.loads(clean.generate_json_report())
    assert "Load problems" not in clean.generate_text_report(width=80)


def test_a_load_problem_changes_the_verdict_not_the_counts():
    # The scope the README gives: never shown as complete (HTML state, Markdown mark), while every
    # figure is that of what loaded (here the one parameter that did, covered: 100 everywhere).
    document = {
        "openapi": "3.0.3",
        "info": {"title": "t", "version": "1"},
        "paths": {"/a": {"get": {
            "parameters": [{"name": "q", "in": "query", "schema": {"type": "string"}},
                           {"$ref": "#/components/parameters/Missing"}],
            "responses": {"200": {"description": "ok"}},
        }}},
    }
    coverage = CoverageMap.from_dict(document)
    coverage.record(
        types.SimpleNamespace(method="GET", url="http://h/a?q=1", headers={}, body=None),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=None),
        1.0,
    )
    page = coverage.generate_html_report()
    assert re.findall(r'<div class="accordion" data-covered="(\w+)"', page) == ["partial"]
    assert '<span class="progress-text">100<span class="unit">%</span></span>' in page
    markdown = coverage.generate_markdown_report()
    assert "| \U0001f7e1 | `GET` | `/a` | 1/1 | 1/1 | 1/1 | 0/0 |" in markdown
    text = coverage.generate_text_report(width=80, colored=False)
    assert re.search(r"^GET /a +1 +0 +0 +100\.00%$", text, flags=re.MULTILINE), text
    assert coverage.build_json_report()["operations"][0]["coverage"]["parameters"]["percent"] == 100
    assert coverage.check_thresholds(parameters=100, keywords=100) == []


def test_a_parameter_described_by_content_is_a_load_problem_that_names_it():
    # Reported as '"schema" is missing', which read as a broken document: OpenAPI 3 allows
    # "content" in place of "schema", a way of describing a parameter that is not traced.
    document = {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {"/a": {"get": {
            "parameters": [
                {"name": "filter", "in": "query",
                 "content": {"application/json": {"schema": {"type": "object"}}}},
                {"name": "q", "in": "query", "schema": {"type": "string"}},
            ],
            "responses": {"200": {"description": "ok"}},
        }}},
    }
    coverage = CoverageMap.from_dict(document)
    coverage.record(
        types.SimpleNamespace(method="GET", url="http://h/a?filter=%7B%7D&q=1", headers={},
                              body=None),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=None),
        1.0,
    )
    report = coverage.build_json_report()
    assert report["problems"] == [{
        "location": "GET /a",
        "message": 'query parameter "filter": "content" in place of "schema" is not supported',
    }]
    # The parameter is left out of the operation; the one beside it is traced.
    assert [p["name"] for p in report["operations"][0]["parameters"]] == ["q"]


def test_html_title(coverage):
    assert "QuorVela Report" in coverage.generate_html_report()
    assert "My API &amp; more" in coverage.generate_html_report(title="My API & more")


def non_ascii(text):
    return sorted({c for c in text if ord(c) >= 128})


def test_html_report_writes_its_own_marks_as_references():
    # Dashes where nothing was measured (the examples card, a row and a group without keywords)
    # and the replacement of a NUL in a text the page builds from data: all references or
    # escapes, so that the page is ASCII when the document and the traffic are. A text of the
    # document keeps its characters.
    document = {
        "openapi": "3.0.3",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/ping": {"get": {"responses": {"200": {"description": "ok"}}}},
            "/items": {"get": {
                "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}},
            }},
        },
    }
    coverage = CoverageMap.from_dict(document)
    coverage.record_error("GET", "/ping", "bad\x00value")
    page = coverage.generate_html_report()
    assert non_ascii(page) == []
    assert '<span class="big">&#8212;</span><span class="sub">not declared</span>' in page
    assert '<span class="group-pct">&#8211;</span>' in page
    assert '<span class="progress-text">&#8211;</span>' in page
    assert '"bad\\ufffdvalue"' in page

    document["paths"]["/items"]["get"]["tags"] = ["\u00dcn\u00efcode"]
    page = CoverageMap.from_dict(document).generate_html_report()
    assert non_ascii(page) == ["\u00dc", "\u00ef"]
    assert '<span class="group-name">\u00dcn\u00efcode</span>' in page


SAMPLES = ["apideck.com-crm.json", "discourse.local.yaml", "evetech.net.json",
           "opensuse.org-obs.json", "stripe.com.json", "vercel.com.json"]


@pytest.mark.parametrize("name", SAMPLES)
def test_html_report_of_a_sample_with_traffic_is_ascii(samples_dir, name):
    # None of the texts these pages show from the documents or the exchanges made from them holds
    # a non-ASCII character (some of the documents do, in descriptions the page leaves out).
    from synthetic_exchanges import exchanges_for, record_exchange

    path = samples_dir / name
    if path.suffix == ".yaml":
        document = pytest.importorskip("yaml", reason="PyYAML is not installed").safe_load(
            path.read_text())
    else:
        document = json.loads(path.read_text())
    coverage = CoverageMap.from_path(str(path))
    for exchange in exchanges_for(document, budget=200):
        record_exchange(coverage, exchange, 1.0)
    page = coverage.generate_html_report()
    assert coverage.statistic()["operations"]["seen"] > 0
    assert non_ascii(page) == []


def test_save_report_default_files(coverage, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    coverage.save_report(format="markdown")
    coverage.save_report(format="json")
    coverage.save_json_report()
    coverage.save_markdown_report(columns=["keywords"])
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == ["coverage.json", "coverage.md"]
    assert (tmp_path / "coverage.md").read_text() == coverage.generate_markdown_report(
        columns=["keywords"]
    )
    coverage.save_report()
    assert (tmp_path / "coverage.html").read_text().startswith("<!")


def test_save_uses_the_given_path_whatever_its_extension(coverage, tmp_path):
    target = tmp_path / "report.txt"
    target.write_text("old content that is much longer than nothing" * 1000)
    coverage.save_report(output_file=str(target), format="json")
    assert without_time(target.read_text()) == without_time(coverage.generate_json_report())
    # Nothing else is left in the folder (the temporary file was renamed).
    assert [p.name for p in tmp_path.iterdir()] == ["report.txt"]


def test_save_keeps_the_permissions_of_a_replaced_file(coverage, tmp_path):
    target = tmp_path / "coverage.json"
    target.write_text("{}")
    target.chmod(0o640)
    coverage.save_json_report(output_file=str(target))
    assert target.stat().st_mode & 0o777 == 0o640


def test_save_into_a_missing_folder(coverage, tmp_path):
    target = tmp_path / "missing" / "coverage.json"
    with pytest.raises(OSError) as info:
        coverage.save_json_report(output_file=str(target))
    assert str(info.value) == (
        f"Failed to create file {target}: No such file or directory (os error 2)"
    )
    assert not target.parent.exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only folders")
def test_save_into_a_read_only_folder_leaves_the_old_file(coverage, tmp_path):
    target = tmp_path / "coverage.md"
    target.write_text("old")
    tmp_path.chmod(0o500)
    try:
        with pytest.raises(OSError, match=r"^Failed to create file .*\(os error 13\)$"):
            coverage.save_markdown_report(output_file=str(target))
    finally:
        tmp_path.chmod(0o700)
    assert target.read_text() == "old"


def test_save_over_a_folder_fails_and_leaves_nothing_behind(coverage, tmp_path):
    target = tmp_path / "taken"
    target.mkdir()
    with pytest.raises(OSError, match=r"^Failed to create file .*taken: .*\(os error \d+\)$"):
        coverage.save_json_report(output_file=str(target))
    assert [p.name for p in tmp_path.iterdir()] == ["taken"]


def device_copy(tmp_path, name, minor):
    """A character device like /dev/null (minor 3) or /dev/full (minor 7) in tmp_path."""
    path = tmp_path / name
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
    except PermissionError:
        pytest.skip("making a device node needs root")
    return path


@pytest.mark.parametrize("link", ["absolute", "relative chain", "dangling"])
def test_save_through_a_symbolic_link_keeps_the_link(coverage, tmp_path, link):
    (tmp_path / "reports").mkdir()
    target = tmp_path / "reports" / "coverage.json"
    if link != "dangling":
        target.write_text("old")
    saved = tmp_path / "latest.json"
    if link == "relative chain":
        (tmp_path / "hop.json").symlink_to("reports/coverage.json")
        saved.symlink_to("hop.json")
    else:
        saved.symlink_to(target)
    coverage.save_json_report(output_file=str(saved))
    assert saved.is_symlink()
    assert without_time(target.read_text()) == without_time(coverage.generate_json_report())
    assert sorted(p.name for p in (tmp_path / "reports").iterdir()) == ["coverage.json"]


def test_save_to_devices_writes_in_place(coverage, tmp_path):
    null = device_copy(tmp_path, "null", 3)
    coverage.save_markdown_report(output_file=str(null))
    assert stat.S_ISCHR(null.stat().st_mode)
    full = device_copy(tmp_path, "full", 7)
    with pytest.raises(OSError) as info:
        coverage.save_markdown_report(output_file=str(full))
    # A short text fails when the writer's buffer is flushed.
    assert str(info.value) == (
        f"Failed to flush data to file {full}: No space left on device (os error 28)"
    )
    with pytest.raises(OSError, match=r"^Failed to write to file .*\(os error 28\)$"):
        coverage.save_html_report(output_file=str(full))
    assert stat.S_ISCHR(full.stat().st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["full", "null"]


def test_save_to_dev_null_and_dev_stdout(tmp_path):
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from documents import PETS
        from quorvela_velunda import CoverageMap
        coverage = CoverageMap.from_dict(PETS)
        coverage.save_markdown_report(output_file="/dev/null")
        coverage.save_markdown_report(output_file="/dev/stdout")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, check=True)
    assert done.stdout == CoverageMap.from_dict(PETS).generate_markdown_report()
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
    assert os.path.islink("/dev/stdout")


def test_save_into_a_fifo(coverage, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    opened = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # so the writer does not wait for us
    reader = threading.Thread(target=lambda: received.append(drain(opened)), daemon=True)
    try:
        reader.start()
        assert stat.S_ISFIFO(fifo.stat().st_mode)
        coverage.save_markdown_report(output_file=str(fifo))
        reader.join(timeout=10)
    finally:
        if reader.is_alive():
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    assert stat.S_ISFIFO(fifo.stat().st_mode)
    assert received == [coverage.generate_markdown_report()]


def drain(fd):
    """Everything written into a FIFO opened non-blocking, up to the writer's close."""
    chunks, writer_seen = [], False
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if chunk:
            chunks.append(chunk)
            writer_seen = True
        elif writer_seen or len(chunks) > 0:
            break
        else:
            time.sleep(0.01)
    os.close(fd)
    return b"".join(chunks).decode()


def test_save_under_a_name_at_the_length_limit(coverage, tmp_path):
    for name in ["r" * 250 + ".json", "é" * 125 + ".md"]:
        target = tmp_path / name
        coverage.save_json_report(output_file=str(target))
        assert json.loads(target.read_text())
        target.write_text("old")
        coverage.save_json_report(output_file=str(target))
        assert target.read_text() != "old"
    assert len(list(tmp_path.iterdir())) == 2


def test_busy_map_is_reported_before_argument_errors(coverage):
    class Reenter:
        def __float__(self):
            # The outer call holds the map while it converts this argument.
            return coverage.generate_markdown_report(columns="not a list")

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        coverage.generate_markdown_report(weak_threshold=Reenter())
    # Released again on the error path.
    assert coverage.generate_markdown_report()


@pytest.mark.parametrize(
    "name, signature",
    [
        ("generate_report", '($self, *, format="html", title=None)'),
        ("save_report", '($self, *, output_file=None, format="html", title=None)'),
        ("generate_html_report", "($self, *, title=None)"),
        ("save_html_report", "($self, *, output_file=None, title=None)"),
        ("generate_json_report", "($self)"),
        ("save_json_report", "($self, *, output_file=None)"),
        ("generate_markdown_report", "($self, *, report_url=None, weak_threshold=None, "
                                     "is_pull_request=False, sub_text=None, columns=None)"),
        ("save_markdown_report", "($self, *, output_file=None, report_url=None, "
                                 "weak_threshold=None, is_pull_request=False, sub_text=None, "
                                 "columns=None)"),
        ("generate_text_report", "($self, *, width, colored=True, skip_covered=False, "
                                 "skip_empty=False, show_missing=None)"),
        ("check_thresholds", "($self, *, operations=None, parameters=None, keywords=None, "
                             "examples=None, responses=None, response_keywords=None)"),
        ("operation_report", "($self, method, path)"),
    ],
)
def test_report_method_signatures(name, signature):
    assert getattr(CoverageMap, name).__text_signature__ == signature


def test_report_method_docstrings():
    assert CoverageMap.generate_report.__doc__ == (
        "Generate a coverage report.\n\nArgs:\n"
        '    format: Output format - "html" (default) or "json"\n'
        "    title: Custom title for HTML reports\n\nReturns: Report content as a string"
    )
    assert CoverageMap.generate_markdown_report.__doc__.splitlines()[4] == (
        "    `weak_threshold`: Parameter coverage ratio below which an operation is flagged "
        "(0.0\u20131.0, default 1.0)"
    )
    assert "(0\u2013100)" in CoverageMap.check_thresholds.__doc__
    assert "threshold \u2014 it must" in CoverageMap.check_thresholds.__doc__
    assert CoverageMap.generate_text_report.__doc__ is None
