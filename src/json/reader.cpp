#include "json/reader.h"

#include <emmintrin.h>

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

// Offset of the first byte among the next 16 (or more) that is '"', '\\', below 0x20 or at or
// above 0x80: the bytes a string scan must look at. Reads 16 bytes at a time.
inline std::size_t first_special_byte(const unsigned char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  std::size_t offset = 0;
  for (;;) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
        _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
    // The sign bit of each byte marks non-ASCII bytes directly.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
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
  Parser(Document& doc, const char* text, std::size_t size, std::size_t max_depth)
      : doc_(doc),
        begin_(reinterpret_cast<const unsigned char*>(text)),
        p_(begin_),
        end_(begin_ + size),
        max_depth_(max_depth) {
    items_.reserve(64);
    members_.reserve(64);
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
    for (const unsigned char* q = begin_; q < error_at_; ++q) {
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

  void skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }

  // Parses one value into the node that `slot()` returns. The slot is asked for only once the
  // value is complete: nested containers grow the scratch stacks, which may move the slot.
  // Writing straight into the slot, field by field, also keeps each node out of a temporary that
  // would be copied back with one wide load right after narrow stores.
  template <typename Slot>
  bool parse_value(Slot slot, std::size_t depth) {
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
      case '"': {
        Node& out = slot();
        out.kind = Kind::String;
        out.boolean = false;
        return parse_string(out);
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
  bool parse_string(Node& out) {
    ++p_;
    const unsigned char* start = p_;
    for (;;) {
      // The input copy is padded, so 16 bytes can always be read while p_ < end_; padding bytes
      // are zeros, which stop the scan like any control character.
      p_ += first_special_byte(p_);
      if (p_ >= end_) {
        p_ = end_;
        return fail("EOF while parsing a string");
      }
      unsigned char c = *p_;
      if (c == '"') break;
      if (c == '\\') return parse_escaped_string(out, start);
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = base::utf8_sequence_length(p_, end_);
        if (n == 0) return fail("invalid UTF-8 in string");
        p_ += n;
      } else {
        ++p_;
      }
    }
    std::size_t len = static_cast<std::size_t>(p_ - start);
    if (len > UINT32_MAX) return fail_at(start, "string too long");
    out.size = static_cast<std::uint32_t>(len);
    out.text = reinterpret_cast<const char*>(start);
    ++p_;  // closing quote
    return true;
  }

  bool parse_escaped_string(Node& out, const unsigned char* start) {
    scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    for (;;) {
      if (p_ == end_) return fail("EOF while parsing a string");
      unsigned char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        ++p_;
        if (p_ == end_) return fail("EOF while parsing a string");
        unsigned char e = *p_;
        switch (e) {
          case '"':
            scratch_.push_back('"');
            break;
          case '\\':
            scratch_.push_back('\\');
            break;
          case '/':
            scratch_.push_back('/');
            break;
          case 'b':
            scratch_.push_back('\b');
            break;
          case 'f':
            scratch_.push_back('\f');
            break;
          case 'n':
            scratch_.push_back('\n');
            break;
          case 'r':
            scratch_.push_back('\r');
            break;
          case 't':
            scratch_.push_back('\t');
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
            base::append_utf8(scratch_, cp);
            break;
          }
          default:
            return fail("invalid escape");
        }
        ++p_;
        continue;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = base::utf8_sequence_length(p_, end_);
        if (n == 0) return fail("invalid UTF-8 in string");
        scratch_.append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        continue;
      }
      scratch_.push_back(static_cast<char>(c));
      ++p_;
    }
    if (scratch_.size() > UINT32_MAX) return fail_at(start, "string too long");
    out.size = static_cast<std::uint32_t>(scratch_.size());
    // Keys and values share this path; padding suits both.
    out.text = doc_.copy_key(scratch_);
    ++p_;  // closing quote
    return true;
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

  bool parse_array(const Node*& out_block, std::uint32_t& out_count, std::size_t depth) {
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++p_;  // '['
    std::size_t base = items_.size();
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a list");
    if (*p_ != ']') {
      for (;;) {
        // Nested containers push above this slot and pop back to their own base.
        std::size_t slot = items_.size();
        items_.emplace_back();
        if (!parse_value([&]() -> Node& { return items_[slot]; }, depth)) return false;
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
    }
    ++p_;  // ']'
    std::size_t count = items_.size() - base;
    if (count > UINT32_MAX) return fail("array too long");
    Node* block = nullptr;
    if (count) {
      block = static_cast<Node*>(doc_.allocate(sizeof(Node) * count, alignof(Node)));
      std::memcpy(static_cast<void*>(block), items_.data() + base, sizeof(Node) * count);
      items_.resize(base);
    }
    out_block = block;
    out_count = static_cast<std::uint32_t>(count);
    return true;
  }

  bool parse_object(const Member*& out_block, std::uint32_t& out_count, std::size_t depth) {
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++p_;  // '{'
    std::size_t base = members_.size();
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing an object");
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return fail("key must be a string");
        std::size_t slot = members_.size();
        members_.emplace_back();
        Node& key = members_[slot].key;
        key.kind = Kind::String;
        key.boolean = false;
        if (!parse_string(key)) return false;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing an object");
        if (*p_ != ':') return fail("expected `:`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!parse_value([&]() -> Node& { return members_[slot].value; }, depth)) return false;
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
    }
    ++p_;  // '}'
    std::size_t count = members_.size() - base;
    if (count > UINT32_MAX) return fail("object too large");
    Member* block = nullptr;
    if (count) {
      block = static_cast<Member*>(doc_.allocate(sizeof(Member) * count, alignof(Member)));
      std::memcpy(static_cast<void*>(block), members_.data() + base, sizeof(Member) * count);
      members_.resize(base);
      count = sort_members(block, count);
    }
    out_block = block;
    out_count = static_cast<std::uint32_t>(count);
    return true;
  }

  Document& doc_;
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t max_depth_;
  std::vector<Node> items_;
  std::vector<Member> members_;
  std::string scratch_;
  std::string description_;
  const unsigned char* error_at_ = nullptr;
};

}  // namespace

base::Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  // The input copy plus, for typical documents, its tree of nodes fits in the first chunk.
  auto doc = base::make_ref<Document>(text.size() * 3 + 4096);
  // Unescaped strings and number texts point into this copy, so most of the tree costs no
  // further allocation.
  auto* copy = static_cast<char*>(doc->allocate(text.size() + kPadding, 16));
  std::memcpy(copy, text.data(), text.size());
  std::memset(copy + text.size(), 0, kPadding);
  Parser parser(*doc, copy, text.size(), options.max_depth);
  auto* root = static_cast<Node*>(doc->allocate(sizeof(Node), alignof(Node)));
  if (!parser.parse_document(*root)) return base::err(parser.take_error());
  return Value(base::Ref<const Document>(doc), ValueRef(root));
}

}  // namespace quorvela::json
