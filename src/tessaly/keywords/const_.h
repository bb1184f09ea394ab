// `const` (the instance equals one JSON value) in six forms, one per JSON type of the value, and
// `uniqueItems` (no two items of an array are equal). Equality is JSON equality: numbers by value
// (1 equals 1.0), strings by bytes, arrays item by item, objects member by member.
#pragma once

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/exact/cmp.h"
#include "tessaly/keywords/required.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// The equality tests, one per JSON type of the expected value; an instance of another type is
// never equal.
struct ConstNullEquality {
  static bool equal(json::ValueRef instance, json::ValueRef) noexcept {
    return instance.is_null();
  }
};
struct ConstBooleanEquality {
  static bool equal(json::ValueRef instance, json::ValueRef expected) {
    return instance.is_bool() && instance.as_bool() == expected.as_bool();
  }
};
struct ConstNumberEquality {
  static bool equal(json::ValueRef instance, json::ValueRef expected) {
    return instance.is_number() &&
           number_texts_equal(instance.number_text(), expected.number_text());
  }
};
struct ConstStringEquality {
  static bool equal(json::ValueRef instance, json::ValueRef expected) {
    return instance.is_string() && instance.as_string() == expected.as_string();
  }
};
struct ConstArrayEquality {
  static bool equal(json::ValueRef instance, json::ValueRef expected) {
    return instance.is_array() && instance.size() == expected.size() &&
           json_values_equal(instance, expected);
  }
};
struct ConstObjectEquality {
  static bool equal(json::ValueRef instance, json::ValueRef expected) {
    return instance.is_object() && instance.size() == expected.size() &&
           json_values_equal(instance, expected);
  }
};

// `expected` is the keyword's value (shared with the schema document, or a copy).
template <typename Equality>
class ConstValidator final : public KeywordValidator {
 public:
  ConstValidator(json::Value expected, Location location)
      : expected_(std::move(expected)), location_(std::move(location)) {}

  const json::Value& expected() const noexcept { return expected_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return Equality::equal(instance, expected_);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    return new_keyword_error(ValidationErrorKind::constant(expected_), instance, path, location_,
                             scope);
  }
  const Location& location() const noexcept override { return location_; }
  // Every instance is concerned: another type is Violated, never NotApplicable.
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  json::Value expected_;
  Location location_;
};

using ConstNullValidator = ConstValidator<ConstNullEquality>;
using ConstBooleanValidator = ConstValidator<ConstBooleanEquality>;
using ConstNumberValidator = ConstValidator<ConstNumberEquality>;
using ConstStringValidator = ConstValidator<ConstStringEquality>;
using ConstArrayValidator = ConstValidator<ConstArrayEquality>;
using ConstObjectValidator = ConstValidator<ConstObjectEquality>;

CompileResult compile_const(const CompileContext& context, json::ValueRef schema,
                            json::ValueRef value);

class UniqueItemsValidator final : public KeywordValidator {
 public:
  explicit UniqueItemsValidator(Location location) : location_(std::move(location)) {}

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_array() || items_are_unique(instance);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    return new_keyword_error(ValidationErrorKind::unique_items(), instance, path, location_,
                             scope);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_array();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  Location location_;
};

// A UniqueItemsValidator for the value true; nothing for any other value.
CompileResult compile_unique_items(const CompileContext& context, json::ValueRef schema,
                                   json::ValueRef value);

}  // namespace quorvela::tessaly
