/*
 * Checks the pattern parser and two yes-or-no judgements about patterns: whether one accepts any
 * text at all, and whether one can match nothing. The tree tests parse a pattern, stop if that
 * fails, and then walk down from the root, resolving child entries through the tree's own node
 * lookup. Character classes are compared as lists of inclusive code point ranges. The judgement
 * tests are tables of pattern and answer, where a pattern that does not parse is answered false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly-regex/syntax.h"

namespace quorvela::tessaly_regex {
namespace {

// The pattern concatenates five items: the start anchor, the starred group, `\s`, the dot and the
// end anchor. The kind and the child count are asserted fatally first, because the indexing below
// relies on them.
TEST(ParseEcmaSyntax, BuildsTheTreeWithTheEnginesMeaning) {
  auto tree = parse_ecma_syntax("^(?:a|[\\d_])*\\s.$");
  ASSERT_TRUE(tree.ok());
  const SyntaxNode& root = tree->root_node();
  ASSERT_EQ(root.kind, SyntaxKind::kConcat);
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(tree->node(root.children[0]).assertion, AssertionKind::kStartText);
  const SyntaxNode& repetition = tree->node(root.children[1]);
  ASSERT_EQ(repetition.kind, SyntaxKind::kRepetition);
  EXPECT_EQ(repetition.min, 0u);
  // A star is stored as min 0 with no max, so an absent max means unbounded, not zero.
  EXPECT_FALSE(repetition.max.has_value());
  const SyntaxNode& group = tree->node(repetition.children[0]);
  ASSERT_EQ(group.kind, SyntaxKind::kGroup);
  const SyntaxNode& alternation = tree->node(group.children[0]);
  ASSERT_EQ(alternation.kind, SyntaxKind::kAlternation);
  EXPECT_EQ(tree->node(alternation.children[0]).literal, "a");
  EXPECT_EQ(tree->node(alternation.children[1]).ranges,
            (std::vector<CodeRange>{{'0', '9'}, {'_', '_'}}));
  // \s is the ECMA-262 set; "." leaves out the line feed only.
  EXPECT_EQ(tree->node(root.children[2]).ranges.size(), 10u);
  // The two ranges meet around 0x0A, so a carriage return (0x0D) still matches the dot.
  EXPECT_EQ(tree->node(root.children[3]).ranges,
            (std::vector<CodeRange>{{0, 0x09}, {0x0B, 0x10FFFF}}));
  EXPECT_EQ(tree->node(root.children[4]).assertion, AssertionKind::kEndText);
  EXPECT_FALSE(tree->needs_backtracking);
}

TEST(ParseEcmaSyntax, NegatedClassesAndFlags) {
  auto tree = parse_ecma_syntax("[^\\D]");
  ASSERT_TRUE(tree.ok());
  // The two negations cancel out: `\D` is everything but the digits, and `[^...]` turns that back
  // into 0-9. A pattern of one item has no concatenation node, so the root itself is the class.
  EXPECT_EQ(tree->root_node().ranges, (std::vector<CodeRange>{{'0', '9'}}));

  tree = parse_ecma_syntax("(?s:.)(?m)^");
  ASSERT_TRUE(tree.ok());
  const SyntaxNode& root = tree->root_node();
  // `(?m)` adds no child of its own. Its effect shows in the anchor after it, which becomes
  // kStartLine instead of kStartText.
  ASSERT_EQ(root.children.size(), 2u);
  const SyntaxNode& dot = tree->node(tree->node(root.children[0]).children[0]);
  EXPECT_EQ(dot.ranges, (std::vector<CodeRange>{{0, 0x10FFFF}}));
  EXPECT_EQ(tree->node(root.children[1]).assertion, AssertionKind::kStartLine);

  EXPECT_FALSE(parse_ecma_syntax("[").ok());
  EXPECT_TRUE(parse_ecma_syntax("(a)\\1")->needs_backtracking);
}

TEST(PatternMatchesEverything, Judgements) {
  // True needs a proof for any text, the empty one and ones with line feeds included. False also
  // stands for "not proven": `^[\s\S]{1,}$` fails on the empty text, while `[` does not parse.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".*", true},
      {"^[\\s\\S]*$", true},
      {"a*", true},
      {"(|x)", true},
      {"^(.|\\n)*$", true},
      {"^(?:[\\w\\W])*$", true},
      {"^[^]*$", true},
      {"^[\\s\\S]+$", false},  // not the empty text
      {"^(?:[\\s\\S]|)+$", true},
      {"^", true},
      {"$", true},
      {"x*^", true},
      {"^.*$", false},  // the dot leaves out the line feed
      {"^a*", false},
      {"^$", false},
      {"[", false},
      {"abc", false},
      // A bounded repetition never covers every length.
      {"^[\\s\\S]{0,5}$", false},
      {"^[\\s\\S]{1,}$", false},
      // Assertions that hold only at some positions prove nothing.
      {"\\b", false},
      {"\\Bx*", false},
      {"$^", false},
      {"^(\\b.|\\n)*$", false},
      {"(?=x)", false},
      {"()\\1", false},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(pattern_matches_everything(pattern), expected) << pattern;
  }
}

TEST(PatternNeverMatches, Judgements) {
  // `a^` cannot match because a character is consumed before the text start is required, but
  // `a{0}^` consumes nothing and can. One live branch, as in `(a^)|b`, is enough for false. False
  // is not a promise of a match either: `[]` matches no character and is still answered false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a^", true},    {"$a", true},     {"x(a^|$b)", true}, {"(a^)|b", false},
      {"a{0}^", false}, {"^a", false},   {"a$", false},      {"\\b^", false},
      {"[]", false},   {"(?m)a^", false}, {"[", false},      {"(?=a)a^", false},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(pattern_never_matches(pattern), expected) << pattern;
  }
}

}  // namespace
}  // namespace quorvela::tessaly_regex
