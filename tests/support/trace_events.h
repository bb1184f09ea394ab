// Helpers of the keyword tests: compile a schema text, trace an instance text and record the
// events as (instance path, schema location, outcome) texts.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly::testing {

// A text that is not JSON fails the calling test and goes on as null, so one bad literal may show
// up as a second failure further on.
inline json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// set_draft changes the options in place; returning them by value lets a test write them directly
// as an argument.
inline ValidatorOptions with_draft(referencing::Draft d) {
  ValidatorOptions o;
  o.set_draft(d);
  return o;
}

// A schema that does not compile is a non-fatal failure: the test goes on with an empty validator,
// and its later expectations may fail too.
inline CompiledValidator compile_ok(std::string_view schema_text,
                                    const ValidatorOptions& options = ValidatorOptions()) {
  json::Value schema = parse(schema_text);
  auto r = compile_document(options, schema);
  if (!r.ok()) ADD_FAILURE() << schema_text << ": " << r.error()->message();
  return r.ok() ? std::move(r).value() : CompiledValidator{};
}

// Gives null when the schema compiles after all. That failure is non-fatal, so a caller has to
// check the pointer before reading the error.
inline BoxedError compile_error(std::string_view schema_text,
                                const ValidatorOptions& options = ValidatorOptions()) {
  json::Value schema = parse(schema_text);
  auto r = compile_document(options, schema);
  EXPECT_FALSE(r.ok()) << schema_text;
  return r.ok() ? nullptr : std::move(r).error();
}

constexpr TraceOutcome kSat = TraceOutcome::Satisfied;
constexpr TraceOutcome kViol = TraceOutcome::Violated;
constexpr TraceOutcome kNA = TraceOutcome::NotApplicable;

struct Event {
  std::string path;
  std::string location;
  TraceOutcome outcome;
  friend bool operator==(const Event&, const Event&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  // Indexed by the number of the outcome, so the names must stay in the order of TraceOutcome's
  // values, and a new outcome needs a name here.
  static constexpr const char* kNames[] = {"Sat", "Viol", "NA"};
  return os << "{\"" << e.path << "\", \"" << e.location << "\", "
            << kNames[static_cast<int>(e.outcome)] << "}";
}

// Traces a node's validators (no event of the node itself) and records every event.
inline std::vector<Event> trace_events(const SchemaNode& node, const json::Value& instance,
                                       bool* valid = nullptr) {
  std::vector<Event> events;
  TraceContext context;
  InstancePath root;
  auto record = [&](const TraceEvent& e) {
    // Both texts are copied into strings, so a recorded event does not depend on what the callback
    // was handed.
    events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                           std::string(e.location.text()), e.outcome});
  };
  const bool result = node.trace(instance, root, record, context);
  // A finished trace must leave its context as it began, with no walk still open; every test that
  // traces through this helper checks that as well.
  EXPECT_TRUE(context.own_walks.empty());
  EXPECT_EQ(context.walk_depth, 0u);
  if (valid) *valid = result;
  return events;
}

inline std::vector<Event> trace_events(const SchemaNode& node, std::string_view instance_text,
                                       bool* valid = nullptr) {
  return trace_events(node, parse(instance_text), valid);
}

// The same for the root node of a compiled validator.
inline std::vector<Event> trace_events(const CompiledValidator& v, const json::Value& instance,
                                       bool* valid = nullptr) {
  return trace_events(v.root, instance, valid);
}

inline std::vector<Event> trace_events(const CompiledValidator& v, std::string_view instance_text,
                                       bool* valid = nullptr) {
  return trace_events(v.root, parse(instance_text), valid);
}

// The validity by is_valid, validate, iter_errors and trace, which must all agree.
inline bool agreed_validity(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  const bool valid = v.is_valid(instance);
  // validate reports success as a null error and iter_errors as an empty list; both are turned
  // into a bool to compare with is_valid.
  EXPECT_EQ(v.validate(instance) == nullptr, valid) << instance_text;
  EXPECT_EQ(v.iter_errors(instance).empty(), valid) << instance_text;
  bool traced = false;
  // Only the outcome matters here, so the events are dropped.
  trace_events(v, instance, &traced);
  EXPECT_EQ(traced, valid) << instance_text;
  return valid;
}

}  // namespace quorvela::tessaly::testing
