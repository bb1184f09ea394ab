#include "zembra/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "test_util.h"
#include "tessaly/options.h"

namespace quorvela::zembra {
namespace {

using testing::parse;
using testing::print;
using testing::SlotTable;
using testing::table_of;

SlotTable build(std::string_view schema, Draft draft = Draft::Draft202012) {
  const json::Value s = parse(schema);
  auto map = prepare_keyword_coverage_map(s, draft, {}, {});
  EXPECT_TRUE(map.ok()) << schema << ": " << map.error().message();
  return map.ok() ? table_of(*map) : SlotTable{};
}

struct MapCase {
  const char* schema;
  SlotTable expected;
  Draft draft = Draft::Draft202012;
};

constexpr int K = 0, M = 1, E = 2, S = 3;

TEST(BuildKeywordCoverageMap, WholeMaps) {
  const MapCase cases[] = {
      {"true", {{"", {S, 1}}}},
      {"{}", {{"", {S, 1}}}},
      {"false", {{"", {S, 2}}}},
      {R"({"type": "string"})", {{"/type", {K, 0}}, {"", {S, 0}}}},
      {R"({"type": ["null", "boolean", "integer", "number", "string", "array", "object"]})",
       {{"/type", {K, 1}}, {"/type/0", {M, 1}}, {"/type/1", {M, 1}}, {"/type/2", {M, 1}},
        {"/type/3", {M, 1}}, {"/type/4", {M, 1}}, {"/type/5", {M, 1}}, {"/type/6", {M, 1}},
        {"", {S, 0}}}},
      {R"({"type": ["null", "boolean", "number", "string", "array", "object"]})",
       {{"/type", {K, 0}}, {"/type/0", {M, 1}}, {"/type/1", {M, 1}}, {"/type/2", {M, 1}},
        {"/type/3", {M, 1}}, {"/type/4", {M, 1}}, {"/type/5", {M, 1}}, {"", {S, 0}}}},
      {R"({"enum": ["a", "b"]})",
       {{"/enum", {K, 0}}, {"/enum/0", {M, 1}}, {"/enum/1", {M, 1}}, {"", {S, 0}}}},
      {R"({"enum": "a"})", {{"/enum", {K, 0}}, {"", {S, 0}}}},
      {R"({"properties": {"a/b": {}, "~x": {"type": "string"}}})",
       {{"/properties/a~1b", {S, 1}}, {"/properties/~0x/type", {K, 0}},
        {"/properties/~0x", {S, 0}}, {"/properties", {K, 0}}, {"", {S, 0}}}},
      {R"({"properties": {"a/b": {}}})",
       {{"/properties/a~1b", {S, 1}}, {"/properties", {K, 1}}, {"", {S, 0}}}},
      {R"({"properties": []})", {{"/properties", {K, 0}}, {"", {S, 0}}}},
      {R"({"additionalProperties": false})", {{"/additionalProperties", {S, 2}}, {"", {S, 0}}}},
      {R"({"additionalProperties": true})", {{"/additionalProperties", {K, 1}}, {"", {S, 1}}}},
      {R"({"additionalProperties": {"description": "d"}})",
       {{"/additionalProperties", {S, 1}}, {"", {S, 1}}}},
      {R"({"additionalProperties": {"type": "string"}})",
       {{"/additionalProperties/type", {K, 0}}, {"/additionalProperties", {S, 0}},
        {"", {S, 0}}}},
      {R"({"not": {}})", {{"/not", {K, 2}}, {"", {S, 2}}}},
      {R"({"not": true})", {{"/not", {K, 2}}, {"", {S, 2}}}},
      // The slot at a "not" location counts the keyword's own outcome, the opposite of its
      // subschema's: an always-true subschema can never be satisfied there, a false one always.
      {R"({"not": {"description": "d", "items": true}})",
       {{"/not/items", {S, 1}}, {"/not", {S, 2}}, {"", {S, 2}}}},
      {R"({"not": false})", {{"/not", {S, 1}}, {"", {S, 1}}}},
      {R"({"not": {"type": "string"}})",
       {{"/not/type", {K, 0}}, {"/not", {S, 0}}, {"", {S, 0}}}},
      {R"({"items": [{}, {"type": "string"}]})",
       {{"/items/0", {S, 1}}, {"/items/1/type", {K, 0}}, {"/items/1", {S, 0}},
        {"/items", {K, 0}}, {"", {S, 0}}}},
      {R"({"items": {"type": "string"}})",
       {{"/items/type", {K, 0}}, {"/items", {S, 0}}, {"", {S, 0}}}},
      {R"({"prefixItems": 3})", {{"/prefixItems", {K, 0}}, {"", {S, 0}}}},
      {R"({"anyOf": [{"type": "string"}, {"type": "integer"}]})",
       {{"/anyOf/0/type", {K, 0}}, {"/anyOf/0", {S, 0}}, {"/anyOf/1/type", {K, 0}},
        {"/anyOf/1", {S, 0}}, {"/anyOf", {K, 0}}, {"", {S, 0}}}},
      {R"({"anyOf": "x"})", {{"/anyOf", {K, 0}}, {"", {S, 0}}}},
      {R"({"allOf": []})", {{"/allOf", {K, 1}}, {"", {S, 1}}}},
      {R"({"allOf": [{"type": "string"}]})",
       {{"/allOf/0/type", {K, 0}}, {"/allOf/0", {S, 0}}, {"/allOf", {K, 1}}, {"", {S, 0}}}},
      {R"({"oneOf": [true, false]})",
       {{"/oneOf/0", {S, 1}}, {"/oneOf/1", {S, 2}}, {"/oneOf", {K, 0}}, {"", {S, 1}}}},
      {R"({"required": ["a", "b"]})",
       {{"/required", {K, 0}}, {"/required/0", {M, 0}}, {"/required/1", {M, 0}}, {"", {S, 0}}}},
      {R"({"dependencies": {"a": ["b"], "c": {"type": "string"}}})",
       {{"/dependencies/a/0", {M, 0}}, {"/dependencies/a", {M, 0}},
        {"/dependencies/c/type", {K, 0}}, {"/dependencies/c", {S, 0}},
        {"/dependencies", {K, 0}}, {"", {S, 0}}}},
      {R"({"example": {"type": "x"}, "default": 1, "title": "t", "x-y": {"type": "x"},
           "$defs": {"A": {"type": "string"}}})",
       {{"/example", {E, 0}}, {"/default", {E, 0}}, {"", {S, 1}}}},
      // contentSchema makes no slot, but it is no annotation to the satisfiability checks.
      {R"({"contentSchema": {"type": "string"}})", {{"", {S, 0}}}},
      {R"({"if": {}, "then": {"type": "string"}, "propertyNames": {"maxLength": 3}})",
       {{"/if", {S, 1}}, {"/then/type", {K, 0}}, {"/then", {S, 0}},
        {"/propertyNames/maxLength", {K, 0}}, {"/propertyNames", {S, 0}}, {"", {S, 0}}}},
      {R"({"nullable": true, "x-nullable": false})",
       {{"/nullable", {K, 1}}, {"/x-nullable", {K, 0}}, {"", {S, 1}}}},
      {R"({"uniqueItems": false, "exclusiveMinimum": true, "exclusiveMaximum": 3})",
       {{"/uniqueItems", {K, 1}}, {"/exclusiveMinimum", {K, 0}}, {"/exclusiveMaximum", {K, 0}},
        {"", {S, 0}}}},
      {R"({"format": "binary", "minimum": 1})",
       {{"/format", {K, 1}}, {"/minimum", {K, 0}}, {"", {S, 0}}}},
      {R"({"format": "date"})", {{"/format", {K, 0}}, {"", {S, 0}}}},
      {R"({"pattern": ".*"})", {{"/pattern", {K, 1}}, {"", {S, 0}}}},
      {R"({"pattern": "a^"})", {{"/pattern", {K, 2}}, {"", {S, 0}}}},
      {R"({"pattern": "^a"})", {{"/pattern", {K, 0}}, {"", {S, 0}}}},
      {R"({"pattern": 3})", {{"/pattern", {K, 0}}, {"", {S, 0}}}},
      {R"({"$ref": "#/definitions/A", "type": "string", "definitions": {"A": {"type": "string"}}})",
       {{"/$ref", {K, 0}}, {"/definitions/A/type", {K, 0}}, {"/definitions/A", {S, 0}},
        {"", {S, 0}}},
       Draft::Draft4},
      {R"({"$ref": "#/definitions/A", "type": "string", "definitions": {"A": {"type": "string"}}})",
       {{"/$ref", {K, 0}}, {"/definitions/A/type", {K, 0}}, {"/definitions/A", {S, 0}},
        {"/type", {K, 0}}, {"", {S, 0}}},
       Draft::Draft202012},
      {R"({"$ref": 7})", {{"/$ref", {K, 0}}, {"", {S, 0}}}},
  };
  for (const MapCase& c : cases) {
    const SlotTable got = build(c.schema, c.draft);
    EXPECT_EQ(got, c.expected) << c.schema << "\ngot:\n" << print(got) << "expected:\n"
                               << print(c.expected);
  }
}

// A format the caller registers, accepting every string.
class AnyStringFormat final : public tessaly::CustomFormat {
 public:
  bool check(json::ValueRef) const override { return true; }
  bool applies(json::ValueRef value) const override { return value.is_string(); }
};

// The setups a map is built for: none (the builder cannot tell what compiles), formats asserting
// with the validator's own names only, with the caller's formats too (as the OpenAPI dialect
// compiles them), and the validator's defaults (from 2019-09 on a format only annotates).
enum class MapSetup { None, Asserting, CallerFormats, Defaults };

const tessaly::ValidatorOptions* options_for(MapSetup setup) {
  static const tessaly::ValidatorOptions caller = [] {
    tessaly::ValidatorOptions o;
    o.set_validate_formats(true);
    o.add_custom_format("binary", std::make_shared<AnyStringFormat>());
    o.add_custom_format("int32", std::make_shared<AnyStringFormat>());
    return o;
  }();
  static const tessaly::ValidatorOptions asserting = [] {
    tessaly::ValidatorOptions o;
    o.set_validate_formats(true);
    return o;
  }();
  static const tessaly::ValidatorOptions defaults;
  switch (setup) {
    case MapSetup::None: return nullptr;
    case MapSetup::Asserting: return &asserting;
    case MapSetup::CallerFormats: return &caller;
    case MapSetup::Defaults: return &defaults;
  }
  return nullptr;
}

// A slot stands only where the validator compiles something that reports, with the side its
// reports allow: no "format" slot for a name that compiles to nothing, side 1 where a keyword only
// annotates.
TEST(BuildKeywordCoverageMap, FormatAndContentSlots) {
  struct Row {
    const char* schema;
    Draft draft;
    MapSetup setup;
    SlotTable expected;
  };
  const Row rows[] = {
      {R"({"format": "float"})", Draft::Draft4, MapSetup::Asserting, {{"", {S, 0}}}},
      {R"({"format": "password"})", Draft::Draft202012, MapSetup::CallerFormats, {{"", {S, 0}}}},
      {R"({"format": "date-time"})", Draft::Draft4, MapSetup::Asserting,
       {{"/format", {K, 0}}, {"", {S, 0}}}},
      // A built-in name counts from its first draft on.
      {R"({"format": "uuid"})", Draft::Draft4, MapSetup::Asserting, {{"", {S, 0}}}},
      {R"({"format": "uuid"})", Draft::Draft202012, MapSetup::Asserting,
       {{"/format", {K, 0}}, {"", {S, 0}}}},
      {R"({"format": "int32"})", Draft::Draft4, MapSetup::Asserting, {{"", {S, 0}}}},
      {R"({"format": "int32"})", Draft::Draft4, MapSetup::CallerFormats,
       {{"/format", {K, 0}}, {"", {S, 0}}}},
      {R"({"format": "binary"})", Draft::Draft202012, MapSetup::CallerFormats,
       {{"/format", {K, 1}}, {"", {S, 0}}}},
      {R"({"format": "float"})", Draft::Draft202012, MapSetup::Defaults,
       {{"/format", {K, 1}}, {"", {S, 0}}}},
      {R"({"format": "float"})", Draft::Draft4, MapSetup::Defaults, {{"", {S, 0}}}},
      {R"({"format": "date"})", Draft::Draft202012, MapSetup::Defaults,
       {{"/format", {K, 1}}, {"", {S, 0}}}},
      {R"({"format": 5})", Draft::Draft4, MapSetup::Asserting,
       {{"/format", {K, 0}}, {"", {S, 0}}}},
      // Without the options every name is taken to be checked.
      {R"({"format": "float"})", Draft::Draft4, MapSetup::None,
       {{"/format", {K, 0}}, {"", {S, 0}}}},
      {R"({"format": "byte"})", Draft::Draft202012, MapSetup::None,
       {{"/format", {K, 1}}, {"", {S, 0}}}},
      {R"({"contentMediaType": "application/json", "contentEncoding": "base64",
           "contentSchema": {"type": "object"}})",
       Draft::Draft202012, MapSetup::None,
       {{"/contentMediaType", {K, 1}}, {"/contentEncoding", {K, 1}},
        {"/contentSchema", {K, 1}}, {"", {S, 0}}}},
      {R"({"contentEncoding": "base64", "contentSchema": {"type": "object"}})",
       Draft::Draft202012, MapSetup::None, {{"/contentEncoding", {K, 1}}, {"", {S, 0}}}},
      {R"({"contentMediaType": 5, "contentEncoding": []})", Draft::Draft202012, MapSetup::None,
       {{"", {S, 0}}}},
      {R"({"contentMediaType": "application/json", "contentSchema": {"type": "object"}})",
       Draft::Draft4, MapSetup::None, {{"", {S, 0}}}},
      {R"({"contentMediaType": "application/json", "contentSchema": {"type": "object"}})",
       Draft::Draft7, MapSetup::None, {{"/contentMediaType", {K, 0}}, {"", {S, 0}}}},
  };
  for (const Row& r : rows) {
    const json::Value schema = parse(r.schema);
    auto map = prepare_keyword_coverage_map(schema, r.draft, {}, {}, options_for(r.setup));
    ASSERT_TRUE(map.ok()) << r.schema;
    const SlotTable got = table_of(*map);
    EXPECT_EQ(got, r.expected) << r.schema << " (draft " << static_cast<int>(r.draft)
                               << ", setup " << static_cast<int>(r.setup) << ")\ngot:\n"
                               << print(got) << "expected:\n" << print(r.expected);
  }
}

TEST(BuildKeywordCoverageMap, MinimumCountsOfZero) {
  struct Row {
    const char* value;
    int side;
  };
  for (const Row& r : std::initializer_list<Row>{
           {"0", 1}, {"0.0", 0}, {"-0", 0}, {"0e0", 0}, {"1", 0}, {"\"0\"", 0}}) {
    for (const char* kw : {"minLength", "minItems", "minProperties"}) {
      const std::string schema = std::string("{\"") + kw + "\": " + r.value + "}";
      const SlotTable got = build(schema);
      const auto it = got.find(std::string("/") + kw);
      ASSERT_NE(it, got.end()) << schema;
      EXPECT_EQ(it->second, std::make_pair(K, r.side)) << schema;
    }
  }
}

TEST(BuildKeywordCoverageMap, ReferencesWalkEachTargetOnce) {
  const SlotTable got = build(R"({
    "properties": {
      "a": {"$ref": "#/definitions/A"},
      "b": {"$ref": "#/definitions/A"},
      "self": {"$ref": "#/definitions/Self"},
      "any": {"$ref": "#/definitions/Any"},
      "none": {"$ref": "#/definitions/None"}
    },
    "definitions": {
      "A": {"type": "integer"},
      "Self": {"items": {"$ref": "#/definitions/Self"}},
      "Any": {"description": "anything"},
      "None": false
    }})");
  const SlotTable expected = {
      {"/properties/a/$ref", {K, 0}},     {"/properties/a", {S, 0}},
      {"/properties/b/$ref", {K, 0}},     {"/properties/b", {S, 0}},
      {"/definitions/A/type", {K, 0}},    {"/definitions/A", {S, 0}},
      {"/properties/self/$ref", {K, 0}},  {"/properties/self", {S, 0}},
      {"/definitions/Self/items/$ref", {K, 0}}, {"/definitions/Self/items", {S, 0}},
      {"/definitions/Self", {S, 0}},      {"/properties/any/$ref", {K, 1}},
      {"/properties/any", {S, 0}},        {"/definitions/Any", {S, 1}},
      {"/properties/none/$ref", {K, 2}},  {"/properties/none", {S, 0}},
      {"/definitions/None", {S, 2}},      {"/properties", {K, 0}},
      {"", {S, 0}},
  };
  EXPECT_EQ(got, expected) << print(got);
}

TEST(BuildKeywordCoverageMap, RootReferenceAndEscapedTargets) {
  EXPECT_EQ(build(R"({"items": {"$ref": "#"}})"),
            (SlotTable{{"/items/$ref", {K, 0}}, {"/items", {S, 0}}, {"", {S, 0}}}));
  // The target is keyed by the decoded pointer text.
  EXPECT_EQ(build(R"({"$ref": "#/$defs/a%20b~1c", "$defs": {"a b/c": {"type": "string"}}})"),
            (SlotTable{{"/$ref", {K, 0}},
                       {"/$defs/a b~1c/type", {K, 0}},
                       {"/$defs/a b~1c", {S, 0}},
                       {"", {S, 0}}}));
}

// A "$dynamicRef" walks every target the compiler can give it, as a "$ref" walks its one: the
// static target (an anchor, dynamic or plain, or a pointer) and each dynamic anchor of that name
// that a scope can put outermost. A reference that leads nowhere keeps its own slot alone (the
// compiler refuses such a schema).
TEST(BuildKeywordCoverageMap, DynamicReferencesWalkEveryTarget) {
  struct Row {
    const char* schema;
    std::vector<std::string> walked;
    std::vector<std::string> not_walked;
  };
  const Row rows[] = {
      {R"({"items": {"$dynamicRef": "#T"},
           "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}})",
       {"/items/$dynamicRef", "/$defs/T/type", "/$defs/T"}, {}},
      {R"({"items": {"$dynamicRef": "#/$defs/T"}, "$defs": {"T": {"maximum": 3}}})",
       {"/$defs/T/maximum"}, {}},
      {R"({"items": {"$dynamicRef": "#T"}, "$defs": {"T": {"$anchor": "T", "minimum": 1}}})",
       {"/$defs/T/minimum"}, {}},
      // A name declared twice in one resource names the declaration the resource keeps.
      {R"({"allOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/Q"}], "$defs": {
           "P": {"items": {"$dynamicRef": "#T"},
                 "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}},
           "Q": {"$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}}}})",
       {"/$defs/Q/$defs/T/type"}, {"/$defs/P/$defs/T/type"}},
      // The root's own anchor, which every scope puts first: an embedded resource's anchor of
      // the same name is never a target.
      {R"({"$id": "https://x.test/list", "$ref": "#/$defs/page", "$defs": {
           "item": {"$dynamicAnchor": "T", "type": "integer"},
           "page": {"$id": "page", "items": {"$dynamicRef": "#T"},
                    "$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}}}})",
       {"/$defs/page/items/$dynamicRef", "/$defs/item/type"}, {"/$defs/page/$defs/T/type"}},
      // The tree that reaches itself: its root is walked once.
      {R"({"$dynamicAnchor": "node", "properties": {"kids": {"items": {"$dynamicRef": "#node"}}}})",
       {"/properties/kids/items/$dynamicRef", ""}, {}},
      {R"({"items": {"$dynamicRef": "#nowhere"}, "$defs": {"T": {"type": "integer"}}})",
       {"/items/$dynamicRef"}, {"/$defs/T/type"}},
  };
  for (const Row& r : rows) {
    const SlotTable got = build(r.schema);
    for (const std::string& at : r.walked) {
      EXPECT_TRUE(got.contains(at)) << r.schema << " lacks " << at << "\n" << print(got);
    }
    for (const std::string& at : r.not_walked) {
      EXPECT_FALSE(got.contains(at)) << r.schema << " holds " << at << "\n" << print(got);
    }
  }
}

TEST(BuildKeywordCoverageMap, ReferenceFailures) {
  struct Row {
    const char* schema;
    MapBuildErrorKind kind;
    const char* message;
  };
  const Row rows[] = {
      {R"({"$ref": "#/definitions/Missing"})", MapBuildErrorKind::FailedToResolve,
       "Failed to resolve /definitions/Missing"},
      {R"({"$ref": "#anchor", "$defs": {"a": {"$anchor": "anchor"}}})",
       MapBuildErrorKind::FailedToResolve, "Failed to resolve anchor"},
      {R"({"$ref": "other.json#/a"})", MapBuildErrorKind::FailedToResolve,
       "Failed to resolve other.json#/a"},
      {R"({"items": {"$ref": "#/%FF"}})", MapBuildErrorKind::InvalidPercentEncoding,
       "Invalid percent encoding: invalid utf-8 sequence starting at byte 1"},
  };
  for (const Row& r : rows) {
    const json::Value s = parse(r.schema);
    auto map = prepare_keyword_coverage_map(s, Draft::Draft202012, {}, {});
    ASSERT_FALSE(map.ok()) << r.schema;
    EXPECT_EQ(map.error().kind, r.kind) << r.schema;
    EXPECT_EQ(map.error().message(), r.message) << r.schema;
  }
}

// A chain of references far deeper than any call stack could follow recursively.
TEST(BuildKeywordCoverageMap, LongReferenceChain) {
  std::string doc = R"({"$ref": "#/definitions/D0", "definitions": {)";
  constexpr int kChain = 20000;
  for (int i = 0; i < kChain; ++i) {
    if (i) doc += ",";
    doc += "\"D" + std::to_string(i) + "\": {\"$ref\": \"#/definitions/D" +
           std::to_string(i + 1) + "\"}";
  }
  doc += ", \"D" + std::to_string(kChain) + "\": {}}}";
  const json::Value s = parse(doc);
  auto map = prepare_keyword_coverage_map(s, Draft::Draft4, {}, {});
  ASSERT_TRUE(map.ok()) << map.error().message();
  // The root, and for every link its "$ref" slot and its schema slot; the last target is empty.
  EXPECT_EQ(map->size(), 3u + 2u * kChain);
  const KeywordSlot* last = map->find("/definitions/D" + std::to_string(kChain));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->side, 1);
  // Every link leads to the empty schema at the end, however far away.
  EXPECT_EQ(map->find("/$ref")->side, 1);
  EXPECT_EQ(map->find("/definitions/D0/$ref")->side, 1);
  EXPECT_EQ(map->find("/definitions/D" + std::to_string(kChain - 1) + "/$ref")->side, 1);
}

TEST(PrepareKeywordCoverageMap, PreMarksSurviveAndUnsupportedReplaces) {
  const json::Value s = parse(R"({"type": "string", "pattern": "(", "maxLength": 3})");
  const PreMark marks[] = {
      {Location::from_text("/type"),
       KeywordSlot::make(SlotKind::Keyword, ImpossibleSide::InvalidImpossible)},
      {Location::from_text("/elsewhere"), KeywordSlot::make(SlotKind::Schema, 0)},
  };
  const Location bad_patterns[] = {Location::from_text("/pattern")};
  auto map = prepare_keyword_coverage_map(s, Draft::Draft4, marks, bad_patterns);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(table_of(*map), (SlotTable{{"/type", {K, 1}},
                                       {"/elsewhere", {S, 0}},
                                       {"/pattern", {4, 0}},
                                       {"/maxLength", {K, 0}},
                                       {"", {S, 0}}}));
  mark_untraceable_media_type(*map);
  for (const auto& e : map->entries()) {
    EXPECT_EQ(e.slot.kind, SlotKind::Unsupported) << e.location.text();
    EXPECT_EQ(unsupported_reason_text(e.slot.unsupported_reason()), "untraceable_media_type");
  }
  EXPECT_EQ(map->size(), 5u);
}

TEST(KeywordCoverageMap, InsertPutFind) {
  KeywordCoverageMap map;
  EXPECT_EQ(map.find(Location::root()), nullptr);
  EXPECT_EQ(map.find("/a"), nullptr);
  const Location a = Location::from_text("/a");
  EXPECT_TRUE(insert_slot(map, a, SlotKind::Keyword, 1));
  EXPECT_FALSE(insert_slot(map, Location::from_text("/a"), SlotKind::Schema, 2));
  ASSERT_NE(map.find(a), nullptr);
  EXPECT_EQ(map.find(a)->kind, SlotKind::Keyword);
  EXPECT_EQ(map.find(a)->side, 1);
  map.find("/a")->valid = 5;
  const auto replaced =
      put_slot(map, Location::from_text("/a"),
               KeywordSlot::unsupported(UnsupportedReason::InvalidPattern));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->valid, 5u);
  EXPECT_EQ(map.find(a)->valid, 0u);
  EXPECT_EQ(map.find(a)->kind, SlotKind::Unsupported);
  EXPECT_FALSE(put_slot(map, Location::root(), KeywordSlot{}).has_value());
  EXPECT_EQ(map.size(), 2u);
  EXPECT_FALSE(map.complete());
  map.set_complete();
  EXPECT_TRUE(map.complete());
}

// Many keys through several growths: every key is found, by Location and by text, and absent
// keys are not.
TEST(KeywordCoverageMap, ManyKeys) {
  KeywordCoverageMap map;
  std::vector<Location> keys;
  for (int i = 0; i < 5000; ++i) {
    keys.push_back(tessaly::location_join_index(Location::from_text("/items"), i));
    ASSERT_TRUE(map.insert(keys.back(), SlotKind::Member, static_cast<std::uint8_t>(i % 3)));
  }
  map.reserve(20000);
  for (int i = 0; i < 5000; ++i) {
    const KeywordSlot* slot = map.find(Location::from_text(keys[i].text()));
    ASSERT_NE(slot, nullptr) << i;
    EXPECT_EQ(slot->side, i % 3);
    EXPECT_EQ(map.find(keys[i].text()), slot);
  }
  EXPECT_EQ(map.find_child(Location::from_text("/items"), 4999), map.find(keys[4999]));
  EXPECT_EQ(map.find_child(Location::from_text("/items"), "17"), map.find(keys[17]));
  EXPECT_EQ(map.find_child(Location::from_text("/items"), 5000), nullptr);
  EXPECT_EQ(map.find_child(Location::from_text(std::string(600, 'x')), 1), nullptr);
  EXPECT_EQ(map.find("/items/5000"), nullptr);
  EXPECT_EQ(map.find("/items"), nullptr);
  EXPECT_EQ(map.size(), 5000u);
}

TEST(SlotIsCovered, Rule) {
  struct Row {
    SlotKind kind;
    std::uint8_t side;
    std::uint64_t valid, invalid;
    bool covered;
  };
  const Row rows[] = {
      {SlotKind::Unsupported, 0, 5, 5, false}, {SlotKind::Example, 1, 1, 0, false},
      {SlotKind::Example, 1, 1, 1, true},      {SlotKind::Keyword, 0, 1, 0, false},
      {SlotKind::Keyword, 0, 1, 1, true},      {SlotKind::Member, 1, 1, 0, true},
      {SlotKind::Schema, 1, 0, 1, false},      {SlotKind::Keyword, 2, 0, 1, true},
      {SlotKind::Keyword, 2, 1, 0, false},
  };
  for (const Row& r : rows) {
    KeywordSlot s = KeywordSlot::make(r.kind, r.side);
    s.valid = r.valid;
    s.invalid = r.invalid;
    EXPECT_EQ(slot_is_covered(s), r.covered)
        << static_cast<int>(r.kind) << "/" << int(r.side) << " " << r.valid << "," << r.invalid;
  }
  EXPECT_EQ(unsupported_reason_text(UnsupportedReason::InvalidPattern), "invalid_pattern");
}

TEST(PropagateImpossibleSides, Table) {
  struct Case {
    const char* name;
    // location, kind, side before
    std::vector<std::tuple<const char*, SlotKind, int>> slots;
    // location -> side after
    std::map<std::string, int> expected;
  };
  using K = SlotKind;
  const Case cases[] = {
      {"all keywords beneath can only be satisfied",
       {{"", K::Schema, 0}, {"/properties/a", K::Schema, 0}, {"/properties/a/type", K::Keyword, 1},
        {"/properties/a/format", K::Keyword, 1}},
       {{"", 1}, {"/properties/a", 1}}},
      {"one keyword with both sides keeps its ancestors",
       {{"", K::Schema, 0}, {"/properties/a", K::Schema, 0}, {"/properties/a/type", K::Keyword, 1},
        {"/properties/b", K::Schema, 0}, {"/properties/b/maxLength", K::Keyword, 0}},
       {{"", 0}, {"/properties/a", 1}, {"/properties/b", 0}}},
      {"members, examples and unsupported slots do not count",
       {{"", K::Schema, 0}, {"/enum", K::Keyword, 1}, {"/enum/0", K::Member, 0},
        {"/example", K::Example, 0}, {"/pattern", K::Unsupported, 0}},
       {{"", 1}}},
      {"no keyword beneath: unchanged",
       {{"", K::Schema, 0}, {"/enum/0", K::Member, 1}}, {{"", 0}}},
      {"a not over an always-true subschema can only be violated",
       {{"", K::Schema, 0}, {"/not", K::Keyword, 0}, {"/not/type", K::Keyword, 1}},
       {{"/not", 2}, {"", 0}}},
      {"a property named not is a schema",
       {{"/properties/not", K::Schema, 0}, {"/properties/not/type", K::Keyword, 1}},
       {{"/properties/not", 1}}},
      {"a raised keyword counts upwards",
       {{"", K::Schema, 0}, {"/allOf", K::Keyword, 0}, {"/allOf/0", K::Schema, 0},
        {"/allOf/0/type", K::Keyword, 1}},
       {{"/allOf/0", 1}, {"/allOf", 1}, {"", 1}}},
      {"side 1 is never lowered",
       {{"", K::Schema, 0}, {"/allOf/0", K::Schema, 1}, {"/allOf/0/maxLength", K::Keyword, 0}},
       {{"/allOf/0", 1}, {"", 0}}},
      // A subschema that refuses every value has no keyword of its own, yet what holds it can
      // fail: a form body's closed object, whose "type" cannot fail, still refuses a member.
      {"a subschema that refuses every value keeps its ancestors; side 2 is never changed",
       {{"", K::Schema, 0}, {"/allOf", K::Keyword, 0}, {"/allOf/0", K::Schema, 2},
        {"/allOf/0/type", K::Keyword, 1}},
       {{"/allOf/0", 2}, {"/allOf", 0}, {"", 0}}},
      {"a closed object whose keywords cannot fail",
       {{"", K::Schema, 0}, {"/additionalProperties", K::Schema, 2}, {"/type", K::Keyword, 1},
        {"/properties", K::Keyword, 0}, {"/properties/a", K::Schema, 1},
        {"/properties/a/type", K::Keyword, 1}},
       {{"", 0}, {"/properties", 1}}},
      {"a false property keeps its keyword",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/properties", K::Keyword, 0},
        {"/properties/a/type", K::Keyword, 1}, {"/properties/b", K::Schema, 2}},
       {{"/properties", 0}, {"", 0}}},
      // The slot of a "not" is a Schema slot at its subschema's location: raised to 2, it refuses
      // every value, and its holder can fail; a `false` beneath it lets it hold.
      {"a not raised to 2 keeps its ancestors",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/not", K::Schema, 0},
        {"/not/type", K::Keyword, 1}},
       {{"/not", 2}, {"", 0}}},
      {"a false beneath a not keeps it from being raised",
       {{"", K::Schema, 0}, {"/not", K::Schema, 0}, {"/not/type", K::Keyword, 1},
        {"/not/additionalProperties", K::Schema, 2}},
       {{"/not", 0}, {"", 0}}},
      // A branch that refuses every value never makes its "anyOf" or "oneOf" fail: another
      // branch decides. A form's text field {"anyOf": [{"type": "string"}, false]} cannot fail.
      {"a false branch of an anyOf keeps nothing from being raised",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/properties", K::Keyword, 0},
        {"/properties/a", K::Schema, 0}, {"/properties/a/anyOf", K::Keyword, 0},
        {"/properties/a/anyOf/0", K::Schema, 0}, {"/properties/a/anyOf/0/type", K::Keyword, 1},
        {"/properties/a/anyOf/1", K::Schema, 2}},
       {{"/properties/a/anyOf", 1}, {"/properties/a", 1}, {"/properties", 1}, {"", 1},
        {"/properties/a/anyOf/1", 2}}},
      {"nor of a oneOf",
       {{"", K::Schema, 0}, {"/oneOf", K::Keyword, 0}, {"/oneOf/0", K::Schema, 2},
        {"/oneOf/1/type", K::Keyword, 1}},
       {{"/oneOf", 1}, {"", 1}}},
      {"a branch that can fail still keeps its keyword",
       {{"", K::Schema, 0}, {"/anyOf", K::Keyword, 0}, {"/anyOf/0", K::Schema, 2},
        {"/anyOf/1/maxLength", K::Keyword, 0}},
       {{"/anyOf", 0}, {"", 0}}},
      // Nothing else makes "anyOf": [false] good: the keyword has no keyword beneath, is never
      // raised, and keeps its holder.
      {"an anyOf of false alone",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/anyOf", K::Keyword, 0},
        {"/anyOf/0", K::Schema, 2}},
       {{"/anyOf", 0}, {"", 0}}},
      // The exception reads the holder's slot: a property named anyOf is a schema, and a false
      // deeper in a branch refuses for the branch, which can then fail.
      {"a property named anyOf is a schema",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/properties", K::Keyword, 0},
        {"/properties/anyOf", K::Schema, 0}, {"/properties/anyOf/type", K::Keyword, 1},
        {"/properties/anyOf/0", K::Schema, 2}},
       {{"/properties/anyOf", 0}, {"/properties", 0}, {"", 0}}},
      {"a false deeper in a branch keeps it",
       {{"", K::Schema, 0}, {"/anyOf", K::Keyword, 0}, {"/anyOf/0", K::Schema, 0},
        {"/anyOf/0/type", K::Keyword, 1}, {"/anyOf/0/additionalProperties", K::Schema, 2}},
       {{"/anyOf/0", 0}, {"/anyOf", 0}, {"", 0}}},
      {"without the keyword's slot a false branch counts",
       {{"", K::Schema, 0}, {"/type", K::Keyword, 1}, {"/anyOf/0", K::Schema, 2}},
       {{"", 0}}},
  };
  for (const Case& c : cases) {
    KeywordCoverageMap map;
    for (const auto& [location, kind, side] : c.slots) {
      map.put(Location::from_text(location), KeywordSlot::make(kind, static_cast<std::uint8_t>(side)));
    }
    propagate_impossible_sides(map);
    for (const auto& [location, side] : c.expected) {
      const KeywordSlot* slot = map.find(std::string_view(location));
      ASSERT_NE(slot, nullptr) << c.name << " " << location;
      EXPECT_EQ(slot->side, side) << c.name << " " << location;
    }
  }
}


// Whether the map holds a Keyword slot at `t` cut before its last "/" whose last segment is
// "anyOf" or "oneOf".
bool is_alternative_by_text(const KeywordCoverageMap& map, std::string_view t) {
  const std::size_t slash = t.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view up = t.substr(0, slash);
  const KeywordSlot* holder = map.find(up);
  if (holder == nullptr || holder->kind != SlotKind::Keyword) return false;
  const std::size_t before = up.rfind('/');
  const std::string_view segment = before == std::string_view::npos ? up : up.substr(before + 1);
  return segment == "anyOf" || segment == "oneOf";
}

// The sides by definition: a Keyword or Schema slot of side Neither is raised when every Keyword
// slot beneath it by text (the location, "/" and more; for the root every other location) has
// side 1, and there is one, and no Schema slot beneath it has side 2 but a branch of an "anyOf"
// or "oneOf" Keyword slot; longer locations are settled first.
std::vector<std::uint8_t> sides_by_definition(const KeywordCoverageMap& map) {
  const auto entries = map.entries();
  std::vector<std::uint8_t> sides;
  for (const auto& e : entries) sides.push_back(e.slot.side);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].location.size() > entries[b].location.size();
  });
  for (std::size_t i : order) {
    const std::string_view at = entries[i].location.text();
    const SlotKind kind = entries[i].slot.kind;
    if ((kind != SlotKind::Keyword && kind != SlotKind::Schema) || sides[i] != 0) continue;
    std::size_t keywords = 0, unraised = 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const std::string_view t = entries[j].location.text();
      const bool beneath = at.empty() ? j != i
                                      : t.size() > at.size() && t.starts_with(at) &&
                                            t[at.size()] == '/';
      if (!beneath) continue;
      if (entries[j].slot.kind == SlotKind::Schema && sides[j] == 2 &&
          !is_alternative_by_text(map, t)) {
        ++unraised;
      }
      if (entries[j].slot.kind != SlotKind::Keyword) continue;
      ++keywords;
      if (sides[j] != 1) ++unraised;
    }
    if (keywords == 0 || unraised > 0) continue;
    const std::size_t slash = at.rfind('/');
    bool is_not = slash != std::string_view::npos && at.substr(slash + 1) == "not";
    if (is_not) {
      const std::string_view up = at.substr(0, slash);
      const std::size_t before = up.rfind('/');
      is_not = !is_schema_map_keyword(before == std::string_view::npos ? up
                                                                       : up.substr(before + 1));
    }
    sides[i] = is_not ? 2 : 1;
  }
  return sides;
}

void expect_sides_by_definition(KeywordCoverageMap& map, const std::string& name) {
  const std::vector<std::uint8_t> expected = sides_by_definition(map);
  propagate_impossible_sides(map);
  const auto entries = map.entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].slot.side, expected[i]) << name << " at \"" << entries[i].location.text()
                                                 << "\"";
  }
}

// Maps put in any order (slots put before their ancestors, as pre-marks are), with absent
// intermediate locations, with and without the root, "not" as a keyword and as a property name,
// texts without a leading "/" and with empty segments.
TEST(PropagateImpossibleSides, EqualsTheDefinitionOnShuffledMaps) {
  const std::string_view segments[] = {"properties", "not",   "$ref", "a",          "0",
                                       "allOf",      "type",  "items", "",          "definitions",
                                       "anyOf",      "oneOf"};
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  const auto next = [&](std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<std::size_t>(seed % bound);
  };
  for (int round = 0; round < 3000; ++round) {
    // Each text extends an earlier one (or nothing) by one or two segments, so most have
    // ancestors among them; the map gets them in that order, backwards (as the builder puts
    // them) or shuffled.
    std::vector<std::string> texts;
    const std::size_t slots = 1 + next(24);
    for (std::size_t k = 0; k < slots; ++k) {
      std::string text = texts.empty() || next(4) == 0 ? "" : texts[next(texts.size())];
      if (next(8) != 0) {
        for (std::size_t d = 1 + next(2); d > 0; --d) {
          if (!text.empty() || next(12) != 0) text += '/';
          text += segments[next(std::size(segments))];
        }
      }
      texts.push_back(std::move(text));
    }
    const std::size_t arrangement = next(3);
    if (arrangement == 1) std::reverse(texts.begin(), texts.end());
    if (arrangement == 2) {
      for (std::size_t k = texts.size(); k > 1; --k) std::swap(texts[k - 1], texts[next(k)]);
    }
    KeywordCoverageMap map;
    for (const std::string& text : texts) {
      const auto kind = static_cast<SlotKind>(next(5));
      const auto side = static_cast<std::uint8_t>(next(4) == 0 ? next(3) : (next(2) ? 1 : 0));
      map.put(Location::from_text(text), KeywordSlot::make(kind, side));
    }
    expect_sides_by_definition(map, "round " + std::to_string(round));
  }
}

// Built maps, with walks replayed from earlier maps of the same sequence and slots put before
// the build, as a load makes them.
TEST(PropagateImpossibleSides, EqualsTheDefinitionOnBuiltMaps) {
  const char* roots[] = {
      R"({"properties": {"a": {"$ref": "#/definitions/A"}, "not": {"type": "string"}},
          "definitions": {"A": {"properties": {"b": {"$ref": "#/definitions/B"},
                                               "n": {"type": "integer", "not": {}}}},
                          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      R"({"allOf": [{"$ref": "#/definitions/B"}, {"not": {"type": "string"}}], "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "additionalProperties": true}}})",
      R"({"not": {"properties": {"x": {"format": "date"}}}, "anyOf": [true, {"enum": [1, 2]}]})",
  };
  const char* pre_marked[] = {"/properties/a/type", "/definitions/A/properties/n/type", "",
                              "/allOf/1/not/type", "/not/properties/x"};
  TargetWalks walks;
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* text : roots) {
      const json::Value root = parse(text);
      KeywordCoverageMap map;
      if (pass == 1) {
        for (const char* at : pre_marked) {
          map.put(Location::from_text(at),
                  KeywordSlot::make(at[0] == 0 ? SlotKind::Schema : SlotKind::Keyword, 1));
        }
      }
      VisitedTargets visited;
      walks.keep(root);
      ASSERT_TRUE(build_keyword_coverage_map(root, root, Draft::Draft202012, visited,
                                             Location::root(), map, nullptr, &walks));
      expect_sides_by_definition(map, text);
    }
  }
}
}  // namespace
}  // namespace quorvela::zembra

// ------------------------------------------------------------------------------ replayed walks

namespace quorvela::zembra {
namespace {

using testing::parse;

// The map's slots in the order it lists them, with kinds and sides, or the build's failure.
std::string listing(const json::Value& root, Draft draft, TargetWalks* walks) {
  KeywordCoverageMap map;
  VisitedTargets visited;
  if (walks) walks->keep(root);
  const BuildStatus s =
      build_keyword_coverage_map(root, root, draft, visited, Location::root(), map, nullptr, walks);
  std::string out = s ? "" : "error " + s.error().message() + "\n";
  for (const auto& e : map.entries()) {
    out += std::string(e.location.text()) + " " + std::to_string(static_cast<int>(e.slot.kind)) +
           "/" + std::to_string(e.slot.side) + "\n";
  }
  return out;
}

// One set of walks serves every root of a sequence: each map equals the one built alone, in
// order too, whatever the roots before it recorded.
TEST(TargetWalks, ReplayedMapsEqualMapsBuiltAlone) {
  const char* roots[] = {
      // A reaches B; B reaches A back; the second root reaches B first.
      R"({"properties": {"a": {"$ref": "#/definitions/A"}}, "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      R"({"allOf": [{"$ref": "#/definitions/B"}, {"$ref": "#/definitions/A"}], "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      // The same pointer with other content: its own walk.
      R"({"$ref": "#/definitions/A", "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "string"}}},
          "B": {"type": "array"}}})",
      // One target, a "not" through a reference whose target differs between the roots: the
      // side follows each root's own target.
      R"({"$ref": "#/definitions/N", "definitions": {
          "N": {"not": {"$ref": "#/definitions/T"}}, "T": {}}})",
      R"({"$ref": "#/definitions/N", "definitions": {
          "N": {"not": {"$ref": "#/definitions/T"}}, "T": {"type": "string"}}})",
      // A reference into a target's own subschema, and a target that refers to the root.
      R"({"properties": {"x": {"$ref": "#/definitions/A/properties/n"},
          "y": {"$ref": "#/definitions/A"}, "z": {"$ref": "#"}}, "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      // A target whose reference resolves in one root and not in the other.
      R"({"$ref": "#/definitions/R", "definitions": {"R": {"items": {"$ref": "#/definitions/X"}}}})",
      R"({"$ref": "#/definitions/R", "definitions": {"R": {"items": {"$ref": "#/definitions/X"}},
          "X": {"type": "string"}}})",
      // Failures met inside a recorded walk, first when recorded and again when replayed.
      R"({"$ref": "#/definitions/F", "definitions": {"F": {"items": {"$ref": "#/definitions/G"}}}})",
      R"({"$ref": "#/definitions/F", "definitions": {"F": {"items": {"$ref": "#/definitions/G"}}}})",
      R"({"$ref": "#/definitions/P", "definitions": {"P": {"items": {"$ref": "#/%FF"}}}})",
      R"({"$ref": "#/definitions/P", "definitions": {"P": {"items": {"$ref": "#/%FF"}}}})",
      // A target whose dynamic reference leads elsewhere in each root: to its own definition,
      // then to the declaration another component makes in the same resource.
      R"({"$ref": "#/$defs/P", "$defs": {"P": {"items": {"$dynamicRef": "#T"},
          "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}}}})",
      R"({"$ref": "#/$defs/P", "$defs": {"P": {"items": {"$dynamicRef": "#T"},
          "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}},
          "Q": {"$dynamicAnchor": "T", "maximum": 3}}})",
  };
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    TargetWalks walks;
    for (const char* text : roots) {
      const json::Value root = parse(text);
      EXPECT_EQ(listing(root, draft, &walks), listing(root, draft, nullptr)) << text;
    }
    EXPECT_GT(walks.size(), 0u);
  }
  // Walks recorded under one draft are not replayed into a build of another, where a target's
  // siblings of "$ref" count.
  {
    TargetWalks walks;
    const json::Value root = parse(R"({"$ref": "#/definitions/A", "definitions": {
        "A": {"$ref": "#/definitions/B", "type": "string"}, "B": {"maxLength": 3}}})");
    EXPECT_EQ(listing(root, Draft::Draft4, &walks), listing(root, Draft::Draft4, nullptr));
    EXPECT_EQ(listing(root, Draft::Draft202012, &walks), listing(root, Draft::Draft202012, nullptr));
    EXPECT_NE(listing(root, Draft::Draft4, nullptr), listing(root, Draft::Draft202012, nullptr));
  }
  // The second root's dynamic reference leads to that root's own declaration, so its replay
  // resolved it again.
  {
    TargetWalks walks;
    const std::string first = listing(parse(roots[12]), Draft::Draft202012, &walks);
    const std::string second = listing(parse(roots[13]), Draft::Draft202012, &walks);
    EXPECT_NE(first.find("/$defs/P/$defs/T/type"), std::string::npos) << first;
    EXPECT_NE(second.find("/$defs/Q/maximum"), std::string::npos) << second;
  }
  // The "not" slot really differs between the two roots above, so the replay did not copy it.
  TargetWalks walks;
  const std::string first = listing(parse(roots[3]), Draft::Draft4, &walks);
  const std::string second = listing(parse(roots[4]), Draft::Draft4, &walks);
  EXPECT_NE(first.find("/definitions/N/not 3/2"), std::string::npos) << first;
  EXPECT_NE(second.find("/definitions/N/not 3/0"), std::string::npos) << second;
}

// A build answers each pointer and each target's side once and reuses the answers: many targets
// (past any first table size), each reached twice from one replayed walk and again from the root,
// with pointers that share long prefixes, keep their own targets and sides.
TEST(TargetWalks, RepeatedReferencesKeepTheirOwnTargetsAndSides) {
  const char* bodies[] = {"{}", R"({"not": {}})", R"({"type": "string"})"};
  const char* sides[] = {"0/1", "0/2", "0/0"};
  constexpr int kTargets = 60;
  std::string wrapper = R"({"properties": {)";
  std::string defs;
  std::string root_refs;
  for (int i = 0; i < kTargets; ++i) {
    const std::string name = "D" + std::to_string(i);
    const std::string ref = R"({"$ref": "#/definitions/)" + name + R"("})";
    wrapper += (i ? ", " : "") + ("\"a" + std::to_string(i) + "\": " + ref) + ", \"b" +
               std::to_string(i) + "\": " + ref;
    defs += ", \"" + name + "\": " + bodies[i % 3];
    root_refs += ", \"r" + std::to_string(i) + "\": " + ref;
  }
  wrapper += "}}";
  const std::string text = R"({"properties": {"w": {"$ref": "#/definitions/W"})" + root_refs +
                           R"(}, "definitions": {"W": )" + wrapper + defs + "}}";
  const json::Value root = parse(text);
  TargetWalks walks;
  // Twice with the walks: recorded, then replayed into a second build.
  const std::string first = listing(root, Draft::Draft202012, &walks);
  const std::string replayed = listing(root, Draft::Draft202012, &walks);
  EXPECT_EQ(first, listing(root, Draft::Draft202012, nullptr));
  EXPECT_EQ(replayed, first);
  for (int i = 0; i < kTargets; ++i) {
    for (const std::string at : {"/definitions/W/properties/a" + std::to_string(i) + "/$ref",
                                 "/definitions/W/properties/b" + std::to_string(i) + "/$ref",
                                 "/properties/r" + std::to_string(i) + "/$ref"}) {
      EXPECT_NE(replayed.find(at + " " + sides[i % 3] + "\n"), std::string::npos) << at;
    }
  }
}

}  // namespace
}  // namespace quorvela::zembra
