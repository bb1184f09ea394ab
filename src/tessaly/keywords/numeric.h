// The numeric keywords: the limits (minimum, maximum, exclusiveMinimum, exclusiveMaximum in their
// numeric form) and multipleOf.
//
// A limit is held in one of five forms chosen once from its decimal text: U64 (an unsigned 64-bit
// integer), I64 (a signed one, in practice negative or "-0"), BigInt (integral in value but not a
// 64-bit literal: 1.0, 1e3, 2^64), BigFraction (not integral: 0.5, 1.25e-3) and F64 (texts whose
// exponent lies beyond the bounds of the exact forms: 1e1000001, 1e-1000001). Every comparison of
// an instance with a limit is exact: a 64-bit integer instance against a 64-bit limit is one
// machine comparison; everything else is decided from the two decimal texts by sign, decimal
// magnitude and significant digits (compare_number_texts), which needs no big number and no
// allocation, so a short text such as 1e999999 costs no more than 1e9. The BigInt, BigFraction and
// F64 forms therefore keep the limit as its text.
//
// The relation and form are template parameters: NumericLimitCheck<Relation, Form> is the whole
// decision, reused by the draft-4 exclusive bounds; NumericLimitValidator<Keyword, Form> adds the
// keyword's Location, error kind and the leaf trace rule (one event at the keyword's Location;
// NotApplicable and valid for a non-number).
//
// multipleOf is exact as well: an instance x and a divisor d are split into significand and
// decimal exponent, and x / d is an integer exactly when the divisor's significand divides the
// instance's significand shifted by at most as many places as the divisor's factors of 2 and 5
// need. No power of ten is ever materialised, and a zero divisor never reaches the arithmetic
// library (only 0 is a multiple of 0).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- relations and forms

enum class LimitRelation : std::uint8_t { AtLeast, AtMost, Exceeds, Below };

// Whether `order` (the instance relative to the limit) satisfies the relation. An unordered pair
// (a text that is not a number) is placed by its sign: beyond every limit on the side of its sign.
template <LimitRelation R>
constexpr bool relation_holds(std::partial_ordering order, bool negative_text) noexcept {
  if (order == std::partial_ordering::unordered) {
    return (R == LimitRelation::AtLeast || R == LimitRelation::Exceeds) ? !negative_text
                                                                         : negative_text;
  }
  switch (R) {
    case LimitRelation::AtLeast:
      return order >= 0;
    case LimitRelation::AtMost:
      return order <= 0;
    case LimitRelation::Exceeds:
      return order > 0;
    case LimitRelation::Below:
      return order < 0;
  }
  return false;
}

// The order of a number text relative to a limit text, exactly.
inline std::partial_ordering order_against_text(std::string_view text,
                                                std::string_view limit_text) noexcept {
  return compare_number_texts(text, limit_text);
}

// The order of a plain decimal text ("-"? digits ("." digits)?, at most 20 integer digits) and an
// integer limit, exactly and without building anything: the integer part decides unless it equals
// the limit, and then the fraction digits do. None for other texts (exponents, long integers).
std::optional<std::partial_ordering> order_plain_decimal(std::string_view text,
                                                         __int128 limit) noexcept;

// An unsigned 64-bit limit. `text` is the limit's decimal text (for the exact path).
struct U64Limit {
  static constexpr std::string_view kName = "U64";
  std::uint64_t value = 0;
  std::string text;
  std::partial_ordering order(std::string_view instance) const noexcept {
    if (std::optional<std::partial_ordering> o = order_plain_decimal(instance, value)) return *o;
    return order_against_text(instance, text);
  }
};

// A signed 64-bit limit.
struct I64Limit {
  static constexpr std::string_view kName = "I64";
  std::int64_t value = 0;
  std::string text;
  std::partial_ordering order(std::string_view instance) const noexcept {
    if (std::optional<std::partial_ordering> o = order_plain_decimal(instance, value)) return *o;
    return order_against_text(instance, text);
  }
};

// The limits held as their text: integral beyond 64 bits, non-integral, or beyond the exact
// forms' exponent bounds. `approximation` is the nearest float (±infinity, or a zero, for texts
// beyond the float range), kept for display only: comparisons use the text.
template <int Tag>
struct TextLimit {
  static constexpr std::string_view kName =
      Tag == 0 ? std::string_view("BigInt")
               : (Tag == 1 ? std::string_view("BigFraction") : std::string_view("F64"));
  std::string text;
  double approximation = 0;
  std::partial_ordering order(std::string_view instance) const noexcept {
    return order_against_text(instance, text);
  }
};
using BigIntLimit = TextLimit<0>;
using BigFractionLimit = TextLimit<1>;
using F64Limit = TextLimit<2>;

// The decision of one relation against one limit form: true when the number text satisfies it.
template <LimitRelation R, typename Form>
struct NumericLimitCheck {
  static bool holds(std::string_view text, const Form& limit) noexcept {
    return relation_holds<R>(limit.order(text), !text.empty() && text.front() == '-');
  }
};

// The named comparisons with a 64-bit limit (exact).
bool number_at_least_u64(std::string_view text, std::uint64_t limit) noexcept;
bool number_at_least_i64(std::string_view text, std::int64_t limit) noexcept;
bool number_at_least_f64(std::string_view text, double limit) noexcept;
bool number_at_most_u64(std::string_view text, std::uint64_t limit) noexcept;
bool number_at_most_i64(std::string_view text, std::int64_t limit) noexcept;
bool number_at_most_f64(std::string_view text, double limit) noexcept;
bool number_exceeds_i64(std::string_view text, std::int64_t limit) noexcept;
bool number_exceeds_f64(std::string_view text, double limit) noexcept;
bool number_below_u64(std::string_view text, std::uint64_t limit) noexcept;
bool number_below_i64(std::string_view text, std::int64_t limit) noexcept;
bool number_below_f64(std::string_view text, double limit) noexcept;

// The form a limit text takes. The visitor receives a U64Limit, I64Limit, BigIntLimit,
// BigFractionLimit or F64Limit; its result is returned.
enum class LimitForm : std::uint8_t { U64, I64, BigInt, BigFraction, F64 };
LimitForm classify_limit_text(std::string_view text) noexcept;

template <typename Visitor>
auto with_limit_form(std::string_view text, Visitor&& visit) {
  switch (classify_limit_text(text)) {
    case LimitForm::U64:
      return visit(U64Limit{*parse_u64(text), std::string(text)});
    case LimitForm::I64:
      return visit(I64Limit{*parse_i64(text), std::string(text)});
    case LimitForm::BigInt:
      return visit(BigIntLimit{std::string(text), parse_f64(text).value_or(0)});
    case LimitForm::BigFraction:
      return visit(BigFractionLimit{std::string(text), parse_f64(text).value_or(0)});
    case LimitForm::F64:
      break;
  }
  return visit(F64Limit{std::string(text), parse_f64(text).value_or(0)});
}

// ---------------------------------------------------------------- limit validators

// The four keywords: name, relation and error kind.
struct MinimumKeyword {
  static constexpr std::string_view kName = "minimum";
  static constexpr LimitRelation kRelation = LimitRelation::AtLeast;
  static ValidationErrorKind error(json::Value limit) {
    return ValidationErrorKind::minimum(std::move(limit));
  }
};
struct MaximumKeyword {
  static constexpr std::string_view kName = "maximum";
  static constexpr LimitRelation kRelation = LimitRelation::AtMost;
  static ValidationErrorKind error(json::Value limit) {
    return ValidationErrorKind::maximum(std::move(limit));
  }
};
struct ExclusiveMinimumKeyword {
  static constexpr std::string_view kName = "exclusiveMinimum";
  static constexpr LimitRelation kRelation = LimitRelation::Exceeds;
  static ValidationErrorKind error(json::Value limit) {
    return ValidationErrorKind::exclusive_minimum(std::move(limit));
  }
};
struct ExclusiveMaximumKeyword {
  static constexpr std::string_view kName = "exclusiveMaximum";
  static constexpr LimitRelation kRelation = LimitRelation::Below;
  static ValidationErrorKind error(json::Value limit) {
    return ValidationErrorKind::exclusive_maximum(std::move(limit));
  }
};

// One keyword against one limit form. `keyword_value` is the limit as the schema wrote it (the
// payload of errors, so messages show 1.0 as 1.0); `location` the keyword's Location.
template <typename Keyword, typename Form>
class NumericLimitValidator final : public KeywordValidator {
 public:
  using Check = NumericLimitCheck<Keyword::kRelation, Form>;

  NumericLimitValidator(Form limit, json::Value keyword_value, Location location)
      : limit_(std::move(limit)),
        keyword_value_(std::move(keyword_value)),
        location_(std::move(location)) {}

  const Form& limit() const noexcept { return limit_; }
  const json::Value& keyword_value() const noexcept { return keyword_value_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_number() || Check::holds(instance.number_text(), limit_);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    return new_keyword_error(Keyword::error(keyword_value_), instance, path, location_, scope);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_number();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  Form limit_;
  json::Value keyword_value_;
  Location location_;
};

using MinimumU64Validator = NumericLimitValidator<MinimumKeyword, U64Limit>;
using MinimumI64Validator = NumericLimitValidator<MinimumKeyword, I64Limit>;
using MinimumF64Validator = NumericLimitValidator<MinimumKeyword, F64Limit>;
using MinimumBigIntValidator = NumericLimitValidator<MinimumKeyword, BigIntLimit>;
using MinimumBigFractionValidator = NumericLimitValidator<MinimumKeyword, BigFractionLimit>;
using MaximumU64Validator = NumericLimitValidator<MaximumKeyword, U64Limit>;
using MaximumI64Validator = NumericLimitValidator<MaximumKeyword, I64Limit>;
using MaximumF64Validator = NumericLimitValidator<MaximumKeyword, F64Limit>;
using MaximumBigIntValidator = NumericLimitValidator<MaximumKeyword, BigIntLimit>;
using MaximumBigFractionValidator = NumericLimitValidator<MaximumKeyword, BigFractionLimit>;
using ExclusiveMinimumU64Validator = NumericLimitValidator<ExclusiveMinimumKeyword, U64Limit>;
using ExclusiveMinimumI64Validator = NumericLimitValidator<ExclusiveMinimumKeyword, I64Limit>;
using ExclusiveMinimumF64Validator = NumericLimitValidator<ExclusiveMinimumKeyword, F64Limit>;
using ExclusiveMinimumBigIntValidator =
    NumericLimitValidator<ExclusiveMinimumKeyword, BigIntLimit>;
using ExclusiveMinimumBigFractionValidator =
    NumericLimitValidator<ExclusiveMinimumKeyword, BigFractionLimit>;
using ExclusiveMaximumU64Validator = NumericLimitValidator<ExclusiveMaximumKeyword, U64Limit>;
using ExclusiveMaximumI64Validator = NumericLimitValidator<ExclusiveMaximumKeyword, I64Limit>;
using ExclusiveMaximumF64Validator = NumericLimitValidator<ExclusiveMaximumKeyword, F64Limit>;
using ExclusiveMaximumBigIntValidator =
    NumericLimitValidator<ExclusiveMaximumKeyword, BigIntLimit>;
using ExclusiveMaximumBigFractionValidator =
    NumericLimitValidator<ExclusiveMaximumKeyword, BigFractionLimit>;

// The type error of a limit keyword whose value is not a number: instance the value, root
// instance path, schema and evaluation path parent/keyword.
BoxedError limit_type_error(const Location& parent, std::string_view keyword,
                            json::ValueRef value);

// The BigInt or BigFraction validator of `keyword` for the limit text, or null when the text is
// neither (then the F64 form applies). `keyword` is one of the four names; any other gives null.
std::unique_ptr<KeywordValidator> compile_big_number_limit(const Location& parent,
                                                           std::string_view keyword,
                                                           std::string_view text,
                                                           json::Value keyword_value);

// The compile functions of the four limit keywords (drafts 6 and later; draft 4's minimum and
// maximum reach the first two when their boolean exclusive sibling is not true).
CompileResult compile_minimum(const CompileContext& context, json::ValueRef schema,
                              json::ValueRef value);
CompileResult compile_maximum(const CompileContext& context, json::ValueRef schema,
                              json::ValueRef value);
CompileResult compile_exclusive_minimum(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value);
CompileResult compile_exclusive_maximum(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value);

// ---------------------------------------------------------------- multipleOf

// A number as sign × significand × 10^exponent, the significand without leading or trailing
// zeros (the digits are a view into the text and may span its "."). A written exponent of more
// than 30 digits saturates near ±2^100 (only such absurd exponents are then not told apart).
struct DecimalNumber {
  bool negative = false;
  bool zero = true;
  std::string_view digits;     // from the first to the last significant digit
  std::uint64_t digit_count = 0;
  __int128 exponent = 0;
};
// None for a text that is not a number.
std::optional<DecimalNumber> scan_decimal_number(std::string_view text) noexcept;

// The divisor of multipleOf in exact decimal form, with what the test needs precomputed.
struct ExactDivisor {
  bool zero = true;
  __int128 exponent = 0;
  // The significand when it fits 64 bits (then `big` is unused).
  std::optional<std::uint64_t> small;
  std::optional<BigInt> big;
  // max(v2, v5) of the significand: the most places of the instance's shift that can matter.
  std::uint64_t shift_bound = 0;

  static std::optional<ExactDivisor> from_text(std::string_view text);
};

// True when the number text is an integer multiple of the divisor (0 is a multiple of every
// divisor; only 0 is a multiple of 0). Exact; allocates only for significands beyond 64 bits.
bool is_exact_multiple(std::string_view text, const ExactDivisor& divisor);

// How the divisor was written: a 64-bit literal of magnitude at most 2^53 (Integer, with a 64-bit
// fast path for literal instances), an integral value otherwise (BigInt), a non-integral one
// (BigFraction), or a text beyond the exact parsers' exponent bounds (Float). All four decide
// exactly.
enum class MultipleOfForm : std::uint8_t { Integer, Float, BigInt, BigFraction };

template <MultipleOfForm F>
class MultipleOfValidator final : public KeywordValidator {
 public:
  MultipleOfValidator(json::Value keyword_value, Location location, ExactDivisor divisor,
                      std::uint64_t integer_divisor)
      : keyword_value_(std::move(keyword_value)),
        location_(std::move(location)),
        divisor_(std::move(divisor)),
        integer_divisor_(integer_divisor) {}

  static constexpr MultipleOfForm kForm = F;
  const json::Value& keyword_value() const noexcept { return keyword_value_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    if (!instance.is_number()) return true;
    const std::string_view text = instance.number_text();
    if constexpr (F == MultipleOfForm::Integer) {
      if (integer_divisor_ != 0) {
        if (std::optional<std::uint64_t> u = parse_u64(text)) return *u % integer_divisor_ == 0;
        if (std::optional<std::int64_t> i = parse_i64(text)) {
          return *i % static_cast<std::int64_t>(integer_divisor_) == 0;
        }
      }
    }
    return is_exact_multiple(text, divisor_);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    return new_keyword_error(ValidationErrorKind::multiple_of(keyword_value_), instance, path,
                             location_, scope);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_number();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  json::Value keyword_value_;
  Location location_;
  ExactDivisor divisor_;
  std::uint64_t integer_divisor_;  // Integer form: the divisor, 1..2^53; else 0
};

using MultipleOfIntegerValidator = MultipleOfValidator<MultipleOfForm::Integer>;
using MultipleOfFloatValidator = MultipleOfValidator<MultipleOfForm::Float>;
using MultipleOfBigIntValidator = MultipleOfValidator<MultipleOfForm::BigInt>;
using MultipleOfBigFractionValidator = MultipleOfValidator<MultipleOfForm::BigFraction>;

CompileResult compile_multiple_of(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value);

}  // namespace quorvela::tessaly
