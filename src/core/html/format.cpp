/*
 * Appends escaped text and printed numbers to a string the caller owns, leaving what it already
 * holds in place. Both escapes walk the bytes once and copy each stretch between entities in a
 * single append. The three float forms share one template whose extra arguments select the
 * std::to_chars overload: a format alone gives the shortest digits, an added precision fixes the
 * number of decimals.
 */
#include "core/html/format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quorvela::core::inline html {

namespace {

template <typename F, typename... Args>
void append_chars(std::string& out, F value, Args... args) {
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  char buf[512];  // fixed notation of the largest double needs 309 digits
  auto r = std::to_chars(buf, buf + sizeof buf, value, args...);
  if (r.ec != std::errc()) {
    out += '0';
    return;
  }
  out.append(buf, r.ptr);
}

}  // namespace

void escape_html_text(std::string& out, std::string_view text) {
  // Bytes from run up to i are scanned but not yet copied. For "a<b" the loop appends "a" and the
  // entity, and the append after the loop adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string_view entity;
    std::size_t width = 1;
    if (c == '&') {
      entity = "&amp;";
    } else if (c == '<') {
      entity = "&lt;";
    } else if (c == '>') {
      // 0xC2 also begins other UTF-8 characters, so the next byte decides; a lone 0xC2 at the end
      // is copied unchanged.
      entity = "&gt;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      entity = "&nbsp;";
      width = 2;
    } else {
      continue;
    }
    out.append(text.data() + run, i - run);
    out += entity;
    i += width - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void escape_html_attribute(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '"':
        entity = "&quot;";
        break;
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_count(std::string& out, std::uint64_t value) {
  // The largest 64-bit count has 20 digits, so to_chars cannot run out of room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double value) {
  append_chars(out, value, std::chars_format::fixed);
}

void append_f32(std::string& out, float value) {
  append_chars(out, value, std::chars_format::fixed);
}

void append_whole_f32(std::string& out, float value) {
  append_chars(out, value, std::chars_format::fixed, 0);
}

}  // namespace quorvela::core::html
