// Draft 4's boolean `exclusiveMaximum` / `exclusiveMinimum`: when true they make the sibling
// `maximum` / `minimum` strict. The strict check is one validator that reports at both keywords;
// otherwise `maximum` / `minimum` compile as in the later drafts and the flags build nothing.
//
// Numbers are compared exactly, from their decimal texts (1e400 lies above every 64-bit limit,
// 99999999999999999999 below 1e20): the limit's form only picks the cheapest exact comparison.
#pragma once

#include <cstdint>

#include "json/value.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// How the limit is held: a 64-bit integer when its text is one, else its decimal text.
enum class Draft4LimitForm : std::uint8_t { U64, I64, F64 };

// `Maximum`: valid when the number lies strictly below the limit; otherwise strictly above.
template <bool Maximum, Draft4LimitForm Form>
class ExclusiveBoundDraft4Validator final : public KeywordValidator {
 public:
  ExclusiveBoundDraft4Validator(json::Value limit_value, Location exclusive_location,
                                Location keyword_location, std::uint64_t u64, std::int64_t i64)
      : limit_value_(std::move(limit_value)),
        exclusive_location_(std::move(exclusive_location)),
        keyword_location_(std::move(keyword_location)),
        u64_(u64),
        i64_(i64) {}

  const Location& keyword_location() const noexcept { return keyword_location_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_number() || within(instance.number_text());
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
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
  bool within(std::string_view text) const noexcept;

 private:
  json::Value limit_value_;
  Location exclusive_location_;
  Location keyword_location_;
  std::uint64_t u64_;
  std::int64_t i64_;
};

using ExclusiveMaximumU64Draft4Validator =
    ExclusiveBoundDraft4Validator<true, Draft4LimitForm::U64>;
using ExclusiveMaximumI64Draft4Validator =
    ExclusiveBoundDraft4Validator<true, Draft4LimitForm::I64>;
using ExclusiveMaximumF64Draft4Validator =
    ExclusiveBoundDraft4Validator<true, Draft4LimitForm::F64>;
using ExclusiveMinimumU64Draft4Validator =
    ExclusiveBoundDraft4Validator<false, Draft4LimitForm::U64>;
using ExclusiveMinimumI64Draft4Validator =
    ExclusiveBoundDraft4Validator<false, Draft4LimitForm::I64>;
using ExclusiveMinimumF64Draft4Validator =
    ExclusiveBoundDraft4Validator<false, Draft4LimitForm::F64>;

CompileResult compile_maximum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);
CompileResult compile_minimum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);

}  // namespace quorvela::tessaly
