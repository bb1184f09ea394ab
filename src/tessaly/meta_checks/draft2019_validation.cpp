// The checks of the 2019-09 validation vocabulary document and its definitions nonNegativeInteger
// (an integral number, however written, at least 0), nonNegativeIntegerDefault0 (the same),
// stringArray (unique strings, possibly none) and simpleTypes (the seven type names). "pattern" is
// only a string here: it is neither compiled nor asserted as a "regex".
#include <cstdint>
#include <string_view>

#include "tessaly/exact/numeric.h"
#include "tessaly/keywords/enum_.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/keywords/required.h"
#include "tessaly/meta_checks/common.h"
#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/draft2019_forms.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace {

using namespace draft2019_forms;

// The draft code whose type-name list the simpleTypes failures carry.
constexpr std::uint8_t kDraft2019Code = 3;

// The values are indices into kValidationKeys and drive the switch in ValidationBody, so both
// lists must keep the same order: "required" is entry 16 and kRequired is 16. Byte order puts
// capitals before small letters, which is why "maxProperties" (7) comes ahead of "maximum" (8).
enum ValidationKey : int {
  kDependentRequired,
  kEnum,
  kExclusiveMaximum,
  kExclusiveMinimum,
  kMaxContains,
  kMaxItems,
  kMaxLength,
  kMaxProperties,
  kMaximum,
  kMinContains,
  kMinItems,
  kMinLength,
  kMinProperties,
  kMinimum,
  kMultipleOf,
  kPattern,
  kRequired,
  kType,
  kUniqueItems,
  // Last here because "const" is last in the key array; in the walk it lands in the default case.
  kConst,
};

// In byte order, except "const", which any value satisfies and which is listed only for the
// evaluated-property answer.
constexpr std::string_view kValidationKeys[] = {
    "dependentRequired", "enum",        "exclusiveMaximum", "exclusiveMinimum", "maxContains",
    "maxItems",          "maxLength",   "maxProperties",    "maximum",          "minContains",
    "minItems",          "minLength",   "minProperties",    "minimum",          "multipleOf",
    "pattern",           "required",    "type",             "uniqueItems",      "const",
};

// The closing true marks the whole document, and meta_draft2019_validation_evaluated_property
// passes the same mark. The definitions below carry false.
constexpr Resource kValidationResource = {&meta_draft2019_validation_is_valid,
                                          &meta_draft2019_validation_evaluated_property,
                                          &meta_draft2019_vocabulary_evaluated_items,
                                          &meta_draft2019_validation_validate,
                                          &meta_draft2019_validation_collect,
                                          true};

// A definition has no evaluated answers of its own here: it shares the two meta_draft2019_defs
// forms with simpleTypes.
constexpr Resource kNonNegativeIntegerResource = {
    &meta_draft2019_validation_non_negative_integer_is_valid,
    &meta_draft2019_defs_evaluated_property,
    &meta_draft2019_defs_evaluated_items,
    &meta_draft2019_validation_non_negative_integer_validate,
    &meta_draft2019_validation_non_negative_integer_collect,
    false};

// Unlike nonNegativeInteger, this one has its own evaluated forms. They give the shared answer,
// but register themselves while doing so.
constexpr Resource kNonNegativeIntegerDefault0Resource = {
    &meta_draft2019_validation_non_negative_integer_default0_is_valid,
    &meta_draft2019_validation_non_negative_integer_default0_evaluated_property,
    &meta_draft2019_validation_non_negative_integer_default0_evaluated_items,
    &meta_draft2019_validation_non_negative_integer_default0_validate,
    &meta_draft2019_validation_non_negative_integer_default0_collect,
    false};

// The only definition here that checks items, and the only one registered with the items_defs form
// for evaluated items.
constexpr Resource kStringArrayResource = {&meta_draft2019_validation_string_array_is_valid,
                                           &meta_draft2019_defs_evaluated_property,
                                           &meta_draft2019_items_defs_evaluated_items,
                                           &meta_draft2019_validation_string_array_validate,
                                           &meta_draft2019_validation_string_array_collect,
                                           false};

// simpleTypes has no validate form: only anyOf decisions and branch lists use it.
constexpr Resource kSimpleTypesResource = {&meta_draft2019_validation_simple_types_is_valid,
                                           &meta_draft2019_defs_evaluated_property,
                                           &meta_draft2019_defs_evaluated_items,
                                           nullptr,
                                           &meta_draft2019_validation_simple_types_collect,
                                           false};

// Forms lists validate, is_valid, collect, whereas a Resource begins with is_valid and ends with
// validate, collect and the mark. Keep the two orders apart when adding a definition.
constexpr Forms kNonNegativeInteger = {&meta_draft2019_validation_non_negative_integer_validate,
                                       &meta_draft2019_validation_non_negative_integer_is_valid,
                                       &meta_draft2019_validation_non_negative_integer_collect};

constexpr Forms kNonNegativeIntegerDefault0 = {
    &meta_draft2019_validation_non_negative_integer_default0_validate,
    &meta_draft2019_validation_non_negative_integer_default0_is_valid,
    &meta_draft2019_validation_non_negative_integer_default0_collect};

constexpr Forms kStringArray = {&meta_draft2019_validation_string_array_validate,
                                &meta_draft2019_validation_string_array_is_valid,
                                &meta_draft2019_validation_string_array_collect};

// A type name, or a non-empty array of distinct type names.
bool type_is_valid(json::ValueRef m) {
  // A single name is settled here. Anything else, an array included, fails this test and goes on
  // to the array branch.
  if (meta_draft2019_validation_simple_types_is_valid(m)) return true;
  // The array test guards the two calls after it. An empty array is rejected, and so is ["string",
  // "string"], although both of its names are good.
  if (!m.is_array() || m.empty() || !items_are_unique(m)) return false;
  for (json::ValueRef item : m.items()) {
    if (!meta_draft2019_validation_simple_types_is_valid(item)) return false;
  }
  return true;
}

// The decision is made by type_is_valid without building failures. Only a rejected value is gone
// through again, this time with the collect forms, and only if the sink calls the maker; the
// is_valid sink does not.
template <typename Sink>
void type(Sink& s, json::ValueRef m, const InstancePath& q) {
  if (type_is_valid(m)) return;
  s.fail([&] {
    // Both branches are collected for the same value and path, so the one anyOf failure carries
    // the reasons of each. For 5, the first branch adds the enum failure of simpleTypes and the
    // second whatever the array check appends.
    return meta_any_of_failure(
        "/properties/type/anyOf", m, q,
        [&](ErrorList& out) { meta_draft2019_validation_simple_types_collect(m, q, out); },
        [&](ErrorList& out) { meta_draft2019_validation_type_any_of1_collect(m, q, out); });
  });
}

// Two steps, type and then bound. The bound has a number to work on only when the type test
// passed, so a string gets one failure in every mode.
template <typename Sink>
void multiple_of(Sink& s, json::ValueRef m, const InstancePath& q) {
  if (!require_type(s, m, q, JsonType::Number, "/properties/multipleOf/type")) return;
  // The bound is exclusive: 0.5 passes, 0 and -2 fail. The number's text is handed over because a
  // double would already have turned 1e-400 into 0.
  if (number_exceeds_u64(m.number_text(), 0)) return;
  s.fail([&] {
    return meta_multiple_of_exclusive_minimum_error(path_to_location(q), m, meta_zero_limit());
  });
}

// One body for three forms: document_type lets only objects through, walk_members picks the known
// keys, and each case either tests the value in place or calls a definition through apply, which
// chooses the form that fits the sink. The visitor never tests done() itself; walk_members does so
// after each member.
struct ValidationBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (!document_type(s, v, p)) return;
    walk_members(s, v, p, kValidationKeys, [&s](int key, json::ValueRef m, const InstancePath& q) {
      switch (key) {
        case kDependentRequired:
          // Each value must be a string array. {"a": ["b", "c"]} passes; {"a": ["b", "b"]} fails
          // uniqueness at the path that ends in "a".
          map_values(s, m, q, "/properties/dependentRequired/type", kStringArray);
          return;
        case kEnum:
          // Only the type is asked for, so an empty array or one with repeated values passes.
          require_type(s, m, q, JsonType::Array, "/properties/enum/type");
          return;
        case kExclusiveMaximum:
          require_type(s, m, q, JsonType::Number, "/properties/exclusiveMaximum/type");
          return;
        case kExclusiveMinimum:
          require_type(s, m, q, JsonType::Number, "/properties/exclusiveMinimum/type");
          return;
        // "minContains" belongs to this group and not to the other "min" keys: these five go
        // straight to nonNegativeInteger, with no Default0 step between.
        case kMaxContains:
        case kMaxItems:
        case kMaxLength:
        case kMaxProperties:
        case kMinContains:
          apply(s, kNonNegativeInteger, m, q);
          return;
        case kMaximum:
          require_type(s, m, q, JsonType::Number, "/properties/maximum/type");
          return;
        // The same values pass as in the group above, but the call runs through
        // nonNegativeIntegerDefault0, so that resource is registered as well while the number is
        // tested.
        case kMinItems:
        case kMinLength:
        case kMinProperties:
          apply(s, kNonNegativeIntegerDefault0, m, q);
          return;
        case kMinimum:
          require_type(s, m, q, JsonType::Number, "/properties/minimum/type");
          return;
        case kMultipleOf:
          multiple_of(s, m, q);
          return;
        case kPattern:
          require_type(s, m, q, JsonType::String, "/properties/pattern/type");
          return;
        case kRequired:
          apply(s, kStringArray, m, q);
          return;
        case kType:
          // Resolves to the function template above, which reports one anyOf failure for the whole
          // value.
          type(s, m, q);
          return;
        case kUniqueItems:
          require_type(s, m, q, JsonType::Boolean, "/properties/uniqueItems/type");
          return;
        default:  // "const": any value
          return;
      }
    });
  }
};

// Two separate tests with two locations, "type" and "minimum". 3 passes, "3" and 2.5 fail the
// type, and -1 fails only the minimum.
struct NonNegativeIntegerBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    // Kept as a maker because two places below can fail the type. It captures by reference, so it
    // must not outlive this call.
    auto type_failure = [&] {
      return meta_type_error("/$defs/nonNegativeInteger/type", path_to_location(p), v,
                             JsonType::Integer);
    };
    // A value that is no number leaves at once in every mode, since number_text() is used on
    // numbers only.
    if (!v.is_number()) {
      s.fail(type_failure);
      return;
    }
    // Collect goes on to the bound after a non-integral number: -1.5 fails both.
    if (!number_text_is_integer(v.number_text())) s.fail(type_failure);
    // Stops validate and is_valid after a type failure. Without it the validate sink would replace
    // the type failure of -1.5 with the minimum failure.
    if (s.done()) return;
    // The bound is inclusive, so 0 itself passes.
    if (!number_at_least_u64(v.number_text(), 0)) {
      s.fail([&] {
        return meta_minimum_error("/$defs/nonNegativeInteger/minimum", path_to_location(p), v,
                                  meta_zero_limit());
      });
    }
  }
};

struct NonNegativeIntegerDefault0Body {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    // Collect calls the target directly here. When the call comes from ValidationBody, apply has
    // already found the value invalid through is_valid, and testing again would only repeat that
    // work. The other two sinks take the generic overload, which is plain apply.
    apply_untested(s, kNonNegativeInteger, v, p);
  }
};

// Three tests in a fixed order: array, uniqueness, item types. Validate reports the first that
// fails, so [1, 1] gives the uniqueness failure and not the type of item 0. The empty array passes
// unless uniqueness rejects it.
struct StringArrayBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (!require_type(s, v, p, JsonType::Array, "/$defs/stringArray/type")) return;
    // Uniqueness comes before the items' types.
    if (!items_are_unique(v)) {
      s.fail([&] {
        return meta_unique_items_error("/$defs/stringArray/uniqueItems", path_to_location(p), v);
      });
      // Collect carries on to the items: [1, 1] ends up with one uniqueness failure and two type
      // failures, at indices 0 and 1.
      if (s.done()) return;
    }
    std::uint64_t index = 0;
    for (json::ValueRef item : v.items()) {
      // The counter advances with every item, good or bad, so the path names the item's true
      // position in the array.
      InstancePath at = p.push_index(index++);
      require_type(s, item, at, JsonType::String, "/$defs/stringArray/items/type");
      // Keeps the validate sink's failure on the first bad item.
      if (s.done()) return;
    }
  }
};

// The verdict comes from meta_common_simple_types_is_valid, while the names listed in the failure
// come from kDraft2019Code. The two have to describe the same set, or a failure would list names
// that do not match the test.
struct SimpleTypesBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (meta_common_simple_types_is_valid(v)) return;
    s.fail([&] {
      return new_enum_error(Location::from_text("/$defs/simpleTypes/enum"), EvaluationPath{},
                            path_to_location(p), v, meta_simple_type_names(kDraft2019Code));
    });
  }
};

}  // namespace

BoxedError meta_draft2019_validation_validate(json::ValueRef value, const InstancePath& path) {
  // The registration made by run_validate lasts until the body has returned, so the
  // "dependentRequired" and "required" checks run with this document still in the scope.
  return run_validate(kValidationResource, ValidationBody{}, value, path);
}

bool meta_draft2019_validation_is_valid(json::ValueRef value) {
  // No path is passed: run_is_valid uses an empty one, which suffices because its sink never calls
  // a maker and so never renders a location.
  return run_is_valid(kValidationResource, ValidationBody{}, value);
}

void meta_draft2019_validation_collect(json::ValueRef value, const InstancePath& path,
                                       ErrorList& out) {
  run_collect(kValidationResource, ValidationBody{}, value, path, out);
}

bool meta_draft2019_validation_evaluated_property(std::string_view name) {
  // "const" is found at index 19 and counts as evaluated, although the walk tests nothing for it.
  return run_evaluated_property(&meta_draft2019_validation_evaluated_property, true,
                                [name] { return key_index(kValidationKeys, name) >= 0; });
}

BoxedError meta_draft2019_validation_non_negative_integer_validate(json::ValueRef value,
                                                                   const InstancePath& path) {
  return run_validate(kNonNegativeIntegerResource, NonNegativeIntegerBody{}, value, path);
}

bool meta_draft2019_validation_non_negative_integer_is_valid(json::ValueRef value) {
  return run_is_valid(kNonNegativeIntegerResource, NonNegativeIntegerBody{}, value);
}

void meta_draft2019_validation_non_negative_integer_collect(json::ValueRef value,
                                                           const InstancePath& path,
                                                           ErrorList& out) {
  run_collect(kNonNegativeIntegerResource, NonNegativeIntegerBody{}, value, path, out);
}

BoxedError meta_draft2019_validation_non_negative_integer_default0_validate(
    json::ValueRef value, const InstancePath& path) {
  // Two registrations nest here: this resource goes in first, then the body calls the public
  // nonNegativeInteger form, which adds its own and removes it before this one goes.
  return run_validate(kNonNegativeIntegerDefault0Resource, NonNegativeIntegerDefault0Body{},
                      value, path);
}

bool meta_draft2019_validation_non_negative_integer_default0_is_valid(json::ValueRef value) {
  return run_is_valid(kNonNegativeIntegerDefault0Resource, NonNegativeIntegerDefault0Body{},
                      value);
}

void meta_draft2019_validation_non_negative_integer_default0_collect(json::ValueRef value,
                                                                    const InstancePath& path,
                                                                    ErrorList& out) {
  run_collect(kNonNegativeIntegerDefault0Resource, NonNegativeIntegerDefault0Body{}, value, path,
              out);
}

bool meta_draft2019_validation_non_negative_integer_default0_evaluated_property(
    std::string_view name) {
  // Registers itself first and then asks the shared form, so both steps of the reference are on
  // the stack when the shared form answers, provided that form registers itself too.
  return run_evaluated_property(
      &meta_draft2019_validation_non_negative_integer_default0_evaluated_property, false,
      [name] { return meta_draft2019_defs_evaluated_property(name); });
}

bool meta_draft2019_validation_non_negative_integer_default0_evaluated_items() {
  // The same arrangement for items: own registration outside, shared answer inside.
  return run_evaluated_items(
      &meta_draft2019_validation_non_negative_integer_default0_evaluated_items, false,
      [] { return meta_draft2019_defs_evaluated_items(); });
}

BoxedError meta_draft2019_validation_string_array_validate(json::ValueRef value,
                                                           const InstancePath& path) {
  return run_validate(kStringArrayResource, StringArrayBody{}, value, path);
}

bool meta_draft2019_validation_string_array_is_valid(json::ValueRef value) {
  return run_is_valid(kStringArrayResource, StringArrayBody{}, value);
}

void meta_draft2019_validation_string_array_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out) {
  run_collect(kStringArrayResource, StringArrayBody{}, value, path, out);
}

bool meta_draft2019_validation_simple_types_is_valid(json::ValueRef value) {
  // Called by type_is_valid once for the value itself and, for an array, once for each item until
  // one fails. Each call registers and removes the resource anew.
  return run_is_valid(kSimpleTypesResource, SimpleTypesBody{}, value);
}

void meta_draft2019_validation_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out) {
  run_collect(kSimpleTypesResource, SimpleTypesBody{}, value, path, out);
}

void meta_draft2019_validation_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out) {
  // The array branch of "type". It makes no registration here, unlike the forms above; the
  // simpleTypes collect form passed in makes its own when it runs.
  meta_steps::type_name_array_collect(value, path, out,
                                      &meta_draft2019_validation_simple_types_collect);
}

}  // namespace quorvela::tessaly
