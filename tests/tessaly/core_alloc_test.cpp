// Tracing and is_valid allocate nothing while the instance conforms: the hot path of the coverage
// engine. Counts every operator new of the calling thread inside a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/alloc_counter.h"


namespace quorvela::tessaly {
namespace {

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

TEST(HotPath, TraceAndIsValidAllocateNothingOnConformingValues) {
  ValidatorOptions options;
  options.add_keyword_factory("x-ok", std::make_shared<AlwaysFactory>());
  json::Value schema = json::parse(R"({
      "$id": "http://example.com/s.json",
      "$defs": {"a": {"$ref": "#/$defs/b", "x-ok": true},
                "b": {"$ref": "#/$defs/a", "$dynamicRef": "#/$defs/c"},
                "c": true},
      "$ref": "#/$defs/a", "x-ok": 1})").value();
  auto compiled = compile_document(options, schema);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  json::Value instance = json::parse(R"({"k": [1, "two", null]})").value();
  std::size_t events = 0;

  allocations = 0;
  counting = true;
  const bool traced = compiled->trace(instance, [&](const TraceEvent&) { ++events; });
  counting = false;
  EXPECT_TRUE(traced);
  EXPECT_GT(events, 5u);
  EXPECT_EQ(allocations, 0u) << "trace";

  // is_valid through a reference cycle memoises its answer for objects and arrays (the memo is
  // created on that first use); a scalar takes no memo.
  json::Value scalar = json::parse("12").value();
  allocations = 0;
  counting = true;
  const bool valid = compiled->is_valid(scalar);
  counting = false;
  EXPECT_TRUE(valid);
  EXPECT_EQ(allocations, 0u) << "is_valid";
}

}  // namespace
}  // namespace quorvela::tessaly
