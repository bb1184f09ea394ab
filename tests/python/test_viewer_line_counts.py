"""What a viewer line counts where its line is not simply one keyword's values, as the README
gives the figures: a line that opens a keyword's subschema counts the keyword's own values and
each value that came to the subschema through a pointer; a `false` subschema counts the objects it
refused a member of, not the members; an `allOf` of one branch has valid 1 however many values."""

import pytest

from test_place_lines import R, recorded, viewer_lines

ITEMS_BY_POINTER = {"items": {"type": "integer"}, "allOf": [{"items": {"$ref": R + "C/items"}}]}


@pytest.mark.parametrize("shape, line, bodies, expected", [
    # The array alone: its items count on the subschema's keywords, not on the line.
    ({"items": {"type": "integer"}}, '"items": {', [[1, 2]], [(1, 0)]),
    # The allOf branch's line counts the array; C's line the array and the two items that came
    # through the pointer.
    (ITEMS_BY_POINTER, '"items": {', [[1, 2]], [(1, 0), (3, 0)]),
    (ITEMS_BY_POINTER, '"type"', [[1, 2]], [(2, 0)]),
    # Two objects refused, three members.
    ({"type": "object", "additionalProperties": False}, '"additionalProperties"',
     [{"x": 1, "y": 2}, {"z": 1}, {}], [(0, 2)]),
    ({"allOf": [{"type": "integer"}]}, '"allOf"', [1, 2, "x", 3], [(1, 0)]),
])
def test_a_line_counts_what_the_readme_says(shape, line, bodies, expected):
    assert viewer_lines(recorded({"C": shape}, *bodies), line) == expected
