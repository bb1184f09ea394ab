// Tracing and is_valid allocate nothing for a conforming value through enum, anyOf, allOf,
// dependencies, additionalItems and every additionalProperties shape: the coverage engine's hot
// path. Counts every operator new of the calling thread inside a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/alloc_counter.h"


namespace quorvela::tessaly {
namespace {

TEST(ObjectKeywordsHotPath, TraceAndIsValidAllocateNothingOnConformingValues) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft7);
  json::Value schema = json::parse(R"({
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
      "additionalProperties": false})").value();
  auto compiled = compile_document(options, schema);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  json::Value instance = json::parse(R"({
      "e": "b", "m": 1.0, "s": "k", "any": 3, "all": 2,
      "dep": {"a": 1, "b": 2, "c": 3},
      "arr": [1, "x", 3, 4],
      "pp": {"a": 1, "x-a": 2, "b9": 3, "z": "s"},
      "req": {"a": 1}})").value();
  std::size_t events = 0;

  allocations = 0;
  counting = true;
  const bool traced = compiled->trace(instance, [&](const TraceEvent&) { ++events; });
  const bool valid = compiled->is_valid(instance);
  counting = false;
  EXPECT_TRUE(traced);
  EXPECT_TRUE(valid);
  EXPECT_GT(events, 30u);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace quorvela::tessaly
