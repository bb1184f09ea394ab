// Dynamic anchors declared more than once in one resource of a document: where the walk of the
// document finds declarations, and which schemas can reach a "$dynamicRef" to one while that
// resource is in the dynamic scope.
#include "core/document/dynamic_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace quorvela::core {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// "T: /a /b; n in /r: /r/c /r/d", or "none" (a resource under an "$id" named by its place).
std::string listed(const std::vector<RepeatedAnchor>& repeated) {
  std::string out;
  for (const RepeatedAnchor& a : repeated) {
    if (!out.empty()) out += "; ";
    out += a.name;
    if (!a.resource.empty()) out += " in " + a.resource;
    out += ":";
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

TEST(DynamicAnchors, DeclarationsCountedPerResource) {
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
      // Each "$id" starts a resource that counts its own declarations, up to the next "$id".
      {"once in the document's resource and once under each $id",
       api(R"("A": {"$dynamicAnchor": "n"},
              "B": {"$id": "https://x.test/b", "$dynamicAnchor": "n",
                    "$defs": {"c": {"$id": "https://x.test/c", "$dynamicAnchor": "n"}}})"),
       "none"},
      {"twice under one $id",
       api(R"("A": {"$dynamicAnchor": "n"},
              "Page": {"$id": "https://x.test/page",
                       "$defs": {"A": {"$dynamicAnchor": "n"}, "B": {"$dynamicAnchor": "n"},
                                 "C": {"$id": "https://x.test/c", "$dynamicAnchor": "n"}}})"),
       "n in /components/schemas/Page: /components/schemas/Page/$defs/A "
       "/components/schemas/Page/$defs/B"},
      {"an $id's own schema and a place under it",
       api(R"("B": {"$id": "https://x.test/b", "$dynamicAnchor": "n",
                    "properties": {"c": {"items": {"$dynamicAnchor": "n"}}}})"),
       "n in /components/schemas/B: /components/schemas/B "
       "/components/schemas/B/properties/c/items"},
      {"twice in each of two resources",
       api(R"("A": {"$dynamicAnchor": "n"}, "B": {"$dynamicAnchor": "n"},
              "C": {"$id": "https://x.test/c", "$defs": {"d": {"$dynamicAnchor": "n"},
                                                        "e": {"$dynamicAnchor": "n"}}})"),
       "n: /components/schemas/A /components/schemas/B; "
       "n in /components/schemas/C: /components/schemas/C/$defs/d /components/schemas/C/$defs/e"},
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
    const RepeatedAnchor* reached = reached_repeated_anchor(parse(c.schema), document, repeated);
    EXPECT_EQ(reached != nullptr ? reached->name : std::string(), c.reached) << c.schema;
  }
  EXPECT_EQ(reached_repeated_anchor(document, document, {}), nullptr);
}

// A name declared twice under one "$id" counts from where that resource enters the dynamic
// scope: its own schema reached in place or by reference, or a reference's target inside it.
TEST(DynamicAnchors, ASchemaReachesARepeatedNameThroughAResourceOfItsOwn) {
  const json::Value document = api(R"(
    "Page": {"$id": "https://x.test/page", "items": {"$dynamicRef": "#T"},
             "$defs": {"A": {"$dynamicAnchor": "T", "type": "integer"},
                       "B": {"$dynamicAnchor": "T", "type": "string"},
                       "Inner": {"items": {"$dynamicRef": "#T"}},
                       "ToLoose": {"$ref": "#/components/schemas/Loose"},
                       "Nested": {"$id": "https://x.test/nested", "$dynamicAnchor": "T",
                                  "items": {"$dynamicRef": "#T"}}}},
    "Once": {"$id": "https://x.test/once", "items": {"$dynamicRef": "#T"},
             "$defs": {"T": {"$dynamicAnchor": "T"}}},
    "Loose": {"items": {"$dynamicRef": "#T"}},
    "ToPage": {"allOf": [{"$ref": "#/components/schemas/Page"}]},
    "Data": {"enum": [{"$id": "https://x.test/d", "$dynamicAnchor": "T"}]})");
  const std::vector<RepeatedAnchor> repeated = repeated_dynamic_anchors(document);
  ASSERT_EQ(listed(repeated), "T in /components/schemas/Page: /components/schemas/Page/$defs/A "
                              "/components/schemas/Page/$defs/B");
  struct Case {
    const char* schema;
    bool reached;
  };
  const Case cases[] = {
      {R"({"$ref": "#/components/schemas/Page"})", true},
      {R"({"$ref": "#/components/schemas/ToPage"})", true},
      {R"({"$id": "https://x.test/body", "allOf": [{"$ref": "#/components/schemas/Page"}]})",
       true},
      // The target's pointer passes Page's "$id": the target is read in Page's resource.
      {R"({"$ref": "#/components/schemas/Page/$defs/Inner"})", true},
      // ...unless a nested "$id" holds it, in a resource that declares T once.
      {R"({"$ref": "#/components/schemas/Page/$defs/Nested"})", false},
      {R"({"$ref": "#/components/schemas/Once"})", false},
      // The document's resource declares no T: a reference met outside Page is not concerned.
      {R"({"$ref": "#/components/schemas/Loose"})", false},
      {R"({"$ref": "#/components/schemas/Page/$defs/A"})", false},
      // Loose is reached both outside Page and from inside it, in either order of the walk.
      {R"({"allOf": [{"$ref": "#/components/schemas/Loose"},
                     {"$ref": "#/components/schemas/Page/$defs/ToLoose"}]})",
       true},
      {R"({"allOf": [{"$ref": "#/components/schemas/Page/$defs/ToLoose"},
                     {"$ref": "#/components/schemas/Loose"}]})",
       true},
  };
  for (const Case& c : cases) {
    const RepeatedAnchor* reached = reached_repeated_anchor(parse(c.schema), document, repeated);
    EXPECT_EQ(reached != nullptr, c.reached) << c.schema;
    if (reached != nullptr) {
      EXPECT_EQ(reached, &repeated[0]) << c.schema;
    }
  }
  // The body's own schema is Page itself, reached in place.
  const auto page = document.find("components")->find("schemas")->find("Page");
  EXPECT_EQ(reached_repeated_anchor(*page, document, repeated), &repeated[0]);
}

}  // namespace
}  // namespace quorvela::core
