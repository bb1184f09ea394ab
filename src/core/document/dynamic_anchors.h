// Dynamic anchors that an API document declares more than once in its own resource.
//
// Every schema of an OpenAPI 3.1 document that has no "$id" of its own or above it belongs to one
// JSON Schema resource, the document's, and an anchor must be unique in its resource: a
// "$dynamicAnchor" name declared at two places of it names no target. Resolving it anyway would
// take whichever declaration the compiler met first, and which one that is depends on the schema
// being compiled and on what the compile caches already hold (a generic envelope with one
// `$defs/T` per instantiation would check one instantiation's items against another's type).
// So the loader refuses every schema that can reach a "$dynamicRef" to such a name, with a load
// problem that names each place. A declaration inside a schema that carries an "$id" belongs to
// that schema's own resource and is not counted here.
//
// Both questions read values only and keep nothing; neither is thread-safe to share while the
// document changes (documents never change).
#pragma once

#include <string>
#include <vector>

#include "json/value.h"

namespace quorvela::core::inline document {

// A dynamic anchor name and the places of the document's own resource that declare it: escaped
// JSON pointers into the document, in the order of a walk of it (members in the byte order of
// their keys, as documents hold them), at least two.
struct RepeatedAnchor {
  std::string name;
  std::vector<std::string> places;
};

// The names `document` declares with "$dynamicAnchor" at more than one place of its own resource,
// in the order of their first declarations. The walk reads schemas wherever an OpenAPI document
// holds them: the values of "example", "examples", "default", "enum" and "const" are data and are
// skipped, except as members of a map of names ("responses", "schemas", "properties", "$defs"
// and the others whose keys are names, not keywords), where a member called "default" is a
// response or a schema like any other.
std::vector<RepeatedAnchor> repeated_dynamic_anchors(json::ValueRef document);

// The first of `repeated` (in its order) that a "$dynamicRef" reachable from `schema` names while
// the document's resource is in the dynamic scope, else null. `schema` is a self-contained copy
// (core::hydrate): its "#/..." references name places of the document, which the copy holds at
// the same pointers. The document's resource is in the scope from the first schema reached that
// belongs to it (the schema itself when it has no "$id"; a reference's target when no object on
// its pointer carries one). Every subschema of a schema reached counts as reached, as the copy
// holds them, whether or not a keyword applies it.
const RepeatedAnchor* reached_repeated_anchor(json::ValueRef schema,
                                              const std::vector<RepeatedAnchor>& repeated);

}  // namespace quorvela::core::document
