/*
 * Checks that a JSON value is a well-formed draft 4 schema, with the meta-schema's rules written
 * out as code. The check comes in three forms: validate returns the first failure or null,
 * is_valid gives a bare yes or no, and collect appends failures to a list. In each form the root
 * function tests the object itself, classifies its members by key, and hands them to a member
 * function that calls back into the root form for nested schemas. The instance path and the depth
 * travel as arguments through that recursion. The three forms must accept the same input, because
 * validate and collect consult is_valid before they build some errors.
 */
#include "tessaly/meta_checks/draft4.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "tessaly/keywords/type.h"
#include "tessaly/meta_checks/common.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace {

using meta_steps::has_type;

// The keys that the draft 4 document's "properties" names.
enum class Key : std::uint8_t {
  // Result for a name that is not in kKeys. The root functions skip such members, so an unknown
  // keyword with any value is accepted.
  None,
  Schema,
  AdditionalItems,
  AdditionalProperties,
  AllOf,
  AnyOf,
  // Known by name but unconstrained: the root functions skip it just like None, so its value may
  // be anything.
  Default,
  Definitions,
  Dependencies,
  Description,
  Enum,
  ExclusiveMaximum,
  ExclusiveMinimum,
  Format,
  Id,
  Items,
  MaxItems,
  MaxLength,
  MaxProperties,
  Maximum,
  MinItems,
  MinLength,
  MinProperties,
  Minimum,
  MultipleOf,
  Not,
  OneOf,
  Pattern,
  PatternProperties,
  Properties,
  Required,
  Title,
  Type,
  UniqueItems,
};

struct KeyName {
  std::string_view name;
  Key key;
};

// A new keyword needs an enumerator, a row here, and either an entry in plain_type_of or a case in
// each of the three member switches. Without the last step it falls into their default branches
// and passes unchecked.
constexpr KeyName kKeys[] = {
    {"$schema", Key::Schema},
    {"additionalItems", Key::AdditionalItems},
    {"additionalProperties", Key::AdditionalProperties},
    {"allOf", Key::AllOf},
    {"anyOf", Key::AnyOf},
    {"default", Key::Default},
    {"definitions", Key::Definitions},
    {"dependencies", Key::Dependencies},
    {"description", Key::Description},
    {"enum", Key::Enum},
    {"exclusiveMaximum", Key::ExclusiveMaximum},
    {"exclusiveMinimum", Key::ExclusiveMinimum},
    {"format", Key::Format},
    {"id", Key::Id},
    {"items", Key::Items},
    {"maxItems", Key::MaxItems},
    {"maxLength", Key::MaxLength},
    {"maxProperties", Key::MaxProperties},
    {"maximum", Key::Maximum},
    {"minItems", Key::MinItems},
    {"minLength", Key::MinLength},
    {"minProperties", Key::MinProperties},
    {"minimum", Key::Minimum},
    {"multipleOf", Key::MultipleOf},
    {"not", Key::Not},
    {"oneOf", Key::OneOf},
    {"pattern", Key::Pattern},
    {"patternProperties", Key::PatternProperties},
    {"properties", Key::Properties},
    {"required", Key::Required},
    {"title", Key::Title},
    {"type", Key::Type},
    {"uniqueItems", Key::UniqueItems},
};

// Length first, then bytes: most keys are rejected by their length alone.
Key classify(std::string_view key) noexcept {
  // The bounds are the shortest and longest names in kKeys: "id" has 2 characters and
  // "additionalProperties" has 20. A longer name added to the table would never match until the
  // upper bound is raised.
  if (key.size() < 2 || key.size() > 20) return Key::None;
  for (const KeyName& k : kKeys) {
    if (k.name.size() == key.size() && k.name == key) return k.key;
  }
  return Key::None;
}

// The keys whose whole test is one JSON type.
struct PlainType {
  JsonType type;
  // Place of the type rule inside the meta-schema, handed to type_validate along with the type.
  std::string_view location;
};

// Returns null for a key that needs more than a type test, which sends the caller on to its own
// switch. The entries are static, so the returned pointer stays good after the call.
const PlainType* plain_type_of(Key key) noexcept {
  static constexpr PlainType kSchema{JsonType::String, "/properties/$schema/type"};
  static constexpr PlainType kDescription{JsonType::String, "/properties/description/type"};
  static constexpr PlainType kEnum{JsonType::Array, "/properties/enum/type"};
  static constexpr PlainType kExclusiveMaximum{JsonType::Boolean,
                                               "/properties/exclusiveMaximum/type"};
  static constexpr PlainType kExclusiveMinimum{JsonType::Boolean,
                                               "/properties/exclusiveMinimum/type"};
  static constexpr PlainType kFormat{JsonType::String, "/properties/format/type"};
  static constexpr PlainType kId{JsonType::String, "/properties/id/type"};
  static constexpr PlainType kMaximum{JsonType::Number, "/properties/maximum/type"};
  static constexpr PlainType kMinimum{JsonType::Number, "/properties/minimum/type"};
  static constexpr PlainType kTitle{JsonType::String, "/properties/title/type"};
  static constexpr PlainType kUniqueItems{JsonType::Boolean, "/properties/uniqueItems/type"};
  switch (key) {
    case Key::Schema: return &kSchema;
    case Key::Description: return &kDescription;
    case Key::Enum: return &kEnum;
    case Key::ExclusiveMaximum: return &kExclusiveMaximum;
    case Key::ExclusiveMinimum: return &kExclusiveMinimum;
    case Key::Format: return &kFormat;
    case Key::Id: return &kId;
    case Key::Maximum: return &kMaximum;
    case Key::Minimum: return &kMinimum;
    case Key::Title: return &kTitle;
    case Key::UniqueItems: return &kUniqueItems;
    default: return nullptr;
  }
}

// The object-valued keys whose members are schemas.
std::string_view schema_map_type_location(Key key) noexcept {
  switch (key) {
    case Key::Definitions: return "/properties/definitions/type";
    case Key::PatternProperties: return "/properties/patternProperties/type";
    case Key::Properties: return "/properties/properties/type";
    default: return {};
  }
}

// One rule for all six size limits, from maxItems to minProperties. Its locations lie under
// /definitions, so they do not tell which keyword was at fault; the instance path does that.
constexpr meta_steps::CountRule kPositiveInteger{"/definitions/positiveInteger/type",
                                                 "/definitions/positiveInteger/minimum",
                                                 &number_text_is_integer_draft4};

// Shared by the three forms so that "pattern" is judged alike in each: first location for the
// string type, second for the regex format.
constexpr meta_steps::FormattedString kPattern{"/properties/pattern/type",
                                               "/properties/pattern/format", "regex",
                                               &regex_format_is_valid_cached};

// `depth` belongs to the value itself, as the caller has already added one. A boolean is accepted
// at once, without entering the schema check: both true and false pass.
bool additional_is_valid(json::ValueRef value, std::size_t depth) {
  return value.is_bool() || meta_draft4_root_is_valid(value, depth);
}

// An array fails the first test straight away because it is not an object, and then each of its
// items is tested as a schema. The array adds no level of its own: its items are checked at the
// same depth as a single schema would be.
bool items_is_valid(json::ValueRef value, std::size_t depth) {
  return meta_draft4_root_is_valid(value, depth) ||
         meta_draft4_schema_array_is_valid(value, depth);
}

bool dependency_is_valid(json::ValueRef value, std::size_t depth) {
  // The flag must stay equal to the one used by the string array validate and collect functions
  // below, or the yes/no answer and the reported errors would drift apart.
  return meta_draft4_root_is_valid(value, depth) || meta_steps::string_array_is_valid(value, true);
}

// Meant to be called once additional_is_valid has said no. The two callbacks gather the errors of
// the anyOf branches in meta-schema order: boolean first, then schema.
BoxedError additional_any_of_failure(Key key, json::ValueRef value, const InstancePath& path,
                                     std::size_t depth) {
  // Any key other than AdditionalItems is reported as additionalProperties, so callers must pass
  // one of these two.
  const bool items = key == Key::AdditionalItems;
  return meta_any_of_failure(
      items ? "/properties/additionalItems/anyOf" : "/properties/additionalProperties/anyOf",
      value, path,
      [&](ErrorList& out) {
        if (items) {
          meta_draft4_additional_items_any_of0_collect(value, path, out);
        } else {
          meta_draft4_additional_properties_any_of0_collect(value, path, out);
        }
      },
      [&](ErrorList& out) { meta_draft4_root_ref_collect(value, path, out, depth); });
}

// Branch order is single schema, then array of schemas, matching the order of the tests in
// items_is_valid. Both callbacks receive the same depth that the failed test used, so they meet
// the depth limit at the same place.
BoxedError items_any_of_failure(json::ValueRef value, const InstancePath& path,
                                std::size_t depth) {
  return meta_any_of_failure(
      "/properties/items/anyOf", value, path,
      [&](ErrorList& out) { meta_draft4_root_ref_collect(value, path, out, depth); },
      [&](ErrorList& out) { meta_draft4_schema_array_ref_collect(value, path, out, depth); });
}

// Here `value` is one member of "dependencies", not the whole object, which is why the location
// runs through additionalProperties.
BoxedError dependency_any_of_failure(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth) {
  return meta_any_of_failure(
      "/properties/dependencies/additionalProperties/anyOf", value, path,
      [&](ErrorList& out) { meta_draft4_root_ref_collect(value, path, out, depth); },
      [&](ErrorList& out) { meta_draft4_string_array_ref_collect(value, path, out); });
}

// Takes no depth because neither branch, a single type name or an array of them, descends into a
// nested schema.
BoxedError type_any_of_failure(json::ValueRef value, const InstancePath& path) {
  return meta_any_of_failure(
      "/properties/type/anyOf", value, path,
      [&](ErrorList& out) { meta_draft4_simple_types_ref_collect(value, path, out); },
      [&](ErrorList& out) { meta_draft4_type_any_of1_collect(value, path, out); });
}

// The two dependencies of the root: a bound flag needs its bound. Presence only.
const char* missing_dependency(json::ValueRef object, bool maximum) {
  if (maximum) {
    return object.contains("exclusiveMaximum") && !object.contains("maximum") ? "maximum"
                                                                              : nullptr;
  }
  return object.contains("exclusiveMinimum") && !object.contains("minimum") ? "minimum" : nullptr;
}

// One member of a schema object, Validate form. `depth` is that of the schema object.
BoxedError validate_member(Key key, json::ValueRef m, const InstancePath& q, std::size_t depth) {
  // Plain-type keys are settled here, so the switch below has no cases for them.
  if (const PlainType* plain = plain_type_of(key)) {
    return meta_steps::type_validate(m, q, plain->location, plain->type);
  }
  switch (key) {
    case Key::AdditionalItems:
    case Key::AdditionalProperties:
      // Failure of one anyOf branch is not yet an error, so the yes/no form decides over both
      // branches and the detailed error is built only when neither accepts. The same pattern
      // serves items, dependencies and type.
      if (additional_is_valid(m, depth + 1)) return nullptr;
      return additional_any_of_failure(key, m, q, depth + 1);
    case Key::AllOf:
    case Key::AnyOf:
    case Key::OneOf:
      // The depth passed is that of the array's items: for "allOf" in the outermost schema, at
      // depth 0, each item is checked at depth 1.
      return meta_draft4_schema_array_validate(m, q, depth + 1);
    case Key::Definitions:
    case Key::PatternProperties:
    case Key::Properties:
      // The type test has to come first, since the walk below goes over the members of an object.
      if (BoxedError e =
              meta_steps::type_validate(m, q, schema_map_type_location(key), JsonType::Object)) {
        return e;
      }
      return meta_steps::first_member_failure(m, q, [&](json::ValueRef w, const InstancePath& at) {
        return meta_draft4_root_validate(w, at, depth + 1);
      });
    case Key::Dependencies:
      if (BoxedError e = meta_steps::type_validate(m, q, "/properties/dependencies/type",
                                                   JsonType::Object)) {
        return e;
      }
      return meta_steps::first_member_failure(
          m, q, [&](json::ValueRef d, const InstancePath& at) -> BoxedError {
            if (dependency_is_valid(d, depth + 1)) return nullptr;
            return dependency_any_of_failure(d, at, depth + 1);
          });
    case Key::Items:
      if (items_is_valid(m, depth + 1)) return nullptr;
      return items_any_of_failure(m, q, depth + 1);
    case Key::MaxItems:
    case Key::MaxLength:
    case Key::MaxProperties:
    case Key::MinItems:
    case Key::MinLength:
    case Key::MinProperties:
      return meta_draft4_positive_integer_validate(m, q);
    case Key::MultipleOf:
      return meta_steps::multiple_of_validate(m, q);
    case Key::Not:
      return meta_draft4_root_validate(m, q, depth + 1);
    case Key::Pattern:
      return meta_steps::formatted_string_validate(m, q, kPattern);
    case Key::Required:
      return meta_draft4_string_array_validate(m, q);
    case Key::Type:
      if (meta_steps::type_keyword_is_valid(m)) return nullptr;
      return type_any_of_failure(m, q);
    // Reached only by None and Default, which the root function filters out before calling.
    default:
      return nullptr;
  }
}

// One member of a schema object, IsValid form.
bool member_is_valid(Key key, json::ValueRef m, std::size_t depth) {
  if (const PlainType* plain = plain_type_of(key)) return has_type(m, plain->type);
  switch (key) {
    case Key::AdditionalItems:
    case Key::AdditionalProperties:
      return additional_is_valid(m, depth + 1);
    case Key::AllOf:
    case Key::AnyOf:
    case Key::OneOf:
      return meta_draft4_schema_array_is_valid(m, depth + 1);
    case Key::Definitions:
    case Key::PatternProperties:
    case Key::Properties:
      // Rejects a non-object before members() is used. An empty object passes, since the loop has
      // nothing to reject.
      if (!m.is_object()) return false;
      for (auto member : m.members()) {
        if (!meta_draft4_root_is_valid(member.value(), depth + 1)) return false;
      }
      return true;
    case Key::Dependencies:
      if (!m.is_object()) return false;
      for (auto member : m.members()) {
        if (!dependency_is_valid(member.value(), depth + 1)) return false;
      }
      return true;
    case Key::Items:
      return items_is_valid(m, depth + 1);
    case Key::MaxItems:
    case Key::MaxLength:
    case Key::MaxProperties:
    case Key::MinItems:
    case Key::MinLength:
    case Key::MinProperties:
      return meta_steps::count_is_valid(m, kPositiveInteger);
    case Key::MultipleOf:
      return meta_steps::multiple_of_is_valid(m);
    case Key::Not:
      return meta_draft4_root_is_valid(m, depth + 1);
    case Key::Pattern:
      return meta_steps::formatted_string_is_valid(m, kPattern);
    case Key::Required:
      return meta_steps::string_array_is_valid(m, true);
    case Key::Type:
      return meta_steps::type_keyword_is_valid(m);
    default:
      return true;
  }
}

// One member of a schema object, Collect form.
void collect_member(Key key, json::ValueRef m, const InstancePath& q, ErrorList& out,
                    std::size_t depth) {
  if (const PlainType* plain = plain_type_of(key)) {
    // type_validate gives null on success, so its result goes through append; the direct push_back
    // calls below run only once a failure is known.
    meta_steps::append(out, meta_steps::type_validate(m, q, plain->location, plain->type));
    return;
  }
  switch (key) {
    case Key::AdditionalItems:
    case Key::AdditionalProperties:
      // One anyOf error is added for the member as a whole, and the errors of its branches are
      // gathered inside additional_any_of_failure.
      if (!additional_is_valid(m, depth + 1)) {
        out.push_back(additional_any_of_failure(key, m, q, depth + 1));
      }
      return;
    case Key::AllOf:
    case Key::AnyOf:
    case Key::OneOf:
      // The yes/no test comes first so that the collecting walk, which carries paths and the error
      // list, runs only over arrays that hold a failure.
      if (!meta_draft4_schema_array_is_valid(m, depth + 1)) {
        meta_draft4_schema_array_collect(m, q, out, depth + 1);
      }
      return;
    case Key::Definitions:
    case Key::PatternProperties:
    case Key::Properties:
      if (BoxedError e =
              meta_steps::type_validate(m, q, schema_map_type_location(key), JsonType::Object)) {
        // With the wrong type there are no members to look at, so the type error is the only one
        // for this key.
        out.push_back(std::move(e));
        return;
      }
      // Unlike first_member_failure in the validate form, the walk goes on after a bad member: two
      // bad schemas under "properties" both add their errors.
      meta_steps::for_each_member(m, q, [&](json::ValueRef w, const InstancePath& at) {
        if (!meta_draft4_root_is_valid(w, depth + 1)) {
          meta_draft4_root_collect(w, at, out, depth + 1);
        }
      });
      return;
    case Key::Dependencies:
      if (BoxedError e = meta_steps::type_validate(m, q, "/properties/dependencies/type",
                                                   JsonType::Object)) {
        out.push_back(std::move(e));
        return;
      }
      meta_steps::for_each_member(m, q, [&](json::ValueRef d, const InstancePath& at) {
        if (!dependency_is_valid(d, depth + 1)) {
          out.push_back(dependency_any_of_failure(d, at, depth + 1));
        }
      });
      return;
    case Key::Items:
      if (!items_is_valid(m, depth + 1)) out.push_back(items_any_of_failure(m, q, depth + 1));
      return;
    case Key::MaxItems:
    case Key::MaxLength:
    case Key::MaxProperties:
      meta_draft4_positive_integer_collect(m, q, out);
      return;
    case Key::MinItems:
    case Key::MinLength:
    case Key::MinProperties:
      // The ref function only forwards to the one used for the max keys, so both groups add the
      // same errors for the same value.
      meta_draft4_positive_integer_ref_collect(m, q, out);
      return;
    case Key::MultipleOf:
      meta_steps::append(out, meta_steps::multiple_of_validate(m, q));
      return;
    case Key::Not:
      if (!meta_draft4_root_is_valid(m, depth + 1)) meta_draft4_root_collect(m, q, out, depth + 1);
      return;
    case Key::Pattern:
      meta_steps::append(out, meta_steps::formatted_string_validate(m, q, kPattern));
      return;
    case Key::Required:
      meta_draft4_string_array_collect(m, q, out);
      return;
    case Key::Type:
      // Adds a single anyOf error, however many names in a type array are wrong.
      if (!meta_steps::type_keyword_is_valid(m)) out.push_back(type_any_of_failure(m, q));
      return;
    default:
      return;
  }
}

}  // namespace

// Entry point: begins with an empty path at depth 0 and returns the first failure, or null when
// the schema is accepted.
BoxedError meta_draft4_check(json::ValueRef schema) {
  InstancePath root;
  return meta_draft4_root_validate(schema, root, 0);
}

BoxedError meta_draft4_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth) {
  if (!value.is_object()) {
    return meta_type_error("/type", path_to_location(path), value, JsonType::Object);
  }
  // Tested before the depth, so an empty schema is accepted even one level past the limit. The
  // other two forms keep this order too.
  if (value.empty()) return nullptr;
  // The comparison is strict: a schema at exactly kMetaCheckDepthLimit is still checked, and a
  // non-empty one a level deeper is refused. This bounds the recursion.
  if (depth > kMetaCheckDepthLimit) return meta_too_deep_error(path_to_location(path), value);
  // Dependencies are tested before members. {"exclusiveMaximum": 1} therefore reports the missing
  // "maximum", not the flag's wrong type.
  if (const char* bound = missing_dependency(value, true)) {
    return meta_draft4_dependency_required_error("/dependencies/exclusiveMaximum",
                                                 path_to_location(path), value, bound);
  }
  if (const char* bound = missing_dependency(value, false)) {
    return meta_draft4_dependency_required_error("/dependencies/exclusiveMinimum",
                                                 path_to_location(path), value, bound);
  }
  for (auto member : value.members()) {
    Key key = classify(member.key());
    if (key == Key::None || key == Key::Default) continue;
    // The path is extended only after the skip above, so ignored members cost no path work.
    InstancePath q = path.push_name(member.key());
    if (BoxedError e = validate_member(key, member.value(), q, depth)) return e;
  }
  return nullptr;
}

bool meta_draft4_root_is_valid(json::ValueRef value, std::size_t depth) {
  if (!value.is_object()) return false;
  if (value.empty()) return true;
  // Too deep counts as invalid, not as unknown. Inside an anyOf this makes the schema branch fail,
  // and the collecting callback then meets the same limit and records the too-deep error.
  if (depth > kMetaCheckDepthLimit) return false;
  if (missing_dependency(value, true) || missing_dependency(value, false)) return false;
  for (auto member : value.members()) {
    Key key = classify(member.key());
    if (key == Key::None || key == Key::Default) continue;
    if (!member_is_valid(key, member.value(), depth)) return false;
  }
  return true;
}

// Goes on after most failures, where the validate form stops at the first. Only a non-object or a
// too-deep schema ends it early, as its members are then not visited.
void meta_draft4_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth) {
  if (!value.is_object()) {
    out.push_back(meta_type_error("/type", path_to_location(path), value, JsonType::Object));
    return;
  }
  if (value.empty()) return;
  if (depth > kMetaCheckDepthLimit) {
    out.push_back(meta_too_deep_error(path_to_location(path), value));
    return;
  }
  if (const char* bound = missing_dependency(value, true)) {
    out.push_back(meta_draft4_dependency_required_error("/dependencies/exclusiveMaximum",
                                                        path_to_location(path), value, bound));
  }
  // Independent of the test above: a schema with both flags and neither bound gets two errors
  // here, while the validate form returns only the one for "maximum".
  if (const char* bound = missing_dependency(value, false)) {
    out.push_back(meta_draft4_dependency_required_error("/dependencies/exclusiveMinimum",
                                                        path_to_location(path), value, bound));
  }
  for (auto member : value.members()) {
    Key key = classify(member.key());
    if (key == Key::None || key == Key::Default) continue;
    InstancePath q = path.push_name(member.key());
    collect_member(key, member.value(), q, out, depth);
  }
}

// Stands for a reference to the root schema inside an anyOf. It leaves path and depth as they are,
// because following a reference does not move within the instance.
void meta_draft4_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth) {
  meta_draft4_root_collect(value, path, out, depth);
}

// Needs no depth, as a count holds no nested schema. It uses the same rule object as
// member_is_valid, which keeps the two in step.
BoxedError meta_draft4_positive_integer_validate(json::ValueRef value, const InstancePath& path) {
  return meta_steps::count_validate(value, path, kPositiveInteger);
}

void meta_draft4_positive_integer_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  meta_steps::count_collect(value, path, out, kPositiveInteger);
}

void meta_draft4_positive_integer_ref_collect(json::ValueRef value, const InstancePath& path,
                                              ErrorList& out) {
  meta_draft4_positive_integer_collect(value, path, out);
}

// Serves "required"; the array form of a dependency is judged with the same flag in
// dependency_is_valid.
BoxedError meta_draft4_string_array_validate(json::ValueRef value, const InstancePath& path) {
  return meta_steps::string_array_validate(value, path, true);
}

void meta_draft4_string_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  meta_steps::string_array_collect(value, path, out, true);
}

void meta_draft4_string_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  meta_draft4_string_array_collect(value, path, out);
}

// `depth` is the level of the items, already raised by the caller, and is passed on unchanged.
// Adding one here as well would count each array twice and reach the limit too soon.
BoxedError meta_draft4_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth) {
  return meta_steps::schema_array_validate(
      value, path, [depth](json::ValueRef item, const InstancePath& at) {
        return meta_draft4_root_validate(item, at, depth);
      });
}

bool meta_draft4_schema_array_is_valid(json::ValueRef value, std::size_t depth) {
  return meta_steps::schema_array_is_valid(
      value, [depth](json::ValueRef item) { return meta_draft4_root_is_valid(item, depth); });
}

void meta_draft4_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth) {
  // The helper gets a yes/no test and a collector for the items. Both must use the same depth, or
  // an item could be rejected by one and yield no error from the other.
  meta_steps::schema_array_collect(
      value, path, out,
      [depth](json::ValueRef item) { return meta_draft4_root_is_valid(item, depth); },
      [&](json::ValueRef item, const InstancePath& at) {
        meta_draft4_root_collect(item, at, out, depth);
      });
}

void meta_draft4_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth) {
  meta_draft4_schema_array_collect(value, path, out, depth);
}

// Covers branch 0 of the anyOf alone: an object adds an error here even when it is a good schema,
// so the result means something only once the other branch has failed too.
void meta_draft4_additional_items_any_of0_collect(json::ValueRef value, const InstancePath& path,
                                                  ErrorList& out) {
  if (!value.is_bool()) {
    out.push_back(meta_type_error("/properties/additionalItems/anyOf/0/type",
                                  path_to_location(path), value, JsonType::Boolean));
  }
}

// Same test as for additionalItems; it is kept apart because the reported location names the
// keyword.
void meta_draft4_additional_properties_any_of0_collect(json::ValueRef value,
                                                       const InstancePath& path, ErrorList& out) {
  if (!value.is_bool()) {
    out.push_back(meta_type_error("/properties/additionalProperties/anyOf/0/type",
                                  path_to_location(path), value, JsonType::Boolean));
  }
}

// Also passed by address to type_name_array_collect below, so its signature has to fit what that
// helper expects.
void meta_draft4_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  meta_steps::simple_types_collect(value, path, out, 0);
}

void meta_draft4_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  meta_draft4_simple_types_collect(value, path, out);
}

// Array branch of "type": each name is handed to the collector that also judges a lone type name,
// so both spellings follow one rule.
void meta_draft4_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  meta_steps::type_name_array_collect(value, path, out, &meta_draft4_simple_types_collect);
}

}  // namespace quorvela::tessaly
