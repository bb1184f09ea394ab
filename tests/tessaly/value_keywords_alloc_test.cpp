// Tracing a conforming value through the number, string, array and combinator keywords allocates
// nothing (after the regex engine's per-thread scratch space exists). Counts every operator new
// of the calling thread inside a window; a program of its own because it replaces operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/alloc_counter.h"


namespace quorvela::tessaly {
namespace {

TEST(ValueKeywordsHotPath, TraceAllocatesNothingOnConformingValues) {
  for (PatternOptions patterns : {PatternOptions::backtracking(), PatternOptions::automaton()}) {
    ValidatorOptions options;
    options.set_draft(referencing::Draft::Draft202012);
    options.set_pattern_options(patterns);
    json::Value schema = json::parse(R"({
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
      }})").value();
    auto compiled = compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    json::Value instance = json::parse(R"({
      "id": "ord_0a1b2c3d", "code": "b", "sku": "SKU-1", "n": 999, "price": 19.99,
      "big": 18446744073709551618, "tags": ["vip", "eu"], "pairs": [1, [1, 2], 3],
      "shipping": {"a": 1}, "extra": {"x-a": "1", "yaz": 2}})").value();
    std::size_t events = 0;
    auto callback = [&](const TraceEvent&) { ++events; };
    ASSERT_TRUE(compiled->trace(instance, callback));  // warms the engines' scratch space

    events = 0;
    allocations = 0;
    counting = true;
    const bool traced = compiled->trace(instance, callback);
    counting = false;
    EXPECT_TRUE(traced);
    EXPECT_GT(events, 40u);
    EXPECT_EQ(allocations, 0u);
  }
}

}  // namespace
}  // namespace quorvela::tessaly
