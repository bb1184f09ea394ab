"""The four reports list the refusals that a reference of our own lists: which `false` subschemas
refused which values, where the refusal is part of why the value fails its body's schema, and how
many values each refused (refusal_reference.py, written from the rule alone).

For each body the JSON report's keyword entries in the state "refused" (place and values) must be
what the reference lists, and the text, Markdown and HTML reports must list the same places and
counts under a title with their number (the text report shows the first lines of a long list and
counts the rest). An operation that is never called, whose schema points at a `false` of a
component, changes nothing: neither the refusals nor any other figure of the called operation
(operation_figures.py compares them with the operation alone).

Documents come from a seeded generator: components that put `false` in every position a schema
can hold it (additionalProperties, items, prefixItems entries, unevaluated*, propertyNames,
contains with and without minContains 0, properties/x, patternProperties, allOf members, anyOf
and oneOf branches, closed subtypes of a strict oneOf, not, if, then, else, dependentSchemas, a
`$ref` to a `false` component or to a pointer at one), nested in one another and reached through
references, and values, some that hold and many that fail, some reaching one place twice. Each
value is recorded alone as a response body (and some as a request body), once with the operation
alone and again beside never-called operations whose schemas point at the `false`s; and the
values of each document together, into one map. Named rows pin the shapes the rule settles, and
READINGS the cases it leaves open, each with the reading taken and why. Where the test-only
module quorvela_testing is built, the values are recorded into its maps (the same class, from the
same sources), which count a refusal handed over for a place that is no slot its trace met: any
such refusal is a disagreement too.

The default seeds run in seconds; QV_REFUSAL_SWEEP=N runs N seeds from QV_REFUSAL_SWEEP_FROM
(1000), and prints what it compared and each kind of disagreement, shrunk to a small document:

  QV_REFUSAL_SWEEP=2000 .venv/bin/python -m pytest -s -k sweep \
      tests/python/test_refusal_reference.py
"""

import copy
import json
import os
import random
import re
from collections import Counter

import pytest

import quorvela

try:
    import quorvela_testing
except ImportError:
    quorvela_testing = None

import operation_figures
from refusal_reference import HOLDER_COUNTED, LIST, MAP, ONE, Reference
from synthetic_exchanges import record_exchange
from test_refusals_where_values_fail import CASES as PINNED

R = "#/components/schemas/"
SERVER = "http://api.test"
TIMESTAMP = 1700000000.0
RESPONSE = "response 200 application/json"
REQUEST = "request body application/json"
CALLED = "POST /r"
TEXT_SHOWN = 5  # lines the text report shows of a list before it counts the rest


# ------------------------------------------------------------------------------ the product


def document(schemas, schema, request=False, neighbours=(), neighbours_first=False):
    """POST /r with `schema` as its response body (and request body), and one operation, never
    called, per pointer of `neighbours`, whose bodies are that pointer."""
    body = lambda s: {"content": {"application/json": {"schema": s}}}

    def operation(s, with_request):
        out = {"responses": {"200": {"description": "ok", **body(s)}}}
        if with_request:
            out["requestBody"] = body(s)
        return out

    paths = [("/r", {"post": operation(schema, request)})]
    others = [(f"/n{i}", {"post": operation({"$ref": p}, True)}) for i, p in enumerate(neighbours)]
    paths = others + paths if neighbours_first else paths + others
    return {"openapi": "3.1.0", "info": {"title": "refusals", "version": "1"},
            "servers": [{"url": SERVER}], "paths": dict(paths),
            "components": {"schemas": schemas}}


def case_document(case):
    return document(case["schemas"], case["schema"], case["request"], case["neighbours"],
                    case["neighbours_first"])


def exchanges(case):
    """One exchange of POST /r per value: the value as its response body, and as its request
    body too when the case says so."""
    out = []
    json_type = {"Content-Type": "application/json"}
    for value in case["values"]:
        text = json.dumps(value)
        out.append({"method": "POST", "url": SERVER + "/r",
                    "headers": json_type if case["request"] else {},
                    "body": text if case["request"] else None,
                    "response": {"status": 200, "headers": json_type, "body": text}})
    return out


def recorded(case):
    maps = quorvela_testing.CoverageMap if quorvela_testing else quorvela.CoverageMap
    coverage = maps.from_dict(case_document(case))
    for exchange in exchanges(case):
        record_exchange(coverage, exchange, TIMESTAMP)
    return coverage


# A listed refusal in each report: operation, body, place, values.
TEXT_LINE = re.compile(r"^    (\S+ \S+): ((?:request body|response \d+) \S+): (\S*) refused "
                       r"(\d+) values?$", re.M)
MARKDOWN_LINE = re.compile(r"^- `(\S+ \S+)`: ((?:request body|response \d+) \S+): (\S*) refused "
                           r"(\d+) values?$", re.M)
HTML_LINE = re.compile(r'\["code",0,"([^"]+)"\]," ((?:request body|response \d+) [^:"]+): '
                       r'([^"]*) refused (\d+) values?"')
# Each report's title of the list, with the number of refusals it lists.
TITLES = {"text": re.compile(r"Refused by false subschemas \((\d+)\):"),
          "markdown": re.compile(r"Refused by <code>false</code> subschemas \((\d+)\)"),
          "html": re.compile(r"Refused by <code>false</code> subschemas \((\d+)\)")}


def listed(coverage):
    """{report: ({(operation, body, place): values} it shows, how many it says there are)}. The
    text report shows the first lines of a long list and counts the rest."""
    entries = {}
    for op in coverage.build_json_report()["operations"]:
        where = f'{op["method"]} {op["path"]}'
        parts = [(f'request body {p["media_type"]}', p) for p in op.get("parameters", [])
                 if p.get("location") == "body"]
        parts += [(f'response {r["status"]} {b["media_type"]}', b)
                  for r in op.get("responses", []) for b in r.get("bodies", [])]
        for body, part in parts:
            for k in part.get("keywords", []):
                if k["state"] == "refused":
                    entries[(where, body, k["schema_path"])] = (k["invalid"]
                                                                if k["valid"] == 0 else
                                                                f'{k["valid"]} valid')
    out = {"json": (entries, len(entries))}
    text = coverage.generate_text_report(width=400, colored=False)
    markdown = coverage.generate_markdown_report()
    page = coverage.generate_html_report()
    page_list = page[page.find('id="qv-refusals"'):]
    page_list = page_list[:page_list.find("</script>")]
    for report, content, lines in (("text", text, TEXT_LINE.findall(text)),
                                   ("markdown", markdown, MARKDOWN_LINE.findall(markdown)),
                                   ("html", page, HTML_LINE.findall(page_list))):
        titles = TITLES[report].findall(content)
        assert len(titles) <= 1, (report, titles)
        out[report] = ({(o, b, p): int(n) for o, b, p, n in lines},
                       int(titles[0]) if titles else 0)
    return out


# ------------------------------------------------------------------------------ the reference


def expected(case):
    """{(operation, body, place): values} that every report should list for `case`."""
    reference = Reference(case["schemas"])
    total = Counter()
    bodies = [RESPONSE, REQUEST] if case["request"] else [RESPONSE]
    for value in case["values"]:
        for place, count in reference.refusals(case["schema"], value).items():
            for body in bodies:
                total[(CALLED, body, place)] += count
    return dict(total)


def slotless_refusals():
    """The refusals handed over for no slot of their trace so far, where the maps count them."""
    return quorvela_testing.refusals_without_slot() if quorvela_testing else 0


def place_steps(place):
    """The keyword steps of a place, without component names, indexes or member names:
    "/components/schemas/C/anyOf/0/items" and "/anyOf/1/items" read "anyOf/items", a whole
    component "$ref"."""
    steps = place.split("/")[1:]
    if place.startswith("/components/schemas/"):
        steps = steps[3:] or ["$ref"]
    kept, named = [], False
    for step in steps:
        if not named and not step.isdigit():
            kept.append(step)
        named = not named and step in MAP
    return "/".join(kept)


def place_kind(place):
    """The keyword a place's `false` stands under: "anyOf" for ".../anyOf/0"."""
    return place_steps(place).split("/")[-1]


def disagreements(case):
    """What `case` shows that it should not, as a set of (kind, place kind): the JSON report's
    refusals against the reference's ("listed, not refused", "refused, not listed", "counted
    otherwise"), and each other report against the JSON report: the number in its title, and
    the lines it shows."""
    want = expected(case)
    before = slotless_refusals()
    reports = listed(recorded(case))
    entries = reports["json"][0]
    found = set()
    if slotless_refusals() != before:
        found.add(("a refusal met no slot of its trace", ""))
    for key in set(want) | set(entries):
        got, should = entries.get(key), want.get(key)
        if got != should:
            kind = ("listed, not refused" if should is None else
                    "refused, not listed" if got is None else "counted otherwise")
            found.add((kind, place_kind(key[2])))
    for report in ("text", "markdown", "html"):
        lines, count = reports[report]
        if count != len(entries):
            found.add((f"{report} says there are {'more' if count > len(entries) else 'fewer'} "
                       "refusals than the JSON report lists", ""))
        elif lines != entries and (report != "text" or not lines.items() <= entries.items()
                                   or len(lines) < min(count, TEXT_SHOWN)):
            found.add((f"{report} lists otherwise than the JSON report", ""))
    return found


# ------------------------------------------------------------------------------ the generator

# The positions a `false` is put in, each a shape of schema holding one or more slots.
SHAPES = ("additionalProperties", "items", "prefixItems", "unevaluatedProperties",
          "unevaluatedItems", "propertyNames", "contains", "contains minContains 0",
          "contains minContains 2", "contains maxContains 1", "properties", "patternProperties",
          "allOf", "anyOf", "oneOf", "closed subtypes", "not", "if", "then", "else",
          "dependentSchemas", "$ref")
NAMES = ("a", "b", "c")
LEAVES = ({"type": "integer"}, {"type": "string"}, {"type": "object"}, {"type": "array"},
          {"required": ["a"]}, {"minimum": 1}, {"maxLength": 1}, {"const": 1}, {"enum": [1, "s"]},
          {"minItems": 1}, {"minProperties": 1}, {}, True)


class Documents:
    """The components, body schema and values of one seed."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.seed = seed
        self.earlier = []  # components a new one may refer to: no reference loops
        self.falses = []  # pointers at the `false`s of those
        self.literal = False  # whether the next slot is a `false` whatever the draw

    def leaf(self):
        return copy.deepcopy(self.rng.choice(LEAVES))

    def slot(self, depth):
        """What stands where a `false` is put: the `false` itself most often, a reference to a
        `false` component, to an earlier component or to a `false` inside one, or a shape of its
        own."""
        roll = self.rng.random()
        if roll < 0.4 or self.literal:
            self.literal = False
            return False
        if roll < 0.5:
            return {"$ref": R + "F"}
        if roll < 0.6 and self.earlier:
            return {"$ref": R + self.rng.choice(self.earlier)}
        if roll < 0.68 and self.falses:
            return {"$ref": self.rng.choice(self.falses)}
        return self.shape(depth + 1) if depth < 2 else False

    def shape(self, depth, name=None):
        chosen, name = name, name or self.rng.choice(SHAPES)
        slot, leaf, rng = (lambda: self.slot(depth)), self.leaf, self.rng
        if name == "additionalProperties":
            out = {"properties": {"a": leaf()}, "additionalProperties": slot()}
        elif name == "items":
            out = {"items": slot()}
        elif name == "prefixItems":
            out = {"prefixItems": rng.sample([leaf(), slot()], 2)}
        elif name == "unevaluatedProperties":
            out = {rng.choice(["allOf", "anyOf"]): [{"properties": {"a": leaf()}}, leaf()],
                   "unevaluatedProperties": slot()}
        elif name == "unevaluatedItems":
            out = {"prefixItems": [leaf()], "unevaluatedItems": slot()}
            if rng.random() < 0.4:
                out["contains"] = leaf()
        elif name == "propertyNames":
            out = {"propertyNames": rng.choice([slot(), {"anyOf": [slot(), {"maxLength": 1}]},
                                                {"if": {"const": "a"}, "then": slot()}])}
        elif name.startswith("contains"):
            out = {"contains": slot()}
            if name != "contains":
                keyword, figure = name.split()[1:]
                out[keyword] = int(figure)
        elif name == "properties":
            out = {"properties": {"a": slot(), "b": leaf()}}
        elif name == "patternProperties":
            out = {"patternProperties": {"^b": slot()}}
        elif name in ("allOf", "anyOf", "oneOf"):
            branches = [slot(), leaf()] + ([slot()] if rng.random() < 0.3 else [])
            rng.shuffle(branches)
            out = {name: branches}
        elif name == "closed subtypes":
            out = {"oneOf": [{"type": "object", "properties": {n: leaf()}, "required": [n],
                              "additionalProperties": slot()} for n in ("a", "b")]}
        elif name == "not":
            out = {"not": slot()}
        elif name == "if":
            out = {"if": slot(), "then": leaf(), "else": leaf()}
        elif name in ("then", "else"):
            out = {"if": leaf(), name: slot()}
        elif name == "dependentSchemas":
            out = {"dependentSchemas": {"a": slot()}}
        else:
            out = {"$ref": R + "F"} if rng.random() < 0.5 else {"allOf": [slot()], "$ref":
                                                                R + "F"}
        if rng.random() < 0.2 and not chosen:
            out.update(rng.choice([{"type": "object"}, {"type": "array"}, {"minProperties": 1},
                                   {"minItems": 1}]))
        return out

    def components(self):
        schemas = {"F": False}
        count = self.rng.randint(2, 4)
        for i in range(count):
            # The first component's shape runs through every shape across the seeds, with a
            # `false` in its first slot.
            shape = SHAPES[self.seed % len(SHAPES)] if i == 0 else None
            self.literal = i == 0
            schemas[f"C{i}"] = self.shape(0, shape)
            self.earlier.append(f"C{i}")
            self.falses = Reference.positions(schemas)
        return schemas

    def body(self, schemas):
        """The called operation's schema: a component by name, a pointer into one, one place
        reached twice ({"allOf": [C], "items": C}), two components, or a shape in place."""
        names = [n for n in schemas if n != "F"]
        # C0's shape is the one the seed stands for: reach it most often.
        by_name = lambda: {"$ref": R + ("C0" if self.rng.random() < 0.6 else
                                        self.rng.choice(names))}
        roll = self.rng.random()
        if roll < 0.4:
            return by_name()
        if roll < 0.5:
            return {"$ref": self.rng.choice(Reference.positions(schemas, every=True))}
        if roll < 0.65:
            twice = by_name()
            return {"allOf": [twice], self.rng.choice(["items", "additionalProperties"]): twice}
        if roll < 0.8:
            return {"allOf": [by_name(), by_name()]}
        return self.shape(0)

    def guided(self, schemas, schema, depth=0):
        """A value shaped after `schema` (its object or array keywords, one of its in-place
        subschemas, its type), with parts it may not allow: it reaches the deep places that a
        value drawn blind rarely does."""
        rng = self.rng
        for _ in range(4):
            if not isinstance(schema, dict) or depth > 3:
                break
            if "$ref" in schema and rng.random() < 0.7:
                schema = Reference(schemas).target(schema["$ref"])[0]
                continue
            inner = [s for k in ("allOf", "anyOf", "oneOf") for s in schema.get(k, [])]
            inner += [schema[k] for k in ("then", "else") if k in schema]
            inner += list(schema.get("dependentSchemas", {}).values())
            if inner and rng.random() < 0.4:
                schema = rng.choice(inner)
                continue
            break
        if not isinstance(schema, dict) or depth > 3:
            return self.value(depth)
        words = set(schema)
        if words & {"properties", "additionalProperties", "patternProperties", "propertyNames",
                    "dependentSchemas", "unevaluatedProperties", "required"} or \
                schema.get("type") == "object":
            properties = schema.get("properties", {})
            names = [n for n in NAMES if n in properties or rng.random() < 0.5]
            return {n: self.guided(schemas, properties.get(n, schema.get(
                "additionalProperties", True)), depth + 1) for n in names}
        if words & {"items", "prefixItems", "contains", "unevaluatedItems"} or \
                schema.get("type") == "array":
            prefix = schema.get("prefixItems", [])
            rest = schema.get("items", schema.get("contains", True))
            return [self.guided(schemas, prefix[i] if i < len(prefix) else rest, depth + 1)
                    for i in range(rng.randint(0, 3))]
        return self.value(depth)

    def value(self, depth=0):
        roll = self.rng.random()
        if depth < 3 and roll < 0.4:
            return {n: self.value(depth + 1) for n in self.rng.sample(NAMES,
                                                                       self.rng.randint(0, 3))}
        if depth < 3 and roll < 0.7:
            return [self.value(depth + 1) for _ in range(self.rng.randint(0, 3))]
        return self.rng.choice([1, 0, 2, "s", "ab", True, None, 2.5])

    def cases(self, values=8):
        """Each value alone (as a response body, every third also as a request body), beside
        never-called pointers at every `false` and at one, and all the values in one map."""
        schemas = self.components()
        schema = self.body(schemas)
        falses = Reference.positions(schemas)
        first = self.rng.random() < 0.5
        case = lambda vs, request=False, neighbours=(): {
            "schemas": schemas, "schema": schema, "values": vs, "request": request,
            "neighbours": list(neighbours), "neighbours_first": first}
        drawn = [self.value() if i % 2 else self.guided(schemas, schema) for i in range(values)]
        out = []
        for i, v in enumerate(drawn):
            out += [case([v], request=i % 3 == 0), case([v], neighbours=falses),
                    case([v], neighbours=[self.rng.choice(falses)])]
        out.append(case(drawn))
        return out


# ------------------------------------------------------------------------------ shrinking


def subschemas(case):
    """(holder, key) of every subschema of the case's components and body schema."""
    found = []

    def walk(holder, key):
        schema = holder[key]
        found.append((holder, key))
        if not isinstance(schema, dict):
            return
        for keyword, sub in schema.items():
            if keyword in ONE:
                walk(schema, keyword)
            elif keyword in LIST:
                for i in range(len(sub)):
                    walk(sub, i)
            elif keyword in MAP:
                for name in sub:
                    walk(sub, name)

    for name in case["schemas"]:
        walk(case["schemas"], name)
    walk(case, "schema")
    return found


def resolvable(case):
    reference = Reference(case["schemas"])
    refs = list(case["neighbours"])

    def walk(node):
        if isinstance(node, dict):
            refs.extend([node["$ref"]] if isinstance(node.get("$ref"), str) else [])
            for v in node.values():
                walk(v)
        elif isinstance(node, list):
            for v in node:
                walk(v)

    walk(case["schemas"])
    walk(case["schema"])
    try:
        for ref in refs:
            reference.target(ref)
    except (KeyError, IndexError, TypeError, ValueError):
        return False
    return True


def smaller_values(value):
    if isinstance(value, dict):
        for name in value:
            yield {k: v for k, v in value.items() if k != name}
        for name, member in value.items():
            for smaller in smaller_values(member):
                yield {**value, name: smaller}
    elif isinstance(value, list):
        yield from value
        for i in range(len(value)):
            yield value[:i] + value[i + 1:]
        for i, item in enumerate(value):
            for smaller in smaller_values(item):
                yield value[:i] + [smaller] + value[i + 1:]
    elif value not in (1, None) or value is True:
        yield 1


def smaller_cases(case):
    if case["neighbours"]:
        yield {**case, "neighbours": []}
        for i in range(len(case["neighbours"])):
            yield {**case, "neighbours": case["neighbours"][:i] + case["neighbours"][i + 1:]}
    if len(case["values"]) > 1:
        for i, v in enumerate(case["values"]):
            yield {**case, "values": [v]}
            yield {**case, "values": case["values"][:i] + case["values"][i + 1:]}
    if case["request"]:
        yield {**case, "request": False}
    for i, v in enumerate(case["values"]):
        for smaller in smaller_values(v):
            yield {**case, "values": case["values"][:i] + [smaller] + case["values"][i + 1:]}
    for name in case["schemas"]:
        yield {**case, "schemas": {k: v for k, v in case["schemas"].items() if k != name}}
    for index in range(len(subschemas(case))):
        for change in ("true", "false", "keyword", "item"):
            changed = copy.deepcopy(case)
            holder, key = subschemas(changed)[index]
            schema = holder[key]
            if change == "true" and schema is not True:
                holder[key] = True
            elif change == "false" and schema is not False and key != "schema":
                holder[key] = False
            elif change == "keyword" and isinstance(schema, dict):
                for keyword in list(schema):
                    smaller = copy.deepcopy(changed)
                    h, k = subschemas(smaller)[index]
                    del h[k][keyword]
                    yield smaller
                continue
            elif change == "item" and isinstance(holder, list) and len(holder) > 1:
                del holder[key]
            else:
                continue
            yield changed


def size(case):
    return len(json.dumps([case["schemas"], case["schema"], case["values"], case["neighbours"]]))


def shrunk(case, disagreement):
    """A smaller case that still shows `disagreement`: each step takes the first smaller case
    that does, until none does."""
    shows = lambda c: resolvable(c) and disagreement in disagreements(c)
    progress = True
    while progress:
        progress = False
        for smaller in smaller_cases(case):
            if size(smaller) < size(case) and shows(smaller):
                case, progress = smaller, True
                break
    return case


# ------------------------------------------------------------------------------ comparing


def figures_but_refusals(document, exchanges_made):
    """POST /r's JSON report entry and HTML row (operation_figures.figures) without the
    refused entries and the row's list of refusals."""
    entries, rows = operation_figures.figures(document, exchanges_made)

    def strip(node):
        if isinstance(node, dict):
            # A body whose only entries were refusals lists no keywords at all.
            return {k: strip(v) for k, v in node.items() if k != "keywords" or strip(v)}
        if isinstance(node, list):
            return [strip(n) for n in node
                    if not (isinstance(n, dict) and n.get("state") == "refused")
                    and not (isinstance(n, list) and n[:2] == ["div", "op-refusals"])]
        return node

    return strip([entries[("POST", "/r")], rows[("POST", "/r")]])


class Tally:
    def __init__(self):
        self.cases = self.agreeing = self.failing_values = self.holding_values = 0
        self.alone = 0  # documents whose figures were compared with the operation alone
        self.classes = {}  # disagreement -> [cases, the first of them]
        self.positions = Counter()  # kinds of the places the reference listed

    def compare(self, case):
        self.cases += 1
        reference = Reference(case["schemas"])
        for value in case["values"]:
            if reference.holds(case["schema"], value):
                self.holding_values += 1
            else:
                self.failing_values += 1
        for (_, _, place) in expected(case):
            self.positions[place_steps(place)] += 1
        found = disagreements(case)
        self.agreeing += not found
        for disagreement in found:
            self.classes.setdefault(disagreement, [0, case])[0] += 1

    def compare_alone(self, name, case):
        """Whether POST /r's figures beside the never-called pointers of `case` (its paths in
        their order and reversed) are those it has alone, its refusals left out (compare judges
        them): a difference is a kind of its own, with the first one as its example."""
        whole = case_document(case)
        own = operation_figures.alone(whole, "/r", "post")
        lone = figures_but_refusals(own, exchanges(case))
        self.alone += 1
        for document in (whole, operation_figures.reversed_paths(whole)):
            difference = operation_figures.first_difference(
                figures_but_refusals(document, exchanges(case)), lone)
            if difference:
                kind = ("a never-called pointer changes a figure", "")
                self.classes.setdefault(kind, [0, f"{name}: {difference}"])[0] += 1
                return

    def summary(self):
        return (f"{self.cases} cases ({self.failing_values} values failing, "
                f"{self.holding_values} holding), {self.agreeing} agreeing, "
                f"{self.cases - self.agreeing} disagreeing; {self.alone} documents' figures "
                f"compared beside their pointers and alone; {len(self.classes)} kinds of "
                "disagreement" + ("" if quorvela_testing else
                                  "; refusals not checked against their slots (quorvela_testing "
                                  "is not importable)"))

    def report(self, shrink=20):
        """Every kind of disagreement with its count, the `shrink` most frequent with their first
        case shrunk; kinds whose shrunk cases are one case are listed above it."""
        lines, rest = [self.summary()], []
        examples = {}
        ranked = sorted(self.classes.items(), key=lambda c: (-c[1][0], c[0]))
        for i, (disagreement, (count, case)) in enumerate(ranked):
            title = f"{disagreement[0]} at {disagreement[1] or 'the body'}: {count} cases"
            if i >= shrink or isinstance(case, str):
                rest += [f"- {title}"] + ([f"    {case}"] if isinstance(case, str) else [])
                continue
            example = describe(shrunk(case, disagreement))
            examples.setdefault(example, []).append(title)
        for example, titles in examples.items():
            lines += [f"- {t}" for t in titles] + ["    " + example]
        return "\n".join(lines + rest)


def describe(case):
    want = expected(case)
    got = listed(recorded(case))["json"][0]
    parts = [f"components {json.dumps(case['schemas'])}", f"body {json.dumps(case['schema'])}",
             f"values {json.dumps(case['values'])}"]
    if case["request"]:
        parts.append("as request and response")
    if case["neighbours"]:
        parts.append(f"never-called pointers {case['neighbours']}")
    short = lambda d: {f"{k[1].split()[0]} {k[2]}": v for k, v in d.items()}
    parts.append(f"JSON lists {short(got)}, reference {short(want)}")
    return "; ".join(parts)


# ------------------------------------------------------------------------------ the tests


BRIEF = {"F": False}
CLOSED = {"C": {"properties": {"n": {"type": "integer"}}, "additionalProperties": False}}
HOLDER = {"C": {"anyOf": [False, {"type": "array"}]}}
OPEN = {"C": {"additionalProperties": False}}
UNEVALUATED = {"unevaluatedProperties": {"$ref": R + "F"}}
# (name, components, body schema, values, never-called pointers, refusals the rule lists)
NAMED = [
    ("closed object alone", CLOSED, {"$ref": R + "C"}, [{"n": 1, "a": 1}], [],
     {"/components/schemas/C/additionalProperties": 1}),
    ("closed object beside a pointer at its false", CLOSED, {"$ref": R + "C"}, [{"n": 1, "a": 1}],
     [R + "C/additionalProperties"], {"/components/schemas/C/additionalProperties": 1}),
    ("a closed component beside a pointer in the same body", OPEN,
     {"allOf": [{"$ref": R + "C"}], "properties": {"y": {"$ref": R + "C/additionalProperties"}}},
     [{"x": 1}], [], {"/components/schemas/C/additionalProperties": 1}),
    ("a closed subtype of a failing oneOf beside a pointer at its false",
     {"C": {"oneOf": [{"additionalProperties": False}]}}, {"allOf": [{"$ref": R + "C"}]},
     [{"c": 1}], [R + "C/oneOf/0/additionalProperties"],
     {"/components/schemas/C/oneOf/0/additionalProperties": 1}),
    # The body and its member c both reach C's `false`, each closing its own object.
    ("two objects closed by one place, beside a pointer at it", OPEN,
     {"allOf": [{"$ref": R + "C"}], "additionalProperties": {"$ref": R + "C"}},
     [{"c": {"c": 2}}], [R + "C/additionalProperties"],
     {"/components/schemas/C/additionalProperties": 2}),
    # The body reaches C0's `not: false` in place, where failing makes nothing fail; its member a
    # reaches it through a pointer, where it is why the value fails. In either order.
    *[(f"a not's false reached in place and through a pointer, {order}",
       {"C0": {"not": False}, "C1": {"properties": {"a": {"$ref": R + "C0/not"}}}},
       {"allOf": [{"$ref": R + c} for c in names]}, [{"a": {}}], [],
       {"/components/schemas/C0/not": 1})
      for order, names in (("in place first", ("C0", "C1")),
                           ("pointer first", ("C1", "C0")))],
    # [1] reaches C as the body, where anyOf/1 holds, and as the holder of the item 1, which no
    # branch accepts: only the item's refusal is part of why.
    ("one place reached as the body and as its item", HOLDER,
     {"allOf": [{"$ref": R + "C"}], "items": {"$ref": R + "C"}}, [[1]], [],
     {"/components/schemas/C/anyOf/0": 1}),
    # contains fails on [] because nothing matched: `false` refused no item.
    ("contains false on no items", {}, {"contains": False}, [[]], [], {}),
    ("contains false on one item", {}, {"contains": False}, [[1]], [], {"/contains": 1}),
    ("contains false on two items, counted once", {}, {"contains": False}, [[1, 2]], [],
     {"/contains": 1}),
    ("contains false over records", {}, {"contains": False}, [[], [1], []], [], {"/contains": 1}),
    ("contains a false component, each item", BRIEF, {"contains": {"$ref": R + "F"}}, [[1, 2]],
     [], {"/components/schemas/F": 2}),
    ("oneOf with two false branches, none holding", {}, {"oneOf": [False, False]}, [1], [],
     {"/oneOf/0": 1, "/oneOf/1": 1}),
    # One value reaches one `false` through an allOf and through a failing anyOf's branch: one
    # refusal. Two literal `false`s are two.
    ("one false component reached twice by one value", BRIEF,
     {"allOf": [{"$ref": R + "F"}, {"anyOf": [{"$ref": R + "F"}, {"type": "string"}]}]}, [1],
     [], {"/components/schemas/F": 1}),
    ("one literal false reached twice by one value", {"C": {"anyOf": [False, {"type": "string"}]}},
     {"allOf": [{"$ref": R + "C/anyOf/0"}, {"$ref": R + "C"}]}, [1], [],
     {"/components/schemas/C/anyOf/0": 1}),
    ("two literal falses on one value", {}, {"allOf": [False, {"anyOf": [False,
                                                                      {"type": "string"}]}]},
     [1], [], {"/allOf/0": 1, "/allOf/1/anyOf/0": 1}),
    ("nothing under not", {}, {"not": {"not": {"anyOf": [False, False]}}}, [1], [], {}),
]
# Cases the rule leaves open: (name, components, body schema, values, refusals, the reading).
READINGS = [
    ("a place a value reaches in place and its member through a pointer", OPEN,
     {"allOf": [{"$ref": R + "C"}], "properties": {"y": {"$ref": R + "C/additionalProperties"}}},
     [{"x": 1, "z": 1, "y": 2}], {"/components/schemas/C/additionalProperties": 2},
     "in place, the keyword's `false` counts the object it closes; reached through a pointer, the "
     "value it is applied to: the object and its member y are two values"),
    ("names of one object refused by a component, and the object", BRIEF,
     {"allOf": [{"$ref": R + "F"}], "propertyNames": {"$ref": R + "F"}}, [{"a": 1, "b": 2}],
     {"/components/schemas/F": 1},
     "a property name has no place of its own in the value: it counts as the object holding it, "
     "which reached F as the body too"),
    ("contains with too few matches", {}, {"contains": {"anyOf": [False, {"type": "integer"}]},
                                           "minContains": 2}, [[1, "s"]],
     {"/contains/anyOf/0": 1},
     "too few items matched: the failures of the items that did not match are why, those of "
     "the items that did are not"),
    ("contains with too many matches", {}, {"contains": {"anyOf": [False, {"type": "integer"}]},
                                            "maxContains": 1}, [[1, 2, "s"]], {},
     "too many items matched: no item's failure is why"),
    ("a failing allOf member's marks", {},
     {"allOf": [{"properties": {"a": True}, "required": ["b"]}], "unevaluatedProperties": False},
     [{"a": 1}], {"/unevaluatedProperties": 1},
     "a failing subschema marks nothing evaluated, so the member a is unevaluated, and "
     "unevaluatedProperties fails beside the allOf: both are why"),
    ("a failing property's marks", {},
     {"properties": {"a": False}, "unevaluatedProperties": False}, [{"a": 1}],
     {"/properties/a": 1},
     "`properties` marks the names it applied to whether or not their values held: a is "
     "evaluated, and only its own `false` refused it"),
    ("a oneOf two of whose branches hold marks nothing", BRIEF,
     {"oneOf": [{"properties": {"a": True}}, True], **UNEVALUATED}, [{"a": 1, "b": 1}],
     {"/components/schemas/F": 2},
     "the oneOf fails and names no branch whose marks count, so a and b are both unevaluated; "
     "F's refusals are why beside the oneOf's"),
    ("an allOf with a failing member keeps the others' marks", BRIEF,
     {"allOf": [{"properties": {"a": True}}, {"required": ["z"]}], **UNEVALUATED},
     [{"a": 1, "b": 1}], {"/components/schemas/F": 1},
     "marks are kept or dropped per subschema, not per keyword, except for a oneOf"),
]


def named_case(schemas, schema, values, neighbours, request=False):
    return {"schemas": schemas, "schema": schema, "values": values, "request": request,
            "neighbours": neighbours, "neighbours_first": False}


def reference_refusals(schemas, schema, values):
    total = Counter()
    for value in values:
        total.update(Reference(schemas).refusals(schema, value))
    return dict(total)


def test_the_reference_reads_the_pinned_cases_as_they_are_pinned():
    """The reference agrees with the refusals pinned by hand, and with the readings taken where
    the rule leaves a case open, before it judges the product."""
    for name, schemas, bodies, want in PINNED:
        got = reference_refusals(schemas, {"$ref": R + "C"}, bodies)
        assert {k.removeprefix("/components/schemas/"): v for k, v in got.items()} == want, name
    for name, schemas, schema, values, neighbours, want in NAMED:
        assert reference_refusals(schemas, schema, values) == want, name
    for name, schemas, schema, values, want, reading in READINGS:
        assert reference_refusals(schemas, schema, values) == want, name


ROWS = [row[:5] for row in NAMED] + [(n, c, s, v, []) for n, c, s, v, *_ in READINGS]


@pytest.mark.parametrize("request_body", [False, True], ids=["response", "request"])
@pytest.mark.parametrize("name, schemas, schema, values, neighbours", ROWS,
                         ids=[row[0] for row in ROWS])
def test_named_shapes(name, schemas, schema, values, neighbours, request_body):
    case = named_case(schemas, schema, values, neighbours, request_body)
    found = disagreements(case)
    assert not found, f"{sorted(found)}; {describe(case)}"


@pytest.mark.parametrize("schemas, pointer, values", [
    # A closed object whose required member is missing: the viewer's line of that member.
    ({"C": {"properties": {"b": True}, "required": ["b"], "additionalProperties": False}},
     R + "C/additionalProperties", [{}]),
    ({"C": {"oneOf": [True, {"properties": {"b": True}, "required": ["b"],
                             "additionalProperties": False}]}},
     R + "C/oneOf/1/additionalProperties", [{}, {"b": 1, "c": 1}]),
])
def test_a_never_called_pointer_at_a_false_changes_no_figure(schemas, pointer, values):
    tally = Tally()
    tally.compare_alone("pointer", named_case(schemas, {"$ref": R + "C"}, values, [pointer], True))
    assert not tally.classes, tally.classes


SEEDS = range(3 * len(SHAPES))


def compared(seeds):
    tally = Tally()
    for seed in seeds:
        for case in Documents(seed).cases():
            tally.compare(case)
        # And every figure of POST /r, not only its refusals, beside every pointer as alone
        # (operation_figures.py): the last case holds every value.
        beside = {**case, "request": True, "neighbours": Reference.positions(case["schemas"])}
        tally.compare_alone(f"seed {seed}", beside)
    return tally


@pytest.fixture(scope="module")
def default_seeds():
    return compared(SEEDS)


def test_every_position_is_generated(default_seeds):
    """The default seeds put a `false` in every shape, and the reference finds refusals in each
    position of a `false` (else the comparison below would prove little)."""
    assert {SHAPES[seed % len(SHAPES)] for seed in SEEDS} == set(SHAPES)
    steps = {step for place in default_seeds.positions for step in place.split("/")}
    wanted = set(HOLDER_COUNTED) | {"prefixItems", "anyOf", "oneOf", "allOf", "then", "else",
                                    "dependentSchemas", "properties", "patternProperties", "$ref"}
    assert wanted <= steps, (wanted - steps, default_seeds.positions)
    assert default_seeds.holding_values and default_seeds.failing_values


def test_generated_documents(default_seeds):
    print("\nrefusal reference, default seeds: " + default_seeds.summary())
    assert not default_seeds.classes, default_seeds.report()


def test_sweep():
    count = int(os.environ.get("QV_REFUSAL_SWEEP", "0"))
    if count == 0:
        pytest.skip("set QV_REFUSAL_SWEEP=N to compare N more seeds")
    first = int(os.environ.get("QV_REFUSAL_SWEEP_FROM", "1000"))
    tally = compared(range(first, first + count))
    report = tally.report() if tally.classes else tally.summary()
    print(f"\nrefusal sweep, seeds {first}..{first + count - 1}: " + report)
    assert not tally.classes, report
