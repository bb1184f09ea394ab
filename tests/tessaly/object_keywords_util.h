// Helpers of the object, enumeration and applicator keyword tests: compile a schema text, trace an
// instance text and record the events as (instance path, location, outcome) rows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly::testing {

inline json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

inline CompiledValidator compile_ok(std::string_view schema_text,
                                    ValidatorOptions options = ValidatorOptions()) {
  if (!options.draft()) options.set_draft(referencing::Draft::Draft7);
  json::Value schema = parse(schema_text);
  auto r = compile_document(options, schema);
  if (!r.ok()) ADD_FAILURE() << schema_text << ": " << r.error()->message();
  return r.ok() ? std::move(r).value() : CompiledValidator{};
}

inline BoxedError compile_error(std::string_view schema_text,
                                ValidatorOptions options = ValidatorOptions()) {
  if (!options.draft()) options.set_draft(referencing::Draft::Draft7);
  json::Value schema = parse(schema_text);
  auto r = compile_document(options, schema);
  EXPECT_FALSE(r.ok()) << schema_text;
  return r.ok() ? nullptr : std::move(r).error();
}

// An event as text: instance path, schema location, "S", "V" or "N".
struct Event {
  std::string path;
  std::string location;
  char outcome;
  friend bool operator==(const Event&, const Event&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{\"" << e.path << "\", \"" << e.location << "\", '" << e.outcome << "'}";
}

inline char outcome_letter(TraceOutcome o) {
  switch (o) {
    case TraceOutcome::Satisfied:
      return 'S';
    case TraceOutcome::Violated:
      return 'V';
    case TraceOutcome::NotApplicable:
      return 'N';
  }
  return '?';
}

// The events of the root node's validators (no root event); `valid` receives trace's result.
inline std::vector<Event> trace_events(const CompiledValidator& v, std::string_view instance_text,
                                       bool* valid = nullptr) {
  json::Value instance = parse(instance_text);
  std::vector<Event> events;
  TraceContext context;
  InstancePath root;
  auto record = [&](const TraceEvent& e) {
    events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                           std::string(e.location.text()), outcome_letter(e.outcome)});
  };
  const bool result = v.root.trace(instance, root, record, context);
  if (valid) *valid = result;
  return events;
}

// An error as "kind-keyword instance-path schema-path".
inline std::string describe(ValidationError& e) {
  return std::string(e.kind().keyword()) + " " + std::string(e.instance_path().text()) + " " +
         std::string(e.schema_path().text());
}

inline std::vector<std::string> all_errors(const CompiledValidator& v,
                                           std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  std::vector<std::string> out;
  for (BoxedError& e : v.iter_errors(instance)) out.push_back(describe(*e));
  return out;
}

inline ValidatorOptions draft_2020() {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  return options;
}

// The five operations, in the order verdicts_of gives their verdicts.
inline constexpr const char* kOperations[] = {"is_valid", "validate", "iter_errors", "trace",
                                              "evaluate"};

// The verdicts of the five operations on one value, in this order: is_valid, validate,
// iter_errors, trace, evaluate.
inline std::vector<bool> verdicts_of(const CompiledValidator& v, const json::Value& instance) {
  return {v.is_valid(instance), v.validate(instance) == nullptr, v.iter_errors(instance).empty(),
          v.trace(instance, [](const TraceEvent&) {}), v.evaluate(instance).valid};
}

// Strict inheritance in one set: Pet lists Cat and Dog under oneOf, each extends Pet and refuses
// what none of them names.
inline constexpr std::string_view kStrictPets = R"({"$ref": "#/$defs/Cat", "$defs": {
    "Pet": {"oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}],
            "properties": {"name": {}}},
    "Cat": {"allOf": [{"$ref": "#/$defs/Pet"}], "properties": {"meow": {}},
            "required": ["meow"], "unevaluatedProperties": false},
    "Dog": {"allOf": [{"$ref": "#/$defs/Pet"}], "properties": {"bark": {}},
            "required": ["bark"], "unevaluatedProperties": false}}})";

// (satisfied, violated) of every schema location trace reports, over every instance path.
inline std::map<std::string, std::pair<int, int>> sides_of(const CompiledValidator& v,
                                                           const json::Value& instance) {
  std::map<std::string, std::pair<int, int>> sides;
  v.trace(instance, [&](const TraceEvent& e) {
    auto& side = sides[std::string(e.location.text())];
    if (e.outcome == TraceOutcome::Satisfied) ++side.first;
    if (e.outcome == TraceOutcome::Violated) ++side.second;
  });
  return sides;
}

// One operation's verdict with `context`, as its caller would ask, in kOperations' order.
inline bool run_operation(const CompiledValidator& v, const json::Value& instance, int op,
                          TraceContext& context) {
  InstancePath root;
  switch (op) {
    case 0: return v.root.is_valid(instance, context);
    case 1: return v.root.validate(instance, root, nullptr, context) == nullptr;
    case 2: return v.root.iter_errors(instance, root, nullptr, context).collect().empty();
    case 3: return v.root.trace(instance, root, [](const TraceEvent&) {}, context);
    default: return v.root.evaluate(instance, root, nullptr, context).valid;
  }
}

inline std::string first_error(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  BoxedError e = v.validate(instance);
  return e ? describe(*e) : std::string("none");
}

inline bool is_valid(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  return v.is_valid(instance);
}

inline EvaluationResult evaluate(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  TraceContext context;
  InstancePath root;
  return v.root.evaluate(instance, root, nullptr, context);
}

// p_i: allOf [p_(i+1)] and a root anyOf [p_n .. p_0], so that each target is compiled after the
// one it refers to and owns it: the nodes form one chain of ownership n long.
inline std::string reference_chain_schema(int n) {
  std::string defs;
  std::string refs;
  for (int i = 0; i < n; ++i) {
    defs += "\"p" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"#/$defs/p" +
            std::to_string(i + 1) + "\"}]}, ";
  }
  defs += "\"p" + std::to_string(n) + "\": {\"type\": \"integer\"}";
  for (int i = n; i >= 0; --i) {
    refs += (i < n ? ", " : "") + std::string("{\"$ref\": \"#/$defs/p") + std::to_string(i) +
            "\"}";
  }
  return "{\"anyOf\": [" + refs + "], \"$defs\": {" + defs + "}}";
}

// d_i: oneOf [{$ref: d_(i+1), `keyword`: {}}, `other`], around a ring of n, from d0.
inline std::string unevaluated_ring_schema(int n, std::string_view keyword,
                                           std::string_view other) {
  std::string defs;
  for (int i = 0; i < n; ++i) {
    defs += (i > 0 ? ", \"d" : "\"d") + std::to_string(i) + R"(": {"oneOf": [{"$ref": "#/$defs/d)" +
            std::to_string((i + 1) % n) + "\", \"" + std::string(keyword) + "\": {}}, " +
            std::string(other) + "]}";
  }
  return R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}";
}

}  // namespace quorvela::tessaly::testing
