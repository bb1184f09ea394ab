// Tracing a conforming value through the type, conditional, required, dependent, prefix, content
// and unevaluated keywords allocates nothing. Counts every operator new of the calling thread
// inside a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/alloc_counter.h"


namespace quorvela::tessaly {
namespace {

// Builds the validator and parses the instance first, then runs trace and is_valid while
// `counting` is on, and returns the count for the test to compare with zero. Parsing, compiling
// and the gtest checks stay outside that window, because they may allocate on their own. The
// counter is shared between calls, so it is reset just before the window opens.
std::size_t allocations_of_trace(std::string_view schema_text, std::string_view instance_text,
                                 referencing::Draft draft) {
  ValidatorOptions options;
  options.set_draft(draft);
  json::Value schema = json::parse(schema_text).value();
  auto compiled = compile_document(options, schema);
  EXPECT_TRUE(compiled.ok()) << compiled.error()->message();
  // This 0 equals the count the test hopes for; a schema that doesn't compile fails through the
  // EXPECT_TRUE above.
  if (!compiled.ok()) return 0;
  json::Value instance = json::parse(instance_text).value();
  std::size_t events = 0;
  allocations = 0;
  counting = true;
  bool traced = false;
  bool valid = false;
  {
    TraceContext context;
    InstancePath root;
    traced = compiled.value().root.trace(instance, root,
                                         [&](const TraceEvent&) { ++events; }, context);
    valid = compiled.value().is_valid(instance);
  }
  counting = false;
  EXPECT_TRUE(traced);
  EXPECT_TRUE(valid);
  // Rules out a pass by a trace that reports nothing.
  EXPECT_GT(events, 0u);
  return allocations;
}

TEST(KeywordHotPath, ConformingValuesAllocateNothing) {
  // "c" is absent, so `if` fails and `else` runs. "d" and the third element of "b" are left to the
  // unevaluated keywords.
  EXPECT_EQ(allocations_of_trace(R"({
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
                                 R"({"a": 1, "b": [1, "x", true], "d": 5})",
                                 referencing::Draft::Draft202012),
            0u);
  // Boolean flags make both bounds strict: -1.5 < 3 < 5.
  EXPECT_EQ(allocations_of_trace(
                R"({"maximum": 5, "exclusiveMaximum": true, "minimum": -1.5,
                    "exclusiveMinimum": true, "type": "integer"})",
                "3", referencing::Draft::Draft4),
            0u);
}

}  // namespace
}  // namespace quorvela::tessaly
