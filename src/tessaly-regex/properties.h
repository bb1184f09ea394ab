// The Unicode property escapes of ECMA-262 patterns (\p{...} and \P{...}), for the translation:
// which names and values ECMA-262 defines, and what each stands for in a form both engines read.
// Internal to tessaly-regex.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tessaly-regex/syntax.h"

namespace quorvela::tessaly_regex {

struct PropertyLookup {
  enum class Kind : unsigned char {
    kCategory,      // a general category both engines know: `category` is its short name
    kSet,           // any other property: `ranges` are its characters (no surrogates)
    kUnknownName,   // the name is not one ECMA-262 defines
    kUnknownValue,  // the name is, the value is not
  };
  Kind kind = Kind::kUnknownName;
  std::string_view category;
  std::vector<CodeRange> ranges;  // sorted, disjoint
  // kUnknownName / kUnknownValue: the offending part of the body and where it starts in it.
  std::string_view bad_text;
  std::size_t bad_offset = 0;
};

// The complement of sorted, disjoint ranges within U+0000..U+10FFFF.
std::vector<CodeRange> complement_ranges(const std::vector<CodeRange>& ranges);

// The ranges without U+D800..U+DFFF, which no UTF-8 text holds and the engines refuse to name.
std::vector<CodeRange> without_surrogates(const std::vector<CodeRange>& ranges);

// `body` is the text between the braces: a lone name (a general category value, a binary
// property, or ASCII, Any, Assigned) or name=value (General_Category/gc, Script/sc,
// Script_Extensions/scx). Names are matched exactly, as ECMA-262 does (no loose matching).
// Memory running out while ICU builds a set throws std::bad_alloc, never an empty set.
PropertyLookup lookup_unicode_property(std::string_view body);

}  // namespace quorvela::tessaly_regex
