/*
 * Parses, normalises and resolves URI references, and caches what they resolve to.
 * parse_uri_reference checks a text and records the byte offsets of its components;
 * UriBuilder::assemble writes such components into a new normalised text with offsets of its own.
 * resolve_reference joins a reference to a base between those two steps, and
 * parse_absolute_uri_raw falls back on it, with the default base, for a text without a scheme. The
 * caches key a result by the base's text and the reference as written; ResolutionCache guards its
 * map with two locks, taking upgrade_ before it takes lock_ for writing.
 */
#include "tessaly-referencing/uri.h"

#include <limits>

#include "base/check.h"
#include "tessaly-referencing/uri_chars.h"

namespace quorvela::referencing {

namespace {

// "%" is not in the set: callers must handle a percent-encoding before they ask about a single
// character.
bool is_pchar(char c) noexcept {
  return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@';
}
// Holds for the characters after the first; parse_uri_reference itself requires the first to be a
// letter.
bool is_scheme_char(char c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
// ASCII only and independent of the locale, so bytes of 128 and above pass through unchanged.
char to_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char to_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

UriParseFailure failure(std::size_t index, UriParseErrorKind kind) { return {index, kind}; }

// Checks s[i] as the start of a percent-encoded octet.
bool pct_ok(std::string_view s, std::size_t i) noexcept {
  // Needs two more characters after s[i], so "%4" at the end of the text fails. The bound is the
  // end of `s`, not of the component being checked.
  return i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]);
}

bool valid_dec_octet(std::string_view s) noexcept {
  // At most three digits also keeps the sum below far from overflowing: 999 is the largest value
  // it can reach.
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  // "0" is an octet, but "01" and "00" are not.
  if (s.size() > 1 && s[0] == '0') return false;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v <= 255;
}

bool valid_ipv4(std::string_view s) noexcept {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // An empty part, as in "1..2.3" or after a trailing dot, is passed on and refused by
    // valid_dec_octet.
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (!valid_dec_octet(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Counts 16-bit groups from left to right, noting whether a "::" was met; the text comes without
// its brackets. The count is judged only at the end, since "::" may stand for a varying number of
// groups.
bool valid_ipv6(std::string_view s) noexcept {
  std::size_t n = s.size();
  std::size_t i = 0;
  int groups = 0;
  bool double_colon = false;
  if (n >= 2 && s[0] == ':' && s[1] == ':') {
    double_colon = true;
    i = 2;
    if (i == n) return true;
  } else if (n == 0 || s[0] == ':') {
    return false;
  }
  while (i < n) {
    // The scan stops after five digits, one more than a group may have, which is enough for the
    // length test below to refuse the group.
    std::size_t j = i;
    while (j < n && is_hex(s[j]) && j - i < 5) ++j;
    if (j < n && s[j] == '.') {
      if (!valid_ipv4(s.substr(i))) return false;
      groups += 2;
      i = n;
      break;
    }
    if (j == i || j - i > 4) return false;
    ++groups;
    i = j;
    if (i == n) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < n && s[i] == ':') {
      // A second "::" would leave open how many groups each one stands for.
      if (double_colon) return false;
      double_colon = true;
      ++i;
    } else if (i == n) {
      // A single colon must be followed by a group, so "1:" fails while "1::" passes through the
      // branch above.
      return false;
    }
  }
  // "::" must stand for at least one group, hence at most seven written ones; without it exactly
  // eight are needed.
  return double_colon ? groups <= 7 : groups == 8;
}

bool valid_ip_future(std::string_view s) noexcept {
  // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < s.size() && is_hex(s[i])) ++i;
  // Needs at least one hexadecimal digit between the "v" and the dot; "v1.a" is the shortest text
  // accepted.
  if (i == 1 || i >= s.size() || s[i] != '.') return false;
  ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_unreserved(s[i]) && !is_sub_delim(s[i]) && s[i] != ':') return false;
  return true;
}

// Validates the characters of [begin, end) against `allowed`, with percent-encodings.
template <typename Pred>
std::optional<UriParseFailure> check_chars(std::string_view s, std::size_t begin, std::size_t end,
                                           Pred allowed) {
  // pct_ok may look past `end`, but an encoding can't reach into the next component: the
  // delimiters that end one are not hexadecimal digits. The index reported is an offset into the
  // whole of `s`.
  for (std::size_t k = begin; k < end; ++k) {
    char c = s[k];
    if (c == '%') {
      if (!pct_ok(s, k)) return failure(k, UriParseErrorKind::InvalidPercentEncoding);
      k += 2;
    } else if (!allowed(c)) {
      return failure(k, UriParseErrorKind::UnexpectedCharacter);
    }
  }
  return std::nullopt;
}

// Checks the authority in [begin, end) and records where its host lies. `c` is written only on
// success. The searches cut `s` at `end` but keep its start, so the positions they find are
// offsets into the whole text.
std::optional<UriParseFailure> parse_authority(std::string_view s, std::size_t begin,
                                               std::size_t end, UriComponents& c) {
  // The first "@" ends the user information; a second one lands in the host, where it is refused.
  std::size_t at = s.substr(0, end).find('@', begin);
  std::size_t host_begin = begin;
  if (at != std::string_view::npos) {
    auto userinfo_char = [](char ch) { return is_unreserved(ch) || is_sub_delim(ch) || ch == ':'; };
    if (auto f = check_chars(s, begin, at, userinfo_char)) return f;
    host_begin = at + 1;
  }
  std::size_t host_end;
  std::size_t k;
  // An IP literal is bracketed because it holds colons itself; the port's colon can only follow
  // the "]".
  if (host_begin < end && s[host_begin] == '[') {
    std::size_t close = s.substr(0, end).find(']', host_begin);
    if (close == std::string_view::npos) return failure(host_begin, UriParseErrorKind::InvalidIpv6);
    std::string_view literal = s.substr(host_begin + 1, close - host_begin - 1);
    if (!valid_ipv6(literal) && !valid_ip_future(literal))
      return failure(host_begin, UriParseErrorKind::InvalidIpv6);
    host_end = close + 1;
    k = host_end;
    if (k < end && s[k] != ':') return failure(k, UriParseErrorKind::UnexpectedCharacter);
  } else {
    // Searching from host_begin keeps a colon in the user information, as in "u:p@h:80", from
    // being taken for the port's.
    std::size_t colon = s.substr(0, end).find(':', host_begin);
    host_end = colon == std::string_view::npos ? end : colon;
    if (auto f = check_chars(s, host_begin, host_end,
                             [](char ch) { return is_unreserved(ch) || is_sub_delim(ch); }))
      return f;
    k = host_end;
  }
  if (k < end) {
    // s[k] == ':': the port.
    for (std::size_t p = k + 1; p < end; ++p)
      if (!is_digit(s[p])) return failure(p, UriParseErrorKind::UnexpectedCharacter);
  }
  c.host_begin = static_cast<std::uint32_t>(host_begin);
  c.host_end = static_cast<std::uint32_t>(host_end);
  return std::nullopt;
}

// Serves for fragments too, which allow the same characters.
bool is_query_char(char c) noexcept { return is_pchar(c) || c == '/' || c == '?'; }

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto pop_last_segment = [&out] {
    std::size_t slash = out.rfind('/');
    // Drops the last segment with its slash, "/a/b" becoming "/a". With no slash left the output
    // becomes empty, so a ".." above the root is dropped: "/../a" gives "/a".
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Leaves the second slash in place, as it begins the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      // Leaves "/" and what follows: for "/a/b/../c" the output is "/a/b" here, the pop makes it
      // "/a", and the remaining "/c" gives "/a/c".
      in.remove_prefix(3);
      pop_last_segment();
    } else if (in == "/..") {
      in = "/";
      pop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Skips a leading slash so that the search finds the one after the segment. Otherwise it
      // would find position 0, move nothing, and the loop would never end.
      std::size_t start = in[0] == '/' ? 1 : 0;
      std::size_t next = in.find('/', start);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Appends `piece` with percent-encodings normalised: hexadecimal digits upper-cased, encodings
// of unreserved characters decoded. `lower` also lower-cases letters (host names).
void append_pct_normalized(std::string& out, std::string_view piece, bool lower) {
  for (std::size_t k = 0; k < piece.size(); ++k) {
    char c = piece[k];
    if (c == '%' && pct_ok(piece, k)) {
      // Each encoding is decoded once and its result not read again: "%2541" stays as it is, since
      // "%25" is kept and "41" is plain text.
      const char decoded = static_cast<char>(base::hex_digit_value(piece[k + 1]) * 16 +
                                             base::hex_digit_value(piece[k + 2]));
      if (is_unreserved(decoded)) {
        out.push_back(lower ? to_lower(decoded) : decoded);
      } else {
        // Decoding a reserved character could change how the text splits into components, so "%2f"
        // becomes "%2F" and not "/".
        out.push_back('%');
        out.push_back(to_upper(piece[k + 1]));
        out.push_back(to_upper(piece[k + 2]));
      }
      k += 2;
    } else {
      // A "%" that starts no valid encoding also ends up here and is copied as it stands.
      out.push_back(lower ? to_lower(c) : c);
    }
  }
}

}  // namespace

// Assembles a normalised absolute URI from valid component texts.
class UriBuilder {
 public:
  // The components must have passed parse_uri_reference; nothing is checked again here. Offsets
  // are taken from `out` as it grows, because normalising can shorten a component and leave the
  // input's offsets wrong.
  static Uri assemble(std::string_view scheme, std::optional<std::string_view> authority,
                      std::string_view path, std::optional<std::string_view> query,
                      std::optional<std::string_view> fragment) {
    std::string out;
    // Normalising never lengthens a component, and the 8 spare bytes cover the delimiters (":",
    // "//", "?" and "#").
    out.reserve(scheme.size() + path.size() + 8 + (authority ? authority->size() : 0) +
                (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
    UriComponents c;
    c.has_scheme = true;
    for (char ch : scheme) out.push_back(to_lower(ch));
    c.scheme_end = static_cast<std::uint32_t>(out.size());
    out.push_back(':');
    if (authority) {
      out += "//";
      c.has_authority = true;
      c.authority_begin = static_cast<std::uint32_t>(out.size());
      std::string_view a = *authority;
      std::size_t at = a.find('@');
      std::string_view hostport = a;
      if (at != std::string_view::npos) {
        // User information keeps its case; only the scheme and the host are lower-cased.
        append_pct_normalized(out, a.substr(0, at), false);
        out.push_back('@');
        hostport = a.substr(at + 1);
      }
      std::size_t host_len;
      if (!hostport.empty() && hostport[0] == '[') {
        // Relies on the closing bracket that parse_authority has required: colons inside the
        // literal must not end the host.
        host_len = hostport.find(']') + 1;
      } else {
        host_len = hostport.find(':');
        if (host_len == std::string_view::npos) host_len = hostport.size();
      }
      c.host_begin = static_cast<std::uint32_t>(out.size());
      append_pct_normalized(out, hostport.substr(0, host_len), true);
      c.host_end = static_cast<std::uint32_t>(out.size());
      out.append(hostport.substr(host_len));
      c.authority_end = static_cast<std::uint32_t>(out.size());
    }
    c.path_begin = static_cast<std::uint32_t>(out.size());
    std::string normalized_path;
    // Encodings are normalised before dot segments are removed, so that encoded dots count as
    // dots: "/a/%2E%2E/b" first becomes "/a/../b", then "/b".
    append_pct_normalized(normalized_path, path, false);
    out += remove_dot_segments(normalized_path);
    c.path_end = static_cast<std::uint32_t>(out.size());
    if (query) {
      out.push_back('?');
      c.has_query = true;
      c.query_begin = static_cast<std::uint32_t>(out.size());
      append_pct_normalized(out, *query, false);
      c.query_end = static_cast<std::uint32_t>(out.size());
    } else {
      // An absent query is an empty range at the end of the path; has_query tells it from an empty
      // one, as in "a?".
      c.query_begin = c.query_end = static_cast<std::uint32_t>(out.size());
    }
    if (fragment) {
      out.push_back('#');
      c.has_fragment = true;
      c.fragment_begin = static_cast<std::uint32_t>(out.size());
      append_pct_normalized(out, *fragment, false);
    } else {
      c.fragment_begin = static_cast<std::uint32_t>(out.size());
    }
    return Uri(std::move(out), c);
  }

  // A URI whose text is known to be normalised already.
  static Uri adopt(std::string text, UriComponents c) { return Uri(std::move(text), c); }
};

// Splits and checks the text in one pass from left to right, with `i` at the start of what is
// still unread. It accepts relative references and changes nothing; a failure carries the index of
// the offending character.
base::Result<UriComponents, UriParseFailure> parse_uri_reference(std::string_view s) {
  UriComponents c;
  const std::size_t n = s.size();
  // Offsets are stored in 32 bits, so a longer text is refused before any cast could cut one
  // short.
  if (n >= std::numeric_limits<std::uint32_t>::max())
    return base::err(failure(0, UriParseErrorKind::UnexpectedCharacter));
  std::size_t i = 0;
  if (n > 0 && is_alpha(s[0])) {
    std::size_t j = 1;
    while (j < n && is_scheme_char(s[j])) ++j;
    // Only a run of scheme characters that ends in ":" is a scheme; in "a/b:c" the run stops at
    // the slash and `i` stays 0.
    if (j < n && s[j] == ':') {
      c.has_scheme = true;
      c.scheme_end = static_cast<std::uint32_t>(j);
      i = j + 1;
    }
  }
  if (s.substr(i, 2) == "//") {
    i += 2;
    std::size_t end = s.find_first_of("/?#", i);
    if (end == std::string_view::npos) end = n;
    c.has_authority = true;
    c.authority_begin = static_cast<std::uint32_t>(i);
    c.authority_end = static_cast<std::uint32_t>(end);
    if (auto f = parse_authority(s, i, end, c)) return base::err(*f);
    i = end;
  }
  std::size_t path_end = s.find_first_of("?#", i);
  if (path_end == std::string_view::npos) path_end = n;
  // In a relative reference without authority the first segment may not hold ":" (it would
  // read as a scheme).
  const bool guard_colon = !c.has_scheme && !c.has_authority;
  bool first_segment = true;
  for (std::size_t k = i; k < path_end; ++k) {
    char ch = s[k];
    if (ch == '%') {
      if (!pct_ok(s, k)) return base::err(failure(k, UriParseErrorKind::InvalidPercentEncoding));
      k += 2;
    } else if (ch == '/') {
      // Past the first slash a colon can't be read as a scheme's: "./a:b" is accepted, "1a:b" is
      // not.
      first_segment = false;
    } else if (!is_pchar(ch) || (ch == ':' && guard_colon && first_segment)) {
      return base::err(failure(k, UriParseErrorKind::UnexpectedCharacter));
    }
  }
  c.path_begin = static_cast<std::uint32_t>(i);
  c.path_end = static_cast<std::uint32_t>(path_end);
  i = path_end;
  c.query_begin = c.query_end = static_cast<std::uint32_t>(i);
  if (i < n && s[i] == '?') {
    ++i;
    std::size_t end = s.find('#', i);
    if (end == std::string_view::npos) end = n;
    if (auto f = check_chars(s, i, end, is_query_char)) return base::err(*f);
    c.has_query = true;
    c.query_begin = static_cast<std::uint32_t>(i);
    c.query_end = static_cast<std::uint32_t>(end);
    i = end;
  }
  // Without a fragment the offset is the text's length. "a#" gives its own length too, so
  // has_fragment alone tells an empty fragment from none.
  c.fragment_begin = static_cast<std::uint32_t>(n);
  if (i < n && s[i] == '#') {
    ++i;
    if (auto f = check_chars(s, i, n, is_query_char)) return base::err(*f);
    c.has_fragment = true;
    c.fragment_begin = static_cast<std::uint32_t>(i);
  }
  return c;
}

namespace {

std::string_view part(std::string_view s, std::uint32_t b, std::uint32_t e) {
  return s.substr(b, e - b);
}

// `c` must hold the offsets of this very `text`, with a scheme: assemble writes the scheme and its
// colon unconditionally. Both callers test has_scheme first.
Uri assemble_from(std::string_view text, const UriComponents& c) {
  return UriBuilder::assemble(
      part(text, 0, c.scheme_end),
      c.has_authority ? std::optional(part(text, c.authority_begin, c.authority_end))
                      : std::nullopt,
      part(text, c.path_begin, c.path_end),
      c.has_query ? std::optional(part(text, c.query_begin, c.query_end)) : std::nullopt,
      c.has_fragment ? std::optional(text.substr(c.fragment_begin)) : std::nullopt);
}

}  // namespace

// The other offsets stay valid because the fragment comes last in the text.
Uri Uri::without_fragment() const {
  if (!c_.has_fragment) return *this;
  UriComponents c = c_;
  c.has_fragment = false;
  std::string text(text_without_fragment());
  c.fragment_begin = static_cast<std::uint32_t>(text.size());
  return UriBuilder::adopt(std::move(text), c);
}

// Replaces a fragment the URI already has. The new one is given without its "#" and is normalised
// but not validated; an empty one still adds the "#" and sets has_fragment.
Uri Uri::with_fragment(std::string_view fragment) const {
  std::string text(text_without_fragment());
  UriComponents c = c_;
  text.push_back('#');
  c.has_fragment = true;
  c.fragment_begin = static_cast<std::uint32_t>(text.size());
  append_pct_normalized(text, fragment, false);
  return UriBuilder::adopt(std::move(text), c);
}

base::Result<Uri, UriError> resolve_reference(const Uri& base, std::string_view reference) {
  // A base that already ends in this very fragment is its own answer. This must come before the
  // BaseWithFragment test, which would refuse such a base.
  if (!reference.empty() && reference[0] == '#' && base.as_str().ends_with(reference)) {
    return base;
  }
  auto parsed = parse_uri_reference(reference);
  if (!parsed) return base::err(UriError::parse(std::string(reference), parsed.error(), true));
  const UriComponents& r = *parsed;
  // Applies to a reference with a scheme too, although that one would not need the base.
  if (base.has_fragment()) {
    return base::err(UriError::resolve(std::string(reference), std::string(base.as_str()),
                                       UriResolveErrorKind::BaseWithFragment));
  }
  // A base such as "urn:a:b" has no hierarchy to merge a path into. It takes only a reference with
  // a scheme, an empty one, or a bare fragment.
  const bool rootless_base = !base.has_authority() && !base.path().empty() && base.path()[0] != '/';
  if (rootless_base && !r.has_scheme && !reference.empty() && reference[0] != '#') {
    return base::err(UriError::resolve(std::string(reference), std::string(base.as_str()),
                                       UriResolveErrorKind::OpaqueBase));
  }
  std::string_view r_path = part(reference, r.path_begin, r.path_end);
  std::optional<std::string_view> r_query =
      r.has_query ? std::optional(part(reference, r.query_begin, r.query_end)) : std::nullopt;
  std::optional<std::string_view> r_fragment =
      r.has_fragment ? std::optional(reference.substr(r.fragment_begin)) : std::nullopt;

  // The base plays no further part, but the reference is still normalised.
  if (r.has_scheme) return assemble_from(reference, r);

  std::optional<std::string_view> authority;
  std::optional<std::string_view> query;
  std::string path;
  if (r.has_authority) {
    authority = part(reference, r.authority_begin, r.authority_end);
    path = std::string(r_path);
    query = r_query;
  } else {
    if (r_path.empty()) {
      path = std::string(base.path());
      // Without a path of its own the reference keeps the base's path, and the base's query too
      // unless it brings one: against "/a?q", "#f" gives "/a?q#f" and "?x" gives "/a?x".
      query =
          r.has_query ? r_query : (base.has_query() ? std::optional(base.query()) : std::nullopt);
    } else {
      if (r_path[0] == '/') {
        path = std::string(r_path);
      } else if (base.has_authority() && base.path().empty()) {
        // The slash separates the path from the authority; without it the reference's first
        // segment would run on into the host.
        path = "/";
        path += r_path;
      } else {
        std::string_view bp = base.path();
        std::size_t slash = bp.rfind('/');
        // Keeps the base's path up to and including its last slash: "c" against "/a/b" gives
        // "/a/c". Dot segments are left for assemble to remove.
        if (slash != std::string_view::npos) path = std::string(bp.substr(0, slash + 1));
        path += r_path;
      }
      query = r_query;
    }
    if (base.has_authority()) authority = base.authority();
  }
  // The fragment comes from the reference alone. The views passed point into `base`, `reference`
  // and the local `path`, which outlive the call.
  return UriBuilder::assemble(base.scheme(), authority, path, query, r_fragment);
}

base::Result<Uri, UriError> parse_absolute_uri_raw(std::string_view text) {
  auto parsed = parse_uri_reference(text);
  if (!parsed) return base::err(UriError::parse(std::string(text), parsed.error(), true));
  if (parsed->has_scheme) {
    Uri normalized = assemble_from(text, *parsed);
    // The normalised text must still be an absolute URI.
    auto again = parse_uri_reference(normalized.as_str());
    // The failure is reported with the normalised text, since its index counts in that text and
    // not in the caller's.
    if (!again || !again->has_scheme) {
      UriParseFailure f =
          again ? failure(0, UriParseErrorKind::UnexpectedCharacter) : again.error();
      return base::err(UriError::parse(std::string(normalized.as_str()), f, false));
    }
    return normalized;
  }
  return resolve_reference(default_base_uri(), text);
}

base::Result<Uri, ReferencingError> parse_absolute_uri(std::string_view text) {
  auto r = parse_absolute_uri_raw(text);
  if (!r) return base::err(ReferencingError::invalid_uri(std::move(r).error()));
  return std::move(r).value();
}

// Built on first use and kept for the rest of the program, so the reference may be held; the
// language makes the initialisation of a local static thread-safe.
const Uri& default_base_uri() {
  static const Uri uri = [] {
    auto parsed = parse_uri_reference("json-schema:///");
    QV_CHECK(parsed.ok(), "Invalid URI");
    return assemble_from("json-schema:///", *parsed);
  }();
  return uri;
}

// Made once, so that each caller shares this one instead of making another for the same text.
const SharedUri& default_base_shared_uri() {
  static const SharedUri shared = make_shared_uri(default_base_uri());
  return shared;
}

// Tests against the set parse_uri_reference allows in a fragment. The text comes without its "#",
// which is itself refused; an empty text is valid.
bool is_valid_fragment(std::string_view text) noexcept {
  for (std::size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if (c == '%') {
      if (!pct_ok(text, k)) return false;
      k += 2;
    } else if (!is_query_char(c)) {
      return false;
    }
  }
  return true;
}

std::size_t ResolutionMap::KeyHash::hash(std::string_view a, std::string_view b) noexcept {
  base::Hasher h;
  h.write(a);
  h.write(b);
  return h.finish();
}

// Null when the pair is not held. The pointer leads into the map, and inserting the same pair
// again overwrites what it points to, so both resolvers copy the value at once.
const SharedUri* ResolutionMap::find(std::string_view base, std::string_view reference) const {
  auto it = map_.find(KeyView{base, reference});
  return it == map_.end() ? nullptr : &it->second;
}

void ResolutionMap::insert(std::string_view base, std::string_view reference, SharedUri uri) {
  // Looking up by views first means that the key's two strings are built only for a new pair.
  auto it = map_.find(KeyView{base, reference});
  if (it != map_.end()) {
    it->second = std::move(uri);
    return;
  }
  map_.emplace(Key{std::string(base), std::string(reference)}, std::move(uri));
}

namespace {

// The test that opens resolve_reference, repeated on the shared form so that compute can hand back
// the base's own SharedUri instead of making a new one.
bool shortcut_applies(const SharedUri& base, std::string_view reference) noexcept {
  return !reference.empty() && reference[0] == '#' && base->text().ends_with(reference);
}

base::Result<SharedUri, ReferencingError> compute(const SharedUri& base,
                                                  std::string_view reference) {
  if (shortcut_applies(base, reference)) return base;
  auto r = resolve_reference(base->uri(), reference);
  if (!r) return base::err(ReferencingError::invalid_uri(std::move(r).error()));
  return make_shared_uri(std::move(r).value());
}

}  // namespace

base::Result<SharedUri, ReferencingError> resolve_with_cache(ResolutionMap& cache,
                                                             const SharedUri& base,
                                                             std::string_view reference) {
  if (const SharedUri* hit = cache.find(base->text(), reference)) return *hit;
  auto r = compute(base, reference);
  // Failures are not cached: the same bad reference is computed again each time.
  if (!r) return r;
  cache.insert(base->text(), reference, *r);
  return r;
}

base::Result<SharedUri, ReferencingError> ResolutionCache::resolve(
    const SharedUri& base, std::string_view reference) const {
  {
    // Hits need only this shared lock. It is released before `upgrade_` is taken: a reader waiting
    // for `upgrade_` with it held would block the writer that holds `upgrade_` and waits for the
    // readers to leave.
    std::shared_lock read_lock(lock_);
    if (const SharedUri* hit = map_.find(base->text(), reference)) return *hit;
  }
  // Only the holder of `upgrade_` ever writes the map, so it may read it without the shared lock.
  std::lock_guard upgradable(upgrade_);
  // Another thread may have added the pair between the two locks, so the map is asked again before
  // computing.
  if (const SharedUri* hit = map_.find(base->text(), reference)) return *hit;
  // Runs without `lock_`, so hits go on in other threads meanwhile; other misses wait on
  // `upgrade_`.
  auto r = compute(base, reference);
  if (!r) return r;
  {
    // Readers are shut out for the insertion only.
    std::unique_lock write_lock(lock_);
    map_.insert(base->text(), reference, *r);
  }
  return r;
}

std::size_t ResolutionCache::size() const {
  std::shared_lock read_lock(lock_);
  return map_.size();
}

}  // namespace quorvela::referencing
