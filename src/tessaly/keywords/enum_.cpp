/*
 * Compiles the `enum` array into the cheapest membership test its contents allow, and answers that
 * test for instances. compile_enum looks at the array's size and item types once, fills the
 * matching policy and moves it into a validator together with the whole array. At run time the
 * policy's accepts gives the verdict, and new_enum_error turns a refusal into an error that
 * carries the stored array.
 */
#include "tessaly/keywords/enum_.h"

#include "tessaly/exact/cmp.h"
#include "tessaly/exact/numeric.h"

namespace quorvela::tessaly {

namespace {

JsonType value_type_bit(json::ValueRef v) noexcept { return json_type_of_kind(v.kind()); }

// Whether an instance's type can equal any listed value: an integral number also matches an
// "integer" bit (kept for callers that build the set themselves).
bool quick_type_test(JsonTypeBits types, json::ValueRef instance) noexcept {
  if (instance.is_number()) {
    return types.contains(JsonType::Number) ||
           (types.contains(JsonType::Integer) && number_text_is_integer(instance.number_text()));
  }
  return types.contains(value_type_bit(instance));
}

}  // namespace

BoxedError new_enum_error(const Location& location, EvaluationPath evaluation_path,
                          Location instance_path, json::ValueRef instance,
                          const json::Value& options) {
  return ValidationError::create(ValidationErrorKind::enumeration(options), instance,
                                 std::move(instance_path), location, std::move(evaluation_path));
}

bool EnumOptionsPolicy::accepts(json::ValueRef instance) const {
  // This only filters: a type that passes must still equal an option. With [1, "a"] the set holds
  // number and string, so null is refused here without a comparison.
  if (!quick_type_test(types, instance)) return false;
  for (const json::Value& option : options) {
    if (json_values_equal(option, instance)) return true;
  }
  return false;
}

bool EnumSinglePolicy::accepts(json::ValueRef instance) const {
  return json_values_equal(option, instance);
}

bool EnumStringsPolicy::accepts(json::ValueRef instance) const {
  // The kind is tested first because as_string is meant for strings alone.
  if (!instance.is_string()) return false;
  const std::string_view text = instance.as_string();
  for (const std::string& option : options) {
    if (option.size() == text.size() && option == text) return true;
  }
  return false;
}

bool EnumStringSetPolicy::accepts(json::ValueRef instance) const {
  if (!instance.is_string() || options.empty()) return false;
  // The set's hash and equality take a string_view, so the lookup builds no temporary std::string.
  return options.find(instance.as_string()) != options.end();
}

CompileResult compile_enum(const CompileContext& context, json::ValueRef schema,
                           json::ValueRef value) {
  Location location = location_join(context.location(), "enum");
  if (!value.is_array()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Array), value,
                                       location));
  }
  json::Value options_value = context.share(value);
  // Tested before the string forms, so ["a"] becomes a single value rather than a scan of one.
  if (value.size() == 1) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<EnumSingleValidator>(
        EnumSinglePolicy{context.share(value[0])}, std::move(options_value),
        std::move(location)));
  }
  // An empty array leaves this true and takes the scan form with no options, which refuses every
  // instance.
  bool all_strings = true;
  for (json::ValueRef item : value.items()) all_strings &= item.is_string();
  // The size counts duplicates: eleven copies of "a" go past the limit of ten and make a set
  // holding one entry.
  if (all_strings && value.size() <= kEnumStringScanLimit) {
    EnumStringsPolicy policy;
    policy.options.reserve(value.size());
    for (json::ValueRef item : value.items()) policy.options.emplace_back(item.as_string());
    return std::unique_ptr<KeywordValidator>(std::make_unique<EnumStringsValidator>(
        std::move(policy), std::move(options_value), std::move(location)));
  }
  if (all_strings) {
    EnumStringSetPolicy policy;
    policy.options.reserve(value.size());
    for (json::ValueRef item : value.items()) policy.options.emplace(item.as_string());
    return std::unique_ptr<KeywordValidator>(std::make_unique<EnumStringSetValidator>(
        std::move(policy), std::move(options_value), std::move(location)));
  }
  EnumOptionsPolicy policy;
  policy.options.reserve(value.size());
  for (json::ValueRef item : value.items()) {
    policy.options.push_back(context.share(item));
    // Each item must add its bit, or quick_type_test would refuse instances equal to that item
    // before any comparison.
    policy.types.insert(value_type_bit(item));
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<EnumValidator>(
      std::move(policy), std::move(options_value), std::move(location)));
}

}  // namespace quorvela::tessaly
