// Why a value fails, as far as literal `false` subschemas go: the refusals a failing trace hands
// its caller are those whose failure passes up to the root, and only those.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "object_keywords_util.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

ValidatorOptions draft_2020() {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  return options;
}

// Every value of `value` by its identity, with its JSON pointer; the names of members too, as
// propertyNames applies them.
void index_values(json::ValueRef value, const std::string& at,
                  std::map<const void*, std::string>& out) {
  out[value.id()] = at;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      index_values(value[i], at + "/" + std::to_string(i), out);
    }
  } else if (value.is_object()) {
    for (auto m : value.members()) index_values(m.value(), at + "/" + std::string(m.key()), out);
  }
}

// The refusals a trace of `instance_text` hands over, each "location @ value's pointer", sorted,
// each pair once as the caller counts it; `valid` receives the trace's answer. Each must be at a
// place where the same trace gave a violation: a recording counts a refusal at that place's slot,
// and would have none for any other.
std::vector<std::string> refusals(const CompiledValidator& v, std::string_view instance_text,
                                  bool* valid = nullptr) {
  json::Value instance = parse(instance_text);
  std::map<const void*, std::string> where;
  index_values(instance, "", where);
  std::set<std::string> violated;
  std::set<std::string> out;
  const auto wanted = [] { return true; };
  const auto refused = [&](const Location& at, json::ValueRef value) {
    const auto found = where.find(value.id());
    const std::string place(at.text());
    EXPECT_TRUE(violated.contains(place)) << "a refusal at " << place << " the trace never failed";
    out.insert(place + " @ " + (found == where.end() ? std::string("?") : found->second));
  };
  const RefusalRequest request{wanted, refused};
  const bool result = v.trace(
      instance,
      [&](const TraceEvent& e) {
        if (e.outcome == TraceOutcome::Violated) violated.insert(std::string(e.location.text()));
      },
      nullptr, &request);
  if (valid != nullptr) *valid = result;
  return {out.begin(), out.end()};
}

struct Case {
  const char* name;
  const char* schema;
  const char* instance;
  std::vector<std::string> refused;
};

// The shapes of the rule, each a `false` whose failure passes up or stops on the way.
const Case kCases[] = {
    // Where failing makes nothing fail.
    {"a branch another branch made good, the value failing beside it",
     R"({"allOf": [{"anyOf": [false, true]}], "type": "string"})", "1", {}},
    {"a oneOf failing because two branches hold",
     R"({"oneOf": [true, {"type": "integer"}, false]})", "1", {}},
    {"a closed subtype beside the one the value is",
     R"({"oneOf": [{"properties": {"cat": {}}, "required": ["cat"], "additionalProperties": false},
                   {"properties": {"dog": {}}, "required": ["dog"]}], "minProperties": 3})",
     R"({"dog": 1, "x": 2})", {}},
    {"an if condition", R"({"if": false, "then": true, "else": {"minimum": 5}})", "1", {}},
    {"anything under not", R"({"not": {"not": false}, "type": "string"})", "1", {}},
    {"contains under minContains 0", R"({"contains": false, "minContains": 0, "type": "object"})",
     "[1]", {}},
    {"contains failing for too many",
     R"({"contains": {"anyOf": [false, {"type": "string"}]}, "maxContains": 1})",
     R"(["a", "b", 1])", {}},
    {"contains: false with no item", R"({"contains": false})", "[]", {}},
    {"what an unevaluated keyword never applied",
     R"({"$defs": {"F": false},
         "anyOf": [{"properties": {"a": {"$ref": "#/$defs/F"}}}, true],
         "properties": {"a": true}, "unevaluatedProperties": {"$ref": "#/$defs/F"},
         "required": ["z"]})",
     R"({"a": 1})", {}},
    // Where it passes up.
    {"a closed object", R"({"properties": {"n": true}, "additionalProperties": false})",
     R"({"n": 1, "a": 1, "b": 2})", {"/additionalProperties @ "}},
    {"a closed object a pointer names",
     R"({"$defs": {"C": {"properties": {"n": true}, "additionalProperties": false},
                   "P": {"$ref": "#/$defs/C/additionalProperties"}},
         "$ref": "#/$defs/C"})",
     R"({"n": 1, "a": 1})", {"/$defs/C/additionalProperties @ "}},
    {"an anyOf none of whose branches holds", R"({"anyOf": [false, {"type": "integer"}]})",
     R"("s")", {"/anyOf/0 @ "}},
    {"a oneOf none of whose branches holds", R"({"oneOf": [{"type": "string"}, false]})", "1",
     {"/oneOf/1 @ "}},
    {"the branch a conditional took", R"({"if": {"type": "string"}, "then": false, "else": false})",
     R"("s")", {"/then @ "}},
    {"items of items, each array once", R"({"items": {"items": false}})", "[[1, 2], [3], []]",
     {"/items/items @ /0", "/items/items @ /1"}},
    {"an item whose branch fails, its holder made good",
     R"({"$defs": {"C": {"anyOf": [false, {"type": "array"}]}},
         "allOf": [{"$ref": "#/$defs/C"}], "items": {"$ref": "#/$defs/C"}})",
     "[1]", {"/$defs/C/anyOf/0 @ /0"}},
    {"a place met first in a branch made good, then in an allOf",
     R"({"$defs": {"F": false},
         "allOf": [{"anyOf": [{"$ref": "#/$defs/F"}, true]}, {"$ref": "#/$defs/F"}]})",
     "1", {"/$defs/F @ "}},
    // One value reaching one `false` twice, through an allOf and through a branch of an anyOf
    // that failed: one refusal. Two literal `false`s are two.
    {"one false component reached twice by one value",
     R"({"$defs": {"F": false},
         "allOf": [{"$ref": "#/$defs/F"}, {"anyOf": [{"$ref": "#/$defs/F"}, {"type": "string"}]}]})",
     "1", {"/$defs/F @ "}},
    {"one literal false reached twice by one value",
     R"({"$defs": {"C": {"anyOf": [false, {"type": "string"}]}},
         "allOf": [{"$ref": "#/$defs/C/anyOf/0"}, {"$ref": "#/$defs/C"}]})",
     "1", {"/$defs/C/anyOf/0 @ "}},
    {"two literal falses on one value",
     R"({"allOf": [false, {"anyOf": [false, {"type": "string"}]}]})", "1",
     {"/allOf/0 @ ", "/allOf/1/anyOf/0 @ "}},
    {"contains: false with an item", R"({"contains": false})", "[1]", {"/contains @ "}},
    {"contains through a reference, too few matched",
     R"({"$defs": {"F": false}, "contains": {"$ref": "#/$defs/F"}, "minContains": 2})",
     R"([1, 2])", {"/$defs/F @ /0", "/$defs/F @ /1"}},
    {"prefixItems and items past them",
     R"({"prefixItems": [true, false], "items": false})", "[1, 2, 3]",
     {"/items @ ", "/prefixItems/1 @ /1"}},
    {"propertyNames through an anyOf, reported with the object",
     R"({"propertyNames": {"anyOf": [false, {"maxLength": 1}]}})", R"({"abc": 1, "a": 2})",
     {"/propertyNames/anyOf/0 @ "}},
    {"unevaluatedProperties through a reference",
     R"({"$defs": {"F": false}, "properties": {"a": true},
         "unevaluatedProperties": {"$ref": "#/$defs/F"}})",
     R"({"a": 1, "b": 2, "c": 3})", {"/$defs/F @ /b", "/$defs/F @ /c"}},
    {"unevaluatedItems: false, reported with the array",
     R"({"prefixItems": [true], "unevaluatedItems": false})", "[1, 2, 3]",
     {"/unevaluatedItems @ "}},
    {"dependentSchemas", R"({"dependentSchemas": {"a": false, "b": false}})", R"({"a": 1})",
     {"/dependentSchemas/a @ "}},
    {"a property, through a reference to a false definition",
     R"({"$defs": {"F": false}, "properties": {"x": {"$ref": "#/$defs/F"}}})", R"({"x": 1})",
     {"/$defs/F @ /x"}},
    {"a schema that reads itself on the same value",
     R"({"$defs": {"A": {"anyOf": [{"$ref": "#/$defs/A"}, false], "type": "string"}},
         "$ref": "#/$defs/A"})",
     "1",
     {"/$defs/A/anyOf/1 @ "}},
    {"the root itself", "false", "1", {" @ "}},
};

TEST(Reasons, RefusalsAreThoseWhoseFailurePassesUp) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CompiledValidator v = compile_ok(c.schema, draft_2020());
    bool valid = true;
    EXPECT_EQ(refusals(v, c.instance, &valid), c.refused);
    EXPECT_FALSE(valid);
  }
}

// A value that conforms is never walked, whatever its `false` subschemas refused on the way.
TEST(Reasons, NothingForAConformingValue) {
  const CompiledValidator v = compile_ok(
      R"({"anyOf": [false, {"items": {"oneOf": [false, true]}}], "if": false, "then": false})",
      draft_2020());
  bool valid = false;
  EXPECT_TRUE(refusals(v, "[1, 2]", &valid).empty());
  EXPECT_TRUE(valid);
}

// A failure deep in a recursive value is followed down however deep it lies.
TEST(Reasons, DeepValues) {
  const CompiledValidator v = compile_ok(
      R"({"$defs": {"N": {"properties": {"c": {"$ref": "#/$defs/N"}},
                          "additionalProperties": false}},
          "$ref": "#/$defs/N"})",
      draft_2020());
  // As deep as the reader takes a document.
  constexpr int kDepth = 100;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += R"({"c": )";
  text += R"({"x": 1})";
  for (int i = 0; i < kDepth; ++i) text += "}";
  const std::vector<std::string> found = refusals(v, text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].starts_with("/$defs/N/additionalProperties @ /c/c/c/")) << found[0];
}

// Where the walk goes is fixed when the schema compiles: through what keywords apply, never
// under a not or into a condition, and through references, cycles included.
TEST(Reasons, WhatReachesAFalse) {
  const auto reaches = [](const char* schema) {
    const CompiledValidator v = compile_ok(schema, draft_2020());
    return v.root.inner()->reaches_false();
  };
  EXPECT_FALSE(reaches(R"({"not": false, "if": false, "then": true})"));
  EXPECT_FALSE(
      reaches(R"({"$defs": {"A": {"items": {"$ref": "#/$defs/A"}}}, "$ref": "#/$defs/A"})"));
  EXPECT_TRUE(reaches(
      R"({"$defs": {"A": {"items": {"$ref": "#/$defs/B"}}, "B": {"anyOf": [{"$ref": "#/$defs/A"},
          {"additionalProperties": false}]}}, "$ref": "#/$defs/A"})"));
  EXPECT_TRUE(reaches(R"({"properties": {"a": {"propertyNames": false}}})"));
  EXPECT_TRUE(reaches(R"({"then": false, "if": true})"));
}

}  // namespace
}  // namespace quorvela::tessaly
