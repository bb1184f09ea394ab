// Byte-level text helpers, the one home of each: hexadecimal digit values, UTF-8 (checking,
// decoding, encoding, repairing) and percent-decoding. Every reader in the project calls these, so
// that two readers never disagree on what a well-formed sequence or a "%XX" escape is.
//
// UTF-8 is judged as the Unicode Standard defines it: overlong forms, surrogates (U+D800 to
// U+DFFF) and values above U+10FFFF are ill-formed. An ill-formed sequence is measured by its
// maximal ill-formed subpart (the longest prefix that could still have begun a well-formed
// sequence), which is what the Encoding Standard's decoder replaces by one U+FFFD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quorvela::base {

namespace detail {
constexpr std::array<std::int8_t, 256> make_hex_digit_values() {
  std::array<std::int8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = b >= '0' && b <= '9'   ? static_cast<std::int8_t>(b - '0')
           : b >= 'a' && b <= 'f' ? static_cast<std::int8_t>(b - 'a' + 10)
           : b >= 'A' && b <= 'F' ? static_cast<std::int8_t>(b - 'A' + 10)
                                  : std::int8_t{-1};
  }
  return t;
}
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = make_hex_digit_values();
}  // namespace detail

// The value of a hexadecimal digit of either case, or -1 for any other byte. A table: the
// percent-decoders call it twice per escape, and the table beat comparisons in bench/url.
constexpr int hex_digit_value(char c) noexcept {
  return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

constexpr bool is_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

// The length (1 to 4) of the well-formed sequence at `p` (p < end), or 0 when it is ill-formed.
// Inline and written out per lead byte: the JSON reader's string scan calls it for every
// non-ASCII character. The second byte's range narrows after E0, ED, F0 and F4; that excludes
// overlong forms, surrogates and values past U+10FFFF without decoding the value.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  const auto avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return (avail > 1 && p[1] >= 0xA0 && p[1] <= 0xBF && cont(2)) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return (cont(1) && cont(2)) ? 3 : 0;
  if (c == 0xED) return (avail > 1 && p[1] >= 0x80 && p[1] <= 0x9F && cont(2)) ? 3 : 0;
  if (c == 0xF0) return (avail > 1 && p[1] >= 0x90 && p[1] <= 0xBF && cont(2) && cont(3)) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return (cont(1) && cont(2) && cont(3)) ? 4 : 0;
  if (c == 0xF4) return (avail > 1 && p[1] >= 0x80 && p[1] <= 0x8F && cont(2) && cont(3)) ? 4 : 0;
  return 0;
}

// One code point decoded at byte `i` of `text` (i < text.size()): its value and its length in
// bytes; length 0 (and value 0) for an ill-formed sequence.
struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
inline Utf8CodePoint decode_utf8(std::string_view text, std::size_t i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t n = utf8_sequence_length(p, p + (text.size() - i));
  if (n == 0) return {};
  if (n == 1) return {p[0], 1};
  char32_t cp = p[0] & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3Fu);
  return {cp, n};
}

// Where a text stops being UTF-8: the offset of the ill-formed sequence, the length of its maximal
// ill-formed subpart, and whether the text ends inside it.
struct Utf8Fault {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool truncated = false;
  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};
std::optional<Utf8Fault> first_invalid_utf8(std::string_view text) noexcept;

// The first ill-formed sequence at or after `p`, or `end` when there is none.
inline const unsigned char* find_ill_formed_utf8(const unsigned char* p,
                                                 const unsigned char* end) noexcept {
  while (p < end) {
    // ASCII, nearly all of every document's text, eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return p;
    p += n;
  }
  return end;
}

// Inline: form decoding checks every decoded value that is not ASCII.
inline bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return find_ill_formed_utf8(p, p + text.size()) == p + text.size();
}

// The length in bytes of the control character that starts at `i` of well-formed UTF-8 text: 1
// for C0 and DEL, 2 for C1 (U+0080 to U+009F, whose U+009B some terminals take as an escape), 0
// for anything else.
inline std::size_t control_character_length(std::string_view text, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x20 || b == 0x7F) return 1;
  if (b == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// Appends `in` to `out`, replacing each maximal ill-formed subpart by U+FFFD.
void utf8_replace_invalid(std::string_view in, std::string& out);

// Appends the UTF-8 encoding of `cp` (a scalar value: not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Appends `in` with every "%" followed by two hexadecimal digits turned into that byte; any other
// "%" stays as it is. Never fails: the result is bytes and need not be UTF-8.
void percent_decode(std::string_view in, std::string& out);
std::string percent_decode(std::string_view in);

}  // namespace quorvela::base
