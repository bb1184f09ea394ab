/*
 * Tests the translation of ECMA-262 patterns into a spelling that two regex engines read alike.
 * Tables drive most of it: patterns with their rewritten text, patterns that must come back as a
 * view of the input, and patterns that must be refused with an exact kind, offset and message. A
 * translated result also tells whether it needs the backtracking engine. The last tests cover the
 * ownership of the result's text, the splitter that reads a list of literal alternatives piece by
 * piece, and the white-space predicate.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tessaly-regex/translate.h"

namespace quorvela::tessaly_regex {
namespace {

// The white-space set as the translation writes it.
const std::string kSpaceSet = "\\s\\x0B\\p{Z}\\x{FEFF}";
// This is the complement of 0-9 written as plain ranges: 0x2F is the code point just before '0'
// and 0x3A the one just after '9'. It carries no brackets, so it can be spliced into a class that
// is already open.
const std::string kNotDigitFlat = "\\x{0}-\\x{2F}\\x{3A}-\\x{10FFFF}";
// The gaps are the word characters: 0x30-0x39, 0x41-0x5A, 0x5F for the underscore, and 0x61-0x7A.
// That is why 0x60 stands alone between two gaps.
const std::string kNotWordFlat =
    "\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}\\x{7B}-\\x{10FFFF}";

// A pattern and the exact text its translation must have. An equivalent regex in another spelling
// would fail the test.
struct Rewrite {
  std::string pattern;
  std::string expected;
};

// The output is compared as text, so a change of spelling in the translator has to be made here
// too, even when the meaning stays the same.
TEST(TranslateEcmaRegex, RewritesWhatTheEnginesReadDifferently) {
  const std::vector<Rewrite> cases = {
      // Class escapes at the top level.
      {"^\\d{3}$", "^[0-9]{3}$"},
      {"\\W+", "[^A-Za-z0-9_]+"},
      {"\\D\\w", "[^0-9][A-Za-z0-9_]"},
      {"\\s", "[" + kSpaceSet + "]"},
      {"x\\S*", "x[^" + kSpaceSet + "]*"},
      // Inside brackets the sets are spliced in flat, never as a nested class.
      {"[\\d_]", "[0-9_]"},
      {"[\\s\\d]", "[" + kSpaceSet + "0-9]"},
      {"[^\\w.]", "[^A-Za-z0-9_.]"},
      {"[\\D]", "[" + kNotDigitFlat + "]"},
      {"[^\\D]", "[^" + kNotDigitFlat + "]"},
      {"[\\W_]", "[" + kNotWordFlat + "_]"},
      // A "-" next to a class escape is a literal.
      {"[\\w-.]", "[A-Za-z0-9_\\-.]"},
      {"[a-\\d]", "[a\\-0-9]"},
      {"[\\d-]", "[0-9-]"},
      // Control escapes, everywhere, all in one pass.
      {"\\cJ", "\n"},
      {"\\ca\\cA", "\x01\x01"},
      {"^\\cZ[\\cb-\\cC]$", "^\x1A[\x02-\x03]$"},
      // Character escapes neither engine reads as ECMA-262 does.
      {"\\u0041", "\\x{41}"},
      {"\\u{1F600}", "\\x{1F600}"},
      {"\\uD83D\\uDE00+", "\\x{1F600}+"},
      {"a\\vb", "a\\x0Bb"},
      {"\\0", "\\x00"},
      {"[\\b]", "[\\x08]"},
      {"[\\u0000-\\u001F]", "[\\x{0}-\\x{1F}]"},
      // Empty and full classes.
      {"[]", "[^\\x{0}-\\x{10FFFF}]"},
      {"a[^]b", "a[\\x{0}-\\x{10FFFF}]b"},
      {"[]a]", "[^\\x{0}-\\x{10FFFF}]a]"},
      // A lone surrogate stands for a character no UTF-8 text holds.
      {"a\\uD800", "a[^\\x{0}-\\x{10FFFF}]"},
      {"[\\uD800]", "[^\\x{0}-\\x{10FFFF}]"},
      {"[^\\uDC00]", "[\\x{0}-\\x{10FFFF}]"},
      {"[a\\uD800]", "[a]"},
      {"[\\uD800-\\uDBFF]x", "[^\\x{0}-\\x{10FFFF}]x"},
      {"[\\u0041-\\uD900]", "[\\x{41}-\\x{D7FF}]"},
      {"[\\uD900-\\uE001b]", "[\\x{E000}-\\x{E001}b]"},
      {"[\\uD800-\\d]", "[\\-0-9]"},
      // A "[" inside brackets stays a literal, never a POSIX class.
      {"[[:alpha:]]", "[\\[:alpha:]]"},
      {"[:a:]", "[\\:a:]"},
      {"[^.a.]", "[^\\.a.]"},
      // Named groups take the spelling both engines know.
      {"(?<year>\\d{4})", "(?P<year>[0-9]{4})"},
      // Long Unicode property names become the short ones.
      {"\\p{Letter}cole", "\\p{L}cole"},
      {"^\\p{digit}+$", "^\\p{Nd}+$"},
      {"[\\P{Uppercase_Letter}]", "[\\P{Lu}]"},
      {"\\p{General_Category=Decimal_Number}", "\\p{Nd}"},
      {"\\p{gc=Combining_Mark}", "\\p{M}"},
      {"\\p{ASCII}", "[\\x{0}-\\x{7F}]"},
      {"\\P{ASCII}+", "[^\\x{0}-\\x{7F}]+"},
      {"[^\\p{ASCII}a]", "[^\\x{0}-\\x{7F}a]"},
      {"[\\P{ASCII}]", "[\\x{80}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"[\\P{Any}]", "[^\\x{0}-\\x{10FFFF}]"},
      // A range left out for its lone surrogate leaves the "-" after it a literal, and a class
      // that opens with "=" is rewritten as a whole.
      {"^[a\\uD800-\\uDBFF-z]$", "^[a\\-z]$"},
      {"[8\\uD832-\\uD83D-&]", "[8\\-&]"},
      {"[=-\\uD800]", "[\\x{3D}-\\x{D7FF}]"},
      {"[.\\uD800]", "[\\.]"},
      // Counts: leading zeros dropped; a count beyond the engines nested into smaller ones.
      {"a{01}", "a{1}"},
      {"i{000}", "i{0}"},
      {"a{01,002}b{00,}", "a{1,2}b{0,}"},
      {"^.{0,262144}$", "^(?:(?:.{65535}){0,3}.{0,65534}|(?:.{65535}){4}.{0,4})$"},
      {"^\\d{70000}", "^(?:[0-9]{65535})[0-9]{4465}"},
      {"[ab]{65536,}", "(?:[ab]{65535})[ab][ab]*"},
      // Look-around and back-references are translated like any other pattern.
      {"(?=\\d)x", "(?=[0-9])x"},
      {"\\cA(?=x)", "\x01(?=x)"},
      {"(?=x)\\cA", "(?=x)\x01"},
  };
  for (const auto& c : cases) {
    auto result = translate_ecma_regex(c.pattern);
    // A refusal stops the test here, since the lines below read the result's value.
    ASSERT_TRUE(result.ok()) << c.pattern << ": " << result.error().message();
    EXPECT_EQ(result->text(), c.expected) << c.pattern;
    // The flag is checked next to the text because callers can tell from it whether the result
    // still is their input.
    EXPECT_TRUE(result->rewritten()) << c.pattern;
  }
}

// These patterns already mean the same to both engines, so the translation must hand back the
// caller's own characters without allocating a new string.
TEST(TranslateEcmaRegex, ReturnsTheInputItselfWhenNothingNeedsRewriting) {
  // The vector owns the strings for the whole loop, so a view into one of them stays valid while
  // the result is examined. Look-around and back-references are in the list too: needing the
  // backtracking engine does not by itself cause a rewrite.
  const std::vector<std::string> patterns = {
      "",
      "^abc$",
      "^[a-z]+(-[a-z0-9]+)*$",
      "\\p{L}",
      "\\P{Lu}+",
      "a{2,}?b{0,3}c{4}",
      "(?:x|y)*?",
      "\\b\\Bx\\.\\/\\-\\$",
      "[\\]\\\\^-]",
      "a]}",
      "[[]",
      "\\x41\\x{1F600}",
      "(?i)abc(?s:.)(?-m:$)",
      "\\t\\n\\r\\f",
      "^\U0001F432*$",
      "(a)\\1",
      "(?<=a)b(?<!c)(?!d)",
      "(?P<n>a)\\k<n>",
      "[a-c-e]",
      "\\Aabc\\z",
  };
  for (const auto& p : patterns) {
    auto result = translate_ecma_regex(p);
    ASSERT_TRUE(result.ok()) << p << ": " << result.error().message();
    EXPECT_FALSE(result->rewritten()) << p;
    // Equal text would not prove the point, so the addresses are compared: the result must point
    // at the very buffer of `p`.
    EXPECT_EQ(result->text().data(), p.data()) << p << " was copied";
  }
}

// Look-ahead, look-behind and back-references, numbered or named, set the mark. Capture groups
// alone do not, as `(a)(b)` shows.
TEST(TranslateEcmaRegex, MarksPatternsOnlyTheBacktrackingEngineCanRun) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"(?=\\d)x", true},  {"(a)\\1", true},     {"(?<!a)b", true},
      {"(?<n>a)\\k<n>", true}, {"(a)(b)", false}, {"^\\d+$", false},
  };
  // The mark is independent of rewriting: `(a)\1` is returned unchanged and marked, `^\d+$` is
  // rewritten and unmarked.
  for (const auto& [pattern, expected] : cases) {
    auto result = translate_ecma_regex(pattern);
    ASSERT_TRUE(result.ok()) << pattern;
    EXPECT_EQ(result->needs_backtracking(), expected) << pattern;
  }
}

// One refused pattern with all that the error must report. The offset counts from 0 in bytes and
// is repeated at the end of the message.
struct Refused {
  std::string pattern;
  RefusalKind kind;
  std::size_t offset;
  std::string message;
};

// Checks kind, offset and message separately, because callers may branch on the first two while
// people read the third.
TEST(TranslateEcmaRegex, RefusesWhatNeitherDialectHolds) {
  // One parenthesis more than the 250 levels allowed. Offsets start at 0, so the 251st one is
  // reported at offset 250.
  const std::string deep_open(251, '(');
  const std::string deep_close(251, ')');
  // The offset points at the construct to blame, not at the place where reading stopped: `[a`
  // reports its bracket at 0, `a{2,1}` its brace at 1, and `\p{gc=Foo}` its value at 6. Large
  // counts split for a single class, as in `\d{70000}`, are refused on groups such as `(a)` and
  // `(?:ab)`. The pattern holding a NUL byte is built with explicit lengths, 16 and 48, since a
  // plain C string would end at that byte.
  const std::vector<Refused> cases = {
      {"\\a", RefusalKind::kUnrecognizedEscape, 0,
       "unrecognized escape sequence \"\\a\" at offset 0"},
      {"x\\e", RefusalKind::kUnrecognizedEscape, 1,
       "unrecognized escape sequence \"\\e\" at offset 1"},
      {"\\h", RefusalKind::kUnrecognizedEscape, 0,
       "unrecognized escape sequence \"\\h\" at offset 0"},
      {"\\c1", RefusalKind::kInvalidControlEscape, 0,
       "\\c must be followed by an ASCII letter at offset 0"},
      {"ab\\c", RefusalKind::kInvalidControlEscape, 2,
       "\\c must be followed by an ASCII letter at offset 2"},
      {"[\\c_]", RefusalKind::kInvalidControlEscape, 1,
       "\\c must be followed by an ASCII letter at offset 1"},
      {"(", RefusalKind::kUnclosedGroup, 0, "unclosed group at offset 0"},
      {"^(abc]", RefusalKind::kUnclosedGroup, 1, "unclosed group at offset 1"},
      {"a)", RefusalKind::kUnopenedGroup, 1, "unopened group at offset 1"},
      {"[a", RefusalKind::kUnclosedClass, 0, "unclosed character class at offset 0"},
      {"x\\", RefusalKind::kTrailingBackslash, 1, "pattern ends with a backslash at offset 1"},
      {"[z-a]", RefusalKind::kInvalidClassRange, 1,
       "invalid character class range at offset 1"},
      {"*a", RefusalKind::kMissingRepetitionOperand, 0,
       "repetition operator missing expression at offset 0"},
      {"a**", RefusalKind::kMissingRepetitionOperand, 2,
       "repetition operator missing expression at offset 2"},
      {"^*", RefusalKind::kMissingRepetitionOperand, 1,
       "repetition operator missing expression at offset 1"},
      {"(?=a)+", RefusalKind::kMissingRepetitionOperand, 5,
       "repetition operator missing expression at offset 5"},
      {"a{2,1}", RefusalKind::kInvalidRepetition, 1, "invalid repetition \"{2,1}\" at offset 1"},
      {"a{", RefusalKind::kInvalidRepetition, 1, "invalid repetition \"{\" at offset 1"},
      {"a{,5}", RefusalKind::kInvalidRepetition, 1, "invalid repetition \"{,5}\" at offset 1"},
      {"a{1-70}", RefusalKind::kInvalidRepetition, 1,
       "invalid repetition \"{1-70}\" at offset 1"},
      {"(a){70000}", RefusalKind::kRepetitionTooLarge, 3,
       "repetition count too large \"{70000}\" at offset 3"},
      {"(?:ab){65536,}", RefusalKind::kRepetitionTooLarge, 6,
       "repetition count too large \"{65536,}\" at offset 6"},
      {"a{4294967296}", RefusalKind::kRepetitionTooLarge, 1,
       "repetition count too large \"{4294967296}\" at offset 1"},
      {"(?x)a", RefusalKind::kInvalidGroup, 0, "unsupported group syntax at offset 0"},
      {"(?P=n)", RefusalKind::kInvalidGroup, 0, "unsupported group syntax at offset 0"},
      {"(?<1a>x)", RefusalKind::kInvalidGroupName, 3, "invalid group name at offset 3"},
      {"(?<a>x)(?<a>y)", RefusalKind::kDuplicateGroupName, 7, "duplicate group name at offset 7"},
      {"(a)\\2", RefusalKind::kInvalidBackreference, 3,
       "back-reference to a group that does not exist at offset 3"},
      {"\\k<n>", RefusalKind::kInvalidBackreference, 0,
       "back-reference to a group that does not exist at offset 0"},
      {"\\x{D800}", RefusalKind::kInvalidCodePoint, 0, "invalid Unicode code point at offset 0"},
      {"\\u{110000}", RefusalKind::kInvalidCodePoint, 0,
       "invalid Unicode code point at offset 0"},
      {"\\p{L", RefusalKind::kInvalidProperty, 0, "invalid Unicode property escape at offset 0"},
      {"\\p", RefusalKind::kInvalidProperty, 0, "invalid Unicode property escape at offset 0"},
      {"\\01", RefusalKind::kUnrecognizedEscape, 0,
       "unrecognized escape sequence \"\\01\" at offset 0"},
      {"x\\000", RefusalKind::kUnrecognizedEscape, 1,
       "unrecognized escape sequence \"\\000\" at offset 1"},
      {"\\Z", RefusalKind::kUnrecognizedEscape, 0,
       "unrecognized escape sequence \"\\Z\" at offset 0"},
      {"[\\1]", RefusalKind::kUnrecognizedEscape, 1,
       "unrecognized escape sequence \"\\1\" at offset 1"},
      // Only the property names and values ECMA-262 defines.
      {"\\p{Print}+", RefusalKind::kUnknownProperty, 3,
       "unknown property name \"Print\" at offset 3"},
      {"[\\p{Alnum}]", RefusalKind::kUnknownProperty, 4,
       "unknown property name \"Alnum\" at offset 4"},
      {"\\p{IsLetter}", RefusalKind::kUnknownProperty, 3,
       "unknown property name \"IsLetter\" at offset 3"},
      {"\\p{Foo}", RefusalKind::kUnknownProperty, 3, "unknown property name \"Foo\" at offset 3"},
      {"\\p{-}", RefusalKind::kUnknownProperty, 3, "unknown property name \"-\" at offset 3"},
      {"\\p{alpha}", RefusalKind::kUnknownProperty, 3,
       "unknown property name \"alpha\" at offset 3"},
      {"\\pd", RefusalKind::kUnknownProperty, 2, "unknown property name \"d\" at offset 2"},
      {"\\pX", RefusalKind::kUnknownProperty, 2, "unknown property name \"X\" at offset 2"},
      {"\\Pc", RefusalKind::kUnknownProperty, 2, "unknown property name \"c\" at offset 2"},
      {"\\p{Block=Basic_Latin}", RefusalKind::kUnknownProperty, 3,
       "unknown property name \"Block\" at offset 3"},
      // Found by fuzzing: a name that matches no alias once every alias has been tried.
      {std::string("\\p{S\0?ipn@Greek}", 16), RefusalKind::kUnknownProperty, 3,
       std::string("unknown property name \"S\0?ipn@Greek\" at offset 3", 48)},
      {"\\p{gc=Foo}", RefusalKind::kUnknownPropertyValue, 6,
       "unknown property value \"Foo\" at offset 6"},
      {"\\p{Script=greek}", RefusalKind::kUnknownPropertyValue, 10,
       "unknown property value \"greek\" at offset 10"},
      {"a\xFF", RefusalKind::kInvalidUtf8, 1, "pattern is not valid UTF-8 at offset 1"},
      {deep_open + "a" + deep_close, RefusalKind::kNestingTooDeep, 250,
       "nesting limit exceeded at offset 250"},
      // After a look-around the rest of the pattern is still read, so its errors count.
      {"(?=x)(", RefusalKind::kUnclosedGroup, 5, "unclosed group at offset 5"},
  };
  for (const auto& c : cases) {
    auto result = translate_ecma_regex(c.pattern);
    // The streamed text is evaluated only if the assertion fails, which is when a result exists to
    // be read.
    ASSERT_FALSE(result.ok()) << c.pattern << " was accepted as " << result->text();
    EXPECT_EQ(result.error().kind, c.kind) << c.pattern;
    EXPECT_EQ(result.error().offset, c.offset) << c.pattern;
    EXPECT_EQ(result.error().message(), c.message) << c.pattern;
    // The yes-or-no check must agree with the translation on each refused pattern.
    EXPECT_FALSE(is_valid_ecma_regex(c.pattern)) << c.pattern;
  }
}

// The counterpart of the 251-level refusal: together they pin the limit at exactly 250. The second
// pattern shows that ordinary nesting with a class and a repetition passes as well.
TEST(TranslateEcmaRegex, NestingUpToTheLimitIsAccepted) {
  const std::string pattern = std::string(250, '(') + "a" + std::string(250, ')');
  EXPECT_TRUE(is_valid_ecma_regex(pattern));
  EXPECT_TRUE(is_valid_ecma_regex("([abc])+\\s+$"));
}

// A rewritten pattern owns its text, so a move has to carry the string along and leave no view
// into the old object.
TEST(TranslateEcmaRegex, OwnedTextSurvivesMoves) {
  auto result = translate_ecma_regex("\\d");
  ASSERT_TRUE(result.ok());
  // The text is only five characters long. Standard libraries commonly keep such short strings
  // inside the object, where a view saved before the move would point into the moved-from object.
  TranslatedPattern moved = std::move(result.value());
  EXPECT_EQ(moved.text(), "[0-9]");
  // into_string is called on an rvalue and may empty the object, so it comes last.
  EXPECT_EQ(std::move(moved).into_string(), "[0-9]");
}

// Runs the splitter to its end and returns the pieces read so far. The caller must look at
// `invalid` before taking them as the full list, because a bad piece ends the loop early.
std::vector<std::string> pieces_of(std::string_view body, bool& invalid) {
  PieceCursor cursor(body);
  std::vector<std::string> pieces;
  // One buffer serves all calls; push_back copies it, so the next call may overwrite it.
  std::string literal;
  while (split_next_piece(cursor, literal)) pieces.push_back(literal);
  // The loop ends with false both at the end of the list and at a bad piece. The cursor's flag
  // tells the two apart, so it is read after the loop.
  invalid = cursor.invalid;
  return pieces;
}

// The flag starts as true so that the first check proves the helper writes it.
TEST(SplitNextPiece, ReadsLiteralAlternatives) {
  bool invalid = true;
  // A trailing bar opens one more, empty alternative: `a|b\.c|` gives "a", "b.c" and "". The
  // escape before the dot is removed from the piece.
  EXPECT_EQ(pieces_of("a|b\\.c|", invalid), (std::vector<std::string>{"a", "b.c", ""}));
  EXPECT_FALSE(invalid);
  EXPECT_EQ(pieces_of("get-item|x/y_z|\\$ref\\-\\/\\_", invalid),
            (std::vector<std::string>{"get-item", "x/y_z", "$ref-/_"}));
  EXPECT_FALSE(invalid);
  // An empty body is a list of one empty alternative, not an empty list.
  EXPECT_EQ(pieces_of("", invalid), (std::vector<std::string>{""}));
  EXPECT_FALSE(invalid);
}

TEST(SplitNextPiece, ANonLiteralPieceMarksTheListInvalid) {
  // The offending pieces are a bare space, a lone final backslash, an escaped bar, a class escape,
  // a non-ASCII letter and an unescaped dot.
  for (const std::string_view body : {"a|b c", "a|b\\", "a\\|b", "a|\\d", "caf\xC3\xA9", "a|b.c"}) {
    bool invalid = false;
    pieces_of(body, invalid);
    EXPECT_TRUE(invalid) << body;
  }
  PieceCursor cursor("a|b c|d");
  std::string literal;
  // The first piece is good and is delivered before the second, "b c", ends the iteration; "d" is
  // not reached.
  EXPECT_TRUE(split_next_piece(cursor, literal));
  EXPECT_FALSE(split_next_piece(cursor, literal));
  EXPECT_FALSE(split_next_piece(cursor, literal)) << "the iteration stays ended";
}

TEST(IsEcmaWhitespace, HoldsTheEcmaSet) {
  // Both ends of the runs 0x09-0x0D and 0x2000-0x200A are here, together with the single members
  // of the set.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) {
    // The cast makes a failure print the code point as a hexadecimal number instead of a
    // character.
    EXPECT_TRUE(is_ecma_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Most of these sit right beside a member: 0x08 and 0x0E around the control run, 0x200B after
  // 0x200A, 0x2027 before 0x2028. 0x85 counts as white space in Unicode but not in the ECMA-262
  // set.
  for (char32_t c : {0x08, 0x0E, 0x21, 0x85, 0x180E, 0x200B, 0x2027, 0xFEFE}) {
    EXPECT_FALSE(is_ecma_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace quorvela::tessaly_regex
