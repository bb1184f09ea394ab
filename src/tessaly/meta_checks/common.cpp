#include "tessaly/meta_checks/common.h"

#include "tessaly/exact/numeric.h"
#include "tessaly/keywords/enum_.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/keywords/required.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly::meta_steps {
namespace {

// Unique items, all of which pass `item_ok`; at least one when asked.
template <typename ItemOk>
bool unique_array_of(json::ValueRef value, bool at_least_one, ItemOk&& item_ok) {
  if (!value.is_array() || (at_least_one && value.empty()) || !items_are_unique(value)) {
    return false;
  }
  for (json::ValueRef item : value.items()) {
    if (!item_ok(item)) return false;
  }
  return true;
}

}  // namespace

bool has_type(json::ValueRef value, JsonType type) noexcept {
  switch (type) {
    case JsonType::String: return value.is_string();
    case JsonType::Array: return value.is_array();
    case JsonType::Boolean: return value.is_bool();
    case JsonType::Number: return value.is_number();
    case JsonType::Object: return value.is_object();
    default: return false;
  }
}

BoxedError type_validate(json::ValueRef value, const InstancePath& path,
                         std::string_view location, JsonType type) {
  if (has_type(value, type)) return nullptr;
  return meta_type_error(location, path_to_location(path), value, type);
}

bool formatted_string_is_valid(json::ValueRef value, const FormattedString& rule) {
  return value.is_string() && rule.is_valid(value.as_string());
}

BoxedError formatted_string_validate(json::ValueRef value, const InstancePath& path,
                                     const FormattedString& rule) {
  if (!value.is_string()) {
    return meta_type_error(rule.type_location, path_to_location(path), value, JsonType::String);
  }
  if (rule.is_valid(value.as_string())) return nullptr;
  return meta_format_error(rule.format_location, path_to_location(path), value, rule.format);
}

bool multiple_of_is_valid(json::ValueRef value) {
  return value.is_number() && number_exceeds_u64(value.number_text(), 0);
}

BoxedError multiple_of_validate(json::ValueRef value, const InstancePath& path) {
  if (!value.is_number()) {
    return meta_type_error("/properties/multipleOf/type", path_to_location(path), value,
                           JsonType::Number);
  }
  if (number_exceeds_u64(value.number_text(), 0)) return nullptr;
  return meta_multiple_of_exclusive_minimum_error(path_to_location(path), value,
                                                  meta_zero_limit());
}

bool count_is_valid(json::ValueRef value, const CountRule& rule) {
  return value.is_number() && rule.is_integer(value.number_text()) &&
         number_at_least_u64(value.number_text(), 0);
}

BoxedError count_validate(json::ValueRef value, const InstancePath& path, const CountRule& rule) {
  if (!value.is_number() || !rule.is_integer(value.number_text())) {
    return meta_type_error(rule.type_location, path_to_location(path), value, JsonType::Integer);
  }
  if (number_at_least_u64(value.number_text(), 0)) return nullptr;
  return meta_minimum_error(rule.minimum_location, path_to_location(path), value,
                            meta_zero_limit());
}

void count_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                   const CountRule& rule) {
  if (!value.is_number()) {
    out.push_back(
        meta_type_error(rule.type_location, path_to_location(path), value, JsonType::Integer));
    return;
  }
  if (!rule.is_integer(value.number_text())) {
    out.push_back(
        meta_type_error(rule.type_location, path_to_location(path), value, JsonType::Integer));
  }
  if (!number_at_least_u64(value.number_text(), 0)) {
    out.push_back(meta_minimum_error(rule.minimum_location, path_to_location(path), value,
                                     meta_zero_limit()));
  }
}

bool string_array_is_valid(json::ValueRef value, bool at_least_one) {
  return unique_array_of(value, at_least_one, [](json::ValueRef item) { return item.is_string(); });
}

BoxedError string_array_validate(json::ValueRef value, const InstancePath& path,
                                 bool at_least_one) {
  if (!value.is_array()) {
    return meta_type_error("/definitions/stringArray/type", path_to_location(path), value,
                           JsonType::Array);
  }
  if (at_least_one && value.empty()) {
    return meta_min_items_error("/definitions/stringArray/minItems", path_to_location(path),
                                value);
  }
  if (!items_are_unique(value)) {
    return meta_unique_items_error("/definitions/stringArray/uniqueItems",
                                   path_to_location(path), value);
  }
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    if (!item.is_string()) {
      InstancePath at = path.push_index(index);
      return meta_type_error("/definitions/stringArray/items/type", path_to_location(at), item,
                             JsonType::String);
    }
    ++index;
  }
  return nullptr;
}

namespace {

void string_array_item_collect(json::ValueRef item, const InstancePath& path, ErrorList& out) {
  if (item.is_string()) return;
  out.push_back(meta_type_error("/definitions/stringArray/items/type", path_to_location(path),
                                item, JsonType::String));
}

}  // namespace

void string_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                          bool at_least_one) {
  meta_unique_array_collect(value, path, out, "/definitions/stringArray/type",
                            at_least_one ? "/definitions/stringArray/minItems" : "",
                            "/definitions/stringArray/uniqueItems", &string_array_item_collect);
}

bool type_name_array_is_valid(json::ValueRef value) {
  return unique_array_of(value, true, &meta_common_simple_types_is_valid);
}

bool type_keyword_is_valid(json::ValueRef value) {
  return meta_common_simple_types_is_valid(value) || type_name_array_is_valid(value);
}

void type_name_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                             void (*simple_types_collect)(json::ValueRef, const InstancePath&,
                                                          ErrorList&)) {
  meta_unique_array_collect(value, path, out, "/properties/type/anyOf/1/type",
                            "/properties/type/anyOf/1/minItems",
                            "/properties/type/anyOf/1/uniqueItems", simple_types_collect);
}

void simple_types_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                          std::uint8_t draft_code) {
  if (meta_common_simple_types_is_valid(value)) return;
  out.push_back(new_enum_error(Location::from_text("/definitions/simpleTypes/enum"),
                               EvaluationPath{}, path_to_location(path), value,
                               meta_simple_type_names(draft_code)));
}

BoxedError schema_array_shape_failure(json::ValueRef value, const InstancePath& path) {
  if (!value.is_array()) {
    return meta_type_error("/definitions/schemaArray/type", path_to_location(path), value,
                           JsonType::Array);
  }
  if (value.empty()) {
    return meta_min_items_error("/definitions/schemaArray/minItems", path_to_location(path),
                                value);
  }
  return nullptr;
}

}  // namespace quorvela::tessaly::meta_steps
