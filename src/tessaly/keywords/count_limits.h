// The six count limits: maxLength / minLength (Unicode code points of a string), maxItems /
// minItems (items of an array) and maxProperties / minProperties (members of an object), each
// compared with an unsigned 64-bit limit. One template over a policy (the JSON kind counted, how,
// the direction and the error kind); leaf keywords with one trace event at their Location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// Code points of UTF-8 text: the bytes that are not continuation bytes (10xxxxxx).
std::size_t count_code_points(std::string_view text) noexcept;

struct StringCount {
  static bool concerns(json::ValueRef v) noexcept { return v.is_string(); }
  static std::uint64_t count(json::ValueRef v) noexcept { return count_code_points(v.as_string()); }
};
struct ItemCount {
  static bool concerns(json::ValueRef v) noexcept { return v.is_array(); }
  static std::uint64_t count(json::ValueRef v) noexcept { return v.size(); }
};
struct MemberCount {
  static bool concerns(json::ValueRef v) noexcept { return v.is_object(); }
  static std::uint64_t count(json::ValueRef v) noexcept { return v.size(); }
};

enum class CountDirection : std::uint8_t { AtMost, AtLeast };

template <typename Counted, CountDirection D, ValidationErrorKind (*Error)(std::uint64_t)>
class CountLimitValidator final : public KeywordValidator {
 public:
  CountLimitValidator(Location location, std::uint64_t limit)
      : location_(std::move(location)), limit_(limit) {}

  std::uint64_t limit() const noexcept { return limit_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    if (!Counted::concerns(instance)) return true;
    const std::uint64_t n = Counted::count(instance);
    return D == CountDirection::AtMost ? n <= limit_ : n >= limit_;
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    return new_keyword_error(Error(limit_), instance, path, location_, scope);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return Counted::concerns(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  Location location_;
  std::uint64_t limit_;
};

using MaxLengthValidator =
    CountLimitValidator<StringCount, CountDirection::AtMost, &ValidationErrorKind::max_length>;
using MinLengthValidator =
    CountLimitValidator<StringCount, CountDirection::AtLeast, &ValidationErrorKind::min_length>;
using MaxItemsValidator =
    CountLimitValidator<ItemCount, CountDirection::AtMost, &ValidationErrorKind::max_items>;
using MinItemsValidator =
    CountLimitValidator<ItemCount, CountDirection::AtLeast, &ValidationErrorKind::min_items>;
using MaxPropertiesValidator = CountLimitValidator<MemberCount, CountDirection::AtMost,
                                                   &ValidationErrorKind::max_properties>;
using MinPropertiesValidator = CountLimitValidator<MemberCount, CountDirection::AtLeast,
                                                   &ValidationErrorKind::min_properties>;

// The shared root Location (the instance path of errors about a schema value).
Location root_location();

// The compile error of a count keyword whose value is no acceptable limit: a `minimum` error
// (limit 0) for a signed 64-bit integer text, else a `type` error expecting integer.
BoxedError count_limit_error(json::ValueRef value, const Location& location);

// The limit of a count keyword: a plain unsigned 64-bit integer text; outside draft 4 also any
// integral number, saturated into 0 .. 2^64-1. None otherwise.
std::optional<std::uint64_t> read_count_limit(json::ValueRef value, referencing::Draft draft);

CompileResult compile_max_length(const CompileContext& context, json::ValueRef schema,
                                 json::ValueRef value);
CompileResult compile_min_length(const CompileContext& context, json::ValueRef schema,
                                 json::ValueRef value);
CompileResult compile_max_items(const CompileContext& context, json::ValueRef schema,
                                json::ValueRef value);
CompileResult compile_min_items(const CompileContext& context, json::ValueRef schema,
                                json::ValueRef value);
CompileResult compile_max_properties(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);
CompileResult compile_min_properties(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);

}  // namespace quorvela::tessaly
