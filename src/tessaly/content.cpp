/*
 * Decodes and checks texts in five RFC 4648 encodings, checks JSON texts, and finds these
 * functions by name. One block decoder, driven by a table per alphabet, serves both sides: a check
 * runs it without output, while a converter collects the bytes and then requires them to be UTF-8.
 * Base16 alone tries a second time, on the text upper-cased through ICU. The codecs and name
 * tables are function-local statics that nothing changes once they are built, so calls share no
 * mutable state and need no order.
 */
#include "tessaly/content.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/text.h"
#include "json/reader.h"

namespace quorvela::tessaly {

namespace {

// One RFC 4648 codec: symbol values by byte (-1 for a byte outside the alphabet), bits per symbol,
// characters per block and which padding counts a block may end in (bit n: n "=" allowed).
struct Codec {
  std::array<std::int8_t, 256> values;
  unsigned bits_per_symbol;
  std::size_t block;
  unsigned allowed_padding;
};

// A symbol's value is its position in the alphabet, at most 63 here, so it fits std::int8_t beside
// the -1 marker. No alphabet holds "=", so it keeps -1 and can never count as a symbol.
Codec make_codec(std::string_view alphabet, unsigned bits, std::size_t block, unsigned padding) {
  Codec c{};
  c.values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    c.values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  c.bits_per_symbol = bits;
  c.block = block;
  c.allowed_padding = padding;
  return c;
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kBase64 only in the symbols for 62 and 63, so a text holding "+" or "/" fails here
// and one holding "-" or "_" fails there.
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase32Hex = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kBase16 = "0123456789ABCDEF";

// Padding counts: base64 blocks may end in none, one or two "="; base32 blocks in none, one,
// three, four or six (the final quanta of 4, 3, 2 and 1 bytes).
constexpr unsigned kBase64Padding = 0b111;
constexpr unsigned kBase32Padding = 0b1011011;

const Codec& base64_codec() {
  // Four symbols of 6 bits make 24 bits: a full block is three bytes.
  static const Codec c = make_codec(kBase64, 6, 4, kBase64Padding);
  return c;
}
const Codec& base64url_codec() {
  static const Codec c = make_codec(kBase64Url, 6, 4, kBase64Padding);
  return c;
}
const Codec& base32_codec() {
  // Eight symbols of 5 bits make 40 bits: a full block is five bytes.
  static const Codec c = make_codec(kBase32, 5, 8, kBase32Padding);
  return c;
}
const Codec& base32hex_codec() {
  static const Codec c = make_codec(kBase32Hex, 5, 8, kBase32Padding);
  return c;
}
const Codec& base16_codec() {
  // Only bit 0 is set, so a block may end in no "=" at all; two symbols of 4 bits make one byte.
  static const Codec c = make_codec(kBase16, 4, 2, 0b1);
  return c;
}

// Decodes `text` block by block; appends the bytes to `out` when it is given.
bool decode(const Codec& codec, std::string_view text, std::string* out) {
  // Padding may not be left off: "QQ" is refused where "QQ==" decodes. An empty text passes, and
  // the loop below does not run.
  if (text.size() % codec.block != 0) return false;
  // An upper bound, since padding only lowers the count: 8 characters of base64 reserve 6 bytes.
  if (out) out->reserve(text.size() * codec.bits_per_symbol / 8);
  for (std::size_t start = 0; start < text.size(); start += codec.block) {
    std::string_view block = text.substr(start, codec.block);
    // Counts only the run of "=" that ends the block. One further left stays among the symbols and
    // fails the lookup below.
    std::size_t padding = 0;
    while (padding < block.size() && block[block.size() - 1 - padding] == '=') ++padding;
    // "A===" counts 3, and bit 3 of 0b111 is clear, so it is refused. For every codec here, a
    // block that passes has at least two symbols.
    if (padding >= 8 || !((codec.allowed_padding >> padding) & 1u)) return false;
    const std::size_t symbols = block.size() - padding;
    // Holds one block, at most 40 bits, so the shifts never push a bit out.
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
      const std::int8_t v = codec.values[static_cast<unsigned char>(block[i])];
      if (v < 0) return false;
      acc = (acc << codec.bits_per_symbol) | static_cast<std::uint64_t>(v);
    }
    // "QQ==" has two symbols of value 16: acc is 16 * 64 + 16 = 1040, with 12 bits, 1 byte and 4
    // spare bits. The spare bits are zero and 1040 >> 4 is 65, "A". "QR==" gives 1041, whose
    // lowest bit is set, and is refused.
    const std::size_t bits = symbols * codec.bits_per_symbol;
    const std::size_t bytes = bits / 8;
    const std::size_t spare = bits % 8;
    // Only the canonical encoding decodes: the bits beyond the last whole byte must be zero.
    if (spare != 0 && (acc & ((std::uint64_t{1} << spare) - 1)) != 0) return false;
    // Bytes leave highest first, the order in which the symbols entered. When a later block fails,
    // those of earlier blocks remain in `out`, so a caller must ignore it on false.
    if (out) {
      acc >>= spare;
      for (std::size_t i = bytes; i-- > 0;) {
        out->push_back(static_cast<char>((acc >> (8 * i)) & 0xFF));
      }
    }
  }
  return true;
}

// A text that does not decode is a successful result holding no string; only decoded bytes that
// are not UTF-8 make an error. The fault holds plain numbers, so it stays usable once the bytes
// are moved into the error.
ContentDecoding convert(const Codec& codec, std::string_view text) {
  std::string bytes;
  if (!decode(codec, text, &bytes)) return std::optional<std::string>();
  if (std::optional<Utf8Error> bad = find_utf8_error(bytes)) {
    return base::err(utf8_decoding_error(std::move(bytes), bad->index, bad->length));
  }
  return std::optional<std::string>(std::move(bytes));
}

// Whether an ICU conversion failed, which means the text does not convert; a preflight (no buffer
// yet) reports the length it needs as an overflow. ICU running out of memory says nothing of the
// text: it throws std::bad_alloc.
bool failed(UErrorCode status, bool preflight = false) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  // U_FAILURE is false for ICU's warnings, such as a result left without its terminator, so these
  // pass.
  return U_FAILURE(status) && !(preflight && status == U_BUFFER_OVERFLOW_ERROR);
}

// The text upper-cased with the full Unicode mapping (one character may become several); none
// when the text is not UTF-8.
std::optional<std::string> full_upper_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  u_strFromUTF8(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (failed(status, true)) return std::nullopt;
  // ICU functions return at once when the status they are given already holds a failure, and the
  // preflight normally leaves an overflow there. Without this reset the real conversion would do
  // nothing.
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
  u_strFromUTF8(utf16.data(), utf16_length + 1, nullptr, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (failed(status)) return std::nullopt;

  status = U_ZERO_ERROR;
  // Measured anew because upper-casing can lengthen a text: "ß" becomes "SS".
  int32_t upper_length =
      u_strToUpper(nullptr, 0, utf16.data(), utf16_length, "", &status);
  if (failed(status, true)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::vector<UChar> upper(static_cast<std::size_t>(upper_length) + 1);
  u_strToUpper(upper.data(), upper_length + 1, utf16.data(), utf16_length, "", &status);
  if (failed(status)) return std::nullopt;

  status = U_ZERO_ERROR;
  int32_t utf8_length = 0;
  u_strToUTF8(nullptr, 0, &utf8_length, upper.data(), upper_length, &status);
  if (failed(status, true)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(utf8_length) + 1, '\0');
  u_strToUTF8(out.data(), utf8_length + 1, nullptr, upper.data(), upper_length, &status);
  if (failed(status)) return std::nullopt;
  // Cuts off the extra element that gave ICU room for its terminating NUL.
  out.resize(static_cast<std::size_t>(utf8_length));
  return out;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept {
  const std::optional<base::Utf8Fault> bad = base::first_invalid_utf8(bytes);
  if (!bad) return std::nullopt;
  // Truncation is passed on as a missing length, which tells a text cut short from one with a bad
  // sequence inside.
  if (bad->truncated) return Utf8Error{bad->offset, std::nullopt};
  return Utf8Error{bad->offset, bad->length};
}

BoxedError utf8_decoding_error(std::string bytes, std::size_t index,
                               std::optional<std::size_t> length) {
  json::Builder b;
  json::Value null_instance = b.finish(b.null());
  return ValidationError::create_owned(
      ValidationErrorKind::content_encoding_utf8(Utf8Failure{std::move(bytes), index, length}),
      std::move(null_instance), Location::root(), Location::root());
}

// The checks do not look at the decoded bytes: "/w==" passes here, yet decode_base64_text returns
// an error for it, because its one byte, 0xFF, is not UTF-8.
bool check_base64(std::string_view text) { return decode(base64_codec(), text, nullptr); }
bool check_base64url(std::string_view text) { return decode(base64url_codec(), text, nullptr); }
bool check_base32(std::string_view text) { return decode(base32_codec(), text, nullptr); }
bool check_base32hex(std::string_view text) { return decode(base32hex_codec(), text, nullptr); }

bool check_base16(std::string_view text) {
  if (decode(base16_codec(), text, nullptr)) return true;
  // "4a" becomes "4A" and decodes. The full mapping also admits the ligature "ﬀ" (U+FB00), which
  // becomes "FF".
  std::optional<std::string> upper = full_upper_case(text);
  return upper && decode(base16_codec(), *upper, nullptr);
}

ContentDecoding decode_base64_text(std::string_view text) { return convert(base64_codec(), text); }
ContentDecoding decode_base64url_text(std::string_view text) {
  return convert(base64url_codec(), text);
}
ContentDecoding decode_base32_text(std::string_view text) { return convert(base32_codec(), text); }
ContentDecoding decode_base32hex_text(std::string_view text) {
  return convert(base32hex_codec(), text);
}

ContentDecoding decode_base16_text(std::string_view text) {
  // This pass without output only chooses which text to convert, since convert would answer "no
  // text" for lower-case digits. A text whose digits decode but whose bytes are not UTF-8
  // therefore gets its error here and is not upper-cased.
  if (decode(base16_codec(), text, nullptr)) return convert(base16_codec(), text);
  std::optional<std::string> upper = full_upper_case(text);
  if (!upper) return std::optional<std::string>();
  return convert(base16_codec(), *upper);
}

bool check_application_json(std::string_view text) { return json::parse(text).ok(); }

namespace {

// The transparent equality, together with the hash, lets find take a std::string_view without
// building a std::string.
template <typename V>
using NameTable = std::unordered_map<std::string, V, base::SeededStringHash, std::equal_to<>>;

const NameTable<ContentEncodingFunctions>& built_in_content_encodings() {
  static const NameTable<ContentEncodingFunctions> table = [] {
    // Both functions of an entry use the same codec, so they agree on which texts decode.
    NameTable<ContentEncodingFunctions> t;
    t.emplace("base64", ContentEncodingFunctions{check_base64, decode_base64_text});
    t.emplace("base64url", ContentEncodingFunctions{check_base64url, decode_base64url_text});
    t.emplace("base32", ContentEncodingFunctions{check_base32, decode_base32_text});
    t.emplace("base32hex", ContentEncodingFunctions{check_base32hex, decode_base32hex_text});
    t.emplace("base16", ContentEncodingFunctions{check_base16, decode_base16_text});
    return t;
  }();
  return table;
}

const NameTable<ContentMediaTypeCheck>& built_in_content_media_types() {
  static const NameTable<ContentMediaTypeCheck> table = [] {
    NameTable<ContentMediaTypeCheck> t;
    t.emplace("application/json", check_application_json);
    return t;
  }();
  return table;
}

}  // namespace

// Returns a copy of the two function pointers. An unknown name gives none, which a caller can tell
// from a known encoding whose check fails.
std::optional<ContentEncodingFunctions> built_in_content_encoding(std::string_view name) {
  const auto& t = built_in_content_encodings();
  auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::optional<ContentMediaTypeCheck> built_in_content_media_type(std::string_view name) {
  const auto& t = built_in_content_media_types();
  auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvela::tessaly
