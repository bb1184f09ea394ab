// JSON Pointers (RFC 6901) and URI fragments: the strict pointer evaluator used everywhere but in
// the resolver's own fragment walk, segment escaping and unescaping, percent-encoding and decoding
// of fragment text, local-reference lookup, and location paths (pointers split into member names
// and array indices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"

namespace quorvela::referencing {

// The value `pointer` designates inside `value`, or none. The empty pointer designates the value
// itself; any other pointer must start with "/"; arrays take canonical decimal indices only
// (no sign, no leading zero, no "-").
std::optional<json::ValueRef> lookup_json_pointer(json::ValueRef value, std::string_view pointer);

// A segment with "~0" turned into "~" and "~1" into "/"; any other "~" stays. Returns the input
// itself (no copy) when it holds no "~"; otherwise the text is built in `storage`.
std::string_view unescape_pointer_segment(std::string_view segment, std::string& storage);

// Appends `segment` with every "~" written "~0" and every "/" written "~1".
void push_escaped_pointer_segment(std::string& out, std::string_view segment);

// Appends `text` percent-encoded for a URI fragment: letters, digits and
// ! $ & ' ( ) * + , - . / : ; = @ _ ~ are kept; every other byte is written "%XX" (upper case).
void push_percent_encoded_fragment(std::string_view text, std::string& out);

// A pointer inside a reference ("#/paths/~1v2~1keys~1%7Bid%7D") is a URI fragment, so it is
// read in this one order by every reader of references: percent-escapes are decoded first (RFC
// 6901 section 6), and "~1" and "~0" are unescaped segment by segment afterwards. So "#/a%20b"
// names the member "a b", and "#/a%7E1b" decodes to "/a~1b" and names "a/b".

// The JSON Pointer that fragment text (without its "#") names: each "%" and two hexadecimal
// digits decoded to its byte, any other "%" kept. Fails with the first ill-formed sequence when
// the decoded bytes are not UTF-8.
base::Result<std::string, base::Utf8Fault> decode_fragment(std::string_view fragment);
// The same pointer without a copy where the fragment holds no escape (its text is the pointer
// itself, nearly always); else decoded into `storage`. None when it is not UTF-8.
std::optional<std::string_view> fragment_pointer(std::string_view fragment, std::string& storage);

// The value the fragment designates inside `value`: decode_fragment, then lookup_json_pointer.
// None when the decoding is not UTF-8 or the pointer leads nowhere.
std::optional<json::ValueRef> lookup_fragment(json::ValueRef value, std::string_view fragment);

// The value a local reference ("#" and a fragment, e.g. "#/definitions/a%20b") designates inside
// `document`; none when the text does not start with "#" or lookup_fragment finds nothing.
std::optional<json::ValueRef> lookup_local_reference(json::ValueRef document,
                                                     std::string_view reference);

// The step of `pointer` that begins at `begin` (just past a "/") and ends at the next "/" or the
// end; `begin` moves past that "/" (past the end after the last step).
inline std::string_view next_pointer_step(std::string_view pointer, std::size_t& begin) {
  std::size_t end = pointer.find('/', begin);
  if (end == std::string_view::npos) end = pointer.size();
  const std::string_view step = pointer.substr(begin, end - begin);
  begin = end + 1;
  return step;
}

// Parses an array index as a reference's fragment may write it: an optional "+", then digits
// (leading zeros allowed), fitting in 64 bits; `failure` says why where it does not.
bool parse_lax_index(std::string_view s, std::uint64_t& out, IndexParseFailure& failure);

// Parses a canonical array index: not empty, digits only, no leading zero unless "0", fits in
// 64 bits.
std::optional<std::uint64_t> parse_canonical_index(std::string_view segment) noexcept;

// One step of a location path: a member name or an array index.
using LocationSegment = std::variant<std::string, std::uint64_t>;
using LocationPath = std::vector<LocationSegment>;

// Splits a pointer into unescaped segments; a canonical index becomes an index segment, every
// other piece a member name. The empty text gives the empty path; a text that does not start with
// "/" gives none.
std::optional<LocationPath> pointer_to_location_path(std::string_view pointer);

}  // namespace quorvela::referencing
