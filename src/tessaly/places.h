// Places that references reach inside other schemas.
//
// Every subschema of a document is one place, whatever its form (an object, true or false) and
// however the value gets there: through a reference, or in place inside the schema that holds it
// (a pointer such as "#/$defs/d1/allOf/0", an anchor declared by a branch, an embedded resource).
// Were it compiled twice, once as the reference's target and once as its parent's subschema, the
// two nodes would answer and count the same value apart: a keyword would count it twice, and the
// reference graph (cycle_sets.h) would know the place only on the path that went through the
// reference, so a verdict could depend on which path asked first. So the compiler compiles a
// subschema that a reference also reaches once, as a reference target, and wherever it stands in
// place its parent refers to that target (keywords/ref.h, compile_place_reference). A subschema no
// reference reaches is compiled in place, as it answers the same either way.
//
// Which subschemas are places is read before compiling, so that it never depends on the order in
// which compilation meets the reference and the subschema. One reading does it, started from a
// schema (collect_place_targets) or from an API description (collect_document_place_targets),
// by one set of rules, and guarantees:
//  - Schema positions only. A schema is read through the keywords that hold subschemas (and in a
//    legacy draft an object with "$ref" is that reference alone); the values of const, enum,
//    default, examples, extension members and unknown keywords are data, whatever they hold, and
//    name nothing. A value a reference resolves into is read as a schema, as that reference's
//    target, wherever it stands (under "definitions" in 2020-12, or any unknown keyword).
//  - Each reference resolved once, as the compiler resolves it, in the resource it is read in:
//    its target is read in the resource the lookup entered, whose identifier is not applied again
//    ("sub/r.json" stays "sub/r.json"), and kept by where it stands, canonically, so that two
//    spellings of one pointer ("/allOf/0", "/allOf/00", "/%61llOf/0") and a pointer through an
//    identifier name one place. In an API description every reference is a pointer into the
//    description, as its loads read them.
//  - A dynamic reference ("$dynamicRef", "$recursiveRef") is read as the compiler may resolve it
//    under any dynamic scope: every target it can have (referencing::possible_targets; in a
//    description, every declaration of its anchor) is a target, and an edge of the graph below,
//    so that what the reading finds never depends on which scope it met a resource under first.
//  - What stands in a set's body, and which subschemas are vertices of a set though no reference
//    names them (for_each_negated_vertex), come from the same reading: the graph of the targets
//    met, each with what stands in place in its body.
//  - The reading of a schema also reads the schema whose body holds each place in place, whether
//    or not the root reaches it, so that what a place belongs to never depends on the root; the
//    reading of a description reads all its schemas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly/function_ref.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// Under which scopes a place standing in a set's body holds there: every scope where static
// targets close the set; where a dynamic target closes it, a place that makes none of the
// lookups that give the set's dynamic targets (their anchors' names, "" for "$recursiveRef") is
// one place under the scopes that close the set and those that do not, and holds there too.
struct SetBody {
  bool any_scope = false;
  std::vector<std::string> lookups;
  // `closing`: the lookups that close the set, null where static targets do.
  void add(const std::vector<const std::string*>* closing) {
    if (closing == nullptr) any_scope = true;
    if (any_scope) return;
    for (const std::string* name : *closing) {
      if (std::find(lookups.begin(), lookups.end(), *name) == lookups.end()) {
        lookups.push_back(*name);
      }
    }
  }
};

struct PlaceTargets {
  // Where the subschemas that references reach stand in the document, as canonical Location
  // texts (only those that can stand in place: the last step enters a subschema). Every
  // subschema compiled asks with its own Location, whose hash is already known.
  std::unordered_set<Location, LocationHash, LocationEq> pointers;
  // Names of dynamic anchors that "$dynamicRef" names: a dynamic reference may end at any
  // subschema declaring the name in its dynamic scope.
  std::unordered_set<std::string> dynamic_anchors;
  // Some "$recursiveRef" (or a "$dynamicRef" with no anchor) may end at any embedded resource.
  bool resource_roots = false;
  // The schema objects that stand in place in the body of a target on a cycle of references on
  // one value, read from the document's references: a place that stands in such a body belongs to
  // that set wherever it is reached from, and a compilation that reaches the place through a
  // pointer alone, without the schema whose body holds it, learns so here.
  // Each with the scopes under which it holds (SetBody).
  std::unordered_map<const void*, SetBody> set_bodies;
  // collect_document_place_targets' set_bodies: where the places that stand in a set's body stand
  // in the document, with what stands in place in them (a compilation reads them in its own copy
  // of the document's parts, at the same locations).
  std::unordered_map<std::string, SetBody> set_body_locations;

  bool empty() const noexcept {
    return pointers.empty() && dynamic_anchors.empty() && !resource_roots && set_bodies.empty();
  }
  // Whether `schema`, compiled in place at `location` (where it stands in the document) in
  // `draft`, may be reached by a reference.
  bool holds(json::ValueRef schema, referencing::Draft draft, const Location& location) const;
};

// Whether a reference's text can name a place inside another schema (a pointer whose last step
// enters a subschema, an anchor, a resource): cheap, from the text alone, and never false where
// collect_place_targets could keep something for the reference.
bool may_name_a_place(std::string_view reference);

// Where an object of the root stands (the compilation's own index of the root, which its
// references use too), or null.
using ObjectLocator = FunctionRef<const Location*(json::ValueRef)>;

// The places of `root` (read as a schema of `draft` under `resolver`, whose base is the root's):
// those its references reach in place, those a set gains in its members' bodies, and which stand
// in a set's body (set_bodies, by object: the compilation reads the same root).
PlaceTargets collect_place_targets(json::ValueRef root,
                                   const referencing::RegistryResolver& resolver,
                                   referencing::Draft draft, ObjectLocator locate);

// The places of `document`, an API description whose schemas are of `draft` and whose references
// are JSON pointers into itself, read once for every schema that a host compiles from it: its
// schemas are the values of "schema" members and the entries of components/schemas (and of a
// Swagger document's definitions), and outside them every member but data is read for the
// references it holds. Which places stand in a set's body it gives by location
// (set_body_locations).
PlaceTargets collect_document_place_targets(json::ValueRef document, referencing::Draft draft);

// Whether `schema`, wherever it stands in a set's body, is read as the target of the reference it
// holds: a "$ref" or "$dynamicRef" beside annotation keywords at most (title, description,
// $comment, default, examples, example, deprecated, readOnly, writeOnly, extension members). Such
// a subschema needs no vertex of its own: its reference's target is one.
bool reads_as_its_reference(json::ValueRef schema);

// Whether `schema`, standing at a negated position of a set's member body, may be a vertex of the
// set (for_each_negated_vertex): more than its reference, and holding a reference or a
// subschema applied in place to its own value. Cheap, from its own members alone, and never false
// where it may be one.
bool may_be_negated_vertex(json::ValueRef schema);

// What the walk of a set's member body knows of an object it meets in place: a vertex of the set
// (a member), a vertex of no set or another one, or no vertex.
enum class VertexKind : std::uint8_t { kNone, kMember, kOther };

// The vertices a set gains inside the body of its member `body` (standing at `location` when
// given): every subschema at a negated position of the body (the value of "not", a branch of
// "oneOf", the condition of an "if" with "then" or "else"), at any depth of the body on its own
// value, that reaches the set again on that value and is not read as its reference. Each answers
// as it would moved into a definition of its own and referenced: a negation of the set read in
// place crosses the rounds as a negation between members does, and never cancels another inline.
// `vertex(object)` tells what an object is; `refers_into_set(object)` whether a reference it holds
// names a member. The walk does not enter other vertices (their bodies are their own). Calls
// found(object, location) for each, outermost first, location null where none was given.
void for_each_negated_vertex(json::ValueRef body, const std::string* location,
                             FunctionRef<VertexKind(const void*)> vertex,
                             FunctionRef<bool(const void*)> refers_into_set,
                             FunctionRef<void(json::ValueRef, const std::string*)> found);

// `pointer` (decoded, "/a/0") read inside `from`, with each step written canonically: array
// indices as plain decimals, member names escaped. None where the pointer leads nowhere.
// `target`, when given, receives the value the pointer leads to.
std::optional<std::string> canonical_pointer(json::ValueRef from, std::string_view pointer,
                                             json::ValueRef* target = nullptr);

}  // namespace quorvela::tessaly
