// Draft 4's boolean `exclusiveMaximum` / `exclusiveMinimum`: when true they make the sibling
// `maximum` / `minimum` strict. The strict check is one validator that reports at both keywords;
// otherwise `maximum` / `minimum` compile as in the later drafts and the flags build nothing.
//
// The comparison is the exact one of the later drafts' exclusive keywords (NumericLimitCheck):
// the limit is held as a 64-bit integer when its text is one, else as its decimal text.
#pragma once

#include <cstdint>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// `Maximum`: valid when the number lies strictly below the limit; otherwise strictly above.
// `Form` is U64Limit, I64Limit or F64Limit (numeric.h).
template <bool Maximum, typename Form>
class ExclusiveBoundDraft4Validator final : public KeywordValidator {
 public:
  using Check =
      NumericLimitCheck<Maximum ? LimitRelation::Below : LimitRelation::Exceeds, Form>;

  ExclusiveBoundDraft4Validator(Form limit, json::Value limit_value, Location exclusive_location,
                                Location keyword_location)
      : limit_(std::move(limit)),
        limit_value_(std::move(limit_value)),
        exclusive_location_(std::move(exclusive_location)),
        keyword_location_(std::move(keyword_location)) {}

  const Location& keyword_location() const noexcept { return keyword_location_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_number() || within(instance.number_text());
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    ValidationErrorKind kind = Maximum ? ValidationErrorKind::exclusive_maximum(limit_value_)
                                       : ValidationErrorKind::exclusive_minimum(limit_value_);
    return new_keyword_error(std::move(kind), instance, path, exclusive_location_, scope);
  }
  const Location& location() const noexcept override { return exclusive_location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_number(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext&) const override {
    TraceOutcome outcome = TraceOutcome::NotApplicable;
    bool valid = true;
    if (instance.is_number()) {
      valid = within(instance.number_text());
      outcome = outcome_of(valid);
    }
    callback(TraceEvent{path, exclusive_location_, outcome});
    callback(TraceEvent{path, keyword_location_, outcome});
    return valid;
  }

  // True when `text` lies strictly on the valid side of the limit.
  bool within(std::string_view text) const noexcept { return Check::holds(text, limit_); }

 private:
  Form limit_;
  json::Value limit_value_;
  Location exclusive_location_;
  Location keyword_location_;
};

using ExclusiveMaximumU64Draft4Validator = ExclusiveBoundDraft4Validator<true, U64Limit>;
using ExclusiveMaximumI64Draft4Validator = ExclusiveBoundDraft4Validator<true, I64Limit>;
using ExclusiveMaximumF64Draft4Validator = ExclusiveBoundDraft4Validator<true, F64Limit>;
using ExclusiveMinimumU64Draft4Validator = ExclusiveBoundDraft4Validator<false, U64Limit>;
using ExclusiveMinimumI64Draft4Validator = ExclusiveBoundDraft4Validator<false, I64Limit>;
using ExclusiveMinimumF64Draft4Validator = ExclusiveBoundDraft4Validator<false, F64Limit>;

CompileResult compile_maximum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);
CompileResult compile_minimum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);

}  // namespace quorvela::tessaly
