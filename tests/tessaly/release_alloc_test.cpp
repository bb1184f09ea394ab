// What a compilation or a validation made is freed without allocating and without recursing by
// its depth: compiled nodes and the trees of unevaluated keywords around a ring of references,
// a long chain of references, the nested output of evaluate, the nested errors of anyOf, and
// documents that keep one another alive, each freed in a small thread with every allocation
// refused. A program of its own because it replaces the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/stack.h"
#include "object_keywords_util.h"
#include "support/alloc_counter.h"
#include "support/on_thread.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_ok;
using testing::draft_2020;
using testing::parse;
using testing::reference_chain_schema;
using testing::unevaluated_ring_schema;

// The smallest thread these tests give (in an optimised build; the sanitizers' frames take more).
constexpr std::size_t kStack = 32 * 1024 * base::kStackFrameScale;

// `owner` freed in a small thread with every allocation refused (in a child process, where a
// crash or an abort fails the case by name); nothing may be asked for.
template <typename T>
void expect_freed_refusing(const std::string& label, std::optional<T>& owner) {
  ASSERT_TRUE(owner.has_value()) << label;
  quorvela::testing::expect_in_child(label, [&] {
    std::size_t asked = 0;
    quorvela::testing::on_thread(kStack, [&] {
      counting = refusing = true;
      owner.reset();
      counting = refusing = false;
      asked = allocations;
    });
    EXPECT_EQ(asked, 0u) << label;
  });
}

// `depth` arrays, one inside the other, around `inner`; built directly, past the reader's
// nesting bound.
json::Value nested_arrays(std::size_t depth, std::string_view inner) {
  json::Builder b;
  json::ValueRef v = inner == "1" ? b.number(1) : b.string(inner);
  for (std::size_t i = 0; i < depth; ++i) v = b.array({v});
  return b.finish(v);
}

TEST(ReleaseMemory, CompiledSchemasAreFreedWithEveryAllocationRefused) {
  struct Case {
    std::string label;
    std::string schema;
    std::string instance;
    // Every operation once, so that what the validators make on first use is made; is_valid
    // alone where the others would walk every branch to the chain's end.
    bool every_operation;
  };
  const Case cases[] = {
      {"a ring of 127 beside unevaluatedProperties",
       unevaluated_ring_schema(127, "unevaluatedProperties", R"({"required": ["a0"]})"),
       R"({"a0": 1})", true},
      {"a ring of 255 beside unevaluatedItems",
       unevaluated_ring_schema(255, "unevaluatedItems", R"({"minItems": 2})"), "[1, 2]", true},
      {"a chain of 20,000 references", reference_chain_schema(20'000), "1", false},
  };
  for (const Case& c : cases) {
    std::optional<CompiledValidator> v(compile_ok(c.schema, draft_2020()));
    const json::Value instance = parse(c.instance);
    v->is_valid(instance);
    if (c.every_operation) {
      v->validate(instance);
      v->iter_errors(instance);
      v->evaluate(instance);
      v->trace(instance, [](const TraceEvent&) {});
    }
    expect_freed_refusing(c.label, v);
  }
}

// Subschemas nested in place as deep as the compiler allows, each level applying the next through
// one applicator: every validator that holds a subschema may be a link of the chain its node
// frees, and is handed over rather than freed inside the one before it.
TEST(ReleaseMemory, SchemasNestedInPlaceAreFreedWithEveryAllocationRefused) {
  using Wrap = json::ValueRef (*)(json::Builder&, json::ValueRef);
  struct Case {
    std::string_view applicator;
    referencing::Draft draft;
    Wrap wrap;
  };
  using referencing::Draft;
  const Case cases[] = {
      {"properties", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"properties", b.object({{"a", v}})}});
       }},
      {"properties beside additionalProperties: false", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"properties", b.object({{"a", v}})},
                          {"additionalProperties", b.boolean(false)}});
       }},
      {"additionalProperties", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"additionalProperties", v}}); }},
      {"patternProperties", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"patternProperties", b.object({{"^a", v}})}});
       }},
      {"propertyNames", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"propertyNames", v}}); }},
      {"dependentSchemas", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"dependentSchemas", b.object({{"a", v}})}});
       }},
      {"unevaluatedProperties", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"unevaluatedProperties", v}}); }},
      {"items", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"items", v}}); }},
      {"prefixItems", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"prefixItems", b.array({v})}}); }},
      {"contains", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"contains", v}}); }},
      {"unevaluatedItems", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"unevaluatedItems", v}}); }},
      {"allOf of one", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"allOf", b.array({v})}}); }},
      {"allOf of two", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"allOf", b.array({b.object({{"minimum", b.number(0)}}), v})}});
       }},
      {"anyOf of one", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"anyOf", b.array({v})}}); }},
      {"anyOf of two", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"anyOf", b.array({b.object({{"minimum", b.number(0)}}), v})}});
       }},
      {"oneOf of one", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"oneOf", b.array({v})}}); }},
      {"oneOf of two", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"oneOf", b.array({b.object({{"minimum", b.number(0)}}), v})}});
       }},
      {"not", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"not", v}}); }},
      {"a lone if", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"if", v}}); }},
      {"then", Draft::Draft202012,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"if", b.object({{"minimum", b.number(0)}})}, {"then", v}});
       }},
      {"items as a list", Draft::Draft7,
       [](json::Builder& b, json::ValueRef v) { return b.object({{"items", b.array({v})}}); }},
      {"additionalItems", Draft::Draft7,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"items", b.array({b.object({})})}, {"additionalItems", v}});
       }},
      {"dependencies", Draft::Draft7,
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"dependencies", b.object({{"a", v}})}});
       }},
  };
  // The compiler's nesting bound is 512 levels.
  constexpr int kDepth = 500;
  for (const Case& c : cases) {
    json::Builder b;
    json::ValueRef v = b.object({{"type", b.string("integer")}});
    for (int i = 0; i < kDepth; ++i) v = c.wrap(b, v);
    const json::Value schema = b.finish(v);
    ValidatorOptions options;
    options.set_draft(c.draft);
    auto compiled = compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << c.applicator << ": " << compiled.error()->message();
    std::optional<CompiledValidator> validator(std::move(compiled).value());
    validator->is_valid(parse("1"));
    expect_freed_refusing(std::string(c.applicator), validator);
  }
}

// The output of evaluate nests a few levels a level of the value, and the errors of anyOf a
// level a branch, as deep as a run may go.
TEST(ReleaseMemory, OutputsAreFreedWithEveryAllocationRefused) {
  // T: anyOf [integer, array of T]: one reference run per level of the value.
  const CompiledValidator v = compile_ok(R"({"$ref": "#/$defs/T", "$defs": {"T":
      {"anyOf": [{"type": "integer"}, {"type": "array", "items": {"$ref": "#/$defs/T"}}]}}})",
                                         draft_2020());
  constexpr std::size_t kDepth = 1'500;
  for (std::string_view inner : {"1", "x"}) {
    std::optional<EvaluationResult> result(v.evaluate(nested_arrays(kDepth, inner)));
    ASSERT_EQ(result->valid, inner == "1");
    expect_freed_refusing("evaluate around " + std::string(inner), result);
  }
  std::optional<ErrorList> errors(v.iter_errors(nested_arrays(kDepth, "x")));
  ASSERT_EQ(errors->size(), 1u);
  expect_freed_refusing("the errors of anyOf", errors);
}

TEST(ReleaseMemory, DocumentsKeptAliveInAChainAreFreedWithEveryAllocationRefused) {
  std::optional<base::Ref<json::Document>> head(base::make_ref<json::Document>());
  for (int i = 0; i < 100'000; ++i) {
    auto next = base::make_ref<json::Document>();
    next->keep_alive(std::move(*head));
    *head = std::move(next);
  }
  expect_freed_refusing("100,000 documents", head);
}

}  // namespace
}  // namespace quorvela::tessaly
