#include "core/document/hydration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/json_text.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// Hydrates the subschema at `pointer` of `doc` and returns the compact result or the error text.
std::string run(const json::Value& doc, std::string_view pointer) {
  const auto at = referencing::lookup_json_pointer(doc, pointer);
  EXPECT_TRUE(at.has_value()) << pointer;
  auto r = hydrate(doc.share(*at), doc);
  if (!r.ok()) return "error: " + r.error().message();
  return json::to_string(*r);
}

TEST(HydrateTest, CopiesReachableDefinitions) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "Pet": {"type": "object", "properties": {"tag": {"$ref": "#/components/schemas/Tag"},
                                               "self": {"$ref": "#/components/schemas/Pet"}}},
      "Tag": {"type": "string"},
      "Unused": {"type": "null"},
      "a/b": {"type": "integer"},
      "c d": {"type": "boolean"},
      "Wrapper": {"properties": {"inner": {"type": "number"}}}
    }},
    "s": {
      "none": {"type": "integer", "minimum": 1},
      "pet": {"$ref": "#/components/schemas/Pet"},
      "slash": {"$ref": "#/components/schemas/a~1b"},
      "blank": {"$ref": "#/components/schemas/c%20d"},
      "partThenWhole": {"allOf": [
        {"$ref": "#/components/schemas/Wrapper/properties/inner"},
        {"$ref": "#/components/schemas/Wrapper"}]},
      "own": {"components": {"mine": 1}, "$ref": "#/components/schemas/Tag"},
      "data": {"default": {"$ref": "#/nowhere"}, "enum": [{"$ref": "x"}],
               "properties": {"default": {"$ref": "#/components/schemas/Tag"}}}
    }
  })");
  struct Case {
    std::string pointer, expected;
  };
  const std::vector<Case> cases = {
      {"/s/none", R"({"minimum":1,"type":"integer"})"},
      {"/s/pet",
       R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{"Pet":{"properties":{"self":{"$ref":"#/components/schemas/Pet"},"tag":{"$ref":"#/components/schemas/Tag"}},"type":"object"},"Tag":{"type":"string"}}}})"},
      {"/s/slash",
       R"({"$ref":"#/components/schemas/a~1b","components":{"schemas":{"a/b":{"type":"integer"}}}})"},
      {"/s/blank",
       R"({"$ref":"#/components/schemas/c%20d","components":{"schemas":{"c d":{"type":"boolean"}}}})"},
      {"/s/partThenWhole",
       R"({"allOf":[{"$ref":"#/components/schemas/Wrapper/properties/inner"},{"$ref":"#/components/schemas/Wrapper"}],"components":{"schemas":{"Wrapper":{"properties":{"inner":{"type":"number"}}}}}})"},
      {"/s/own",
       R"({"$ref":"#/components/schemas/Tag","components":{"schemas":{"Tag":{"type":"string"}}}})"},
      // Data keywords are not searched; a property named "default" is a schema.
      {"/s/data",
       R"({"components":{"schemas":{"Tag":{"type":"string"}}},"default":{"$ref":"#/nowhere"},"enum":[{"$ref":"x"}],"properties":{"default":{"$ref":"#/components/schemas/Tag"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(doc, c.pointer), c.expected) << c.pointer;
}

TEST(HydrateTest, Failures) {
  const json::Value doc = parse(R"({
    "defs": {"list": [{"type": "string"}], "x": 1},
    "s": {
      "missing": {"$ref": "#/defs/nope"},
      "leadingZero": {"$ref": "#/defs/list/00"},
      "dash": {"$ref": "#/defs/list/-"},
      "past": {"$ref": "#/defs/list/1"},
      "throughScalar": {"$ref": "#/defs/x/y"},
      "file": {"$ref": "other.json#/a"},
      "hash": {"$ref": "#"},
      "empty": {"$ref": ""},
      "utf8": {"$ref": "#/defs/%FF"},
      "deep": {"items": {"$ref": "#/defs/nope"}}
    }
  })");
  struct Case {
    std::string pointer, expected;
  };
  const std::vector<Case> cases = {
      {"/s/missing", "error: unresolvable reference #/defs/nope"},
      {"/s/leadingZero", "error: unresolvable reference #/defs/list/00"},
      {"/s/dash", "error: unresolvable reference #/defs/list/-"},
      {"/s/past", "error: unresolvable reference #/defs/list/1"},
      {"/s/throughScalar", "error: unresolvable reference #/defs/x/y"},
      {"/s/file", "error: non-local reference other.json#/a"},
      {"/s/hash", "error: non-local reference #"},
      {"/s/empty", "error: non-local reference "},
      {"/s/utf8", "error: invalid UTF-8 at byte 6 of a reference pointer"},
      {"/s/deep", "error: unresolvable reference #/defs/nope"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(doc, c.pointer), c.expected) << c.pointer;
}

TEST(HydrateTest, ArraysAndNonObjectTargets) {
  const json::Value doc = parse(R"({
    "defs": {"list": [{"a": 1}, [{"type": "string"}], {"type": "integer"}], "no": false},
    "s": {
      "second": {"allOf": [{"$ref": "#/defs/list/2"}, {"$ref": "#/defs/list/1/0"}]},
      "falseSchema": {"$ref": "#/defs/no"}
    }
  })");
  EXPECT_EQ(run(doc, "/s/second"),
            R"({"allOf":[{"$ref":"#/defs/list/2"},{"$ref":"#/defs/list/1/0"}],"defs":{"list":[{},[{"type":"string"}],{"type":"integer"}]}})");
  EXPECT_EQ(run(doc, "/s/falseSchema"), R"({"$ref":"#/defs/no","defs":{"no":false}})");
}

TEST(HydrateTest, NonObjectSchemas) {
  const json::Value doc = parse(R"({"d": {"t": {"type": "string"}}, "s": [{"$ref": "#/d/t"}]})");
  EXPECT_EQ(run(doc, "/s"), R"([{"$ref":"#/d/t"}])");
  EXPECT_EQ(run(doc, "/d/t/type"), R"("string")");
}

TEST(HydrateTest, EscapeVariantsNameOneTarget) {
  const json::Value doc = parse(R"({
    "defs": {"big": {"type": "object", "properties": {"x": {"$ref": "#/defs/big"}}}},
    "s": {"anyOf": [{"$ref": "#/defs/big"}, {"$ref": "#/d%65fs/big"}, {"$ref": "#/defs/%62ig"}]}
  })");
  EXPECT_EQ(run(doc, "/s"),
            R"({"anyOf":[{"$ref":"#/defs/big"},{"$ref":"#/d%65fs/big"},{"$ref":"#/defs/%62ig"}],"defs":{"big":{"properties":{"x":{"$ref":"#/defs/big"}},"type":"object"}}})");
}

// A target that refers back to one of its own ancestors: the ancestor is copied whole, not left
// as the part that leads to the target (which would lose its other keywords).
TEST(HydrateTest, ReferenceToAnAncestorOfTheTargetCopiesItWhole) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "A": {"type": "object", "required": ["name"],
            "properties": {"name": {"type": "string"},
                           "x": {"$ref": "#/components/schemas/A"},
                           "y": {"items": {"$ref": "#/components/schemas/A/properties/y"}}}}
    }},
    "s": {"inner": {"$ref": "#/components/schemas/A/properties/x"},
          "self": {"$ref": "#/components/schemas/A/properties/y"}}
  })");
  EXPECT_EQ(run(doc, "/s/inner"),
            R"({"$ref":"#/components/schemas/A/properties/x","components":{"schemas":{"A":{"properties":{"name":{"type":"string"},"x":{"$ref":"#/components/schemas/A"},"y":{"items":{"$ref":"#/components/schemas/A/properties/y"}}},"required":["name"],"type":"object"}}}})");
  // A reference to the target itself, from inside it, needs nothing more.
  EXPECT_EQ(run(doc, "/s/self"),
            R"({"$ref":"#/components/schemas/A/properties/y","components":{"schemas":{"A":{"properties":{"y":{"items":{"$ref":"#/components/schemas/A/properties/y"}}}}}}})");
}

// A reference to the object that holds it, or to an ancestor inside the target, needs no copy of
// its own; the other members of that object are schemas like any others, and what they reach is
// copied (legal in 3.1, where "$ref" keeps its siblings: a cycle of one on the value).
TEST(HydrateTest, MembersBesideAReferenceToItselfAreFollowed) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "d0": {"$ref": "#/components/schemas/d0", "allOf": [{"$ref": "#/components/schemas/d1"}]},
      "d1": {"type": "integer"},
      "up": {"properties": {"x": {"$ref": "#/components/schemas/up",
                                  "items": {"$ref": "#/components/schemas/d1"}}}}
    }},
    "s": {"d0": {"$ref": "#/components/schemas/d0"}, "up": {"$ref": "#/components/schemas/up"}}
  })");
  struct Case {
    std::string pointer, expected;
  };
  const std::vector<Case> cases = {
      {"/s/d0",
       R"({"$ref":"#/components/schemas/d0","components":{"schemas":{"d0":{"$ref":"#/components/schemas/d0","allOf":[{"$ref":"#/components/schemas/d1"}]},"d1":{"type":"integer"}}}})"},
      {"/s/up",
       R"({"$ref":"#/components/schemas/up","components":{"schemas":{"d1":{"type":"integer"},"up":{"properties":{"x":{"$ref":"#/components/schemas/up","items":{"$ref":"#/components/schemas/d1"}}}}}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(doc, c.pointer), c.expected) << c.pointer;
}

// A target and a place inside it, reached in either order: the target stands in every copy as
// the document's own value (its members in the document's storage), which is what lets schemas
// compiled from two copies share its compiled nodes and the targets their references name.
TEST(HydrateTest, ATargetIsTheDocumentsOwnValueWhateverWasCopiedIntoItFirst) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "A": {"allOf": [{"properties": {"x": {"$ref": "#/components/schemas/A/definitions/x"}}},
                      {"$ref": "#/components/schemas/B"}],
            "definitions": {"x": {"type": "string"}}},
      "B": {"anyOf": [{"$ref": "#/components/schemas/A"}, true]}
    }},
    "s": [
      {"$ref": "#/components/schemas/A"},
      {"$ref": "#/components/schemas/A/definitions/x",
       "allOf": [{"$ref": "#/components/schemas/B"}]},
      {"$ref": "#/components/schemas/A/allOf/0", "not": {"$ref": "#/components/schemas/B"}},
      {"$ref": "#/components/schemas/B"}
    ]
  })");
  const json::ValueRef a = *referencing::lookup_json_pointer(doc, "/components/schemas/A");
  const json::ValueRef schemas = *doc.find("s");
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    auto r = hydrate(doc.share(schemas[i]), doc);
    ASSERT_TRUE(r.ok()) << i;
    const auto copy = referencing::lookup_json_pointer(*r, "/components/schemas/A");
    ASSERT_TRUE(copy.has_value()) << i;
    EXPECT_EQ(copy->node()->members, a.node()->members) << i << ": " << json::to_string(*r);
  }
}

// Hydrations that share a memo replay the walks of targets reached before: whatever came
// earlier, each gives what it gives alone, failures included (the first one met, in the same
// order: a target walked from a memo reports its failures where its walk would).
TEST(HydrateTest, SharedMemoGivesWhatEachGivesAlone) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "A": {"properties": {"b": {"$ref": "#/components/schemas/B"},
                           "up": {"$ref": "#/components/schemas/A"},
                           "x": {"properties": {"back": {"$ref": "#/components/schemas/A"},
                                                "c": {"$ref": "#/components/schemas/C"}}}}},
      "B": {"allOf": [{"$ref": "#/components/schemas/C"}, {"$ref": "#/components/schemas/A"}],
            "description": "b"},
      "C": {"$ref": "#/components/schemas/D", "items": {"$ref": "#/components/schemas/E"}},
      "D": {"type": "integer"},
      "E": {"items": [{"$ref": "#/components/schemas/D"}, {"type": "null"}]},
      "Bad": {"anyOf": [{"$ref": "#/components/schemas/D"}, {"$ref": "#/components/schemas/Gone"},
                        {"$ref": "elsewhere.json"}]},
      "Worse": {"anyOf": [{"$ref": "elsewhere.json"}, {"$ref": "#/components/schemas/Gone"}]},
      "Both": {"allOf": [{"$ref": "#/components/schemas/Worse"},
                         {"$ref": "#/components/schemas/Bad"}]}
    }},
    "s": [
      {"$ref": "#/components/schemas/A/properties/x"},
      {"$ref": "#/components/schemas/A"},
      {"allOf": [{"$ref": "#/components/schemas/C"}, {"$ref": "#/components/schemas/B"}]},
      {"$ref": "#/components/schemas/E/items/0"},
      {"properties": {"p": {"$ref": "#/components/schemas/Bad"}}},
      {"$ref": "#/components/schemas/Both"},
      {"$ref": "#/components/schemas/Worse"},
      {"items": {"$ref": "#/components/schemas/E"}, "not": {"$ref": "#/components/schemas/B"}}
    ]
  })");
  const json::ValueRef schemas = *doc.find("s");
  auto text = [](const base::Result<json::Value, HydrationError>& r) {
    return r.ok() ? json::to_string(*r) : "error: " + r.error().message();
  };
  std::vector<std::string> alone;
  for (json::ValueRef s : schemas.items()) alone.push_back(text(hydrate(doc.share(s), doc)));
  for (bool reverse : {false, true}) {
    HydrationMemo memo;
    for (std::size_t k = 0; k < 2 * alone.size(); ++k) {
      const std::size_t i = reverse ? alone.size() - 1 - k % alone.size() : k % alone.size();
      EXPECT_EQ(text(hydrate(doc.share(schemas[i]), doc, &memo)), alone[i]) << i;
    }
  }
  EXPECT_EQ(alone[4], "error: unresolvable reference #/components/schemas/Gone");
  EXPECT_EQ(alone[5], "error: non-local reference elsewhere.json");
}

// A pointer into the schema itself (a body's own schema, as generators that share an inline
// subschema write it) names that very subschema, which stands at the copy's root: no second copy
// under the document's path, and the reference written from the root, however it was spelled,
// from the schema or from a target copied into it. A pointer into another schema copies as ever.
TEST(HydrateTest, PointersIntoTheSchemaItselfNameItsOwnParts) {
  const json::Value doc = parse(R"({
    "components": {"schemas": {
      "Back": {"properties": {"to": {"$ref": "#/paths/~1q/schema/properties/a"}}},
      "Other": {"$ref": "#/paths/~1r/schema/properties/x"}
    }},
    "paths": {
      "/q": {"schema": {
        "properties": {
          "a": {"type": "integer"},
          "b": {"$ref": "#/paths/~1q/schema/properties/a"},
          "c": {"$ref": "#/paths/%7E1q/schema/prop%65rties/a"},
          "d": {"items": [{"$ref": "#/paths/~1q/schema"}]},
          "e": {"$ref": "#/components/schemas/Back"},
          "f": {"$ref": "#/paths/~1q/schema/properties/a~1b%20c%25"},
          "a/b c%": {"type": "null"},
          "g": {"examples": [{"$ref": "#/paths/~1q/schema/properties/a"}]}
        }}},
      "/r": {"schema": {
        "properties": {"x": {"type": "string"}, "y": {"$ref": "#/paths/~1q/schema/properties/a"}}}},
      "/s": {"schema": {"properties": {"z": {"type": "integer"}}, "not": {"$ref": "#/components/schemas/Other"}}}
    }
  })");
  const auto hydrated = [&](std::string_view pointer, HydrationMemo* memo, bool& into_itself) {
    into_itself = false;
    auto r = hydrate(doc.share(*referencing::lookup_json_pointer(doc, pointer)), doc, memo,
                     &into_itself);
    return r.ok() ? json::to_string(*r) : "error: " + r.error().message();
  };
  struct Case {
    std::string pointer, expected;
    bool into_itself;
  };
  const std::vector<Case> cases = {
      {"/paths/~1q/schema",
       R"({"components":{"schemas":{"Back":{"properties":{"to":{"$ref":"#/properties/a"}}}}},)"
       R"("properties":{"a":{"type":"integer"},"a/b c%":{"type":"null"},)"
       R"("b":{"$ref":"#/properties/a"},"c":{"$ref":"#/properties/a"},)"
       R"("d":{"items":[{"$ref":"#"}]},"e":{"$ref":"#/components/schemas/Back"},)"
       R"("f":{"$ref":"#/properties/a~1b%20c%25"},)"
       R"("g":{"examples":[{"$ref":"#/paths/~1q/schema/properties/a"}]}}})",
       true},
      // Into another body: a copy of the part it names, under the document's path.
      {"/paths/~1r/schema",
       R"({"paths":{"/q":{"schema":{"properties":{"a":{"type":"integer"}}}}},)"
       R"("properties":{"x":{"type":"string"},"y":{"$ref":"#/paths/~1q/schema/properties/a"}}})",
       false},
      // Through a component that names a part of the body.
      {"/paths/~1s/schema",
       R"({"components":{"schemas":{"Other":{"$ref":"#/paths/~1r/schema/properties/x"}}},"not":{"$ref":"#/components/schemas/Other"},)"
       R"("paths":{"/r":{"schema":{"properties":{"x":{"type":"string"}}}}},"properties":{"z":{"type":"integer"}}})",
       false},
  };
  // Alone, and in either order with one memo: a target inside one schema is a copy in another.
  for (bool reverse : {false, true}) {
    HydrationMemo memo;
    for (std::size_t k = 0; k < 2 * cases.size(); ++k) {
      const Case& c = cases[reverse ? cases.size() - 1 - k % cases.size() : k % cases.size()];
      bool into_itself = false;
      EXPECT_EQ(hydrated(c.pointer, k < cases.size() ? nullptr : &memo, into_itself),
                c.expected)
          << c.pointer;
      EXPECT_EQ(into_itself, c.into_itself) << c.pointer;
      EXPECT_EQ(hydrated(c.pointer, &memo, into_itself), c.expected) << c.pointer;
    }
  }
}

TEST(PercentDecodeTest, Cases) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%zz%2"), "%zz%2");
  EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
}

}  // namespace
}  // namespace quorvela::core
