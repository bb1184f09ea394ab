#include "url/url.h"

namespace quorvela::url {

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out;
    out.reserve(s.size() + 3 + host().size());
    out.append(s);
    out.append("://");
    out.append(host());
    return out;
  }
  if (s == "blob") {
    // The origin of a blob: URL is that of the URL it wraps, when that is http(s).
    auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
  }
  return "null";
}

std::string Url::href_without_credentials() const {
  if (!has_credentials()) return href_;
  std::string out;
  out.reserve(href_.size());
  out.append(std::string_view(href_).substr(0, username_start_));
  out.append(std::string_view(href_).substr(host_start_));
  return out;
}

namespace {

bool is_scheme_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_special_scheme(std::string_view s) noexcept {
  if (s.size() < 2 || s.size() > 5) return false;
  char lower[5];
  for (std::size_t i = 0; i < s.size(); ++i) {
    lower[i] = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] + 32) : s[i];
  }
  const std::string_view l(lower, s.size());
  return l == "http" || l == "https" || l == "ws" || l == "wss" || l == "ftp" || l == "file";
}

// Textual fallback for texts that are no URL: removes "userinfo@" after every "scheme://" (and
// after "scheme:" for special schemes, which the parser reads with any slashes or none). The
// authority is taken to run to the next "/", "\", "?" or "#", and its last "@" ends the user info,
// as in the parser; this errs towards removing too much.
std::string strip_userinfo_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t colon = text.find(':', i);
    if (colon == std::string_view::npos) break;
    std::size_t start = colon;
    while (start > 0 && is_scheme_char(text[start - 1])) --start;
    while (start < colon && !is_alpha(text[start])) ++start;
    const std::string_view scheme = text.substr(start, colon - start);
    std::size_t j = colon + 1;
    std::size_t slashes = 0;
    while (j < text.size() && (text[j] == '/' || text[j] == '\\')) {
      ++j;
      ++slashes;
    }
    if (scheme.empty() || (slashes < 2 && !is_special_scheme(scheme))) {
      i = colon + 1;
      continue;
    }
    std::size_t end = j;
    while (end < text.size() && text[end] != '/' && text[end] != '\\' && text[end] != '?' &&
           text[end] != '#') {
      ++end;
    }
    const std::size_t at = text.substr(j, end - j).rfind('@');
    if (at != std::string_view::npos) {
      out.append(text.substr(copied, j - copied));
      copied = j + at + 1;
    }
    i = end > colon ? end : colon + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact_userinfo(std::string_view text) {
  auto parsed = parse(text);
  if (parsed.ok()) {
    if (!parsed->has_credentials()) return std::string(text);
    return parsed->href_without_credentials();
  }
  return strip_userinfo_text(text);
}

}  // namespace quorvela::url
