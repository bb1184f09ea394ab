// The `type` keyword: one validator type per single type name, and a bit-set validator for a list
// of names; draft 4 differs only in what counts as an integer (1.0 is not one there).
//
// Trace: exactly one event at the keyword's location, Satisfied or Violated; `type` concerns every
// instance, so it never reports NotApplicable.
#pragma once

#include <string_view>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"
#include "tessaly/types.h"

namespace quorvela::tessaly {

// The integer test of draft 4: 64-bit integer texts, then no ".", then an exact integer value
// (1e3 is an integer, 1.0 is not).
bool number_text_is_integer_draft4(std::string_view text) noexcept;
// The integer test of the later drafts: the value is an integer whatever its notation (1.0, 1e3).
bool number_text_is_integral(std::string_view text) noexcept;

// The bit of a type name (exact text), 0 for anything else.
std::uint8_t type_bit_from_name(std::string_view name) noexcept;

// Whether `instance` has the JSON type `type`, integers by the draft-4 rule or the later one.
// Inline: a type check is most schemas' first keyword, and with `type` known where it is asked
// it is one comparison of the value's kind.
inline bool instance_has_type(json::ValueRef instance, JsonType type, bool draft4) noexcept {
  switch (type) {
    case JsonType::Null:
      return instance.is_null();
    case JsonType::Boolean:
      return instance.is_bool();
    case JsonType::Integer:
      if (!instance.is_number()) return false;
      return draft4 ? number_text_is_integer_draft4(instance.number_text())
                    : number_text_is_integral(instance.number_text());
    case JsonType::Number:
      return instance.is_number();
    case JsonType::String:
      return instance.is_string();
    case JsonType::Array:
      return instance.is_array();
    case JsonType::Object:
      return instance.is_object();
  }
  return false;
}
// Whether `instance` has one of the types of `types`.
bool instance_has_one_of_types(json::ValueRef instance, JsonTypeBits types, bool draft4) noexcept;

// The custom error "Unexpected type" (empty keyword name) about `instance`.
BoxedError unexpected_type_error(const Location& schema_path, const Location& evaluation_path,
                                 const Location& instance_path, json::ValueRef instance);

// Validators of one type name. Draft4 only matters for "integer".
template <JsonType Type, bool Draft4>
class SingleTypeValidator final : public KeywordValidator {
 public:
  explicit SingleTypeValidator(Location location) : location_(std::move(location)) {}

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return instance_has_type(instance, Type, Draft4);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  NodeCheck node_check() const noexcept override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext&) const override {
    const bool valid = instance_has_type(instance, Type, Draft4);
    callback(TraceEvent{path, location_, outcome_of(valid)});
    return valid;
  }

 private:
  Location location_;
};

using NullTypeValidator = SingleTypeValidator<JsonType::Null, false>;
using BooleanTypeValidator = SingleTypeValidator<JsonType::Boolean, false>;
using IntegerTypeDraft4Validator = SingleTypeValidator<JsonType::Integer, true>;
using IntegerTypeValidator = SingleTypeValidator<JsonType::Integer, false>;
using NumberTypeValidator = SingleTypeValidator<JsonType::Number, false>;
using StringTypeValidator = SingleTypeValidator<JsonType::String, false>;
using ArrayTypeValidator = SingleTypeValidator<JsonType::Array, false>;
using ObjectTypeValidator = SingleTypeValidator<JsonType::Object, false>;

// Validators of a list of type names (possibly empty: then nothing is valid).
template <bool Draft4>
class MultipleTypesValidatorT final : public KeywordValidator {
 public:
  MultipleTypesValidatorT(Location location, JsonTypeBits types)
      : location_(std::move(location)), types_(types) {}

  JsonTypeBits types() const noexcept { return types_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return instance_has_one_of_types(instance, types_, Draft4);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  NodeCheck node_check() const noexcept override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext&) const override {
    const bool valid = instance_has_one_of_types(instance, types_, Draft4);
    callback(TraceEvent{path, location_, outcome_of(valid)});
    return valid;
  }

 private:
  Location location_;
  JsonTypeBits types_;
};

using MultipleTypesValidator = MultipleTypesValidatorT<false>;
using MultipleTypesDraft4Validator = MultipleTypesValidatorT<true>;

CompileResult compile_type(const CompileContext& context, json::ValueRef schema,
                           json::ValueRef value);
CompileResult compile_type_draft4(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value);

}  // namespace quorvela::tessaly
