// Places that references reach inside other schemas.
//
// A schema object that a reference reaches is one place of the document however the value gets
// there: through the reference, or in place inside the schema that holds it (a pointer such as
// "#/$defs/d1/allOf/0", an anchor declared by a branch, an embedded resource). Were it compiled
// twice, once as the reference's target and once as its parent's subschema, the two nodes would
// answer and count the same value apart: a keyword would count it twice, and the reference graph
// (cycle_sets.h) would know the place only on the path that went through the reference, so a
// verdict could depend on which path asked first. So the compiler compiles such an object once,
// as a reference target, and wherever it stands in place its parent refers to that target
// (keywords/ref.h, compile_place_reference).
//
// Which objects are such places is read from the schema's text before compiling, so that it never
// depends on the order in which compilation meets the reference and the object: the JSON pointers
// that references name (kept only where they lead into a subschema position, the last step being
// an applicator's), the anchor names they name, and whether any names a whole resource (then every
// embedded resource standing in place is one). A superset is harmless: an object compiled as a
// target that nothing else reaches answers as it would in place.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "json/value.h"
#include "tessaly-referencing/meta.h"

namespace quorvela::tessaly {

struct PlaceTargets {
  // Where the objects that pointers name stand in the document, as Location texts.
  std::unordered_set<std::string> pointers;
  // Anchor names that references name ("#name", "$dynamicRef": "#name").
  std::unordered_set<std::string> anchors;
  // Some reference names a resource rather than a place inside one ("other.json", "#",
  // "$recursiveRef").
  bool resource_roots = false;

  bool empty() const noexcept { return pointers.empty() && anchors.empty() && !resource_roots; }
  // Whether `schema`, compiled in place at `location` (where it stands in the document) in
  // `draft`, may be reached by a reference.
  bool holds(json::ValueRef schema, referencing::Draft draft, std::string_view location) const;
};

// Whether a reference's text can name a place inside another schema (a pointer whose last step
// enters a subschema, an anchor, a resource): what collect_place_targets keeps of it.
bool may_name_a_place(std::string_view reference);

// The places the references written anywhere in `root` can reach in place. Data is read too (a
// member named "default" or "enum" may be a property's schema): a string that only looks like a
// reference adds a place nothing reaches, which is harmless.
PlaceTargets collect_place_targets(json::ValueRef root);

}  // namespace quorvela::tessaly
