// Places read once, by one set of rules, wherever the reading starts: every reference resolved in
// the resource it is read in, a pointer written otherwise than canonically naming the same place,
// and a negated subschema of a set's member answering as it would moved into a definition of its
// own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "json/writer.h"
#include "support/shared_data.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/paths.h"
#include "tessaly/places.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// The shared files of schemas inside a resource whose relative identifier has a folder: each
// holds a schema, a value and what it should give. Every operation accepts the value, and trace
// counts it at most once on each side of every line (a reference inside the resource that missed
// its place counted the place twice, or ran a pointer ring to the depth bound).
TEST(PlaceReading, ReferencesInsideAResourceWithAFolderFindTheirPlaces) {
  const std::filesystem::path dir =
      quorvela::testing::shared_dir() / "repro/one-reading-of-places";
  for (const char* name : {"folder-id-twice", "folder-id-ring", "folder-id-ring-root"}) {
    SCOPED_TRACE(name);
    std::string text;
    if (!quorvela::testing::read_file(dir / (std::string(name) + ".json"), text)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    const json::Value file = parse(text);
    const json::Value schema = file.share(*file.find("schema"));
    const json::Value value = file.share(*file.find("value"));
    auto compiled = compile_document(draft_2020(), schema);
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    const CompiledValidator& v = compiled.value();
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, true));
    for (const auto& [location, side] : sides_of(v, value)) {
      EXPECT_LE(side.first, 1) << location;
      EXPECT_LE(side.second, 1) << location;
    }
    if (std::string(name) == "folder-id-twice") {
      EXPECT_EQ(sides_of(v, value)["/$defs/d0/allOf/0/type"], std::make_pair(1, 0));
    }
  }
}

// A pointer written otherwise than canonically (a leading zero, a sign, percent-escapes, in an
// index or a name) names the place the canonical pointer names: one node, reported at one
// location, so trace gives one row per keyword where each spelling alone would give its own.
TEST(PlaceReading, EverySpellingOfAPointerIsOneRow) {
  for (const char* reference : {"#/$defs/d0/allOf/00", "#/$defs/d0/allOf/+0",
                                "#/$defs/d0/%61llOf/0", "#/$defs/d0/allOf/%30",
                                "#/%24defs/d0/allOf/0%30"}) {
    SCOPED_TRACE(reference);
    const std::string schema = std::string(R"({"$ref": "#/$defs/d0", "$defs": {"d0": {
        "allOf": [{"type": "integer"}], "anyOf": [{"$ref": ")") + reference + R"("}]}}})";
    const auto sides = sides_of(compile_ok(schema, draft_2020()), parse("1"));
    std::vector<std::string> rows;
    for (const auto& [location, side] : sides) {
      if (location.ends_with("/type")) rows.push_back(location);
    }
    EXPECT_EQ(rows, std::vector<std::string>{"/$defs/d0/allOf/0/type"});
    EXPECT_EQ(sides.at("/$defs/d0/allOf/0/type"), std::make_pair(1, 0));
  }
}

// The reading of an API description's places, by the rules of a schema's: schema positions only
// (data, extension members and unknown keywords name nothing, nor does a "$ref" sibling in a
// legacy draft), every member of the description outside schemas and data (a response named
// "default" is a response), and a value that a reference resolves into read as a schema wherever
// it stands.
TEST(PlaceReading, ADescriptionsPlacesAreReadByTheSchemaRules) {
  const auto pointers_of = [](const std::string& text, referencing::Draft draft) {
    std::set<std::string> out;
    for (const Location& at : collect_document_place_targets(parse(text), draft).pointers) {
      out.insert(std::string(at.text()));
    }
    return out;
  };
  const std::string schemas = R"("A": {"allOf": [{"type": "integer"}, {"type": "string"}],
      "anyOf": [{"$ref": "#/components/schemas/A/allOf/0"}],
      "examples": [{"$ref": "#/components/schemas/A/allOf/1"}],
      "default": {"$ref": "#/components/schemas/A/allOf/1"},
      "x-note": {"$ref": "#/components/schemas/A/allOf/1"},
      "unknown": {"$ref": "#/components/schemas/A/allOf/1"},
      "properties": {"default": {"$ref": "#/components/schemas/B/not"}},
      "definitions": {"unread": {"$ref": "#/components/schemas/B/allOf/0"},
                      "read": {"$ref": "#/components/schemas/B/anyOf/0"}},
      "oneOf": [{"$ref": "#/components/schemas/A/definitions/read"}]},
    "B": {"not": {}, "allOf": [{}], "anyOf": [{}], "oneOf": [{}]})";
  const std::string paths = R"("paths": {"/v": {"get": {"responses": {
      "default": {"description": "d", "content": {"application/json": {
          "schema": {"$ref": "#/components/schemas/B/oneOf/0"},
          "example": {"$ref": "#/components/schemas/A/allOf/1"}}}}}}}})";
  EXPECT_EQ(pointers_of(R"({"openapi": "3.1.0", )" + paths + R"(, "components": {"schemas": {)" +
                            schemas + "}}}",
                        referencing::Draft::Draft202012),
            (std::set<std::string>{"/components/schemas/A/allOf/0", "/components/schemas/B/not",
                                   "/components/schemas/B/anyOf/0",
                                   "/components/schemas/B/oneOf/0"}));
  // In a legacy draft, an object with "$ref" is that reference alone.
  EXPECT_EQ(pointers_of(R"({"openapi": "3.0.3", "components": {"schemas": {
                "A": {"allOf": [{}, {}]},
                "B": {"$ref": "#/components/schemas/A", "not": {"$ref": "#/components/schemas/A/allOf/1"}},
                "C": {"not": {"$ref": "#/components/schemas/A/allOf/0"}}}}})",
                        referencing::Draft::Draft4),
            (std::set<std::string>{"/components/schemas/A/allOf/0"}));
}

// What a place belongs to is read with the schema whose body holds it, found by reading the
// place's location through schema positions: a property named like an applicator is the property
// it is. H = d0/properties/NAME refers to itself (a set of one), so its not's subschema stands in
// its set's body and its unevaluated keyword gives d1 nothing, whatever the property's name,
// though the root reaches H only through the pointer to its not.
TEST(PlaceReading, APlacesHolderIsReadByWhereItStands) {
  for (const char* name : {"h", "dependentSchemas", "allOf", "not", "properties"}) {
    SCOPED_TRACE(name);
    const std::string h = std::string("#/$defs/d0/properties/") + name;
    const std::string schema = R"({"$ref": "#/$defs/d1", "$defs": {
        "d0": {"properties": {")" + std::string(name) +
                               R"(": {"not": {"unevaluatedProperties": {}},
                                      "anyOf": [{"$ref": ")" + h + R"("}]}}},
        "d1": {"$ref": ")" + h + R"(/not", "unevaluatedProperties": false}}})";
    const CompiledValidator v = compile_ok(schema, draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(R"({"c": 1})")), std::vector<bool>(5, false));
    EXPECT_EQ(verdicts_of(v, parse("{}")), std::vector<bool>(5, true));
  }
}

// Where the places that the reading of the 2020-12 schema `text` finds stand (PlaceTargets).
std::set<std::string> places_read(const std::string& text) {
  const json::Value schema = parse(text);
  const std::string base = "http://x.test/root";
  referencing::RegistryBuildInput input;
  EXPECT_TRUE(
      referencing::add_pending_resource(input, base, schema, referencing::Draft::Draft202012).ok());
  auto registry = referencing::build_registry(std::move(input));
  EXPECT_TRUE(registry.ok());
  if (!registry.ok()) return {};
  const std::unordered_map<const void*, Location> index = index_objects(schema);
  const auto locate = [&index](json::ValueRef object) -> const Location* {
    const auto at = index.find(object.id());
    return at == index.end() ? nullptr : &at->second;
  };
  const PlaceTargets places = collect_place_targets(
      schema,
      referencing::RegistryResolver(
          *registry.value(),
          referencing::make_shared_uri(referencing::parse_absolute_uri(base).value())),
      referencing::Draft::Draft202012, locate);
  std::set<std::string> out;
  for (const Location& at : places.pointers) out.insert(std::string(at.text()));
  return out;
}

// A then or an else that its if never takes (a boolean if, or none) applies nothing where it
// stands: a place inside it that a pointer names stands in place in no schema's body, so the
// reading reads no holder for it (d0, whose anyOf would add d1's allOf/0), while the pointer
// still applies the place to the value it brings. Where the condition is a schema, the branch
// stands in place in d0's body, and d0 is read with it.
TEST(PlaceReading, APlaceInABranchNeverAppliedHasNoHolder) {
  const struct {
    const char* condition;  // d0/allOf/0's if, none where empty
    const char* branch;
    bool in_place;
  } cases[] = {
      {"true", "else", false}, {"false", "then", false}, {"", "then", false},
      {"", "else", false},     {"{}", "else", true},     {"{}", "then", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " " + c.branch);
    const std::string branch = std::string("/$defs/d0/allOf/0/") + c.branch;
    const std::string condition =
        *c.condition == '\0' ? "" : std::string(R"("if": )") + c.condition + ", ";
    const std::string schema = R"({"$id": "http://x.test/root", "$ref": "#)" + branch +
                               R"(", "$defs": {
        "d0": {"allOf": [{)" + condition + "\"" + c.branch +
                               R"(": {"type": "string"}}],
               "anyOf": [{"$ref": "#/$defs/d1/allOf/0"}]},
        "d1": {"allOf": [{}]}}})";
    const std::set<std::string> places = places_read(schema);
    EXPECT_TRUE(places.contains(branch));
    EXPECT_EQ(places.contains("/$defs/d1/allOf/0"), c.in_place);
    const CompiledValidator v = compile_ok(schema, draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(R"("s")")), std::vector<bool>(5, true));
    EXPECT_EQ(verdicts_of(v, parse("1")), std::vector<bool>(5, false));
  }
}

// A root over two definitions: a reference to one, or an anyOf or allOf of both in either order.
struct Root {
  std::string text;
  std::string name;
};
std::vector<Root> roots_over(const std::string& defs, const std::string& a, const std::string& b) {
  const auto ref = [](const std::string& d) { return R"({"$ref": "#/$defs/)" + d + R"("})"; };
  std::vector<Root> out;
  for (const std::string& d : {a, b}) {
    out.push_back({R"({"$defs": )" + defs + R"(, "$ref": "#/$defs/)" + d + R"("})", d});
  }
  for (const char* op : {"anyOf", "allOf"}) {
    for (const auto& [x, y] : {std::pair(a, b), std::pair(b, a)}) {
      out.push_back({R"({"$defs": )" + defs + R"(, ")" + op + R"(": [)" + ref(x) + ", " + ref(y) +
                         "]}",
                     std::string(op) + "[" + x + "," + y + "]"});
    }
  }
  return out;
}

// A subschema at a negated position of a set member's body (under not, a oneOf branch, an if's
// condition beside then or else) that reaches the set again answers as it would moved into a
// definition of its own and referenced: negations inside one body cross the rounds, never cancel
// inline, and a pointer that names the subschema reads that same vertex. Under every root and in
// every operation, an anyOf of two answers the or of the two alone and an allOf the and.
TEST(PlaceReading, ANegatedSubschemaOfASetsMemberIsAVertexOfTheSet) {
  struct Case {
    const char* name;
    std::string defs;
    std::vector<const char*> values;
    bool first, second;  // the two definitions' verdicts alone
  };
  const std::vector<Case> cases = {
      {"not of a oneOf",
       R"({"d1": {"not": {"oneOf": [true, {"$ref": "#/$defs/d1"}]}},
           "d2": {"allOf": [{"$ref": "#/$defs/d1/not"}]}})",
       {"{}"}, false, false},
      {"a bare else reaching into a oneOf under not",
       R"({"d1": {"not": {"oneOf": [{"$ref": "#/$defs/d1"}, {}]}},
           "d2": {"else": {"items": {"oneOf": [{"$ref": "#/$defs/d1/not"}]}}}})",
       {"[]"}, false, true},
      {"not of not",
       R"({"d1": {"not": {"not": {"$ref": "#/$defs/d1"}}}, "d2": {"$ref": "#/$defs/d1/not"}})",
       {"1"}, false, false},
      {"a oneOf branch that denies its holder",
       R"({"d1": {"oneOf": [{"not": {"$ref": "#/$defs/d1"}}, {"type": "string"}]},
           "d2": {"$ref": "#/$defs/d1/oneOf/0"}})",
       {"1", R"("s")"}, false, false},
      {"an if whose condition denies its holder",
       R"({"d1": {"if": {"not": {"$ref": "#/$defs/d1"}}, "then": {"type": "string"}},
           "d2": {"$ref": "#/$defs/d1/if"}})",
       {"1", R"("s")"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* text : c.values) {
      SCOPED_TRACE(text);
      const json::Value value = parse(text);
      for (const Root& root : roots_over(c.defs, "d1", "d2")) {
        bool expected = root.name == "d1" ? c.first : c.second;
        if (root.name.starts_with("anyOf")) expected = c.first || c.second;
        if (root.name.starts_with("allOf")) expected = c.first && c.second;
        const CompiledValidator v = compile_ok(root.text, draft_2020());
        EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, expected)) << root.name;
      }
      // The member alone, in a document where no pointer names its subschema; and compiled as a
      // host compiles a schema it knows names no place (a load's), which finds the vertex only
      // once it has compiled its sets, and then compiles again; and closed by a dynamic
      // reference to the member's anchor rather than a reference to it.
      const json::Value defs = parse(c.defs);
      std::string d1 = json::to_string(*defs.find("d1"));
      const std::string alone = R"({"$ref": "#/$defs/d1", "$defs": {"d1": )" + d1 + "}}";
      EXPECT_EQ(verdicts_of(compile_ok(alone, draft_2020()), value),
                std::vector<bool>(5, c.first))
          << "d1 alone";
      auto unread = compile_document_as(draft_2020(), parse(alone),
                                        referencing::Draft::Draft202012, nullptr, false);
      ASSERT_TRUE(unread.ok());
      EXPECT_EQ(verdicts_of(unread.value(), value), std::vector<bool>(5, c.first))
          << "d1 alone, compiled without its places read";
      const std::string ref = R"({"$ref":"#/$defs/d1"})";
      for (std::size_t at = d1.find(ref); at != std::string::npos; at = d1.find(ref)) {
        d1.replace(at, ref.size(), R"({"$dynamicRef":"#node"})");
      }
      const std::string dynamic = R"({"$ref": "#/$defs/d1", "$defs": {"d1": )" +
                                  d1.insert(1, R"("$dynamicAnchor":"node",)") + "}}";
      EXPECT_EQ(verdicts_of(compile_ok(dynamic, draft_2020()), value),
                std::vector<bool>(5, c.first))
          << "d1 alone, closed by a dynamic reference: " << dynamic;
    }
  }
}

// The shared files of schemas whose dynamic references are read under more than one dynamic scope,
// or inside a resource whose relative identifier has a folder: each holds a schema, a value and
// whether every operation accepts it. A resource read under two scopes is two places: `inner`
// under the root's scope ends its "#t" at its own integer leaf, under `B`'s at B, which makes the
// negation a vertex of B's set; an allOf or anyOf of the two answers the and or the or of the two
// alone, in both orders.
TEST(PlaceReading, AResourceReadUnderTwoDynamicScopesIsTwoPlaces) {
  const std::filesystem::path dir =
      quorvela::testing::shared_dir() / "repro/dynamic-scopes-in-one-reading";
  const std::pair<const char*, bool> files[] = {
      {"two-scopes-inner-1", true},           {"two-scopes-B-1", false},
      {"two-scopes-allof-B-inner-1", false},  {"two-scopes-anyof-B-inner-obj", false},
      {"two-scopes-anyof-B-inner-s", false},  {"folder-dyn-control", true},
      {"folder-dyn-sub", true},               {"folder-dyn-dot-sub", false},
  };
  for (const auto& [name, accepted] : files) {
    SCOPED_TRACE(name);
    std::string text;
    if (!quorvela::testing::read_file(dir / (std::string(name) + ".json"), text)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    const json::Value file = parse(text);
    const json::Value value = file.share(*file.find("value"));
    std::string schema = json::to_string(*file.find("schema"));
    // Both orders of a root's two branches.
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(order == 0 ? "as written" : "branches swapped");
      auto compiled = compile_document(draft_2020(), parse(schema));
      ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
      EXPECT_EQ(verdicts_of(compiled.value(), value), std::vector<bool>(5, accepted));
      // Each keyword counts each value at most once on each side.
      std::map<std::string, std::pair<int, int>> sides;
      compiled.value().trace(value, [&](const TraceEvent& e) {
        auto& side = sides[std::string(path_to_location(e.instance_path).text()) + " " +
                           std::string(e.location.text())];
        (e.outcome == TraceOutcome::Satisfied ? side.first : side.second) += 1;
      });
      for (const auto& [at, side] : sides) {
        EXPECT_LE(side.first, 1) << at;
        EXPECT_LE(side.second, 1) << at;
      }
      const std::string b = R"({"$ref":"b.json"})", inner = R"({"$ref":"inner.json"})";
      const std::size_t at = schema.find(b + "," + inner);
      if (at == std::string::npos) break;
      schema.replace(at, b.size() + 1 + inner.size(), inner + "," + b);
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
