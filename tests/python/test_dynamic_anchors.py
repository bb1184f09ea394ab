"""Generics written with `$dynamicAnchor` in an OpenAPI 3.1 document, recorded through a Flask test
client as a new user would: a name the document declares once resolves and counts where its
keywords stand; a name declared at two places of one resource, the document's own (a `$defs/T` per
instantiation of a generic envelope, a tree whose extension declares its anchor again) or one
under an `$id`, has no target, and every body or parameter that can reach a `$dynamicRef` to it is
a load problem naming each place, left out of its operation, never an internal error of a recorded
value nor a missing anchor."""

import json
import pathlib
import re
import textwrap
import types

import flask
import pytest

import quorvela

ROOT = pathlib.Path(__file__).resolve().parents[2]
REF = "#/components/schemas/"
PAGE = {"type": "object", "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#T"}}}}


def ref(name):
    return {"$ref": REF + name}


def instantiation(target):
    return {"$ref": REF + "Page", "$defs": {"T": {"$dynamicAnchor": "T", "$ref": REF + target}}}


def generics(form):
    """The components of a generic envelope in one of its forms."""
    schemas = {"Page": dict(PAGE), "X": {"type": "integer"}, "Y": {"type": "string"},
               "P0": instantiation("X")}
    if form != "declared once":
        schemas["P1"] = instantiation("Y")
    if form == "own default":
        schemas["Page"]["$defs"] = {"T": {"$dynamicAnchor": "T", "not": True}}
    if form == "tree redeclared":
        schemas = {
            "Tree": {"$dynamicAnchor": "T", "type": "object",
                     "properties": {"value": {"type": "integer"},
                                    "children": {"type": "array", "items": {"$dynamicRef": "#T"}}}},
            "StrictTree": {"$dynamicAnchor": "T", "$ref": REF + "Tree",
                           "unevaluatedProperties": False},
            # What the other forms' parts refer to, declaring no anchor.
            "P0": ref("StrictTree"), "P1": ref("Tree"),
        }
    return schemas


def document(schemas, part, schema):
    """`schema` as the request body of POST /v, the 200 response body of GET /v, or the JSON
    content of the query parameter `q` of GET /v (`part`)."""
    json_content = {"application/json": {"schema": schema}}
    get = {"responses": {"200": {"description": "ok"}}}
    post = {"responses": {"200": {"description": "ok"}}}
    if part == "request":
        post["requestBody"] = {"content": json_content}
    elif part == "response":
        get["responses"]["200"]["content"] = json_content
    else:
        get["parameters"] = [{"name": "q", "in": "query", "schema": schema}]
    return {"openapi": "3.1.0", "info": {"title": "generics", "version": "1"},
            "paths": {"/v": {"get": get, "post": post}},
            "components": {"schemas": schemas}}


def record(doc, value, times=1):
    """Sends `value` to every part of GET and POST /v through a Flask test client (`times` times
    over); the report."""
    app = flask.Flask("generics")

    @app.get("/v")
    def read():
        return flask.jsonify(value)

    @app.post("/v")
    def write():
        return "", 200

    coverage = quorvela.CoverageMap.from_dict(doc)
    client = app.test_client()
    coverage.flask.track_client(client)
    for _ in range(times):
        assert client.post("/v", json=value).status_code == 200
        text = value if isinstance(value, str) else json.dumps(value)
        assert client.get("/v", query_string={"q": text}).status_code == 200
    return coverage.build_json_report()


def counts(report):
    """(valid, invalid) of every keyword listed with counts, by the schema path after
    /components/schemas/, from parameters, request bodies and response bodies."""
    operations = report["operations"]
    listed = [k for op in operations for p in op.get("parameters", []) for k in p.get("keywords", [])]
    listed += [k for op in operations for r in op.get("responses", []) for b in r.get("bodies", [])
               for k in b.get("keywords", [])]
    return {k["schema_path"].replace("/components/schemas/", ""): (k.get("valid", 0), k.get("invalid", 0))
            for k in listed if "valid" in k or "invalid" in k}


WHERE = {"request": "request body application/json", "response": "response 200",
         "parameter": 'query parameter "q"'}
PLACES = {
    "two instantiations": "/components/schemas/P0/$defs/T and /components/schemas/P1/$defs/T",
    "own default": "/components/schemas/P0/$defs/T, /components/schemas/P1/$defs/T and "
                   "/components/schemas/Page/$defs/T",
    "tree redeclared": "/components/schemas/StrictTree and /components/schemas/Tree",
}


@pytest.mark.parametrize("part", ["request", "response", "parameter"])
@pytest.mark.parametrize("form", list(PLACES))
@pytest.mark.parametrize("schema", [ref("P0"), {"properties": {"p0": ref("P0"), "p1": ref("P1")}}],
                         ids=["one instantiation", "both in one schema"])
def test_a_name_declared_twice_is_a_load_problem_of_each_part_that_reaches_it(part, form, schema):
    report = record(document(generics(form), part, schema),
                    {"items": ["a"], "value": 1, "children": [{"value": 2, "extra": True}]})
    expected = (f"{WHERE[part]}: dynamic anchor #T is declared more than once in one resource: "
                f"at {PLACES[form]}")
    method = "POST" if part == "request" else "GET"
    assert [p["message"] for p in report["problems"]] == [expected]
    assert {p["location"] for p in report["problems"]} == {f"{method} /v"}
    # Left out of its operation like a schema that does not compile: nothing of it is counted.
    assert counts(report) == {}
    operation = next(op for op in report["operations"] if op["method"] == method)
    assert operation.get("parameters", []) == []
    assert all("bodies" not in r for r in operation.get("responses", []))


# Under a component's own $id the repeated name refused every value as a missing anchor; it is the
# same problem as in the document's resource, however the part reaches the resource.
@pytest.mark.parametrize("part", ["request", "response", "parameter"])
@pytest.mark.parametrize("schema", [ref("Page"), ref("Page/$defs/Inner")],
                         ids=["the resource", "a place inside it"])
def test_a_name_declared_twice_under_one_id_is_a_load_problem_of_each_part_that_reaches_it(
        part, schema):
    page = {"$id": "https://api.test/page", "type": "array", "items": {"$dynamicRef": "#T"},
            "$defs": {"Int": {"$dynamicAnchor": "T", "type": "integer"},
                      "Str": {"$dynamicAnchor": "T", "type": "string"},
                      "Inner": {"type": "array", "items": {"$dynamicRef": "#T"}}}}
    report = record(document({"Page": page}, part, schema), [1, "a"])
    method = "POST" if part == "request" else "GET"
    assert [(p["location"], p["message"]) for p in report["problems"]] == [
        (f"{method} /v", f"{WHERE[part]}: dynamic anchor #T is declared more than once in one "
                         "resource: at /components/schemas/Page/$defs/Int and "
                         "/components/schemas/Page/$defs/Str")]
    assert counts(report) == {}


# The envelope with one instantiation, and a scalar generic whose N is declared once too: each
# resolves to its one declaration, whose keywords count where it stands.
def test_a_name_declared_once_resolves_and_counts_in_every_part():
    schemas = generics("declared once")
    # The parameter says its type where the decoder reads it: decoding hints do not follow a
    # dynamic reference.
    schemas["Limit"] = {"type": "string", "allOf": [ref("Bounded")],
                        "$defs": {"N": {"$dynamicAnchor": "N", "minLength": 2}}}
    schemas["Bounded"] = {"$dynamicRef": "#N"}
    for part, schema, value, expected in [
        ("request", ref("P0"), {"items": ["a"]}, {"X/type": (0, 1), "P0/$ref": (0, 1)}),
        ("response", ref("P0"), {"items": ["a"]}, {"X/type": (0, 1), "P0/$ref": (0, 1)}),
        ("parameter", ref("Limit"), "a", {"Limit/$defs/N/minLength": (0, 1)}),
    ]:
        report = record(document(schemas, part, schema), value)
        assert "problems" not in report, part
        listed = counts(report)
        for keyword, sides in expected.items():
            assert listed.get(keyword) == sides, (part, listed)


# What a location says (the dynamic scope's own bookkeeping, a keyword whose members count) is
# worked out at a map's first trace and kept for the later ones: a second record of the same
# value counts exactly what the first did.
@pytest.mark.parametrize("part", ["request", "response"])
def test_a_second_record_counts_what_the_first_did(part):
    schemas = generics("declared once")
    schemas["Tagged"] = {"type": ["object", "null"], "allOf": [ref("P0")],
                         "properties": {"kind": {"enum": ["a", "b"]}}}
    doc = document(schemas, part, ref("Tagged"))
    value = {"items": ["a"], "kind": "b"}
    once, twice = (record(doc, value, times) for times in (1, 2))
    assert "problems" not in once and "problems" not in twice
    once, twice = counts(once), counts(twice)
    assert once["P0/$defs/T/$ref"] == (0, 1)
    assert twice == {keyword: (2 * valid, 2 * invalid) for keyword, (valid, invalid) in once.items()}


# The dynamic root of an inline body: "#T" in Page resolves to the body's own item, whose minimum
# counts at its own location and nowhere under the reference.
def test_a_keyword_reached_through_a_dynamic_reference_counts_where_it_stands():
    page = {"$id": "https://api.test/page", "type": "array", "items": {"$dynamicRef": "#T"},
            "$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}}
    intlist = {"$id": "https://api.test/intlist", "allOf": [page],
               "$defs": {"item": {"$dynamicAnchor": "T", "minimum": 5}}}
    for value, sides in (([1], (0, 1)), ([7], (1, 0))):
        report = record(document({}, "request", intlist), value)
        assert "problems" not in report
        listed = counts(report)
        assert listed.get("/$defs/item/minimum") == sides, listed
        assert not [k for k in listed if k.startswith("/allOf/0/minimum")], listed


def readme_document(title, tmp_path):
    """The README's YAML document whose first line is the comment `title`, as a file."""
    readme = (ROOT / "README.md").read_text()
    found = re.search(r"\n( *)```yaml\n\1(# " + re.escape(title) + r"\n.*?)\n\1```\n", readme,
                      flags=re.DOTALL)
    assert found, f"README.md has no YAML document '{title}'"
    path = tmp_path / "openapi.yaml"
    path.write_text(textwrap.dedent(found.group(1) + found.group(2)))
    return path


def figures_of(coverage_of, path, body):
    """(valid, invalid) of the listed keywords of POST `path`'s body, in a fresh map that
    recorded `body` alone, with the load problems of that map."""
    coverage = coverage_of()
    coverage.record(types.SimpleNamespace(method="POST", url="http://api.test" + path,
                                          headers={"Content-Type": "application/json"},
                                          body=json.dumps(body).encode()),
                    types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""))
    report = coverage.build_json_report()
    operation = next(op for op in report["operations"]
                     if op["path"] == path and op["method"] == "POST")
    listed = {k["schema_path"].replace("/components/schemas/", ""): (k.get("valid", 0),
                                                                    k.get("invalid", 0))
              for p in operation.get("parameters", []) for k in p.get("keywords", [])}
    return listed, report.get("problems", [])


def check_ints(schemas, body, value, expected, problem, label):
    """Records `value` as the body of POST /ints (whose schema is `body`, beside the components
    `schemas`) in a fresh map, checks its load problems (`problem` alone, or none) and the sides
    of the `expected` keywords, and returns every listed keyword's; `label` names the case."""
    doc = document(schemas, "request", body)
    doc["paths"] = {"/ints": doc["paths"]["/v"]}
    listed, problems = figures_of(lambda: quorvela.CoverageMap.from_dict(doc), "/ints", value)
    assert [p["message"] for p in problems] == ([problem] if problem else []), label
    for keyword, sides in expected.items():
        assert listed.get(keyword) == sides, (label, listed)
    return listed


ITEMS = "Page/properties/items/items/$dynamicRef"
CHILDREN = "Tree/properties/children/items/$dynamicRef"

# The README's working forms, loaded from the README itself: each body's own declaration decides
# what its items (or children) are, and counts them where it stands. Each value is recorded in a
# map of its own, so that a keyword it reaches is listed with the one side it took.
README_FORMS = {
    "A generic envelope: a Page of integers and a Page of names.": [
        ("/ints", {"items": [1]}, {"/$defs/T/type": (1, 0), ITEMS: (1, 0)}),
        ("/ints", {"items": ["a"]}, {"/$defs/T/type": (0, 1), ITEMS: (0, 1)}),
        ("/names", {"items": ["a"]}, {"/$defs/T/type": (1, 0), ITEMS: (1, 0)}),
        ("/names", {"items": [1]}, {"/$defs/T/type": (0, 1), ITEMS: (0, 1)}),
    ],
    "An extensible tree: a plain tree and a strict one.": [
        ("/trees", {"value": 1, "children": [{"value": 2, "extra": True}]}, {CHILDREN: (1, 0)}),
        ("/strict-trees", {"value": 1, "children": [{"value": 2, "extra": True}]},
         {CHILDREN: (0, 1)}),
        ("/strict-trees", {"value": 1, "children": [{"value": 2}]}, {CHILDREN: (1, 0)}),
        ("/trees", {"value": 1, "children": [{"value": "x"}]}, {CHILDREN: (0, 1)}),
    ],
}


@pytest.mark.parametrize("title", list(README_FORMS))
def test_the_readme_forms_of_a_generic_check_each_use_against_its_own_declaration(title, tmp_path):
    path = readme_document(title, tmp_path)
    for route, body, expected in README_FORMS[title]:
        listed, problems = figures_of(lambda: quorvela.CoverageMap.from_path(str(path)), route,
                                      body)
        assert problems == []
        for keyword, sides in expected.items():
            assert listed.get(keyword) == sides, (route, body, listed)


# The forms the README warns of. An instantiation written as a component under an $id, around a
# generic without one, loads with no problem and refuses every item against the generic's own T:
# the document's resource, which holds the body's schema, is the outermost dynamic scope. So does
# a body with its own $id around such a generic, and a Tree without an $id checks a strict tree's
# children as plain trees. With the generic's $id too, the component form finds no anchor.
def test_the_forms_the_readme_warns_of_resolve_as_it_says():
    page = {"type": "object", "properties": {"items": {"type": "array",
                                                       "items": {"$dynamicRef": "#T"}}},
            "$defs": {"T": {"$dynamicAnchor": "T", "not": True}}}
    int_page = {"$id": "https://api.example/int-page", "$ref": REF + "Page",
                "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}}
    tree = {"$dynamicAnchor": "node", "type": "object",
            "properties": {"value": {"type": "integer"},
                           "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}}
    strict = {"$id": "https://api.example/strict-tree", "$dynamicAnchor": "node",
              "$ref": REF + "Tree", "unevaluatedProperties": False}
    page_with_id = dict(page, **{"$id": "https://api.example/page"})
    refused = {ITEMS: (0, 1), "Page/properties/items/type": (1, 0)}
    for schemas, body, value, expected, problem in [
        ({"Page": page, "IntPage": int_page}, ref("IntPage"), {"items": [1]}, refused, None),
        ({"Page": page}, int_page, {"items": [1]}, refused, None),
        ({"Tree": tree}, strict, {"value": 1, "children": [{"value": 2, "extra": True}]},
         {CHILDREN: (1, 0)}, None),
        ({"Page": page_with_id, "IntPage": int_page}, ref("IntPage"), {"items": [1]}, {},
         "request body application/json: schema does not compile: Anchor 'T' does not exist"),
    ]:
        listed = check_ints(schemas, body, value, expected, problem, schemas)
        assert "IntPage/$defs/T/type" not in listed and "/$defs/T/type" not in listed


def reference_viewers(html):
    """The viewers of a page whose schema is a root reference: for each, the name of the
    definition it shows under its header and the schema's own lines above it, as (text, valid,
    invalid) with None for a cell that shows nothing or n/a, or None when it keeps no own lines.
    Read from the page's data, as its script reads it."""
    def data(name):
        start = re.search(r'<script[^>]*id="%s"[^>]*>' % name, html).end()
        return html[start:html.index("</script>", start)].split("\n")

    def parse(line):
        line = line.rstrip()
        return json.loads(line[:-1] if line.endswith(",") else line)

    blocks = data("qv-blocks")

    def lines(entry):
        texts, _, cells = parse(blocks[entry[0] + 1])
        base = [None if c in "en" else 0 for c in cells]
        hits = entry[1]
        for i in range(0, len(hits), 3):
            base[2 * hits[i]] = hits[i + 1] or base[2 * hits[i]]
            base[2 * hits[i] + 1] = hits[i + 2] or base[2 * hits[i] + 1]
        return [(t, base[2 * k], base[2 * k + 1]) for k, t in enumerate(texts)]

    found = []

    def walk(node):
        if not isinstance(node, list):
            return
        if node and isinstance(node[0], int) and node[0] in (1, 2) and isinstance(node[1], int):
            found.append((node[3][2], lines(node[5]) if len(node) == 6 else None))
            return
        for child in node:
            walk(child)

    for line in data("qv-rows")[1:]:
        if line.strip() not in ("", "]"):
            walk(parse(line))
    return found


# The README's forms in the HTML viewer: a body whose own schema holds what counts its values (a
# generic's declaration, a strict tree's "false") shows its own lines above the generic, with
# their counters; a body that only declares the anchor beside its reference shows the generic
# alone.
def test_the_readme_forms_show_a_bodys_own_lines_in_the_viewer(tmp_path):
    coverage = quorvela.CoverageMap.from_path(
        str(readme_document("A generic envelope: a Page of integers and a Page of names.",
                            tmp_path)))
    app = flask.Flask("pages")
    app.post("/ints")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    client.post("/ints", json={"items": [1, 2]})
    # Each use by its own identifier, the line before its reference.
    viewers = {own[-3][0]: (top, own) for top, own in reference_viewers(
        coverage.generate_html_report())}
    for use, declared, counted in (("int-page", "integer", 2), ("name-page", "string", 0)):
        top, own = viewers[f'  "$id": "https://api.example/{use}",']
        assert top == "Page"
        assert own[-2][0] == '  "$ref": "#/components/schemas/Page"', own
        assert (f'      "type": "{declared}"', counted, 0) in own, own

    tree = readme_document("An extensible tree: a plain tree and a strict one.", tmp_path)
    coverage = quorvela.CoverageMap.from_path(str(tree))
    app = flask.Flask("trees")
    app.post("/strict-trees")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    client.post("/strict-trees", json={"value": 1, "children": [{"value": 2, "extra": True}]})
    shown = reference_viewers(coverage.generate_html_report())
    assert [top for top, _ in shown] == ["Tree", "Tree"]
    plain, strict = sorted(shown, key=lambda v: v[1] is not None)
    assert plain[1] is None
    texts = [text for text, _, _ in strict[1]]
    assert texts[-2:] == ['  "unevaluatedProperties": false', "}"], texts
    _, valid, invalid = strict[1][-2]
    assert valid is None and invalid > 0


# A body's schema holds what its pointers reach: an anchor declared only in a component no pointer
# of the body reaches is missing, and a pointer to that component anywhere brings it in.
def test_an_anchor_in_a_component_the_body_does_not_reach_does_not_exist():
    schemas = {"X": {"$dynamicAnchor": "T", "type": "integer"}}
    ints = {"type": "array", "items": {"$dynamicRef": "#T"}}
    for body, value, expected, problem in [
        (ints, [1], {}, "request body application/json: schema does not compile: "
                        "Anchor 'T' does not exist"),
        (dict(ints, **{"$defs": {"x": ref("X")}}), ["a"], {"X/type": (0, 1)}, None),
    ]:
        check_ints(schemas, body, value, expected, problem, body)
