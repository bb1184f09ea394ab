// IP addresses, URIs and IRIs, URI templates, JSON Pointers and UUIDs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaly-referencing/uri_chars.h"
#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {

namespace {

using referencing::is_alpha;
using referencing::is_digit;
using referencing::is_hex;
using referencing::is_sub_delim;
using referencing::is_unreserved;

// The caller must ensure `i` is in range, since `s[i]` is read before any bound is tested. In "%4"
// the two hex digits do not fit, so the answer is false. The octet is not decoded or judged.
bool pct_at(std::string_view s, std::size_t i) noexcept {
  return s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]);
}

// ---------------------------------------------------------------- RFC 3986 / RFC 3987

// RFC 3987 ucschar.
constexpr bool is_ucschar(char32_t c) noexcept {
  // Rejects ASCII as well as the control range 0x80 to 0x9F.
  if (c < 0xA0) return false;
  // Values from 0xD800 to 0xF8FF match none of the ranges, which keeps out surrogates and the
  // private-use block that is_iprivate handles.
  if (c <= 0xD7FF) return true;
  if (c >= 0xF900 && c <= 0xFDCF) return true;
  // Starting at 0xFDF0 leaves out the noncharacters 0xFDD0 to 0xFDEF.
  if (c >= 0xFDF0 && c <= 0xFFEF) return true;
  // The mask drops the plane number, so the last two code points of each plane are refused:
  // 0x1FFFE gives 0xFFFE, which is above 0xFFFD.
  if (c >= 0x10000 && c <= 0xEFFFD) return (c & 0xFFFF) <= 0xFFFD;
  return false;
}
// RFC 3987 iprivate (query only).
constexpr bool is_iprivate(char32_t c) noexcept {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

// Which ASCII characters a component admits besides unreserved characters and percent-encodings.
enum class Extra : std::uint8_t {
  RegName,   // sub-delims
  UserInfo,  // sub-delims ":"
  Segment,   // sub-delims ":" "@"
  Query,     // sub-delims ":" "@" "/" "?"
};

bool extra_allows(Extra extra, char c) noexcept {
  if (is_sub_delim(c)) return true;
  switch (extra) {
    case Extra::RegName:
      return false;
    case Extra::UserInfo:
      return c == ':';
    case Extra::Segment:
      return c == ':' || c == '@';
    case Extra::Query:
      return c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

// Whether every character of `s` belongs to the component; `iri` admits ucschar, and
// `private_use` (the query) iprivate as well.
bool component_ok(std::string_view s, Extra extra, bool iri, bool private_use) noexcept {
  // There is no increment in the loop header because a step is one byte, a three-byte
  // percent-encoding or a whole UTF-8 sequence. An empty component passes.
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (!pct_at(s, i)) return false;
      i += 3;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      if (!is_unreserved(c) && !extra_allows(extra, c)) return false;
      ++i;
    } else {
      if (!iri) return false;
      const Utf8CodePoint cp = decode_utf8(s, i);
      // A malformed sequence has length 0, so without this exit `i` would never advance.
      if (cp.length == 0) return false;
      if (!is_ucschar(cp.value) && !(private_use && is_iprivate(cp.value))) return false;
      i += cp.length;
    }
  }
  return true;
}

// A path: segments separated by "/".
bool path_ok(std::string_view path, bool iri) noexcept {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For the last segment `slash` is npos and the oversized count is clamped to the end of the
    // text. Empty segments pass, so "/a//b/" is accepted.
    const std::string_view segment = path.substr(start, slash - start);
    if (!component_ok(segment, Extra::Segment, iri, false)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// "[" IPv6address / IPvFuture "]" without the brackets.
bool ip_literal_ok(std::string_view s) noexcept {
  // Setting bit 0x20 folds "V" to "v". No IPv6 address starts with that letter, so the first
  // character decides the form.
  if (!s.empty() && (s[0] | 0x20) == 'v') {
    std::size_t i = 1;
    while (i < s.size() && is_hex(s[i])) ++i;
    // At least one hex digit must stand between the "v" and the dot, and the text after the dot
    // may not be empty: "v1.a" passes, "v.a" and "v1." do not.
    if (i == 1 || i >= s.size() || s[i] != '.') return false;
    ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!is_unreserved(s[i]) && !is_sub_delim(s[i]) && s[i] != ':') return false;
    }
    return true;
  }
  return check_ipv6(s);
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool authority_ok(std::string_view a, bool iri) noexcept {
  // User information has to be split off first because it may contain ":", which would otherwise
  // be taken for the start of the port. A second "@" stays in the host part and fails there, as
  // RegName does not admit it.
  const std::size_t at = a.find('@');
  if (at != std::string_view::npos) {
    if (!component_ok(a.substr(0, at), Extra::UserInfo, iri, false)) return false;
    a.remove_prefix(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  // A bracketed host is handled apart because its own colons must not be read as the port
  // separator. After the "]" only a ":" and the port may follow.
  if (!a.empty() && a[0] == '[') {
    const std::size_t close = a.find(']');
    if (close == std::string_view::npos || !ip_literal_ok(a.substr(1, close - 1))) return false;
    const std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = a.find(':');
    if (!component_ok(a.substr(0, colon), Extra::RegName, iri, false)) return false;
    if (colon != std::string_view::npos) {
      has_port = true;
      port = a.substr(colon + 1);
    }
  }
  if (has_port) {
    // An empty port passes and its size is not limited. For "h:1:2" the port is "1:2", and the
    // second colon fails here.
    for (char c : port) {
      if (!is_digit(c)) return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- IP addresses

bool check_ipv4(std::string_view s) noexcept {
  // Four octets of three digits and three dots make 15 characters at most.
  if (s.size() > 15) return false;
  std::size_t i = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    const std::size_t first = i;
    // At most three digits are read, so `value` stays at or below 999 and cannot overflow. A
    // fourth digit is left in place and fails the test for the dot or for the end of the text.
    int value = 0;
    while (i < s.size() && is_digit(s[i]) && i - first < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t length = i - first;
    // A leading zero is refused only in longer octets: "0" passes, "01" does not.
    if (length == 0 || value > 255 || (length > 1 && s[first] == '0')) return false;
  }
  return i == s.size();
}

bool check_ipv6(std::string_view s) noexcept {
  if (s.empty()) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    // A single leading colon has no group before it; only the "::" handled above may open an
    // address.
    return false;
  }
  while (true) {
    std::size_t end = s.find(':', i);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view piece = s.substr(i, end - i);
    if (piece.find('.') != std::string_view::npos) {
      // A dotted quad stands for the last two groups.
      if (end != s.size() || !check_ipv4(piece)) return false;
      groups += 2;
      break;
    }
    // An empty piece here means a colon too many, as in ":::" or "1:::2".
    if (piece.empty() || piece.size() > 4) return false;
    for (char c : piece) {
      if (!is_hex(c)) return false;
    }
    ++groups;
    i = end;
    if (i == s.size()) break;
    ++i;  // ":"
    if (i < s.size() && s[i] == ':') {
      // A second "::" would leave the number of zero groups in each gap undetermined.
      if (compressed) return false;
      compressed = true;
      ++i;
      // A trailing "::" is complete, as in "1::", whereas the single trailing colon of "1:" is
      // refused below.
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;
    }
    if (groups > 8) return false;
  }
  // A "::" must stand for at least one group, so at most seven may be written out. Without it
  // there must be exactly eight.
  return compressed ? groups <= 7 : groups == 8;
}

// ---------------------------------------------------------------- URIs and IRIs

bool check_uri_like(std::string_view s, bool iri, bool require_scheme) noexcept {
  std::string_view rest = s;
  // Only a ":" that comes before any "/", "?" or "#" ends a scheme, so "a/b:c" is a relative
  // reference.
  const std::size_t delimiter = s.find_first_of(":/?#");
  if (delimiter != std::string_view::npos && s[delimiter] == ':') {
    // Whatever precedes the first ":" is a scheme: a relative reference cannot have a ":" in its
    // first segment.
    if (delimiter == 0 || !is_alpha(s[0])) return false;
    for (std::size_t k = 1; k < delimiter; ++k) {
      const char c = s[k];
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    rest.remove_prefix(delimiter + 1);
  } else if (require_scheme) {
    return false;
  }

  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment must be cut before the query, because a "?" after the "#" belongs to the
  // fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    has_query = true;
    rest = rest.substr(0, q);
  }
  if (has_fragment && !component_ok(fragment, Extra::Query, iri, false)) return false;
  // Passing `iri` twice admits private-use characters in the query of an IRI only; the fragment
  // above never admits them.
  if (has_query && !component_ok(query, Extra::Query, iri, iri)) return false;

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (!authority_ok(rest.substr(0, slash), iri)) return false;
    // Nothing follows the authority, so the path is empty and valid. Otherwise the path keeps its
    // leading "/".
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash);
  }
  return path_ok(rest, iri);
}

// ---------------------------------------------------------------- URI templates

namespace {

constexpr bool is_template_operator(char c) noexcept {
  switch (c) {
    case '+':
    case '#':
    case '.':
    case '/':
    case ';':
    case '?':
    case '&':
    case '=':
    case ',':
    case '!':
    case '@':
    case '|':
      return true;
    default:
      return false;
  }
}

// Judges ASCII bytes outside expressions. "%" and "{" get true here, but check_uri_template
// handles both before it asks.
constexpr bool is_literal_byte(unsigned char c) noexcept {
  if (c <= 32 || c == 127) return false;
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

// One variable specification starting at `i`; advances `i` past it.
bool varspec_ok(std::string_view s, std::size_t& i) noexcept {
  // varname: parts of [A-Za-z0-9_] or percent-encodings, separated by single dots.
  while (true) {
    const std::size_t part = i;
    while (i < s.size()) {
      if (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '_') {
        ++i;
      } else if (s[i] == '%' && pct_at(s, i)) {
        i += 3;
      } else {
        break;
      }
    }
    // An empty part fails, which refuses "{}", "{a..b}" and a name that ends in a dot.
    if (i == part) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  // The "*" and ":" modifiers exclude each other: after "x*" a ":" is left unread, and the caller
  // accepts only "," or "}".
  if (i < s.size() && s[i] == '*') {
    ++i;
  } else if (i < s.size() && s[i] == ':') {
    ++i;
    if (i >= s.size() || s[i] < '1' || s[i] > '9') return false;
    // The prefix length has one to four digits without a leading zero, so 1 to 9999. A fifth digit
    // stays unread and makes the caller fail.
    const std::size_t first = i++;
    while (i < s.size() && is_digit(s[i]) && i - first < 4) ++i;
  }
  return true;
}

}  // namespace

// Literals and expressions alternate freely, and an empty template passes. In "{+x:3,y*}" the
// operator "+" is skipped, varspec_ok reads "x:3", the comma asks for another variable, "y*" is
// read and "}" closes the expression.
bool check_uri_template(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '{') {
      ++i;
      if (i == s.size()) return false;
      if (is_template_operator(s[i])) {
        ++i;
        if (i == s.size()) return false;
      }
      while (true) {
        if (!varspec_ok(s, i)) return false;
        // The text ended inside an expression; this test also guards the reads of `s[i]` below.
        if (i == s.size()) return false;
        if (s[i] == '}') break;
        if (s[i] != ',') return false;
        ++i;
      }
      ++i;  // "}"
    } else if (c == '%') {
      if (!pct_at(s, i)) return false;
      i += 3;
    } else if (c >= 0x80 || is_literal_byte(c)) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- pointers

namespace {

// The rest of a pointer after a "/": every "~" followed by "0" or "1".
bool pointer_tail_ok(std::string_view s) noexcept {
  // The search resumes after the checked digit, so "~01" is one escape followed by a plain "1".
  for (std::size_t i = s.find('~'); i != std::string_view::npos; i = s.find('~', i + 2)) {
    if (i + 1 >= s.size() || (s[i + 1] != '0' && s[i + 1] != '1')) return false;
  }
  return true;
}

}  // namespace

bool check_json_pointer(std::string_view s) noexcept {
  // The empty pointer is valid and refers to the whole document.
  if (s.empty()) return true;
  return s[0] == '/' && pointer_tail_ok(s.substr(1));
}

bool check_relative_json_pointer(std::string_view s) noexcept {
  if (s.empty() || !is_digit(s[0])) return false;
  std::size_t i = 1;
  // A leading "0" must be the whole number: in "01" the "1" is neither "#" nor "/" and fails
  // below. The digits are not converted, so a long number cannot overflow.
  if (s[0] != '0') {
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i == s.size()) return true;
  // The "#" form must end the text, so "1#" passes and "1#/a" does not.
  if (s[i] == '#') return i + 1 == s.size();
  return s[i] == '/' && pointer_tail_ok(s.substr(i + 1));
}

// ---------------------------------------------------------------- UUIDs

bool check_uuid(std::string_view s) noexcept {
  // The exact length keeps every index below in range. Only the 8-4-4-4-12 layout is checked;
  // version and variant digits may take any hex value.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!is_hex(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvela::tessaly
