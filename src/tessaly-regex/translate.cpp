// ECMA-262 pattern translation. This file's external interface is translate.h:
// translate_ecma_regex, parse_ecma_syntax (the same pass, also building the syntax tree),
// is_valid_ecma_regex, refusal_description, split_next_piece and is_ecma_whitespace.
//
// Everything else is private: the fixed ECMA-262 sets and the long Unicode category names, code
// range helpers (normalising, complementing, the ranges of a class escape), and the Translator
// class, a recursive-descent parser in sections: output editing and tree building, sequences and
// quantifiers, groups and inline flags, escapes (control, hex, Unicode, atom escapes), bracketed
// classes, and the final check of back-references. The entry points come last.
//
// Why one pass: checking, rewriting and tree building share every decision about what a byte
// means, and a second pass would have to repeat them. The output is only started at the first
// rewrite, so that the common pattern that needs none is returned as it was written (borrowed,
// no copy). Nesting is bounded (250), so a hostile pattern cannot exhaust the stack.
#include "tessaly-regex/translate.h"

#include "tessaly-regex/properties.h"
#include "tessaly-regex/syntax.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quorvela::tessaly_regex {
namespace {

// The ECMA-262 sets, written for both engines. Inside brackets the sets are spliced in flat (no
// nested class), so the negated ones are spelled as their complement ranges.
constexpr std::string_view kDigitTop = "[0-9]";
constexpr std::string_view kNotDigitTop = "[^0-9]";
constexpr std::string_view kWordTop = "[A-Za-z0-9_]";
constexpr std::string_view kNotWordTop = "[^A-Za-z0-9_]";
// ECMA-262's white space and line terminators are U+0009-U+000D, the space separators (Zs),
// U+2028 (Zl), U+2029 (Zp) and U+FEFF: the engines' ASCII \s (RE2's leaves out U+000B), \p{Z}
// and U+FEFF. Written so, the set compiles to a small class in PCRE2, which copies a group once
// per count of a bounded repetition: (\s*\S+\s*=\s*\S+){0,256} fits its program size this way
// and would not with the characters spelled out.
#define QV_ECMA_SPACE_SET "\\s\\x0B\\p{Z}\\x{FEFF}"
constexpr std::string_view kSpaceTop = "[" QV_ECMA_SPACE_SET "]";
constexpr std::string_view kNotSpaceTop = "[^" QV_ECMA_SPACE_SET "]";
constexpr std::string_view kDigitFlat = "0-9";
constexpr std::string_view kNotDigitFlat = "\\x{0}-\\x{2F}\\x{3A}-\\x{10FFFF}";
constexpr std::string_view kWordFlat = "A-Za-z0-9_";
constexpr std::string_view kNotWordFlat =
    "\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}\\x{7B}-\\x{10FFFF}";
constexpr std::string_view kSpaceFlat = QV_ECMA_SPACE_SET;
constexpr std::string_view kNotSpaceFlat =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{FEFE}\\x{FF00}-\\x{10FFFF}";
#undef QV_ECMA_SPACE_SET
// [] can never match and [^] matches any character; the engines read "]" right after "[" as a
// literal, so both are spelled out.
constexpr std::string_view kEmptyClass = "[^\\x{0}-\\x{10FFFF}]";
constexpr std::string_view kAnyClass = "[\\x{0}-\\x{10FFFF}]";

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\x{";
  while (n > 0) out += buf[--n];
  out += '}';
}

using base::append_utf8;
using base::hex_digit_value;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Sorts and merges ranges that overlap or touch.
void normalize_ranges(std::vector<CodeRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const CodeRange& a, const CodeRange& b) { return a.first < b.first; });
  std::size_t out = 0;
  for (const CodeRange& r : ranges) {
    if (out > 0 && r.first <= ranges[out - 1].last + 1) {
      ranges[out - 1].last = std::max(ranges[out - 1].last, r.last);
    } else {
      ranges[out++] = r;
    }
  }
  ranges.resize(out);
}

// The ranges of a class escape letter (d, D, w, W, s, S).
void add_escape_ranges(char e, std::vector<CodeRange>& out) {
  static constexpr CodeRange kDigit[] = {{0x30, 0x39}};
  static constexpr CodeRange kWord[] = {{0x30, 0x39}, {0x41, 0x5A}, {0x5F, 0x5F}, {0x61, 0x7A}};
  static constexpr CodeRange kSpace[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},
                                         {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
                                         {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
                                         {0xFEFF, 0xFEFF}};
  std::vector<CodeRange> set;
  switch (e) {
    case 'd': case 'D': set.assign(std::begin(kDigit), std::end(kDigit)); break;
    case 'w': case 'W': set.assign(std::begin(kWord), std::end(kWord)); break;
    default: set.assign(std::begin(kSpace), std::end(kSpace)); break;
  }
  if (e == 'D' || e == 'W' || e == 'S') set = complement_ranges(set);
  out.insert(out.end(), set.begin(), set.end());
}

constexpr std::uint32_t kNoNode = UINT32_MAX;

// One item of a bracketed class: a single character (code point) or a set (class escape or
// property).
struct ClassAtom {
  bool is_set = false;
  bool empty = false;  // a set that holds no character (written as nothing)
  char32_t cp = 0;
};

// The ranges as class items: \x{H}-\x{H}, or \x{H} for a single character.
void append_ranges(std::string& out, const std::vector<CodeRange>& ranges) {
  for (const CodeRange& r : ranges) {
    append_hex_escape(out, r.first);
    if (r.last != r.first) {
      out += '-';
      append_hex_escape(out, r.last);
    }
  }
}

// The parser. One left-to-right pass checks the syntax, splices the rewrites into the output (only
// once the first one is met) and, when asked, builds the syntax tree.
class Translator {
 public:
  explicit Translator(std::string_view in, SyntaxTree* tree = nullptr) : in_(in), tree_(tree) {}

  base::Result<TranslatedPattern, Refusal> run() {
    std::uint32_t root = kNoNode;
    if (!parse_sequence(0, 0, root) || !check_references()) return base::err(refusal_);
    if (tree_ != nullptr) {
      tree_->root = root;
      tree_->needs_backtracking = needs_backtracking_;
    }
    if (!writing_) return TranslatedPattern::borrowed(in_, needs_backtracking_);
    out_.append(in_.substr(copied_));
    return TranslatedPattern::owned(std::move(out_), needs_backtracking_, std::move(edits_));
  }

 private:
  bool refuse(RefusalKind kind, std::size_t offset, std::string_view text = {}) {
    refusal_ = Refusal{kind, offset, std::string(text)};
    return false;
  }

  bool refuse_escape(std::size_t start) {
    return refuse(RefusalKind::kUnrecognizedEscape, start, escape_text(start));
  }

  // The escape at `start` as the refusal names it: the backslash and the next character (whole
  // UTF-8 sequence), with a digit run after \0 (the octal form ECMA-262 leaves out).
  std::string_view escape_text(std::size_t start) const {
    std::size_t end = std::min(start + 2, in_.size());
    while (end < in_.size() && (static_cast<unsigned char>(in_[end]) & 0xC0) == 0x80) ++end;
    if (start + 1 < in_.size() && in_[start + 1] == '0') {
      while (end < in_.size() && is_ascii_digit(in_[end])) ++end;
    }
    return in_.substr(start, end - start);
  }

  // Replaces in_[from, to) by `text` in the output. Edits arrive in text order; the output is
  // only started at the first one.
  void replace(std::size_t from, std::size_t to, std::string_view text) {
    if (!writing_) {
      writing_ = true;
      out_.reserve(in_.size() + text.size() + 16);
    }
    out_.append(in_.substr(copied_, from - copied_));
    edits_.push_back({from, to, out_.size(), out_.size() + text.size()});
    out_.append(text);
    copied_ = to;
  }

  bool at(std::size_t i, char c) const { return i < in_.size() && in_[i] == c; }

  // The output state at some position, so that the text parsed since can be written again as
  // a whole (all edits since lie inside it).
  struct Checkpoint {
    bool writing;
    std::size_t out_size;
    std::size_t copied;
    std::size_t edits;
  };
  Checkpoint checkpoint() const { return {writing_, out_.size(), copied_, edits_.size()}; }
  void rewrite_since(const Checkpoint& mark, std::size_t from, std::string_view text) {
    writing_ = mark.writing;
    edits_.resize(mark.edits);
    if (writing_) {
      out_.resize(mark.out_size);
    } else {
      out_.clear();
    }
    copied_ = mark.copied;
    replace(from, pos_, text);
  }

  // --- tree building (no-ops without a tree) ---

  std::uint32_t add_node(SyntaxNode node) {
    if (tree_ == nullptr) return kNoNode;
    tree_->nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(tree_->nodes.size() - 1);
  }
  std::uint32_t literal_node(char32_t cp) {
    if (tree_ == nullptr) return kNoNode;
    SyntaxNode node;
    node.kind = SyntaxKind::kLiteral;
    append_utf8(node.literal, cp);
    return add_node(std::move(node));
  }
  std::uint32_t class_node(std::vector<CodeRange> ranges) {
    if (tree_ == nullptr) return kNoNode;
    SyntaxNode node;
    node.kind = SyntaxKind::kClass;
    normalize_ranges(ranges);
    node.ranges = std::move(ranges);
    return add_node(std::move(node));
  }
  std::uint32_t assertion_node(AssertionKind kind) {
    if (tree_ == nullptr) return kNoNode;
    SyntaxNode node;
    node.kind = SyntaxKind::kAssertion;
    node.assertion = kind;
    return add_node(std::move(node));
  }
  std::uint32_t parent_node(SyntaxKind kind, std::vector<std::uint32_t> children) {
    if (tree_ == nullptr) return kNoNode;
    SyntaxNode node;
    node.kind = kind;
    node.children = std::move(children);
    return add_node(std::move(node));
  }
  // A concatenation of the items, or the item itself, or the empty node.
  std::uint32_t concat_node(std::vector<std::uint32_t>& items) {
    if (tree_ == nullptr) return kNoNode;
    if (items.size() == 1) return items[0];
    if (items.empty()) return add_node(SyntaxNode{});
    return parent_node(SyntaxKind::kConcat, std::move(items));
  }

  // --- the grammar ---

  // A disjunction up to the end of the text (depth 0) or up to the ")" that closes the group
  // opened at `open` (not consumed).
  bool parse_sequence(std::size_t depth, std::size_t open, std::uint32_t& result) {
    bool quantifiable = false;  // whether the previous term may take a quantifier
    std::vector<std::uint32_t> alternatives;
    std::vector<std::uint32_t> items;
    auto push = [&](std::uint32_t id) {
      if (tree_ != nullptr && id != kNoNode) items.push_back(id);
    };
    // Where the last item began, in the text and in the output: a count too large for the
    // engines rewrites the item with its quantifier.
    std::size_t item_start = pos_;
    Checkpoint item_mark = checkpoint();
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == ')') {
        if (depth == 0) return refuse(RefusalKind::kUnopenedGroup, pos_);
        break;
      }
      if (c != '*' && c != '+' && c != '?' && c != '{') {
        item_start = pos_;
        item_mark = checkpoint();
      }
      switch (c) {
        case '|':
          ++pos_;
          quantifiable = false;
          if (tree_ != nullptr) {
            alternatives.push_back(concat_node(items));
            items.clear();
          }
          break;
        case '^':
          ++pos_;
          quantifiable = false;
          push(assertion_node(multi_line_ ? AssertionKind::kStartLine : AssertionKind::kStartText));
          break;
        case '$':
          ++pos_;
          quantifiable = false;
          push(assertion_node(multi_line_ ? AssertionKind::kEndLine : AssertionKind::kEndText));
          break;
        case '*':
        case '+':
        case '?':
        case '{': {
          if (!quantifiable) return refuse(RefusalKind::kMissingRepetitionOperand, pos_);
          SyntaxNode repetition;
          repetition.kind = SyntaxKind::kRepetition;
          if (!parse_quantifier(repetition, item_start, item_mark)) return false;
          quantifiable = false;
          if (tree_ != nullptr) {
            repetition.children.push_back(items.back());
            items.back() = add_node(std::move(repetition));
          }
          break;
        }
        case '(': {
          std::uint32_t id = kNoNode;
          if (!parse_group(depth + 1, quantifiable, id)) return false;
          push(id);
          break;
        }
        case '[': {
          std::uint32_t id = kNoNode;
          if (!parse_class(id)) return false;
          quantifiable = true;
          push(id);
          break;
        }
        case '\\': {
          std::uint32_t id = kNoNode;
          if (!parse_atom_escape(quantifiable, id)) return false;
          push(id);
          break;
        }
        case '.':
          ++pos_;
          quantifiable = true;
          if (tree_ != nullptr) {
            push(dot_all_ ? class_node({{0, kMaxCodePoint}})
                          : class_node({{0, 0x09}, {0x0B, kMaxCodePoint}}));
          }
          break;
        default: {
          const base::Utf8CodePoint cp = base::decode_utf8(in_, pos_);
          if (cp.length == 0) return refuse(RefusalKind::kInvalidUtf8, pos_);
          pos_ += cp.length;
          quantifiable = true;
          push(literal_node(cp.value));
        }
      }
    }
    if (depth != 0 && pos_ >= in_.size()) return refuse(RefusalKind::kUnclosedGroup, open);
    if (tree_ != nullptr) {
      alternatives.push_back(concat_node(items));
      result = alternatives.size() == 1 ? alternatives[0]
                                        : parent_node(SyntaxKind::kAlternation,
                                                      std::move(alternatives));
    }
    return true;
  }

  // "*", "+", "?" or "{n}", "{n,}", "{n,m}", each optionally followed by "?" (lazy). The item
  // it repeats began at `item_start` (output state `item_mark`).
  bool parse_quantifier(SyntaxNode& repetition, std::size_t item_start,
                        const Checkpoint& item_mark) {
    const std::size_t start = pos_;
    const char c = in_[pos_];
    if (c != '{') {
      ++pos_;
      repetition.min = c == '+' ? 1 : 0;
      if (c == '?') repetition.max = 1;
      if (at(pos_, '?')) ++pos_;
      return true;
    }
    ++pos_;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    bool bounded = true;
    bool leading_zero = at(pos_, '0') && pos_ + 1 < in_.size() && is_ascii_digit(in_[pos_ + 1]);
    if (!parse_number(min)) return refuse_quantifier(start);
    max = min;
    if (at(pos_, ',')) {
      ++pos_;
      if (at(pos_, '}')) {
        bounded = false;
      } else {
        leading_zero |= at(pos_, '0') && pos_ + 1 < in_.size() && is_ascii_digit(in_[pos_ + 1]);
        if (!parse_number(max)) return refuse_quantifier(start);
      }
    }
    if (!at(pos_, '}')) return refuse_quantifier(start);
    ++pos_;
    if (bounded && max < min) return refuse_quantifier(start);
    const std::size_t count_end = pos_;
    if (at(pos_, '?')) ++pos_;  // laziness changes which match is found, never whether
    repetition.min = saturate(min);
    if (bounded) repetition.max = saturate(max);
    const std::uint64_t largest = bounded ? max : min;
    if (largest > kMaxRepetition) {
      // Nested counts hold the same language without the large one. Only a single character
      // (a literal, an escape, a class or the dot) is rewritten: the backtracking engine compiles
      // its count into one instruction, where it copies a group once per count (and repeating a
      // group's text would add capturing groups and renumber the rest).
      const char next = item_start + 1 < in_.size() ? in_[item_start + 1] : '\0';
      const bool single_character =
          in_[item_start] != '(' &&
          !(in_[item_start] == '\\' && ((next >= '1' && next <= '9') || next == 'k'));
      if (largest > kMaxRepetition * kMaxRepetition || !single_character) {
        return refuse(RefusalKind::kRepetitionTooLarge, start,
                      in_.substr(start, count_end - start));
      }
      const std::string item = text_since(item_mark, item_start, start);
      std::string text = repeat_exactly(item, min);
      text += bounded ? repeat_up_to(item, max - min) : item + "*";
      rewrite_since(item_mark, item_start, text);
      return true;
    }
    if (leading_zero) {
      // The automaton engine reads a{01} as text; the backtracking engine as a count.
      std::string text = "{" + std::to_string(min);
      if (!bounded) {
        text += ",";
      } else if (max != min || in_.substr(start, count_end - start).find(',') !=
                                   std::string_view::npos) {
        text += "," + std::to_string(max);
      }
      text += "}";
      replace(start, count_end, text);
    }
    return true;
  }

  bool refuse_quantifier(std::size_t start) {
    // Name the count as written, up to its "}" when there is one close by.
    const std::size_t close = in_.find('}', start);
    const std::size_t end =
        close != std::string_view::npos && close - start <= 24 ? close + 1 : start + 1;
    return refuse(RefusalKind::kInvalidRepetition, start, in_.substr(start, end - start));
  }

  // The output text of in_[from, to), given the output state `mark` taken at or before `from`
  // (every edit since lies inside the span).
  std::string text_since(const Checkpoint& mark, std::size_t from, std::size_t to) const {
    if (!writing_) return std::string(in_.substr(from, to - from));
    const std::size_t out_from = mark.writing ? mark.out_size : 0;
    const std::size_t in_from = mark.writing ? mark.copied : 0;
    std::string whole = out_.substr(out_from);
    whole.append(in_.substr(copied_, to - copied_));
    return whole.substr(from - in_from);
  }

  // `atom` (one atom: a character, class, escape or group) exactly n times, every count at most
  // kMaxRepetition. A large count becomes blocks of the largest one: (?:a{M}){q}a{r}.
  static std::string repeat_exactly(const std::string& atom, std::uint64_t n) {
    if (n == 0) return {};
    if (n == 1) return atom;
    if (n <= kMaxRepetition) return atom + "{" + std::to_string(n) + "}";
    const std::string block = "(?:" + atom + "{" + std::to_string(kMaxRepetition) + "})";
    return repeat_exactly(block, n / kMaxRepetition) + repeat_exactly(atom, n % kMaxRepetition);
  }

  // `atom` 0 to k times, every count at most kMaxRepetition. With k = q*M + r (M the largest
  // count): fewer than q*M as whole blocks of M then fewer than M, or q blocks then up to r. Each
  // length has one reading, so a failing search does no more work than the original would.
  static std::string repeat_up_to(const std::string& atom, std::uint64_t k) {
    if (k == 0) return {};
    if (k <= kMaxRepetition) return atom + "{0," + std::to_string(k) + "}";
    const std::uint64_t q = k / kMaxRepetition;
    const std::uint64_t r = k % kMaxRepetition;
    const std::string block = "(?:" + atom + "{" + std::to_string(kMaxRepetition) + "})";
    return "(?:" + repeat_up_to(block, q - 1) + atom + "{0," +
           std::to_string(kMaxRepetition - 1) + "}|" + repeat_exactly(block, q) +
           repeat_up_to(atom, r) + ")";
  }

  static std::uint32_t saturate(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
  }

  // Decimal digits; saturates instead of overflowing (the engines judge the size).
  bool parse_number(std::uint64_t& value) {
    const std::size_t start = pos_;
    value = 0;
    while (pos_ < in_.size() && is_ascii_digit(in_[pos_])) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(in_[pos_] - '0'),
                                      std::uint64_t{1} << 40);
      ++pos_;
    }
    return pos_ != start;
  }

  // A group name: ASCII word characters, not starting with a digit, at most 32 bytes (what both
  // engines can hold). Ends at ">" (consumed).
  bool parse_group_name(std::string_view& name) {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != '>') {
      const char c = in_[pos_];
      if (!(is_ascii_alnum(c) || c == '_') || (pos_ == start && is_ascii_digit(c))) {
        return refuse(RefusalKind::kInvalidGroupName, start);
      }
      ++pos_;
    }
    if (pos_ >= in_.size() || pos_ == start || pos_ - start > 32) {
      return refuse(RefusalKind::kInvalidGroupName, start);
    }
    name = in_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // Inline flags "(?ims-ims)" or "(?ims-ims:": only the flags both engines share with
  // ECMA-262's modifiers (i, m, s), each at most once. Sets the m and s state they select.
  bool parse_flags(std::size_t open, bool& standalone) {
    bool seen[3] = {false, false, false};
    bool dash = false;
    bool letters = false;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == ')' || c == ':') {
        if (!letters) return refuse(RefusalKind::kInvalidGroup, open);
        standalone = c == ')';
        ++pos_;
        return true;
      }
      if (c == '-') {
        if (dash) return refuse(RefusalKind::kInvalidGroup, open);
        dash = true;
        letters = false;
      } else {
        const int index = c == 'i' ? 0 : c == 'm' ? 1 : c == 's' ? 2 : -1;
        if (index < 0 || seen[index]) return refuse(RefusalKind::kInvalidGroup, open);
        seen[index] = true;
        letters = true;
        if (c == 'm') multi_line_ = !dash;
        if (c == 's') dot_all_ = !dash;
      }
      ++pos_;
    }
    return refuse(RefusalKind::kUnclosedGroup, open);
  }

  // A group; `id` is its node, or none for a flags-only group.
  bool parse_group(std::size_t depth, bool& quantifiable, std::uint32_t& id) {
    const std::size_t open = pos_;
    if (depth > kNestingLimit) return refuse(RefusalKind::kNestingTooDeep, open);
    ++pos_;
    quantifiable = true;
    SyntaxKind kind = SyntaxKind::kGroup;
    // Flags set inside a group end with it.
    const bool outer_multi_line = multi_line_;
    const bool outer_dot_all = dot_all_;
    if (at(pos_, '?')) {
      const char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
      if (next == ':') {
        pos_ += 2;
      } else if (next == '=' || next == '!') {
        pos_ += 2;
        needs_backtracking_ = true;
        quantifiable = false;
        kind = SyntaxKind::kLookAround;
      } else if (next == '<' && (at(pos_ + 2, '=') || at(pos_ + 2, '!'))) {
        pos_ += 3;
        needs_backtracking_ = true;
        quantifiable = false;
        kind = SyntaxKind::kLookAround;
      } else if (next == '<' || (next == 'P' && at(pos_ + 2, '<'))) {
        // RE2 of our vintage knows only the (?P<name> spelling; PCRE2 knows both.
        if (next == '<') replace(open, open + 3, "(?P<");
        pos_ += next == '<' ? 2 : 3;
        std::string_view name;
        if (!parse_group_name(name)) return false;
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
          return refuse(RefusalKind::kDuplicateGroupName, open);
        }
        names_.push_back(name);
        ++group_count_;
      } else if (next == 'i' || next == 'm' || next == 's' || next == '-') {
        ++pos_;
        bool standalone = false;
        if (!parse_flags(open, standalone)) return false;
        if (standalone) {
          // The flags hold to the end of the enclosing group.
          quantifiable = false;
          return true;
        }
      } else {
        return refuse(RefusalKind::kInvalidGroup, open);
      }
    } else {
      ++group_count_;
    }
    std::uint32_t inner = kNoNode;
    if (!parse_sequence(depth, open, inner)) return false;
    ++pos_;  // ")"
    multi_line_ = outer_multi_line;
    dot_all_ = outer_dot_all;
    if (tree_ != nullptr) id = parent_node(kind, {inner});
    return true;
  }

  // The class escapes \d \D \w \W \s \S at pos_ (a backslash); top level or flat.
  void replace_class_escape(char e, bool flat) {
    std::string_view text;
    switch (e) {
      case 'd': text = flat ? kDigitFlat : kDigitTop; break;
      case 'D': text = flat ? kNotDigitFlat : kNotDigitTop; break;
      case 'w': text = flat ? kWordFlat : kWordTop; break;
      case 'W': text = flat ? kNotWordFlat : kNotWordTop; break;
      case 's': text = flat ? kSpaceFlat : kSpaceTop; break;
      default: text = flat ? kNotSpaceFlat : kNotSpaceTop; break;
    }
    replace(pos_, pos_ + 2, text);
    pos_ += 2;
  }

  // \p{...} or \P{...} at pos_, or the engines' one-letter general categories (\pL). Only the
  // names and values ECMA-262 defines are accepted. A general category keeps (or takes) the short
  // name both engines know; any other property is replaced by its characters: a class at the top
  // level, flat ranges inside brackets (their complement for \P). `known` tells whether `set`
  // received the characters (not for a general category); `empty` that the escape stands for no
  // character at all (inside brackets nothing is then written).
  bool parse_property(bool in_class, std::vector<CodeRange>& set, bool& known, bool& empty) {
    const std::size_t start = pos_;
    const char p = in_[pos_ + 1];
    const bool negated = p == 'P';
    pos_ += 2;
    known = false;
    empty = false;
    if (pos_ < in_.size() && in_[pos_] != '{') {
      const std::size_t len = std::max<std::size_t>(1, escape_text(pos_ - 1).size() - 1);
      if (std::string_view("LMNPSZC").find(in_[pos_]) == std::string_view::npos) {
        return refuse(RefusalKind::kUnknownProperty, pos_, in_.substr(pos_, len));
      }
      ++pos_;
      return true;
    }
    if (!at(pos_, '{')) return refuse(RefusalKind::kInvalidProperty, start);
    const std::size_t body_start = pos_ + 1;
    const std::size_t close = in_.find('}', body_start);
    if (close == std::string_view::npos || close == body_start) {
      return refuse(RefusalKind::kInvalidProperty, start);
    }
    const std::string_view body = in_.substr(body_start, close - body_start);
    pos_ = close + 1;
    PropertyLookup found = lookup_unicode_property(body);
    switch (found.kind) {
      case PropertyLookup::Kind::kUnknownName:
        return refuse(RefusalKind::kUnknownProperty, body_start + found.bad_offset,
                      found.bad_text);
      case PropertyLookup::Kind::kUnknownValue:
        return refuse(RefusalKind::kUnknownPropertyValue, body_start + found.bad_offset,
                      found.bad_text);
      case PropertyLookup::Kind::kCategory: {
        if (found.category == body) return true;
        std::string text;
        text.reserve(found.category.size() + 4);
        text += '\\';
        text += p;
        text += '{';
        text += found.category;
        text += '}';
        replace(start, pos_, text);
        return true;
      }
      case PropertyLookup::Kind::kSet:
        break;
    }
    known = true;
    std::string text;
    if (in_class) {
      set = negated ? without_surrogates(complement_ranges(found.ranges)) : std::move(found.ranges);
      empty = set.empty();
      append_ranges(text, set);
    } else if (found.ranges.empty()) {
      text = negated ? kAnyClass : kEmptyClass;
      if (negated) set = {{0, kMaxCodePoint}};
    } else {
      text = negated ? "[^" : "[";
      append_ranges(text, found.ranges);
      text += ']';
      set = negated ? complement_ranges(found.ranges) : std::move(found.ranges);
    }
    replace(start, pos_, text);
    return true;
  }

  // An escape that stands for one character, at pos_ (a backslash), top level or in a class.
  bool parse_char_escape(bool in_class, char32_t& cp) {
    const std::size_t start = pos_;
    const char e = in_[pos_ + 1];
    switch (e) {
      case 'f': cp = 0x0C; pos_ += 2; return true;
      case 'n': cp = 0x0A; pos_ += 2; return true;
      case 'r': cp = 0x0D; pos_ += 2; return true;
      case 't': cp = 0x09; pos_ += 2; return true;
      case 'v':
        // PCRE2 reads \v as the class of vertical white space.
        cp = 0x0B;
        replace(start, start + 2, "\\x0B");
        pos_ += 2;
        return true;
      case 'b':
        if (!in_class) break;
        cp = 0x08;  // backspace inside brackets; RE2 does not know [\b]
        replace(start, start + 2, "\\x08");
        pos_ += 2;
        return true;
      case '0':
        if (pos_ + 2 < in_.size() && is_ascii_digit(in_[pos_ + 2])) break;  // legacy octal
        cp = 0;
        replace(start, start + 2, "\\x00");
        pos_ += 2;
        return true;
      case 'c': {
        if (pos_ + 2 >= in_.size() || !is_ascii_alpha(in_[pos_ + 2])) {
          return refuse(RefusalKind::kInvalidControlEscape, start);
        }
        cp = static_cast<char32_t>(in_[pos_ + 2]) % 32;
        const char control = static_cast<char>(cp);
        replace(start, start + 3, std::string_view(&control, 1));
        pos_ += 3;
        return true;
      }
      case 'x':
        return parse_hex_escape(cp);
      case 'u':
        return parse_unicode_escape(cp);
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(e);
    if (byte < 0x80 && !is_ascii_alnum(e)) {
      // An escaped ASCII punctuation or space stands for itself in all three dialects.
      cp = byte;
      pos_ += 2;
      return true;
    }
    return refuse_escape(start);
  }

  // \xHH (ECMA-262) or \x{H...} (the engines' spelling, accepted as an extension).
  bool parse_hex_escape(char32_t& cp) {
    const std::size_t start = pos_;
    if (at(pos_ + 2, '{')) {
      std::size_t i = pos_ + 3;
      char32_t value = 0;
      while (i < in_.size() && hex_digit_value(in_[i]) >= 0) {
        value = std::min<char32_t>(value * 16 + static_cast<char32_t>(hex_digit_value(in_[i])),
                                   0x110000);
        ++i;
      }
      if (i == pos_ + 3 || !at(i, '}')) return refuse_escape(start);
      if (value > kMaxCodePoint || is_surrogate(value)) {
        return refuse(RefusalKind::kInvalidCodePoint, start);
      }
      cp = value;
      pos_ = i + 1;
      return true;
    }
    if (pos_ + 3 < in_.size() && hex_digit_value(in_[pos_ + 2]) >= 0 &&
        hex_digit_value(in_[pos_ + 3]) >= 0) {
      cp = static_cast<char32_t>(hex_digit_value(in_[pos_ + 2]) * 16 +
                                 hex_digit_value(in_[pos_ + 3]));
      pos_ += 4;
      return true;
    }
    return refuse_escape(start);
  }

  // Four hex digits at i; -1 when they are not there.
  long read_hex4(std::size_t i) const {
    if (i + 4 > in_.size()) return -1;
    long value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex_digit_value(in_[i + k]);
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    return value;
  }

  // \uHHHH, a surrogate pair \uHHHH\uHHHH, or \u{H...}; neither engine knows \u, so each becomes
  // \x{H...}. A lone surrogate is left for the caller: it stands for a character that no UTF-8
  // text holds (and that the engines refuse to write).
  bool parse_unicode_escape(char32_t& cp) {
    const std::size_t start = pos_;
    std::size_t end;
    char32_t value;
    if (at(pos_ + 2, '{')) {
      std::size_t i = pos_ + 3;
      value = 0;
      while (i < in_.size() && hex_digit_value(in_[i]) >= 0) {
        value = std::min<char32_t>(value * 16 + static_cast<char32_t>(hex_digit_value(in_[i])),
                                   0x110000);
        ++i;
      }
      if (i == pos_ + 3 || !at(i, '}')) return refuse_escape(start);
      end = i + 1;
    } else {
      const long unit = read_hex4(pos_ + 2);
      if (unit < 0) return refuse_escape(start);
      value = static_cast<char32_t>(unit);
      end = pos_ + 6;
      if (value >= 0xD800 && value <= 0xDBFF && at(end, '\\') && at(end + 1, 'u')) {
        const long low = read_hex4(end + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          value = 0x10000 + ((value - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
          end += 6;
        }
      }
    }
    if (value > kMaxCodePoint) return refuse(RefusalKind::kInvalidCodePoint, start);
    cp = value;
    if (!is_surrogate(value)) {
      std::string text;
      append_hex_escape(text, value);
      replace(start, end, text);
    }
    pos_ = end;
    return true;
  }

  bool parse_atom_escape(bool& quantifiable, std::uint32_t& id) {
    const std::size_t start = pos_;
    if (pos_ + 1 >= in_.size()) return refuse(RefusalKind::kTrailingBackslash, start);
    const char e = in_[pos_ + 1];
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
        replace_class_escape(e, false);
        quantifiable = true;
        if (tree_ != nullptr) {
          std::vector<CodeRange> ranges;
          add_escape_ranges(e, ranges);
          id = class_node(std::move(ranges));
        }
        return true;
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        pos_ += 2;
        quantifiable = false;
        id = assertion_node(e == 'A'   ? AssertionKind::kStartText
                            : e == 'z' ? AssertionKind::kEndText
                                       : AssertionKind::kWordBoundary);
        return true;
      case 'p':
      case 'P': {
        quantifiable = true;
        std::vector<CodeRange> set;
        bool known = false;
        bool empty = false;
        if (!parse_property(false, set, known, empty)) return false;
        // A general category's characters are not enumerated: its class claims none.
        id = class_node(known ? std::move(set) : std::vector<CodeRange>{});
        return true;
      }
      case 'k': {
        if (!at(pos_ + 2, '<')) return refuse_escape(start);
        pos_ += 3;
        std::string_view name;
        if (!parse_group_name(name)) return false;
        name_refs_.emplace_back(name, start);
        needs_backtracking_ = true;
        quantifiable = true;
        id = parent_node(SyntaxKind::kBackreference, {});
        return true;
      }
      default:
        break;
    }
    if (e >= '1' && e <= '9') {
      ++pos_;
      std::uint64_t number;
      parse_number(number);
      if (number > max_backref_) {
        max_backref_ = number;
        max_backref_offset_ = start;
      }
      needs_backtracking_ = true;
      quantifiable = true;
      id = parent_node(SyntaxKind::kBackreference, {});
      return true;
    }
    char32_t cp;
    if (!parse_char_escape(false, cp)) return false;
    quantifiable = true;
    if (is_surrogate(cp)) {
      replace(start, pos_, kEmptyClass);
      id = class_node({});
      return true;
    }
    id = literal_node(cp);
    return true;
  }

  // One class item; a set's characters go to `ranges` (when building a tree), a property marks
  // the class as not fully known.
  bool parse_class_atom(ClassAtom& atom, std::vector<CodeRange>& ranges, bool& unknown) {
    const std::size_t start = pos_;
    const char c = in_[pos_];
    atom = ClassAtom{};
    if (c == '\\') {
      if (pos_ + 1 >= in_.size()) return refuse(RefusalKind::kTrailingBackslash, start);
      const char e = in_[pos_ + 1];
      switch (e) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 's':
        case 'S':
          replace_class_escape(e, true);
          atom.is_set = true;
          if (tree_ != nullptr) add_escape_ranges(e, ranges);
          return true;
        case 'p':
        case 'P': {
          atom.is_set = true;
          std::vector<CodeRange> set;
          bool known = false;
          if (!parse_property(true, set, known, atom.empty)) return false;
          if (!known) {
            unknown = true;
          } else if (tree_ != nullptr) {
            ranges.insert(ranges.end(), set.begin(), set.end());
          }
          return true;
        }
        case '-':
          atom.cp = '-';
          pos_ += 2;
          return true;
        case 'B':
        case 'k':
          return refuse_escape(start);
        default:
          break;
      }
      if (e >= '1' && e <= '9') return refuse_escape(start);
      return parse_char_escape(true, atom.cp);
    }
    if (c == '[' && (at(pos_ + 1, ':') || at(pos_ + 1, '.') || at(pos_ + 1, '='))) {
      // ECMA-262 reads "[" inside brackets as a literal; the engines would see a POSIX class.
      replace(pos_, pos_ + 1, "\\[");
      atom.cp = '[';
      ++pos_;
      return true;
    }
    const base::Utf8CodePoint cp = base::decode_utf8(in_, pos_);
    if (cp.length == 0) return refuse(RefusalKind::kInvalidUtf8, pos_);
    atom.cp = cp.value;
    pos_ += cp.length;
    return true;
  }

  bool is_set_escape_at(std::size_t i) const {
    if (!at(i, '\\') || i + 1 >= in_.size()) return false;
    switch (in_[i + 1]) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'p': case 'P':
        return true;
      default:
        return false;
    }
  }

  bool parse_class(std::uint32_t& id) {
    const std::size_t open = pos_;
    class_mark_ = checkpoint();
    ++pos_;
    bool negated = false;
    if (at(pos_, '^')) {
      negated = true;
      ++pos_;
    }
    if (at(pos_, ']')) {
      ++pos_;
      replace(open, pos_, negated ? kAnyClass : kEmptyClass);
      if (negated) {
        id = class_node({{0, kMaxCodePoint}});
      } else {
        id = class_node({});
      }
      return true;
    }
    const std::size_t first_item = pos_;
    std::vector<CodeRange> ranges;
    bool unknown = false;
    // Lone surrogates stand for characters no text holds; they are dropped from the class, and
    // a class left with nothing becomes the empty (or, negated, the full) class.
    std::size_t kept = 0;
    // Set when the item before was left out, or was a class escape joined to a character by a
    // "-" (which ECMA-262 reads as three items, written below as a set, "\-" and the other
    // side): a literal "-" that follows would then read as a range operator in the output
    // ([a\uD800-\uDBFF-z] is "a", "-" and "z", never a-z; [\d-a-z] is [0-9], "-", "a", "-" and
    // "z"), so it is escaped.
    bool escape_next_dash = false;
    while (true) {
      if (pos_ >= in_.size()) return refuse(RefusalKind::kUnclosedClass, open);
      if (in_[pos_] == ']') {
        ++pos_;
        break;
      }
      const std::size_t atom_start = pos_;
      const Checkpoint atom_mark = checkpoint();
      if (atom_start == first_item && (at(pos_, ':') || at(pos_, '.') || at(pos_, '='))) {
        // PCRE2 takes "[:", "[." and "[=" for a POSIX class even at the opening bracket. The
        // escape belongs to the item, so that rewriting the item rewrites it too.
        const char escaped[2] = {'\\', in_[pos_]};
        replace(pos_, pos_ + 1, std::string_view(escaped, 2));
      }
      ClassAtom first;
      if (!parse_class_atom(first, ranges, unknown)) return false;
      if (escape_next_dash && !first.is_set && first.cp == '-' && in_[atom_start] == '-') {
        rewrite_since(atom_mark, atom_start, "\\-");
      }
      const bool first_dropped = (!first.is_set && is_surrogate(first.cp)) || first.empty;
      const bool range_follows =
          at(pos_, '-') && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']';
      if (!range_follows) {
        if (first_dropped) {
          rewrite_since(atom_mark, atom_start, "");
          escape_next_dash = true;
        } else {
          escape_next_dash = false;
          ++kept;
          if (!first.is_set && tree_ != nullptr) ranges.push_back({first.cp, first.cp});
        }
        continue;
      }
      escape_next_dash = false;
      if (first_dropped) rewrite_since(atom_mark, atom_start, "");
      const std::size_t dash = pos_;
      ++pos_;
      if (first.is_set || is_set_escape_at(pos_)) {
        // A class escape cannot bound a range: ECMA-262 reads both sides and the "-" between
        // them as three items (the other side included: [\d--z] is [0-9], "-" and "z", never
        // "-" to "z"). The "-" is escaped, and so is a literal "-" on the other side, so that
        // neither reads as a range operator in the output.
        replace(dash, dash + 1, "\\-");
        const std::size_t last_start = pos_;
        const Checkpoint last_mark = checkpoint();
        ClassAtom last;
        if (!parse_class_atom(last, ranges, unknown)) return false;
        const bool last_dropped = (!last.is_set && is_surrogate(last.cp)) || last.empty;
        if (last_dropped) {
          rewrite_since(last_mark, last_start, "");
        } else if (!last.is_set && last.cp == '-' && in_[last_start] == '-') {
          rewrite_since(last_mark, last_start, "\\-");
        }
        ++kept;
        if (tree_ != nullptr) {
          if (!first.is_set && !first_dropped) ranges.push_back({first.cp, first.cp});
          ranges.push_back({'-', '-'});
          if (!last.is_set && !last_dropped) ranges.push_back({last.cp, last.cp});
        }
        escape_next_dash = true;
        continue;
      }
      ClassAtom last;
      if (!parse_class_atom(last, ranges, unknown)) return false;
      if (last.cp < first.cp) return refuse(RefusalKind::kInvalidClassRange, atom_start);
      if (is_surrogate(first.cp) || is_surrogate(last.cp)) {
        // Keep the parts of the range outside the surrogates.
        std::string text;
        if (first.cp < 0xD800) {
          append_hex_escape(text, first.cp);
          text += '-';
          append_hex_escape(text, std::min<char32_t>(last.cp, 0xD7FF));
        }
        if (last.cp > 0xDFFF) {
          append_hex_escape(text, std::max<char32_t>(first.cp, 0xE000));
          text += '-';
          append_hex_escape(text, last.cp);
        }
        rewrite_since(atom_mark, atom_start, text);
        if (text.empty()) {
          escape_next_dash = true;
          continue;
        }
      }
      ++kept;
      if (tree_ != nullptr) ranges.push_back({first.cp, last.cp});
    }
    if (kept == 0) {
      replace_whole_class(open, negated);
      id = class_node(negated ? std::vector<CodeRange>{{0, kMaxCodePoint}}
                              : std::vector<CodeRange>{});
      return true;
    }
    if (tree_ != nullptr) {
      normalize_ranges(ranges);
      if (negated) {
        // Without the properties' characters the complement is not known; an empty class
        // claims nothing.
        ranges = unknown ? std::vector<CodeRange>{} : complement_ranges(ranges);
      }
      id = class_node(std::move(ranges));
    }
    return true;
  }

  void replace_whole_class(std::size_t open, bool negated) {
    rewrite_since(class_mark_, open, negated ? kAnyClass : kEmptyClass);
  }

  bool check_references() {
    if (max_backref_ > group_count_) {
      return refuse(RefusalKind::kInvalidBackreference, max_backref_offset_);
    }
    for (const auto& [name, offset] : name_refs_) {
      if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
        return refuse(RefusalKind::kInvalidBackreference, offset);
      }
    }
    return true;
  }

  std::string_view in_;
  SyntaxTree* tree_;
  std::size_t pos_ = 0;
  std::string out_;
  bool writing_ = false;
  std::size_t copied_ = 0;
  // Where each rewrite stands in the input and in out_, so that offsets in the output map back.
  std::vector<TranslatedPattern::Edit> edits_;
  Refusal refusal_{RefusalKind::kInvalidUtf8, 0, {}};
  bool needs_backtracking_ = false;
  bool multi_line_ = false;
  bool dot_all_ = false;
  Checkpoint class_mark_{};
  std::uint64_t group_count_ = 0;
  std::uint64_t max_backref_ = 0;
  std::size_t max_backref_offset_ = 0;
  std::vector<std::string_view> names_;
  std::vector<std::pair<std::string_view, std::size_t>> name_refs_;
};

}  // namespace

std::string_view refusal_description(RefusalKind kind) noexcept {
  switch (kind) {
    case RefusalKind::kInvalidUtf8: return "pattern is not valid UTF-8";
    case RefusalKind::kTrailingBackslash: return "pattern ends with a backslash";
    case RefusalKind::kUnrecognizedEscape: return "unrecognized escape sequence";
    case RefusalKind::kInvalidControlEscape: return "\\c must be followed by an ASCII letter";
    case RefusalKind::kInvalidCodePoint: return "invalid Unicode code point";
    case RefusalKind::kInvalidProperty: return "invalid Unicode property escape";
    case RefusalKind::kUnclosedGroup: return "unclosed group";
    case RefusalKind::kUnopenedGroup: return "unopened group";
    case RefusalKind::kUnclosedClass: return "unclosed character class";
    case RefusalKind::kInvalidClassRange: return "invalid character class range";
    case RefusalKind::kMissingRepetitionOperand: return "repetition operator missing expression";
    case RefusalKind::kInvalidRepetition: return "invalid repetition";
    case RefusalKind::kInvalidGroup: return "unsupported group syntax";
    case RefusalKind::kInvalidGroupName: return "invalid group name";
    case RefusalKind::kDuplicateGroupName: return "duplicate group name";
    case RefusalKind::kInvalidBackreference:
      return "back-reference to a group that does not exist";
    case RefusalKind::kNestingTooDeep: return "nesting limit exceeded";
    case RefusalKind::kUnknownProperty: return "unknown property name";
    case RefusalKind::kUnknownPropertyValue: return "unknown property value";
    case RefusalKind::kRepetitionTooLarge: return "repetition count too large";
  }
  return "invalid pattern";
}

std::string_view Refusal::description() const noexcept { return refusal_description(kind); }

std::string Refusal::message() const {
  std::string out(description());
  if (!text.empty()) {
    out += " \"";
    out += text;
    out += '"';
  }
  out += " at offset ";
  out += std::to_string(offset);
  return out;
}

base::Result<TranslatedPattern, Refusal> translate_ecma_regex(std::string_view pattern) {
  return Translator(pattern).run();
}

base::Result<SyntaxTree, Refusal> parse_ecma_syntax(std::string_view pattern) {
  SyntaxTree tree;
  auto result = Translator(pattern, &tree).run();
  if (!result.ok()) return base::err(result.error());
  return tree;
}

bool is_valid_ecma_regex(std::string_view pattern) {
  return translate_ecma_regex(pattern).ok();
}

bool split_next_piece(PieceCursor& cursor, std::string& literal) {
  if (cursor.finished) return false;
  const std::size_t bar = cursor.rest.find('|');
  const std::string_view piece = cursor.rest.substr(0, bar);
  if (bar == std::string_view::npos) {
    cursor.finished = true;
    cursor.rest = {};
  } else {
    cursor.rest.remove_prefix(bar + 1);
  }
  literal.clear();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (is_ascii_alnum(c) || c == '-' || c == '/' || c == '_') {
      literal += c;
      continue;
    }
    if (c == '\\' && i + 1 < piece.size()) {
      const char e = piece[i + 1];
      if (e == '$' || e == '-' || e == '.' || e == '/' || e == '_') {
        literal += e;
        ++i;
        continue;
      }
    }
    cursor.invalid = true;
    cursor.finished = true;
    literal.clear();
    return false;
  }
  return true;
}

bool is_ecma_whitespace(char32_t c) noexcept {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace quorvela::tessaly_regex
