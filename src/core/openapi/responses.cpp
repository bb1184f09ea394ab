/*
 * Converts three-byte status keys such as "4XX" to digit patterns and back, reporting a wrong
 * length or the first unacceptable character.
 */
#include "core/openapi/responses.h"

namespace quorvela::core {

std::string StatusPattern::text() const {
  std::string out;
  for (const auto& d : digits) out.push_back(d ? static_cast<char>('0' + *d) : 'X');
  return out;
}

namespace {

// Decodes one UTF-8 character at `i`; U+FFFD for an invalid sequence.
char32_t decode_char(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b;
  int need = 0;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
  } else {
    return 0xFFFD;
  }
  // The last continuation byte sits at i + need, so a four-byte character never fits a three-byte
  // key and yields U+FFFD.
  if (i + need >= s.size()) return 0xFFFD;
  for (int k = 1; k <= need; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Two-byte forms need no overlong test: leads C0 and C1 were refused above.
  if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0xFFFD;
  }
  return cp;
}

}  // namespace

std::optional<StatusPattern> parse_status_pattern(std::string_view key, StatusPatternError& error) {
  // Counts bytes, so "é1" passes here and fails in the loop with U+00E9.
  if (key.size() != 3) {
    error = StatusPatternError{true, 0};
    return std::nullopt;
  }
  StatusPattern p;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = key[i];
    // The digit stays unset, which text() writes back as X; lowercase x is an error.
    if (c == 'X') continue;
    if (c >= '0' && c <= '9') {
      p.digits[i] = static_cast<std::uint8_t>(c - '0');
      continue;
    }
    error = StatusPatternError{false, decode_char(key, i)};
    return std::nullopt;
  }
  return p;
}

}  // namespace quorvela::core
