// The syntax tree of an ECMA-262 pattern, read by the same parser as translate_ecma_regex (so it
// accepts and refuses exactly the same texts) with the meaning the engines give the translated
// pattern: \d \w \s are the ECMA-262 sets, "." leaves out only the line feed (all characters
// under the s flag), "^" and "$" are the ends of the text (line assertions under the m flag).
//
// The tree is for judging patterns without running them: pattern_matches_everything and
// pattern_never_matches. Both are conservative: true means certainly, false means not shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tessaly-regex/translate.h"

namespace quorvela::tessaly_regex {

enum class SyntaxKind : std::uint8_t {
  kEmpty,          // matches the empty text
  kLiteral,        // one character (its UTF-8 bytes)
  kClass,          // one character out of `ranges`
  kAssertion,      // `assertion`
  kRepetition,     // children[0] repeated `min` to `max` (none: unbounded) times
  kGroup,          // children[0]; capturing or not
  kConcat,         // children in order
  kAlternation,    // one of children
  kLookAround,     // children[0] as a look-ahead or look-behind
  kBackreference,  // to an earlier group
};

enum class AssertionKind : std::uint8_t {
  kStartText,     // "^" without the m flag, \A
  kEndText,       // "$" without the m flag, \z
  kStartLine,     // "^" under the m flag
  kEndLine,       // "$" under the m flag
  kWordBoundary,  // \b and \B
};

struct CodeRange {
  char32_t first;
  char32_t last;
  friend bool operator==(const CodeRange&, const CodeRange&) = default;
};

struct SyntaxNode {
  SyntaxKind kind = SyntaxKind::kEmpty;
  AssertionKind assertion = AssertionKind::kWordBoundary;
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;
  std::string literal;
  // Sorted and merged. A class holding Unicode properties lists only what it certainly holds
  // (the properties' own characters are not enumerated).
  std::vector<CodeRange> ranges;
  std::vector<std::uint32_t> children;
};

struct SyntaxTree {
  std::vector<SyntaxNode> nodes;
  std::uint32_t root = 0;
  bool needs_backtracking = false;  // look-around or back-references somewhere

  const SyntaxNode& node(std::uint32_t id) const { return nodes[id]; }
  const SyntaxNode& root_node() const { return nodes[root]; }
};

base::Result<SyntaxTree, Refusal> parse_ecma_syntax(std::string_view pattern);

// Whether the pattern finds a match in every string (search semantics: a match anywhere).
// Patterns that do not parse, and patterns with look-around or back-references, give false.
bool pattern_matches_everything(std::string_view pattern);

// Whether the pattern finds a match in no string. Patterns that do not parse, and patterns with
// look-around or back-references, give false.
bool pattern_never_matches(std::string_view pattern);

}  // namespace quorvela::tessaly_regex
