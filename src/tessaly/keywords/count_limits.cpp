/*
 * Compiles the length, item and property count keywords, which share one path: read the limit as
 * an unsigned 64-bit number, then build the validator or an error at the keyword's location. Draft
 * 4 is stricter than later drafts about how the number may be written.
 */
#include "tessaly/keywords/count_limits.h"

#include <cmath>

#include "tessaly/exact/numeric.h"

namespace quorvela::tessaly {

namespace {

template <typename V>
CompileResult compile_count(const CompileContext& context, json::ValueRef value,
                            std::string_view keyword) {
  Location location = location_join(context.location(), keyword);
  std::optional<std::uint64_t> limit = read_count_limit(value, context.draft());
  if (!limit) return base::err(count_limit_error(value, location));
  return std::unique_ptr<KeywordValidator>(std::make_unique<V>(std::move(location), *limit));
}

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "é", bytes C3 A9, C3
// counts and A9 does not, giving 1.
std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Location root_location() { return Location::root(); }

BoxedError count_limit_error(json::ValueRef value, const Location& location) {
  // After read_count_limit has refused a value, one that still fits a signed integer is negative,
  // such as -1 in Draft 4, so the error is a minimum of 0. Others, such as 2.5, get the type
  // error.
  if (value.is_number() && parse_i64(value.number_text())) {
    json::Builder b;
    return new_compile_error(ValidationErrorKind::minimum(b.finish(b.number(0))), value,
                             location);
  }
  return new_compile_error(ValidationErrorKind::type(JsonType::Integer), value, location);
}

std::optional<std::uint64_t> read_count_limit(json::ValueRef value, referencing::Draft draft) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.number_text();
  // Tried before the double, which would round 9007199254740993 to 9007199254740992.
  if (std::optional<std::uint64_t> v = parse_u64(text)) return v;
  if (draft == referencing::Draft::Draft4) return std::nullopt;
  std::optional<double> x = parse_f64(text);
  // Infinity equals its own truncation, so it needs the separate test. 2.0 passes as 2; 2.5 is
  // refused.
  if (!x || !std::isfinite(*x) || std::trunc(*x) != *x) return std::nullopt;
  // Both ends are clamped because converting an out-of-range double to an integer is undefined: -3
  // gives 0, and 1e30 gives UINT64_MAX.
  if (*x <= 0) return 0;
  if (*x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(*x);
}

// This function and those below differ only in validator type and keyword.
CompileResult compile_max_length(const CompileContext& context, json::ValueRef,
                                 json::ValueRef value) {
  return compile_count<MaxLengthValidator>(context, value, "maxLength");
}
CompileResult compile_min_length(const CompileContext& context, json::ValueRef,
                                 json::ValueRef value) {
  return compile_count<MinLengthValidator>(context, value, "minLength");
}
CompileResult compile_max_items(const CompileContext& context, json::ValueRef,
                                json::ValueRef value) {
  return compile_count<MaxItemsValidator>(context, value, "maxItems");
}
CompileResult compile_min_items(const CompileContext& context, json::ValueRef,
                                json::ValueRef value) {
  return compile_count<MinItemsValidator>(context, value, "minItems");
}
CompileResult compile_max_properties(const CompileContext& context, json::ValueRef,
                                     json::ValueRef value) {
  return compile_count<MaxPropertiesValidator>(context, value, "maxProperties");
}
CompileResult compile_min_properties(const CompileContext& context, json::ValueRef,
                                     json::ValueRef value) {
  return compile_count<MinPropertiesValidator>(context, value, "minProperties");
}

}  // namespace quorvela::tessaly
