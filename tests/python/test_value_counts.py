"""A value's verdict and counts are its own: a keyword counts a value once per exchange however many
paths of references lead the value to it, and what a value adds to the counts, and the verdict it
gets, are the same whether it is sent alone or after 5,000 other values of its body.

Each shape is recorded three times under one wrapper object: the value alone ({"v": value}), the
padding alone ({"pad": [...]}) and both ({"pad": [...], "v": value}, the value last). The padding
goes either through definitions of its own, tangled on purpose (sets of schemas on one value,
subtypes that extend their base, fanning references), or through the value's own definitions
(other values of the same schema, copies of the value among them). Counts are additive over
values, so "both" must equal "alone" plus "padding" on every keyword, and the wrapper's own
keywords, which see one object, must give the value's verdict in both. A verdict table that
forgot pairs, spent a budget of repeats or kept answers it took back made the value's counts
depend on what came before it."""

import itertools
import json
import types

import pytest

import quorvela

SCHEMAS = "/components/schemas/"
PADDING = 5000


def ref(name):
    return {"$ref": "#/components/schemas/" + name}


def document(schemas, body_schema):
    return {
        "openapi": "3.1.0", "info": {"title": "value counts", "version": "1"},
        "paths": {"/v": {"post": {
            "requestBody": {"content": {"application/json": {"schema": body_schema}}},
            "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": schemas},
    }


def record(doc, body):
    """The (valid, invalid) counts of the request body's keywords after one exchange, keyed by
    schema path, with definitions named as "Name/keyword". The report leaves out a keyword that
    has seen both outcomes, so every fixture here keeps each keyword the value reaches to one
    outcome, the padding included. Keywords whose outcome is their subschema's alone (`items`,
    an `allOf` of one reference) count nothing themselves; their subschemas do."""
    coverage = quorvela.CoverageMap.from_dict(doc)
    coverage.record(
        types.SimpleNamespace(method="POST", url="http://api.test/v",
                              headers={"Content-Type": "application/json"},
                              body=json.dumps(body).encode()),
        types.SimpleNamespace(status_code=200, elapsed=0.01, headers={}, body=b""),
    )
    counts = {}
    for parameter in coverage.operation_report("POST", "/v")["parameters"]:
        for keyword in parameter.get("keywords", []):
            if "valid" not in keyword and "invalid" not in keyword:
                continue  # listed without counts: never reached, or no outcome of its own
            path = keyword["schema_path"]
            if path.startswith(SCHEMAS):
                path = path[len(SCHEMAS):]
            counts[path] = (keyword.get("valid", 0), keyword.get("invalid", 0))
    return counts


def seen(counts, key):
    valid, invalid = counts.get(key, (0, 0))
    return valid + invalid


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def cycle(values, n=PADDING):
    return list(itertools.islice(itertools.cycle(values), n))


# ------------------------------------------------------------------------------------ the shapes
#
# Each shape: its definitions, the one its value is checked against, the value, and other values
# of that definition that the padding through the value's own definitions mixes with copies of the
# value. They meet every keyword with the outcome the value does.

PETS = {
    "Pet": {"type": "object", "required": ["petType"],
            "properties": {"petType": {"type": "string"}}, "oneOf": [ref("Cat"), ref("Dog")]},
    "Cat": {"allOf": [ref("Pet"), {"required": ["meow"]}]},
    "Dog": {"allOf": [ref("Pet"), {"required": ["bark"]}]},
}


def invoice_schemas():
    # `lines` declared by the base and again by its extension: every line is reached twice.
    lines = {"type": "array", "items": ref("Line")}
    return {
        "Base": {"type": "object", "properties": {"lines": lines}},
        "Invoice": {"allOf": [ref("Base"), {"properties": {"lines": lines}}]},
        "Line": {"type": "object", "properties": {"sku": ref("Sku")}},
        "Sku": {"type": "string"},
    }


def bare_node_schemas():
    # `children` declared by the base and again by the node that extends it: every child is
    # reached by two routes, and its own children by four, and so on down the tree.
    return {
        "Node": {"allOf": [ref("Base"), {"properties": {"children": {"items": ref("Node")}}}]},
        "Base": {"type": "object", "properties": {"children": {"items": ref("Node")}}},
    }


def node_schemas():
    # The same tree as an API document writes it, with ids and typed arrays.
    children = {"type": "array", "items": ref("Node")}
    return {
        "Node": {"allOf": [ref("NodeBase"), {"type": "object", "properties": {"children": children}}]},
        "NodeBase": {"type": "object", "required": ["id"],
                     "properties": {"id": {"type": "integer"}, "children": children}},
    }


def tree(height, ids=None):
    """A complete binary tree of 2^(height+1) - 1 nodes, numbered when given ids."""
    node = {} if ids is None else {"id": next(ids)}
    if height:
        node["children"] = [tree(height - 1, ids), tree(height - 1, ids)]
    return node


def fan_schemas(levels, family):
    """d0 .. d(levels-1), each an allOf or anyOf of two references to the next, down to a leaf:
    a value reaches the leaf by 2^levels paths."""
    schemas = {f"d{i}": {family: [ref(f"d{i + 1}"), ref(f"d{i + 1}")]} for i in range(levels)}
    schemas[f"d{levels}"] = {"type": "integer", "minimum": 0}
    return schemas


# A definition that reaches itself again on the same value through each family of applicators,
# and a value that fails it; then sets where a member refused on its own makes another pass
# after all, or brings others down.
CYCLES = {
    "allOf": ({"C": {"allOf": [ref("C"), {"type": "string"}]}}, 5, False),
    "anyOf": ({"C": {"anyOf": [ref("C"), {"type": "string"}], "minimum": 10}}, 5, False),
    "oneOf": ({"C": {"oneOf": [ref("C"), {"type": "integer"}]}}, 5, False),
    "not": ({"C": {"not": ref("C"), "type": "string"}}, 5, False),
    # No consistent verdict: refused.
    "not, denying itself": ({"C": {"not": ref("C")}}, 5, False),
    "if": ({"C": {"if": ref("C"), "then": {"type": "string"}}}, 5, False),
    "through two": ({"C": {"allOf": [ref("D"), {"maximum": 1}]},
                     "D": {"anyOf": [ref("C"), {"type": "string"}], "minimum": 2}}, 5, False),
    "pets": ({"C": {"allOf": [ref("Pet")]}, **PETS}, {"petType": "cat"}, False),
    "not, of a member that fails": ({"C": {"anyOf": [ref("A"), ref("N")]},
                         "A": {"allOf": [ref("A"), ref("N")], "type": "string"},
                         "N": {"not": ref("A")}}, 5, True),
    "oneOf, of a member that fails": ({"C": {"anyOf": [ref("A"), ref("N")]},
                           "A": {"allOf": [ref("N")], "type": "string"},
                           "N": {"oneOf": [ref("A"), {}]}}, 5, True),
    "if, of a member that fails": ({"C": {"anyOf": [ref("A"), ref("N")]},
                        "A": {"allOf": [ref("N")], "type": "string"},
                        "N": {"if": ref("A"), "then": {"not": {}}}}, 5, True),
    "anyOf, of members that fail": ({"C": {"anyOf": [ref("P"), ref("Q")]},
                           "P": {"allOf": [ref("Q"), {"type": "integer"}]},
                           "Q": {"$ref": "#/components/schemas/P"}}, "x", False),
    # A reference to itself beside other keywords (3.1 keeps the siblings of "$ref"): the cycle
    # holds when the rest holds, and D, reached only from beside it, is loaded too.
    "beside itself": ({"C": {"$ref": "#/components/schemas/C", "allOf": [ref("D")]},
                       "D": {"type": "integer"}}, 5, True),
}


def restart_schemas(levels):
    schemas = {}
    for i in range(levels):
        schemas[f"d{i}"] = {"allOf": [ref(f"d{i + 1}"), {"type": "array", "items": ref(f"L{i}")},
                                      ref(f"d{i + 1}")]}
        schemas[f"L{i}"] = {"type": "object"}
    schemas[f"d{levels}"] = {"type": "array", "items": ref("L")}
    schemas["L"] = {"type": "object"}
    return schemas


def mesh_schemas(levels):
    # Two interleaved cycles on the same value.
    schemas = {}
    for k in range(2):
        for i in range(levels):
            schemas[f"m{k}_{i}"] = {"allOf": [ref(f"m{k}_{i + 1}"), ref(f"m{1 - k}_{i + 1}")]}
        schemas[f"m{k}_{levels}"] = {"allOf": [ref(f"m{1 - k}_0"),
                                               {"type": "integer", "minimum": 0}]}
    return schemas


def loop_schemas(levels):
    # The body's schema reaches itself again on the body, and each item goes through fanning
    # definitions that end in a reference back to the first.
    schemas = {"root": {"allOf": [ref("f0"), ref("mid"), {"items": ref("p0")}]},
               "mid": {"allOf": [ref("root")]}}
    for i in range(6):
        schemas[f"f{i}"] = {"allOf": [ref(f"f{i + 1}"), ref(f"f{i + 1}")]}
    schemas["f6"] = True
    for i in range(levels):
        schemas[f"p{i}"] = {"allOf": [ref(f"p{i + 1}"), ref(f"p{i + 1}")]}
    schemas[f"p{levels}"] = {"allOf": [ref("p0")], "type": "integer"}
    return schemas


def shapes():
    rows = [
        ("pets, failing", PETS, "Pet", {"petType": "cat"}, [{"petType": "dog"}]),
        ("pets, passing", PETS, "Pet", {"petType": "cat", "meow": True},
         [{"petType": "x", "meow": 1}]),
        ("doubled lines", invoice_schemas(), "Invoice",
         {"lines": [{"sku": "a"}, {"sku": "b"}, {"sku": "c"}]},
         [{"lines": []}, {"lines": [{"sku": "x"}]}, {}]),
        ("doubled lines, bad skus", invoice_schemas(), "Invoice",
         {"lines": [{"sku": 1}, {"sku": 2}]}, [{"lines": [{"sku": 3}]}]),
        ("doubled tree", bare_node_schemas(), "Node", tree(6),
         [{}, {"children": [{}]}]),
    ]
    for levels, family, value in itertools.product((4, 12, 16), ("allOf", "anyOf"), (5, -1)):
        rows.append((f"fan {family} {levels} levels, {value}", fan_schemas(levels, family), "d0",
                     value, [value * 3, value * 7]))
    for name, (schemas, value, _) in CYCLES.items():
        rows.append((f"cycle {name}", schemas, "C", value, []))
    rows += [
        ("restart", restart_schemas(6), "d0", [{}] * 20, [[], [{}]]),
        ("mesh", mesh_schemas(6), "m0_0", -1, [-3]),
        ("loop", loop_schemas(6), "root", list(range(20)), [[], [1, 2]]),
        ("blow-up tree", node_schemas(), "Node", tree(6, itertools.count()),
         [{"id": 1}, {"id": 2, "children": [{"id": 3}, {"id": 4}]}]),
    ]
    return rows


SHAPES = shapes()
SHAPE_IDS = [row[0] for row in SHAPES]


# --------------------------------------------------------------------------------- the padding

# Each padding item passes (a fourth branch takes any object, the fanning one any integer), so the
# wrapper's verdict is the value's. On the way it fails a subtype cycle, a definition that reaches
# itself through two references and is refused by its type, and half the paths of a fan.
FOREIGN = {
    "PadItem": {"anyOf": [ref("PadA"), ref("PadPet"), ref("PadF0"), {"type": "object"}]},
    "PadA": {"allOf": [ref("PadC1"), ref("PadC2")], "type": "string"},
    "PadC1": ref("PadA"),
    "PadC2": ref("PadA"),
    "PadPet": {"type": "object", "required": ["petType"], "oneOf": [ref("PadCat"), ref("PadDog")]},
    "PadCat": {"allOf": [ref("PadPet"), {"required": ["meow"]}]},
    "PadDog": {"allOf": [ref("PadPet"), {"required": ["bark"]}]},
    **{f"PadF{i}": {"anyOf": [ref(f"PadF{i + 1}"), ref(f"PadF{i + 1}")]} for i in range(8)},
    "PadF8": {"type": "integer", "minimum": 0},
}
FOREIGN_VALUES = cycle([0, {"petType": "cat"}, 1, {"petType": "dog", "bark": 1}, 2, {}])


def padded_document(schemas, name, padding):
    if padding == "foreign":
        pad_items, defined = ref("PadItem"), {**FOREIGN, **schemas}
    else:
        # Through the value's own definition, beside an empty schema so that the padding passes.
        pad_items, defined = {"anyOf": [ref(name), {}]}, schemas
    body_schema = {"type": "object",
                   "properties": {"pad": {"type": "array", "items": pad_items}, "v": ref(name)}}
    return document(defined, body_schema)


@pytest.mark.parametrize("padding", ["foreign", "own definitions"])
@pytest.mark.parametrize("shape", SHAPES, ids=SHAPE_IDS)
def test_value_counts_the_same_alone_and_after_other_values(shape, padding):
    _, schemas, name, value, others = shape
    doc = padded_document(schemas, name, padding)
    pad = FOREIGN_VALUES if padding == "foreign" else cycle(others + [value])
    assert len(pad) == PADDING
    alone = record(doc, {"v": value})
    pad_only = record(doc, {"pad": pad})
    both = record(doc, {"pad": pad, "v": value})
    assert pad_only["/properties"] == (1, 0), "the padding is meant to pass"
    # The wrapper sees one object in each body: its verdict is the value's.
    for keyword in ("/type", "/properties", "/properties/v/$ref"):
        assert both.get(keyword) == alone.get(keyword), keyword
    differing = {
        keyword: (alone.get(keyword, (0, 0)), both.get(keyword, (0, 0)),
                  pad_only.get(keyword, (0, 0)))
        for keyword in set(alone) | set(both) | set(pad_only)
        if keyword not in ("/type", "/properties", "/properties/v/$ref")
        and both.get(keyword, (0, 0)) != add(alone.get(keyword, (0, 0)),
                                             pad_only.get(keyword, (0, 0)))
    }
    # keyword: (value alone, value after the padding, padding alone)
    assert differing == {}
    if padding == "foreign":
        own = {k: c for k, c in alone.items() if not k.startswith("/") and not k.startswith("Pad")}
        assert own, "the value reaches its definitions"
        assert {k: both[k] for k in own} == own


# ------------------------------------------------------------------------- figures of one value


@pytest.mark.parametrize("pets", [1, 3, 5000])
def test_each_pet_counts_once_on_its_cycle(pets):
    # Pet's oneOf lists subtypes that extend Pet: one set of schemas on each pet, decided
    # together. A pet with no subtype's marker is refused by all three, and each reference counts
    # its target's verdict.
    counts = record(document(PETS, {"type": "array", "items": ref("Pet")}),
                    [{"petType": "cat"}] * pets)
    assert counts["Pet/type"] == (pets, 0)
    assert counts["Pet/required"] == (pets, 0)
    assert counts["Pet/properties/petType/type"] == (pets, 0)
    assert counts["Pet/oneOf"] == (0, pets)
    assert counts["Cat/allOf/1/required"] == (0, pets)
    assert counts["Dog/allOf/1/required"] == (0, pets)
    assert counts["Cat/allOf/0/$ref"] == (0, pets)
    assert {k: seen(counts, k) for k in counts if k != "/type"} == {
        k: pets for k in counts if k != "/type"}


@pytest.mark.parametrize("lines", [1, 2000])
def test_each_line_counts_once_though_declared_twice(lines):
    counts = record(document(invoice_schemas(), ref("Invoice")),
                    {"lines": [{"sku": "a"}] * lines})
    assert counts["Line/type"] == (lines, 0)
    assert counts["Line/properties"] == (lines, 0)
    assert counts["Sku/type"] == (lines, 0)
    # The array itself, once under each declaration; its lines once under each route.
    assert counts["Base/properties/lines/type"] == (1, 0)
    assert counts["Invoice/allOf/1/properties/lines/type"] == (1, 0)
    assert counts["Base/properties/lines/items/$ref"] == (lines, 0)
    assert counts["Invoice/allOf/1/properties/lines/items/$ref"] == (lines, 0)


def test_each_tree_node_counts_once_though_children_are_declared_twice():
    # 127 nodes: 63 with children (`properties` counts an object that has one of them), 126
    # children.
    counts = record(document(bare_node_schemas(), ref("Node")), tree(6))
    for keyword in ("Node/allOf", "Node/allOf/0/$ref", "Base/type"):
        assert counts[keyword] == (127, 0), keyword
    assert counts["Base/properties"] == (63, 0)
    assert counts["Node/allOf/1/properties"] == (63, 0)
    assert counts["Base/properties/children/items/$ref"] == (126, 0)
    assert counts["Node/allOf/1/properties/children/items/$ref"] == (126, 0)


def test_each_node_of_a_typed_tree_counts_once():
    counts = record(document(node_schemas(), ref("Node")), tree(6, itertools.count()))
    for keyword in ("Node/allOf", "Node/allOf/0/$ref", "Node/allOf/1/type", "NodeBase/type",
                    "NodeBase/required", "NodeBase/properties", "NodeBase/properties/id/type"):
        assert counts[keyword] == (127, 0), keyword
    for keyword in ("Node/allOf/1/properties", "NodeBase/properties/children/type",
                    "Node/allOf/1/properties/children/type"):
        assert counts[keyword] == (63, 0), keyword
    for keyword in ("NodeBase/properties/children/items/$ref",
                    "Node/allOf/1/properties/children/items/$ref"):
        assert counts[keyword] == (126, 0), keyword


def tree_schemas(children):
    # The extensible tree of JSON Schema 2020-12: the component declares a dynamic anchor, and its
    # children are whatever holds the outermost anchor of that name, here the tree itself.
    return {"Tree": {"$dynamicAnchor": "node", "type": "object",
                     "properties": {"data": {"type": "integer"},
                                    "children": {"type": "array", "items": children}}}}


def test_a_tree_whose_children_are_a_dynamic_reference_counts_like_a_plain_one():
    body = {"data": 1, "children": [{"data": 2, "children": [{"data": 3}]}, {"data": 4}]}
    items = "Tree/properties/children/items/"
    counts = {}
    for form, children in (("dynamic", {"$dynamicRef": "#node"}), ("plain", ref("Tree"))):
        doc = document(tree_schemas(children), ref("Tree"))
        assert "problems" not in quorvela.CoverageMap.from_dict(doc).build_json_report(), form
        counts[form] = record(doc, body)
    assert counts["dynamic"].pop(items + "$dynamicRef") == (3, 0)
    assert counts["plain"].pop(items + "$ref") == (3, 0)
    assert counts["dynamic"] == counts["plain"]
    assert counts["dynamic"]["Tree/type"] == (4, 0)
    assert counts["dynamic"]["Tree/properties/data/type"] == (4, 0)
    assert counts["dynamic"]["Tree/properties/children/type"] == (2, 0)


# A list whose items are "#T", the dynamic anchor its own definitions declare: the generic form of
# JSON Schema 2020-12 written in one document.
DEFS_ANCHOR = {"type": "object",
               "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#T"}}},
               "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}}


def body_keyword_counts(report):
    """(valid, invalid) of every keyword the operation's report lists with counts, by schema path:
    the request body's partial ones and the response bodies' violated ones."""
    keywords = [k for p in report["parameters"] for k in p.get("keywords", [])]
    keywords += [k for r in report["responses"] for b in r.get("bodies", [])
                 for k in b.get("keywords", [])]
    return {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0)) for k in keywords}


# The request sends one integer item; the response two items, one of them not an integer. The
# document declares the anchor once: a component declaring it beside an inline body that declares
# it too would be two declarations in the document's one resource, which no body may read.
@pytest.mark.parametrize("request_schema, response_schema, target, counts", [
    (DEFS_ANCHOR, None, "/$defs/T", (1, 0)),
    ({"type": "object"}, DEFS_ANCHOR, "/$defs/T", (1, 1)),
    (ref("P"), None, "/components/schemas/P/$defs/T", (1, 0)),
], ids=["request body", "response body", "component"])
def test_an_anchor_under_definitions_counts_what_a_dynamic_reference_brings_it(
        request_schema, response_schema, target, counts):
    doc = document({"P": DEFS_ANCHOR} if request_schema == ref("P") else {}, request_schema)
    if response_schema is not None:
        doc["paths"]["/v"]["post"]["responses"]["200"]["content"] = {
            "application/json": {"schema": response_schema}}
    coverage = quorvela.CoverageMap.from_dict(doc)
    coverage.record(
        types.SimpleNamespace(method="POST", url="http://api.test/v",
                              headers={"Content-Type": "application/json"},
                              body=json.dumps({"items": [1]}).encode()),
        types.SimpleNamespace(status_code=200, elapsed=0.01,
                              headers={"Content-Type": "application/json"},
                              body=json.dumps({"items": [2, "x"]}).encode()),
    )
    listed = body_keyword_counts(coverage.operation_report("POST", "/v"))
    assert listed.get(target + "/type") == counts, listed
    assert "problems" not in coverage.build_json_report()


@pytest.mark.parametrize("family", ["allOf", "anyOf"])
@pytest.mark.parametrize("levels", [4, 12, 16])
@pytest.mark.parametrize("value, passes", [(5, True), (-1, False)])
def test_a_value_reached_by_fanning_references_counts_once(levels, family, value, passes):
    counts = record(document(fan_schemas(levels, family), ref("d0")), value)
    leaf = f"d{levels}"
    assert counts[f"{leaf}/type"] == (1, 0)
    assert counts[f"{leaf}/minimum"] == ((1, 0) if passes else (0, 1))
    verdict = (1, 0) if passes else (0, 1)
    for i in range(levels):
        assert counts[f"d{i}/{family}"] == verdict, i
        assert counts[f"d{i}/{family}/0/$ref"] == verdict, i
        assert counts[f"d{i}/{family}/1/$ref"] == verdict, i
    assert len(counts) == 3 * levels + 2  # and no keyword besides


@pytest.mark.parametrize("name", list(CYCLES))
def test_a_cycle_on_one_value_counts_it_once_with_its_verdict(name):
    schemas, value, passes = CYCLES[name]
    counts = record(document(schemas, {"properties": {"v": ref("C")}}), {"v": value})
    assert counts["/properties"] == ((1, 0) if passes else (0, 1))
    assert counts["/properties/v/$ref"] == counts["/properties"]
    # The object and, for the pet, its petType: each keyword sees one value.
    assert {k: seen(counts, k) for k in counts} == {k: 1 for k in counts}


@pytest.mark.parametrize("family, at, side", [
    ("allOf", "C/allOf/0/$ref", (0, 1)), ("anyOf", "C/anyOf/0/$ref", (0, 1)),
    ("oneOf", "C/oneOf/0/$ref", (0, 1)), ("not", "C/not/$ref", (0, 1)),
    ("if", "C/if/$ref", (0, 1)),
    # Read negatively, a reference reads the lenient answer: with no consistent verdict, it holds
    # there, and the `not` refuses.
    ("not, denying itself", "C/not/$ref", (1, 0))])
def test_a_reference_within_its_set_counts_the_settled_answer(family, at, side):
    # C refuses 5 on every path: a reference to C inside C counts that, not "satisfied" for
    # being met while C is checked.
    schemas, value, _ = CYCLES[family]
    counts = record(document(schemas, ref("C")), value)
    assert counts[at] == side


def test_restart_counts_each_item_once_per_keyword():
    items, levels = 20, 6
    counts = record(document(restart_schemas(levels), ref("d0")), [{}] * items)
    assert counts["L/type"] == (items, 0)
    for i in range(levels):
        assert counts[f"L{i}/type"] == (items, 0), i
        assert counts[f"d{i}/allOf"] == (1, 0), i
        assert counts[f"d{i}/allOf/1/type"] == (1, 0), i
        assert counts[f"d{i}/allOf/1/items/$ref"] == (items, 0), i


def test_mesh_counts_its_one_value_once_and_refuses_it():
    levels = 6
    counts = record(document(mesh_schemas(levels), ref("m0_0")), -1)
    assert counts[f"m0_{levels}/allOf/1/minimum"] == (0, 1)
    assert counts[f"m1_{levels}/allOf/1/minimum"] == (0, 1)
    assert counts["m0_0/allOf"] == (0, 1)
    assert {k: seen(counts, k) for k in counts} == {k: 1 for k in counts}


def test_loop_counts_each_item_once():
    items, levels = 20, 6
    counts = record(document(loop_schemas(levels), ref("root")), list(range(items)))
    assert counts[f"p{levels}/type"] == (items, 0)
    for i in range(levels):
        assert counts[f"p{i}/allOf"] == (items, 0), i
    assert counts["root/allOf"] == (1, 0)
    assert counts["mid/allOf/0/$ref"] == (1, 0)
    assert counts["root/allOf/2/items/$ref"] == (items, 0)


def test_askers_of_one_shared_component_count_each_integer_once():
    # K definitions each check every array through one component without references inside it;
    # every integer is counted once by that component however many ask for it.
    askers, arrays, length = 64, 50, 64
    schemas = {"T": {"items": {"type": "integer", "minimum": 0}}}
    schemas.update({f"R{j}": {"items": ref("T"), "minItems": j % 3} for j in range(askers)})
    body = [[i % 7 for i in range(length)] for _ in range(arrays)]
    counts = record(document(schemas, {"allOf": [ref(f"R{j}") for j in range(askers)]}), body)
    assert counts["T/items/type"] == (arrays * length, 0)
    assert counts["T/items/minimum"] == (arrays * length, 0)
    for j in range(askers):
        assert counts[f"R{j}/items/$ref"] == (arrays, 0), j
        if j % 3:  # minItems 0 refuses nothing and counts nothing
            assert counts[f"R{j}/minItems"] == (1, 0), j


@pytest.mark.parametrize("prefix", [10, 70000])
def test_a_failing_value_stays_failing_after_many_verdicts_taken_back(prefix):
    # Every prefix item makes the validator take a verdict back and decide it again (A reaches
    # itself twice on the item, and the item is no string); `last` fails both branches of its
    # anyOf whatever came before. No number of such reruns may turn it into a conforming value.
    schemas = {"A": {"allOf": [ref("C1"), ref("C2")], "type": "string"}, "C1": ref("A"),
               "C2": ref("A")}
    top = {"allOf": [
        {"properties": {"prefix": {"items": {"anyOf": [ref("A"), ref("C2"), {"type": "integer"}]}}}},
        {"properties": {"last": {"anyOf": [ref("A"), ref("C2")]}}}]}
    counts = record(document(schemas, top), {"prefix": [1] * prefix, "last": 5})
    assert counts["/allOf/1/properties/last/anyOf"] == (0, 1)
