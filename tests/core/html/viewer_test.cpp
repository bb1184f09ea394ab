// The schema viewer: how a schema with definitions is split, the rows and cells it writes, the
// "$ref" links and the escaping of names taken from the document.
#include "core/html/viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"

namespace quorvela::core {
namespace {

using testing::parse_json;
using zembra::KeywordCoverageMap;
using zembra::KeywordSlot;
using zembra::Location;
using zembra::SlotKind;

struct Fixture {
  json::Value schema;
  KeywordCoverageMap map;

  // `resolvable` false: the schema has references the map builder cannot follow; the map
  // then stays empty and every line has no slot.
  explicit Fixture(std::string_view text, bool resolvable = true) : schema(parse_json(text)) {
    auto r = zembra::prepare_keyword_coverage_map(schema, zembra::Draft::Draft202012, {}, {});
    EXPECT_EQ(r.ok(), resolvable) << text;
    if (r.ok()) map = std::move(r).value();
  }
  KeywordSlot& slot(std::string_view location) {
    KeywordSlot* s = map.find(location);
    EXPECT_NE(s, nullptr) << location;
    static KeywordSlot dummy;
    return s ? *s : dummy;
  }
  SchemaView view() { return build_schema_view(render_annotated_schema(schema, map), schema); }
  std::string html(bool first = true, std::uint64_t number = 7) {
    std::string out;
    write_schema_view(out, view(), first, number);
    return out;
  }
};

std::vector<std::string> texts(const std::vector<SchemaLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.emplace_back(l.text());
  return out;
}

std::vector<std::string> names(const SchemaView& view) {
  std::vector<std::string> out;
  for (const auto& c : view.components) out.push_back(c.name);
  return out;
}

constexpr std::string_view kPet =
    R"("Pet":{"type":"object","properties":{"name":{"type":"string"}}})";
constexpr std::string_view kTag = R"("Tag":{"type":"string","maxLength":3})";

TEST(SchemaViewer, VariantsByDefinitionsAndRootReference) {
  struct Case {
    std::string name, schema;
    SchemaView::Kind kind;
    std::vector<std::string> components;
    bool resolvable = true;
  };
  const std::string pet(kPet), tag(kTag);
  const Case cases[] = {
      {"no definitions", R"({"type":"string"})", SchemaView::Kind::Plain, {}},
      {"single ref", R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)" + pet +
                         "}}}",
       SchemaView::Kind::SingleRef, {"Pet"}},
      {"multi ref", R"({"$ref":"#/components/schemas/Tag","components":{"schemas":{)" + pet +
                        "," + tag + "}}}",
       SchemaView::Kind::MultiRef, {"Tag", "Pet"}},
      {"with components", R"({"properties":{"p":{"$ref":"#/definitions/Tag"}},"definitions":{)" +
                              pet + "," + tag + "}}",
       SchemaView::Kind::WithComponents, {"Pet", "Tag"}},
      {"root ref to nothing", R"({"$ref":"#/definitions/Pet","definitions":{)" + tag + "}}",
       SchemaView::Kind::Plain, {}, false},
      // A pointer into a definition's inside names no definition, though its last segment is
      // the name of another one: every line stays as it is.
      {"root pointer into a definition",
       R"({"$ref":"#/components/schemas/Order/properties/Tag","components":{"schemas":{)"
       R"("Order":{"properties":{"Tag":{"type":"integer"}}},)" + tag + "}}}",
       SchemaView::Kind::Plain, {}},
      // A root "$dynamicRef" reaches the definition that declares its anchor, or the one its
      // pointer names, as a "$ref" would.
      {"root dynamic ref to an anchor",
       R"({"$dynamicRef":"#node","definitions":{"A":{"type":"string"},)"
       R"("T":{"$dynamicAnchor":"node","type":"object"}}})",
       SchemaView::Kind::MultiRef, {"T", "A"}},
      {"root dynamic ref to a pointer",
       R"({"$dynamicRef":"#/components/schemas/Tag","components":{"schemas":{)" + tag + "}}}",
       SchemaView::Kind::SingleRef, {"Tag"}},
      // With two declaring definitions, which one is reached depends on the path to it: the
      // schema is shown as one without a root reference.
      {"root dynamic ref to an anchor nobody owns alone",
       R"({"$dynamicRef":"#node","definitions":{"A":{"$dynamicAnchor":"node"},)"
       R"("B":{"$dynamicAnchor":"node"}}})",
       SchemaView::Kind::WithComponents, {"A", "B"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.schema, c.resolvable);
    SchemaView v = f.view();
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(names(v), c.components) << c.name;
  }
}

TEST(SchemaViewer, SingleRefShowsTheDefinitionAsAStandaloneObject) {
  Fixture f(R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)" + std::string(kPet) +
            "}}}");
  SchemaView v = f.view();
  ASSERT_EQ(v.components.size(), 1u);
  EXPECT_EQ(texts(v.components[0].lines),
            (std::vector<std::string>{"{", R"(  "properties": {)", R"(    "name": {)",
                                      R"(      "type": "string")", "    }", "  },",
                                      R"(  "type": "object")", "}"}));
  std::string html = f.html();
  EXPECT_NE(html.find(R"(<div class="ic"><div class="ic-h"><svg class="ic-i" width="14" )"
                      R"(height="14"><use href="#icon-ref"></use></svg><span class="ic-n">Pet)"
                      "</span></div>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<div class="sv-head">)"), std::string::npos);
  EXPECT_EQ(html.find("ref-components-section"), std::string::npos);
}

// Keywords beside a root "$ref" apply and count values, so the schema's own lines are shown
// above the definition the reference names when any of them (other than the root's brackets and
// the "$ref" itself) has a slot; a schema that is only its reference, or whose other members are
// not subschemas or keywords, is shown as its target alone.
TEST(SchemaViewer, OwnLinesStayBesideARootReference) {
  const std::string pet(kPet), tag(kTag);
  const std::string page =
      R"("components":{"schemas":{"Page":{"$id":"https://api.example/page","type":"array",)"
      R"("items":{"$dynamicRef":"#T"},"$defs":{"T":{"$dynamicAnchor":"T","not":true}}}}})";
  struct Case {
    std::string name, schema;
    SchemaView::Kind kind;
    std::vector<std::string> own;  // the schema's own lines, none when it shows its target alone
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"only the reference",
       R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)" + pet + "}}}",
       SchemaView::Kind::SingleRef, {}, {"Pet"}},
      {"beside members that hold no slot",
       R"({"$id":"https://api.example/pet","$dynamicAnchor":"node","description":"d",)"
       R"("$ref":"#/components/schemas/Pet","components":{"schemas":{)" + pet + "}}}",
       SchemaView::Kind::SingleRef, {}, {"Pet"}},
      // A "false" is a subschema slot, not a keyword: it still makes the lines stay.
      {"a strict tree", R"({"$ref":"#/components/schemas/Pet","unevaluatedProperties":false,)"
                        R"("components":{"schemas":{)" + pet + "}}}",
       SchemaView::Kind::SingleRef,
       {"{", R"(  "$ref": "#/components/schemas/Pet",)", R"(  "unevaluatedProperties": false)",
        "}"},
       {"Pet"}},
      {"a base extended in place",
       R"({"$ref":"#/components/schemas/Pet",)"
       R"("properties":{"tag":{"$ref":"#/components/schemas/Tag"}},"unevaluatedProperties":false,)"
       R"("components":{"schemas":{)" + pet + "," + tag + "}}}",
       SchemaView::Kind::MultiRef,
       {"{", R"(  "$ref": "#/components/schemas/Pet",)", R"(  "properties": {)",
        R"(    "tag": {)", R"(      "$ref": "#/components/schemas/Tag")", "    }", "  },",
        R"(  "unevaluatedProperties": false)", "}"},
       {"Pet", "Tag"}},
      // The block is the last member: the line before it loses its comma.
      {"a generic's declaration",
       R"({"$id":"https://api.example/int-page","$ref":"#/components/schemas/Page",)"
       R"("$defs":{"T":{"$dynamicAnchor":"T","type":"integer"}},)" + page + "}",
       SchemaView::Kind::SingleRef,
       {"{", R"(  "$defs": {)", R"(    "T": {)", R"(      "$dynamicAnchor": "T",)",
        R"(      "type": "integer")", "    }", "  },",
        R"(  "$id": "https://api.example/int-page",)", R"(  "$ref": "#/components/schemas/Page")",
        "}"},
       {"Page"}},
      // A root "$dynamicRef" is a keyword of its own that counts values, unlike a "$ref".
      {"a root dynamic reference",
       R"({"$dynamicRef":"#/components/schemas/Tag","components":{"schemas":{)" + tag + "}}}",
       SchemaView::Kind::SingleRef, {"{", R"(  "$dynamicRef": "#/components/schemas/Tag")", "}"},
       {"Tag"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.schema);
    SchemaView v = f.view();
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(texts(v.lines), c.own) << c.name;
    EXPECT_EQ(names(v), c.components) << c.name;
  }
}

TEST(SchemaViewer, OwnLinesComeFirstAndCarryTheHead) {
  // A strict Pet with a tag: the own rows (with the head and the link to the listed Tag), then
  // Pet under its header (no second head, its "$ref" text), then the section listing Tag.
  Fixture f(R"({"$ref":"#/components/schemas/Pet","properties":{"tag":)"
            R"({"$ref":"#/components/schemas/Tag"}},"unevaluatedProperties":false,)"
            R"("components":{"schemas":{)" + std::string(kPet) + "," + std::string(kTag) +
            "}}}");
  f.slot("/unevaluatedProperties").invalid = 2;
  const std::string html = f.html(true, 4);
  const std::size_t own = html.find(R"(<div class="multi-ref-schema"><div class="sv"><div )"
                                    R"(class="sc"><div class="sv-head">)");
  const std::size_t header = html.find(R"(<div class="ic">)");
  const std::size_t section = html.find(R"(<details class="ref-components-section">)");
  ASSERT_EQ(own, 0u) << html;
  EXPECT_LT(own, header);
  EXPECT_LT(header, section);
  EXPECT_EQ(html.find("sv-head", own + 1), html.rfind("sv-head")) << html;
  EXPECT_NE(html.find(R"("$ref": "#/components/schemas/Pet",</span>)"), std::string::npos)
      << html;
  EXPECT_LT(html.find(R"(href="#acc4-ref-Tag")"), header) << html;
  // The "false" shows what it refused, and that it can accept nothing.
  EXPECT_NE(html.find(R"(<span class="cell v na">n/a</span><span class="cell i hit">2</span>)"
                      R"(<span class="cl">  "unevaluatedProperties": false</span>)"),
            std::string::npos)
      << html;
  EXPECT_TRUE(html.ends_with("</div></details></div></details></div>")) << html;

  // Without own lines the single reference view is as it always was: the header first.
  Fixture plain(R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)" +
                std::string(kPet) + "}}}");
  EXPECT_TRUE(plain.html().starts_with(R"(<div class="ic"><div class="ic-h">)"));
  Fixture single(R"({"$ref":"#/components/schemas/Pet","unevaluatedProperties":false,)"
                 R"("components":{"schemas":{)" + std::string(kPet) + "}}}");
  const std::string with_own = single.html();
  EXPECT_TRUE(with_own.starts_with(R"(<div class="sv"><div class="sc"><div class="sv-head">)"))
      << with_own;
  EXPECT_NE(with_own.find(R"(</div></div><div class="ic"><div class="ic-h">)"), std::string::npos)
      << with_own;
  EXPECT_TRUE(with_own.ends_with("</div></div></div>")) << with_own;
}

TEST(SchemaViewer, ComponentsSectionCountsFullyCoveredDefinitions) {
  Fixture f(R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)"
            R"("Pet":{"properties":{"tag":{"$ref":"#/components/schemas/Tag"}}},)" +
            std::string(kTag) + "}}}");
  std::string html = f.html();
  EXPECT_NE(html.find("<span>Referenced Components (1)</span>"
                      R"(<span class="ref-components-summary">0 covered</span>)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<details class="ref-component" id="acc7-ref-Tag">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<span class="ref-component-stats">0 of 2 keywords</span>)"),
            std::string::npos);
  for (const char* loc : {"/components/schemas/Tag/type", "/components/schemas/Tag/maxLength"}) {
    f.slot(loc).valid = 1;
    f.slot(loc).invalid = 2;
  }
  html = f.html();
  EXPECT_NE(html.find(R"(<span class="ref-components-summary">1 covered</span>)"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<span class="ref-component-stats">2 of 2 keywords</span>)"),
            std::string::npos);
}

TEST(SchemaViewer, WithComponentsKeepsTheSchemaWithoutItsBlock) {
  Fixture f(R"({"properties":{"p":{"$ref":"#/definitions/Tag"}},"definitions":{)" +
            std::string(kPet) + "," + std::string(kTag) + "}}");
  SchemaView v = f.view();
  EXPECT_EQ(texts(v.lines),
            (std::vector<std::string>{"{", R"(  "properties": {)", R"(    "p": {)",
                                      R"(      "$ref": "#/definitions/Tag")", "    }", "  }",
                                      "}"}));
  EXPECT_EQ(texts(v.components[1].lines),
            (std::vector<std::string>{"{", R"(  "maxLength": 3,)", R"(  "type": "string")",
                                      "}"}));
  std::string html = f.html(true, 3);
  EXPECT_TRUE(html.starts_with(R"(<div class="with-components-schema"><div class="sv">)"));
  EXPECT_NE(html.find(R"("$ref": "<a class="ref-link" href="#acc3-ref-Tag">#/definitions/Tag</a>")"),
            std::string::npos)
      << html;
}

TEST(SchemaViewer, MemberBeforeALastBlockLosesItsComma) {
  // "definitions" and "components" sort after "allOf" and "additionalProperties": the block is
  // the root's last member, and the line before it is now the last one shown.
  struct Case {
    std::string name, schema;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"definitions", R"({"allOf":[{"$ref":"#/definitions/Tag"}],"definitions":{)" +
                          std::string(kTag) + "}}",
       {"{", R"(  "allOf": [)", "    {", R"(      "$ref": "#/definitions/Tag")", "    }", "  ]",
        "}"}},
      {"components", R"({"additionalProperties":false,"components":{"schemas":{)" +
                         std::string(kTag) + "}}}",
       {"{", R"(  "additionalProperties": false)", "}"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.schema);
    SchemaView v = f.view();
    EXPECT_EQ(v.kind, SchemaView::Kind::WithComponents) << c.name;
    EXPECT_EQ(texts(v.lines), c.lines) << c.name;
  }
}

TEST(SchemaViewer, BlockIsFoundAtTheRootOnlyAndStringsDoNotNest) {
  // A property called "components", a pattern with an unbalanced bracket, and a key with braces.
  Fixture f(R"({"properties":{"components":{"type":"object"},"x":{"pattern":"[^\\]]{"}},)"
            R"("definitions":{"A{":{"pattern":"}}]"},"B":{"type":"integer"}}})");
  SchemaView v = f.view();
  EXPECT_EQ(v.kind, SchemaView::Kind::WithComponents);
  EXPECT_EQ(names(v), (std::vector<std::string>{"A{", "B"}));
  EXPECT_EQ(texts(v.lines),
            (std::vector<std::string>{"{", R"(  "properties": {)", R"(    "components": {)",
                                      R"(      "type": "object")", "    },", R"(    "x": {)",
                                      R"(      "pattern": "[^\\]]{")", "    }", "  }", "}"}));
  EXPECT_EQ(texts(v.components[0].lines),
            (std::vector<std::string>{"{", R"(  "pattern": "}}]")", "}"}));
  EXPECT_EQ(texts(v.components[1].lines),
            (std::vector<std::string>{"{", R"(  "type": "integer")", "}"}));
}

TEST(SchemaViewer, CellsAndRowClasses) {
  Fixture f(R"({"properties":{"a":{"type":"string","minLength":1,"maxLength":2,"pattern":"x"}}})");
  f.slot("/properties/a/type").valid = 3;       // valid hit, invalid miss -> partial
  f.slot("/properties/a/minLength").valid = 1;  // with invalid impossible -> full
  f.slot("/properties/a/minLength").side = 1;
  f.map.put(Location::from_text("/properties/a/pattern"),
            KeywordSlot::unsupported(zembra::UnsupportedReason::InvalidPattern));
  std::string html;
  write_viewer_rows(html, render_annotated_schema(f.schema, f.map), false, 1);
  EXPECT_EQ(html.find("sv-head"), std::string::npos);
  auto row_of = [&](std::string_view code) {
    std::size_t at = html.find(code);
    if (at == std::string::npos) return std::string("<no row>");
    std::size_t begin = html.rfind("<div class=\"sv-row", at);
    return html.substr(begin, at - begin);
  };
  EXPECT_NE(row_of(R"("type": "string")").find(
                R"(sv-row l-p"><span class="ln">7</span><span class="cell v hit">3</span>)"
                R"(<span class="cell i miss">0</span>)"),
            std::string::npos)
      << html;
  EXPECT_NE(row_of(R"("minLength": 1)").find(
                R"(sv-row l-f"><span class="ln">5</span><span class="cell v hit">1</span>)"
                R"(<span class="cell i na">n/a</span>)"),
            std::string::npos);
  EXPECT_NE(row_of(R"("pattern": "x")").find(
                R"(sv-row l-na"><span class="ln">6</span><span class="cell v na">n/a</span>)"
                R"(<span class="cell i na">n/a</span>)"),
            std::string::npos);
  EXPECT_NE(row_of(R"("maxLength": 2)").find(R"(sv-row l-n")"), std::string::npos);
}

TEST(SchemaViewer, LinesWithoutSlotAndForeignReferences) {
  Fixture f(R"({"properties":{"a":{"$ref":"other.json#/A"},"b":{"$ref":"#/"}}})", false);
  std::vector<SchemaLine> lines = render_annotated_schema(f.schema, f.map);
  std::string html;
  write_viewer_rows(html, lines, true, 1);
  EXPECT_EQ(html.find("ref-link"), std::string::npos) << html;
  // The root "{" of a schema whose root is a plain object always has a slot; build a line
  // without one to see the empty cells.
  std::vector<SchemaLine> bare;
  bare.push_back(SchemaLine::owned("text", nullptr));
  html.clear();
  write_viewer_rows(html, bare, false, 1);
  EXPECT_EQ(html, R"(<div class="sv"><div class="sc"><div class="sv-row"><span class="ln">1</span>)"
                  R"(<span class="cell v empty"></span><span class="cell i empty"></span>)"
                  R"(<span class="cl">text</span></div></div></div>)");
}

TEST(SchemaViewer, EncodedReferencesNameTheirDefinition) {
  // A reference spells a name as a URI fragment and a JSON Pointer; the block spells it plainly.
  Fixture f(R"({"$ref":"#/definitions/a%20b~1c","definitions":{"a b/c":{"type":"string"},)"
            R"("d":{"$ref":"#/definitions/a%20b~1c"}}})");
  SchemaView v = f.view();
  EXPECT_EQ(v.kind, SchemaView::Kind::MultiRef);
  EXPECT_EQ(names(v), (std::vector<std::string>{"a b/c", "d"}));
  std::string html = f.html(true, 2);
  EXPECT_NE(html.find(R"(id="acc2-ref-d")"), std::string::npos);
  // "a b/c" is shown at the top, without an anchor: the reference to it stays text.
  EXPECT_EQ(html.find("ref-link"), std::string::npos) << html;

  Fixture g(R"({"properties":{"p":{"$ref":"#/definitions/a%20b~1c"}},)"
            R"("definitions":{"a b/c":{"type":"string"}}})");
  html = g.html(true, 2);
  EXPECT_NE(html.find(R"(href="#acc2-ref-a b/c">#/definitions/a%20b~1c</a>)"), std::string::npos)
      << html;
}

TEST(SchemaViewer, OnlyReferencesToListedComponentsAreLinks) {
  // Links need an anchor in the same viewer: a listed component. A reference to the component
  // shown at the top, to a definition that is not there, or in a viewer without a list is text.
  struct Case {
    std::string name, schema;
    std::vector<std::string> links;  // the hrefs expected, in order
    bool resolvable = true;
  };
  const Case cases[] = {
      {"multi ref: to the listed one only",
       R"({"$ref":"#/definitions/A","definitions":{"A":{"properties":{"b":{"$ref":"#/definitions/B"}}},)"
       R"("B":{"properties":{"a":{"$ref":"#/definitions/A"}}}}})",
       {"#acc5-ref-B"}},
      {"with components: missing definition",
       R"({"properties":{"x":{"$ref":"#/definitions/B"},"y":{"$ref":"#/definitions/Gone"}},)"
       R"("definitions":{"B":{"type":"string"}}})",
       {"#acc5-ref-B"}, false},
      // Its last segment is a property of A, not the definition B of the same name.
      {"with components: a pointer into a definition",
       R"({"properties":{"x":{"$ref":"#/definitions/A/properties/B"},)"
       R"("y":{"$ref":"#/definitions/B"}},"definitions":{"A":{"properties":{"B":{"type":"integer"}}},)"
       R"("B":{"type":"string"}}})",
       {"#acc5-ref-B"}},
      {"single ref: self reference",
       R"({"$ref":"#/definitions/A","definitions":{"A":{"properties":{"a":{"$ref":"#/definitions/A"}}}}})",
       {}},
      // A "$dynamicRef" links as a "$ref" does: to the definition declaring its anchor
      // ("$dynamicAnchor" or "$anchor"), or to the one its pointer names.
      {"dynamic ref: to its anchor's definition, from the schema and from the definition",
       R"({"properties":{"t":{"$dynamicRef":"#node"}},"definitions":{"T":{"$dynamicAnchor":"node",)"
       R"("properties":{"c":{"items":{"$dynamicRef":"#node"}}}}}})",
       {"#acc5-ref-T", "#acc5-ref-T"}},
      {"dynamic ref: through a pointer, and to a plain anchor",
       R"({"properties":{"p":{"$dynamicRef":"#/definitions/A"},"q":{"$dynamicRef":"#b"}},)"
       R"("definitions":{"A":{"type":"string"},"B":{"$anchor":"b","type":"integer"}}})",
       {"#acc5-ref-A", "#acc5-ref-B"}},
      {"dynamic ref: an anchor two definitions declare, or none, stays text",
       R"({"properties":{"x":{"$dynamicRef":"#node"},"y":{"$dynamicRef":"#gone"}},)"
       R"("definitions":{"A":{"$dynamicAnchor":"node"},"B":{"$dynamicAnchor":"node"}}})",
       {}},
      {"dynamic ref: to the definition shown at the top stays text",
       R"({"$ref":"#/definitions/T","definitions":{"T":{"$dynamicAnchor":"node",)"
       R"("items":{"$dynamicRef":"#node"}}}})",
       {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.schema, c.resolvable);
    const std::string html = f.html(true, 5);
    std::vector<std::string> links;
    for (std::size_t at = html.find("ref-link"); at != std::string::npos;
         at = html.find("ref-link", at + 1)) {
      const std::size_t href = html.find("href=\"", at) + 6;
      links.push_back(html.substr(href, html.find('"', href) - href));
    }
    EXPECT_EQ(links, c.links) << c.name << "\n" << html;
  }
}

// The extensible tree of JSON Schema 2020-12: Tree declares the dynamic anchor "node" and its
// children are a "$dynamicRef" to it; StrictTree declares it too and refers to Tree. Both declare
// the anchor, so the definitions alone name no owner; the operation's own scope does: the
// outermost resource on the way that declares the anchor. The line links where every way from the
// root resolves it to one listed definition, and stays text where the ways differ or where it
// resolves to the schema itself.
TEST(SchemaViewer, ADynamicRefLinksToWhatTheOperationsScopeResolves) {
  // As a 3.1 document holds it (its components share the document's resource, StrictTree's
  // anchor with it), and as the textbook writes it (two resources, definitions with identifiers).
  const std::string components =
      R"("components":{"schemas":{"StrictTree":{"$dynamicAnchor":"node",)"
      R"("$ref":"#/components/schemas/Tree","unevaluatedProperties":false},)"
      R"("Tree":{"$id":"https://example.com/tree","$dynamicAnchor":"node","type":"object",)"
      R"("properties":{"data":true,"children":{"type":"array","items":{"$dynamicRef":"#node"}}}}}})";
  const std::string definitions =
      R"("definitions":{"StrictTree":{"$id":"strict-tree","$dynamicAnchor":"node","$ref":"tree",)"
      R"("unevaluatedProperties":false},"Tree":{"$id":"tree","$dynamicAnchor":"node",)"
      R"("type":"object","properties":{"data":true,)"
      R"("children":{"type":"array","items":{"$dynamicRef":"#node"}}}}})";
  const std::string root_id = R"("$id":"https://example.com/root",)";
  // Tree alone: the only definition that declares the anchor.
  const std::string tree_only =
      R"("components":{"schemas":{"Tree":{"$dynamicAnchor":"node","type":"object",)"
      R"("properties":{"children":{"type":"array","items":{"$dynamicRef":"#node"}}}}}})";
  struct Case {
    std::string name, schema;
    std::string link;  // the "$dynamicRef" line's href, or "text"
    bool resolvable = true;
  };
  const Case cases[] = {
      {"a list of strict trees",
       R"({"type":"array","items":{"$ref":"#/components/schemas/StrictTree"},)" + components +
           "}",
       "#acc3-ref-StrictTree"},
      {"the textbook's resources", "{" + root_id +
           R"("properties":{"s":{"$ref":"#/definitions/StrictTree"}},)" + definitions + "}",
       "#acc3-ref-StrictTree", false},
      {"a strict tree and a plain one: two answers", "{" + root_id +
           R"("properties":{"s":{"$ref":"#/definitions/StrictTree"},)"
           R"("t":{"$ref":"#/definitions/Tree"}},)" + definitions + "}",
       "text", false},
      {"the schema itself declares the anchor outermost", "{" + root_id +
           R"("$dynamicAnchor":"node","allOf":[{"$ref":"#/components/schemas/Tree"}],)" +
           tree_only + "}",
       "text"},
  };
  for (const auto& c : cases) {
    Fixture f(c.schema, c.resolvable);
    const std::string html = f.html(true, 3);
    constexpr std::string_view kLine = R"("$dynamicRef": ")";
    constexpr std::string_view kLink = R"(<a class="ref-link" href=")";
    std::vector<std::string> links;
    for (std::size_t at = html.find(kLine); at != std::string::npos;
         at = html.find(kLine, at + 1)) {
      const std::size_t value = at + kLine.size();
      if (html.compare(value, kLink.size(), kLink) != 0) {
        links.emplace_back("text");
        continue;
      }
      const std::size_t href = value + kLink.size();
      links.push_back(html.substr(href, html.find('"', href) - href));
    }
    EXPECT_EQ(links, std::vector<std::string>{c.link}) << c.name << "\n" << html;
  }
}

TEST(SchemaViewer, ComponentCountsCountEachKeywordOnce) {
  // "properties" prints an opening and a closing line with the same slot; it is one keyword.
  Fixture f(R"({"properties":{"p":{"$ref":"#/definitions/Pet"}},"definitions":{)" +
            std::string(kPet) + "}}");
  SchemaView v = f.view();
  ASSERT_EQ(v.components.size(), 1u);
  EXPECT_EQ(v.components[0].total, 3u);  // type, properties, properties/name/type
  f.slot("/definitions/Pet/properties").valid = 1;
  f.slot("/definitions/Pet/properties").invalid = 1;
  v = f.view();
  EXPECT_EQ(v.components[0].covered, 1u);
  EXPECT_NE(f.html().find(R"(<span class="ref-component-stats">1 of 3 keywords</span>)"),
            std::string::npos);
}

TEST(SchemaViewer, DocumentTextsAreEscaped) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  Fixture f(R"({"properties":{"p":{"$ref":"#/definitions/<img src=x onerror=alert(1)>"}},)"
            R"("definitions":{"<img src=x onerror=alert(1)>":{"type":"string",)"
            R"("pattern":"</script><script>alert(1)</script>"}}})");
  std::string html = f.html();
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(id="acc7-ref-&lt;img src=x onerror=alert(1)&gt;")"), std::string::npos);
  EXPECT_NE(html.find(R"(href="#acc7-ref-&lt;img src=x onerror=alert(1)&gt;")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<span class="ref-component-name">&lt;img src=x onerror=alert(1)&gt;)"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvela::core
