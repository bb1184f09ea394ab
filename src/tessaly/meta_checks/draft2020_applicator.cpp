// The 2020-12 meta/applicator checks in their three forms: fifteen keywords whose values are
// subschemas ("not"), maps of subschemas ("properties") or non-empty arrays of subschemas
// ("allOf"), every subschema going through the dynamic scope.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "tessaly/meta_checks/draft2020_forms.h"

namespace quorvela::tessaly {
namespace meta2020 {
namespace {

// Picks the route a keyword's value takes in ApplicatorMembers::member: straight to position,
// through schema_array, or through an object type check and then schema_map.
enum class Shape : std::uint8_t { Subschema, SchemaArray, SchemaMap };

// A SchemaArray row leaves both locations empty, because schema_array reports under
// "/$defs/schemaArray" whichever keyword led there.
struct ApplicatorKeyword {
  Shape shape;
  // Subschema: the position's "$ref" location; SchemaMap: the value's "type" location.
  std::string_view location;
  // SchemaMap: the member position's "$ref" location.
  std::string_view member_location;
};

// An index into this array also selects the row in kApplicatorKeywords, so the two must keep the
// same order and length. For example, "dependentSchemas" is at index 4, and row 4 is the SchemaMap
// with the "/properties/dependentSchemas" locations. A name added to one array alone would pair
// later keywords with the wrong shape.
constexpr std::array<std::string_view, 15> kApplicatorNames = {
    "additionalProperties", "allOf",       "anyOf",      "contains",      "dependentSchemas",
    "else",                 "if",          "items",      "not",           "oneOf",
    "patternProperties",    "prefixItems", "properties", "propertyNames", "then",
};

constexpr std::array<ApplicatorKeyword, 15> kApplicatorKeywords = {{
    {Shape::Subschema, "/properties/additionalProperties/$ref", {}},
    {Shape::SchemaArray, {}, {}},
    {Shape::SchemaArray, {}, {}},
    {Shape::Subschema, "/properties/contains/$ref", {}},
    {Shape::SchemaMap, "/properties/dependentSchemas/type",
     "/properties/dependentSchemas/additionalProperties/$ref"},
    {Shape::Subschema, "/properties/else/$ref", {}},
    {Shape::Subschema, "/properties/if/$ref", {}},
    {Shape::Subschema, "/properties/items/$ref", {}},
    {Shape::Subschema, "/properties/not/$ref", {}},
    {Shape::SchemaArray, {}, {}},
    {Shape::SchemaMap, "/properties/patternProperties/type",
     "/properties/patternProperties/additionalProperties/$ref"},
    {Shape::SchemaArray, {}, {}},
    {Shape::SchemaMap, "/properties/properties/type",
     "/properties/properties/additionalProperties/$ref"},
    {Shape::Subschema, "/properties/propertyNames/$ref", {}},
    {Shape::Subschema, "/properties/then/$ref", {}},
}};

// "/$defs/schemaArray": a non-empty array of subschemas. Its items always fall back cut off: it
// is reached from the copy, or from a step that registered the copy around it.
template <typename Out>
void schema_array(json::ValueRef value, const InstancePath& path, Out& out) {
  // Anything but an array ends the check here, so the emptiness test and the loop below only ever
  // see arrays.
  if (!require_type(value, JsonType::Array, "/$defs/schemaArray/type", path, out)) return;
  if (value.empty()) {
    // The error is built inside the callable, so the path is turned into a location only if the
    // output form invokes it.
    out.fail([&] {
      return meta_min_items_error("/$defs/schemaArray/minItems", path_to_location(path), value);
    });
    return;
  }
  // The role is fixed because this function takes none. A caller's role matters only through the
  // registration that the SchemaArray case of member puts around the call.
  const Fallback fallback =
      fallback_for(Role::Copy, kMetaDraft2020Applicator, "/$defs/schemaArray/items/$ref");
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    position(item, path.push_index(index), out, fallback);
    // The output form decides whether a failure ends the walk, so this must be asked after each
    // item. The index moves on afterwards: in "allOf": [true, 5] the 5 is checked under index 1.
    if (out.stopped()) return;
    ++index;
  }
}

// The members of a map keyword, each a subschema; the names are not examined (the meta-schema's
// "format": "regex" on patternProperties names is an annotation).
template <typename Out>
void schema_map(json::ValueRef value, const InstancePath& path, Out& out,
                const Fallback& fallback) {
  // The value must already be known to be an object; both callers test that first. An empty object
  // has no members to visit and so passes.
  for (auto member : value.members()) {
    position(member.value(), path.push_name(member.key()), out, fallback);
    if (out.stopped()) return;
  }
}

struct ApplicatorMembers {
  template <typename Out>
  static void member(std::string_view name, json::ValueRef value, const InstancePath& path,
                     Out& out, Role role) {
    const int key = keyword_index(name, kApplicatorNames);
    // A name outside the fifteen, such as "title", is skipped without a failure, since this
    // vocabulary does not govern it.
    if (key < 0) return;
    const ApplicatorKeyword& keyword = kApplicatorKeywords[key];
    InstancePath q = path.push_name(name);
    switch (keyword.shape) {
      case Shape::Subschema:
        position(value, q, out, fallback_for(role, kMetaDraft2020Applicator, keyword.location));
        return;
      case Shape::SchemaArray: {
        // Must be constructed before schema_array runs and stay alive until it returns, so that
        // the array's items are checked with the applicator set registered. The scopes it covers
        // depend on both the output form and the role.
        Draft2020Registration around(kMetaDraft2020Applicator, reference_scopes<Out>(role));
        schema_array(value, q, out);
        return;
      }
      case Shape::SchemaMap:
        // The type failure uses the keyword's own location, while members use member_location. For
        // "properties": {"a": 3} the object test passes, then 3 goes to position with the path
        // extended by "a" and the fallback location
        // "/properties/properties/additionalProperties/$ref".
        if (!require_type(value, JsonType::Object, keyword.location, q, out)) return;
        schema_map(value, q, out,
                   fallback_for(role, kMetaDraft2020Applicator, keyword.member_location));
        return;
    }
  }
};

using ApplicatorForms = VocabularyForms<ApplicatorMembers>;

// Runs the same member walk as the SchemaMap case of member, but starts from an empty path because
// only a yes or no comes back. The result is inverted: true means a non-object or a failing
// member, and an empty object gives false.
bool dependent_schemas_is_invalid(json::ValueRef schemas, Role role) {
  if (!schemas.is_object()) return true;
  InstancePath root;
  IsValidOut out;
  schema_map(schemas, root, out,
             fallback_for(role, kMetaDraft2020Applicator,
                          "/properties/dependentSchemas/additionalProperties/$ref"));
  return !out.ok;
}

}  // namespace
}  // namespace meta2020

using namespace meta2020;

BoxedError meta_draft2020_applicator_validate(json::ValueRef instance, const InstancePath& path) {
  // Held in a named local so that it lasts until the body's result has been computed; a temporary
  // would be gone before the body ran.
  Draft2020Registration registration(kMetaDraft2020Applicator,
                                ApplicatorForms::kStepScopes | kMetaValidateScope);
  return meta_draft2020_applicator_body_validate(instance, path);
}

// Does the work of the validate step without registering the document, which is left to
// meta_draft2020_applicator_validate. It still uses the step role, so array keywords add their own
// registration.
BoxedError meta_draft2020_applicator_body_validate(json::ValueRef instance,
                                                   const InstancePath& path) {
  ValidateOut out;
  document_check<ApplicatorMembers>(instance, path, out, Role::Step);
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(out.error);
}

BoxedError meta_draft2020_applicator_fallback_validate(json::ValueRef instance,
                                                       const InstancePath& path) {
  return ApplicatorForms::copy_validate(instance, path);
}

// Adds no registration around the array, unlike the SchemaArray case of member.
BoxedError meta_draft2020_applicator_schema_array_validate(json::ValueRef instance,
                                                           const InstancePath& path) {
  ValidateOut out;
  schema_array(instance, path, out);
  return std::move(out.error);
}

void meta_draft2020_applicator_collect(json::ValueRef instance, const InstancePath& path,
                                       ErrorList& out) {
  ApplicatorForms::step_collect(kMetaDraft2020Applicator, instance, path, out);
}

void meta_draft2020_applicator_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                                ErrorList& out) {
  ApplicatorForms::copy_collect(instance, path, out);
}

void meta_draft2020_applicator_schema_array_collect(json::ValueRef instance,
                                                    const InstancePath& path, ErrorList& out) {
  CollectOut collect{out};
  schema_array(instance, path, collect);
}

bool meta_draft2020_applicator_step_is_valid(json::ValueRef instance) {
  return ApplicatorForms::step_is_valid(kMetaDraft2020Applicator, instance);
}

bool meta_draft2020_applicator_is_valid(json::ValueRef instance) {
  return ApplicatorForms::is_valid(instance);
}

bool meta_draft2020_applicator_member_is_invalid(std::string_view name, json::ValueRef value) {
  return ApplicatorForms::member_is_invalid(name, value, Role::Checker);
}

// Differs from the plain member predicate only in the role, which selects the registrations around
// array keywords and the fallback for subschemas.
bool meta_draft2020_applicator_step_member_is_invalid(std::string_view name,
                                                      json::ValueRef value) {
  return ApplicatorForms::member_is_invalid(name, value, Role::Step);
}

bool meta_draft2020_applicator_dynamic_ref_is_valid(json::ValueRef instance) {
  // The location is left empty because this form returns only a bool and has no failure to place.
  return dynamic_is_valid(instance, fallback_for(Role::Checker, kMetaDraft2020Applicator, {}));
}

bool meta_draft2020_applicator_schema_array_is_valid(json::ValueRef instance) {
  InstancePath root;
  IsValidOut out;
  schema_array(instance, root, out);
  return out.ok;
}

bool meta_draft2020_applicator_dependent_schemas_is_invalid(json::ValueRef schemas) {
  return dependent_schemas_is_invalid(schemas, Role::Checker);
}

bool meta_draft2020_applicator_step_dependent_schemas_is_invalid(json::ValueRef schemas) {
  return dependent_schemas_is_invalid(schemas, Role::Step);
}

// Looks at the name alone, never at a value: "items" gives true and "title" gives false.
bool meta_draft2020_applicator_evaluated_property(std::string_view name) {
  return keyword_index(name, kApplicatorNames) >= 0;
}

}  // namespace quorvela::tessaly
