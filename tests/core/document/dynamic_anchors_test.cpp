// Dynamic anchors declared more than once in a document's own resource: where the walk of the
// document finds declarations, and which self-contained schemas can reach a "$dynamicRef" to one.
#include "core/document/dynamic_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/hydration.h"
#include "support/json_text.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// "T: /a /b; n: /c", or "none".
std::string listed(const std::vector<RepeatedAnchor>& repeated) {
  std::string out;
  for (const RepeatedAnchor& a : repeated) {
    if (!out.empty()) out += "; ";
    out += a.name + ":";
    for (const std::string& place : a.places) out += " " + place;
  }
  return out.empty() ? "none" : out;
}

// An OpenAPI 3.1 document around `components` and `paths` (JSON members, without braces).
json::Value api(std::string_view schemas, std::string_view paths = "") {
  return parse(std::string(R"({"openapi": "3.1.0", "paths": {)") + std::string(paths) +
               R"(}, "components": {"schemas": {)" + std::string(schemas) + "}}}");
}

// The generic envelope: Page's items are "#T", each instantiation declares T under $defs.
constexpr std::string_view kPage = R"(
  "Page": {"properties": {"items": {"items": {"$dynamicRef": "#T"}}}},
  "X": {"type": "integer"}, "Y": {"type": "string"},
  "P0": {"$ref": "#/components/schemas/Page",
         "$defs": {"T": {"$dynamicAnchor": "T", "$ref": "#/components/schemas/X"}}},
  "P1": {"$ref": "#/components/schemas/Page",
         "$defs": {"T": {"$dynamicAnchor": "T", "$ref": "#/components/schemas/Y"}}})";

TEST(DynamicAnchors, DeclarationsOfTheDocumentsOwnResource) {
  struct Case {
    const char* what;
    json::Value document;
    const char* repeated;
  };
  const Case cases[] = {
      {"one $defs/T per instantiation", api(kPage),
       "T: /components/schemas/P0/$defs/T /components/schemas/P1/$defs/T"},
      {"an extension declaring its tree's anchor again",
       api(R"("Tree": {"$dynamicAnchor": "node"},
              "StrictTree": {"$dynamicAnchor": "node", "$ref": "#/components/schemas/Tree"})"),
       "node: /components/schemas/StrictTree /components/schemas/Tree"},
      {"each name once", api(R"("A": {"$dynamicAnchor": "a"}, "B": {"$dynamicAnchor": "b"})"),
       "none"},
      // A plain anchor of the same name is no second dynamic declaration.
      {"an $anchor beside", api(R"("A": {"$dynamicAnchor": "a"}, "B": {"$anchor": "a"})"), "none"},
      {"under an $id, in that schema's own resource",
       api(R"("A": {"$dynamicAnchor": "n"},
              "B": {"$id": "https://x.test/b", "$dynamicAnchor": "n",
                    "$defs": {"c": {"$dynamicAnchor": "n"}}})"),
       "none"},
      {"an $id of \"#\" starts no resource",
       api(R"("A": {"$dynamicAnchor": "n"}, "B": {"$id": "#", "$dynamicAnchor": "n"})"),
       "n: /components/schemas/A /components/schemas/B"},
      {"three places, an inline body among them",
       api(kPage, R"("/v/{id}": {"post": {"requestBody": {"content": {"application/json": {
                        "schema": {"$defs": {"T": {"$dynamicAnchor": "T"}}}}}}}})"),
       "T: /components/schemas/P0/$defs/T /components/schemas/P1/$defs/T "
       "/paths/~1v~1{id}/post/requestBody/content/application~1json/schema/$defs/T"},
      // Data is never a declaration; a member called "default" of a map of names is no data.
      {"examples, defaults and enums hold data",
       api(R"("A": {"$dynamicAnchor": "T", "default": {"$dynamicAnchor": "T"},
                    "enum": [{"$dynamicAnchor": "T"}], "examples": [{"$dynamicAnchor": "T"}]})"),
       "none"},
      {"a default response and a property called default",
       api(R"("A": {"properties": {"default": {"$dynamicAnchor": "T"}}})",
           R"("/v": {"get": {"responses": {"default": {"content": {"application/json": {
                 "schema": {"$dynamicAnchor": "T"}}}}}}})"),
       "T: /components/schemas/A/properties/default "
       "/paths/~1v/get/responses/default/content/application~1json/schema"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(repeated_dynamic_anchors(c.document)), c.repeated) << c.what;
  }
}

TEST(DynamicAnchors, ASchemaReachesARepeatedNameThroughTheDocumentsResource) {
  const std::string schemas = std::string(kPage) + R"(,
    "Tree": {"$dynamicAnchor": "node", "items": {"$dynamicRef": "#node"}},
    "Deep": {"allOf": [{"$ref": "#/components/schemas/P0"}]},
    "Other": {"items": {"$dynamicRef": "#U"}, "$defs": {"U": {"$dynamicAnchor": "U"}}},
    "Data": {"enum": [{"$dynamicRef": "#T"}], "examples": [{"$dynamicRef": "#T"}]},
    "Owned": {"$id": "https://x.test/owned", "$defs": {"T": {"$dynamicAnchor": "T"}},
              "items": {"$dynamicRef": "#T"}},
    "OwnedToPage": {"$id": "https://x.test/to-page",
                    "allOf": [{"$ref": "#/components/schemas/Page"}]})";
  const json::Value document = api(schemas);
  const std::vector<RepeatedAnchor> repeated = repeated_dynamic_anchors(document);
  ASSERT_EQ(listed(repeated), "T: /components/schemas/P0/$defs/T /components/schemas/P1/$defs/T");
  struct Case {
    const char* schema;
    const char* reached;  // the name, or "" for none
  };
  const Case cases[] = {
      {R"({"$ref": "#/components/schemas/P0"})", "T"},
      {R"({"$ref": "#/components/schemas/Page"})", "T"},
      {R"({"properties": {"p": {"$ref": "#/components/schemas/Deep"}}})", "T"},
      {R"({"$ref": "#/components/schemas/X"})", ""},
      {R"({"$ref": "#/components/schemas/Other"})", ""},
      {R"({"$ref": "#/components/schemas/Data"})", ""},
      // A body that is its own resource reads its own T and never enters the document's; one
      // that reaches the document's schemas reads the document's T there.
      {R"({"$id": "https://x.test/body", "$defs": {"T": {"$dynamicAnchor": "T"}},
           "items": {"$dynamicRef": "#T"}})",
       ""},
      {R"({"$id": "https://x.test/body", "allOf": [{"$ref": "#/components/schemas/Page"}]})",
       "T"},
      {R"({"$ref": "#/components/schemas/Owned"})", "T"},
      {R"({"$id": "https://x.test/body", "allOf": [{"$ref": "#/components/schemas/Owned"}]})",
       ""},
      {R"({"$id": "https://x.test/body",
           "allOf": [{"$ref": "#/components/schemas/OwnedToPage"}]})",
       "T"},
  };
  for (const Case& c : cases) {
    auto copy = hydrate(parse(c.schema), document);
    ASSERT_TRUE(copy.ok()) << c.schema;
    const RepeatedAnchor* reached = reached_repeated_anchor(*copy, repeated);
    EXPECT_EQ(reached != nullptr ? reached->name : std::string(), c.reached) << c.schema;
  }
  EXPECT_EQ(reached_repeated_anchor(document, {}), nullptr);
}

}  // namespace
}  // namespace quorvela::core
