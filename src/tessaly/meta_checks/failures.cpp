/*
 * Builds the failures that meta-schema checks report, and runs the collecting walk for arrays
 * whose items must be unique. Most builders pass a failure kind, a location in the meta-schema and
 * the instance path to one helper, which creates the error. The anyOf builder goes through the
 * keyword's own constructor instead, because it also carries the failures gathered from its
 * branches. Paths, limits and branch lists are taken by value and moved onward, so a caller that
 * still needs one must pass a copy.
 */
#include "tessaly/meta_checks/failures.h"

#include <cstdint>
#include <string>
#include <utility>

#include "tessaly-regex/engine.h"
#include "tessaly/keywords/any_of.h"
#include "tessaly/keywords/required.h"

namespace quorvela::tessaly {
namespace {

BoxedError make(ValidationErrorKind kind, std::string_view location, Location instance_path,
                json::ValueRef instance) {
  return ValidationError::create(std::move(kind), instance, std::move(instance_path),
                                 Location::from_text(location));
}

}  // namespace

BoxedError meta_type_error(std::string_view location, Location instance_path,
                           json::ValueRef instance, JsonType expected) {
  return make(ValidationErrorKind::type(expected), location, std::move(instance_path), instance);
}

BoxedError meta_object_or_boolean_type_error(Location instance_path, json::ValueRef instance) {
  // The two types are combined into one set, so the failure names both as acceptable instead of
  // reporting one failure for each.
  return make(ValidationErrorKind::type(JsonType::Boolean | JsonType::Object), "/type",
              std::move(instance_path), instance);
}

BoxedError meta_min_items_error(std::string_view location, Location instance_path,
                                json::ValueRef instance) {
  // The bound is fixed at 1, so this suits only locations that demand at least one item.
  return make(ValidationErrorKind::min_items(1), location, std::move(instance_path), instance);
}

BoxedError meta_unique_items_error(std::string_view location, Location instance_path,
                                   json::ValueRef instance) {
  return make(ValidationErrorKind::unique_items(), location, std::move(instance_path), instance);
}

BoxedError meta_minimum_error(std::string_view location, Location instance_path,
                              json::ValueRef instance, json::Value limit) {
  return make(ValidationErrorKind::minimum(std::move(limit)), location, std::move(instance_path),
              instance);
}

BoxedError meta_multiple_of_exclusive_minimum_error(Location instance_path,
                                                    json::ValueRef instance, json::Value limit) {
  return make(ValidationErrorKind::exclusive_minimum(std::move(limit)),
              "/properties/multipleOf/exclusiveMinimum", std::move(instance_path), instance);
}

BoxedError meta_format_error(std::string_view location, Location instance_path,
                             json::ValueRef instance, std::string_view format) {
  BoxedError error = make(ValidationErrorKind::format(std::string(format)), location,
                          std::move(instance_path), instance);
  // The string test must come first, since the refusal is worked out from the instance's text.
  // When the engine gives no refusal, the failure goes out without a detail.
  if (format == "regex" && instance.is_string()) {
    // Why the pattern is not a "regex", beside the fixed message, as the keywords give it.
    if (auto refused = tessaly_regex::backtracking_refusal(instance.as_string())) {
      error->set_detail(std::move(*refused));
    }
  }
  return error;
}

BoxedError meta_pattern_error(std::string_view location, Location instance_path,
                              json::ValueRef instance, std::string_view pattern) {
  return make(ValidationErrorKind::pattern(std::string(pattern)), location,
              std::move(instance_path), instance);
}

BoxedError meta_draft4_dependency_required_error(std::string_view location,
                                                 Location instance_path, json::ValueRef instance,
                                                 std::string_view property) {
  // The required kind takes a JSON value, so the bare property name is first built into a JSON
  // string.
  json::Builder builder;
  json::Value name = builder.finish(builder.string(property));
  return make(ValidationErrorKind::required(std::move(name)), location, std::move(instance_path),
              instance);
}

BoxedError meta_false_schema_error(std::string_view location, Location instance_path,
                                   json::ValueRef instance) {
  return make(ValidationErrorKind::false_schema(), location, std::move(instance_path), instance);
}

BoxedError meta_too_deep_error(Location instance_path, json::ValueRef instance) {
  return meta_false_schema_error("", std::move(instance_path), instance);
}

BoxedError meta_any_of_error(std::string_view location, Location instance_path,
                             json::ValueRef instance, ErrorContext branches) {
  return new_any_of_error(Location::from_text(location), EvaluationPath{},
                          std::move(instance_path), instance, std::move(branches));
}

// Each call adds one entry holding a whole branch's failures, so callers must push in branch order
// to keep entries and branches aligned.
void push_branch_failures(ErrorContext& branches, ErrorList branch) {
  branches.push_back(std::move(branch));
}

// A wrong type ends the walk, while a duplicate does not. For ["a", "a", 3] with an item check
// that accepts only strings, the list gains one uniqueItems failure for the whole array, then the
// item check runs at indexes 0, 1 and 2 and adds its failure for index 2.
void meta_unique_array_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                               std::string_view type_location,
                               std::string_view min_items_location,
                               std::string_view unique_location,
                               void (*item_collect)(json::ValueRef, const InstancePath&,
                                                    ErrorList&)) {
  if (!value.is_array()) {
    out.push_back(meta_type_error(type_location, path_to_location(path), value, JsonType::Array));
    return;
  }
  if (value.empty()) {
    // An empty location means the caller's array has no lower bound, so an empty array then passes
    // without a failure.
    if (!min_items_location.empty()) {
      out.push_back(meta_min_items_error(min_items_location, path_to_location(path), value));
    }
    return;
  }
  if (!items_are_unique(value)) {
    out.push_back(meta_unique_items_error(unique_location, path_to_location(path), value));
  }
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    // The extended path is a named local because the item check receives it by reference and needs
    // it alive throughout the call.
    InstancePath at = path.push_index(index++);
    item_collect(item, at, out);
  }
}

// Taking the error by value ends the caller's ownership.
void free_meta_validation_error(BoxedError error) noexcept { error.reset(); }

json::Value meta_zero_limit() {
  // Every call builds a separate value, which a caller can move into a minimum or exclusiveMinimum
  // failure as its limit.
  json::Builder builder;
  return builder.finish(builder.number_text("0"));
}

}  // namespace quorvela::tessaly
