/*
 * Decides from a pattern's syntax alone whether a search would succeed in every text or in none.
 * Both entry points parse the pattern, answer false if the parse fails or the tree needs
 * backtracking, and otherwise pass the tree to Judge, whose methods walk it recursively by node
 * index. Two basic questions carry the proofs: where a node can match the empty text, and which
 * characters it can match as exactly one. Wherever a fact is uncertain, the walk must lean towards
 * a final answer of false.
 */
#include "tessaly-regex/syntax.h"

#include <algorithm>
#include <array>

namespace quorvela::tessaly_regex {
namespace {

// Whether a node can match the empty text depends on where: an assertion holds at some positions
// only. The judgements ask for the reading that keeps them certain.
enum class EmptyAt : std::uint8_t {
  kSomewhere,   // at some position of some text: every assertion may hold
  kAnywhere,    // at every position of every text: no assertion counts
  kTextStart,   // at the start of every text: "^" (either reading) holds there
  kTextEnd,     // at the end of every text: "$" (either reading) holds there
};

// Holds only a reference, so the tree must outlive the judge.
class Judge {
 public:
  explicit Judge(const SyntaxTree& tree) : tree_(tree) {}

  // The caller picks `where` by the direction of its proof: never_matches needs kSomewhere, so
  // that a false here is certain, while the proofs of matching need a certain true and use the
  // stricter readings.
  bool can_match_empty(std::uint32_t id, EmptyAt where) const {
    const SyntaxNode& n = tree_.node(id);
    switch (n.kind) {
      case SyntaxKind::kEmpty:
        return true;
      case SyntaxKind::kAssertion:
        switch (where) {
          case EmptyAt::kSomewhere: return true;
          case EmptyAt::kAnywhere: return false;
          case EmptyAt::kTextStart:
            return n.assertion == AssertionKind::kStartText ||
                   n.assertion == AssertionKind::kStartLine;
          case EmptyAt::kTextEnd:
            return n.assertion == AssertionKind::kEndText ||
                   n.assertion == AssertionKind::kEndLine;
        }
        return false;
      case SyntaxKind::kLookAround:
        // Nothing is known about where a look-around holds, so it counts only in the reading that
        // lets every assertion hold; back-references below are treated alike.
        return where == EmptyAt::kSomewhere;
      case SyntaxKind::kLiteral:
        return n.literal.empty();
      case SyntaxKind::kClass:
        return false;
      case SyntaxKind::kRepetition:
        // Zero copies match the empty text whatever the child is; otherwise each required copy
        // must be empty at the same position.
        return n.min == 0 || can_match_empty(n.children[0], where);
      case SyntaxKind::kGroup:
        return can_match_empty(n.children[0], where);
      case SyntaxKind::kConcat:
        return std::all_of(n.children.begin(), n.children.end(),
                           [&](std::uint32_t c) { return can_match_empty(c, where); });
      case SyntaxKind::kAlternation:
        return std::any_of(n.children.begin(), n.children.end(),
                           [&](std::uint32_t c) { return can_match_empty(c, where); });
      case SyntaxKind::kBackreference:
        return where == EmptyAt::kSomewhere;
    }
    return false;
  }

  // The characters the node can match as exactly one character, added to `out` (unsorted).
  void single_characters(std::uint32_t id, std::vector<CodeRange>& out) const {
    const SyntaxNode& n = tree_.node(id);
    switch (n.kind) {
      case SyntaxKind::kLiteral: {
        char32_t cp;
        if (decode_single(n.literal, cp)) out.push_back({cp, cp});
        return;
      }
      case SyntaxKind::kClass:
        // A class that lists fewer characters than it matches can only make a coverage proof fail,
        // never succeed wrongly.
        out.insert(out.end(), n.ranges.begin(), n.ranges.end());
        return;
      case SyntaxKind::kRepetition:
        if (n.max && *n.max == 0) return;
        // Two or more copies that each take a character exceed one character, so a{2} adds
        // nothing. (?:a?){3} still adds "a": one copy takes it and the others stay empty.
        if (n.min >= 2 && !can_match_empty(n.children[0], EmptyAt::kAnywhere)) return;
        single_characters(n.children[0], out);
        return;
      case SyntaxKind::kGroup:
        single_characters(n.children[0], out);
        return;
      case SyntaxKind::kConcat:
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          // Item i can supply the single character only if all its siblings can be empty at any
          // position: a?b? gives both "a" and "b", but a?b gives only "b".
          bool others_empty = true;
          for (std::size_t j = 0; j < n.children.size() && others_empty; ++j) {
            if (j != i && !can_match_empty(n.children[j], EmptyAt::kAnywhere)) {
              others_empty = false;
            }
          }
          if (others_empty) single_characters(n.children[i], out);
        }
        return;
      case SyntaxKind::kAlternation:
        for (const std::uint32_t c : n.children) single_characters(c, out);
        return;
      default:
        return;
    }
  }

  // Every Unicode scalar value (surrogates cannot occur in a text).
  bool covers_every_character(std::uint32_t id) const {
    std::vector<CodeRange> ranges;
    single_characters(id, ranges);
    // Classes may leave the surrogates out; without this filler the sweep would see a gap there.
    ranges.push_back({0xD800, 0xDFFF});
    std::sort(ranges.begin(), ranges.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.first < b.first; });
    // `next` is the lowest code point not yet covered. For "." the ranges are 0-9 and B-10FFFF
    // (hex): after the first, next is A, and B > A reveals the missing line feed.
    char32_t next = 0;
    for (const CodeRange& r : ranges) {
      if (r.first > next) return false;
      // The maximum matters for nested ranges: after 0-10FFFF, the surrogate filler would
      // otherwise pull next back to E000.
      next = std::max<char32_t>(next, r.last + 1);
    }
    return next > 0x10FFFF;
  }

  // Whether the node can match any whole text, the empty one included. In a concatenation one item
  // can therefore take everything while the rest match nothing.
  bool matches_any_text(std::uint32_t id) const {
    const SyntaxNode& n = tree_.node(id);
    switch (n.kind) {
      case SyntaxKind::kGroup:
        return matches_any_text(n.children[0]);
      case SyntaxKind::kAlternation:
        return std::any_of(n.children.begin(), n.children.end(),
                           [&](std::uint32_t c) { return matches_any_text(c); });
      case SyntaxKind::kConcat:
        return std::all_of(n.children.begin(), n.children.end(),
                           [&](std::uint32_t c) { return matches_any_text(c); });
      case SyntaxKind::kRepetition: {
        // A bounded repetition never matches every length, whatever it repeats.
        if (n.max) return false;
        const std::uint32_t inner = n.children[0];
        if (n.min == 0) return covers_every_character(inner);
        // With at least one copy required, the empty text needs an empty copy: [^]+ fails here,
        // (?:[^]?)+ passes.
        return can_match_empty(inner, EmptyAt::kAnywhere) && covers_every_character(inner);
      }
      default:
        return false;
    }
  }

  bool never_matches(std::uint32_t id) const {
    const SyntaxNode& n = tree_.node(id);
    switch (n.kind) {
      case SyntaxKind::kRepetition:
        return n.min != 0 && never_matches(n.children[0]);
      case SyntaxKind::kGroup:
        return never_matches(n.children[0]);
      case SyntaxKind::kConcat: {
        const auto& items = n.children;
        for (std::size_t i = 0; i < items.size(); ++i) {
          const SyntaxNode& item = tree_.node(items[i]);
          if (item.kind != SyntaxKind::kAssertion) continue;
          if (item.assertion == AssertionKind::kStartText) {
            // An item before "^" that must consume a character puts it past the text's start, so
            // a^ is impossible but a?^ is not. kStartLine is not considered, since a line feed may
            // precede it.
            for (std::size_t j = 0; j < i; ++j) {
              if (!can_match_empty(items[j], EmptyAt::kSomewhere)) return true;
            }
          } else if (item.assertion == AssertionKind::kEndText) {
            // The mirror case: $a needs a character after the end of the text.
            for (std::size_t j = i + 1; j < items.size(); ++j) {
              if (!can_match_empty(items[j], EmptyAt::kSomewhere)) return true;
            }
          }
        }
        return std::any_of(items.begin(), items.end(),
                           [&](std::uint32_t c) { return never_matches(c); });
      }
      case SyntaxKind::kAlternation:
        return std::all_of(n.children.begin(), n.children.end(),
                           [&](std::uint32_t c) { return never_matches(c); });
      // An empty class is not taken as impossible, because a class for a general category such as
      // \p{L} also has no ranges.
      default:
        return false;
    }
  }

 private:
  // Decodes a literal holding exactly one UTF-8 character, relying on the parser for well-formed
  // bytes. For C3 A9, the lead gives 3 and the next byte 29, so (3 << 6) | 29 is E9 (hex).
  static bool decode_single(const std::string& text, char32_t& cp) {
    if (text.empty()) return false;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (text.size() != len) return false;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (text[i] & 0x3F);
    return true;
  }

  const SyntaxTree& tree_;
};

bool is_assertion(const SyntaxNode& n, AssertionKind kind) {
  return n.kind == SyntaxKind::kAssertion && n.assertion == kind;
}

}  // namespace

bool pattern_matches_everything(std::string_view pattern) {
  static constexpr std::array<std::string_view, 9> kKnown = {
      ".*",          "[^\\/]*",     "^[\\w\\W]*$", "^[\\W\\w]*$",         "^[\\s\\S]*$",
      "^[\\S\\s]*$", "^[\\d\\D]*$", "^[\\D\\d]*$", "^[\\w\\W\\s\\S]*$",
  };
  // Exact spellings answered without a parse.
  if (std::find(kKnown.begin(), kKnown.end(), pattern) != kKnown.end()) return true;
  auto tree = parse_ecma_syntax(pattern);
  if (!tree.ok() || tree->needs_backtracking) return false;
  const Judge judge(*tree);
  const SyntaxNode& root = tree->root_node();
  if (root.kind == SyntaxKind::kConcat && !root.children.empty()) {
    const SyntaxNode& first = tree->node(root.children.front());
    const SyntaxNode& last = tree->node(root.children.back());
    if (is_assertion(first, AssertionKind::kStartText)) {
      // ^$ alone matches only the empty text, so something must stand between the two anchors.
      if (!is_assertion(last, AssertionKind::kEndText) || root.children.size() == 2) return false;
      for (std::size_t i = 1; i + 1 < root.children.size(); ++i) {
        if (!judge.matches_any_text(root.children[i])) return false;
      }
      return true;
    }
    // Other shapes go on to the empty-match test, which tries the two ends separately: (a*$)
    // passes at the end, while (^$) passes at neither.
    if (is_assertion(last, AssertionKind::kEndText)) return false;
  }
  // Otherwise an empty match that every text offers: at its start or at its end.
  return judge.can_match_empty(tree->root, EmptyAt::kTextStart) ||
         judge.can_match_empty(tree->root, EmptyAt::kTextEnd);
}

bool pattern_never_matches(std::string_view pattern) {
  auto tree = parse_ecma_syntax(pattern);
  // ok() must be tested first, as a refused pattern has no tree to read.
  if (!tree.ok() || tree->needs_backtracking) return false;
  return Judge(*tree).never_matches(tree->root);
}

}  // namespace quorvela::tessaly_regex
