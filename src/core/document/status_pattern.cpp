/*
 * Converts between three-character response keys and digit patterns; text() gives back exactly the
 * key that parsing accepted.
 */
#include "core/document/status_pattern.h"

#include "base/text.h"

namespace quorvela::core::inline document {

std::string StatusPattern::text() const {
  std::string out;
  for (const auto& d : digits) out.push_back(d ? static_cast<char>('0' + *d) : 'X');
  return out;
}

std::optional<StatusPattern> parse_status_pattern(std::string_view key, StatusPatternError& error) {
  // The size counts bytes, so a two-byte character plus one digit passes here and fails below as a
  // bad character.
  if (key.size() != 3) {
    error = StatusPatternError{true, 0};
    return std::nullopt;
  }
  StatusPattern p;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = key[i];
    if (c == 'X') continue;
    if (c >= '0' && c <= '9') {
      p.digits[i] = static_cast<std::uint8_t>(c - '0');
      continue;
    }
    // The offending character as a code point; U+FFFD for an ill-formed sequence.
    const base::Utf8CodePoint cp = base::decode_utf8(key, i);
    // Every byte before i was ASCII, so i cannot point into the middle of a character.
    error = StatusPatternError{false, cp.length != 0 ? cp.value : char32_t{0xFFFD}};
    return std::nullopt;
  }
  return p;
}

}  // namespace quorvela::core::document
