"""Real (schema, instance) pairs from public API descriptions, for the validator benchmark.

Every `example` and `examples` value of an OpenAPI document is paired with the schema it
illustrates: the examples written inside a schema object (3.0 `example`, 3.1 `examples`) with that
schema, and those of a media type, parameter or header (`example`, `examples[*].value`) with its
`schema`. Each schema is made self-contained in the document's JSON Schema dialect: draft 4 for
OpenAPI 2.0 and 3.0 (with `nullable` turned into a "null" type and references to the document's
components rewritten to `definitions`), 2020-12 for 3.1 (references rewritten to `$defs`); only the
components a schema reaches are copied. Pairs are what they are: an example that does not match its
schema stays, as an invalid instance.

Output: the corpus format of make_corpus.py, a list of {"name", "schema", "instances"}, one entry
per distinct schema, sorted by name. Deterministic.

    python make_openapi_pairs.py DIR > pairs.json   # DIR: the samples (../shared/openapi-samples)

With --responses, only the examples of response media types are paired, with the media type's
schema, and every schema is written as draft 4 whatever the document's version:

    python make_openapi_pairs.py --responses DIR > responses.json
"""

import copy
import json
import pathlib
import sys
import urllib.parse

DRAFT4 = "http://json-schema.org/draft-04/schema#"
DRAFT2020 = "https://json-schema.org/draft/2020-12/schema"

# Keywords whose value is one subschema, a list of them, or a map of them.
ONE = ("additionalProperties", "not", "items", "additionalItems", "contains", "propertyNames",
       "if", "then", "else", "unevaluatedItems", "unevaluatedProperties")
LIST = ("allOf", "anyOf", "oneOf", "prefixItems")
MAP = ("properties", "patternProperties", "$defs", "definitions", "dependentSchemas")


def load(path):
    text = path.read_text(encoding="utf-8")
    if path.suffix in (".yaml", ".yml"):
        import yaml  # only for YAML samples

        class Loader(yaml.SafeLoader):
            pass

        # Dates stay the strings JSON would carry.
        Loader.yaml_implicit_resolvers = {
            k: [(tag, rx) for tag, rx in v if tag != "tag:yaml.org,2002:timestamp"]
            for k, v in yaml.SafeLoader.yaml_implicit_resolvers.items()}
        return yaml.load(text, Loader=Loader)
    return json.loads(text)


def subschemas(schema):
    """(keyword, subschema) of every direct subschema of a schema object."""
    for k in ONE:
        v = schema.get(k)
        if isinstance(v, dict):
            yield v
        elif k == "items" and isinstance(v, list):
            yield from (s for s in v if isinstance(s, dict))
    for k in LIST:
        v = schema.get(k)
        if isinstance(v, list):
            yield from (s for s in v if isinstance(s, dict))
    for k in MAP:
        v = schema.get(k)
        if isinstance(v, dict):
            yield from (s for s in v.values() if isinstance(s, dict))


class Document:
    def __init__(self, name, doc, draft4=False):
        self.name = name
        self.doc = doc
        version = str(doc.get("openapi") or doc.get("swagger") or "")
        # Written as draft 4 when asked: 3.1 schemas then take draft 4's "definitions".
        self.v31 = version.startswith("3.1") and not draft4
        self.v2 = version.startswith("2.")
        self.defs = "$defs" if self.v31 else "definitions"
        self.prefix = "#/definitions/" if self.v2 else "#/components/schemas/"

    def resolve(self, node):
        """A local reference followed (any component kind), else the node itself."""
        seen = 0
        while isinstance(node, dict) and isinstance(node.get("$ref"), str) and seen < 16:
            ref = node["$ref"]
            if not ref.startswith("#/"):
                return node
            target = self.doc
            for token in urllib.parse.unquote(ref[2:]).split("/"):
                token = token.replace("~1", "/").replace("~0", "~")
                if not isinstance(target, dict) or token not in target:
                    return node
                target = target[token]
            node, seen = target, seen + 1
        return node

    def component_names(self, schema, out):
        """Adds the names of the schema components `schema` reaches, transitively."""
        stack = [schema]
        followed = set()
        while stack:
            node = stack.pop()
            if isinstance(node, dict):
                ref = node.get("$ref")
                if isinstance(ref, str) and ref.startswith(self.prefix):
                    name = ref[len(self.prefix):].split("/")[0].replace("~1", "/").replace("~0", "~")
                    if name not in out:
                        out.add(name)
                        stack.append(self.components().get(name))
                elif isinstance(ref, str) and ref.startswith("#/") and ref not in followed:
                    followed.add(ref)
                    stack.append(self.resolve({"$ref": ref}))
                stack.extend(node.values())
            elif isinstance(node, list):
                stack.extend(node)

    def components(self):
        if self.v2:
            return self.doc.get("definitions", {})
        return self.doc.get("components", {}).get("schemas", {})

    def convert(self, node, inlining=()):
        """A copy in the target dialect: rewritten references (those to places other than the
        schema components inlined), and for 3.0 `nullable`."""
        if isinstance(node, list):
            return [self.convert(v, inlining) for v in node]
        if not isinstance(node, dict):
            return node
        ref = node.get("$ref")
        if (isinstance(ref, str) and ref.startswith("#/") and not ref.startswith(self.prefix)
                and ref not in inlining):
            target = self.resolve({"$ref": ref})
            if target is not node and isinstance(target, dict):
                return self.convert(target, inlining + (ref,))
        out = {}
        for k, v in node.items():
            if k == "$ref" and isinstance(v, str) and v.startswith(self.prefix):
                out[k] = f"#/{self.defs}/" + v[len(self.prefix):]
            elif k in ("example", "examples"):
                out[k] = copy.deepcopy(v)
            else:
                out[k] = self.convert(v, inlining)
        if not self.v31 and out.get("nullable") is True:
            del out["nullable"]
            t = out.get("type")
            if isinstance(t, str):
                out["type"] = [t, "null"]
                if isinstance(out.get("enum"), list) and None not in out["enum"]:
                    out["enum"] = out["enum"] + [None]
            elif "enum" in out and isinstance(out["enum"], list):
                if None not in out["enum"]:
                    out["enum"] = out["enum"] + [None]
            elif t is None and "$ref" not in out:
                out = {"anyOf": [{"type": "null"}, out]}
        return out

    def standalone(self, schema):
        names = set()
        self.component_names(schema, names)
        root = self.convert(schema)
        if not isinstance(root, dict):
            return root
        if "$ref" in root and not self.v31:
            # Draft 4 ignores the siblings of "$ref", definitions included: wrap it.
            root = {"allOf": [root]}
        root = {"$schema": DRAFT2020 if self.v31 else DRAFT4, **root}
        if names:
            comps = self.components()
            root[self.defs] = {n: self.convert(comps[n]) for n in sorted(names) if n in comps}
        return root

    def response_pairs(self):
        """(schema, instance) for every example of a response media type, against the media
        type's schema."""
        found = []
        for item in (self.doc.get("paths") or {}).values():
            item = self.resolve(item)
            if not isinstance(item, dict):
                continue
            for method in ("get", "put", "post", "delete", "options", "head", "patch", "trace"):
                op = item.get(method)
                if not isinstance(op, dict):
                    continue
                for response in (op.get("responses") or {}).values():
                    response = self.resolve(response)
                    if not isinstance(response, dict):
                        continue
                    for media in (response.get("content") or {}).values():
                        media = self.resolve(media)
                        if not isinstance(media, dict) or not isinstance(media.get("schema"), dict):
                            continue
                        schema = media["schema"]
                        if "example" in media:
                            found.append((schema, media["example"]))
                        examples = media.get("examples")
                        if isinstance(examples, dict):
                            for ex in examples.values():
                                ex = self.resolve(ex)
                                if isinstance(ex, dict) and "value" in ex:
                                    found.append((schema, ex["value"]))
        return found

    def pairs(self):
        """(schema, instance) for every example, schemas as written in the document."""
        found = []
        seen_schemas = set()

        def schema_examples(schema):
            if not isinstance(schema, dict) or id(schema) in seen_schemas:
                return
            seen_schemas.add(id(schema))
            if "example" in schema:
                found.append((schema, schema["example"]))
            if self.v31 and isinstance(schema.get("examples"), list):
                found.extend((schema, e) for e in schema["examples"])
            for s in subschemas(schema):
                schema_examples(s)

        def holder_examples(holder):
            """A media type, parameter or header: examples against its schema."""
            holder = self.resolve(holder)
            if not isinstance(holder, dict):
                return
            schema = holder.get("schema")
            if isinstance(schema, dict):
                schema_examples(schema)
                if "example" in holder:
                    found.append((schema, holder["example"]))
                examples = holder.get("examples")
                if isinstance(examples, dict):
                    for ex in examples.values():
                        ex = self.resolve(ex)
                        if isinstance(ex, dict) and "value" in ex:
                            found.append((schema, ex["value"]))
            for media in (holder.get("content") or {}).values():
                holder_examples(media)

        def operation(op):
            for p in op.get("parameters", []):
                holder_examples(p)
            body = self.resolve(op.get("requestBody"))
            if isinstance(body, dict):
                for media in (body.get("content") or {}).values():
                    holder_examples(media)
            for response in (op.get("responses") or {}).values():
                response = self.resolve(response)
                if not isinstance(response, dict):
                    continue
                for media in (response.get("content") or {}).values():
                    holder_examples(media)
                for header in (response.get("headers") or {}).values():
                    holder_examples(header)

        for item in (self.doc.get("paths") or {}).values():
            item = self.resolve(item)
            if not isinstance(item, dict):
                continue
            for p in item.get("parameters", []):
                holder_examples(p)
            for method in ("get", "put", "post", "delete", "options", "head", "patch", "trace"):
                if isinstance(item.get(method), dict):
                    operation(item[method])
        for schema in self.components().values():
            schema_examples(schema)
        return found


def build(samples_dir, responses=False):
    entries = {}
    for path in sorted(pathlib.Path(samples_dir).iterdir()):
        if path.suffix not in (".json", ".yaml", ".yml"):
            continue
        doc = load(path)
        if not isinstance(doc, dict) or not (doc.get("openapi") or doc.get("swagger")):
            continue
        d = Document(path.stem, doc, draft4=responses)
        for schema, instance in (d.response_pairs() if responses else d.pairs()):
            standalone = d.standalone(schema)
            key = json.dumps(standalone, sort_keys=True)
            entry = entries.setdefault(key, {"schema": standalone, "instances": [],
                                             "seen": set(), "doc": path.stem})
            ikey = json.dumps(instance, sort_keys=True)
            if ikey not in entry["seen"]:
                entry["seen"].add(ikey)
                entry["instances"].append(instance)
    corpus = []
    counters = {}
    for key in sorted(entries, key=lambda k: (entries[k]["doc"], k)):
        e = entries[key]
        n = counters.get(e["doc"], 0)
        counters[e["doc"]] = n + 1
        corpus.append({"name": f"{e['doc']}#{n}", "schema": e["schema"],
                       "instances": e["instances"]})
    return corpus


def main():
    args = sys.argv[1:]
    responses = "--responses" in args
    args = [a for a in args if a != "--responses"]
    if len(args) != 1:
        sys.exit(__doc__)
    json.dump(build(args[0], responses), sys.stdout)


if __name__ == "__main__":
    main()
