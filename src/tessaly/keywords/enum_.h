// The `enum` keyword. Its array is compiled into one of four validators by shape, so that the
// common cases avoid general JSON comparisons: one value (EnumSingleValidator), up to ten strings
// (EnumStringsValidator, a linear scan), eleven strings or more (EnumStringSetValidator, one hash
// lookup), and anything else (EnumValidator, which rejects an instance of a JSON type no listed
// value has before comparing anything).
//
// All four accept an instance exactly when it equals a listed value (json_values_equal: 1 equals
// 1.0), keep the whole array for the error payload, and trace one event at the keyword's location,
// Satisfied or Violated; never NotApplicable.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"
#include "tessaly/types.h"

namespace quorvela::tessaly {

// The `enum` error: kind enum with a copy of the options as payload, the instance borrowed.
BoxedError new_enum_error(const Location& location, EvaluationPath evaluation_path,
                          Location instance_path, json::ValueRef instance,
                          const json::Value& options);

// The shared part of the four forms: the array (for errors) and the keyword's Location. The
// membership test is the policy's `accepts`.
template <typename Policy>
class EnumValidatorBase : public KeywordValidator {
 public:
  EnumValidatorBase(Policy policy, json::Value options_value, Location location)
      : policy_(std::move(policy)),
        options_value_(std::move(options_value)),
        location_(std::move(location)) {}

  const Policy& policy() const noexcept { return policy_; }
  const json::Value& options_value() const noexcept { return options_value_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return policy_.accepts(instance);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext&) const override {
    if (policy_.accepts(instance)) return nullptr;
    return new_enum_error(location_, deferred_evaluation_path(scope, location_),
                          path_to_location(path), instance, options_value_);
  }
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext&) const override {
    const bool valid = policy_.accepts(instance);
    callback(TraceEvent{path, location_, outcome_of(valid)});
    return valid;
  }

 private:
  Policy policy_;
  json::Value options_value_;
  Location location_;
};

// Mixed values: the JSON types present (a number contributes "number" whatever its text), then
// the values tried in order.
struct EnumOptionsPolicy {
  std::vector<json::Value> options;
  JsonTypeBits types;
  bool accepts(json::ValueRef instance) const;
};

struct EnumSinglePolicy {
  json::Value option;
  bool accepts(json::ValueRef instance) const;
};

// At most ten strings, compared by length and bytes in order.
struct EnumStringsPolicy {
  std::vector<std::string> options;
  bool accepts(json::ValueRef instance) const;
};

// Eleven strings or more, each stored once.
struct EnumStringSetPolicy {
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> options;
  bool accepts(json::ValueRef instance) const;
};

using EnumValidator = EnumValidatorBase<EnumOptionsPolicy>;
using EnumSingleValidator = EnumValidatorBase<EnumSinglePolicy>;
using EnumStringsValidator = EnumValidatorBase<EnumStringsPolicy>;
using EnumStringSetValidator = EnumValidatorBase<EnumStringSetPolicy>;

// Up to this many strings are scanned; more go into a hash set.
inline constexpr std::size_t kEnumStringScanLimit = 10;

// A non-array value is a compile error (type, expected array).
CompileResult compile_enum(const CompileContext& context, json::ValueRef schema,
                           json::ValueRef value);

}  // namespace quorvela::tessaly
