// Steps that the meta-schema checks of drafts 4, 6 and 7 share (internal to the checks).
//
// Several locations read alike in those documents and carry the same location texts
// ("/definitions/stringArray", "/definitions/schemaArray", "/definitions/simpleTypes",
// "/properties/type/anyOf/1", "/properties/multipleOf"), so their tests and failures live here
// once and each draft's forms call them (draft 2019-09's "/properties/type/anyOf/1" too). A
// validate step returns the first failure or none; a collect step appends every failure to `out`;
// an is_valid step builds nothing. The anyOf builder and the array-of-distinct-items collect form
// that these steps rest on live with the failure makers in failures.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/paths.h"
#include "tessaly/types.h"

namespace quorvela::tessaly::meta_steps {

// The value has the one JSON type `type` (string, array, boolean, number or object).
bool has_type(json::ValueRef value, JsonType type) noexcept;
// A type failure at `location` unless the value has the type.
BoxedError type_validate(json::ValueRef value, const InstancePath& path,
                         std::string_view location, JsonType type);

// A string whose text `is_valid` accepts; else the type failure (string) at `type_location` or
// the format failure naming `format` at `format_location`.
struct FormattedString {
  std::string_view type_location;
  std::string_view format_location;
  std::string_view format;
  bool (*is_valid)(std::string_view);
};
bool formatted_string_is_valid(json::ValueRef value, const FormattedString& rule);
BoxedError formatted_string_validate(json::ValueRef value, const InstancePath& path,
                                     const FormattedString& rule);

// "multipleOf": a number greater than 0; else the type failure or the exclusiveMinimum failure.
bool multiple_of_is_valid(json::ValueRef value);
BoxedError multiple_of_validate(json::ValueRef value, const InstancePath& path);

// The count definitions ("/definitions/positiveInteger" of draft 4, "nonNegativeInteger" later):
// an integer by the draft's test, at least 0.
struct CountRule {
  std::string_view type_location;
  std::string_view minimum_location;
  bool (*is_integer)(std::string_view) noexcept;
};
bool count_is_valid(json::ValueRef value, const CountRule& rule);
BoxedError count_validate(json::ValueRef value, const InstancePath& path, const CountRule& rule);
// A number that is no integer gets its type failure and is still held against the minimum.
void count_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                   const CountRule& rule);

// "/definitions/stringArray": an array of unique strings; draft 4 also asks for one item.
// Uniqueness is tested before the item types.
bool string_array_is_valid(json::ValueRef value, bool at_least_one);
BoxedError string_array_validate(json::ValueRef value, const InstancePath& path,
                                 bool at_least_one);
void string_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                          bool at_least_one);

// "type": one type name, or a non-empty array of distinct type names ("/properties/type/anyOf/1").
bool type_name_array_is_valid(json::ValueRef value);
bool type_keyword_is_valid(json::ValueRef value);
// Each item goes to the draft's own `simple_types_collect`, whose enum failure carries the
// draft's type-name list.
void type_name_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                             void (*simple_types_collect)(json::ValueRef, const InstancePath&,
                                                          ErrorList&));
// `draft_code` picks the type-name list that enum failures carry.
void simple_types_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                          std::uint8_t draft_code);

// "/definitions/schemaArray" before its items: the type failure (array) or the minItems failure,
// or none for a non-empty array.
BoxedError schema_array_shape_failure(json::ValueRef value, const InstancePath& path);

// The walks over the members of a map of subschemas and the items of an array, each value at its
// own path: the first failure that `check(value, path)` returns, or every member or item handed
// to `visit(value, path)`.
template <typename Check>
BoxedError first_member_failure(json::ValueRef object, const InstancePath& path, Check&& check) {
  for (auto member : object.members()) {
    InstancePath at = path.push_name(member.key());
    if (BoxedError e = check(member.value(), at)) return e;
  }
  return nullptr;
}

template <typename Visit>
void for_each_member(json::ValueRef object, const InstancePath& path, Visit&& visit) {
  for (auto member : object.members()) {
    InstancePath at = path.push_name(member.key());
    visit(member.value(), at);
  }
}

// "/definitions/schemaArray": a non-empty array of schemas, each item tested by the draft's root
// forms (`root_is_valid(item)`, `root_validate(item, path)`, `root_collect(item, path)`).
template <typename RootIsValid>
bool schema_array_is_valid(json::ValueRef value, RootIsValid&& root_is_valid) {
  if (!value.is_array() || value.empty()) return false;
  for (json::ValueRef item : value.items()) {
    if (!root_is_valid(item)) return false;
  }
  return true;
}

template <typename RootValidate>
BoxedError schema_array_validate(json::ValueRef value, const InstancePath& path,
                                 RootValidate&& root_validate) {
  if (BoxedError e = schema_array_shape_failure(value, path)) return e;
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    InstancePath at = path.push_index(index++);
    if (BoxedError e = root_validate(item, at)) return e;
  }
  return nullptr;
}

// Only the items that fail `root_is_valid` are collected, so a passing item builds no path.
template <typename RootIsValid, typename RootCollect>
void schema_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                          RootIsValid&& root_is_valid, RootCollect&& root_collect) {
  if (BoxedError e = schema_array_shape_failure(value, path)) {
    out.push_back(std::move(e));
    return;
  }
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    if (!root_is_valid(item)) {
      InstancePath at = path.push_index(index);
      root_collect(item, at);
    }
    ++index;
  }
}

// Appends a failure when there is one.
inline void append(ErrorList& out, BoxedError error) {
  if (error) out.push_back(std::move(error));
}

}  // namespace quorvela::tessaly::meta_steps
