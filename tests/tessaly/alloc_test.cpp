// The coverage engine's hot path allocates nothing: tracing a conforming value, and is_valid on
// one, make no operator new call on the calling thread. One row per family of keywords; a program
// of its own because it replaces the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/reader.h"
#include "support/alloc_counter.h"
#include "tessaly/fan_out_documents.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;

// A custom keyword that accepts everything: custom keywords take the same hot path.
class Always final : public CustomKeyword {
 public:
  bool is_valid(json::ValueRef) const override { return true; }
  BoxedError validate(json::ValueRef, const InstancePath&) const override { return nullptr; }
  ErrorIterator iter_errors(json::ValueRef, const InstancePath&) const override { return {}; }
  bool is_annotation() const override { return false; }
};

class AlwaysFactory final : public KeywordFactory {
 public:
  base::Result<std::unique_ptr<CustomKeyword>, BoxedError> create(
      json::ValueRef, json::ValueRef, const Location&, std::string_view) const override {
    return std::unique_ptr<CustomKeyword>(std::make_unique<Always>());
  }
};

constexpr std::string_view kValueKeywordsSchema = R"({
  "properties": {
    "id": {"pattern": "^ord_[0-9a-f]{8}$", "minLength": 12, "maxLength": 12},
    "code": {"pattern": "^(a|b|c)$"},
    "sku": {"pattern": "^SKU-"},
    "n": {"minimum": 1, "maximum": 1000, "multipleOf": 3, "exclusiveMaximum": 1e3},
    "price": {"exclusiveMinimum": 0, "multipleOf": 0.01, "maximum": 99.5, "minimum": -1},
    "big": {"minimum": 18446744073709551616, "multipleOf": 2.0},
    "tags": {"items": {"type": "string"}, "uniqueItems": true, "minItems": 1,
             "contains": {"const": "vip"}, "maxContains": 1},
    "pairs": {"items": [{"const": 1}, {"const": [1, 2]}]},
    "shipping": {"oneOf": [{"required": ["a"]}, {"required": ["b"]}], "not": {"const": {}}},
    "extra": {"patternProperties": {"^x-": {"minLength": 1}, "y.*z": {}},
              "minProperties": 1, "maxProperties": 3}
  }})";
constexpr std::string_view kValueKeywordsInstance = R"({
  "id": "ord_0a1b2c3d", "code": "b", "sku": "SKU-1", "n": 999, "price": 19.99,
  "big": 18446744073709551618, "tags": ["vip", "eu"], "pairs": [1, [1, 2], 3],
  "shipping": {"a": 1}, "extra": {"x-a": "1", "yaz": 2}})";

struct Row {
  std::string_view name;
  Draft draft;
  std::string_view schema;
  std::string_view instance;
  std::size_t min_events;  // the trace must report more events than this
  // is_valid is measured on this instance (the traced one when empty); false: not measured.
  std::string_view valid_instance = {};
  bool measure_is_valid = true;
  bool custom_keyword = false;                 // registers "x-ok" (AlwaysFactory)
  std::optional<PatternOptions> patterns = {};  // the options' default when none
  bool warm_up = false;  // one trace first: the regex engines make per-thread scratch space once
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // References in a cycle, a dynamic reference and a custom keyword. is_valid through a
      // reference cycle memoises its answer for objects and arrays (the memo is made on that
      // first use); a scalar takes no memo.
      {"references and custom keywords", Draft::Draft202012, R"({
          "$id": "http://example.com/s.json",
          "$defs": {"a": {"$ref": "#/$defs/b", "x-ok": true},
                    "b": {"$ref": "#/$defs/a", "$dynamicRef": "#/$defs/c"},
                    "c": true},
          "$ref": "#/$defs/a", "x-ok": 1})",
       R"({"k": [1, "two", null]})", 5, "12", true, true},
      {"type, conditional, required, dependent, prefix, content and unevaluated keywords",
       Draft::Draft202012, R"({
          "type": ["object", "null"],
          "required": ["a", "b"],
          "propertyNames": {"type": "string"},
          "dependentRequired": {"a": ["b"]},
          "dependentSchemas": {"b": {"required": ["a"]}},
          "if": {"required": ["c"]}, "then": {"type": "object"}, "else": {"required": ["a"]},
          "allOf": [{"properties": {"a": true}}],
          "unevaluatedProperties": {"type": ["integer", "array"]},
          "properties": {
            "b": {"prefixItems": [{"type": "integer"}, {"type": "string"}],
                  "unevaluatedItems": {"type": "boolean"},
                  "contentMediaType": "application/json"}
          }})",
       R"({"a": 1, "b": [1, "x", true], "d": 5})", 0},
      {"draft 4 bounds", Draft::Draft4,
       R"({"maximum": 5, "exclusiveMaximum": true, "minimum": -1.5,
           "exclusiveMinimum": true, "type": "integer"})",
       "3", 0},
      {"enum, anyOf, allOf, dependencies, additionalItems, additionalProperties", Draft::Draft7,
       R"({
          "properties": {
            "e": {"enum": ["a", "b"]},
            "m": {"enum": [1, "x", null]},
            "s": {"enum": ["a","b","c","d","e","f","g","h","i","j","k","l"]},
            "any": {"anyOf": [{"type": "string"}, {"type": "integer"}]},
            "all": {"allOf": [{"type": "integer"}, {"minimum": 0}]},
            "dep": {"dependencies": {"a": ["b"], "c": {"required": ["a"]}}},
            "arr": {"items": [{}, {}], "additionalItems": {"type": "integer"}},
            "pp": {"properties": {"a": {}}, "patternProperties": {"^x-": {}, "[0-9]$": {}},
                   "additionalProperties": {"type": "string"}},
            "req": {"properties": {"a": {}}, "required": ["a"], "additionalProperties": false}
          },
          "additionalProperties": false})",
       R"({
          "e": "b", "m": 1.0, "s": "k", "any": 3, "all": 2,
          "dep": {"a": 1, "b": 2, "c": 3},
          "arr": [1, "x", 3, 4],
          "pp": {"a": 1, "x-a": 2, "b9": 3, "z": "s"},
          "req": {"a": 1}})",
       30},
      {"number, string, array and combinator keywords (backtracking patterns)",
       Draft::Draft202012, kValueKeywordsSchema, kValueKeywordsInstance, 40, {}, false, false,
       PatternOptions::backtracking(), true},
      {"number, string, array and combinator keywords (automaton patterns)", Draft::Draft202012,
       kValueKeywordsSchema, kValueKeywordsInstance, 40, {}, false, false,
       PatternOptions::automaton(), true},
  };
  return kRows;
}

TEST(HotPath, ConformingValuesAllocateNothing) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    ValidatorOptions options;
    options.set_draft(row.draft);
    if (row.custom_keyword) {
      options.add_keyword_factory("x-ok", std::make_shared<AlwaysFactory>());
    }
    if (row.patterns) options.set_pattern_options(*row.patterns);
    json::Value schema = json::parse(row.schema).value();
    auto compiled = compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    json::Value instance = json::parse(row.instance).value();
    std::size_t events = 0;
    auto callback = [&](const TraceEvent&) { ++events; };
    if (row.warm_up) {
      ASSERT_TRUE(compiled->trace(instance, callback));
    }

    events = 0;
    allocations = 0;
    counting = true;
    const bool traced = compiled->trace(instance, callback);
    counting = false;
    EXPECT_TRUE(traced);
    EXPECT_GT(events, row.min_events);
    EXPECT_EQ(allocations, 0u) << "trace";

    if (!row.measure_is_valid) continue;
    json::Value valid_instance =
        row.valid_instance.empty() ? instance : json::parse(row.valid_instance).value();
    allocations = 0;
    counting = true;
    const bool valid = compiled->is_valid(valid_instance);
    counting = false;
    EXPECT_TRUE(valid);
    EXPECT_EQ(allocations, 0u) << "is_valid";
  }
}

// A trace that meets more than a million (target, instance) pairs keeps every one of them for the
// call, in a few bytes each: 60,000 items through 20 levels of fanning references, each level
// referred to from two bodies, are 1.2 million pairs kept (the item's own reference, the only one
// to its target, keeps none), and the items of an array lie side by side, so a target's verdicts
// about them share entries. When both references to each level lie in the level above, a level's
// pairs are met only while that level runs, and the table keeps none of them.
TEST(Bounds, AVerdictTableKeepsEveryPairInAFewBytes) {
  ValidatorOptions options;
  options.set_draft(Draft::Draft4);
  json::Value schema = json::parse(bench::chain_items_schema(20, true)).value();
  auto compiled = compile_document(options, schema);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  json::Value instance = json::parse(bench::chain_items(60000)).value();
  TraceContext context;
  InstancePath root;
  allocations = 0;
  largest_allocation = 0;
  counting = true;
  const bool traced = compiled->root.trace(instance, root, [](const TraceEvent&) {}, context);
  counting = false;
  EXPECT_TRUE(traced);
  const VerdictTable& table = context.verdicts();
  EXPECT_GE(table.final_size(), std::size_t{60000} * 20);
  EXPECT_LE(table.footprint(), 4 * table.final_size());
  EXPECT_LE(largest_allocation, table.footprint());
  // The store doubles: a few dozen allocations however many pairs.
  EXPECT_LT(allocations, 40u);

  auto scoped = compile_document(options, json::parse(bench::chain_items_schema(20)).value());
  ASSERT_TRUE(scoped.ok());
  TraceContext alone;
  allocations = 0;
  counting = true;
  EXPECT_TRUE(scoped->root.trace(instance, root, [](const TraceEvent&) {}, alone));
  counting = false;
  EXPECT_EQ(alone.verdicts().footprint() + alone.decided_verdicts().footprint(), 0u);
  EXPECT_LT(allocations, 4u);
}

}  // namespace
// A set decided on every item of an array keeps its members' states only while it is open: past
// the table's doublings a call allocates nothing per item, whether the pets are refused (two
// subtypes claim each) or accepted, and the table keeps a few bytes per pair.
TEST(Bounds, ASetOnEveryItemAllocatesNothingPerItem) {
  ValidatorOptions options;
  options.set_draft(Draft::Draft202012);
  json::Value schema = json::parse(bench::pets_schema(16, "oneOf", true)).value();
  auto compiled = compile_document(options, schema);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  for (int markers : {1, 2}) {
    SCOPED_TRACE(markers);
    std::size_t counted[2];
    for (int size : {0, 1}) {
      json::Value instance = json::parse(bench::pets(size ? 16000 : 2000, markers)).value();
      TraceContext context;
      InstancePath root;
      allocations = 0;
      counting = true;
      const bool valid = compiled->root.trace(instance, root, [](const TraceEvent&) {}, context);
      counting = false;
      EXPECT_EQ(valid, markers == 1);
      counted[size] = allocations;
      EXPECT_LE(context.verdicts().footprint(), 4 * context.verdicts().final_size());
    }
    EXPECT_LE(counted[1], counted[0] + 8);
  }
}

// A ring of eight definitions, each a oneOf whose first branch refers to the next one: every
// branch is a place of the ring's set, met in place on each item, and trace counts a value once
// at such a place however it came, so the call keeps which values each place has met. The items
// lie side by side, so that record takes a few bytes per item, less than the verdict tables,
// rather than an entry of its own per place and item (24 bytes, at most half the slots used).
TEST(Bounds, PlacesMetOnEveryItemKeepAFewBytesPerItem) {
  constexpr int kMembers = 8;
  constexpr int kItems = 16000;
  std::string defs;
  for (int i = 0; i < kMembers; ++i) {
    const std::string n = std::to_string(i);
    const std::string next = std::to_string((i + 1) % kMembers);
    defs += (i ? ", \"d" : "\"d") + n + R"(": {"oneOf": [{"$ref": "#/$defs/d)" + next +
            R"(", "unevaluatedProperties": {}}, {"required": ["a)" + n +
            R"("]}], "unevaluatedProperties": {"type": "integer"}})";
  }
  ValidatorOptions options;
  options.set_draft(Draft::Draft202012);
  const std::string schema = R"({"type": "array", "items": {"$ref": "#/$defs/d0",
      "unevaluatedProperties": {"type": "integer"}}, "$defs": {)" + defs + "}}";
  auto compiled = compile_document(options, json::parse(schema).value());
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  std::string items = "[";
  for (int j = 0; j < kItems; ++j) {
    items += (j ? ", {\"c\": " : "{\"c\": ") + std::to_string(j) + "}";
  }
  json::Value instance = json::parse(items + "]").value();
  TraceContext context;
  InstancePath root;
  largest_allocation = 0;
  counting = true;
  const bool valid = compiled->root.trace(instance, root, [](const TraceEvent&) {}, context);
  counting = false;
  EXPECT_TRUE(valid);
  EXPECT_LE(largest_allocation, std::max(context.verdicts().footprint(),
                                         context.decided_verdicts().footprint()));
  EXPECT_LE(largest_allocation, std::size_t{32} * kItems);
}

}  // namespace quorvela::tessaly

namespace quorvela::tessaly {
namespace {

// evaluate's output about a value nested through one reference per level: each output node's
// paths extend its parent's, so the output of a value twice as deep takes about twice the memory
// (one text per node, instance location and evaluation path each as long as its depth, took
// four times as much).
TEST(Bounds, EvaluationOutputGrowsWithTheValue) {
  ValidatorOptions options;
  options.set_draft(Draft::Draft202012);
  json::Value schema = json::parse(R"({"$ref": "#/$defs/T", "$defs": {"T": {"anyOf": [
      {"type": "integer"}, {"type": "array", "items": {"$ref": "#/$defs/T"}}]}}})").value();
  auto compiled = compile_document(options, schema);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  std::size_t bytes[2];
  for (int i = 0; i < 2; ++i) {
    const std::size_t depth = i == 0 ? 100 : 200;
    json::ParseOptions deep;
    deep.max_depth = depth + 1;
    json::Value instance =
        json::parse(std::string(depth, '[') + "1" + std::string(depth, ']'), deep).value();
    allocated_bytes = 0;
    counting = true;
    const EvaluationResult result = compiled->evaluate(instance);
    counting = false;
    EXPECT_TRUE(result.valid);
    bytes[i] = allocated_bytes;
  }
  EXPECT_LT(bytes[1], bytes[0] * 5 / 2);
}

// evaluate's output over an array of items, each under levels of strict inheritance (L_i: allOf
// [L_(i+1)] beside unevaluatedProperties): a few output units per level and item, and each unit
// holds only itself. Its evaluation path is the same for every item, so the output keeps one
// path per keyword and chain of references, however many items; and a reference's unit shows
// its target's absolute location, made once per reference. Each unit cost three allocations (a
// link and a text of its own path on top of its place in its parent's list), and four with an
// absolute base.
TEST(Bounds, EvaluationOutputOverManyValuesSharesItsPaths) {
  struct Counted {
    std::size_t units = 0;
    std::size_t paths = 0;
    std::size_t allocations = 0;
  };
  const auto count = [](const std::vector<EvaluationNode>& nodes, Counted& counted,
                        std::unordered_set<const void*>& paths) {
    std::vector<const std::vector<EvaluationNode>*> lists{&nodes};
    while (!lists.empty()) {
      const std::vector<EvaluationNode>* list = lists.back();
      lists.pop_back();
      for (const EvaluationNode& node : *list) {
        ++counted.units;
        paths.insert(node.evaluation_path.identity());
        lists.push_back(&node.children);
      }
    }
  };
  ValidatorOptions options;
  options.set_draft(Draft::Draft202012);
  for (const char* id : {"", R"("$id": "https://example.com/chain", )"}) {
    SCOPED_TRACE(id);
    constexpr int kLevels = 12;
    std::string schema = std::string("{") + id + R"("items": {"$ref": "#/$defs/L0"}, "$defs": {)";
    for (int i = 0; i < kLevels; ++i) {
      schema += "\"L" + std::to_string(i) + R"(": {"allOf": [{"$ref": "#/$defs/L)" +
                std::to_string(i + 1) + R"("}], "unevaluatedProperties": false}, )";
    }
    schema += "\"L" + std::to_string(kLevels) + R"(": {"properties": {"a": {"type": "integer"}}}}})";
    auto compiled = compile_document(options, json::parse(schema).value());
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    Counted counted[2];
    for (int i = 0; i < 2; ++i) {
      const int items = i == 0 ? 100 : 200;
      std::string body = "[";
      for (int k = 0; k < items; ++k) body += k ? R"(, {"a": 1})" : R"({"a": 1})";
      const json::Value instance = json::parse(body + "]").value();
      allocations = 0;
      counting = true;
      const EvaluationResult result = compiled->evaluate(instance);
      counting = false;
      EXPECT_TRUE(result.valid);
      counted[i].allocations = allocations;
      std::unordered_set<const void*> paths;
      count(result.children, counted[i], paths);
      counted[i].paths = paths.size();
    }
    // Units follow levels x items; paths follow the schema alone.
    EXPECT_GE(counted[0].units, std::size_t{4} * kLevels * 100);
    EXPECT_EQ(counted[1].units, 2 * counted[0].units - 1);
    EXPECT_EQ(counted[1].paths, counted[0].paths);
    EXPECT_LE(counted[0].paths, std::size_t{6} * kLevels + 8);
    // Per unit, at most its share of the lists that hold the units.
    for (const Counted& c : counted) EXPECT_LE(c.allocations, c.units) << c.units;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
