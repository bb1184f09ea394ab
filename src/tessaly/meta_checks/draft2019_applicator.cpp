// The checks of the 2019-09 applicator vocabulary document and its "/$defs/schemaArray": every
// subschema-valued keyword hands its value back to the whole meta-schema through "$recursiveRef";
// "allOf", "anyOf" and "oneOf" are non-empty arrays of schemas; "items" is a schema or such an
// array; "properties", "patternProperties" and "dependentSchemas" are maps of schemas (the names
// of "patternProperties" are not tested as patterns, since no 2019-09 check asserts a format).
#include <cstdint>
#include <string_view>

#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/draft2019_forms.h"
#include "tessaly/meta_checks/failures.h"

namespace quorvela::tessaly {
namespace {

using namespace draft2019_forms;

// Values are indexes into kApplicatorKeys, so both lists must keep the same order: kItems is 8 and
// kApplicatorKeys[8] is "items". A keyword inserted in one list only would shift the later ones
// onto the wrong case without a compile error.
enum ApplicatorKey : int {
  kAdditionalItems,
  kAdditionalProperties,
  kAllOf,
  kAnyOf,
  kContains,
  kDependentSchemas,
  kElse,
  kIf,
  kItems,
  kNot,
  kOneOf,
  kPatternProperties,
  kProperties,
  kPropertyNames,
  kThen,
  kUnevaluatedItems,
  kUnevaluatedProperties,
};

// In byte order.
constexpr std::string_view kApplicatorKeys[] = {
    "additionalItems",   "additionalProperties", "allOf",         "anyOf",
    "contains",          "dependentSchemas",     "else",          "if",
    "items",             "not",                  "oneOf",         "patternProperties",
    "properties",        "propertyNames",        "then",          "unevaluatedItems",
    "unevaluatedProperties",
};

// Anchored, so when this check is started without the root, the references below it resolve back
// to the applicator check alone.
constexpr Resource kApplicatorResource = {&meta_draft2019_applicator_is_valid,
                                          &meta_draft2019_applicator_evaluated_property,
                                          &meta_draft2019_vocabulary_evaluated_items,
                                          &meta_draft2019_applicator_validate,
                                          &meta_draft2019_applicator_collect,
                                          true};

// The false mark makes "$recursiveRef" pass over this registration: the items are checked by the
// outermost anchored document, or by the root when there is none, and not as schema arrays. Its
// evaluated-items form answers true because the definition has "items".
constexpr Resource kSchemaArrayResource = {&meta_draft2019_applicator_schema_array_is_valid,
                                           &meta_draft2019_defs_evaluated_property,
                                           &meta_draft2019_items_defs_evaluated_items,
                                           &meta_draft2019_applicator_schema_array_validate,
                                           &meta_draft2019_applicator_schema_array_collect,
                                           false};

// The order here is validate, is_valid, collect, unlike Resource, which starts with is_valid.
constexpr Forms kSchemaArray = {&meta_draft2019_applicator_schema_array_validate,
                                &meta_draft2019_applicator_schema_array_is_valid,
                                &meta_draft2019_applicator_schema_array_collect};

// "items": a schema, or a schema array.
template <typename Sink>
void items(Sink& s, json::ValueRef m, const InstancePath& q) {
  // Both branches are first tried in their is_valid form, so a value that passes builds no
  // failures. [true, {}] is refused as a schema, then accepted as an array; [] is refused by both,
  // as it is no schema and has no item.
  if (meta_draft2019_recursive_ref_is_valid(m) ||
      meta_draft2019_applicator_schema_array_is_valid(m)) {
    return;
  }
  s.fail([&] {
    // The collect forms run the refused value through both branches again, to list why each one
    // failed. They capture m and q by reference, so they may be used only while this call is
    // running.
    return meta_any_of_failure(
        "/properties/items/anyOf", m, q,
        [&](ErrorList& out) { meta_draft2019_recursive_ref_collect(m, q, out); },
        [&](ErrorList& out) { meta_draft2019_applicator_schema_array_collect(m, q, out); });
  });
}

struct ApplicatorBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (!document_type(s, v, p)) return;
    walk_members(s, v, p, kApplicatorKeys, [&s](int key, json::ValueRef m, const InstancePath& q) {
      switch (key) {
        // The three share one definition, so a failure of the array itself is located under
        // "/$defs/schemaArray" and only the instance path tells which keyword held it.
        case kAllOf:
        case kAnyOf:
        case kOneOf:
          apply(s, kSchemaArray, m, q);
          return;
        case kItems:
          items(s, m, q);
          return;
        // The three maps differ only in the location reported when the value is not an object,
        // hence a case for each.
        case kDependentSchemas:
          map_values(s, m, q, "/properties/dependentSchemas/type", kRecursiveRef);
          return;
        case kPatternProperties:
          map_values(s, m, q, "/properties/patternProperties/type", kRecursiveRef);
          return;
        case kProperties:
          map_values(s, m, q, "/properties/properties/type", kRecursiveRef);
          return;
        // A keyword added to the enum without a case lands here and is checked as a single schema.
        default:  // the ten keywords whose value is one subschema
          apply(s, kRecursiveRef, m, q);
          return;
      }
    });
  }
};

// Tests the type, then the length, then each item; the first two end the check when they fail.
struct SchemaArrayBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    // The length and item steps below rely on the value being an array.
    if (!require_type(s, v, p, JsonType::Array, "/$defs/schemaArray/type")) return;
    if (v.empty()) {
      s.fail([&] {
        return meta_min_items_error("/$defs/schemaArray/minItems", path_to_location(p), v);
      });
      return;
    }
    // Counts along with the items to build their instance paths; the first item is 0, so the third
    // schema of "allOf" is reported at "/allOf/2".
    std::uint64_t index = 0;
    for (json::ValueRef item : v.items()) {
      InstancePath at = p.push_index(index++);
      apply(s, kRecursiveRef, item, at);
      // Ends the loop once the sink needs no more. For [true, 5, 6] validate stops at index 1,
      // while collect goes on and also reports index 2.
      if (s.done()) return;
    }
  }
};

}  // namespace

BoxedError meta_draft2019_applicator_validate(json::ValueRef value, const InstancePath& path) {
  return run_validate(kApplicatorResource, ApplicatorBody{}, value, path);
}

bool meta_draft2019_applicator_is_valid(json::ValueRef value) {
  return run_is_valid(kApplicatorResource, ApplicatorBody{}, value);
}

void meta_draft2019_applicator_collect(json::ValueRef value, const InstancePath& path,
                                       ErrorList& out) {
  run_collect(kApplicatorResource, ApplicatorBody{}, value, path, out);
}

// Answers for a name in the keyword table, with no look at the value; index 0, "additionalItems",
// counts as found.
bool meta_draft2019_applicator_evaluated_property(std::string_view name) {
  return run_evaluated_property(&meta_draft2019_applicator_evaluated_property, true,
                                [name] { return key_index(kApplicatorKeys, name) >= 0; });
}

// Called directly, with nothing registered before it, this still checks the items against the
// root, since its own registration carries no anchor.
BoxedError meta_draft2019_applicator_schema_array_validate(json::ValueRef value,
                                                           const InstancePath& path) {
  return run_validate(kSchemaArrayResource, SchemaArrayBody{}, value, path);
}

bool meta_draft2019_applicator_schema_array_is_valid(json::ValueRef value) {
  return run_is_valid(kSchemaArrayResource, SchemaArrayBody{}, value);
}

void meta_draft2019_applicator_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out) {
  run_collect(kSchemaArrayResource, SchemaArrayBody{}, value, path, out);
}

}  // namespace quorvela::tessaly
