// The map's keys and the validator's schema locations must be the same texts: every event a trace
// reports has a slot to count into. Each case compiles a schema, builds its map and traces a few
// instances chosen to reach every branch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "zembra/map.h"

namespace quorvela::zembra {
namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

struct Case {
  const char* name;
  Draft draft;
  const char* schema;
  std::vector<const char*> instances;
};

bool ignored(std::string_view location) {
  return location.find("/$dynamicRef/") != std::string_view::npos ||
         location.find("/$recursiveRef/") != std::string_view::npos;
}

TEST(TraceReach, EveryEventHasASlot) {
  const Case cases[] = {
      {"object keywords", Draft::Draft4,
       R"({"type": "object", "required": ["id"], "additionalProperties": false,
           "properties": {"id": {"type": "integer", "minimum": 1, "exclusiveMinimum": true},
                          "a/b": {"type": "string", "pattern": "^x", "maxLength": 3},
                          "tags": {"type": "array", "items": {"enum": ["p", "q"]},
                                   "uniqueItems": true}},
           "patternProperties": {"^z": {"type": "boolean"}},
           "dependencies": {"id": ["a/b"], "tags": {"minProperties": 2}}})",
       {R"({"id": 3, "a/b": "xy", "tags": ["p"], "zz": true})", R"({"id": 0, "tags": ["r", "r"]})",
        R"({"other": 1})", "5"}},
      {"references into definitions", Draft::Draft4,
       R"({"$ref": "#/definitions/Node",
           "definitions": {"Node": {"type": "object", "properties": {
             "value": {"type": "number"},
             "next": {"$ref": "#/definitions/Node"},
             "kids": {"type": "array", "items": {"$ref": "#/definitions/Node"}}}}}})",
       {R"({"value": 1, "next": {"value": "x"}, "kids": [{"value": 2}, 3]})", "null"}},
      {"combinators", Draft::Draft202012,
       R"({"anyOf": [{"type": "string"}, {"type": "integer", "multipleOf": 2}],
           "oneOf": [{"minLength": 2}],
           "allOf": [{"not": {"const": "no"}}, true],
           "if": {"type": "string"}, "then": {"maxLength": 5}, "else": {"minimum": 0}})",
       {R"("abc")", R"("no")", "4", "-3", "3.5", R"("toolong")"}},
      {"arrays", Draft::Draft202012,
       R"({"prefixItems": [{"type": "integer"}, {"type": "string"}],
           "items": {"type": "boolean"}, "contains": {"const": true},
           "minContains": 1, "maxContains": 2, "minItems": 0, "maxItems": 4})",
       {R"([1, "a", true])", R"(["x", 1, false, 3])", "[]", "{}"}},
      {"array items in draft 7", Draft::Draft7,
       R"({"items": [{"type": "integer"}, {"type": "string"}], "additionalItems": false})",
       {R"([1, "a"])", R"([1, "a", 2])", R"(["b"])"}},
      {"unevaluated and dependent keywords", Draft::Draft202012,
       R"({"properties": {"a": {"type": "integer"}},
           "dependentRequired": {"a": ["b"]}, "dependentSchemas": {"b": {"required": ["c"]}},
           "unevaluatedProperties": {"type": "string"},
           "propertyNames": {"maxLength": 2}})",
       {R"({"a": 1, "b": "x", "c": "y"})", R"({"a": "x", "b": 2, "long": 1})", "[]"}},
      {"type lists and enums", Draft::Draft202012,
       R"({"type": ["integer", "string", "null"], "enum": [1, "a", null, 2.5],
           "format": "date", "x-note": {"type": "string"}})",
       {"1", R"("a")", "null", "2.5", "true"}},
      {"local reference with siblings", Draft::Draft202012,
       R"({"$defs": {"S": {"type": "string"}}, "$ref": "#/$defs/S", "maxLength": 2})",
       {R"("ab")", R"("abc")", "1"}},
  };
  for (const Case& c : cases) {
    const json::Value schema = parse(c.schema);
    tessaly::ValidatorOptions options;
    options.set_draft(c.draft);
    auto compiled = tessaly::compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << c.name << ": " << compiled.error()->message();
    auto map = prepare_keyword_coverage_map(schema, c.draft, {}, {});
    ASSERT_TRUE(map.ok()) << c.name << ": " << map.error().message();
    std::size_t events = 0;
    for (const char* text : c.instances) {
      const json::Value instance = parse(text);
      tessaly::TraceContext context;
      tessaly::InstancePath root;
      std::vector<std::string> missing;
      compiled->root.trace(instance, root, [&](const tessaly::TraceEvent& e) {
        ++events;
        if (!ignored(e.location.text()) && map->find(e.location) == nullptr) {
          missing.emplace_back(e.location.text());
        }
      }, context);
      EXPECT_TRUE(missing.empty()) << c.name << ", instance " << text << ": no slot for "
                                   << ::testing::PrintToString(missing);
    }
    EXPECT_GT(events, 2 * c.instances.size()) << c.name;
    EXPECT_NE(map->find(Location::root()), nullptr) << c.name;
  }
}

// "not" reports at its own location both its subschema's outcome and its own, so whichever slot
// the map puts there (the keyword over {}, the subschema over anything else) is covered by any
// traced value.
TEST(TraceReach, NotSlotIsCoveredByAnyValue) {
  for (const char* text : {R"({"not": {"description": "d"}})", R"({"not": {}})",
                           R"({"not": false})", R"({"not": {"type": "string"}})"}) {
    const json::Value schema = parse(text);
    tessaly::ValidatorOptions options;
    options.set_draft(Draft::Draft202012);
    auto compiled = tessaly::compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << text;
    auto map = prepare_keyword_coverage_map(schema, Draft::Draft202012, {}, {});
    ASSERT_TRUE(map.ok()) << text;
    for (const char* value : {"1"}) {
      const json::Value instance = parse(value);
      tessaly::TraceContext context;
      tessaly::InstancePath root;
      compiled->root.trace(instance, root, [&](const tessaly::TraceEvent& e) {
        KeywordSlot* slot = map->find(e.location);
        ASSERT_NE(slot, nullptr) << e.location.text();
        if (e.outcome == tessaly::TraceOutcome::Satisfied) ++slot->valid;
        if (e.outcome == tessaly::TraceOutcome::Violated) ++slot->invalid;
      }, context);
    }
    const KeywordSlot* not_slot = map->find("/not");
    ASSERT_NE(not_slot, nullptr) << text;
    EXPECT_TRUE(slot_is_covered(*not_slot)) << text;
  }
}

}  // namespace
}  // namespace quorvela::zembra
