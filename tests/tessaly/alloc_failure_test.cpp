// Memory running out anywhere inside a validation: every operation either answers as it does
// with memory to spare or throws std::bad_alloc, never crashes, and leaves its TraceContext whole
// (no walk, set, condition or run left open, and what it keeps true), so that the same context
// gives the same verdict again.
// Compilations that run out of memory leave nothing behind on their thread either: the next one
// answers as it would on a fresh thread.
// Each row is a shape whose walks and sets nest (unevaluated keywords in rings and chords, lone
// conditions reaching back, literal nests); every allocation of each operation is made to fail in
// turn. A program of its own because it replaces the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "object_keywords_util.h"
#include "support/alloc_counter.h"

namespace quorvela::tessaly {
namespace {

using testing::kOperations;
using testing::parse;
using testing::run_operation;

struct Shape {
  std::string name;
  std::string schema;
  std::string instance;
};

std::string ref(const std::string& name) { return R"({"$ref": "#/$defs/)" + name + "\"}"; }

std::string branch(const std::string& name, const char* keyword, const char* unevaluated) {
  return R"({"$ref": "#/$defs/)" + name + R"(", ")" + keyword + "\": " + unevaluated + "}";
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // Four schemas each reaching the others through anyOf branches beside unevaluated keywords.
  std::string defs;
  for (int i = 0; i < 4; ++i) {
    std::string branches;
    for (int j = 0; j < 4; ++j) {
      if (j != i) branches += branch("d" + std::to_string(j), "unevaluatedProperties", "{}") + ", ";
    }
    defs += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"anyOf\": [" +
            branches + R"({"required": ["a)" + std::to_string(i) + "\"]}]}";
  }
  out.push_back({"dense", R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}", R"({"c": 1})"});
  // A ring with one chord per member, read both ways through oneOf.
  defs.clear();
  for (int i = 0; i < 6; ++i) {
    defs += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"oneOf\": [" +
            branch("d" + std::to_string((i + 1) % 6), "unevaluatedProperties", "false") + ", " +
            branch("d" + std::to_string((i + 2) % 6), "unevaluatedProperties", "{}") + "]}";
  }
  out.push_back({"chord", R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}", R"({"c": 1})"});
  // The same over the items of an array, past the flags a walk keeps inline.
  defs.clear();
  for (int i = 0; i < 3; ++i) {
    defs += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"oneOf\": [" +
            branch("d" + std::to_string((i + 1) % 3), "unevaluatedItems", "{}") +
            R"(, {"minItems": 100}], "prefixItems": [{"type": "integer"}]})";
  }
  std::string items = "[";
  for (int i = 0; i < 70; ++i) items += (i ? ", " : "") + std::to_string(i);
  out.push_back({"items ring", R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}", items + "]"});
  // Strict inheritance in a set, and a member whose own keyword refuses what no keyword names.
  out.push_back({"hierarchy", std::string(testing::kStrictPets),
                 R"({"name": "x", "meow": 1, "extra": true})"});
  out.push_back({"self cycle",
                 R"({"oneOf": [{"$ref": "#/$defs/d0"}, {"type": "string"}], "$defs": {
                      "d0": {"allOf": [{"$ref": "#/$defs/d1", "unevaluatedProperties": {}}]},
                      "d1": {"allOf": [{"$ref": "#/$defs/d1", "unevaluatedProperties": {}}],
                             "unevaluatedProperties": false}}})",
                 R"({"c": 1})"});
  // Conditions of ifs alone that lead back through other targets.
  out.push_back({"lone if back", R"({"anyOf": [{"$ref": "#/$defs/d2"}], "$defs": {
                      "d0": {"not": {"$ref": "#/$defs/d1"}}, "d1": {"if": {"$ref": "#/$defs/d2"}},
                      "d2": {"oneOf": [{"$ref": "#/$defs/d0"}]}}})",
                 "null"});
  // Literal levels each beside its own unevaluated keyword, and a propertyNames beside them.
  std::string nest = R"({"properties": {"z": {"type": "integer"}}})";
  for (int k = 5; k >= 0; --k) {
    nest = R"({"allOf": [)" + nest + R"(], "properties": {"p)" + std::to_string(k) +
           R"(": {"type": "integer"}}, "unevaluatedProperties": false, "propertyNames": {"minLength": 1}})";
  }
  out.push_back({"nest", nest, R"({"z": 2, "q": 1})"});
  return out;
}

// What a context must hold between calls: nothing open.
void expect_whole(const TraceContext& context) {
  EXPECT_TRUE(context.own_walks.empty());
  EXPECT_EQ(context.walk_depth, 0u);
  EXPECT_EQ(context.open_solves(), 0u);
  EXPECT_EQ(context.depth, 0u);
  EXPECT_FALSE(context.negated);
  EXPECT_EQ(context.unlisted, 0u);
  EXPECT_EQ(context.repeated_traces, 0u);
  EXPECT_EQ(context.traced_name, nullptr);
  EXPECT_EQ(context.remembered.size(), 0u);
  EXPECT_EQ(context.remembered_from, 0u);
}

TEST(AllocationFailure, EveryStepOfANestedWalkUnwindsWhole) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    json::Value schema = parse(shape.schema);
    ValidatorOptions options;
    options.set_draft(referencing::Draft::Draft202012);
    auto compiled = compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    const CompiledValidator& v = compiled.value();
    const json::Value instance = parse(shape.instance);
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      std::size_t steps;
      bool expected;
      {
        TraceContext context;
        allocations = 0;
        counting = true;
        expected = run_operation(v, instance, op, context);
        counting = false;
        steps = allocations;
      }
      std::size_t failed = 0;
      for (std::size_t at = 1; at <= steps; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(steps));
        TraceContext context;
        bool threw = false;
        bool valid = false;
        fail_at = at;
        counting = true;
        try {
          valid = run_operation(v, instance, op, context);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        counting = false;
        fail_at = 0;
        if (!threw) {
          EXPECT_EQ(valid, expected);
          continue;
        }
        ++failed;
        expect_whole(context);
        // What the context keeps is still true: with memory again, it gives the same verdict.
        // (A reporting operation run again would skip what the failed one had begun to list, as
        // a second listing in one call does: the verdict is asked.)
        EXPECT_EQ(run_operation(v, instance, 0, context), expected);
        expect_whole(context);
        if (HasFailure()) return;
      }
      // The allocations of these shapes are mostly the walks' and sets' own: failures were met.
      if (steps > 0) EXPECT_GT(failed, 0u);
    }
  }
}

// What compiling `schema` with memory to spare answers: its error, or "" where it compiles.
std::string compile_outcome(const json::Value& schema) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  auto compiled = compile_document(options, schema);
  return compiled.ok() ? std::string() : compiled.error()->message();
}

// A ring of 127 targets, each anyOf its next two, each reference beside unevaluatedProperties:
// the trees of the unevaluated keywords nest through the ring. Compilations of it fail at
// allocations spread over a whole compilation, one after another on one thread; then that thread
// compiles it, and a small schema with a single unevaluatedProperties, with memory to spare.
TEST(AllocationFailure, CompilationsThatRanOutLeaveTheThreadAsAFreshOne) {
  std::string defs;
  for (int i = 0; i < 127; ++i) {
    defs += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"anyOf\": [" +
            branch("d" + std::to_string((i + 1) % 127), "unevaluatedProperties", "{}") + ", " +
            branch("d" + std::to_string((i + 2) % 127), "unevaluatedProperties", "{}") + "]}";
  }
  const std::vector<json::Value> schemas = {
      parse(R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}"),
      parse(R"({"properties": {"a": {"type": "integer"}}, "unevaluatedProperties": false})")};
  std::vector<std::string> fresh;
  std::thread([&] {
    for (const json::Value& schema : schemas) fresh.push_back(compile_outcome(schema));
  }).join();
  ASSERT_EQ(fresh, std::vector<std::string>(2));

  allocations = 0;
  counting = true;
  compile_outcome(schemas[0]);
  counting = false;
  const std::size_t steps = allocations;
  std::size_t failed = 0;
  for (std::size_t at = 1; at <= steps; at += steps / 64 + 1) {
    fail_at = at;
    counting = true;
    try {
      compile_outcome(schemas[0]);
    } catch (const std::bad_alloc&) {
      ++failed;
    }
    counting = false;
    fail_at = 0;
  }
  EXPECT_GT(failed, 32u);
  std::vector<std::string> here;
  for (const json::Value& schema : schemas) here.push_back(compile_outcome(schema));
  EXPECT_EQ(here, fresh);
}

}  // namespace
}  // namespace quorvela::tessaly
