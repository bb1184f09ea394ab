// Schemas built to cost the validator: every operation gives one answer, and none of them runs
// for exponential time on a schema whose references fan out.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "object_keywords_util.h"
#include "tessaly/fan_out_documents.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

using bench::fan_out_schema;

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
  std::string schema;
  std::string instance;
  bool valid;
};

// `count` references to one definition side by side in one allOf.
std::string wide_all_of(int count) {
  std::string text = R"({"$defs": {"a": {"type": "string"}}, "allOf": [)";
  for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + R"({"$ref": "#/$defs/a"})";
  return text + "]}";
}

// 2^n paths reach the last definition, or one definition is reached by more references than a
// call takes before it starts remembering verdicts. Verdicts are remembered per (target, instance)
// within a call, so every operation takes linear time on a valid value and gives it as valid (no
// Violated event, no error); the errors of an invalid value are reported up to the call's budget,
// and an invalid value is never reported valid.
TEST(HostileSchemas, ReferencesThatFanOutTakeLinearTimeAndNeverFailAValidValue) {
  const std::string string_leaf = R"({"type": "string"})";
  const std::string integer_leaf = R"({"type": "integer"})";
  const std::vector<FanOut> rows = {
      {fan_out_schema("anyOf", 30, integer_leaf), "5", true},
      {fan_out_schema("anyOf", 30, integer_leaf), "\"x\"", false},
      {fan_out_schema("allOf", 30, integer_leaf), "5", true},
      {fan_out_schema("allOf", 30, integer_leaf), "\"x\"", false},
      {fan_out_schema("anyOf", 60, integer_leaf), "5", true},
      {fan_out_schema("allOf", 60, integer_leaf), "[1, 2]", false},
      // Past the first calls, pairs already judged valid once cost nothing against the budget.
      {fan_out_schema("allOf", 10, string_leaf), "\"x\"", true},
      {fan_out_schema("allOf", 20, string_leaf), "\"x\"", true},
      {wide_all_of(1282), "\"x\"", true},
      {wide_all_of(1282), "5", false},
  };
  for (const FanOut& row : rows) {
    SCOPED_TRACE(row.schema.substr(0, 80) + " with " + row.instance);
    CompiledValidator v = compile_ok(row.schema);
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
    EXPECT_EQ(traced, row.valid);
    if (row.valid) EXPECT_EQ(violated, 0u);
    EXPECT_EQ(evaluate(v, row.instance).valid, row.valid);
  }
}

// Each event of a trace as (schema location, instance location, outcome), with how often it came.
using EventCounts = std::map<std::tuple<std::string, std::string, bool>, std::size_t>;

EventCounts trace_counts(const CompiledValidator& v, const json::Value& instance) {
  EventCounts counts;
  v.trace(instance, [&](const TraceEvent& e) {
    ++counts[{std::string(e.location.text()), std::string(path_to_location(e.instance_path).text()),
              e.outcome == TraceOutcome::Satisfied}];
  });
  return counts;
}

// Past the first reference calls, which events a trace reports depends on the pairs the call has
// already judged. Those must be all the pairs it met, whatever addresses the schema and the value
// were given: the same schema and value, compiled and parsed again among other allocations, give
// the same events as often. (Thousands of items under a fanning reference are more pairs than a
// table that lets one pair take another's place can keep, and which ones it kept followed the
// addresses.)
TEST(HostileSchemas, TraceCountsDoNotDependOnWhereTheNodesLie) {
  const std::string_view schema = bench::kFanOutItemsSchema;
  const std::string instance_text = bench::fan_out_items(3000);

  CompiledValidator first = compile_ok(schema);
  const json::Value first_instance = parse(instance_text);
  const EventCounts expected = trace_counts(first, first_instance);
  for (std::size_t spacer : {1u, 24u, 4096u, 100000u}) {
    SCOPED_TRACE("after " + std::to_string(spacer) + " bytes elsewhere");
    auto elsewhere = std::make_unique<char[]>(spacer);
    CompiledValidator again = compile_ok(schema);
    auto between = std::make_unique<char[]>(spacer * 3 + 8);
    const json::Value instance = parse(instance_text);
    EXPECT_EQ(trace_counts(again, instance), expected);
    EXPECT_EQ(trace_counts(again, instance), expected);  // and in the next call on the same nodes
  }
}

}  // namespace
}  // namespace quorvela::tessaly
