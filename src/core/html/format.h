// Text and number helpers of the HTML report: the two escapes every document or traffic text goes
// through, and the number forms the page prints. All of them append to the page text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvela::core::inline html {

// Element content: "&", "<", ">" and the no-break space (U+00A0) become entities; quotes stay.
void escape_html_text(std::string& out, std::string_view text);
// Attribute values (always written in double quotes): '"', "&", "<" and ">" become entities.
void escape_html_attribute(std::string& out, std::string_view text);

// A count in plain decimal.
void append_count(std::string& out, std::uint64_t value);
// The shortest decimal that reads back to the same 64-bit (or 32-bit) float, never with an
// exponent: 100.0 prints "100", 100 / 3 prints "33.333333333333336". Non-finite values print "0"
// (they never come from counts, and CSS or a reader would not take "inf").
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// A 32-bit float with no decimals, correctly rounded (millisecond averages).
void append_whole_f32(std::string& out, float value);

// What a row or group shows in place of its percent when it has no keywords: an en dash (U+2013),
// since there was nothing to measure (100 would read as full coverage). Markup, not text: every
// mark the page writes itself is a character reference, so that the page is ASCII whenever the
// document and the traffic are (Python then holds it at one byte per character, where a single
// wider character anywhere would double or quadruple the size of the returned string).
inline constexpr std::string_view kNothingMeasured = "&#8211;";

}  // namespace quorvela::core::html
