// Pre-marks for values known to be strings before any interaction is seen.
//
// Parameter values and form fields arrive as text, property names are always strings, and a body
// whose schema is a binary string is taken as raw text. For such values a "type" of "string" can
// never be violated, so its slot would stay half covered forever. These operations put slots with
// side InvalidImpossible at those locations of a fresh map, before build_keyword_coverage_map runs;
// since the builder only adds absent locations, the marks survive the build.
//
// Every mark goes through put_slot (replacing), with kind Keyword or Schema and side
// InvalidImpossible only. Local references are followed like the builder follows them: leading "#"
// removed, percent-escapes decoded, the result looked up as a JSON Pointer in the root document and
// used as the target's location. A reference that is not UTF-8 once decoded, or names nothing,
// stops that branch silently. Each walk keeps the reference targets it has already handled, so
// cycles ("$ref": "#" included) end, and gives up quietly past kMaxPreMarkDepth nested steps.
#pragma once

#include <vector>

#include "json/value.h"
#include "zembra/map.h"

namespace quorvela::zembra {

// Nesting (subschemas plus followed references) beyond which a pre-mark walk stops descending.
inline constexpr int kMaxPreMarkDepth = 256;

// An object whose "type" is "string" and "format" is "binary", with no other members than those
// two and annotation keywords.
bool is_binary_string_schema(json::ValueRef schema) noexcept;

// For a binary string schema: the root as a Schema slot and /type and /format as Keyword slots,
// all InvalidImpossible; returns true. Otherwise changes nothing and returns false.
bool mark_binary_string_slots(json::ValueRef schema, KeywordCoverageMap& map);

// Marks a schema whose values arrive as text, located at `location` inside `root`: its "type"
// naming "string" (alone or in an array) as InvalidImpossible, the schema itself when nothing else
// constrains it, an "anyOf" with an alternative that accepts any text (true, {}, or a "type"
// naming "string" and nothing else but annotations), a "oneOf" with one such alternative and
// every other refusing every text (false, or a "type" without "string"), and the same through
// "$ref", "items", the alternatives and "allOf". An alternative that constrains its text further
// can fail, and leaves its "anyOf" or "oneOf" to the side propagation.
void mark_string_typed_slots(json::ValueRef root, json::ValueRef schema, KeywordCoverageMap& map,
                             const Location& location);

// Applies mark_string_typed_slots to every "propertyNames" subschema reachable from `schema` (also
// the root) through properties, pattern properties, additional properties, items, the
// combinators and local references; nothing where the validator of `draft` does not read
// "propertyNames" (draft 4).
void mark_string_typed_locations(json::ValueRef schema, KeywordCoverageMap& map, Draft draft);

// The walk of mark_string_typed_locations from `schema` at `location`. `visited` holds the
// schemas already walked, by identity; a schema met again is not walked twice.
void walk_schema(json::ValueRef root, json::ValueRef schema, KeywordCoverageMap& map,
                 const Location& location, VisitedTargets& visited, Draft draft);

// The slots of a map of pre-marks in the form prepare_keyword_coverage_map takes.
std::vector<PreMark> pre_marks_of(const KeywordCoverageMap& map);

}  // namespace quorvela::zembra
