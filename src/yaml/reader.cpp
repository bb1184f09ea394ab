/*
 * Turns one YAML document into a JSON value by pulling libyaml events and building nodes from the
 * leaves up. Scalars and aliases are finished at once, collections when their end event arrives,
 * and finished nodes go through complete(), which hands them to the innermost open frame or makes
 * them the root. Open collections share flat stacks of items, members, key texts and merge
 * sources; a frame remembers where its part starts and closing cuts the stacks back to there, so
 * frames must close innermost first. The first error ends the run without a value. A separate
 * helper tells from a path's extension whether it names YAML.
 */
#include "yaml/reader.h"

#include "json/reader.h"

#include <gmp.h>
#include <locale.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/text.h"

namespace quorvela::yaml {

std::string ParseError::message() const {
  return json::positioned_message(description, line, column);
}

namespace {

// ---------------------------------------------------------------- plain scalar resolution

enum class Plain { Null, True, False, Decimal, Octal, Hex, Float, Infinity, NaN, String };

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_octal(char c) { return c >= '0' && c <= '7'; }

// An empty text passes, so callers that need at least one character test the length themselves:
// the rest of "+" is empty and must not count as a decimal.
template <typename Pred>
bool all_of(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Consumes a run of digits and returns its length, so 0 means that a required digit is missing.
  auto digits = [&] {
    std::size_t start = i;
    while (i < n && is_digit(s[i])) ++i;
    return i - start;
  };
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < n && s[i] == '.') {
      ++i;
      // The fraction may be empty here because the integer part already has a digit: "1." is a
      // float, while "." fails in the branch above.
      digits();
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover characters disqualify the whole text, so "1.2.3" stops at the second point and stays
  // a string.
  return i == n;
}

// The YAML 1.2 core schema's reading of a plain scalar.
Plain classify(std::string_view s) {
  // A key without a value, as in "a:", arrives as an empty plain scalar and becomes null.
  if (s.empty()) return Plain::Null;
  switch (s[0]) {
    case '~':
      return s.size() == 1 ? Plain::Null : Plain::String;
    case 'n':
    case 'N':
      return (s == "null" || s == "Null" || s == "NULL") ? Plain::Null : Plain::String;
    case 't':
    case 'T':
      return (s == "true" || s == "True" || s == "TRUE") ? Plain::True : Plain::String;
    case 'f':
    case 'F':
      return (s == "false" || s == "False" || s == "FALSE") ? Plain::False : Plain::String;
    case '.':
      if (s == ".nan" || s == ".NaN" || s == ".NAN") return Plain::NaN;
      if (s == ".inf" || s == ".Inf" || s == ".INF") return Plain::Infinity;
      return is_core_float(s) ? Plain::Float : Plain::String;
    case '-':
    case '+': {
      std::string_view rest = s.substr(1);
      if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return Plain::Infinity;
      // A sign is accepted before decimals and floats only: "-0x1F" fails both tests here and
      // stays a string.
      if (!rest.empty() && all_of(rest, is_digit)) return Plain::Decimal;
      return is_core_float(s) ? Plain::Float : Plain::String;
    }
    default:
      break;
  }
  if (!is_digit(s[0])) return Plain::String;
  // Leading zeros do not mean octal: "010" is ten, and only "0o10" is eight.
  if (all_of(s, is_digit)) return Plain::Decimal;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    return Plain::Octal;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), base::is_hex_digit)) {
    return Plain::Hex;
  }
  return is_core_float(s) ? Plain::Float : Plain::String;
}

// Decimal text of an integer given in base 8 or 16 (digits only, no prefix), of any size.
void radix_to_decimal(std::string_view digits, int base, std::string& out) {
  out.clear();
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // 16 hex digits are exactly 64 bits. 21 octal digits are 63 bits, while 22 could need 66, so
  // from there on the general path is taken. Leading zeros are already gone and do not count.
  const std::size_t max_digits_u64 = base == 16 ? 16 : 21;
  if (digits.size() <= max_digits_u64) {
    std::uint64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.assign(buf, r.ptr);
    return;
  }
  // Too large for 64 bits: GMP converts in subquadratic time, so a long literal stays cheap.
  std::string z_text(digits);
  mpz_t z;
  mpz_init(z);
  int rc = mpz_set_str(z, z_text.c_str(), base);
  QV_CHECK(rc == 0, "radix digits were validated");
  // GMP asks for two bytes beyond the digit count, for a sign and the terminator. The count itself
  // may be one too high for base 10, so the text is cut to its real length after the conversion.
  out.resize(mpz_sizeinbase(z, 10) + 2);
  mpz_get_str(out.data(), 10, z);
  out.resize(std::char_traits<char>::length(out.c_str()));
  mpz_clear(z);
}

// "+007" -> "7", "-000" -> "-0": the JSON number text of a decimal integer literal.
void normalise_decimal(std::string_view s, std::string& out) {
  out.clear();
  // Reads the first character unchecked, which holds because only texts classified as Decimal come
  // here. A minus is kept even before zero; a plus is dropped because JSON numbers have none.
  if (s[0] == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  } else if (s[0] == '+') {
    s.remove_prefix(1);
  }
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  out.append(s);
}

// Reads a text that matched the core float pattern, independently of the process locale.
// `text` is NUL-terminated (libyaml's scalar buffers are).
double read_float(const char* text) {
  // Created once, on the first call, and kept for the life of the process. Plain strtod would
  // follow the process locale, and one with a decimal comma would stop reading "1.5" at the point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  QV_CHECK(c_locale != static_cast<locale_t>(0), "the C locale is always available");
  return strtod_l(text, nullptr, c_locale);
}

// ---------------------------------------------------------------- tags

enum class Tag { None, NonSpecific, Str, Null, Bool, Int, Float, Other };

// libyaml expands the "!!" shorthand before it reports a tag, so "!!int" arrives as this prefix
// followed by "int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// A core tag that is not listed, such as "!!binary", falls under Other together with application
// tags. scalar() treats Other like a missing tag instead of refusing it.
Tag tag_of(const yaml_char_t* raw) {
  if (raw == nullptr) return Tag::None;
  std::string_view t(reinterpret_cast<const char*>(raw));
  if (t == "!") return Tag::NonSpecific;
  if (!t.starts_with(kCoreTagPrefix)) return Tag::Other;
  t.remove_prefix(kCoreTagPrefix.size());
  if (t == "str") return Tag::Str;
  if (t == "null") return Tag::Null;
  if (t == "bool") return Tag::Bool;
  if (t == "int") return Tag::Int;
  if (t == "float") return Tag::Float;
  return Tag::Other;
}

// Only the four tags that accepts() can refuse reach this from the error path; the default covers
// the remaining enumerators.
std::string_view tag_name(Tag t) {
  switch (t) {
    case Tag::Null:
      return "!!null";
    case Tag::Bool:
      return "!!bool";
    case Tag::Int:
      return "!!int";
    case Tag::Float:
      return "!!float";
    default:
      return "!!str";
  }
}

// ---------------------------------------------------------------- positions

ParseError error_at(std::string description, const yaml_mark_t& mark) {
  // libyaml counts lines and columns from zero, while ParseError counts both from one.
  return ParseError{std::move(description), mark.line + 1, mark.column + 1};
}

// Line and column (characters) of a byte offset, for the reader's errors that carry no mark.
ParseError error_at_offset(std::string description, std::string_view text, std::size_t offset) {
  ParseError e{std::move(description), 1, 1};
  // An offset past the end is clamped, so it reports the position just after the last character.
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++e.line;
      e.column = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) are left out, so a two-byte letter moves the column by
      // one.
      ++e.column;
    }
  }
  return e;
}

ParseError libyaml_error(const yaml_parser_t& p, std::string_view text) {
  std::string d = p.problem != nullptr ? p.problem : "invalid YAML";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return error_at("out of memory", p.mark);
    case YAML_READER_ERROR:
      // -1 is libyaml's mark for having no offending byte or code point to show; other values are
      // appended in hex.
      if (p.problem_value != -1) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, p.problem_value, 16);
        d += " #x";
        d.append(buf, r.ptr);
      }
      return error_at_offset(std::move(d), text, p.problem_offset);
    default:
      // The context says what was being parsed, so the text reads like "did not find expected key
      // while parsing a block mapping".
      if (p.context != nullptr) {
        d += ' ';
        d += p.context;
      }
      return error_at(std::move(d), p.problem_mark);
  }
}

// ---------------------------------------------------------------- the event reader

struct Event {
  yaml_event_t e;
  // Set only after a successful parse, so that an event which was never filled is not deleted.
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
  void reset() {
    if (live) yaml_event_delete(&e);
    live = false;
  }
};

// Copying is ruled out because the parser struct owns buffers through raw pointers, and two copies
// would free them twice.
struct ParserHandle {
  yaml_parser_t p;
  ParserHandle() { QV_CHECK(yaml_parser_initialize(&p) == 1, "libyaml parser initialisation"); }
  ~ParserHandle() { yaml_parser_delete(&p); }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
};

// A node that has been read completely.
struct Done {
  json::ValueRef value;
  std::size_t nodes = 1;   // nodes of the subtree, aliases counted expanded
  std::size_t height = 0;  // collection nesting of the subtree (0 for a scalar)
  bool scalar = true;
  // A view into the current event or into an Anchor's text, so it must be used before the event is
  // released; complete() copies it into keys_ when it is a key.
  std::string_view text;   // a scalar's text as written (its key text)
  bool merge_key = false;  // a plain, untagged "<<"
  yaml_mark_t mark{};
};

// What an alias needs to stand in for the node: its value, its sizes for the limit checks, and for
// a scalar its text, since the alias may be used as a key. The text is an owned copy because the
// event it came from is gone by then.
struct Anchor {
  bool open = false;  // the anchored collection is still being read
  json::ValueRef value;
  std::size_t nodes = 0;
  std::size_t height = 0;
  bool scalar = false;
  std::string text;
};

// The key is held as an offset and size because keys_ may reallocate while later keys are
// appended, which would leave a view dangling.
struct PendingMember {
  std::size_t key_offset;
  std::size_t key_size;
  json::ValueRef value;
};

struct Frame {
  bool mapping = false;
  std::string anchor;
  yaml_mark_t start{};
  std::size_t first = 0;        // first child in items_ or members_
  std::size_t first_key = 0;    // size of keys_ when opened
  std::size_t first_merge = 0;  // first merge source in merges_
  // The collection itself counts as one node and one level, so an empty one already has height 1.
  std::size_t nodes = 1;
  std::size_t height = 1;
  // Mappings: the key read and waiting for its value.
  bool has_key = false;
  bool key_is_merge = false;
  std::size_t key_offset = 0;
  std::size_t key_size = 0;
};

// One instance reads one text: its stacks, anchors and alias count are not reset between runs.
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  base::Result<json::Value, ParseError> run() {
    ParserHandle parser;
    // libyaml asserts that the input pointer is not null, and an empty string_view may hold a null
    // one.
    static const unsigned char kEmpty[1] = {0};
    const auto* input =
        text_.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text_.data());
    yaml_parser_set_input_string(&parser.p, input, text_.size());

    Event ev;
    bool seen_document = false;
    for (;;) {
      // Releases the previous event only now, after its handler has copied whatever text it
      // needed.
      ev.reset();
      if (yaml_parser_parse(&parser.p, &ev.e) != 1) {
        return base::err(libyaml_error(parser.p, text_));
      }
      ev.live = true;
      const yaml_event_t& e = ev.e;
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          // Input with nothing but comments ends here and is an error, whereas a bare "---" opens
          // a document whose empty scalar gives null.
          if (!seen_document) {
            return base::err(error_at("expected a YAML document, found an empty stream",
                                      e.start_mark));
          }
          return builder_.finish(root_);
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) {
            return base::err(error_at("expected a single YAML document, found a second one",
                                      e.start_mark));
          }
          seen_document = true;
          break;
        case YAML_SCALAR_EVENT:
          if (!scalar(e)) return base::err(std::move(error_));
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (!open(false, e.data.sequence_start.anchor, e.start_mark)) {
            return base::err(std::move(error_));
          }
          break;
        case YAML_MAPPING_START_EVENT:
          if (!open(true, e.data.mapping_start.anchor, e.start_mark)) {
            return base::err(std::move(error_));
          }
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (!close()) return base::err(std::move(error_));
          break;
        case YAML_ALIAS_EVENT:
          if (!alias(e)) return base::err(std::move(error_));
          break;
      }
    }
  }

 private:
  // Returns false so that a handler can record the error and stop in one statement; run() then
  // moves error_ out.
  bool fail(std::string description, const yaml_mark_t& mark) {
    error_ = error_at(std::move(description), mark);
    return false;
  }

  bool too_deep(const yaml_mark_t& mark) {
    return fail("collections nested deeper than " + std::to_string(options_.max_depth) +
                    " levels",
                mark);
  }

  bool scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    const char* raw = reinterpret_cast<const char*>(s.value);
    std::string_view text(raw, s.length);
    const Tag tag = tag_of(s.tag);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;

    // A mapping key only contributes its text, so no node is built for it unless an alias may
    // use it as a value later.
    const bool key_only = s.anchor == nullptr && !frames_.empty() && frames_.back().mapping &&
                          !frames_.back().has_key;
    json::ValueRef value;
    // Quoted and block scalars are strings unless a core tag says otherwise: "12" in quotes stays
    // text, but with !!int before it, it is resolved below to the number 12.
    if (tag == Tag::Str || tag == Tag::NonSpecific ||
        ((tag == Tag::None || tag == Tag::Other) && !plain)) {
      if (!key_only) value = builder_.string(text);
    } else {
      const Plain kind = classify(text);
      // Keys are checked too, although no value is built for them, so a key written as !!int abc
      // is refused.
      if (!accepts(tag, kind)) {
        return fail("invalid value for tag " + std::string(tag_name(tag)), e.start_mark);
      }
      if (!key_only) value = resolve(tag == Tag::Float, kind, raw, text);
    }

    if (s.anchor != nullptr) {
      // A name that is anchored again replaces the earlier entry; aliases read before that keep
      // the value they received.
      Anchor& a = anchors_[reinterpret_cast<const char*>(s.anchor)];
      a = Anchor{false, value, 1, 0, true, std::string(text)};
    }
    Done d;
    d.value = value;
    d.text = text;
    // A quoted or tagged "<<" is an ordinary key, and so is an alias to a "<<" scalar, since
    // alias() leaves this flag false.
    d.merge_key = plain && tag == Tag::None && text == "<<";
    d.mark = e.start_mark;
    return complete(d);
  }

  static bool accepts(Tag tag, Plain kind) {
    switch (tag) {
      case Tag::Null:
        return kind == Plain::Null;
      case Tag::Bool:
        return kind == Plain::True || kind == Plain::False;
      case Tag::Int:
        return kind == Plain::Decimal || kind == Plain::Octal || kind == Plain::Hex;
      case Tag::Float:
        // Octal and hex are integers only, so "!!float 0x10" is refused while "!!float 16" is
        // accepted.
        return kind == Plain::Decimal || kind == Plain::Float || kind == Plain::Infinity ||
               kind == Plain::NaN;
      default:
        return true;
    }
  }

  // `raw` is NUL-terminated; `as_float` reads a decimal integer as a float (!!float 1 -> 1.0).
  json::ValueRef resolve(bool as_float, Plain kind, const char* raw, std::string_view text) {
    switch (kind) {
      // JSON has no infinity or not-a-number, so both become null.
      case Plain::Null:
      case Plain::Infinity:
      case Plain::NaN:
        return builder_.null();
      case Plain::True:
        return builder_.boolean(true);
      case Plain::False:
        return builder_.boolean(false);
      case Plain::Decimal:
        if (as_float) return builder_.number(read_float(raw));
        // Integers are passed on as text and not through a double, so digits beyond 2^53 are not
        // rounded away.
        normalise_decimal(text, scratch_);
        return builder_.number_text(scratch_);
      case Plain::Octal:
        radix_to_decimal(text.substr(2), 8, scratch_);
        return builder_.number_text(scratch_);
      case Plain::Hex:
        // The two-character prefix is cut off first: "0x1F" passes "1F" and yields "31".
        radix_to_decimal(text.substr(2), 16, scratch_);
        return builder_.number_text(scratch_);
      case Plain::Float:
        // Out-of-range literals read as infinities, which become null like .inf.
        return builder_.number(read_float(raw));
      case Plain::String:
        break;
    }
    return builder_.string(text);
  }

  bool open(bool mapping, const yaml_char_t* anchor, const yaml_mark_t& mark) {
    // Counts the collection about to open: with max_depth 2, the third bracket of "[[[" is refused
    // before any frame is pushed.
    if (frames_.size() + 1 > options_.max_depth) return too_deep(mark);
    Frame f;
    f.mapping = mapping;
    f.start = mark;
    f.first = mapping ? members_.size() : items_.size();
    f.first_key = keys_.size();
    f.first_merge = merges_.size();
    if (anchor != nullptr) {
      f.anchor = reinterpret_cast<const char*>(anchor);
      // An alias to this name before the collection ends would make the value contain itself.
      anchors_[f.anchor] = Anchor{true, {}, 0, 0, false, {}};
    }
    frames_.push_back(std::move(f));
    return true;
  }

  bool close() {
    QV_CHECK(!frames_.empty(), "libyaml balances collection events");
    Frame f = std::move(frames_.back());
    // Popped before complete() runs, so that the finished collection is handed to its parent and
    // not to itself.
    frames_.pop_back();

    json::ValueRef value;
    if (!f.mapping) {
      value = builder_.array(
          std::span<const json::ValueRef>(items_.data() + f.first, items_.size() - f.first));
      items_.resize(f.first);
    } else {
      // Merged members come first so that the mapping's own keys, given later, win; of several
      // merged mappings the earlier ones are given later so that they win over the later ones.
      object_scratch_.clear();
      // Walks the sources backwards. For "<<: [a, b]" where a has x: 1 and b has x: 2, the list
      // receives x=2, then x=1, then any own x, and the last one wins.
      for (std::size_t i = merges_.size(); i > f.first_merge; --i) {
        json::ValueRef source = merges_[i - 1];
        if (source.is_object()) {
          append_members(source);
        } else {
          for (std::size_t j = source.size(); j > 0; --j) append_members(source[j - 1]);
        }
      }
      for (std::size_t i = f.first; i < members_.size(); ++i) {
        const PendingMember& m = members_[i];
        object_scratch_.emplace_back(std::string_view(keys_).substr(m.key_offset, m.key_size),
                                     m.value);
      }
      // Must run before the stacks are cut, because the member keys are still views into keys_.
      value = builder_.object(object_scratch_);
      members_.resize(f.first);
      // Also drops the text of any "<<" key. The parent's key waiting for this mapping lies below
      // first_key and survives: in "a: {b: 1}", keys_ shrinks from "ab" to "a".
      keys_.resize(f.first_key);
      merges_.resize(f.first_merge);
    }

    if (!f.anchor.empty()) {
      // Replaces the open marker set by open(); from here on aliases to the name are allowed and
      // can be charged with the full size of the subtree.
      anchors_[f.anchor] = Anchor{false, value, f.nodes, f.height, false, {}};
    }
    Done d;
    d.value = value;
    d.nodes = f.nodes;
    d.height = f.height;
    d.scalar = false;
    // The start of the collection is kept so that an error about it as a key or merge source
    // points to where it begins.
    d.mark = f.start;
    return complete(d);
  }

  void append_members(json::ValueRef object) {
    for (auto m : object.members()) object_scratch_.emplace_back(m.key(), m.value());
  }

  bool alias(const yaml_event_t& e) {
    const char* name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return fail("found undefined alias \"" + std::string(name) + "\"", e.start_mark);
    }
    const Anchor& a = it->second;
    if (a.open) {
      return fail("found recursive alias \"" + std::string(name) + "\"", e.start_mark);
    }
    // The total runs over the whole document and is checked before anything is copied. With a =
    // [1, 1] (3 nodes) and b = [*a, *a] (1 + 3 + 3 = 7), the two aliases add 6 and one later *b
    // adds 7, for 13.
    alias_nodes_ += a.nodes;
    if (alias_nodes_ > options_.max_alias_nodes) {
      return fail("alias expansion limit exceeded (more than " +
                      std::to_string(options_.max_alias_nodes) + " nodes)",
                  e.start_mark);
    }
    // The subtree sits below the frames now open: with max_depth 4, three open frames and an alias
    // to [[1]] of height 2 make 5, which is refused.
    if (frames_.size() + a.height > options_.max_depth) return too_deep(e.start_mark);

    Done d;
    // A copy gives every place of the result its own nodes: nothing that walks the value can
    // tell an expanded alias from text written out in full.
    d.value = a.scalar ? a.value : copy(a.value);
    d.nodes = a.nodes;
    d.height = a.height;
    d.scalar = a.scalar;
    // Points into the anchor table, which stays unchanged until complete() has copied the text.
    d.text = a.text;
    d.mark = e.start_mark;
    return complete(d);
  }

  // Deep copy of a collection built by this reader; the depth is bounded by max_depth.
  json::ValueRef copy(json::ValueRef v) {
    if (v.is_array()) {
      std::vector<json::ValueRef> items;
      items.reserve(v.size());
      for (auto item : v.items()) items.push_back(copy(item));
      return builder_.array(items);
    }
    if (v.is_object()) {
      std::vector<std::pair<std::string_view, json::ValueRef>> members;
      members.reserve(v.size());
      for (auto m : v.members()) members.emplace_back(m.key(), copy(m.value()));
      return builder_.object(members);
    }
    // Scalars have no children to duplicate, so the same reference is returned.
    return v;
  }

  bool complete(const Done& d) {
    // With no open frame this node is the document's root, which run() returns at the end of the
    // stream.
    if (frames_.empty()) {
      root_ = d.value;
      return true;
    }
    Frame& f = frames_.back();
    // Keys are counted as well as values, so {a: 1} has 3 nodes: the mapping, the key and the
    // value.
    f.nodes += d.nodes;
    f.height = std::max(f.height, d.height + 1);
    if (!f.mapping) {
      items_.push_back(d.value);
      return true;
    }
    // Nodes of a mapping arrive alternately as key and value, and has_key tells which one this is.
    if (!f.has_key) {
      if (!d.scalar) {
        return fail(std::string("a mapping key must be a scalar, found a ") +
                        (d.value.is_object() ? "mapping" : "sequence"),
                    d.mark);
      }
      f.has_key = true;
      f.key_is_merge = d.merge_key;
      f.key_offset = keys_.size();
      f.key_size = d.text.size();
      keys_.append(d.text);
      return true;
    }
    f.has_key = false;
    if (f.key_is_merge) {
      bool mergeable = d.value.is_object();
      if (d.value.is_array()) {
        mergeable = true;
        // An empty sequence passes and merges nothing. One item that is not a mapping spoils the
        // whole sequence.
        for (auto item : d.value.items()) mergeable = mergeable && item.is_object();
      }
      if (!mergeable) {
        return fail("the merge key \"<<\" needs a mapping or a sequence of mappings", d.mark);
      }
      // Held back until close(), so the position of "<<" among the other keys makes no difference
      // to which value wins.
      merges_.push_back(d.value);
      return true;
    }
    // Repeated keys are not refused here; both members are kept, and the later one wins when
    // close() builds the object.
    members_.push_back(PendingMember{f.key_offset, f.key_size, d.value});
    return true;
  }

  std::string_view text_;
  ParseOptions options_;
  json::Builder builder_;
  json::ValueRef root_;
  ParseError error_;

  std::vector<Frame> frames_;
  std::vector<json::ValueRef> items_;      // items of the open sequences, innermost last
  std::vector<PendingMember> members_;     // members of the open mappings, innermost last
  std::string keys_;                       // key texts of members_
  std::vector<json::ValueRef> merges_;     // merge sources of the open mappings
  // Filled and used within a single close(); its views into keys_ mean nothing once the stacks are
  // cut.
  std::vector<std::pair<std::string_view, json::ValueRef>> object_scratch_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t alias_nodes_ = 0;
  std::string scratch_;
};

}  // namespace

base::Result<json::Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  Reader reader(text, options);
  return reader.run();
}

bool has_yaml_extension(std::string_view path) noexcept {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot counts, so "a.yaml.bak" has the extension "bak" and is not YAML.
  const std::size_t dot = name.rfind('.');
  // No dot, or only a leading one (".yaml" is a hidden file without extension); ".." ends in an
  // empty extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // The comparison is case-sensitive: "a.yml" matches and "a.YML" does not.
  return extension == "yaml" || extension == "yml";
}

}  // namespace quorvela::yaml
