"""An XML body is read by the same declarations as everything else: each element and attribute by
every schema its place applies (`allOf` members, `anyOf` and `oneOf` branches, `then`, `else`,
`dependentSchemas`, references), with their `xml` objects and types together (a `type`, else an
`enum`'s or a `const`'s values); the repeated
elements of an array that is not wrapped are its items; attribute values have their references
replaced; namespace declarations are no members; a digit string beyond 64 bits where an integer is
declared is that integer. Sent as a suite would send it (through a Flask test client), an XML body
counts what the same value sent as JSON counts: the same keywords, the same counts, nothing
violated or refused that the JSON twin does not violate or refuse."""

import copy
import json

import flask
import pytest

import quorvela

JSON = "application/json"
XML = "application/xml"
R = "#/components/schemas/"
S, I = {"type": "string"}, {"type": "integer"}


def obj(properties, **more):
    return dict({"type": "object", "properties": properties}, **more)


def attribute(schema):
    return dict(schema, xml={"attribute": True})


def recorded(media, schema, body, components=None):
    document = {"openapi": "3.1.0", "info": {"title": "xml", "version": "1"},
                "components": {"schemas": components or {}},
                "paths": {"/x": {"post": {
                    "requestBody": {"content": {media: {"schema": schema}}},
                    "responses": {"200": {"description": "ok"}}}}}}
    coverage = quorvela.CoverageMap.from_dict(document)
    app = flask.Flask("xml")
    app.post("/x")(lambda: ("", 200))
    client = app.test_client()
    coverage.flask.track_client(client)
    if media == JSON:
        response = client.post("/x", json=body)
    else:
        response = client.post("/x", data=body, content_type=media)
    assert response.status_code == 200
    return coverage


def body_figures(coverage):
    """The body's hits and what the JSON report says of each of its keywords."""
    [body] = coverage.build_json_report()["operations"][0]["parameters"]
    return body["hits"], sorted((k["schema_path"], k["state"], k.get("valid"), k.get("invalid"))
                                for k in body.get("keywords", []))


PET = obj({"id": I, "name": S, "code": attribute(S),
           "photoUrls": {"type": "array", "xml": {"wrapped": True},
                         "items": dict(S, xml={"name": "photoUrl"})}}, xml={"name": "Pet"})
ANIMALS = {"Pet": PET, "Cat": obj({"lives": I, "nick": S})}
TOKEN = obj({"id": attribute(S), "kind": attribute({"type": "string", "enum": ["rss", "a&b"]})})

# (id, schema, components, XML body, the JSON twin its sender meant)
ROWS = [
    ("allof-declarations",
     {"allOf": [{"$ref": R + "Pet"}, obj({"breed": S})], "xml": {"name": "Dog"}}, ANIMALS,
     '<Dog code="0012"><id>10</id><name>007</name><breed>1234</breed>'
     "<photoUrls><photoUrl>1</photoUrl><photoUrl>u2</photoUrl></photoUrls></Dog>",
     {"id": 10, "name": "007", "code": "0012", "breed": "1234", "photoUrls": ["1", "u2"]}),
    ("oneof-branches", {"oneOf": [{"$ref": R + "Pet"}, {"$ref": R + "Cat"}]}, ANIMALS,
     "<Cat><lives>9</lives><nick>1</nick></Cat>", {"lives": 9, "nick": "1"}),
    ("anyof-through-references",
     obj({"owner": {"anyOf": [{"$ref": R + "Cat"}, {"type": "null"}]}}), ANIMALS,
     "<r><owner><lives>3</lives><nick>true</nick></owner></r>",
     {"owner": {"lives": 3, "nick": "true"}}),
    ("then-else-dependent",
     {"if": {"required": ["a"]}, "then": obj({"a": S}), "else": obj({"b": S}),
      "dependentSchemas": {"a": obj({"c": attribute(S)})}}, None,
     '<r c="2"><a>1</a></r>', {"a": "1", "c": "2"}),
    # Declarations without "type" that still declare types: an enum's, a const's.
    ("enum-and-const", obj({"code": {"enum": ["007", "008"]}, "n": {"allOf": [{"const": 5}]},
                            "level": attribute({"enum": [1, 2]})}), None,
     '<r level="2"><code>007</code><n>5</n></r>', {"code": "007", "n": 5, "level": 2}),
    ("unwrapped-items", obj({"entry": {"type": "array", "items": TOKEN}}, xml={"name": "directory"}),
     None, '<directory><entry id="1" kind="rss"/><entry id="17"/></directory>',
     {"entry": [{"id": "1", "kind": "rss"}, {"id": "17"}]}),
    ("one-unwrapped-item", obj({"entry": {"type": "array", "items": TOKEN, "minItems": 1}}), None,
     '<directory><entry id="1"/></directory>', {"entry": [{"id": "1"}]}),
    ("renamed-items",
     obj({"tags": {"type": "array", "items": dict(S, xml={"name": "tag"})}},
         additionalProperties=False),
     None, "<r><tag>a</tag><tag>2</tag></r>", {"tags": ["a", "2"]}),
    ("attribute-references",
     obj({"title": dict(S, maxLength=11, xml={"attribute": True}), "token": TOKEN}), None,
     '<r title="&quot;Tom&quot; &amp; J"><token id="&#49;&#x30;" kind="a&amp;b"/></r>',
     {"title": '"Tom" & J', "token": {"id": "10", "kind": "a&b"}}),
    ("namespaces",
     obj({"Location": S}, additionalProperties=False, xml={"name": "Conf", "prefix": "s",
                                                           "namespace": "http://s3.example/"}),
     None, '<s:Conf xmlns="http://s3.example/" xmlns:s="http://s3.example/">'
           "<s:Location>eu</s:Location></s:Conf>", {"Location": "eu"}),
    ("big-integers",
     obj({"size": dict(I, minimum=0), "at": attribute(I),
          "ids": {"type": "array", "items": dict(I, xml={"name": "id"}), "uniqueItems": True}}),
     None, '<r at="-99999999999999999999"><size>18446744073709551615</size>'
           "<id>18446744073709551616</id><id>18446744073709551617</id></r>",
     {"size": 18446744073709551615, "at": -99999999999999999999,
      "ids": [18446744073709551616, 18446744073709551617]}),
]


@pytest.mark.parametrize("schema, components, xml_body, twin", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_an_xml_body_counts_what_its_json_twin_counts(schema, components, xml_body, twin):
    expected = body_figures(recorded(JSON, schema, twin, components))
    hits, keywords = body_figures(recorded(XML, schema, xml_body.encode(), components))
    assert hits == 1
    assert (hits, keywords) == expected


def test_a_value_the_declarations_reject_is_violated_as_in_json():
    # Read by its declarations, a wrong value still fails where its twin fails: "x" is no integer
    # and a fourth tag is one too many.
    schema = obj({"n": I, "tags": {"type": "array", "maxItems": 3,
                                   "items": dict(S, xml={"name": "tag"})}})
    body = "<r><n>x</n>" + "".join(f"<tag>{t}</tag>" for t in "abcd") + "</r>"
    twin = {"n": "x", "tags": list("abcd")}
    xml_figures = body_figures(recorded(XML, schema, body.encode()))
    assert xml_figures == body_figures(recorded(JSON, schema, twin))
    violated = {path for path, _, _, invalid in xml_figures[1] if invalid}
    assert violated == {"/properties", "/properties/n/type", "/properties/tags/maxItems"}


# The openSUSE build service's description: XML bodies whose attributes and repeated elements are
# declared by `xml` objects, sent as its clients send them.
TOKENS = ('<?xml version="1.0" encoding="UTF-8"?>\n<directory count="2">\n'
          '  <entry id="3" string="FK49K39DKK" kind="rss"/>\n'
          '  <entry id="17" string="4T04JGI691" kind="release" project="devel:languages:haskell"'
          ' package="ghcz"/>\n</directory>\n')
TOKENS_TWIN = {"count": 2, "entry": [
    {"id": "3", "string": "FK49K39DKK", "kind": "rss"},
    {"id": "17", "string": "4T04JGI691", "kind": "release", "project": "devel:languages:haskell",
     "package": "ghcz"}]}
GROUP = ('<?xml version="1.0" encoding="UTF-8"?>\n<group>\n  <title>group-test</title>\n'
         '  <maintainer userid="1000"/>\n  <person>\n    <person userid="1000"/>\n'
         '    <person userid="0042"/>\n  </person>\n</group>\n')
GROUP_TWIN = {"title": "group-test", "maintainer": [{"userid": "1000"}],
              "person": [{"userid": "1000"}, {"userid": "0042"}]}
OBS_XML = "application/xml; charset=utf-8"


def obs_recorded(samples_dir, media):
    """The description with each XML entry of the two operations beside a JSON entry of the same
    schema, and the two exchanges made in `media`."""
    document = json.loads((samples_dir / "opensuse.org-obs.json").read_text())
    tokens = document["paths"]["/person/{login}/token"]["get"]["responses"]["200"]["content"]
    group = document["paths"]["/group/{group_title}"]["put"]["requestBody"]["content"]
    for content in (tokens, group):
        content[JSON] = copy.deepcopy(content[OBS_XML])
    coverage = quorvela.CoverageMap.from_dict(document)
    app = flask.Flask("obs")

    @app.get("/person/<login>/token")
    def token_list(login):
        if media == JSON:
            return flask.jsonify(TOKENS_TWIN)
        return flask.Response(TOKENS, content_type=OBS_XML)

    @app.put("/group/<title>")
    def update_group(title):
        return flask.Response('<status code="ok"><summary>Ok</summary></status>',
                              content_type=OBS_XML)

    client = app.test_client()
    coverage.flask.track_client(client)
    assert client.get("/person/hans/token", auth=("hans", "secret")).status_code == 200
    if media == JSON:
        response = client.put("/group/group-test", json=GROUP_TWIN, auth=("hans", "secret"))
    else:
        response = client.put("/group/group-test", data=GROUP, content_type=OBS_XML,
                              auth=("hans", "secret"))
    assert response.status_code == 200
    return coverage.build_json_report()["operations"]


def obs_figures(operations, media):
    by_name = {(op["method"], op["path"]): op for op in operations}
    [body] = [p for p in by_name["PUT", "/group/{group_title}"]["parameters"]
              if p["location"] == "body" and p["media_type"].startswith(media)]
    [ok] = [r for r in by_name["GET", "/person/{login}/token"]["responses"] if r["status"] == "200"]
    [listed] = [b for b in ok["bodies"] if b["media_type"] == media and b["hits"]]
    return (body["hits"], sorted((k["schema_path"], k["state"], k.get("valid"), k.get("invalid"))
                                 for k in body["keywords"]), listed["coverage"])


def test_opensuse_token_list_and_group_update_count_as_their_json_twins(samples_dir):
    xml_hits, xml_keywords, xml_listed = obs_figures(obs_recorded(samples_dir, XML), "application/xml")
    json_hits, json_keywords, json_listed = obs_figures(obs_recorded(samples_dir, JSON), JSON)
    assert (xml_hits, xml_keywords) == (json_hits, json_keywords)
    # userid="1000" is the string its attribute declares, each maintainer an item of the array.
    userid = next(k for k in xml_keywords if k[0].endswith("/maintainer/items/properties/userid/type"))
    assert userid[2:] == (1, 0)
    assert not [k for k in xml_keywords if k[3]]
    # The token list: every keyword reached, none violated (the string attribute id="3" too).
    assert xml_listed == json_listed
    assert xml_listed["violated"] == 0 and xml_listed["reached"] == xml_listed["total"]
