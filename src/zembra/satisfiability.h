// Syntactic satisfiability checks over schema values: whether a schema accepts every instance
// (it can never be violated) or none (it can never be satisfied), and whether a keyword accepts
// every instance whatever its siblings say.
//
// Every predicate is conservative: true means certainly, false means "not shown". None of them
// changes the schema, and malformed values, references that do not resolve or are not UTF-8,
// reference cycles and nesting deeper than kMaxPredicateDepth all answer false. The predicates
// that do not follow references allocate nothing and cannot fail; the resolving ones grow their
// chain and memo and decode each reference's text, and throw std::bad_alloc where that cannot
// allocate (leaving the chain as they found it).
//
// The resolving variants follow local references ("$ref" as a JSON Pointer into the root
// document). They keep the chain of targets under evaluation so that a reference cycle proves
// nothing instead of recursing, and a memo of per-target answers so that a schema reached through
// many references is judged once; the memo only keeps answers that do not depend on which targets
// were on the chain when they were computed.
//
// The pattern predicates live with the regex syntax (tessaly-regex/syntax.h) and are re-exported
// here so callers find all the checks in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/hash.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-regex/syntax.h"

namespace quorvela::zembra {

using tessaly_regex::pattern_matches_everything;
using tessaly_regex::pattern_never_matches;

// Recursion bound of the predicates (schema nesting plus followed references). Deeper schemas are
// judged "not shown".
inline constexpr int kMaxPredicateDepth = 256;

// Reference targets compared by identity: the address of the target inside its root document.
using TargetSet = std::unordered_set<const void*, base::SeededIntHash>;

// State of one resolving evaluation.
//   chain: targets currently being evaluated on the way down; left as found.
//   memo: answers per target, shareable by several evaluations over the same root (the coverage
//         map builder keeps one per build).
struct ResolveChain {
  TargetSet chain;
  std::unordered_map<const void*, bool, base::SeededIntHash> memo;
  // Incremented whenever a reference meets a target already on the chain; an answer computed
  // without such a meeting does not depend on the chain and may be memoised even when false.
  std::uint64_t cycle_hits = 0;
  // Nesting already spent by the caller; counts towards kMaxPredicateDepth.
  int depth = 0;
};

// "x-" extensions (at least two bytes, so "x-nullable" too) and the annotation keywords "$id",
// "title", "$defs", "example", "default", "$schema", "$anchor", "$comment", "examples",
// "readOnly", "writeOnly", "deprecated", "description", "definitions", "$vocabulary".
bool is_annotation_keyword(std::string_view name) noexcept;

// The member accepts every instance whatever its siblings: "not" holding an always-false schema;
// "items", "additionalItems", "unevaluatedItems", "additionalProperties",
// "unevaluatedProperties" holding an always-true schema; "properties" and "patternProperties"
// holding an object without members. References are not followed.
bool keyword_trivially_satisfied(std::string_view name, json::ValueRef value) noexcept;

// Every instance is valid. References are not followed.
bool schema_always_true(json::ValueRef schema) noexcept;

// No instance is valid. References are not followed. Never shown for an object that says
// "nullable": true or "x-nullable": true, which may admit null whatever else it says.
bool schema_always_false(json::ValueRef schema) noexcept;

// The elements that are type-only schemas ({"type": "<name>"} plus annotations and trivially
// satisfied members) admit all seven JSON types together. An empty list gives false.
bool types_cover_all(std::span<const json::ValueRef> elements) noexcept;
// The same over the items of an array value (false for any other value).
bool types_cover_all(json::ValueRef array) noexcept;

// schema_always_true following local references into `root`.
bool schema_always_true_resolving(json::ValueRef schema, json::ValueRef root,
                                  ResolveChain& chain);

// keyword_trivially_satisfied following local references into `root`; "items" also accepts an
// array of always-true schemas, and "properties"/"patternProperties" an object whose every member
// is always true.
bool keyword_trivially_satisfied_resolving(std::string_view name, json::ValueRef value,
                                           json::ValueRef root, ResolveChain& chain);

// Whether the target of an already resolved reference accepts every instance, evaluated with a
// chain holding only the target itself (the memo of `state` is used and extended; its chain must
// be empty and is left empty).
bool reference_target_always_true(json::ValueRef target, json::ValueRef root,
                                  ResolveChain& state);

// Turns a local "$ref" text into the JSON Pointer it names: every leading "#" removed, then
// RFC 3986 percent-escapes ("%" and two hexadecimal digits) decoded; a "%" not followed by two
// hexadecimal digits stays as it is. Fails when the decoded bytes are not UTF-8, with a
// description of the first bad sequence.
struct ReferenceDecodeError {
  std::string description;
};
base::Result<std::string, ReferenceDecodeError> decode_local_reference(std::string_view ref);

}  // namespace quorvela::zembra
