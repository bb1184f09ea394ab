"""A form-encoded or multipart body reads its fields as its schema declares them, wherever the
schema declares them at its root: its own `properties`, those of its `allOf` members and of its
`anyOf` and `oneOf` branches, through references. Sent as a suite would send it (through a Flask
test client), a form value counts what the same value sent as JSON counts: no keyword violated
and no refusal listed that the JSON twin would not have. A field becomes an array only where its
schema says it holds one, or where its name is sent more than once.

Lines no form value can fail (a text field's `type: string`, and the `anyOf` and `properties`
above it) read as cannot fail, a `false` beneath them failing without making them fail; the body's
own line counts as its JSON twin's."""

import pytest

from test_form_body_lines import (FORM, JSON, MULTIPART, assert_figures_as_the_twins,
                                  body_figures, body_viewers, recorded)

R = "#/components/schemas/"
S = {"type": "string"}


def obj(properties, **more):
    return dict({"type": "object", "properties": properties}, **more)


ANIMALS = {
    "Cat": obj({"kind": {"const": "cat"}, "lives": {"type": "integer"}},
               additionalProperties=False),
    "Dog": obj({"kind": {"const": "dog"}, "name": S}, additionalProperties=False),
}
BASE = {"Base": obj({"id": {"type": "integer"}, "note": S}),
        "Form": {"allOf": [{"$ref": R + "Base"}, obj({"done": {"type": "boolean"}})]}}

# (id, schema, components, bodies): each body is sent as a form, as multipart and as JSON.
ROWS = [
    # Fields an allOf member declares, the body declaring none itself: 21 is a number, "1" a
    # text (it was read as the text "21" and the boolean true).
    ("allof-root", {"allOf": [obj({"count": {"type": "integer"}, "name": S})]}, None,
     [{"count": 21, "name": "1"}]),
    # A strict oneOf of two closed subtypes; the value is the first subtype.
    ("oneof-root", {"oneOf": [{"$ref": R + "Cat"}, {"$ref": R + "Dog"}]}, ANIMALS,
     [{"kind": "cat", "lives": 9}, {"kind": "dog", "name": "1"}]),
    ("anyof-root", {"anyOf": [obj({"a": {"type": "integer"}}), obj({"b": {"type": "boolean"}})]},
     None, [{"a": 1}, {"b": True}, {"a": 2, "b": False}]),
    # Through a chain of references, the body's own properties beside its members'.
    ("referenced-allof", {"$ref": R + "Form"}, BASE, [{"id": 1, "note": "0", "done": True}]),
    # A declaration that says nothing of its type leaves the others': "1" stays the number 1.
    ("redeclared-in-a-member",
     dict(obj({"n": {"type": "integer"}}), allOf=[{"properties": {"n": {"minimum": 0}}}]), None,
     [{"n": 1}]),
    # A field two branches declare differently: what either admits.
    ("branches-disagree",
     {"oneOf": [obj({"x": {"type": "integer"}}, required=["x"]),
                obj({"x": {"type": "boolean"}, "y": S}, required=["y"])]},
     None, [{"x": 5}, {"x": True, "y": "a"}]),
    # A text field whose anyOf holds a false branch: one value is one string, not ["a"].
    ("anyof-false-field", obj({"name": {"anyOf": [S, False]}}), None, [{"name": "a"}]),
    ("oneof-false-field", obj({"name": {"oneOf": [False, S]}}), None, [{"name": "a"}]),
    # A field whose schema admits an array without saying so: one value stays one value.
    ("open-field", obj({"f": {"not": {"type": "array"}}}), None, [{"f": "a"}]),
    # An array field sent twice collects both values, one sent once is an array of one.
    ("repeated-array", obj({"tags": {"type": "array", "items": S}}), None,
     [{"tags": ["a", "b"]}, {"tags": ["c"]}]),
    # The items of the branch that says the field is an array: "1" is a text, not true.
    ("array-branch-items",
     obj({"images": {"anyOf": [{"type": "array", "items": S}, {"type": "string", "enum": [""]}]}}),
     None, [{"images": ["1", "2"]}]),
]


@pytest.mark.parametrize("schema, components, bodies", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_a_form_value_counts_what_its_json_twin_counts(media, schema, components, bodies):
    twin = body_figures(recorded(JSON, schema, bodies, components))
    form = body_figures(recorded(media, schema, bodies, components))
    assert_figures_as_the_twins(form, twin)


def viewer(media, schema, bodies):
    """The body viewer's lines as (text, cells, counts)."""
    [(_, texts, cells, counts)] = body_viewers(recorded(media, schema, bodies))
    return [(text.strip(), cells[2 * i:2 * i + 2], counts.get(i)) for i, text in enumerate(texts)]


@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_lines_no_form_value_can_fail_read_as_cannot_fail(media):
    schema = obj({"name": {"anyOf": [S, False]}})
    lines = viewer(media, schema, [{"name": "a"}])
    twin = viewer(JSON, schema, [{"name": "a"}])
    # Each line counts what its twin's counts; "0n" is a counter and a side no value can reach.
    assert [counts for _, _, counts in lines] == [counts for _, _, counts in twin]
    cells = {text: cell for text, cell, _ in lines}
    assert cells['"properties": {'] == "0n"
    assert cells['"anyOf": ['] == "0n"
    assert cells['"type": "string"'] == "0n"
    assert cells["false"] == "n0"  # refuses every value, and did refuse the one it saw
    assert dict((text, counts) for text, _, counts in lines)["false"] == (0, 1)


@pytest.mark.parametrize("media", [FORM, MULTIPART])
def test_a_closed_body_still_counts_its_refusals_on_its_own_line(media):
    # The false that refuses a member is no branch: the body's own line can fail.
    schema = obj({"name": {"anyOf": [S, False]}}, additionalProperties=False)
    lines = viewer(media, schema, [{"name": "a"}, {"name": "a", "zz": "1"}])
    assert lines[0] == ("{", "00", (1, 1))
    assert {text: cell for text, cell, _ in lines}['"properties": {'] == "0n"
