// The draft 6 and draft 7 meta-schema checks. This file's external interface is draft6_7.h.
//
// One template, `Forms<kDraft7>`, holds every location of both documents; the rows of `kRows`
// are the root's "properties" (in byte order of their names), each with the shape of its
// subschema and its location texts, and the rows of draft 7's eight extra keywords are skipped
// for draft 6. The two drafts differ in nothing else but their per-thread URI answers and their
// copy of the type-name list.
#include "tessaly/meta_checks/draft6_7.h"

#include <cstdint>
#include <utility>

#include "tessaly/compile_internal.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/meta_checks/common.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace {

using meta_steps::append;

// What the root's subschema for a keyword asks of the member's value.
enum class Shape : std::uint8_t {
  Annotation,         // any value ("const", "default")
  Type,               // one JSON type
  UriReference,       // string, "uri-reference"
  Uri,                // string, "uri"
  Regex,              // string, "regex"
  Schema,             // "$ref": "#"
  SchemaArray,        // "/definitions/schemaArray"
  Count,              // "/definitions/nonNegativeInteger" (directly or through ...Default0)
  StringArray,        // "/definitions/stringArray"
  MultipleOf,         // number, exclusiveMinimum 0
  SchemaMap,          // object of schemas ("definitions", "properties")
  PatternProperties,  // object of schemas whose names are "regex"
  Dependencies,       // object of schemas or string arrays
  Items,              // anyOf: schema, schemaArray
  TypeNames,          // anyOf: simpleTypes, array of simpleTypes
};

// The table entry behind one keyword. Which fields are read depends on `shape`: `type` is read for
// Type rows only, since the string shapes go through `format_rule` and the object shapes ask for
// JsonType::Object themselves. The two locations are passed on only for shapes that report them
// from the row. For the others they stay empty, because the location text is in the function that
// handles the shape.
struct Row {
  std::string_view name;
  Shape shape;
  // True for a keyword that draft 6 does not define. `classify` then treats the name as unknown
  // for draft 6, so its value is not looked at.
  bool draft7_only = false;
  JsonType type = JsonType::Null;  // Type rows: the JSON type
  std::string_view type_location = {};
  std::string_view format_location = {};
};

// Names must be unique, because `classify` stops at the first equal name. Byte order puts "$"
// before the letters and capitals before small letters, so "maxItems" stands ahead of "maximum".
// The lookup does not depend on this order, as it goes through `kRowsByLength`.
constexpr Row kRows[] = {
    {"$comment", Shape::Type, true, JsonType::String, "/properties/$comment/type"},
    {"$id", Shape::UriReference, false, JsonType::String, "/properties/$id/type",
     "/properties/$id/format"},
    {"$ref", Shape::UriReference, false, JsonType::String, "/properties/$ref/type",
     "/properties/$ref/format"},
    {"$schema", Shape::Uri, false, JsonType::String, "/properties/$schema/type",
     "/properties/$schema/format"},
    {"additionalItems", Shape::Schema},
    {"additionalProperties", Shape::Schema},
    {"allOf", Shape::SchemaArray},
    {"anyOf", Shape::SchemaArray},
    {"const", Shape::Annotation},
    {"contains", Shape::Schema},
    {"contentEncoding", Shape::Type, true, JsonType::String, "/properties/contentEncoding/type"},
    {"contentMediaType", Shape::Type, true, JsonType::String,
     "/properties/contentMediaType/type"},
    {"default", Shape::Annotation},
    {"definitions", Shape::SchemaMap, false, JsonType::Object, "/properties/definitions/type"},
    {"dependencies", Shape::Dependencies, false, JsonType::Object,
     "/properties/dependencies/type"},
    {"description", Shape::Type, false, JsonType::String, "/properties/description/type"},
    {"else", Shape::Schema, true},
    {"enum", Shape::Type, false, JsonType::Array, "/properties/enum/type"},
    {"examples", Shape::Type, false, JsonType::Array, "/properties/examples/type"},
    {"exclusiveMaximum", Shape::Type, false, JsonType::Number,
     "/properties/exclusiveMaximum/type"},
    {"exclusiveMinimum", Shape::Type, false, JsonType::Number,
     "/properties/exclusiveMinimum/type"},
    {"format", Shape::Type, false, JsonType::String, "/properties/format/type"},
    {"if", Shape::Schema, true},
    {"items", Shape::Items},
    {"maxItems", Shape::Count},
    {"maxLength", Shape::Count},
    {"maxProperties", Shape::Count},
    {"maximum", Shape::Type, false, JsonType::Number, "/properties/maximum/type"},
    {"minItems", Shape::Count},
    {"minLength", Shape::Count},
    {"minProperties", Shape::Count},
    {"minimum", Shape::Type, false, JsonType::Number, "/properties/minimum/type"},
    {"multipleOf", Shape::MultipleOf},
    {"not", Shape::Schema},
    {"oneOf", Shape::SchemaArray},
    {"pattern", Shape::Regex, false, JsonType::String, "/properties/pattern/type",
     "/properties/pattern/format"},
    {"patternProperties", Shape::PatternProperties, false, JsonType::Object,
     "/properties/patternProperties/type"},
    {"properties", Shape::SchemaMap, false, JsonType::Object, "/properties/properties/type"},
    {"propertyNames", Shape::Schema},
    {"readOnly", Shape::Type, true, JsonType::Boolean, "/properties/readOnly/type"},
    {"required", Shape::StringArray},
    {"then", Shape::Schema, true},
    {"title", Shape::Type, false, JsonType::String, "/properties/title/type"},
    {"type", Shape::TypeNames},
    {"uniqueItems", Shape::Type, false, JsonType::Boolean, "/properties/uniqueItems/type"},
    {"writeOnly", Shape::Type, true, JsonType::Boolean, "/properties/writeOnly/type"},
};

// The keyword names by length (2 to 20 bytes), so that a key meets only the names of its length.
struct RowsByLength {
  // The length of "additionalProperties", the longest name. A longer keyword needs this raised, or
  // the static_assert below stops the build.
  static constexpr std::size_t kMaxLength = 20;
  // Two entries more than the maximum length, so that begin[n + 1] exists for n = 20 as well and
  // holds the end of the last group.
  std::uint8_t begin[kMaxLength + 2] = {};  // rows of length n: order[begin[n] .. begin[n + 1])
  // Row indices grouped by name length. One byte per index is enough while the table stays below
  // 256 rows.
  std::uint8_t order[std::size(kRows)] = {};
};

// Builds the index at compile time, with one pass over the rows per length. `begin[n]` is noted
// before the rows of length n are added, so it is also the end of the group before. For example,
// "if" is the only name of length 2, giving begin[2] = 0 and begin[3] = 1; "$id" and "not" follow,
// so begin[4] = 3. Lengths without names get an empty range.
constexpr RowsByLength make_rows_by_length() {
  RowsByLength by;
  std::size_t next = 0;
  for (std::size_t n = 0; n <= RowsByLength::kMaxLength; ++n) {
    by.begin[n] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      // Rows of equal length keep their table order. A name longer than the maximum matches no n
      // and would be left out of `order`.
      if (kRows[i].name.size() == n) by.order[next++] = static_cast<std::uint8_t>(i);
    }
  }
  by.begin[RowsByLength::kMaxLength + 1] = static_cast<std::uint8_t>(next);
  return by;
}

constexpr RowsByLength kRowsByLength = make_rows_by_length();
// The end of the last group equals the row count only if every row was placed. A name of 21 bytes
// would leave it one short, and a table of 256 rows would wrap the byte to 0; both fail here
// instead of making a keyword silently unknown.
static_assert(kRowsByLength.begin[RowsByLength::kMaxLength + 1] == std::size(kRows),
              "every keyword name is 20 bytes or shorter");

// The rule given to the count helpers: the locations of the type and the minimum failure, and the
// test for an integer. Both drafts use this one rule, since the Count rows of `Forms` call the
// meta_draft6_non_negative_integer functions whatever the draft.
constexpr meta_steps::CountRule kNonNegativeInteger{"/definitions/nonNegativeInteger/type",
                                                    "/definitions/nonNegativeInteger/minimum",
                                                    &number_text_is_integer};

// The "regex" failure of a "patternProperties" name: the name becomes a JSON string that the
// failure owns, at the path of "patternProperties" itself.
BoxedError pattern_name_failure(std::string_view name, const InstancePath& path) {
  json::Builder builder;
  json::Value text = builder.finish(builder.string(name));
  BoxedError failure = meta_format_error("/properties/patternProperties/propertyNames/format",
                                         path_to_location(path), text, "regex");
  // `text` is a local value that ends with this function, so the failure has to be turned into an
  // owning one before it is returned.
  return error_into_owned(std::move(failure));
}

// Three families of functions walk the same rows: is_valid answers yes or no, validate returns the
// first failure, and collect appends all of them. They must accept exactly the same values,
// because validate and collect use the is_valid answer to decide whether a failure is built at
// all. A new shape therefore needs a case in `member_is_valid`, `validate_member` and
// `collect_member`. There is no state here; `depth` travels as an argument.
template <bool kDraft7>
struct Forms {
  static constexpr std::uint8_t kDraftCode = kDraft7 ? 2 : 1;

  // The drafts keep separate answers for URIs, so each instantiation must ask its own function.
  // The entry functions clear the answers of their own draft before a check starts.
  static bool uri_is_valid(std::string_view text) {
    return kDraft7 ? meta_draft7_uri_format_is_valid(text) : meta_draft6_uri_format_is_valid(text);
  }
  static bool uri_reference_is_valid(std::string_view text) {
    return kDraft7 ? meta_draft7_uri_reference_format_is_valid(text)
                   : meta_draft6_uri_reference_format_is_valid(text);
  }

  // Finds the row of a key, or null when this draft does not know the name. Callers take null as
  // "nothing to check", so unknown keywords pass with any value. A key of two bytes is compared
  // with "if" alone, since order[0 .. 1] is the whole group of that length.
  static const Row* classify(std::string_view key) noexcept {
    // The upper bound protects the index: a key of 21 bytes would read begin[22], one past the end
    // of the array. No name is shorter than 2 bytes, so those keys can leave at once.
    if (key.size() < 2 || key.size() > RowsByLength::kMaxLength) return nullptr;
    for (std::size_t i = kRowsByLength.begin[key.size()]; i < kRowsByLength.begin[key.size() + 1];
         ++i) {
      const Row& row = kRows[kRowsByLength.order[i]];
      // In draft 6 a matching draft 7 keyword gives the same null as an unknown name, so {"if": 5}
      // passes there and fails in draft 7.
      if (row.name == key) return !kDraft7 && row.draft7_only ? nullptr : &row;
    }
    return nullptr;
  }

  // Call this only for the UriReference, Uri and Regex shapes: the default branch takes whatever
  // else arrives as a regex. The regex test is common to both drafts, unlike the two URI tests.
  static meta_steps::FormattedString format_rule(const Row& row) {
    switch (row.shape) {
      case Shape::UriReference:
        return {row.type_location, row.format_location, "uri-reference", &uri_reference_is_valid};
      case Shape::Uri:
        return {row.type_location, row.format_location, "uri", &uri_is_valid};
      default:
        return {row.type_location, row.format_location, "regex", &regex_format_is_valid_cached};
    }
  }

  // ---------------------------------------------------------------- is_valid

  static bool root_is_valid(json::ValueRef value, std::size_t depth) {
    // The order matters. Booleans and empty objects pass at any depth, so the limit hits only an
    // object that would be descended into. An object at depth kMetaCheckDepthLimit is still
    // examined, while one at the next depth with members fails. This bounds the recursion for
    // deeply nested schemas.
    if (value.is_bool()) return true;
    if (!value.is_object()) return false;
    if (value.empty()) return true;
    if (depth > kMetaCheckDepthLimit) return false;
    for (auto member : value.members()) {
      if (member_is_invalid(member.key(), member.value(), depth)) return false;
    }
    return true;
  }

  // `depth` is that of the object holding the key, not that of `m`. A key without a row is not
  // invalid.
  static bool member_is_invalid(std::string_view key, json::ValueRef m, std::size_t depth) {
    const Row* row = classify(key);
    return row && !member_is_valid(*row, m, depth);
  }

  // `m` sits in a schema object at `depth`, so subschemas below it are checked at depth + 1. An
  // array or map in between does not count as a level: in {"allOf": [{"not": {}}]} the root is at
  // 0, the item of "allOf" at 1 and the value of "not" at 2.
  static bool member_is_valid(const Row& row, json::ValueRef m, std::size_t depth) {
    switch (row.shape) {
      case Shape::Annotation:
        return true;
      case Shape::Type:
        return meta_steps::has_type(m, row.type);
      case Shape::UriReference:
      case Shape::Uri:
      case Shape::Regex:
        return meta_steps::formatted_string_is_valid(m, format_rule(row));
      case Shape::Schema:
        return root_is_valid(m, depth + 1);
      case Shape::SchemaArray:
        return schema_array_is_valid(m, depth + 1);
      case Shape::Count:
        return meta_draft6_non_negative_integer_is_valid(m);
      case Shape::StringArray:
        return meta_draft6_string_array_is_valid(m);
      case Shape::MultipleOf:
        return meta_steps::multiple_of_is_valid(m);
      case Shape::SchemaMap:
        return m.is_object() && !schema_map_is_invalid(m, depth + 1);
      case Shape::PatternProperties:
        // The object test has to come first, because both scans go through the members. The names
        // are scanned before the values, so a bad name is found without descending into a
        // subschema.
        return m.is_object() && !meta_draft6_pattern_property_names_is_invalid(m) &&
               !schema_map_is_invalid(m, depth + 1);
      case Shape::Dependencies:
        return m.is_object() && !dependencies_is_invalid(m, depth + 1);
      case Shape::Items:
        return items_is_valid(m, depth + 1);
      case Shape::TypeNames:
        return meta_steps::type_keyword_is_valid(m);
    }
    // Each shape returns inside the switch; this gives the function a result on the path after it.
    return true;
  }

  // `depth` is that of the items, which the caller has already raised by one.
  static bool schema_array_is_valid(json::ValueRef value, std::size_t depth) {
    return meta_steps::schema_array_is_valid(
        value, [depth](json::ValueRef item) { return root_is_valid(item, depth); });
  }

  // At most one branch can hold: the first takes only booleans and objects, the second is for
  // arrays. Both get the same depth, so a schema directly under "items" and one inside an array
  // there count as equally deep.
  static bool items_is_valid(json::ValueRef value, std::size_t depth) {
    return root_is_valid(value, depth) || schema_array_is_valid(value, depth);
  }

  // A dependency is either a schema or an array of strings. An array fails `root_is_valid` at its
  // type test, so trying the schema branch first costs little.
  static bool dependency_is_valid(json::ValueRef value, std::size_t depth) {
    return root_is_valid(value, depth) || meta_draft6_string_array_is_valid(value);
  }

  // The caller must have checked that `object` is an object. `depth` is that of the member values,
  // and an empty map is not invalid.
  static bool schema_map_is_invalid(json::ValueRef object, std::size_t depth) {
    for (auto member : object.members()) {
      if (!root_is_valid(member.value(), depth)) return true;
    }
    return false;
  }

  // Same contract as `schema_map_is_invalid`: an object is required, and `depth` belongs to the
  // values. String arrays are accepted besides schemas.
  static bool dependencies_is_invalid(json::ValueRef object, std::size_t depth) {
    for (auto member : object.members()) {
      if (!dependency_is_valid(member.value(), depth)) return true;
    }
    return false;
  }

  // ---------------------------------------------------------------- anyOf failures

  static BoxedError items_any_of_failure(json::ValueRef value, const InstancePath& path,
                                         std::size_t depth) {
    // To be called once `items_is_valid` has said no. The branches are walked again, now in their
    // collect forms, and each callback fills the list it is handed with the failures of its own
    // branch. The result is a single anyOf failure, so the branch failures do not go straight into
    // the caller's list.
    return meta_any_of_failure(
        "/properties/items/anyOf", value, path,
        [&](ErrorList& out) { root_collect(value, path, out, depth); },
        [&](ErrorList& out) { schema_array_collect(value, path, out, depth); });
  }

  // The callbacks follow the two branches: one type name, or an array of them. The array branch is
  // given this draft's `simple_types_collect`, so that the elements are reported with the right
  // copy of the list.
  static BoxedError type_any_of_failure(json::ValueRef value, const InstancePath& path) {
    return meta_any_of_failure(
        "/properties/type/anyOf", value, path,
        [&](ErrorList& out) { simple_types_collect(value, path, out); },
        [&](ErrorList& out) {
          meta_steps::type_name_array_collect(value, path, out, &simple_types_collect);
        });
  }

  // "/definitions/simpleTypes" with this draft's copy of the type-name list.
  static void simple_types_collect(json::ValueRef value, const InstancePath& path,
                                   ErrorList& out) {
    meta_steps::simple_types_collect(value, path, out, kDraftCode);
  }

  // The location names "additionalProperties" because that is the subschema the meta-schema
  // applies to each entry of "dependencies". The string array branch uses the draft 6 function for
  // both drafts.
  static BoxedError dependency_any_of_failure(json::ValueRef value, const InstancePath& path,
                                              std::size_t depth) {
    return meta_any_of_failure(
        "/properties/dependencies/additionalProperties/anyOf", value, path,
        [&](ErrorList& out) { root_collect(value, path, out, depth); },
        [&](ErrorList& out) { meta_draft6_string_array_ref_collect(value, path, out); });
  }

  // ---------------------------------------------------------------- validate

  static BoxedError root_validate(json::ValueRef value, const InstancePath& path,
                                  std::size_t depth) {
    // The tests come in the order of `root_is_valid`, so both forms agree on every value,
    // including one past the depth limit. Members are taken in the order of the document, and the
    // first failing one ends the walk; which failure is returned thus depends on the order of the
    // keys.
    if (value.is_bool()) return nullptr;
    if (!value.is_object()) return meta_object_or_boolean_type_error(path_to_location(path), value);
    if (value.empty()) return nullptr;
    if (depth > kMetaCheckDepthLimit) return meta_too_deep_error(path_to_location(path), value);
    for (auto member : value.members()) {
      const Row* row = classify(member.key());
      // Skipping before the path is extended means that unknown keywords cost no path step.
      if (!row) continue;
      InstancePath q = path.push_name(member.key());
      if (BoxedError e = validate_member(*row, member.value(), q, depth)) return e;
    }
    return nullptr;
  }

  // One member of a schema object at depth `depth`.
  static BoxedError validate_member(const Row& row, json::ValueRef m, const InstancePath& q,
                                    std::size_t depth) {
    // `depth` has the same meaning as in `member_is_valid`: that of the enclosing object. `q`
    // already ends in the keyword, so the helpers report at `q` or below it.
    switch (row.shape) {
      case Shape::Annotation:
        return nullptr;
      case Shape::Type:
        return meta_steps::type_validate(m, q, row.type_location, row.type);
      case Shape::UriReference:
      case Shape::Uri:
      case Shape::Regex:
        return meta_steps::formatted_string_validate(m, q, format_rule(row));
      case Shape::Schema:
        return root_validate(m, q, depth + 1);
      case Shape::SchemaArray:
        return schema_array_validate(m, q, depth + 1);
      case Shape::Count:
        return meta_draft6_non_negative_integer_validate(m, q);
      case Shape::StringArray:
        return meta_draft6_string_array_validate(m, q);
      case Shape::MultipleOf:
        return meta_steps::multiple_of_validate(m, q);
      case Shape::SchemaMap:
      case Shape::PatternProperties: {
        // This must precede the loops over the members. JsonType::Object is named here directly,
        // so the row supplies only the location.
        if (BoxedError e = meta_steps::type_validate(m, q, row.type_location, JsonType::Object)) {
          return e;
        }
        // Every name is tested before any value.
        if (row.shape == Shape::PatternProperties) {
          // The first bad name ends the check, even if a value ahead of it would fail too: {"a":
          // 5, "(": true} under "patternProperties" reports the name "(" and not the 5.
          for (auto member : m.members()) {
            if (!regex_format_is_valid_cached(member.key())) {
              return pattern_name_failure(member.key(), q);
            }
          }
        }
        // The values are one level below the enclosing schema, hence depth + 1; the map itself is
        // not a level.
        return meta_steps::first_member_failure(
            m, q, [depth](json::ValueRef w, const InstancePath& at) {
              return root_validate(w, at, depth + 1);
            });
      }
      case Shape::Dependencies:
        if (BoxedError e = meta_steps::type_validate(m, q, row.type_location, JsonType::Object)) {
          return e;
        }
        return meta_steps::first_member_failure(
            m, q, [depth](json::ValueRef d, const InstancePath& at) -> BoxedError {
              // The yes-or-no form decides first, so the anyOf failure with its branch lists is
              // built only for an entry that matches neither branch. Both calls need the same
              // depth: with different ones they could disagree about the limit.
              if (dependency_is_valid(d, depth + 1)) return nullptr;
              return dependency_any_of_failure(d, at, depth + 1);
            });
      case Shape::Items:
        // Here too the test and the failure must use the same depth + 1.
        if (items_is_valid(m, depth + 1)) return nullptr;
        return items_any_of_failure(m, q, depth + 1);
      case Shape::TypeNames:
        if (meta_steps::type_keyword_is_valid(m)) return nullptr;
        return type_any_of_failure(m, q);
    }
    return nullptr;
  }

  static BoxedError schema_array_validate(json::ValueRef value, const InstancePath& path,
                                          std::size_t depth) {
    return meta_steps::schema_array_validate(
        value, path,
        [depth](json::ValueRef item, const InstancePath& at) {
          return root_validate(item, at, depth);
        });
  }

  // ---------------------------------------------------------------- collect

  static void root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                           std::size_t depth) {
    // Mirrors `root_validate`, but goes on after a failing member, so that failures of later
    // members are appended as well. A value of the wrong type or past the depth limit adds one
    // failure and ends this branch of the walk, as its members are not visited.
    if (value.is_bool()) return;
    if (!value.is_object()) {
      out.push_back(meta_object_or_boolean_type_error(path_to_location(path), value));
      return;
    }
    if (value.empty()) return;
    if (depth > kMetaCheckDepthLimit) {
      out.push_back(meta_too_deep_error(path_to_location(path), value));
      return;
    }
    for (auto member : value.members()) {
      const Row* row = classify(member.key());
      if (!row) continue;
      InstancePath q = path.push_name(member.key());
      collect_member(*row, member.value(), q, out, depth);
    }
  }

  // One member of a schema object at depth `depth`. Each subschema position is first tested
  // with the is_valid forms, so that a passing value builds no path and no failure.
  static void collect_member(const Row& row, json::ValueRef m, const InstancePath& q,
                             ErrorList& out, std::size_t depth) {
    // The test and the collector must agree in each pair below. A test that passes hides whatever
    // the collector would find, and a test that fails while nothing is appended would lose the
    // failure.
    switch (row.shape) {
      case Shape::Annotation:
        return;
      case Shape::Type:
      case Shape::UriReference:
      case Shape::Uri:
      case Shape::Regex:
      case Shape::MultipleOf:
        // At most one failure: the validate form's.
        append(out, validate_member(row, m, q, depth));
        return;
      case Shape::Schema:
        // The failures go straight into `out`, without a wrapper for the reference. For {"not":
        // {"title": 1, "minimum": "x"}} two failures are appended, one for each member of the
        // inner object.
        if (!root_is_valid(m, depth + 1)) root_collect(m, q, out, depth + 1);
        return;
      case Shape::SchemaArray:
        if (!schema_array_is_valid(m, depth + 1)) schema_array_collect(m, q, out, depth + 1);
        return;
      case Shape::Count:
        if (!meta_draft6_non_negative_integer_is_valid(m)) {
          meta_draft6_non_negative_integer_collect(m, q, out);
        }
        return;
      case Shape::StringArray:
        if (!meta_draft6_string_array_is_valid(m)) meta_draft6_string_array_collect(m, q, out);
        return;
      case Shape::SchemaMap:
      case Shape::PatternProperties:
        // A value that is no object gives this one failure and nothing more, since it has neither
        // names nor values to check.
        if (BoxedError e = meta_steps::type_validate(m, q, row.type_location, JsonType::Object)) {
          out.push_back(std::move(e));
          return;
        }
        // All name failures come before all value failures.
        if (row.shape == Shape::PatternProperties) {
          // Unlike the validate form, this does not stop at the first bad name, and a bad name
          // does not excuse its value: {"(": 5} adds a name failure at `q` and then a type failure
          // at the path of the value.
          for (auto member : m.members()) {
            if (!regex_format_is_valid_cached(member.key())) {
              out.push_back(pattern_name_failure(member.key(), q));
            }
          }
        }
        meta_steps::for_each_member(m, q, [&](json::ValueRef w, const InstancePath& at) {
          if (!root_is_valid(w, depth + 1)) root_collect(w, at, out, depth + 1);
        });
        return;
      case Shape::Dependencies:
        if (BoxedError e = meta_steps::type_validate(m, q, row.type_location, JsonType::Object)) {
          out.push_back(std::move(e));
          return;
        }
        // Each entry that matches neither branch adds exactly one failure, which stands for both
        // branches. Entries that pass add none.
        meta_steps::for_each_member(m, q, [&](json::ValueRef d, const InstancePath& at) {
          if (!dependency_is_valid(d, depth + 1)) {
            out.push_back(dependency_any_of_failure(d, at, depth + 1));
          }
        });
        return;
      case Shape::Items:
        if (!items_is_valid(m, depth + 1)) out.push_back(items_any_of_failure(m, q, depth + 1));
        return;
      case Shape::TypeNames:
        if (!meta_steps::type_keyword_is_valid(m)) out.push_back(type_any_of_failure(m, q));
        return;
    }
  }

  // Items are tested first and collected only if they fail. Both callbacks capture the same
  // `depth`, that of the items, so they apply the limit alike.
  static void schema_array_collect(json::ValueRef value, const InstancePath& path,
                                   ErrorList& out, std::size_t depth) {
    meta_steps::schema_array_collect(
        value, path, out, [depth](json::ValueRef item) { return root_is_valid(item, depth); },
        [&](json::ValueRef item, const InstancePath& at) { root_collect(item, at, out, depth); });
  }
};

using Draft6 = Forms<false>;
using Draft7 = Forms<true>;

}  // namespace

// ---------------------------------------------------------------- entries

BoxedError meta_draft6_check(json::ValueRef schema) {
  // The remembered URI answers are dropped once, before the walk, so that they last for this check
  // only and are shared by all its subschemas.
  meta_draft6_clear_uri_caches();
  InstancePath root;
  return Draft6::root_validate(schema, root, 0);
}

// Nothing is cleared here, because `meta_draft7_root_validate_top` does it.
BoxedError meta_draft7_check(json::ValueRef schema) {
  InstancePath root;
  return meta_draft7_root_validate_top(schema, root);
}

// The start of a draft 7 check at a path chosen by the caller. It differs from
// `meta_draft7_root_validate` in clearing the URI answers and in fixing the depth at 0, so it is
// for whole checks and not for subschemas.
BoxedError meta_draft7_root_validate_top(json::ValueRef value, const InstancePath& path) {
  meta_draft7_clear_uri_caches();
  return Draft7::root_validate(value, path, 0);
}

// ---------------------------------------------------------------- validate forms

BoxedError meta_draft6_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth) {
  // Starts no new check: the URI answers are left as they are, and the caller says how deep the
  // value lies.
  return Draft6::root_validate(value, path, depth);
}

BoxedError meta_draft7_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth) {
  return Draft7::root_validate(value, path, depth);
}

BoxedError meta_draft6_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth) {
  return Draft6::schema_array_validate(value, path, depth);
}

BoxedError meta_draft7_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth) {
  return Draft7::schema_array_validate(value, path, depth);
}

BoxedError meta_draft6_non_negative_integer_validate(json::ValueRef value,
                                                     const InstancePath& path) {
  // Also serves draft 7, whose Count rows call it. The validate, is_valid and collect forms must
  // pass the same rule to stay in agreement.
  return meta_steps::count_validate(value, path, kNonNegativeInteger);
}

BoxedError meta_draft6_string_array_validate(json::ValueRef value, const InstancePath& path) {
  // The last argument has to be the same in the validate, is_valid and collect forms of the string
  // array, or they would judge values by different rules.
  return meta_steps::string_array_validate(value, path, false);
}

// ---------------------------------------------------------------- is_valid forms

bool meta_draft6_root_is_valid(json::ValueRef value, std::size_t depth) {
  return Draft6::root_is_valid(value, depth);
}

bool meta_draft7_root_is_valid(json::ValueRef value, std::size_t depth) {
  return Draft7::root_is_valid(value, depth);
}

// `depth` is that of the schema object that contains `key`; subschemas in `value` are checked one
// deeper.
bool meta_draft6_member_is_invalid(std::string_view key, json::ValueRef value,
                                   std::size_t depth) {
  return Draft6::member_is_invalid(key, value, depth);
}

bool meta_draft7_member_is_invalid(std::string_view key, json::ValueRef value,
                                   std::size_t depth) {
  return Draft7::member_is_invalid(key, value, depth);
}

bool meta_draft6_schema_array_is_valid(json::ValueRef value, std::size_t depth) {
  return Draft6::schema_array_is_valid(value, depth);
}

bool meta_draft7_schema_array_is_valid(json::ValueRef value, std::size_t depth) {
  return Draft7::schema_array_is_valid(value, depth);
}

// `object` must already be known to be an object, and `depth` is that of its values, not of the
// object around the map.
bool meta_draft6_schema_map_is_invalid(json::ValueRef object, std::size_t depth) {
  return Draft6::schema_map_is_invalid(object, depth);
}

bool meta_draft7_schema_map_is_invalid(json::ValueRef object, std::size_t depth) {
  return Draft7::schema_map_is_invalid(object, depth);
}

bool meta_draft6_dependencies_is_invalid(json::ValueRef object, std::size_t depth) {
  return Draft6::dependencies_is_invalid(object, depth);
}

bool meta_draft7_dependencies_is_invalid(json::ValueRef object, std::size_t depth) {
  return Draft7::dependencies_is_invalid(object, depth);
}

bool meta_draft6_non_negative_integer_is_valid(json::ValueRef value) {
  return meta_steps::count_is_valid(value, kNonNegativeInteger);
}

bool meta_draft6_string_array_is_valid(json::ValueRef value) {
  return meta_steps::string_array_is_valid(value, false);
}

// Needs no draft of its own: the draft matters only in the collect forms, which choose a copy of
// the type-name list.
bool meta_draft6_type_any_of1_is_valid(json::ValueRef value) {
  return meta_steps::type_name_array_is_valid(value);
}

// Used for both drafts by the PatternProperties shape. It looks at names only, stops at the first
// bad one, and expects an object; an empty one is not invalid.
bool meta_draft6_pattern_property_names_is_invalid(json::ValueRef object) {
  for (auto member : object.members()) {
    if (!regex_format_is_valid_cached(member.key())) return true;
  }
  return false;
}

// ---------------------------------------------------------------- collect forms

void meta_draft6_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth) {
  Draft6::root_collect(value, path, out, depth);
}

void meta_draft7_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth) {
  Draft7::root_collect(value, path, out, depth);
}

// The same as the form without "ref": following the reference adds no failure and no location of
// its own.
void meta_draft6_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth) {
  Draft6::root_collect(value, path, out, depth);
}

void meta_draft7_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth) {
  Draft7::root_collect(value, path, out, depth);
}

void meta_draft6_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth) {
  Draft6::schema_array_collect(value, path, out, depth);
}

void meta_draft7_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth) {
  Draft7::schema_array_collect(value, path, out, depth);
}

void meta_draft6_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth) {
  Draft6::schema_array_collect(value, path, out, depth);
}

void meta_draft7_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth) {
  Draft7::schema_array_collect(value, path, out, depth);
}

void meta_draft6_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  Draft6::simple_types_collect(value, path, out);
}

void meta_draft7_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  Draft7::simple_types_collect(value, path, out);
}

void meta_draft6_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  meta_draft6_simple_types_collect(value, path, out);
}

void meta_draft7_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  meta_draft7_simple_types_collect(value, path, out);
}

void meta_draft6_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  // This draft's collector is passed for the elements, matching what `type_any_of_failure` does
  // for the array branch.
  meta_steps::type_name_array_collect(value, path, out, &Draft6::simple_types_collect);
}

void meta_draft7_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  meta_steps::type_name_array_collect(value, path, out, &Draft7::simple_types_collect);
}

void meta_draft6_non_negative_integer_collect(json::ValueRef value, const InstancePath& path,
                                              ErrorList& out) {
  meta_steps::count_collect(value, path, out, kNonNegativeInteger);
}

void meta_draft6_non_negative_integer_ref_collect(json::ValueRef value, const InstancePath& path,
                                                  ErrorList& out) {
  meta_draft6_non_negative_integer_collect(value, path, out);
}

void meta_draft6_string_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  meta_steps::string_array_collect(value, path, out, false);
}

void meta_draft6_string_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  // `dependency_any_of_failure` comes through here for its second branch in both drafts, so a
  // change affects draft 7 too.
  meta_draft6_string_array_collect(value, path, out);
}

}  // namespace quorvela::tessaly
