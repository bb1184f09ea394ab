// The checks behind the built-in string formats. Each takes the UTF-8 bytes of a JSON string and
// answers whether the text has the format; none fails, allocates on its usual path or keeps state
// (the "regex" check, which caches per call, lives with the format validator).
//
// Dates and times follow RFC 3339 (full-date, full-time with a mandatory offset, durations of its
// Appendix A); host names RFC 1123 with IDNA2008 A-labels and UTS #46 for internationalised names;
// e-mail addresses an RFC 5322 subset with internationalised characters; IP addresses the text
// forms of RFC 791 and RFC 4291; URIs and IRIs the grammars of RFC 3986 and RFC 3987; templates
// RFC 6570; pointers RFC 6901 and its relative form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/text.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {

// ---- dates, times and durations
bool check_date(std::string_view text) noexcept;
bool check_time(std::string_view text) noexcept;
bool check_date_time(std::string_view text) noexcept;
bool check_duration(std::string_view text) noexcept;

// ---- host names and e-mail addresses
// Letters, digits and hyphens only (drafts 4 and 6).
bool check_hostname_legacy(std::string_view text) noexcept;
// The same, and every "xn--" label must decode to a label that check_idn_label accepts.
bool check_hostname(std::string_view text) noexcept;
// One decoded label (code points): the contextual rules of IDNA2008 that the system applies.
bool check_idn_label(std::span<const char32_t> label) noexcept;
// UTS #46 to ASCII (nontransitional, STD3 rules, hyphen, length, bidirectional and joiner
// checks), then check_hostname of the result. Throws std::bad_alloc where ICU runs out of memory.
bool check_idn_hostname(std::string_view text);
// Absent options mean the defaults of EmailOptions. The IDN form may throw std::bad_alloc.
bool check_email(std::string_view text, const EmailOptions* options = nullptr) noexcept;
bool check_idn_email(std::string_view text, const EmailOptions* options = nullptr);

// Decodes the Punycode text of an A-label (without "xn--") into `out`, which must have room for
// as many code points as `text` has bytes. Returns the number of code points, or -1 for a bad
// digit, an overflow or a result that is not a Unicode scalar value.
int decode_punycode(std::string_view text, std::span<char32_t> out) noexcept;

// ---- addresses, URIs, templates, pointers, UUIDs
bool check_ipv4(std::string_view text) noexcept;
bool check_ipv6(std::string_view text) noexcept;

// "uri" (iri false, scheme required), "uri-reference" (iri false, scheme optional), "iri" and
// "iri-reference" (iri true).
bool check_uri_like(std::string_view text, bool iri, bool require_scheme) noexcept;
inline bool check_uri(std::string_view text) noexcept { return check_uri_like(text, false, true); }
inline bool check_uri_reference(std::string_view text) noexcept {
  return check_uri_like(text, false, false);
}
inline bool check_iri(std::string_view text) noexcept { return check_uri_like(text, true, true); }
inline bool check_iri_reference(std::string_view text) noexcept {
  return check_uri_like(text, true, false);
}

bool check_uri_template(std::string_view text) noexcept;
bool check_json_pointer(std::string_view text) noexcept;
bool check_relative_json_pointer(std::string_view text) noexcept;
bool check_uuid(std::string_view text) noexcept;

// One code point of UTF-8 at byte `i` of `text`: its value and length in bytes; length 0 for a
// malformed sequence. The project's one decoder, named here for the format checks.
using base::decode_utf8;
using base::Utf8CodePoint;

}  // namespace quorvela::tessaly
