// Dynamic anchors that an API document declares more than once in one resource.
//
// Every schema of an OpenAPI 3.1 document that has no "$id" of its own or above it belongs to one
// JSON Schema resource, the document's; a schema that carries an "$id" starts a resource of its
// own, which holds everything below it up to the next "$id". An anchor must be unique in its
// resource: a "$dynamicAnchor" name declared at two places of one resource names no target.
// Resolving it anyway would take whichever declaration the compiler met first, and which one that
// is depends on the schema being compiled and on what the compile caches already hold (a generic
// envelope with one `$defs/T` per instantiation would check one instantiation's items against
// another's type), or, inside a resource of its own, fail as an anchor that does not exist. So the
// loader refuses every schema that can reach a "$dynamicRef" to such a name while that resource is
// in the dynamic scope, with a load problem that names each place. Declarations in two different
// resources (one of them under an "$id") are not repeated.
//
// Both questions read values only and keep nothing; neither is thread-safe to share while the
// document changes (documents never change).
#pragma once

#include <string>
#include <vector>

#include "json/value.h"

namespace quorvela::core::inline document {

// A dynamic anchor name, the resource that declares it more than once and the places that do:
// escaped JSON pointers into the document, in the order of a walk of it (members in the byte
// order of their keys, as documents hold them), at least two. The resource is the place of the
// schema whose "$id" starts it, or empty for the document's own resource.
struct RepeatedAnchor {
  std::string name;
  std::vector<std::string> places;
  std::string resource;
};

// The names `document` declares with "$dynamicAnchor" at more than one place of one resource,
// per resource, in the order of their first declarations. The walk reads schemas wherever an
// OpenAPI document holds them: the values of "example", "examples", "default", "enum" and "const"
// are data and are skipped, except as members of a map of names ("responses", "schemas",
// "properties", "$defs" and the others whose keys are names, not keywords), where a member called
// "default" is a response or a schema like any other.
std::vector<RepeatedAnchor> repeated_dynamic_anchors(json::ValueRef document);

// The first of `repeated` (in its order) that a "$dynamicRef" reachable from `schema` names while
// that entry's resource is in the dynamic scope, else null. `schema` is a schema of `document`
// (or one written to stand in it), `repeated` what repeated_dynamic_anchors found in `document`;
// the "#/..." references reached name places of `document`. A resource is in the scope from the
// first schema reached that belongs to it: the document's from `schema` itself when it carries no
// "$id", or from a reference's target when no object on its pointer below the document's root
// carries one; a resource under an "$id" from its "$id"'s schema, reached in place, or from a
// reference's target that it holds (the innermost "$id" on the target's pointer). Every subschema
// of a schema reached counts as reached, whether or not a keyword applies it.
const RepeatedAnchor* reached_repeated_anchor(json::ValueRef schema, json::ValueRef document,
                                              const std::vector<RepeatedAnchor>& repeated);

}  // namespace quorvela::core::document
