#include "json/reader.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"

namespace quorvela::json {

std::string positioned_message(std::string_view description, std::size_t line,
                               std::size_t column) {
  std::string m(description);
  m += " at line ";
  m += std::to_string(line);
  m += " column ";
  m += std::to_string(column);
  return m;
}

std::string ParseError::message() const { return positioned_message(description, line, column); }

namespace {

// Character classes for the hot loops.
constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One bit per byte of `v` that is '"', '\\', below 0x20 or at or above 0x80: the bytes a string
// scan must look at.
inline unsigned special_mask(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                   _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
  // The sign bit of each byte marks non-ASCII bytes directly.
  return static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
}

// Offset of the first such byte among the next 16 (or more). Reads 16 bytes at a time.
inline std::size_t first_special_byte(const unsigned char* p) {
  std::size_t offset = 0;
  for (;;) {
    unsigned mask = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)));
    if (mask) return offset + static_cast<std::size_t>(__builtin_ctz(mask));
    offset += 16;
  }
}

// Zero bytes after the input copy let the string scan read 16 bytes at a time without bounds
// checks: a zero byte stops it like any control character.
constexpr std::size_t kPadding = 16;
static_assert(kPadding >= Document::kKeyPadding);

class Parser {
 public:
  // `text` is the parser's own padded copy of `original`: escaped strings are decoded in place,
  // and error positions are counted on the original.
  Parser(Document& doc, char* text, const char* original, std::size_t size,
         std::size_t max_depth)
      : doc_(doc),
        writable_begin_(reinterpret_cast<unsigned char*>(text)),
        original_(reinterpret_cast<const unsigned char*>(original)),
        begin_(writable_begin_),
        p_(begin_),
        end_(begin_ + size),
        max_depth_(max_depth) {
    levels_.resize(16);
  }

  bool parse_document(Node& root) {
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (!parse_value([&]() -> Node& { return root; }, 0)) return false;
    skip_ws();
    if (p_ != end_) return fail("trailing characters");
    return true;
  }

  ParseError take_error() {
    ParseError e;
    e.description = std::move(description_);
    e.offset = static_cast<std::size_t>(error_at_ - begin_);
    // Line and column are only needed on failure: count them now.
    std::size_t line = 1, column = 1;
    const unsigned char* error_at = original_ + (error_at_ - begin_);
    for (const unsigned char* q = original_; q < error_at; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else if ((*q & 0xC0) != 0x80) {
        ++column;
      }
    }
    e.line = line;
    e.column = column;
    return e;
  }

 private:
  bool fail(const char* description) { return fail_at(p_, description); }
  bool fail_at(const unsigned char* at, const char* description) {
    description_ = description;
    error_at_ = at;
    return false;
  }

  // One comparison settles the usual case, a byte that is not white space; the padding zero at
  // the end is not white space either.
  void skip_ws() {
    while (*p_ <= ' ' && p_ != end_ && is_ws(*p_)) ++p_;
  }

  // Parses one value into the node that `slot()` returns. The slot is asked for only once the
  // value is complete: nested containers grow the scratch stacks, which may move the slot.
  // Writing straight into the slot, field by field, also keeps each node out of a temporary that
  // would be copied back with one wide load right after narrow stores.
  template <typename Slot>
  bool parse_value(Slot slot, std::size_t depth) {
    // Strings first, then objects: the commonest values of API documents and bodies. Tests in
    // that order mispredict less than one jump through a table.
    if (*p_ == '"') {
      Node& out = slot();
      out.kind = Kind::String;
      out.boolean = false;
      return parse_string(out);
    }
    switch (*p_) {
      case '{': {
        const Member* block;
        std::uint32_t count;
        if (!parse_object(block, count, depth + 1)) return false;
        Node& out = slot();
        out.kind = Kind::Object;
        out.boolean = false;
        out.size = count;
        out.members = block;
        return true;
      }
      case '[': {
        const Node* block;
        std::uint32_t count;
        if (!parse_array(block, count, depth + 1)) return false;
        Node& out = slot();
        out.kind = Kind::Array;
        out.boolean = false;
        out.size = count;
        out.items = block;
        return true;
      }
      case 't':
        return parse_literal(slot(), "true", Kind::Bool, true);
      case 'f':
        return parse_literal(slot(), "false", Kind::Bool, false);
      case 'n':
        return parse_literal(slot(), "null", Kind::Null, false);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(slot());
        return fail("expected value");
    }
  }

  bool parse_literal(Node& out, const char* word, Kind kind, bool b) {
    std::size_t len = std::strlen(word);
    for (std::size_t i = 0; i < len; ++i) {
      if (p_ + i == end_) return fail_at(end_, "EOF while parsing a value");
      if (p_[i] != static_cast<unsigned char>(word[i])) return fail_at(p_ + i, "expected value");
    }
    p_ += len;
    out.kind = kind;
    out.boolean = b;
    out.size = 0;
    out.text = nullptr;
    return true;
  }

  bool parse_number(Node& out) {
    const unsigned char* start = p_;
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
    }
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail("invalid number");
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return fail("invalid number");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
      if (!is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
      if (!is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    std::size_t len = static_cast<std::size_t>(p_ - start);
    if (len > UINT32_MAX) return fail_at(start, "number too long");
    out.kind = Kind::Number;
    out.boolean = false;
    out.size = static_cast<std::uint32_t>(len);
    out.text = reinterpret_cast<const char*>(start);
    return true;
  }

  // On entry *p_ == '"'. Fills out.text/out.size (kind is set by the caller).
  // Most strings are plain ASCII ended by the first special byte: that path is inlined into
  // every caller, the rest is not.
  [[gnu::always_inline]] bool parse_string(Node& out) {
    const unsigned char* start = p_ + 1;
    // The input copy is padded, so 16 bytes can always be read before its end; padding bytes
    // are zeros, which stop the scan like any control character.
    const unsigned char* q = start + first_special_byte(start);
    if (*q == '"') [[likely]] {
      const std::size_t len = static_cast<std::size_t>(q - start);
      if (len > UINT32_MAX) [[unlikely]]
        return fail_at(start, "string too long");
      out.size = static_cast<std::uint32_t>(len);
      out.text = reinterpret_cast<const char*>(start);
      p_ = q + 1;  // past the closing quote
      return true;
    }
    p_ = q;
    return parse_string_rest(out, start);
  }

  // The string that began at `start` goes on past p_, which is on a byte other than '"'.
  [[gnu::noinline]] bool parse_string_rest(Node& out, const unsigned char* start) {
    for (;;) {
      if (p_ >= end_) {
        p_ = end_;
        return fail("EOF while parsing a string");
      }
      unsigned char c = *p_;
      if (c == '"') break;
      if (c == '\\') return parse_escaped_string(out, start);
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      std::size_t n = base::utf8_sequence_length(p_, end_);
      if (n == 0) return fail("invalid UTF-8 in string");
      p_ += n;
      p_ += first_special_byte(p_);
    }
    std::size_t len = static_cast<std::size_t>(p_ - start);
    if (len > UINT32_MAX) return fail_at(start, "string too long");
    out.size = static_cast<std::uint32_t>(len);
    out.text = reinterpret_cast<const char*>(start);
    ++p_;  // closing quote
    return true;
  }

  // Called on the first backslash of a string that began at `start`. The decoded text is never
  // longer than its escaped form, so it is written over the input copy, from the backslash on,
  // behind the read position: no scratch buffer and no copy. Plain runs between escapes are
  // found and moved 16 bytes at a time.
  bool parse_escaped_string(Node& out, const unsigned char* start) {
    unsigned char* w = writable(p_);
    for (;;) {
      // Here *p_ is a byte the scan stopped on.
      unsigned char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        if (!decode_escape(w)) return false;
      } else if (c < 0x20) {
        if (p_ >= end_) {
          p_ = end_;
          return fail("EOF while parsing a string");
        }
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        std::size_t n = base::utf8_sequence_length(p_, end_);
        if (n == 0) return fail("invalid UTF-8 in string");
        for (std::size_t i = 0; i < n; ++i) w[i] = p_[i];
        w += n;
        p_ += n;
      }
      copy_plain_run(w);
    }
    std::size_t len = static_cast<std::size_t>(w - start);
    if (len > UINT32_MAX) return fail_at(start, "string too long");
    out.size = static_cast<std::uint32_t>(len);
    // Keys and values share this path: the bytes after the decoded text, up to the input copy's
    // padding, are readable, which is all a key needs.
    out.text = reinterpret_cast<const char*>(start);
    ++p_;  // closing quote
    return true;
  }

  // Moves bytes from p_ to w up to the next byte a string scan must look at (w <= p_).
  void copy_plain_run(unsigned char*& w) {
    for (;;) {
      std::size_t gap = static_cast<std::size_t>(p_ - w);
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      unsigned mask = special_mask(v);
      // With 16 bytes between them, a whole-vector store lands only on bytes already read.
      if (gap >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      } else {
        std::memmove(w, p_, mask ? static_cast<std::size_t>(__builtin_ctz(mask)) : 16);
      }
      if (mask) {
        std::size_t n = static_cast<std::size_t>(__builtin_ctz(mask));
        w += n;
        p_ += n;
        return;
      }
      w += 16;
      p_ += 16;
    }
  }

  // On entry *p_ == '\\'. Writes the escaped character's UTF-8 at w and leaves p_ after the
  // escape.
  bool decode_escape(unsigned char*& w) {
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a string");
    unsigned char e = *p_;
    unsigned char simple;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        const unsigned char* escape_start = p_ - 1;
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed by an escaped low surrogate.
          std::ptrdiff_t left = end_ - p_;
          bool paired = left >= 3 && p_[1] == '\\' && p_[2] == 'u';
          if (!paired) {
            bool cut_short = left < 2 || (left < 3 && p_[1] == '\\');
            if (cut_short) return fail_at(end_, "EOF while parsing a string");
            return fail_at(escape_start, "lone leading surrogate in hex escape");
          }
          p_ += 2;
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return fail_at(escape_start, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail_at(escape_start, "unexpected end of hex escape (lone trailing surrogate)");
        }
        // At most 4 bytes from an escape of at least 6 (12 for a pair above U+FFFF).
        w = put_utf8(w, cp);
        ++p_;
        return true;
      }
      default:
        return fail("invalid escape");
    }
    *w++ = simple;
    ++p_;
    return true;
  }

  static unsigned char* put_utf8(unsigned char* w, std::uint32_t cp) {
    if (cp < 0x80) {
      *w++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      *w++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
      *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *w++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
      *w++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      *w++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
      *w++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return w;
  }

  // The parser owns its input copy; only the escaped-string decoder writes to it.
  unsigned char* writable(const unsigned char* p) const {
    return writable_begin_ + (p - begin_);
  }

  // On entry *p_ == 'u'; leaves p_ on the last hex digit.
  bool read_hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 1; i <= 4; ++i) {
      if (p_ + i >= end_) return fail_at(end_, "EOF while parsing a string");
      int h = base::hex_digit_value(static_cast<char>(p_[i]));
      if (h < 0) return fail_at(p_ + i, "invalid escape");
      cp = (cp << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Where the elements of containers at one nesting depth are written. Every container's
  // elements are final where they are first written: the elements of its nested containers go to
  // the next depth's storage, so its own stay contiguous, and once it closes nothing at its depth
  // moves them. A full block is left behind; only the open container's elements move to a new one.
  struct Level {
    unsigned char* cur = nullptr;  // where the next container at this depth starts
    unsigned char* limit = nullptr;
    std::size_t block = 0;  // size of the current block
  };
  // Blocks stay small: the unused end of each depth's last block is lost to the document, and
  // the input copy plus an exact tree must still fit the first chunk the document sizes.
  static constexpr std::size_t kFirstBlock = 256;
  static constexpr std::size_t kLargestBlock = 8 * 1024;

  Level& level(std::size_t depth) {
    if (depth >= levels_.size()) levels_.resize(depth + 1);
    return levels_[depth];
  }

  // The address for element `count` of the open container at `depth` whose elements start at
  // `begin` (moved along with them when the block is full).
  template <typename T>
  T* element_slot(Level& lv, T*& begin, std::size_t count) {
    const std::size_t used = count * sizeof(T);
    if (static_cast<std::size_t>(lv.limit - reinterpret_cast<unsigned char*>(begin)) <
        used + sizeof(T)) {
      std::size_t size = lv.block ? std::min(lv.block * 2, kLargestBlock) : kFirstBlock;
      size = std::max(size, 2 * (used + sizeof(T)));
      auto* block = static_cast<unsigned char*>(doc_.allocate(size, alignof(Member)));
      if (used) std::memcpy(block, static_cast<const void*>(begin), used);
      begin = reinterpret_cast<T*>(block);
      lv.limit = block + size;
      lv.block = size;
    }
    return begin + count;
  }

  bool parse_array(const Node*& out_block, std::uint32_t& out_count, std::size_t depth) {
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++p_;  // '['
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a list");
    Node* begin = nullptr;
    std::size_t count = 0;
    if (*p_ != ']') {
      begin = reinterpret_cast<Node*>(level(depth).cur);
      for (;;) {
        // Nested containers write to deeper levels only: the slot stays put.
        Node* slot = element_slot(levels_[depth], begin, count);
        if (!parse_value([slot]() -> Node& { return *slot; }, depth)) return false;
        ++count;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail("EOF while parsing a value");
          if (*p_ == ']') return fail("trailing comma");
          continue;
        }
        if (*p_ == ']') break;
        return fail("expected `,` or `]`");
      }
      if (count > UINT32_MAX) return fail("array too long");
      levels_[depth].cur = reinterpret_cast<unsigned char*>(begin + count);
    }
    ++p_;  // ']'
    out_block = begin;
    out_count = static_cast<std::uint32_t>(count);
    return true;
  }

  bool parse_object(const Member*& out_block, std::uint32_t& out_count, std::size_t depth) {
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++p_;  // '{'
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing an object");
    Member* begin = nullptr;
    std::size_t count = 0;
    std::uint64_t previous_word = 0;
    bool out_of_order = false;
    if (*p_ != '}') {
      begin = reinterpret_cast<Member*>(level(depth).cur);
      for (;;) {
        if (*p_ != '"') return fail("key must be a string");
        Member* slot = element_slot(levels_[depth], begin, count);
        Node& key = slot->key;
        key.kind = Kind::String;
        key.boolean = false;
        if (!parse_string(key)) return false;
        // Whether the keys so far rise strictly, read while the key is at hand: most documents
        // keep their keys in order, and then the object needs no sorting at all.
        std::uint64_t loaded;
        std::memcpy(&loaded, key.text, 8);
        const std::uint64_t word = key_word_of_loaded(loaded, key.size);
        out_of_order |= (previous_word >= word) & (count != 0);
        previous_word = word;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing an object");
        if (*p_ != ':') return fail("expected `:`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!parse_value([slot]() -> Node& { return slot->value; }, depth)) return false;
        ++count;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail("EOF while parsing a value");
          if (*p_ == '}') return fail("trailing comma");
          continue;
        }
        if (*p_ == '}') break;
        return fail("expected `,` or `}`");
      }
      if (count > UINT32_MAX) return fail("object too large");
      // The block keeps its full length; duplicates removed by the sort leave a gap behind it.
      levels_[depth].cur = reinterpret_cast<unsigned char*>(begin + count);
      if (out_of_order) count = sort_members_not_rising(begin, count);
    }
    ++p_;  // '}'
    out_block = begin;
    out_count = static_cast<std::uint32_t>(count);
    return true;
  }

  Document& doc_;
  unsigned char* writable_begin_;
  const unsigned char* original_;
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t max_depth_;
  std::vector<Level> levels_;
  std::string description_;
  const unsigned char* error_at_ = nullptr;
};

}  // namespace

base::Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  // The input copy plus, for typical documents, its tree of nodes fits in the first chunk; a large
  // document's goes on in a few more (see Document::kLargestExpectedChunk).
  auto doc = base::make_ref<Document>(text.size() * 3 + 4096);
  // Unescaped strings and number texts point into this copy, so most of the tree costs no
  // further allocation.
  auto* copy = static_cast<char*>(doc->allocate(text.size() + kPadding, 16));
  std::memcpy(copy, text.data(), text.size());
  std::memset(copy + text.size(), 0, kPadding);
  Parser parser(*doc, copy, text.data(), text.size(), options.max_depth);
  auto* root = static_cast<Node*>(doc->allocate(sizeof(Node), alignof(Node)));
  if (!parser.parse_document(*root)) return base::err(parser.take_error());
  return Value(base::Ref<const Document>(doc), ValueRef(root));
}

}  // namespace quorvela::json
