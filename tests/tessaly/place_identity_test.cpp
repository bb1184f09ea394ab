// A place is known by what it is: every subschema is one place however it compiles and however a
// reference spells it, a value counts once on each of its lines however it came, data names no
// place, and which set a place stands in follows from where it stands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "tessaly/places.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;
using Sides = std::map<std::string, std::pair<int, int>>;

CompiledValidator compile_2020(const std::string& text) { return compile_ok(text, draft_2020()); }

// Every root of `defs` (each definition, and an anyOf of two in both orders), under the
// identifier `id` where one is given.
std::vector<std::string> roots(const std::string& defs, const std::vector<std::string>& names,
                               const std::string& id = "") {
  const std::string open = id.empty() ? "{" : R"({"$id": ")" + id + R"(", )";
  std::vector<std::string> out;
  for (const std::string& n : names) {
    out.push_back(open + R"("$ref": "#/$defs/)" + n + R"(", "$defs": )" + defs + "}");
  }
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      if (a == b) continue;
      out.push_back(open + R"("anyOf": [{"$ref": "#/$defs/)" + a + R"("}, {"$ref": "#/$defs/)" +
                    b + R"("}], "$defs": )" + defs + "}");
    }
  }
  return out;
}

// The same verdict in every operation under `schema`.
bool one_verdict(const std::string& schema, const std::string& value) {
  const CompiledValidator v = compile_2020(schema);
  const std::vector<bool> verdicts = verdicts_of(v, parse(value));
  for (std::size_t i = 1; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i], verdicts[0]) << kOperations[i] << " under " << schema;
  }
  return verdicts[0];
}

// A place counts once on its own line and on its keywords' however the value came: in place, by a
// pointer, or both; whatever the pointer's spelling; whatever the subschema's form.
TEST(PlaceIdentity, AValueCountsOnceOnEachLineHoweverItCame) {
  struct Case {
    const char* name;
    const char* schema;
    std::string value;
    Sides expected;  // the lines to check, each (satisfied, violated)
  };
  // 150 items side by side, integers and strings by turns.
  std::string mixed = "[";
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    mixed += (i ? ", " : "") + (i % 2 ? '"' + n + '"' : n);
  }
  mixed += "]";
  const std::vector<Case> cases = {
      {"items {type: X} reached in place and by a pointer",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"items": {"type": "integer"},
           "allOf": [{"items": {"$ref": "#/$defs/d0/items"}}]}}})",
       "[1]", {{"/$defs/d0/items/type", {1, 0}}}},
      {"items {type: X, minimum} reached in place and by a pointer",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"items": {"type": "integer", "minimum": 0},
           "allOf": [{"items": {"$ref": "#/$defs/d0/items"}}]}}})",
       "[1]", {{"/$defs/d0/items/type", {1, 0}}, {"/$defs/d0/items/minimum", {1, 0}}}},
      {"a branch reached in place and by a pointer",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"allOf": [{"type": "integer"}],
           "anyOf": [{"$ref": "#/$defs/d0/allOf/0"}]}}})",
       "1", {{"/$defs/d0/allOf/0", {1, 0}}, {"/$defs/d0/allOf/0/type", {1, 0}}}},
      {"the schema false reached in place and by a pointer",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"allOf": [false],
           "anyOf": [{"$ref": "#/$defs/d0/allOf/0"}]}}})",
       "1", {{"/$defs/d0/allOf/0", {0, 1}}}},
      {"the schema true reached in place and by a pointer",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"allOf": [true],
           "anyOf": [{"$ref": "#/$defs/d0/allOf/0"}]}}})",
       "1", {{"/$defs/d0/allOf/0", {1, 0}}}},
      {"a pointer with a leading zero",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"allOf": [{"type": "integer"}],
           "anyOf": [{"$ref": "#/$defs/d0/allOf/00"}]}}})",
       "1", {{"/$defs/d0/allOf/0", {1, 0}}, {"/$defs/d0/allOf/0/type", {1, 0}}}},
      {"a pointer with a sign and a percent-escape",
       R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"allOf": [{"type": "integer"}],
           "anyOf": [{"$ref": "#/$defs/d0/%61llOf/+0"}]}}})",
       "1", {{"/$defs/d0/allOf/0", {1, 0}}, {"/$defs/d0/allOf/0/type", {1, 0}}}},
      {"a pointer through an identifier",
       R"({"$defs": {"r": {"$id": "http://x.test/r", "allOf": [{"type": "integer"}]}},
           "anyOf": [{"$ref": "#/$defs/r"}], "allOf": [{"$ref": "http://x.test/r#/allOf/0"}]})",
       "1",
       {{"/$defs/r/allOf/0", {1, 0}}, {"/$defs/r/allOf/0/type", {1, 0}}, {"/allOf/0", {1, 0}}}},
      {"a property reached only by a pointer counts on its own line",
       R"({"properties": {"from": {"type": "string"}, "to": {"$ref": "#/properties/from"}}})",
       R"({"to": "x"})",
       {{"/properties/from", {1, 0}}, {"/properties/from/type", {1, 0}}}},
      {"a property's keyword reached only by a pointer",
       R"({"properties": {"m": {"additionalProperties": {"type": "string"}},
           "to": {"$ref": "#/properties/m/additionalProperties"}}})",
       R"({"to": 1})",
       {{"/properties/m/additionalProperties", {0, 1}},
        {"/properties/m/additionalProperties/type", {0, 1}}}},
      {"two values on one place's line, in place and by a pointer",
       R"({"type": "object", "allOf": [{"type": "object"}],
           "properties": {"to": {"$ref": "#/allOf/0"}}})",
       R"({"to": 5})", {{"/allOf/0", {1, 1}}, {"/allOf/0/type", {1, 1}}}},
      {"many items on one place's line, each in place and by a pointer, on both sides",
       R"({"items": {"allOf": [{"type": "integer"}], "anyOf": [{"$ref": "#/items/allOf/0"}]}})",
       mixed, {{"/items/allOf/0", {75, 75}}, {"/items/allOf/0/type", {75, 75}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledValidator v = compile_2020(c.schema);
    const Sides sides = sides_of(v, parse(c.value));
    for (const auto& [location, expected] : c.expected) {
      const auto found = sides.find(location);
      ASSERT_NE(found, sides.end()) << location << " is counted nowhere";
      EXPECT_EQ(found->second, expected) << location;
    }
  }
}

// A line that is a keyword's and its subschema's place at once (contains, the unevaluated
// keywords) is listed once where the keyword and a pointer to its schema false both refuse the
// value there: trace counts it once on that line, and iter_errors and evaluate list it once.
TEST(PlaceIdentity, ALineBothRefuseIsListedOnce) {
  struct Case {
    const char* name;
    const char* schema;
    const char* value;
    const char* location;
  };
  const std::vector<Case> cases = {
      {"contains: false", R"({"$ref": "#/$defs/d0", "$defs": {"d0": {"contains": false,
           "allOf": [{"$ref": "#/$defs/d0/contains"}]}}})",
       "[]", "/$defs/d0/contains"},
      {"contains: false through two pointers, the keyword second",
       R"({"$ref": "#/$defs/d2", "$defs": {
           "d0": {"allOf": [{"$ref": "#/$defs/d1/anyOf/0"}]},
           "d1": {"anyOf": [{"$ref": "#/%24%64efs/d3/contains"}]},
           "d2": {"allOf": [{"$ref": "#/$defs/d0"}, {"$ref": "#/$defs/d3"}]},
           "d3": {"contains": false}}})",
       "[]", "/$defs/d3/contains"},
      {"unevaluatedProperties: false", R"({"$ref": "#/$defs/d0", "$defs": {"d0": {
           "unevaluatedProperties": false,
           "allOf": [{"$ref": "#/$defs/d0/unevaluatedProperties"}]}}})",
       R"({"c": 1})", "/$defs/d0/unevaluatedProperties"},
      {"unevaluatedItems: false", R"({"$ref": "#/$defs/d0", "$defs": {"d0": {
           "unevaluatedItems": false, "anyOf": [{"$ref": "#/$defs/d0/unevaluatedItems"}]}}})",
       "[1]", "/$defs/d0/unevaluatedItems"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledValidator v = compile_2020(c.schema);
    const json::Value value = parse(c.value);
    EXPECT_EQ(sides_of(v, value)[c.location], std::make_pair(0, 1));
    int listed = 0;
    for (const BoxedError& e : v.iter_errors(value)) {
      listed += e->schema_path().text() == c.location && e->instance_path().text().empty();
    }
    EXPECT_EQ(listed, 1) << "iter_errors";
    int units = 0;
    const auto count = [&](auto& self, const std::vector<EvaluationNode>& nodes) -> void {
      for (const EvaluationNode& n : nodes) {
        if (n.schema_location.text() == c.location && n.instance_location.text().empty()) {
          units += static_cast<int>(n.errors.size());
        }
        self(self, n.children);
      }
    };
    const EvaluationResult result = v.evaluate(value);
    EXPECT_FALSE(result.valid);
    count(count, result.children);
    EXPECT_EQ(units, 1) << "evaluate";
  }
}

// Objects that only look like references (data) name no place; a pointer that no value follows
// changes no verdict; a then or an else with no if is never applied in place.
TEST(PlaceIdentity, WhatNamesNoPlaceChangesNoAnswer) {
  const std::string d1 = R"("d1": {"anyOf": [{"$ref": "#/$defs/d0"}]})";
  const auto pair = [&](const std::string& more) {
    return R"({"d0": {"allOf": [{"unevaluatedProperties": {}}], "$ref": "#/$defs/d1",
               "unevaluatedProperties": false)" +
           more + "}, " + d1 + "}";
  };
  const std::string data = R"({"$ref": "#/$defs/d0/allOf/0"})";
  struct Case {
    const char* name;
    std::string defs;
    std::vector<std::string> names;
    const char* value;
    bool valid;
    std::string id = "";
  };
  const std::vector<Case> cases = {
      {"plain", pair(""), {"d0", "d1"}, R"({"c": 1})", false},
      {"examples", pair(R"(, "examples": [)" + data + "]"), {"d0", "d1"}, R"({"c": 1})", false},
      {"default", pair(R"(, "default": )" + data), {"d0", "d1"}, R"({"c": 1})", false},
      {"const", pair(R"(, "const": )" + data), {"d0", "d1"}, R"({"c": 1})", false},
      {"enum", pair(R"(, "enum": [)" + data + R"(, {"c": 1}])"), {"d0", "d1"}, R"({"c": 1})",
       false},
      {"an extension member", pair(R"(, "x-note": )" + data), {"d0", "d1"}, R"({"c": 1})",
       false},
      {"an unknown keyword", pair(R"(, "unknown": )" + data), {"d0", "d1"}, R"({"c": 1})",
       false},
      {"a pointer no value follows",
       pair(R"(, "properties": {"zz": {"$ref": "#/$defs/d0/allOf/0"}})"), {"d0", "d1"},
       R"({"c": 1})", false},
      {"an unknown keyword naming a resource",
       R"({"d0": {"$id": "sub/r1.json", "anyOf": [{"$dynamicAnchor": "u"}],
                  "$defs": {"nt": {"$dynamicAnchor": "t"}}},
           "d1": {"$id": "sub/r2.json", "$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"}},
           "d2": {"$id": "./sub/r3.json", "$dynamicAnchor": "t",
                  "allOf": [{"$ref": "r4.json"}, {"not": {"oneOf": [{"$ref": "r1.json#t"}]}}]},
           "d3": {"$id": "sub/r4.json", "allOf": [{"$ref": "../root#/$defs/d4"}]},
           "d4": {"extra": {"$ref": "sub/r2.json"}}})",
       {"d2"}, "{}", false, "http://x.test/root"},
      {"a then with no if, reached by a pointer",
       R"({"b0": {"anyOf": [{"$ref": "#/$defs/b0"}, true], "then": {"unevaluatedItems": {}}},
           "a0": {"$ref": "#/$defs/b0/then", "unevaluatedItems": false}})",
       {"a0", "b0"}, "[false, 0, true]", true},
      {"an else with no if, reached by a pointer",
       R"({"b0": {"anyOf": [{"$ref": "#/$defs/b0"}, true], "else": {"unevaluatedItems": {}}},
           "a0": {"$ref": "#/$defs/b0/else", "unevaluatedItems": false}})",
       {"a0", "b0"}, "[false, 0, true]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& root : roots(c.defs, c.names, c.id)) {
      EXPECT_EQ(one_verdict(root, c.value), c.valid) << root;
    }
  }
}

// What a place belongs to is read from the document: a place reached through a pointer alone,
// from a root that never reaches the schema whose body holds it, still stands in that schema's
// set, so its unevaluated keywords give nothing under every root, nor do those of what it applies
// in place (an if with nothing beside it included).
TEST(PlaceIdentity, APlaceStandsInTheSetOfTheBodyThatHoldsItUnderEveryRoot) {
  struct Case {
    const char* name;
    const char* defs;
    const char* value;
    bool first_alone, second_alone;  // the verdicts under $ref to d1 and to d2
  };
  const std::vector<Case> cases = {
      // d1 refuses {"c": 1} (nothing it reads evaluates c), d2 accepts it.
      {"the place's own unevaluated keyword", R"({
          "d2": {"anyOf": [{"$ref": "#/$defs/d2"}], "allOf": [{"unevaluatedProperties": {}}]},
          "d1": {"$ref": "#/$defs/d2/allOf/0", "unevaluatedProperties": false}})",
       R"({"c": 1})", false, true},
      // d1 accepts through true; d2 reads d1's third branch, whose if evaluates nothing there.
      {"an unevaluated keyword under the place's if", R"({
          "d1": {"anyOf": [true, {"$ref": "#/$defs/d1"},
                           {"if": {"unevaluatedProperties": true},
                            "unevaluatedProperties": false}]},
          "d2": {"anyOf": [{"$ref": "#/$defs/d1/anyOf/2"}]}})",
       R"({"x/y": true})", true, false},
      {"an unevaluated keyword below the place", R"({
          "d1": {"anyOf": [{"$ref": "#/$defs/d1"}],
                 "allOf": [{"allOf": [{"unevaluatedProperties": true}]}]},
          "d2": {"anyOf": [{"$ref": "#/$defs/d1/allOf/0"}], "unevaluatedProperties": false}})",
       R"({"c": 1})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& root : roots(c.defs, {"d1", "d2"})) {
      const bool first = root.rfind(R"({"$ref": "#/$defs/d1")", 0) == 0;
      const bool second = root.rfind(R"({"$ref": "#/$defs/d2")", 0) == 0;
      const bool expected = first    ? c.first_alone
                            : second ? c.second_alone
                                     : c.first_alone || c.second_alone;
      EXPECT_EQ(one_verdict(root, c.value), expected) << root;
    }
  }
}

// Whether a reference may name a place is read from its text alone, and never says no where the
// reading of places could keep something: percent-escapes are read as decoded, wherever they
// stand, and only the last two steps of a pointer decide.
TEST(PlaceIdentity, AReferenceMayNameAPlaceByItsDecodedLastSteps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#/components/schemas/A", false},
      {"#/components/schemas/A/allOf/0", true},
      {"#/components/schemas/A/%61llOf/0", true},
      {"#/components/schemas/A/%70roperties/x", true},
      {"#/paths/~1pets~1%7Bid%7D/get/parameters/0", false},
      {"#/paths/~1pets~1%7Bid%7D/properties/x", true},
      // An escaped "/" is a step of its own once decoded.
      {"#/$defs/x%2Fnot", true},
      {"#/a/b/c%2Fitems", true},
      {"#/a/b/c%2Fdefs", false},
      {"#%2F%24defs%2Fx", false},
      {"#%2F%24defs%2Fx%2Fnot", true},
      {"#anchor", true},
      {"#", true},
      {"other.json#/a", true},
  };
  for (const auto& [reference, may] : cases) {
    EXPECT_EQ(may_name_a_place(reference), may) << reference;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
