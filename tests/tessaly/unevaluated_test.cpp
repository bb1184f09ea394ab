// unevaluatedProperties and unevaluatedItems: which members and elements count as evaluated
// through the in-place applicators, their errors and evaluate output, and schemas whose
// references lead back to themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using namespace quorvela::tessaly::testing;  // NOLINT
using referencing::Draft;

struct Case {
  std::string_view schema;
  std::string_view instance;
  bool valid;
};

void check_cases(const std::vector<Case>& cases, Draft draft) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " on " + std::string(c.instance));
    CompiledValidator v = compile_ok(c.schema, with_draft(draft));
    if (!v.root.inner()) continue;
    EXPECT_EQ(agreed_validity(v, c.instance), c.valid);
  }
}

TEST(UnevaluatedProperties, WhatTheInPlaceApplicatorsEvaluate) {
  check_cases(
      {
          {R"({"additionalProperties": {"type": "number"}, "unevaluatedProperties": false})",
           R"({"a": 1})", true},
          {R"({"allOf": [{"properties": {"a": {"type": "string"}}}],
               "unevaluatedProperties": false})",
           R"({"a": 1})", false},
          {R"({"allOf": [{"properties": {"a": {"type": "string"}}}],
               "unevaluatedProperties": false})",
           R"({"a": "x"})", true},
          {R"({"oneOf": [{"properties": {"a": true}}, {"properties": {"a": true}}],
               "unevaluatedProperties": false})",
           R"({"a": 1})", false},
          {R"({"anyOf": [{"properties": {"a": true}}, {"properties": {"b": true}}],
               "unevaluatedProperties": false})",
           R"({"a": 1, "b": 2})", true},
          {R"({"if": {"properties": {"a": {"const": 1}}}, "then": {"properties": {"b": true}},
               "else": {"properties": {"c": true}}, "unevaluatedProperties": false})",
           R"({"a": 1, "b": 2})", true},
          {R"({"if": {"properties": {"a": {"const": 1}}}, "then": {"properties": {"b": true}},
               "else": {"properties": {"c": true}}, "unevaluatedProperties": false})",
           R"({"a": 2, "c": 2})", false},
          // A boolean condition selects its branch, whose annotations count as an object's do.
          {R"({"if": true, "then": {"properties": {"a": true}}, "unevaluatedProperties": false})",
           R"({"a": 1})", true},
          {R"({"if": false, "else": {"properties": {"a": true}}, "unevaluatedProperties": false})",
           R"({"a": 1})", true},
          {R"({"if": false, "then": {"properties": {"a": true}}, "unevaluatedProperties": false})",
           R"({"a": 1})", false},
          {R"({"dependentSchemas": {"a": {"properties": {"b": true}}},
               "unevaluatedProperties": false})",
           R"({"a": 1, "b": 2})", false},
          {R"({"properties": {"a": true}, "dependentSchemas": {"a": {"properties": {"b": true}}},
               "unevaluatedProperties": false})",
           R"({"a": 1, "b": 2})", true},
          {R"({"patternProperties": {"^x": true}, "unevaluatedProperties": false})",
           R"({"xa": 1, "ya": 2})", false},
          {R"({"$defs": {"t": {"properties": {"a": true}}}, "$ref": "#/$defs/t",
               "unevaluatedProperties": false})",
           R"({"a": 1})", true},
          {R"({"allOf": [{"unevaluatedProperties": {"type": "integer"}}],
               "unevaluatedProperties": false})",
           R"({"a": 1, "b": 2})", true},
      },
      Draft::Draft202012);
}

TEST(UnevaluatedProperties, AdditionalPropertiesLeavesNothingUnevaluated) {
  CompiledValidator v =
      compile_ok(R"({"additionalProperties": false, "unevaluatedProperties": false})");
  bool valid = false;
  json::Value instance = parse(R"({"a": 1})");
  for (const KeywordEntry& e : v.root.inner()->entries()) {
    if (e.location.text() != "/unevaluatedProperties") continue;
    TraceContext context;
    InstancePath root;
    std::vector<TraceOutcome> outcomes;
    valid = e.validator->trace(instance, root, [&](const TraceEvent& ev) {
      outcomes.push_back(ev.outcome);
    }, context);
    EXPECT_EQ(outcomes, (std::vector<TraceOutcome>{kSat}));
  }
  EXPECT_TRUE(valid);
}

TEST(UnevaluatedProperties, ErrorListsNamesInByteOrder) {
  CompiledValidator v =
      compile_ok(R"({"properties": {"m": true}, "unevaluatedProperties": {"type": "string"}})");
  json::Value instance = parse(R"({"zeta": 1, "m": 0, "alpha": 2, "ok": "s"})");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::UnevaluatedProperties);
  EXPECT_EQ(e->kind().names(), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(e->schema_path().text(), "/unevaluatedProperties");

  TraceContext context;
  InstancePath root;
  for (const KeywordEntry& entry : v.root.inner()->entries()) {
    if (entry.location.text() != "/unevaluatedProperties") continue;
    EvaluationResult r = entry.validator->evaluate(instance, root, nullptr, context);
    EXPECT_FALSE(r.valid);
    ASSERT_EQ(r.children.size(), 3u);  // alpha, ok, zeta
    EXPECT_EQ(r.children[0].instance_location.text(), "/alpha");
    EXPECT_TRUE(r.children[1].valid);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].keyword, "unevaluatedProperties");
  }
  EXPECT_TRUE(context.own_walks.empty());
  EXPECT_EQ(context.walk_depth, 0u);
}

// Without the applicator vocabulary, "properties" neither validates nor counts as evaluating.
TEST(UnevaluatedProperties, TheTreeFollowsTheVocabularies) {
  auto schema = [](bool applicator) {
    std::string vocabularies =
        R"("https://json-schema.org/draft/2020-12/vocab/core": true,
           "https://json-schema.org/draft/2020-12/vocab/unevaluated": true)";
    if (applicator) {
      vocabularies += R"(, "https://json-schema.org/draft/2020-12/vocab/applicator": true)";
    }
    return R"({"$schema": "http://example.com/meta",
               "$defs": {"meta": {"$id": "http://example.com/meta",
                                  "$schema": "https://json-schema.org/draft/2020-12/schema",
                                  "$vocabulary": {)" +
           vocabularies + R"(}}},
               "properties": {"a": true}, "unevaluatedProperties": false})";
  };
  EXPECT_FALSE(agreed_validity(compile_ok(schema(false)), R"({"a": 1})"));
  EXPECT_TRUE(agreed_validity(compile_ok(schema(true)), R"({"a": 1})"));
}

TEST(UnevaluatedItems, WhatTheInPlaceApplicatorsEvaluate) {
  check_cases(
      {
          {R"({"prefixItems": [{}], "unevaluatedItems": false})", "[1]", true},
          {R"({"prefixItems": [{}], "unevaluatedItems": false})", "[1, 2]", false},
          {R"({"contains": {"type": "string"}, "unevaluatedItems": false})", R"([1, "a"])",
           false},
          {R"({"contains": {"type": "string"}, "unevaluatedItems": false})", R"(["b", "a"])",
           true},
          {R"({"anyOf": [{"prefixItems": [{}]}, {"type": "string"}], "unevaluatedItems": false})",
           "[1, 2]", false},
          {R"({"anyOf": [{"prefixItems": [{}]}, {"type": "string"}], "unevaluatedItems": false})",
           "[1]", true},
          {R"({"oneOf": [{"prefixItems": [{}]}, {"prefixItems": [{}, {}]}],
               "unevaluatedItems": false})",
           "[1, 2]", false},
          {R"({"if": {"prefixItems": [{"const": 1}]}, "then": {"prefixItems": [{}, {}]},
               "unevaluatedItems": false})",
           "[1, 2]", true},
          {R"({"if": {"prefixItems": [{"const": 1}]}, "then": {"prefixItems": [{}, {}]},
               "unevaluatedItems": false})",
           "[1, 2, 3]", false},
          {R"({"if": {"prefixItems": [{"const": 1}]}, "then": {"prefixItems": [{}, {}]},
               "unevaluatedItems": false})",
           "[2, 3]", false},
          {R"({"allOf": [true, {"prefixItems": [{}]}], "unevaluatedItems": false})", "[1]", true},
          {R"({"allOf": [{"unevaluatedItems": {"type": "integer"}}], "unevaluatedItems": false})",
           "[1, 2]", true},
          {R"({"allOf": [{"unevaluatedItems": {"type": "integer"}}],
               "unevaluatedItems": {"type": "string"}})",
           R"([1, "x"])", false},
          {R"({"$defs": {"t": {"items": [{}]}}, "$ref": "#/$defs/t", "unevaluatedItems": false})",
           "[1, 2]", true},
          {R"({"if": true, "then": {"prefixItems": [{}]}, "unevaluatedItems": false})", "[1]",
           true},
          {R"({"if": false, "else": {"prefixItems": [{}]}, "unevaluatedItems": false})", "[1]",
           true},
      },
      Draft::Draft202012);
  check_cases(
      {
          {R"({"items": [{}, {}], "unevaluatedItems": false})", "[1, 2, 3]", false},
          {R"({"items": [{}, {}], "additionalItems": {}, "unevaluatedItems": false})",
           "[1, 2, 3]", true},
          {R"({"prefixItems": [{}], "unevaluatedItems": false})", "[1]", true},
      },
      Draft::Draft201909);
}

// A subschema that refuses the value gives no annotations, wherever it stands: a reference whose
// target refuses is read as the allOf branch that holds it would be (the unevaluated keyword
// applies its subschema to what the target named, lists its error and counts it), and a then
// or an else that refuses leaves what it names unevaluated.
TEST(UnevaluatedKeywords, ASubschemaThatRefusesGivesNothing) {
  struct Refusing {
    std::string_view name;
    std::string_view schema;
    std::string_view twin;  // the same reading, written with an allOf branch; empty: none
    std::string_view instance;
    std::string_view keyword;  // the unevaluated keyword's location, which must list an error
  };
  const Refusing rows[] = {
      {"properties through $ref",
       R"({"$defs": {"T": {"properties": {"a": true}, "required": ["b"]}}, "$ref": "#/$defs/T",
           "unevaluatedProperties": {"type": "string"}})",
       R"({"$defs": {"T": {"properties": {"a": true}, "required": ["b"]}},
           "allOf": [{"$ref": "#/$defs/T"}], "unevaluatedProperties": {"type": "string"}})",
       R"({"a": 1})", "/unevaluatedProperties"},
      {"items through $ref",
       R"({"$defs": {"T": {"prefixItems": [true], "minItems": 3}}, "$ref": "#/$defs/T",
           "unevaluatedItems": {"type": "string"}})",
       R"({"$defs": {"T": {"prefixItems": [true], "minItems": 3}},
           "allOf": [{"$ref": "#/$defs/T"}], "unevaluatedItems": {"type": "string"}})",
       "[1]", "/unevaluatedItems"},
      {"properties through $dynamicRef",
       R"({"$dynamicAnchor": "r", "$defs": {"T": {"$dynamicAnchor": "t",
           "properties": {"a": true}, "required": ["b"]}}, "$dynamicRef": "#t",
           "unevaluatedProperties": {"type": "string"}})",
       "", R"({"a": 1})", "/unevaluatedProperties"},
      {"a then that refuses",
       R"({"if": {"required": ["a"]}, "then": {"properties": {"b": true}, "required": ["c"]},
           "unevaluatedProperties": false})",
       R"({"if": {"required": ["a"]}, "then": {"allOf": [{"properties": {"b": true}}],
           "required": ["c"]}, "unevaluatedProperties": false})",
       R"({"a": 1, "b": 2})", "/unevaluatedProperties"},
      {"an else that refuses",
       R"({"if": {"required": ["a"]}, "else": {"prefixItems": [true], "minItems": 2},
           "unevaluatedItems": false})",
       "", "[1]", "/unevaluatedItems"},
  };
  // (satisfied, violated) of every location under the unevaluated keyword.
  const auto unevaluated_figures = [](const CompiledValidator& v, const json::Value& value,
                                      std::string_view keyword) {
    std::map<std::string, std::pair<int, int>> out;
    for (const Event& e : trace_events(v, value)) {
      if (!std::string_view(e.location).starts_with(keyword)) continue;
      auto& side = out[e.location];
      if (e.outcome == kSat) ++side.first;
      if (e.outcome == kViol) ++side.second;
    }
    return out;
  };
  for (const Refusing& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledValidator v = compile_ok(row.schema, with_draft(Draft::Draft202012));
    const json::Value value = parse(row.instance);
    EXPECT_FALSE(agreed_validity(v, row.instance));
    std::vector<std::string> listed;
    for (const BoxedError& e : v.iter_errors(value)) listed.emplace_back(e->schema_path().text());
    EXPECT_NE(std::find(listed.begin(), listed.end(), row.keyword), listed.end());
    const auto figures = unevaluated_figures(v, value, row.keyword);
    // Violated (a false subschema's own events stand at the keyword's location too).
    EXPECT_EQ(figures.at(std::string(row.keyword)).first, 0);
    EXPECT_GE(figures.at(std::string(row.keyword)).second, 1);
    if (row.twin.empty()) continue;
    const CompiledValidator twin = compile_ok(row.twin, with_draft(Draft::Draft202012));
    EXPECT_EQ(figures, unevaluated_figures(twin, value, row.keyword));
  }
}

// A boolean branch of a oneOf counts among those that hold as its object twin does, though it
// gives no annotations: with `true` beside a branch that holds, the oneOf fails and no member or
// element counts as evaluated through it (the walk once left booleans out of the choice).
TEST(UnevaluatedOneOf, ABooleanBranchCountsAsItsObjectTwin) {
  struct Row {
    std::string_view boolean, twin, instance;
    bool unevaluated_violated;
  };
  const Row rows[] = {
      {R"({"oneOf": [true, {"properties": {"a": {}}}], "unevaluatedProperties": false})",
       R"({"oneOf": [{}, {"properties": {"a": {}}}], "unevaluatedProperties": false})",
       R"({"a": 1})", true},
      {R"({"oneOf": [{"properties": {"a": {}}}, true], "unevaluatedProperties": false})",
       R"({"oneOf": [{"properties": {"a": {}}}, {}], "unevaluatedProperties": false})",
       R"({"a": 1})", true},
      {R"({"oneOf": [false, {"properties": {"a": {}}}], "unevaluatedProperties": false})",
       R"({"oneOf": [{"not": {}}, {"properties": {"a": {}}}], "unevaluatedProperties": false})",
       R"({"a": 1})", false},
      {R"({"oneOf": [true, {"prefixItems": [{}]}], "unevaluatedItems": false})",
       R"({"oneOf": [{}, {"prefixItems": [{}]}], "unevaluatedItems": false})", "[1]", true},
      {R"({"oneOf": [false, {"prefixItems": [{}]}], "unevaluatedItems": false})",
       R"({"oneOf": [{"not": {}}, {"prefixItems": [{}]}], "unevaluatedItems": false})", "[1]",
       false},
  };
  const auto unevaluated = [](std::string_view schema, std::string_view instance) {
    std::vector<Event> out;
    for (Event& e : trace_events(compile_ok(schema, with_draft(Draft::Draft202012)), instance)) {
      if (e.location.starts_with("/unevaluated")) out.push_back(std::move(e));
    }
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.boolean) + " on " + std::string(row.instance));
    const std::vector<Event> got = unevaluated(row.boolean, row.instance);
    EXPECT_EQ(got, unevaluated(row.twin, row.instance));
    const bool violated = std::any_of(got.begin(), got.end(),
                                      [](const Event& e) { return e.outcome == kViol; });
    EXPECT_EQ(violated, row.unevaluated_violated);
    const CompiledValidator v = compile_ok(row.boolean, with_draft(Draft::Draft202012));
    EXPECT_EQ(agreed_validity(v, row.instance), !row.unevaluated_violated);
  }
}

TEST(UnevaluatedItems, ErrorListsTheElementsTexts) {
  CompiledValidator v = compile_ok(R"({"prefixItems": [{}], "unevaluatedItems": false})");
  json::Value instance = parse(R"([1, {"b": 2, "a": [true]}, "s"])");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().names(), (std::vector<std::string>{R"({"a":[true],"b":2})", R"("s")"}));
  EXPECT_TRUE(e->message().starts_with("Unevaluated items are not allowed ("));
  EXPECT_TRUE(e->message().ends_with(" were unexpected)"));
}

TEST(UnevaluatedCycles, ReferencesBackToTheSchemaCompileAndEnd) {
  struct Cycle {
    Draft draft;
    std::string_view schema;
    std::string_view instance;
    bool valid;
  };
  const Cycle cycles[] = {
      {Draft::Draft202012, R"({"$ref": "#", "unevaluatedProperties": false})", R"({"a": 1})",
       false},
      {Draft::Draft202012, R"({"$ref": "#", "unevaluatedProperties": false})", "{}", true},
      {Draft::Draft202012, R"({"$ref": "#", "unevaluatedItems": false})", "[1]", false},
      {Draft::Draft202012, R"({"$ref": "#", "unevaluatedItems": false, "prefixItems": [{}]})",
       "[[1]]", true},
      {Draft::Draft202012,
       R"({"$defs": {"a": {"$ref": "#/$defs/b", "properties": {"x": true}},
                     "b": {"$ref": "#/$defs/a", "unevaluatedProperties": false}},
           "$ref": "#/$defs/b"})",
       R"({"x": 1})", true},
      {Draft::Draft202012,
       R"({"allOf": [{"$ref": "#"}], "anyOf": [{"$ref": "#"}], "properties": {"p": {"$ref": "#"}},
           "unevaluatedProperties": false})",
       R"({"p": {"p": {}}})", true},
      {Draft::Draft202012,
       R"({"allOf": [{"$ref": "#"}], "properties": {"p": {"$ref": "#"}},
           "unevaluatedProperties": false})",
       R"({"p": {"q": {}}})", false},
      {Draft::Draft202012, R"({"$id": "http://example.com/d", "$dynamicAnchor": "m",
           "$dynamicRef": "#m", "unevaluatedItems": false, "unevaluatedProperties": false})",
       "[1]", false},
      {Draft::Draft201909, R"({"$recursiveAnchor": true, "$recursiveRef": "#",
           "unevaluatedProperties": false, "unevaluatedItems": false})",
       R"({"a": 1})", false},
      {Draft::Draft201909, R"({"$recursiveAnchor": true, "$recursiveRef": "#",
           "properties": {"a": true}, "unevaluatedProperties": false})",
       R"({"a": 1})", true},
  };
  for (const Cycle& c : cycles) {
    SCOPED_TRACE(c.schema);
    CompiledValidator v = compile_ok(c.schema, with_draft(c.draft));
    if (!v.root.inner()) continue;
    EXPECT_EQ(agreed_validity(v, c.instance), c.valid);
  }
}

TEST(UnevaluatedCycles, DeepInstancesThroughARecursiveSchema) {
  CompiledValidator v = compile_ok(
      R"({"properties": {"n": {"$ref": "#"}}, "unevaluatedProperties": false})");
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += R"({"n": )";
  deep += "{}";
  for (int i = 0; i < 120; ++i) deep += "}";
  EXPECT_TRUE(agreed_validity(v, deep));
}

// Each level refers twice to the next: a target reached along 2^n paths is built once (and
// walked once per instance).
std::string diamond_schema(int levels, std::string_view keyword) {
  std::string defs;
  for (int i = 0; i < levels; ++i) {
    const std::string next = "#/$defs/d" + std::to_string(i + 1);
    defs += "\"d" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"" + next +
            "\"}, {\"$ref\": \"" + next + "\"}]}, ";
  }
  defs += "\"d" + std::to_string(levels) + "\": {\"properties\": {\"a\": true}}";
  return "{\"$defs\": {" + defs + "}, \"$ref\": \"#/$defs/d0\", \"" + std::string(keyword) +
         "\": false}";
}

TEST(UnevaluatedCycles, SharedTargetsAreBuiltOnce) {
  for (std::string_view keyword : {"unevaluatedProperties", "unevaluatedItems"}) {
    SCOPED_TRACE(keyword);
    compile_ok(diamond_schema(60, keyword));
    // Validation through the branches themselves doubles per level, so the walk is checked on
    // a smaller diamond.
    CompiledValidator v = compile_ok(diamond_schema(8, keyword));
    if (!v.root.inner()) continue;
    const bool properties = keyword == "unevaluatedProperties";
    EXPECT_TRUE(agreed_validity(v, properties ? R"({"a": 1})" : "[]"));
    EXPECT_FALSE(agreed_validity(v, properties ? R"({"b": 1})" : "[1]"));
  }
}

}  // namespace
}  // namespace quorvela::tessaly
