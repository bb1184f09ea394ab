/*
 * Turns media-type text into a lower-case essence with recorded slash and plus offsets and a list
 * of parameters, then compares such values. The parser makes one left-to-right pass over the
 * trimmed text and returns at the first error, so a caller gets a value only when the whole text
 * was read. The range and parameter checks rely on that lower-casing and compare bytes directly.
 */
#include "mediatype/mediatype.h"

namespace quorvela::mediatype {

std::string_view error_text(ParseError e) noexcept {
  switch (e) {
    case ParseError::MissingSlash:
      return "missing \"/\"";
    case ParseError::InvalidType:
      return "invalid type";
    case ParseError::InvalidSubtype:
      return "invalid subtype";
    case ParseError::InvalidParameter:
      return "invalid parameter";
  }
  return "invalid parameter";
}

namespace {

bool is_tchar(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) noexcept { return c == ' ' || c == '\t'; }

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::size_t token_end(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_tchar(s[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::string_view> MediaType::parameter(std::string_view name) const noexcept {
  for (const auto& [n, v] : params_) {
    if (n.size() != name.size()) continue;
    bool same = true;
    // Stored names were lowered by parse, so only the requested name is folded here.
    for (std::size_t i = 0; i < n.size() && same; ++i) same = n[i] == lower(name[i]);
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

base::Result<MediaType, ParseError> parse(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_ows(text[b])) ++b;
  while (e > b && is_ows(text[e - 1])) --e;
  const std::string_view s = text.substr(b, e - b);

  std::size_t i = token_end(s, 0);
  // An empty leading token gives InvalidType for "/json" but MissingSlash for empty text.
  if (i == 0) return base::err(i < s.size() && s[i] == '/' ? ParseError::InvalidType
                                                           : ParseError::MissingSlash);
  if (i >= s.size() || s[i] != '/') {
    return base::err(i >= s.size() ? ParseError::MissingSlash : ParseError::InvalidType);
  }
  const std::size_t sub_start = i + 1;
  const std::size_t sub_end = token_end(s, sub_start);
  if (sub_end == sub_start) return base::err(ParseError::InvalidSubtype);

  MediaType mt;
  mt.essence_.reserve(sub_end);
  for (std::size_t k = 0; k < sub_end; ++k) mt.essence_.push_back(lower(s[k]));
  mt.slash_ = static_cast<std::uint32_t>(i);
  const std::size_t plus = mt.essence_.rfind('+');
  // A "+" inside the type is no suffix: "a+b/c" has its last "+" at 1, before the slash at 3, so
  // plus_ stays 0. Zero can mean "none" because a real suffix's "+" lies after the slash.
  mt.plus_ = (plus != std::string::npos && plus > i) ? static_cast<std::uint32_t>(plus) : 0;

  i = sub_end;
  while (i < s.size() && is_ows(s[i])) ++i;
  while (i < s.size()) {
    if (s[i] != ';') return base::err(ParseError::InvalidSubtype);
    ++i;
    while (i < s.size() && is_ows(s[i])) ++i;
    // The ";" is left unconsumed for the next round, which is how ";;" and a trailing ";" pass as
    // empty parameters.
    if (i >= s.size() || s[i] == ';') continue;
    const std::size_t name_end = token_end(s, i);
    if (name_end == i || name_end >= s.size() || s[name_end] != '=') {
      return base::err(ParseError::InvalidParameter);
    }
    std::string name;
    for (std::size_t k = i; k < name_end; ++k) name.push_back(lower(s[k]));
    i = name_end + 1;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next byte literal, so an escaped quote does not close the string:
        // "a\"b" yields a"b. A backslash as the last byte leaves the string unclosed, which is an
        // error.
        if (c == '\\') {
          if (i >= s.size()) break;
          value.push_back(s[i++]);
          continue;
        }
        value.push_back(c);
      }
      if (!closed) return base::err(ParseError::InvalidParameter);
    } else {
      const std::size_t value_end = token_end(s, i);
      if (value_end == i) return base::err(ParseError::InvalidParameter);
      value.assign(s.substr(i, value_end - i));
      i = value_end;
    }
    mt.params_.emplace_back(std::move(name), std::move(value));
    while (i < s.size() && is_ows(s[i])) ++i;
  }
  return mt;
}

bool is_range(const MediaType& media_type) noexcept {
  return media_type.type() == "*" || media_type.subtype_without_suffix() == "*";
}

bool range_covers(const MediaType& range, const MediaType& media_type) noexcept {
  if (range.type() != "*" && range.type() != media_type.type()) return false;
  // Without a wildcard the subtypes must match with their suffixes: "application/problem" does not
  // cover "application/problem+json".
  if (range.subtype_without_suffix() != "*") return range.subtype() == media_type.subtype();
  const auto suffix = range.suffix();
  return !suffix || media_type.suffix() == suffix;
}

int range_rank(const MediaType& range) noexcept {
  const int type = range.type() == "*" ? 0 : 2;
  if (range.subtype_without_suffix() != "*") return type + 2;
  return type + (range.suffix() ? 1 : 0);
}

bool carries_parameters(const MediaType& media_type, const MediaType& entry) noexcept {
  for (const auto& [name, value] : entry.parameters()) {
    // Where a name is repeated in media_type, its first value is the one compared.
    const auto own = media_type.parameter(name);
    if (!own || *own != value) return false;
  }
  return true;
}

}  // namespace quorvela::mediatype
