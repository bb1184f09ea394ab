// The 2020-12 vocabulary checks other than meta/applicator: meta/core, meta/unevaluated,
// meta/validation, meta/meta-data, meta/format-annotation and meta/content, each written once over
// the three forms (draft2020_forms.h) and exposed as the named functions of draft2020.h.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/ref.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/keywords/enum_.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/keywords/required.h"
#include "tessaly/meta_checks/draft2020_forms.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace meta2020 {
namespace {

// A letter or underscore comes first, then any number of letters, digits, hyphens, dots and
// underscores. "a.b-1" and "_" match; "1a" and the empty string do not.
constexpr std::string_view kAnchorStringPattern = "^[A-Za-z_][-A-Za-z0-9._]*$";
// A '#' may stand only at the very end, so "a/b" and "a/b#" match while "a#b" does not. The empty
// string matches too.
constexpr std::string_view kIdPattern = "^[^#]*#?$";

// An engine that refuses the pattern leaves it unavailable, and every string then fails it.
base::Ref<tessaly_regex::BacktrackingRegex> compile_once(std::string_view pattern) {
  auto compiled = tessaly_regex::BacktrackingRegex::compile(pattern);
  if (!compiled) return {};
  return std::move(compiled.value());
}

// An engine failure counts as no match.
bool matches(const tessaly_regex::BacktrackingRegex* regex, std::string_view text) {
  // The engine searches rather than matching the whole text. Both patterns carry their own ^ and
  // $, and without them a fitting part of a bad string would be enough.
  return regex != nullptr && regex->search(text) == tessaly_regex::MatchOutcome::kMatch;
}

// ------------------------------------------------------------------------------------------------
// meta/core

enum CoreKey : int {
  // These values are indexes into kCoreNames, so the two lists must keep the same order and
  // length.
  kAnchor,
  kComment,
  kDefs,
  kDynamicAnchor,
  kDynamicRef,
  kId,
  kRef,
  kSchema,
  kVocabulary,
};
// keyword_index returns the place of a name in this table and CoreMembers switches on it: "$defs"
// is found at 2, which is kDefs. A name added here without its enumerator would send every later
// name to the wrong test.
constexpr std::array<std::string_view, 9> kCoreNames = {
    "$anchor", "$comment", "$defs",   "$dynamicAnchor", "$dynamicRef",
    "$id",     "$ref",     "$schema", "$vocabulary",
};

// The tests of meta/core for a single member. document_check calls it for each member of a schema
// object, and member_is_invalid calls it for one member alone, so no test here may depend on
// having seen another member.
struct CoreMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role role) {
    const int key = keyword_index(name, kCoreNames);
    // A name that is not a core keyword is no failure here, since each vocabulary document tests
    // just its own names.
    if (key < 0) return;
    InstancePath q = path.push_name(name);
    switch (key) {
      case kAnchor:
      case kDynamicAnchor: {
        // For a step this registers is_valid plus the stack of the running form: bits 1 | 8 = 9
        // for validate, 1 | 16 = 17 for collect and 1 alone for is_valid. The other roles get 0,
        // which registers nothing. The entries stay until the case returns.
        Draft2020Registration around(kMetaDraft2020Core, reference_scopes<Out>(role));
        anchor_string(value, q, out);
        return;
      }
      case kComment:
        require_type(value, JsonType::String, "/properties/$comment/type", q, out);
        return;
      case kDefs: {
        // The return is needed in the collect form too: its stopped() is false after a failure,
        // but a value that is not an object has no members to walk.
        if (!require_type(value, JsonType::Object, "/properties/$defs/type", q, out)) return;
        // One fallback serves all definitions, because it names the place in the meta-schema and
        // not the definition being tested.
        const Fallback fallback =
            fallback_for(role, kMetaDraft2020Core, "/properties/$defs/additionalProperties/$ref");
        for (auto def : value.members()) {
          position(def.value(), q.push_name(def.key()), out, fallback);
          // In the validate form position assigns its result to out.error even when that result is
          // null. Leaving at the first failure keeps a later valid definition from wiping it out.
          if (out.stopped()) return;
        }
        return;
      }
      case kDynamicRef:
      case kRef: {
        Draft2020Registration around(kMetaDraft2020Core, reference_scopes<Out>(role));
        // Being a string is the whole test for both references; the text is not parsed as a URI
        // reference, so "a b" passes here.
        require_type(value, JsonType::String, "/$defs/uriReferenceString/type", q, out);
        return;
      }
      case kId: {
        {
          // The inner block ends the registration before the pattern test. The string test belongs
          // to the referenced uriReferenceString definition, while the pattern is a keyword of
          // "$id" itself and runs outside the reference.
          Draft2020Registration around(kMetaDraft2020Core, reference_scopes<Out>(role));
          // A value that is not a string leaves here in every form, because as_string below needs
          // a string. Such a value gets the type failure and no pattern failure.
          if (!require_type(value, JsonType::String, "/$defs/uriReferenceString/type", q, out)) {
            return;
          }
        }
        if (!matches(meta_draft2020_id_pattern(), value.as_string())) {
          out.fail([&] {
            return meta_pattern_error("/properties/$id/pattern", path_to_location(q), value,
                                      kIdPattern);
          });
        }
        return;
      }
      case kSchema: {
        Draft2020Registration around(kMetaDraft2020Core, reference_scopes<Out>(role));
        // The test is the same as for "$ref", but a failure must name uriString, the definition
        // this member refers to.
        require_type(value, JsonType::String, "/$defs/uriString/type", q, out);
        return;
      }
      case kVocabulary: {
        if (!require_type(value, JsonType::Object, "/properties/$vocabulary/type", q, out)) {
          return;
        }
        for (auto entry : value.members()) {
          // Valid entries are skipped before a path is built, so the longer path costs something
          // only for a failing entry.
          if (entry.value().is_bool()) continue;
          InstancePath at = q.push_name(entry.key());
          out.fail([&] {
            return meta_type_error("/properties/$vocabulary/additionalProperties/type",
                                   path_to_location(at), entry.value(), JsonType::Boolean);
          });
          // For {"a": 1, "b": 2} the collect form goes on and reports both entries, while the
          // other two forms leave after "a".
          if (out.stopped()) return;
        }
        return;
      }
      default:
        return;
    }
  }
};

using CoreForms = VocabularyForms<CoreMembers>;

// ------------------------------------------------------------------------------------------------
// meta/unevaluated

constexpr std::array<std::string_view, 2> kUnevaluatedNames = {"unevaluatedItems",
                                                               "unevaluatedProperties"};
// Runs parallel to kUnevaluatedNames: the index found for a name picks its location here, so both
// tables must keep one order.
constexpr std::array<std::string_view, 2> kUnevaluatedRefs = {
    "/properties/unevaluatedItems/$ref", "/properties/unevaluatedProperties/$ref"};

// Both members of this vocabulary are subschemas, so their whole test is a call through position.
// No type test stands before it: the check that position reaches judges the value.
struct UnevaluatedMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role role) {
    const int key = keyword_index(name, kUnevaluatedNames);
    if (key < 0) return;
    // The location reaches the fallback only for the Copy role, where fallback_for stores it as
    // cut_off. The other roles get an empty cut_off and leave this text unused.
    position(value, path.push_name(name), out,
             fallback_for(role, kMetaDraft2020Unevaluated, kUnevaluatedRefs[key]));
  }
};

using UnevaluatedForms = VocabularyForms<UnevaluatedMembers>;

// ------------------------------------------------------------------------------------------------
// meta/validation

enum ValidationKey : int {
  // These values are indexes into kValidationNames and also drive validation_plain_type and
  // is_count_key, so a new keyword needs its enumerator, its name and one of the three kinds of
  // test in ValidationMembers.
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
};
// Byte order puts capitals before small letters, so "maxProperties" (7) stands before "maximum"
// (8), and "minProperties" (12) before "minimum" (13). The enumerators follow the same order, and
// sorting without regard to case would break the match.
constexpr std::array<std::string_view, 19> kValidationNames = {
    "dependentRequired", "enum",        "exclusiveMaximum", "exclusiveMinimum", "maxContains",
    "maxItems",          "maxLength",   "maxProperties",    "maximum",          "minContains",
    "minItems",          "minLength",   "minProperties",    "minimum",          "multipleOf",
    "pattern",           "required",    "type",             "uniqueItems",
};

// The members whose whole test is one JSON type.
struct PlainType {
  JsonType type;
  std::string_view location;
};

// Null means the keyword needs more than a type test, and the caller goes on to its other
// branches. The results point at static constants, so they stay valid after the call. A listed
// keyword is tested no further here: an empty array passes for "enum", and any string passes for
// "pattern", whether or not it compiles as a regular expression.
const PlainType* validation_plain_type(int key) noexcept {
  static constexpr PlainType kEnumType{JsonType::Array, "/properties/enum/type"};
  static constexpr PlainType kExclusiveMaximumType{JsonType::Number,
                                                   "/properties/exclusiveMaximum/type"};
  static constexpr PlainType kExclusiveMinimumType{JsonType::Number,
                                                   "/properties/exclusiveMinimum/type"};
  static constexpr PlainType kMaximumType{JsonType::Number, "/properties/maximum/type"};
  static constexpr PlainType kMinimumType{JsonType::Number, "/properties/minimum/type"};
  static constexpr PlainType kPatternType{JsonType::String, "/properties/pattern/type"};
  static constexpr PlainType kUniqueItemsType{JsonType::Boolean, "/properties/uniqueItems/type"};
  switch (key) {
    case kEnum: return &kEnumType;
    case kExclusiveMaximum: return &kExclusiveMaximumType;
    case kExclusiveMinimum: return &kExclusiveMinimumType;
    case kMaximum: return &kMaximumType;
    case kMinimum: return &kMinimumType;
    case kPattern: return &kPatternType;
    case kUniqueItems: return &kUniqueItemsType;
    default: return nullptr;
  }
}

// The eight keywords whose value must be a nonNegativeInteger. ValidationMembers asks this after
// validation_plain_type, which answers null for all of them.
bool is_count_key(int key) noexcept {
  switch (key) {
    case kMaxContains:
    case kMaxItems:
    case kMaxLength:
    case kMaxProperties:
    case kMinContains:
    case kMinItems:
    case kMinLength:
    case kMinProperties:
      return true;
    default:
      return false;
  }
}

// "/$defs/stringArray": an array of distinct strings (empty allowed). The validate form reports
// type, else uniqueItems, else the first non-string item; the collect form type alone, or
// uniqueItems followed by every non-string item.
template <typename Out>
void string_array(json::ValueRef value, const InstancePath& path, Out& out) {
  // Uniqueness and the walk over the items both need an array, so a wrong type ends the test in
  // every form.
  if (!require_type(value, JsonType::Array, "/$defs/stringArray/type", path, out)) return;
  // For ["a", "a", 1] the collect form gives two failures: uniqueItems for the whole array, then a
  // type failure at index 2. The validate form gives the first one alone.
  if (!items_are_unique(value)) {
    out.fail([&] {
      return meta_unique_items_error("/$defs/stringArray/uniqueItems", path_to_location(path),
                                     value);
    });
    if (out.stopped()) return;
  }
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    if (!item.is_string()) {
      InstancePath at = path.push_index(index);
      out.fail([&] {
        return meta_type_error("/$defs/stringArray/items/type", path_to_location(at), item,
                               JsonType::String);
      });
      if (out.stopped()) return;
    }
    // Good and bad items are both counted, so a failure that follows another one still names its
    // true place in the array.
    ++index;
  }
}

// "/$defs/nonNegativeInteger": a number, integral by value, not below 0. A non-integral negative
// number gets both failures in the collect form and the type failure alone in the validate form.
template <typename Out>
void non_negative_integer(json::ValueRef value, const InstancePath& path, Out& out) {
  constexpr std::string_view kTypeLocation = "/$defs/nonNegativeInteger/type";
  // Answered first, because number_text below needs a number. The failure asks for an integer even
  // when the value is a string or null, since "integer" is the type the definition names.
  if (!value.is_number()) {
    out.fail([&] {
      return meta_type_error(kTypeLocation, path_to_location(path), value, JsonType::Integer);
    });
    return;
  }
  // Judged from the number's text, so no conversion to a floating-point value can round it first.
  // 1.5 fails here, while -1 passes and is left to the minimum test.
  if (!number_text_is_integer(value.number_text())) {
    out.fail([&] {
      return meta_type_error(kTypeLocation, path_to_location(path), value, JsonType::Integer);
    });
    if (out.stopped()) return;
  }
  // The limit itself is allowed, so 0 passes and -1 fails. In the collect form -1.5 reaches this
  // line after its type failure and gets its second failure.
  if (!number_at_least_u64(value.number_text(), 0)) {
    out.fail([&] {
      return meta_minimum_error("/$defs/nonNegativeInteger/minimum", path_to_location(path),
                                value, meta_zero_limit());
    });
  }
}

// "/$defs/simpleTypes": one of the seven type names.
template <typename Out>
void simple_types(json::ValueRef value, const InstancePath& path, Out& out) {
  // No type test comes first, so any value refused here, string or not, is reported as an enum
  // failure.
  if (meta_common_simple_types_is_valid(value)) return;
  out.fail([&] {
    return new_enum_error(Location::from_text("/$defs/simpleTypes/enum"), EvaluationPath{},
                          path_to_location(path), value, meta_simple_type_names(4));
  });
}

// Branch 1 of "type": a non-empty array of distinct type names. `registers` surrounds each item's
// test with the validation document's registrations (the branch functions of the allOf step).
template <typename Out>
void type_array(json::ValueRef value, const InstancePath& path, Out& out, bool registers) {
  if (!require_type(value, JsonType::Array, "/properties/type/anyOf/1/type", path, out)) return;
  // The return holds for the collect form as well: an empty array has no repeated item and no item
  // to test, so minItems is the only failure it can have.
  if (value.empty()) {
    out.fail([&] {
      return meta_min_items_error("/properties/type/anyOf/1/minItems", path_to_location(path),
                                  value);
    });
    return;
  }
  if (!items_are_unique(value)) {
    out.fail([&] {
      return meta_unique_items_error("/properties/type/anyOf/1/uniqueItems",
                                     path_to_location(path), value);
    });
    // The collect form goes on to the items, so ["x", "x"] gets the uniqueItems failure and then
    // an enum failure for each of the two items, as "x" is no type name.
    if (out.stopped()) return;
  }
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    bool valid;
    {
      // The block keeps this registration to the is_valid test alone. It is gone before the one
      // below begins, so the two never stand on the stacks together.
      Draft2020Registration around(kMetaDraft2020Validation, registers ? kMetaIsValidScope : 0u);
      valid = meta_common_simple_types_is_valid(item);
    }
    if (!valid) {
      // Only a bad item comes this far. simple_types repeats the test and builds the failure, now
      // with the running form's own stack registered as well: 1 | 16 = 17 in the collect form.
      Draft2020Registration around(kMetaDraft2020Validation,
                              registers ? (kMetaIsValidScope | Out::kOwnScope) : 0u);
      simple_types(item, path.push_index(index), out);
      if (out.stopped()) return;
    }
    ++index;
  }
}

// Runs type_array with an output that stops at the first failure and builds none. The empty path
// is therefore never reported, and type_array needs it only as an argument.
bool type_array_is_valid(json::ValueRef value, bool registers) {
  InstancePath root;
  IsValidOut out;
  type_array(value, root, out, registers);
  return out.ok;
}

// Tests the "anyOf" of "type": a single type name or an array of them. It first asks both branches
// for a plain answer, and collects their failures only when both refuse.
template <typename Out>
void type_member(json::ValueRef value, const InstancePath& path, Out& out, Role role) {
  const bool step = role == Role::Step;
  // The step goes through the branch functions that make registrations, and the other roles
  // through the same tests without any. In both cases a single name such as "string" is accepted
  // by the first branch, and the array branch is not run.
  const bool valid = step ? meta_draft2020_validation_type_any_of0_is_valid(value) ||
                                meta_draft2020_validation_type_any_of1_is_valid(value)
                          : meta_common_simple_types_is_valid(value) ||
                                type_array_is_valid(value, false);
  if (valid) return;
  // The branches are collected in full even in the validate form, so its one anyOf failure carries
  // every failure of both. The is_valid form never calls this function and so collects nothing.
  out.fail([&] {
    ErrorContext branches;
    branches.reserve(2);
    ErrorList first;
    ErrorList second;
    // The same split by role as in the test above, so that a copy or a checker leaves the stacks
    // untouched while it gathers failures too.
    if (step) {
      meta_draft2020_validation_type_any_of0_collect(value, path, first);
      meta_draft2020_validation_type_any_of1_collect(value, path, second);
    } else {
      meta_draft2020_validation_simple_types_ref_collect(value, path, first);
      meta_draft2020_validation_anchor_type_any_of1_collect(value, path, second);
    }
    // Branch 0 goes in before branch 1, so the order in the context follows the order of the
    // anyOf. For ["string", "string"] the first holds an enum failure for the whole array and the
    // second a uniqueItems failure.
    push_branch_failures(branches, std::move(first));
    push_branch_failures(branches, std::move(second));
    return meta_any_of_error("/properties/type/anyOf", path_to_location(path), value,
                             std::move(branches));
  });
}

// The tests of meta/validation for a single member, tried in three groups: keywords with a plain
// type, counts, and the four that need a test of their own. "const" is not in the name table, so
// it passes with any value.
struct ValidationMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role role) {
    const int key = keyword_index(name, kValidationNames);
    if (key < 0) return;
    InstancePath q = path.push_name(name);
    // No registration is made here, as these types stand directly in the document and are not
    // reached through a reference.
    if (const PlainType* plain = validation_plain_type(key)) {
      require_type(value, plain->type, plain->location, q, out);
      return;
    }
    if (is_count_key(key)) {
      // A count is tested through a reference to nonNegativeInteger, so a step registers the
      // document around it, and failures name that definition and not the keyword.
      Draft2020Registration around(kMetaDraft2020Validation, reference_scopes<Out>(role));
      non_negative_integer(value, q, out);
      return;
    }
    switch (key) {
      case kDependentRequired:
        if (!require_type(value, JsonType::Object, "/properties/dependentRequired/type", q,
                          out)) {
          return;
        }
        for (auto entry : value.members()) {
          // Made anew for each entry, because each entry is a reference of its own. It is undone
          // before the next entry starts, and also when the loop returns early.
          Draft2020Registration around(kMetaDraft2020Validation, reference_scopes<Out>(role));
          string_array(entry.value(), q.push_name(entry.key()), out);
          // The validate form reports the first bad entry alone; the collect form adds the
          // failures of each entry under that entry's own name.
          if (out.stopped()) return;
        }
        return;
      case kMultipleOf:
        // number_text below needs a number, so a value of another type leaves with its type
        // failure alone.
        if (!require_type(value, JsonType::Number, "/properties/multipleOf/type", q, out)) return;
        // The limit is exclusive: 0.5 passes, while 0 and -2 fail.
        if (!number_exceeds_u64(value.number_text(), 0)) {
          out.fail([&] {
            return meta_multiple_of_exclusive_minimum_error(path_to_location(q), value,
                                                            meta_zero_limit());
          });
        }
        return;
      case kRequired: {
        Draft2020Registration around(kMetaDraft2020Validation, reference_scopes<Out>(role));
        // Unlike "dependentRequired", this keyword has no type test of its own. A value that is
        // not an array is reported at the stringArray definition.
        string_array(value, q, out);
        return;
      }
      case kType:
        // No registration is made around this call, because the branch functions that type_member
        // uses for a step make their own.
        type_member(value, q, out, role);
        return;
      default:
        return;
    }
  }
};

using ValidationForms = VocabularyForms<ValidationMembers>;

// ------------------------------------------------------------------------------------------------
// meta/meta-data, meta/format-annotation and meta/content

constexpr std::array<std::string_view, 6> kMetaDataNames = {
    "deprecated", "description", "examples", "readOnly", "title", "writeOnly"};
// Runs parallel to kMetaDataNames, so entry i must hold the type and location of name i:
// "examples" is at 2 in both, with the array type.
constexpr std::array<PlainType, 6> kMetaDataTypes = {{
    {JsonType::Boolean, "/properties/deprecated/type"},
    {JsonType::String, "/properties/description/type"},
    {JsonType::Array, "/properties/examples/type"},
    {JsonType::Boolean, "/properties/readOnly/type"},
    {JsonType::String, "/properties/title/type"},
    {JsonType::Boolean, "/properties/writeOnly/type"},
}};

// Every test here is one type from the table. The role is ignored because no member is a reference
// or a subschema, so a step and a copy report the same failures.
struct MetaDataMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role) {
    const int key = keyword_index(name, kMetaDataNames);
    if (key < 0) return;
    // The elements of "examples" are not looked at; any array passes.
    require_type(value, kMetaDataTypes[key].type, kMetaDataTypes[key].location,
                 path.push_name(name), out);
  }
};

using MetaDataForms = VocabularyForms<MetaDataMembers>;

// A table of one name lets the member test and the evaluated-property answer use the same lookup
// as the other vocabularies.
constexpr std::array<std::string_view, 1> kFormatNames = {"format"};

// Any string is accepted as a "format", including a name that no format check knows.
struct FormatAnnotationMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role) {
    if (keyword_index(name, kFormatNames) < 0) return;
    require_type(value, JsonType::String, "/properties/format/type", path.push_name(name), out);
  }
};

using FormatAnnotationForms = VocabularyForms<FormatAnnotationMembers>;

// ContentMembers compares against the bare positions 0 and 1 and treats what is left as
// "contentSchema", so a name added or moved here needs a change there.
constexpr std::array<std::string_view, 3> kContentNames = {"contentEncoding", "contentMediaType",
                                                           "contentSchema"};

// Two string tests and one subschema position. Each member is tested without regard to the others,
// so "contentSchema" is checked even when no "contentMediaType" stands beside it.
struct ContentMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role role) {
    const int key = keyword_index(name, kContentNames);
    if (key < 0) return;
    InstancePath q = path.push_name(name);
    if (key == 0) {
      require_type(value, JsonType::String, "/properties/contentEncoding/type", q, out);
    } else if (key == 1) {
      require_type(value, JsonType::String, "/properties/contentMediaType/type", q, out);
    } else {
      // Reached only for index 2. As in the other vocabularies, the location matters just to a
      // copy, which may have to cut the descent off here.
      position(value, q, out,
               fallback_for(role, kMetaDraft2020Content, "/properties/contentSchema/$ref"));
    }
  }
};

using ContentForms = VocabularyForms<ContentMembers>;

// The lookup behind the evaluated-property functions. It uses the same tables as the member tests,
// so for the names in them the two cannot drift apart.
template <std::size_t N>
bool names_contain(const std::array<std::string_view, N>& names, std::string_view name) {
  return keyword_index(name, names) >= 0;
}

}  // namespace

// Stands outside the unnamed namespace because draft2020_forms.h declares it for use by other
// files. It makes no registration itself; CoreMembers puts one around the call.
template <typename Out>
void anchor_string(json::ValueRef value, const InstancePath& path, Out& out) {
  if (!require_type(value, JsonType::String, "/$defs/anchorString/type", path, out)) return;
  // Reached only with a string, as as_string needs. If the pattern could not be compiled the
  // pointer is null, matches answers false, and the value gets the pattern failure below.
  if (matches(meta_draft2020_anchor_string_pattern(), value.as_string())) return;
  out.fail([&] {
    return meta_pattern_error("/$defs/anchorString/pattern", path_to_location(path), value,
                              kAnchorStringPattern);
  });
}

// The header declares these three instantiations extern, so other files emit no code of their own
// for them and link against these. A new output type would need a line in both places.
template void anchor_string<ValidateOut>(json::ValueRef, const InstancePath&, ValidateOut&);
template void anchor_string<CollectOut>(json::ValueRef, const InstancePath&, CollectOut&);
template void anchor_string<IsValidOut>(json::ValueRef, const InstancePath&, IsValidOut&);

}  // namespace meta2020

using namespace meta2020;

// Takes neither a value nor a document: an item is never counted as evaluated by a vocabulary.
bool meta_draft2020_vocabulary_evaluated_items() { return false; }

// meta/core -----------------------------------------------------------------------------------

const tessaly_regex::BacktrackingRegex* meta_draft2020_anchor_string_pattern() {
  // Compiled on the first call and kept until the program ends, so the returned pointer stays
  // valid. The language lets one thread initialise it while others wait. A failed compile is kept
  // as well: later calls return null and do not try again.
  static const base::Ref<tessaly_regex::BacktrackingRegex> compiled =
      compile_once(kAnchorStringPattern);
  return compiled.get();
}

const tessaly_regex::BacktrackingRegex* meta_draft2020_id_pattern() {
  // Kept in the same way as the anchor pattern, and null when the pattern would not compile, in
  // which case every string "$id" fails.
  static const base::Ref<tessaly_regex::BacktrackingRegex> compiled = compile_once(kIdPattern);
  return compiled.get();
}

// The allOf step form. It registers meta/core on four stacks, 1 | 2 | 4 | 8 = 15, for the length
// of the walk. Resolving takes the outermost "meta" entry, so these entries decide a nested
// position only when nothing was registered before them.
BoxedError meta_draft2020_core_validate(json::ValueRef instance, const InstancePath& path) {
  return CoreForms::step_validate(kMetaDraft2020Core, instance, path);
}
// The same walk with the collect stack in place of the validate stack (7 | 16 = 23). It appends to
// the caller's list, and what the list already holds is left alone.
void meta_draft2020_core_collect(json::ValueRef instance, const InstancePath& path,
                                 ErrorList& out) {
  CoreForms::step_collect(kMetaDraft2020Core, instance, path, out);
}
// Registers the three stacks every step shares (1 | 2 | 4 = 7) and walks as a step, whereas the
// plain is_valid form below registers nothing.
bool meta_draft2020_core_step_is_valid(json::ValueRef instance) {
  return CoreForms::step_is_valid(kMetaDraft2020Core, instance);
}
bool meta_draft2020_core_is_valid(json::ValueRef instance) { return CoreForms::is_valid(instance); }
// The copy form: it registers nothing, and a definition under "$defs" with no "meta" entry to
// resolve is tested once and reported as a falseSchema failure at its "$ref" location.
BoxedError meta_draft2020_core_fallback_validate(json::ValueRef instance,
                                                 const InstancePath& path) {
  return CoreForms::copy_validate(instance, path);
}
void meta_draft2020_core_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                          ErrorList& out) {
  CoreForms::copy_collect(instance, path, out);
}
// Goes by the name alone, so a member counts as evaluated even when its value fails its test.
bool meta_draft2020_core_evaluated_property(std::string_view name) {
  return names_contain(kCoreNames, name);
}
// Tests one member without walking the object. The answer is true for a failure, and a name
// outside the vocabulary gives false.
bool meta_draft2020_core_member_is_invalid(std::string_view name, json::ValueRef value) {
  return CoreForms::member_is_invalid(name, value, Role::Checker);
}
// Runs the definition alone, without the registration that CoreMembers puts around it; a caller
// that needs one must make it.
BoxedError meta_draft2020_core_anchor_string_validate(json::ValueRef value,
                                                      const InstancePath& path) {
  ValidateOut out;
  anchor_string(value, path, out);
  return std::move(out.error);
}
void meta_draft2020_core_anchor_string_collect(json::ValueRef value, const InstancePath& path,
                                               ErrorList& out) {
  CollectOut collect{out};
  anchor_string(value, path, collect);
}
BoxedError meta_draft2020_core_uri_reference_string_validate(json::ValueRef value,
                                                             const InstancePath& path) {
  ValidateOut out;
  require_type(value, JsonType::String, "/$defs/uriReferenceString/type", path, out);
  return std::move(out.error);
}
void meta_draft2020_core_uri_reference_string_collect(json::ValueRef value,
                                                      const InstancePath& path, ErrorList& out) {
  CollectOut collect{out};
  require_type(value, JsonType::String, "/$defs/uriReferenceString/type", path, collect);
}
void meta_draft2020_core_uri_string_collect(json::ValueRef value, const InstancePath& path,
                                            ErrorList& out) {
  CollectOut collect{out};
  require_type(value, JsonType::String, "/$defs/uriString/type", path, collect);
}

// meta/unevaluated ----------------------------------------------------------------------------

BoxedError meta_draft2020_unevaluated_validate(json::ValueRef instance, const InstancePath& path) {
  // Registers this document on the is_valid, evaluated-property, evaluated-items and validate
  // stacks before the walk. Its two members are positions, and so look up the validate stack while
  // these entries stand.
  return UnevaluatedForms::step_validate(kMetaDraft2020Unevaluated, instance, path);
}
void meta_draft2020_unevaluated_collect(json::ValueRef instance, const InstancePath& path,
                                        ErrorList& out) {
  UnevaluatedForms::step_collect(kMetaDraft2020Unevaluated, instance, path, out);
}
bool meta_draft2020_unevaluated_step_is_valid(json::ValueRef instance) {
  return UnevaluatedForms::step_is_valid(kMetaDraft2020Unevaluated, instance);
}
bool meta_draft2020_unevaluated_is_valid(json::ValueRef instance) {
  return UnevaluatedForms::is_valid(instance);
}
BoxedError meta_draft2020_unevaluated_fallback_validate(json::ValueRef instance,
                                                        const InstancePath& path) {
  // With no "meta" entry to resolve, both members take the cut-off path, so the descent ends at
  // this copy.
  return UnevaluatedForms::copy_validate(instance, path);
}
void meta_draft2020_unevaluated_fallback_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out) {
  UnevaluatedForms::copy_collect(instance, path, out);
}
bool meta_draft2020_unevaluated_evaluated_property(std::string_view name) {
  // True for the two names whatever their values are; a name from another vocabulary gives false.
  return names_contain(kUnevaluatedNames, name);
}

// meta/validation -----------------------------------------------------------------------------

BoxedError meta_draft2020_validation_validate(json::ValueRef instance, const InstancePath& path) {
  return ValidationForms::step_validate(kMetaDraft2020Validation, instance, path);
}
void meta_draft2020_validation_collect(json::ValueRef instance, const InstancePath& path,
                                       ErrorList& out) {
  ValidationForms::step_collect(kMetaDraft2020Validation, instance, path, out);
}
bool meta_draft2020_validation_step_is_valid(json::ValueRef instance) {
  return ValidationForms::step_is_valid(kMetaDraft2020Validation, instance);
}
bool meta_draft2020_validation_is_valid(json::ValueRef instance) {
  return ValidationForms::is_valid(instance);
}
BoxedError meta_draft2020_validation_anchor_validate(json::ValueRef instance,
                                                     const InstancePath& path) {
  // The copy form. This vocabulary holds no subschema position, so the role changes the
  // registrations and the choice of branch functions for "type", not which values pass.
  return ValidationForms::copy_validate(instance, path);
}
void meta_draft2020_validation_anchor_collect(json::ValueRef instance, const InstancePath& path,
                                              ErrorList& out) {
  ValidationForms::copy_collect(instance, path, out);
}
bool meta_draft2020_validation_evaluated_property(std::string_view name) {
  // "const" is one of the document's properties but has no test of its own.
  return names_contain(kValidationNames, name) || name == "const";
}
bool meta_draft2020_validation_type_any_of0_is_valid(json::ValueRef value) {
  // Only the is_valid stack is needed, as this branch gives a plain answer and builds no failure.
  Draft2020Registration around(kMetaDraft2020Validation, kMetaIsValidScope);
  return meta_common_simple_types_is_valid(value);
}
bool meta_draft2020_validation_type_any_of1_is_valid(json::ValueRef value) {
  // Passing true makes type_array register around each item. There is no registration around the
  // branch as a whole, unlike in branch 0.
  return type_array_is_valid(value, true);
}
void meta_draft2020_validation_type_any_of0_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out) {
  // Stands for the whole branch, and both entries are taken off again before the caller moves on
  // to branch 1.
  Draft2020Registration around(kMetaDraft2020Validation, kMetaIsValidScope | kMetaCollectScope);
  meta_draft2020_validation_simple_types_collect(value, path, out);
}
void meta_draft2020_validation_type_any_of1_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out) {
  CollectOut collect{out};
  type_array(value, path, collect, true);
}
void meta_draft2020_validation_anchor_type_any_of1_collect(json::ValueRef value,
                                                           const InstancePath& path,
                                                           ErrorList& out) {
  CollectOut collect{out};
  // The same tests as the step's branch 1 with the registrations left out; type_member calls it
  // for copies and checkers.
  type_array(value, path, collect, false);
}
void meta_draft2020_validation_simple_types_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out) {
  CollectOut collect{out};
  simple_types(value, path, collect);
}
void meta_draft2020_validation_simple_types_ref_collect(json::ValueRef value,
                                                        const InstancePath& path, ErrorList& out) {
  // Forwards unchanged and registers nothing, which is why type_member can use it for the roles
  // that must leave the stacks alone.
  meta_draft2020_validation_simple_types_collect(value, path, out);
}
BoxedError meta_draft2020_validation_string_array_validate(json::ValueRef value,
                                                           const InstancePath& path) {
  ValidateOut out;
  // Gives null for a valid value, since out.error is set only by a failure. As the array test
  // stops at its first failure, ["a", "a", 1] returns uniqueItems and never reaches the 1.
  string_array(value, path, out);
  return std::move(out.error);
}
void meta_draft2020_validation_string_array_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out) {
  CollectOut collect{out};
  string_array(value, path, collect);
}
BoxedError meta_draft2020_validation_non_negative_integer_validate(json::ValueRef value,
                                                                   const InstancePath& path) {
  ValidateOut out;
  // For -1.5 this returns the type failure alone; the collect form below appends the minimum
  // failure as well.
  non_negative_integer(value, path, out);
  return std::move(out.error);
}
void meta_draft2020_validation_non_negative_integer_collect(json::ValueRef value,
                                                            const InstancePath& path,
                                                            ErrorList& out) {
  CollectOut collect{out};
  non_negative_integer(value, path, collect);
}
void meta_draft2020_validation_non_negative_integer_ref_collect(json::ValueRef value,
                                                                const InstancePath& path,
                                                                ErrorList& out) {
  meta_draft2020_validation_non_negative_integer_collect(value, path, out);
}

// meta/meta-data ------------------------------------------------------------------------------

BoxedError meta_draft2020_meta_data_validate(json::ValueRef instance, const InstancePath& path) {
  // The registration is made as for any step, although no member of this vocabulary looks at the
  // stacks.
  return MetaDataForms::step_validate(kMetaDraft2020MetaData, instance, path);
}
void meta_draft2020_meta_data_collect(json::ValueRef instance, const InstancePath& path,
                                      ErrorList& out) {
  MetaDataForms::step_collect(kMetaDraft2020MetaData, instance, path, out);
}
bool meta_draft2020_meta_data_step_is_valid(json::ValueRef instance) {
  return MetaDataForms::step_is_valid(kMetaDraft2020MetaData, instance);
}
bool meta_draft2020_meta_data_is_valid(json::ValueRef instance) {
  return MetaDataForms::is_valid(instance);
}
BoxedError meta_draft2020_meta_data_anchor_validate(json::ValueRef instance,
                                                    const InstancePath& path) {
  // Reports the same failures as the step form, because the member tests ignore the role; the only
  // difference is that the stacks are not touched.
  return MetaDataForms::copy_validate(instance, path);
}
void meta_draft2020_meta_data_anchor_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out) {
  MetaDataForms::copy_collect(instance, path, out);
}
bool meta_draft2020_meta_data_evaluated_property(std::string_view name) {
  // "default" is one of the document's properties but has no test of its own.
  return names_contain(kMetaDataNames, name) || name == "default";
}

// meta/format-annotation ----------------------------------------------------------------------

BoxedError meta_draft2020_format_annotation_validate(json::ValueRef instance,
                                                     const InstancePath& path) {
  // The walk still visits every member of the object, and all names but "format" are passed over.
  return FormatAnnotationForms::step_validate(kMetaDraft2020FormatAnnotation, instance, path);
}
void meta_draft2020_format_annotation_collect(json::ValueRef instance, const InstancePath& path,
                                              ErrorList& out) {
  FormatAnnotationForms::step_collect(kMetaDraft2020FormatAnnotation, instance, path, out);
}
bool meta_draft2020_format_annotation_step_is_valid(json::ValueRef instance) {
  return FormatAnnotationForms::step_is_valid(kMetaDraft2020FormatAnnotation, instance);
}
bool meta_draft2020_format_annotation_is_valid(json::ValueRef instance) {
  return FormatAnnotationForms::is_valid(instance);
}
BoxedError meta_draft2020_format_annotation_anchor_validate(json::ValueRef instance,
                                                            const InstancePath& path) {
  return FormatAnnotationForms::copy_validate(instance, path);
}
void meta_draft2020_format_annotation_anchor_collect(json::ValueRef instance,
                                                     const InstancePath& path, ErrorList& out) {
  FormatAnnotationForms::copy_collect(instance, path, out);
}
bool meta_draft2020_format_annotation_evaluated_property(std::string_view name) {
  return names_contain(kFormatNames, name);
}

// meta/content --------------------------------------------------------------------------------

BoxedError meta_draft2020_content_validate(json::ValueRef instance, const InstancePath& path) {
  // The document stays registered while "contentSchema" is checked, so that position finds at
  // least this entry on the validate stack.
  return ContentForms::step_validate(kMetaDraft2020Content, instance, path);
}
void meta_draft2020_content_collect(json::ValueRef instance, const InstancePath& path,
                                    ErrorList& out) {
  ContentForms::step_collect(kMetaDraft2020Content, instance, path, out);
}
bool meta_draft2020_content_step_is_valid(json::ValueRef instance) {
  return ContentForms::step_is_valid(kMetaDraft2020Content, instance);
}
bool meta_draft2020_content_is_valid(json::ValueRef instance) {
  return ContentForms::is_valid(instance);
}
BoxedError meta_draft2020_content_fallback_validate(json::ValueRef instance,
                                                    const InstancePath& path) {
  // As a copy it cuts off at "contentSchema" when no entry can be resolved; the two string members
  // are tested as in a step.
  return ContentForms::copy_validate(instance, path);
}
void meta_draft2020_content_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out) {
  ContentForms::copy_collect(instance, path, out);
}
bool meta_draft2020_content_evaluated_property(std::string_view name) {
  return names_contain(kContentNames, name);
}
bool meta_draft2020_content_step_evaluated_property(std::string_view name) {
  // Puts the document on the evaluated-property stack for the length of the lookup. The lookup
  // reads only the name table, so the answer is the same as without the registration.
  Draft2020Registration around(kMetaDraft2020Content, kMetaEvaluatedPropertyScope);
  return meta_draft2020_content_evaluated_property(name);
}

}  // namespace quorvela::tessaly
