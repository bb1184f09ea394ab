// The pattern dialect of JSON Schema is ECMA-262; the engines that match our patterns (PCRE2, the
// backtracking one, and RE2, the automaton one) speak another dialect. translate_ecma_regex reads
// an ECMA-262 pattern with our own syntax parser and writes it in a form that both engines read
// with the ECMA-262 meaning:
//   - \d \D \w \W \s \S become their fixed ECMA-262 sets (the engines' own classes differ, \s
//     most of all); inside a bracketed class they become flat ranges, never a nested class,
//     because both engines read a "[" inside a class as a literal or as a POSIX class;
//   - \cX becomes the control character itself, \uHHHH, \u{H..} and surrogate pairs become
//     \x{H..}, \v becomes \x0B (PCRE2 reads \v as a class), \0 becomes \x00, [\b] becomes \x08;
//   - [] (matches nothing) and [^] (matches any character) become explicit ranges, since the
//     engines read a "]" right after "[" as a literal;
//   - named groups (?<n>...) become (?P<n>...), which both engines know; general categories
//     (\p{Letter}, \p{gc=Lu}) become the short names both engines know, every other property
//     ECMA-262 defines (\p{Script=Greek}, \p{ASCII}, \p{ID_Start}, ...) the class of its
//     characters; names ECMA-262 does not define (\p{Print}, \pd) are refused;
//   - counts written with leading zeros (a{01}) lose them, since the automaton engine would read
//     them as literal text; counts above kMaxRepetition are rewritten or refused (below);
//   - "[" followed by ":", "." or "=" inside a class (and ":", "." or "=" right after the
//     opening "[") is escaped so that no engine sees a POSIX class, and a "-" that ECMA-262
//     reads as a literal next to a class escape is escaped;
//   - a lone surrogate (\uD800) stands for a character that no UTF-8 text holds: alone it
//     becomes a class that matches nothing, inside brackets it is left out.
// Everything else (literals, the dot, anchors, groups, quantifiers, flags) is left as written.
// (The dot is the engines': it leaves out the line feed only, where ECMA-262 also leaves out
// U+000D, U+2028 and U+2029.) Patterns with look-around or back-references are translated the
// same way; only the backtracking engine can run them (TranslatedPattern::needs_backtracking()).
// Beyond ECMA-262 the parser accepts what both engines share: the inline flags (?ims-ims) and
// (?ims-ims:...), (?P<name>...), \x{H...}, the one-letter general categories \pL, \pM, \pN,
// \pP, \pS, \pZ, \pC and the anchors \A and \z.
//
// Patterns that neither ECMA-262 nor the engines can hold are refused: unbalanced groups and
// classes, escapes that ECMA-262 does not define (\a, \e, \h, ...; the engine anchors \A and \z
// are kept), ranges out of order, quantifiers without an operand, nesting deeper than 250, code
// points above U+10FFFF, back-references to groups that do not exist, invalid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorvela::tessaly_regex {

// Why a pattern was refused. Callers turn a refusal into their own error (an invalid "regex"
// format); the texts exist for diagnostics and tests.
enum class RefusalKind : std::uint8_t {
  kInvalidUtf8,          // "pattern is not valid UTF-8"
  kTrailingBackslash,    // "pattern ends with a backslash"
  kUnrecognizedEscape,   // "unrecognized escape sequence"
  kInvalidControlEscape, // "\\c must be followed by an ASCII letter"
  kInvalidCodePoint,     // "invalid Unicode code point"
  kInvalidProperty,      // "invalid Unicode property escape"
  kUnclosedGroup,        // "unclosed group"
  kUnopenedGroup,        // "unopened group"
  kUnclosedClass,        // "unclosed character class"
  kInvalidClassRange,    // "invalid character class range"
  kMissingRepetitionOperand,  // "repetition operator missing expression"
  kInvalidRepetition,    // "invalid repetition"
  kInvalidGroup,         // "unsupported group syntax"
  kInvalidGroupName,     // "invalid group name"
  kDuplicateGroupName,   // "duplicate group name"
  kInvalidBackreference, // "back-reference to a group that does not exist"
  kNestingTooDeep,       // "nesting limit exceeded"
  kUnknownProperty,      // "unknown property name"
  kUnknownPropertyValue, // "unknown property value"
  kRepetitionTooLarge,   // "repetition count too large"
};

inline constexpr std::size_t kNestingLimit = 250;

struct Refusal {
  RefusalKind kind;
  std::size_t offset = 0;  // byte offset in the pattern where the problem was found
  // The part of the pattern at fault when it is worth naming (an escape, a property name, a
  // quantifier), else empty.
  std::string text;

  // The fixed text of the kind, e.g. "unclosed group".
  std::string_view description() const noexcept;
  // "{description} at offset {offset}", or with the text: "{description} "{text}" at offset
  // {offset}", e.g. unknown property name "Print" at offset 3.
  std::string message() const;
};

std::string_view refusal_description(RefusalKind kind) noexcept;

// The engine-ready text. When nothing needed rewriting it is the input itself, borrowed (valid as
// long as the input text is); otherwise an owned rewritten text.
class TranslatedPattern {
 public:
  static TranslatedPattern borrowed(std::string_view text, bool needs_backtracking) {
    TranslatedPattern p;
    p.borrowed_ = text;
    p.needs_backtracking_ = needs_backtracking;
    return p;
  }
  // One rewrite: the pattern's bytes [pattern_from, pattern_to) became the text's bytes
  // [text_from, text_to).
  struct Edit {
    std::size_t pattern_from;
    std::size_t pattern_to;
    std::size_t text_from;
    std::size_t text_to;
  };

  static TranslatedPattern owned(std::string text, bool needs_backtracking,
                                 std::vector<Edit> edits = {}) {
    TranslatedPattern p;
    p.owned_ = std::move(text);
    p.rewritten_ = true;
    p.needs_backtracking_ = needs_backtracking;
    p.edits_ = std::move(edits);
    return p;
  }

  std::string_view text() const noexcept { return rewritten_ ? owned_ : borrowed_; }
  // True when the text differs from the input (and is owned).
  bool rewritten() const noexcept { return rewritten_; }
  // True when the pattern uses look-around or back-references: the automaton engine cannot
  // run it.
  bool needs_backtracking() const noexcept { return needs_backtracking_; }
  // An owned copy (moves the rewritten text out when there is one).
  std::string into_string() && { return rewritten_ ? std::move(owned_) : std::string(borrowed_); }

  // The byte offset in the pattern that an offset in text() stands for, so that an engine's
  // complaint about the text points into what the user wrote: an offset inside a rewritten part
  // gives where that part starts in the pattern.
  std::size_t pattern_offset(std::size_t text_offset) const noexcept {
    std::size_t at = text_offset;
    for (const Edit& e : edits_) {
      if (text_offset < e.text_from) break;
      if (text_offset < e.text_to) return e.pattern_from;
      at = e.pattern_to + (text_offset - e.text_to);
    }
    return at;
  }

 private:
  TranslatedPattern() = default;
  std::string_view borrowed_;
  std::string owned_;
  bool rewritten_ = false;
  bool needs_backtracking_ = false;
  std::vector<Edit> edits_;  // in text order
};

// Counts above this are beyond the backtracking engine. A larger count over an operand without
// capturing groups is rewritten into nested counts of at most this size (the same language); any
// other is refused.
inline constexpr std::uint64_t kMaxRepetition = 65535;

// Translates an ECMA-262 pattern (UTF-8) for the engines. Pure; allocates only when it rewrites.
base::Result<TranslatedPattern, Refusal> translate_ecma_regex(std::string_view pattern);

// True when translate_ecma_regex accepts the pattern. (The "regex" format asks more: that the
// engine also compiles the translation, backtracking_refusal in engine.h.)
bool is_valid_ecma_regex(std::string_view pattern);

// The literal alternatives of an anchored alternation "^(" body ")$": the body split at every
// "|", each piece read as a literal. A literal character is an ASCII letter or digit, "-", "/" or
// "_", or a backslash followed by one of "$", "-", ".", "/", "_" (standing for that character).
// Any other character, another escape or a backslash at the end of a piece makes the piece
// invalid, which ends the iteration and marks the whole list invalid.
struct PieceCursor {
  explicit PieceCursor(std::string_view body) : rest(body) {}
  std::string_view rest;
  bool finished = false;
  bool invalid = false;
};

// Writes the next piece's literal into `literal` (replacing its content) and returns true; returns
// false at the end of the list or at an invalid piece (then cursor.invalid is set).
bool split_next_piece(PieceCursor& cursor, std::string& literal);

// ECMA-262 white space and line terminators, the set \s stands for: U+0009 to U+000D, U+0020,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool is_ecma_whitespace(char32_t c) noexcept;

}  // namespace quorvela::tessaly_regex
