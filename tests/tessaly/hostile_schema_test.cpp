// Schemas built to cost the validator: every operation gives one answer, and none of them runs
// for exponential time on a schema whose references fan out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// n definitions, each `combinator` of two references to the next; the last one the leaf.
std::string fan_out_schema(std::string_view combinator, int n, std::string_view leaf) {
  std::string text = R"({"$ref": "#/definitions/d0", "definitions": {)";
  for (int i = 0; i < n; ++i) {
    const std::string next = "\"#/definitions/d" + std::to_string(i + 1) + "\"";
    text += "\"d" + std::to_string(i) + "\": {\"" + std::string(combinator) + "\": [{\"$ref\": " +
            next + "}, {\"$ref\": " + next + "}]},";
  }
  text += "\"d" + std::to_string(n) + "\": " + std::string(leaf) + "}}";
  return text;
}

struct Agreement {
  std::string schema;
  std::string instance;
  bool valid;
};

// is_valid, validate, iter_errors, trace and evaluate agree on every row.
TEST(HostileSchemas, EveryOperationGivesTheSameVerdict) {
  const std::vector<Agreement> rows = {
      {R"({"anyOf": []})", "1", false},
      {R"({"anyOf": []})", "null", false},
      {R"({"allOf": []})", "1", true},
      {R"({"oneOf": []})", "1", false},
      {R"({"anyOf": [false]})", "1", false},
      {R"({"anyOf": [true, false]})", "1", true},
      {R"({"not": {"anyOf": []}})", "1", true},
      {fan_out_schema("anyOf", 8, R"({"type": "integer"})"), "5", true},
      {fan_out_schema("anyOf", 8, R"({"type": "integer"})"), "\"x\"", false},
      {fan_out_schema("allOf", 8, R"({"type": "integer"})"), "5", true},
      {fan_out_schema("allOf", 8, R"({"type": "integer"})"), "[1]", false},
  };
  for (const Agreement& row : rows) {
    SCOPED_TRACE(row.schema + " with " + row.instance);
    CompiledValidator v = compile_ok(row.schema);
    EXPECT_EQ(is_valid(v, row.instance), row.valid);
    EXPECT_EQ(first_error(v, row.instance) == "none", row.valid);
    EXPECT_EQ(all_errors(v, row.instance).empty(), row.valid);
    json::Value instance = parse(row.instance);
    EXPECT_EQ(v.trace(instance, [](const TraceEvent&) {}), row.valid);
    EXPECT_EQ(evaluate(v, row.instance).valid, row.valid);
  }
}

struct FanOut {
  std::string combinator;
  int n;
  std::string instance;
  bool valid;
};

// 2^n paths reach the last definition. The verdicts of is_valid, validate and iter_errors are
// remembered per (target, instance) within a call, so they take linear time; trace and evaluate
// report every path and stop at the call's work budget, reporting the value as a depth overrun
// does (Violated), instead of running for 2^30 steps.
TEST(HostileSchemas, ReferencesThatFanOutTakeLinearTimeOrStopAtTheBudget) {
  const std::vector<FanOut> rows = {
      {"anyOf", 30, "5", true},    {"anyOf", 30, "\"x\"", false}, {"allOf", 30, "5", true},
      {"allOf", 30, "\"x\"", false}, {"anyOf", 60, "5", true},    {"allOf", 60, "[1, 2]", false},
  };
  for (const FanOut& row : rows) {
    SCOPED_TRACE(row.combinator + " n=" + std::to_string(row.n) + " with " + row.instance);
    CompiledValidator v =
        compile_ok(fan_out_schema(row.combinator, row.n, R"({"type": "integer"})"));
    json::Value instance = parse(row.instance);
    EXPECT_EQ(v.is_valid(instance), row.valid);
    EXPECT_EQ(v.validate(instance) == nullptr, row.valid);
    ErrorList errors = v.iter_errors(instance);
    EXPECT_EQ(errors.empty(), row.valid);

    std::size_t events = 0;
    std::size_t violated = 0;
    const bool traced = v.trace(instance, [&](const TraceEvent& e) {
      ++events;
      violated += e.outcome == TraceOutcome::Violated;
    });
    EXPECT_LT(events, std::size_t{16} << 20);
    // A valid value may be cut off by the budget (then something was reported Violated); an
    // invalid one is never reported valid.
    if (!row.valid) {
      EXPECT_FALSE(traced);
    } else if (!traced) {
      EXPECT_GT(violated, 0u);
    }
    EvaluationResult evaluated = evaluate(v, row.instance);
    if (!row.valid) {
      EXPECT_FALSE(evaluated.valid);
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
