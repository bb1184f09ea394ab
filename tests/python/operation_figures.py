"""An operation's figures in a whole document and in one that holds it alone, compared.

`alone(document, path, method)` is the document with one operation; `Comparison().compare(...)`
records each operation's exchanges into the whole document (its paths in their order and
reversed) and into the document of that operation alone, and compares, for each operation, its
JSON report entry (every listed keyword with its state and figures, refusals, parameters,
bodies) and its row of the HTML report (every line of every schema viewer with its counts, which
shows the figures of fully covered lines too, and the page's lists of refusals in the row)."""

import copy
import html as html_lib
import json
import re
import urllib.parse

import quorvela

from synthetic_exchanges import METHODS, record_exchange
from test_place_lines import page_data

TIMESTAMP = 1700000000.0


def alone(document, path, method):
    """`document` with only `method` of `path` (the path item's other members kept), and the
    parts of other path items that its references, or those of the components, lead into: a
    document may refer to a response or parameter of another operation, and a reference that
    leads nowhere would change what is counted. Those parts of other operations are kept as
    operations, which their neighbour must not notice either."""
    paths = document["paths"]
    kept = {path: {k for k in paths[path] if k not in METHODS or k == method}}
    work = [document.get("components", {})] + [paths[path][k] for k in kept[path]]
    while work:
        node = work.pop()
        if isinstance(node, list):
            work.extend(node)
        elif isinstance(node, dict):
            target = node.get("$ref")
            if isinstance(target, str) and target.startswith("#/paths/"):
                template, member = [urllib.parse.unquote(segment).replace("~1", "/")
                                    .replace("~0", "~") for segment in target.split("/")[2:4]]
                if member not in kept.setdefault(template, set()):
                    kept[template].add(member)
                    work.append(paths[template][member])
            work.extend(node.values())
    reduced = copy.copy(document)
    reduced["paths"] = {p: {k: v for k, v in item.items() if k in kept[p]}
                        for p, item in paths.items() if p in kept}
    return reduced


def reversed_paths(document):
    turned = copy.copy(document)
    turned["paths"] = dict(reversed(list(document["paths"].items())))
    return turned


# ------------------------------------------------------------------------------ the HTML rows


def html_rows(html):
    """Each operation's row details by (METHOD, path), every line block it names replaced by the
    block itself and every viewer's page number left out: the page numbers blocks and viewers in
    the order it meets them, which neighbours change."""
    rows, blocks = page_data(html)
    # Each row's header: its number, method and route (data-search holds the route as text).
    headers = re.findall(r'<label for="acc-toggle(\d+)"[^>]*>(?:(?!</label>).)*?'
                         r'<span class="method [a-z]+">([A-Z]+)</span>'
                         r'<span class="operation path" data-search="([^"]*)"', html)

    def resolve(node):
        if not isinstance(node, list):
            return node
        # A viewer: [kind, number, head, top, components] or [..., own].
        if (len(node) in (5, 6) and node[0] in (0, 1, 2, 3) and isinstance(node[1], int)
                and isinstance(node[3], list) and isinstance(node[4], list)):
            return [node[0], "#", node[2]] + [resolve(n) for n in node[3:]]
        # Lines or a component: [block, [line, valid, invalid, ...], ...].
        if (len(node) >= 2 and isinstance(node[0], int) and isinstance(node[1], list)
                and all(isinstance(v, int) for v in node[1]) and len(node[1]) % 3 == 0):
            return [blocks[node[0]], node[1]] + [resolve(n) for n in node[2:]]
        return [resolve(n) for n in node]

    assert len(headers) == len(rows), "a row's header was not read"
    return {(method, html_lib.unescape(path)): resolve(rows[int(n) - 1])
            for n, method, path in headers}


# ------------------------------------------------------------------------------ comparing


def figures(document, exchanges):
    """(JSON report entries, HTML rows) of `document`'s operations after `exchanges`, each by
    (METHOD, path)."""
    coverage = quorvela.CoverageMap.from_dict(document)
    for exchange in exchanges:
        record_exchange(coverage, exchange, TIMESTAMP)
    entries = {(op["method"], op["path"]): op
               for op in coverage.build_json_report()["operations"]}
    return entries, html_rows(coverage.generate_html_report())


def first_difference(a, b, where=""):
    """Where two JSON values first differ, and how, for a readable failure."""
    if type(a) is not type(b):
        return f"{where}: {json.dumps(a)[:200]} != {json.dumps(b)[:200]}"
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b), key=str):
            if key not in a or key not in b:
                return f"{where}/{key}: only in {'the first' if key in a else 'the second'}"
            found = first_difference(a[key], b[key], f"{where}/{key}")
            if found:
                return found
        return None
    if isinstance(a, list):
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{where}/{i}")
            if found:
                return found
        if len(a) != len(b):
            return f"{where}: {len(a)} items != {len(b)}"
        return None
    return None if a == b else f"{where}: {json.dumps(a)[:200]} != {json.dumps(b)[:200]}"


class Comparison:
    """Counts what was compared, and lists each operation whose figures differ."""

    def __init__(self):
        self.documents = self.operations = self.exchanges = 0
        self.differing = []
        # Operations some of whose exchanges another operation's route took (see compare).
        self.elsewhere = []

    def compare(self, name, document, exchanges_by_operation):
        """Records every operation's exchanges, [((path, method), [exchange, ...]), ...], into
        `document` (its paths in their order and reversed) and its own into the document of each
        operation alone, and compares each operation's figures."""
        self.documents += 1
        exchanges = [e for _, own in exchanges_by_operation for e in own]
        wholes = [("paths in order", figures(document, exchanges)),
                  ("paths reversed", figures(reversed_paths(document), exchanges))]
        for (path, method), own in exchanges_by_operation:
            by_itself = figures(alone(document, path, method), own)
            [key] = [k for k in by_itself[0] if k[0] == method.upper() and k[1].endswith(path)]
            # Deviation: routing is the document's to decide, so an exchange that a neighbour's
            # route takes (a literal segment or a query template beside a parameter) does not
            # reach the operation in one of the documents, and there is nothing of it to compare.
            if any(entries[key]["hits"] != len(own)
                   for entries in (by_itself[0], wholes[0][1][0], wholes[1][1][0])):
                self.elsewhere.append(f"{name} {key}")
                continue
            self.operations += 1
            self.exchanges += len(own)
            for order, (entries, rows) in wholes:
                for what, together, single in (("JSON entry", entries, by_itself[0]),
                                               ("HTML row", rows, by_itself[1])):
                    difference = first_difference(together.get(key), single.get(key))
                    if difference:
                        self.differing.append(f"{name} {key} {what}, {order} against alone: "
                                              f"{difference}")

    def summary(self):
        return (f"{self.documents} documents, {self.operations} operations, {self.exchanges} "
                f"exchanges compared, {len(self.differing)} differences, {len(self.elsewhere)} "
                "operations routed elsewhere")
