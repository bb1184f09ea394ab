"""Exchanges made from an API document's own schemas, the same on every run.

`exchanges_for(document, operations=...)` picks the operations whose responses reach the most
schemas (and the one with the richest request), and makes for each a request with its parameters
and body and a response whose body follows the response schema, references resolved;
`exchange_for(document, path, method)` makes the exchange of one operation. Values need
not be valid: a generated body takes the object side of every `anyOf`, so a schema that the
document lets be either a string or an object sees both outcomes, which is what the reports count.

An exchange is a dict: method, url, headers, body (text or None) and response: status, headers,
body (text).
"""

import json
import random
import types
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

METHODS = ("get", "put", "post", "delete", "patch", "head", "options", "trace")


class Generator:
    """Values for the schemas of one document, from one seed."""

    def __init__(self, document, seed, budget):
        self.document = document
        self.rng = random.Random(seed)
        # Containers still to fill in full; past it every schema gets its smallest value, so a
        # body stays about the size asked for however deep the document's references go.
        self.budget = budget
        # Read-only properties stay out of requests, write-only ones out of responses.
        self.request_side = False

    # ---------------------------------------------------------------- references

    def pointer(self, ref):
        if not ref.startswith("#"):
            raise ValueError(f"only local references are followed: {ref}")
        node = self.document
        fragment = urllib.parse.unquote(ref[1:])
        for token in fragment.split("/")[1:]:
            token = token.replace("~1", "/").replace("~0", "~")
            node = node[int(token)] if isinstance(node, list) else node[token]
        return node

    def resolve(self, schema, seen=()):
        """The schema a chain of references ends at, and the references passed on the way."""
        refs = list(seen)
        while isinstance(schema, dict) and "$ref" in schema:
            ref = schema["$ref"]
            if ref in refs[len(seen):]:
                return {}, refs  # a chain that loops on itself describes nothing
            refs.append(ref)
            schema = self.pointer(ref)
        return schema, refs

    def merged(self, schema, path):
        """An allOf folded into one schema: properties, required and type of every part."""
        schema, path = self.resolve(schema, path)
        if not isinstance(schema, dict) or "allOf" not in schema:
            return schema, path
        out = {k: v for k, v in schema.items() if k != "allOf"}
        properties = dict(out.get("properties", {}))
        required = list(out.get("required", []))
        for part in schema["allOf"]:
            part, _ = self.merged(part, path)
            if not isinstance(part, dict):
                continue
            for key, value in part.items():
                if key == "properties":
                    properties.update(value)
                elif key == "required":
                    required += value
                elif key not in out:
                    out[key] = value
        if properties:
            out["properties"] = properties
        if required:
            out["required"] = required
        return out, path

    # ---------------------------------------------------------------- values

    def value(self, schema, path=(), depth=0):
        schema, path = self.merged(schema, tuple(path))
        if not isinstance(schema, dict):
            return None if schema is False else "x"
        # A component met twice on the way down, a deep place or a spent budget: the smallest
        # value the schema allows, which ends the recursion.
        small = self.budget <= 0 or depth > 12 or len(path) != len(set(path))
        if "const" in schema:
            return schema["const"]
        if schema.get("enum"):
            return self.rng.choice(schema["enum"])
        for key in ("anyOf", "oneOf"):
            if schema.get(key):
                return self.value(self.choose(schema[key], path, small), path, depth + 1)
        kind = schema.get("type")
        if isinstance(kind, list):
            kinds = [k for k in kind if k != "null"] or ["null"]
            kind = kinds[0]
        if kind is None:
            if "properties" in schema or "additionalProperties" in schema:
                kind = "object"
            elif "items" in schema:
                kind = "array"
            else:
                kind = "string"
        if kind == "object":
            return self.object(schema, path, depth, small)
        if kind == "array":
            count = 1 if small else self.rng.randint(1, 3)
            if small and not schema.get("minItems"):
                return []
            items = schema.get("items", {})
            self.budget -= 1
            return [self.value(items, path, depth + 1) for _ in range(count)]
        return self.scalar(kind, schema)

    def choose(self, alternatives, path, small):
        """The object alternative while there is room for one, a scalar one otherwise."""
        def weight(alternative):
            resolved, _ = self.merged(alternative, path)
            if not isinstance(resolved, dict):
                return 0
            rich = "properties" in resolved or resolved.get("type") in ("object", "array")
            return (1 if rich else 0) if not small else (0 if rich else 1)

        best = max(weight(a) for a in alternatives)
        return next(a for a in alternatives if weight(a) == best)

    def object(self, schema, path, depth, small):
        properties = schema.get("properties", {})
        required = set(schema.get("required", []))
        out = {}
        self.budget -= 1
        for name, sub in properties.items():
            if small and name not in required:
                continue
            resolved, _ = self.resolve(sub)
            if isinstance(resolved, dict) and resolved.get("readOnly") and self.request_side:
                continue
            if isinstance(resolved, dict) and resolved.get("writeOnly") and not self.request_side:
                continue
            out[name] = self.value(sub, path, depth + 1)
        extra = schema.get("additionalProperties")
        if not properties and isinstance(extra, dict) and not small:
            for i in range(2):
                out[self.word() + str(i)] = self.value(extra, path, depth + 1)
        return out

    def word(self, low=3, high=8):
        return "".join(self.rng.choice("abcdefghij") for _ in range(self.rng.randint(low, high)))

    def scalar(self, kind, schema):
        if kind == "null":
            return None
        if kind == "boolean":
            return self.rng.random() < 0.5
        if kind in ("integer", "number"):
            low = schema.get("minimum", 0)
            high = schema.get("maximum", low + 1000)
            if isinstance(low, bool) or not isinstance(low, (int, float)):
                low = 0
            if isinstance(high, bool) or not isinstance(high, (int, float)) or high < low:
                high = low + 1000
            number = self.rng.randint(int(low), max(int(low), int(high)))
            return number if kind == "integer" else number + 0.5
        formats = {
            "date-time": "2024-05-01T08:03:07Z",
            "date": "2024-05-01",
            "uri": "https://example.test/" + self.word(),
            "email": self.word() + "@example.test",
            "uuid": "%08x-0000-4000-8000-%012x" % (self.rng.getrandbits(32), self.rng.getrandbits(48)),
        }
        if schema.get("format") in formats:
            return formats[schema["format"]]
        low = schema.get("minLength", 3)
        high = min(schema.get("maxLength", 8), low + 8)
        return self.word(min(low, high), high)


# ---------------------------------------------------------------- serialisation


def form_pairs(name, value):
    """Bracketed form fields: a[b][0]=v, the way nested form bodies are written."""
    if isinstance(value, dict):
        return [p for k, v in value.items() for p in form_pairs(f"{name}[{k}]", v)]
    if isinstance(value, list):
        return [p for i, v in enumerate(value) for p in form_pairs(f"{name}[{i}]", v)]
    return [(name, scalar_text(value))]


def scalar_text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"))
    return str(value)


def xml_text(generator, schema, value, name):
    """An element for `value` named after the schema's xml name, its attributes marked so."""
    schema, _ = generator.merged(schema, ())
    schema = schema if isinstance(schema, dict) else {}
    hints = schema.get("xml", {})
    name = hints.get("name", name)
    if isinstance(value, list):
        items = schema.get("items", {})
        inner = "".join(xml_text(generator, items, v, name) for v in value)
        return f"<{name}>{inner}</{name}>" if hints.get("wrapped") else inner
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        attributes, children = "", ""
        for key, v in value.items():
            sub, _ = generator.merged(properties.get(key, {}), ())
            if isinstance(sub, dict) and sub.get("xml", {}).get("attribute"):
                attributes += f" {sub['xml'].get('name', key)}={quoteattr(scalar_text(v))}"
            else:
                children += xml_text(generator, properties.get(key, {}), v, key)
        return f"<{name}{attributes}>{children}</{name}>"
    return f"<{name}>{escape(scalar_text(value))}</{name}>"


def body_text(generator, media_type, schema, name="root"):
    value = generator.value(schema)
    base = media_type.split(";")[0].strip().lower()
    if base.endswith("json"):
        return json.dumps(value)
    if base == "application/x-www-form-urlencoded":
        pairs = [p for k, v in (value if isinstance(value, dict) else {}).items()
                 for p in form_pairs(k, v)]
        return urllib.parse.urlencode(pairs)
    if base.endswith("xml"):
        return xml_text(generator, schema, value, name)
    return None


# ---------------------------------------------------------------- operations


def operations(document):
    for path, item in document.get("paths", {}).items():
        for method, operation in item.items():
            if method in METHODS and isinstance(operation, dict):
                yield path, method, item, operation


def reach(generator, schema):
    """How many schema objects a schema holds, each reference target counted once."""
    seen, work, count = set(), [schema], 0
    while work:
        node = work.pop()
        if isinstance(node, dict):
            ref = node.get("$ref")
            if isinstance(ref, str):
                if ref not in seen:
                    seen.add(ref)
                    work.append(generator.pointer(ref))
                continue
            count += 1
            work.extend(node.values())
        elif isinstance(node, list):
            work.extend(node)
    return count


def body_schema(generator, holder):
    """The first media type of a request body or response that a body can be made for."""
    holder, _ = generator.resolve(holder)
    for media_type, media in holder.get("content", {}).items():
        base = media_type.split(";")[0].strip().lower()
        if base.endswith("json") or base.endswith("xml") or \
                base == "application/x-www-form-urlencoded":
            if isinstance(media, dict) and "schema" in media:
                return media_type, media["schema"]
    return None, None


def success(generator, operation):
    for status, response in operation.get("responses", {}).items():
        if str(status).startswith("2"):
            media_type, schema = body_schema(generator, response)
            if schema is not None:
                return status, media_type, schema
    return None, None, None


def server_url(document):
    servers = document.get("servers") or [{"url": "http://localhost"}]
    url = servers[0]["url"]
    for name, variable in servers[0].get("variables", {}).items():
        url = url.replace("{" + name + "}", variable.get("default", ""))
    if url.startswith("/"):
        url = "http://localhost" + url
    return url.rstrip("/")


def request_for(generator, document, path, method, item, operation):
    generator.request_side = True
    # A path may carry a fixed query of its own (`/request?cmd=create`).
    url_path, _, fixed = path.partition("?")
    query, headers = urllib.parse.parse_qsl(fixed, keep_blank_values=True), {}
    parameters = [generator.resolve(p)[0] for p in item.get("parameters", [])]
    parameters += [generator.resolve(p)[0] for p in operation.get("parameters", [])]
    for parameter in parameters:
        schema = parameter.get("schema", {"type": "string"})
        value = generator.value(schema)
        where, name = parameter.get("in"), parameter.get("name")
        if where == "path":
            text = ",".join(map(scalar_text, value)) if isinstance(value, list) else \
                scalar_text(value)
            url_path = url_path.replace("{" + name + "}", urllib.parse.quote(text, safe=""))
        elif where == "query":
            if isinstance(value, dict):
                query += form_pairs(name, value) if parameter.get("style") == "deepObject" else \
                    [(k, scalar_text(v)) for k, v in value.items()]
            elif isinstance(value, list):
                query += [(name, scalar_text(v)) for v in value]
            else:
                query.append((name, scalar_text(value)))
        elif where == "header":
            headers[name] = scalar_text(value) if not isinstance(value, list) else \
                ",".join(scalar_text(v) for v in value)
    body = None
    if "requestBody" in operation:
        media_type, schema = body_schema(generator, operation["requestBody"])
        if schema is not None:
            body = body_text(generator, media_type, schema)
            headers["Content-Type"] = media_type
    generator.request_side = False
    url = server_url(document) + url_path
    if query:
        url += "?" + urllib.parse.urlencode(query)
    return {"method": method.upper(), "url": url, "headers": headers, "body": body}


def exchanges_for(document, operations_wanted=3, budget=4000, seed=0):
    """Exchanges for the `operations_wanted` operations whose success responses reach the most
    components, and for the operation with the most parameters and a request body. `budget` is
    about the number of containers in each response body."""
    scout = Generator(document, seed, budget)
    ranked = []
    for index, (path, method, item, operation) in enumerate(operations(document)):
        status, media_type, schema = success(scout, operation)
        if schema is None:
            continue
        params = len(item.get("parameters", [])) + len(operation.get("parameters", []))
        ranked.append((reach(scout, schema), params, "requestBody" in operation, index,
                       path, method, item, operation))
    by_reach = sorted(ranked, key=lambda r: (-r[0], r[3]))[:operations_wanted]
    by_request = sorted(ranked, key=lambda r: (-r[2], -r[1], r[3]))[:1]
    chosen = by_reach + [r for r in by_request if r not in by_reach]
    return [exchange_for(document, path, method, seed * 1000 + n, budget)
            for n, (_, _, _, _, path, method, _, _) in enumerate(chosen)]


def exchange_for(document, path, method, seed=0, budget=4000):
    """The exchange of one operation (`method` in lower case): its request, and a response of
    its first success status with a body that follows the schema, or no body when that status
    documents none."""
    item = document["paths"][path]
    operation = item[method]
    generator = Generator(document, seed, budget)
    status, media_type, schema = success(generator, operation)
    if schema is None:
        status = next((s for s in operation.get("responses", {}) if str(s).startswith("2")), 200)
    exchange = request_for(generator, document, path, method, item, operation)
    generator.budget = budget
    code = 200 if not str(status)[:3].isdigit() else int(str(status)[:3])
    if schema is None:
        exchange["response"] = {"status": code, "headers": {}, "body": ""}
        return exchange
    exchange["response"] = {
        "status": code,
        "headers": {"Content-Type": media_type},
        "body": body_text(generator, media_type, schema),
    }
    return exchange


def record_exchange(coverage, exchange, timestamp):
    """Records one exchange made here on `coverage` as plain objects, at `timestamp`."""
    response = exchange["response"]
    body = exchange.get("body")
    coverage.record(
        types.SimpleNamespace(method=exchange["method"], url=exchange["url"],
                              headers=exchange["headers"],
                              body=None if body is None else body.encode()),
        types.SimpleNamespace(status_code=response["status"], elapsed=0.01,
                              headers=response["headers"], body=response["body"].encode()),
        timestamp,
    )
