"""A `false` subschema is listed as having refused a value only where its refusal is part of why
that value failed its body's schema: a member of a failing allOf, a branch of an anyOf or oneOf
none of whose branches holds, a property, item or reference through which the value fails. Where
failing makes nothing fail (an if condition, a branch another branch made good, a closed subtype
the value is not, contains under minContains 0, anything under not), its line still counts the
value, but no report lists it, and a body whose schema accepted every value never reads as
refused. Bodies are sent through a Flask test client."""

import pytest

from test_place_lines import R, recorded, viewer_lines

F = {"F": False}
CLOSED_SUBTYPES = {"oneOf": [
    {"type": "object", "properties": {"cat": {}}, "required": ["cat"],
     "additionalProperties": False},
    {"type": "object", "properties": {"dog": {}}, "required": ["dog"],
     "additionalProperties": False}]}


def refusals(coverage):
    """{schema path below the components: values refused} over every body of the report."""
    out = {}
    for op in coverage.build_json_report()["operations"]:
        for part in op.get("parameters", []):
            for k in part.get("keywords", []):
                if k["state"] == "refused":
                    assert k["valid"] == 0, k
                    out[k["schema_path"].removeprefix("/components/schemas/")] = k["invalid"]
    return out


CASES = [
    # (name, components, bodies, refusals listed)
    # Accepted values: a false failed, and made nothing fail.
    ("if condition", {"C": {"type": "object", "if": False, "then": {"required": ["x"]},
                            "else": {"minProperties": 0}}}, [{"a": 1}], {}),
    ("anyOf branch made good", {"C": {"anyOf": [False, {"type": "integer"}]}}, [1], {}),
    ("oneOf branch made good", {"C": {"oneOf": [False, {"type": "integer"}]}}, [1], {}),
    ("contains under minContains 0",
     {"C": {"type": "array", "contains": False, "minContains": 0}}, [[1, 2]], {}),
    ("not", {"C": {"type": "object", "not": False}}, [{}], {}),
    ("closed branch made good", {"C": {"anyOf": [
        {"type": "object", "additionalProperties": False}, {"type": "object"}]}}, [{"zz": 1}], {}),
    ("closed subtypes, each value one of them", {"C": CLOSED_SUBTYPES},
     [{"cat": 1}, {"dog": 2}], {}),
    # Failing values whose failure no false is part of.
    ("fails by type beside a branch made good",
     {"C": {"allOf": [{"anyOf": [False, True]}], "type": "string"}}, [1], {}),
    ("oneOf failing because two branches hold", {"C": {"oneOf": [True, {"type": "integer"}, False]}},
     [1], {}),
    # Refusals that make the value fail.
    ("closed object", {"C": {"type": "object", "additionalProperties": False}}, [{"zz": 1}],
     {"C/additionalProperties": 1}),
    ("anyOf none of whose branches holds", {"C": {"anyOf": [False, {"type": "integer"}]}},
     ["s", 2], {"C/anyOf/0": 1}),
    ("closed subtypes, a value neither", {"C": CLOSED_SUBTYPES}, [{"cat": 1, "dog": 2}, {"cat": 3}],
     {"C/oneOf/0/additionalProperties": 1, "C/oneOf/1/additionalProperties": 1}),
    ("then taken", {"C": {"if": {"type": "string"}, "then": False}}, ["s", 1], {"C/then": 1}),
    ("dependentSchemas", {"C": {"dependentSchemas": {"a": False}}}, [{"a": 1}, {"b": 1}],
     {"C/dependentSchemas/a": 1}),
    ("items of items, an array counted once", {"C": {"items": {"items": False}}},
     [[[1, 2], [3], []]], {"C/items/items": 2}),
    ("objects in an array", {"C": {"type": "array", "items": {
        "type": "object", "additionalProperties": False}}}, [[{"a": 1}, {}, {"b": 2, "c": 3}]],
     {"C/items/additionalProperties": 2}),
    ("unevaluatedProperties through a reference",
     {"C": {"unevaluatedProperties": {"$ref": R + "F"}}, **F}, [{"a": 1}, {}], {"F": 1}),
    ("unevaluatedItems through a reference",
     {"C": {"prefixItems": [True], "unevaluatedItems": {"$ref": R + "F"}}, **F}, [[1, 2, 3]],
     {"F": 2}),
    ("contains through a reference", {"C": {"contains": {"$ref": R + "F"}}, **F}, [[1, 2]],
     {"F": 2}),
    ("propertyNames through an anyOf",
     {"C": {"propertyNames": {"anyOf": [False, {"maxLength": 1}]}}}, [{"abc": 1}, {"a": 1}],
     {"C/propertyNames/anyOf/0": 1}),
    # A place reached first where failing makes nothing fail, then where it does: the second
    # reach lists the refusal, though the validator decides the pair once.
    ("first in a branch made good, then in an allOf",
     {"C": {"allOf": [{"anyOf": [{"$ref": R + "F"}, True]}, {"$ref": R + "F"}]}, **F}, [1],
     {"F": 1}),
    ("first in a oneOf two branches make fail, then in an allOf",
     {"C": {"allOf": [{"oneOf": [True, True, {"$ref": R + "F"}]}, {"$ref": R + "F"}]}, **F}, [1],
     {"F": 1}),
]


@pytest.mark.parametrize("name, schemas, bodies, expected", CASES, ids=[c[0] for c in CASES])
def test_refusals_listed_where_the_value_fails(name, schemas, bodies, expected):
    coverage = recorded(schemas, *bodies)
    assert refusals(coverage) == expected
    says = bool(expected)
    assert ("Refused by false subschemas" in coverage.generate_text_report(
        width=200, colored=False)) == says
    assert ("Refused by <code>false</code> subschemas" in
            coverage.generate_markdown_report()) == says
    assert ("Refused by <code>false</code> subschemas" in coverage.generate_html_report()) == says


@pytest.mark.parametrize("schemas, bodies, line, expected", [
    # The false branch's line counts the value it failed, refused or not.
    ({"C": {"anyOf": [False, {"type": "integer"}]}}, [1, "s"], "false", [(0, 2)]),
    ({"C": {"type": "array", "contains": False, "minContains": 0}}, [[1]], '"contains"',
     [(0, 1)]),
])
def test_the_false_line_counts_every_value_it_failed(schemas, bodies, line, expected):
    assert viewer_lines(recorded(schemas, *bodies), line) == expected
