"""Which `false` subschemas refused a body's value, decided apart from the product: a plain
JSON Schema 2020-12 evaluator, for the keywords the refusal tests write, that tracks for a failing
value the refusals that are part of why it fails.

`Reference(schemas).refusals(schema, value)` is {location: values refused} for one value of a
body whose schema is `schema` (a location is a JSON pointer: "/components/schemas/C/items" for a
place in a component, "" and "/items" for the body's schema written in place), and
`Reference.positions(schemas)` lists the pointers, into the components, of every `false`.

The rule, once: a `false` refuses a value only where its failure is one of the failures that make
the value fail. So a schema's failure is made of the failures of its failing keywords, and each
keyword passes on its children's failures only where they are why the keyword fails:

- `allOf`, `$ref`, `properties`, `patternProperties`, `additionalProperties`, `prefixItems`,
  `items`, `unevaluated*`, `propertyNames`, `dependentSchemas`, and `then` or `else` (whichever
  the condition takes): every failing child's failure;
- `anyOf`, and `oneOf`, when none of their branches holds: every branch's failure; a branch that
  holds makes the others' failures reasons for nothing, and a `oneOf` that fails because two
  branches hold fails for that alone;
- `contains`, when fewer items than `minContains` (1 unless written) match: the failures of the
  items that did not match; when too many match, or none need to, nothing;
- `not` and `if`: nothing, whatever fails beneath them.

How many values a refusal counts: a value is counted once at a place however many ways it
reached it. A `false` written as the one subschema of a keyword that applies it to many parts of
a value (`items`, `additionalProperties`, `unevaluatedItems`, `unevaluatedProperties`, `contains`,
`propertyNames`) stands on that keyword's line, which counts the value holding those parts once;
anywhere else (`properties/x`, `patternProperties/p`, `prefixItems/i`, a branch, a component
reached by `$ref`, a pointer at the keyword's `false`) a `false` counts the value it was applied
to, and a property name counts as the object that holds it.

Annotations follow the specification: a keyword of the schema object itself (`properties`,
`items`, `contains`, ...) marks what it applied to whether or not its children held, and an
in-place subschema (`allOf`, `$ref`, a branch, `if`, `then`, `dependentSchemas`) passes on its
marks only when it holds; nothing under `not` does, nor a `oneOf` two of whose branches hold.
"""

import math
import re
import urllib.parse
from collections import Counter

# Keywords that apply their one subschema to many parts of the value: a `false` written there
# counts the holder once.
HOLDER_COUNTED = ("items", "additionalProperties", "unevaluatedItems", "unevaluatedProperties",
                  "contains", "propertyNames")
ONE = ("not", "if", "then", "else", "items", "additionalProperties", "unevaluatedItems",
       "unevaluatedProperties", "contains", "propertyNames")
LIST = ("allOf", "anyOf", "oneOf", "prefixItems")
MAP = ("properties", "patternProperties", "dependentSchemas")


def escape(token):
    return str(token).replace("~", "~0").replace("/", "~1")


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, int) or isinstance(value, float) and value.is_integer():
        return "integer"
    if isinstance(value, float):
        return "number"
    if isinstance(value, str):
        return "string"
    return "array" if isinstance(value, list) else "object"


def has_type(value, name):
    found = json_type(value)
    return found == name or name == "number" and found == "integer"


def json_equal(a, b):
    ta, tb = json_type(a), json_type(b)
    numbers = ("integer", "number")
    if ta in numbers and tb in numbers:
        return a == b
    if ta != tb:
        return False
    if ta == "array":
        return len(a) == len(b) and all(json_equal(x, y) for x, y in zip(a, b))
    if ta == "object":
        return a.keys() == b.keys() and all(json_equal(a[k], b[k]) for k in a)
    return a == b


class Outcome:
    """One schema applied to one value: whether it holds, the refusals that are part of why it
    does not ((location, counted value's path) pairs), and the member names and item indexes it
    evaluated."""

    __slots__ = ("valid", "why", "names", "indexes")

    def __init__(self, valid=True, why=()):
        self.valid = valid
        self.why = set(why)
        self.names = set()
        self.indexes = set()

    def fail(self, why=()):
        self.valid = False
        self.why.update(why)

    def take(self, child):
        """An in-place subschema's outcome: its marks when it holds, its failure when not."""
        if child.valid:
            self.names |= child.names
            self.indexes |= child.indexes
        else:
            self.fail(child.why)


class Reference:
    def __init__(self, schemas):
        self.document = {"components": {"schemas": schemas}}

    def target(self, ref):
        assert ref.startswith("#/"), ref
        pointer = urllib.parse.unquote(ref[1:])
        node = self.document
        for token in pointer.split("/")[1:]:
            token = token.replace("~1", "/").replace("~0", "~")
            node = node[int(token)] if isinstance(node, list) else node[token]
        return node, pointer

    def refusals(self, schema, value, location=""):
        """{location: values refused} for one value of a body whose schema is `schema`."""
        outcome = self.evaluate(schema, location, value, ())
        return dict(Counter(place for place, _ in outcome.why))

    def holds(self, schema, value):
        return self.evaluate(schema, "", value, ()).valid

    def evaluate(self, schema, location, value, path, counted=None):
        """`schema` at `location` applied to `value` at `path`; `counted` is the path a `false`
        written right here counts (the holder, for a keyword of HOLDER_COUNTED)."""
        if schema is True:
            return Outcome()
        if schema is False:
            return Outcome(False, {(location, path if counted is None else counted)})
        out = Outcome()
        at = lambda *steps: location + "".join("/" + escape(s) for s in steps)
        apply = lambda sub, where, v, p, counted=None: self.evaluate(sub, where, v, p, counted)
        kind = json_type(value)

        # In-place subschemas.
        if "$ref" in schema:
            target, where = self.target(schema["$ref"])
            out.take(apply(target, where, value, path))
        for i, sub in enumerate(schema.get("allOf", [])):
            out.take(apply(sub, at("allOf", i), value, path))
        for keyword in ("anyOf", "oneOf"):
            if keyword not in schema:
                continue
            branches = [apply(sub, at(keyword, i), value, path)
                        for i, sub in enumerate(schema[keyword])]
            holding = [b for b in branches if b.valid]
            if not holding:
                out.fail(set().union(*(b.why for b in branches)))
            elif keyword == "oneOf" and len(holding) > 1:
                # Two branches hold: the oneOf fails for that alone, and names no branch whose
                # marks count.
                out.fail()
            else:
                for b in holding:
                    out.take(b)
        if "not" in schema and apply(schema["not"], at("not"), value, path).valid:
            out.fail()
        if "if" in schema:
            condition = apply(schema["if"], at("if"), value, path)
            if condition.valid:
                out.take(condition)
            taken = "then" if condition.valid else "else"
            if taken in schema:
                out.take(apply(schema[taken], at(taken), value, path))
        if kind == "object":
            for name, sub in schema.get("dependentSchemas", {}).items():
                if name in value:
                    out.take(apply(sub, at("dependentSchemas", name), value, path))

        # The keywords of the object and array applicators mark what they applied to, whether
        # or not their children held.
        if kind == "object":
            properties = schema.get("properties", {})
            patterns = schema.get("patternProperties", {})
            for name, member in value.items():
                matched = False
                if name in properties:
                    matched = True
                    child = apply(properties[name], at("properties", name), member, path + (name,))
                    out.names.add(name)
                    if not child.valid:
                        out.fail(child.why)
                for pattern, sub in patterns.items():
                    if re.search(pattern, name):
                        matched = True
                        child = apply(sub, at("patternProperties", pattern), member,
                                      path + (name,))
                        out.names.add(name)
                        if not child.valid:
                            out.fail(child.why)
                if not matched and "additionalProperties" in schema:
                    child = apply(schema["additionalProperties"], at("additionalProperties"),
                                  member, path + (name,), path)
                    out.names.add(name)
                    if not child.valid:
                        out.fail(child.why)
            if "propertyNames" in schema:
                for name in value:
                    child = apply(schema["propertyNames"], at("propertyNames"), name, path, path)
                    if not child.valid:
                        out.fail(child.why)
        if kind == "array":
            prefix = schema.get("prefixItems", [])
            for i, sub in enumerate(prefix[:len(value)]):
                child = apply(sub, at("prefixItems", i), value[i], path + (i,))
                out.indexes.add(i)
                if not child.valid:
                    out.fail(child.why)
            if "items" in schema:
                for i in range(len(prefix), len(value)):
                    child = apply(schema["items"], at("items"), value[i], path + (i,), path)
                    out.indexes.add(i)
                    if not child.valid:
                        out.fail(child.why)
            if "contains" in schema:
                children = [apply(schema["contains"], at("contains"), item, path + (i,), path)
                            for i, item in enumerate(value)]
                matched = {i for i, child in enumerate(children) if child.valid}
                out.indexes |= matched
                if len(matched) < schema.get("minContains", 1):
                    out.fail(set().union(*(c.why for c in children if not c.valid)))
                elif len(matched) > schema.get("maxContains", math.inf):
                    out.fail()

        if not self.asserts(schema, value, kind):
            out.fail()

        # Last, as they read every mark made above.
        if kind == "object" and "unevaluatedProperties" in schema:
            for name, member in value.items():
                if name not in out.names:
                    child = apply(schema["unevaluatedProperties"], at("unevaluatedProperties"),
                                  member, path + (name,), path)
                    if not child.valid:
                        out.fail(child.why)
            out.names |= set(value)
        if kind == "array" and "unevaluatedItems" in schema:
            for i, item in enumerate(value):
                if i not in out.indexes:
                    child = apply(schema["unevaluatedItems"], at("unevaluatedItems"), item,
                                  path + (i,), path)
                    if not child.valid:
                        out.fail(child.why)
            out.indexes |= set(range(len(value)))
        return out

    @staticmethod
    def asserts(schema, value, kind):
        """Whether the keywords that check the value itself hold (they refuse nothing)."""
        if "type" in schema:
            types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
            if not any(has_type(value, t) for t in types):
                return False
        if "const" in schema and not json_equal(value, schema["const"]):
            return False
        if "enum" in schema and not any(json_equal(value, e) for e in schema["enum"]):
            return False
        if kind in ("integer", "number"):
            if value < schema.get("minimum", -math.inf) or value > schema.get("maximum", math.inf):
                return False
        if kind == "string":
            if not schema.get("minLength", 0) <= len(value) <= schema.get("maxLength", math.inf):
                return False
        if kind == "array":
            if not schema.get("minItems", 0) <= len(value) <= schema.get("maxItems", math.inf):
                return False
        if kind == "object":
            if not schema.get("minProperties", 0) <= len(value) <= schema.get("maxProperties",
                                                                              math.inf):
                return False
            if any(name not in value for name in schema.get("required", [])):
                return False
        return True

    @staticmethod
    def positions(schemas, every=False):
        """Every `false` inside the components (every subschema, with `every`), as a reference:
        "#/components/schemas/C/..."."""
        found = []

        def walk(schema, pointer):
            if schema is False or every:
                found.append(pointer)
            if not isinstance(schema, dict):
                return
            for keyword, sub in schema.items():
                if keyword in ONE:
                    walk(sub, f"{pointer}/{keyword}")
                elif keyword in LIST:
                    for i, s in enumerate(sub):
                        walk(s, f"{pointer}/{keyword}/{i}")
                elif keyword in MAP:
                    for name, s in sub.items():
                        # A URI fragment holds a key such as "^b" only percent-encoded.
                        token = urllib.parse.quote(escape(name), safe="~$+")
                        walk(s, f"{pointer}/{keyword}/{token}")

        for name, schema in schemas.items():
            walk(schema, "#/components/schemas/" + escape(name))
        return found
