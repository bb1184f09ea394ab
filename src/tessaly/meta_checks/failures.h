// The failure records of the meta-schema checks, shared by every draft.
//
// Each builder shapes one boxed ValidationError: the instance is borrowed from the schema being
// checked, the instance path is taken over, and the schema path is a new Location holding a copy
// of the fixed meta-schema location text, so two failures never share it. There is no evaluation
// path and no absolute location. None of them can fail.
#pragma once

#include <string_view>
#include <utility>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/paths.h"
#include "tessaly/types.h"

namespace quorvela::tessaly {

// type, expecting one type.
BoxedError meta_type_error(std::string_view location, Location instance_path,
                           json::ValueRef instance, JsonType expected);
// type, expecting {boolean, object}, at "/type".
BoxedError meta_object_or_boolean_type_error(Location instance_path, json::ValueRef instance);
// minItems with limit 1.
BoxedError meta_min_items_error(std::string_view location, Location instance_path,
                                json::ValueRef instance);
BoxedError meta_unique_items_error(std::string_view location, Location instance_path,
                                   json::ValueRef instance);
// minimum carrying `limit`.
BoxedError meta_minimum_error(std::string_view location, Location instance_path,
                              json::ValueRef instance, json::Value limit);
// exclusiveMinimum carrying `limit`, at "/properties/multipleOf/exclusiveMinimum".
BoxedError meta_multiple_of_exclusive_minimum_error(Location instance_path,
                                                    json::ValueRef instance, json::Value limit);
// format naming `format` (copied).
BoxedError meta_format_error(std::string_view location, Location instance_path,
                             json::ValueRef instance, std::string_view format);
// pattern carrying a copy of `pattern`.
BoxedError meta_pattern_error(std::string_view location, Location instance_path,
                              json::ValueRef instance, std::string_view pattern);
// required, naming `property` as a JSON string.
BoxedError meta_draft4_dependency_required_error(std::string_view location,
                                                 Location instance_path, json::ValueRef instance,
                                                 std::string_view property);
BoxedError meta_false_schema_error(std::string_view location, Location instance_path,
                                   json::ValueRef instance);
// falseSchema at the meta-schema root: a schema nested deeper than kMetaCheckDepthLimit.
BoxedError meta_too_deep_error(Location instance_path, json::ValueRef instance);
// anyOf carrying one failure list per branch, in branch order; the branch failures are made to
// own their instances.
BoxedError meta_any_of_error(std::string_view location, Location instance_path,
                             json::ValueRef instance, ErrorContext branches);

// Appends one branch's failure list to the list of branch lists.
void push_branch_failures(ErrorContext& branches, ErrorList branch);

// The anyOf failure of a value that failed every branch: each `branch(list)` (a branch's collect
// form bound to the value and its path) fills a new list of its own, in branch order.
template <typename... Branches>
BoxedError meta_any_of_failure(std::string_view location, json::ValueRef value,
                               const InstancePath& path, Branches&&... branch) {
  ErrorContext branches;
  branches.reserve(sizeof...(Branches));
  auto run = [&branches](auto& collect) {
    ErrorList list;
    collect(list);
    push_branch_failures(branches, std::move(list));
  };
  (run(branch), ...);
  return meta_any_of_error(location, path_to_location(path), value, std::move(branches));
}
// The collect form of an array that must hold distinct items (and, where `min_items_location` is
// not empty, be non-empty): a non-array gives the type failure (expecting array) at
// `type_location` and an empty array the minItems failure at `min_items_location`, each alone;
// otherwise repeated items give the uniqueItems failure at `unique_location`, then every item goes
// to `item_collect` with its index added to the path, in index order.
void meta_unique_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                               std::string_view type_location,
                               std::string_view min_items_location,
                               std::string_view unique_location,
                               void (*item_collect)(json::ValueRef, const InstancePath&,
                                                    ErrorList&));

// Releases a failure and everything it owns; none does nothing.
void free_meta_validation_error(BoxedError error) noexcept;

// The JSON number 0, the limit of every minimum and exclusiveMinimum failure of the checks.
json::Value meta_zero_limit();

}  // namespace quorvela::tessaly
