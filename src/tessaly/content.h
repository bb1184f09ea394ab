// The built-in meaning of the names that `contentEncoding` and `contentMediaType` hold: five
// RFC 4648 encodings, each with a check (does the text decode?) and a converter (decode the text
// into UTF-8 text), and one media type, "application/json", with a check (is the text one JSON
// value?). Names are exact, case-sensitive byte strings.
//
// Decoding is strict: every character must be an alphabet symbol or, for the padded codecs, a
// "=" closing a block; nothing is skipped (no white space, no line breaks); the bits a padded
// block's last symbol carries beyond its last whole byte must be zero; padding may close any
// block, so padded encodings written one after another decode to the concatenation of their
// bytes. The empty text decodes to nothing and is valid for all five.
//
// The options of a compilation consult their own entries first and these tables second
// (ValidatorOptions::content_*). The tables are built once per process, on first use, and read
// without locking afterwards. Every function here is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tessaly/error.h"

namespace quorvela::tessaly {

// True when the text is a valid encoding.
using ContentEncodingCheck = bool (*)(std::string_view text);
// The decoded text; none when the text does not decode; an error (kind contentEncodingUtf8) when
// it decodes to bytes that are not UTF-8.
using ContentDecoding = base::Result<std::optional<std::string>, BoxedError>;
using ContentEncodingConverter = ContentDecoding (*)(std::string_view text);
// True when the text is a valid document of the media type.
using ContentMediaTypeCheck = bool (*)(std::string_view text);

struct ContentEncodingFunctions {
  ContentEncodingCheck check = nullptr;
  ContentEncodingConverter converter = nullptr;
};

bool check_base64(std::string_view text);
bool check_base64url(std::string_view text);
bool check_base32(std::string_view text);
bool check_base32hex(std::string_view text);
// Upper-case digits decode directly; otherwise the text is upper-cased with the full Unicode
// mapping and decoded again, so lower-case and mixed-case digits are valid.
bool check_base16(std::string_view text);

ContentDecoding decode_base64_text(std::string_view text);
ContentDecoding decode_base64url_text(std::string_view text);
ContentDecoding decode_base32_text(std::string_view text);
ContentDecoding decode_base32hex_text(std::string_view text);
ContentDecoding decode_base16_text(std::string_view text);

// The whole text is exactly one JSON value with optional JSON white space around it (the JSON
// reader's nesting limit applies).
bool check_application_json(std::string_view text);

// The built-in entries of a name; none for a name not in the tables.
std::optional<ContentEncodingFunctions> built_in_content_encoding(std::string_view name);
std::optional<ContentMediaTypeCheck> built_in_content_media_type(std::string_view name);

// The error for decoded bytes that are not UTF-8: kind contentEncodingUtf8 holding the bytes and
// the failure position; a null instance (owned) and root instance and schema paths.
BoxedError utf8_decoding_error(std::string bytes, std::size_t index,
                               std::optional<std::size_t> length);

// Where `bytes` stop being UTF-8: the index of the first bad byte and the length of the bad
// sequence (none when the text ends inside a sequence); none when the bytes are valid UTF-8.
struct Utf8Error {
  std::size_t index = 0;
  std::optional<std::size_t> length;
};
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

}  // namespace quorvela::tessaly
