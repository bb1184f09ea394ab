// The basic URL parser (no state override) and the serializer that turns its record into a Url.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "url/host.h"
#include "url/percent.h"
#include "url/url.h"

namespace quorvela::url {

std::string_view error_text(ParseError e) noexcept {
  switch (e) {
    case ParseError::EmptyHost:
      return "empty host";
    case ParseError::IdnaError:
      return "invalid international domain name";
    case ParseError::InvalidPort:
      return "invalid port number";
    case ParseError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter:
      return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case ParseError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case ParseError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace detail {

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The URL record while it is being parsed. The path is kept serialized ("/" before each segment)
// with a segment count, so that shortening is a truncation and appending needs no list.
struct Record {
  std::string scheme;
  bool special = false;
  bool file = false;
  int default_port = -1;
  std::string username;
  std::string password;
  HostType host_type = HostType::None;
  std::string host;
  std::int32_t port = -1;
  bool opaque_path = false;
  std::string path;
  std::size_t segments = 0;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  void reset() {
    scheme.clear();
    special = file = false;
    default_port = -1;
    username.clear();
    password.clear();
    host_type = HostType::None;
    host.clear();
    port = -1;
    opaque_path = false;
    path.clear();
    segments = 0;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }

  void classify_scheme() {
    special = true;
    file = false;
    default_port = -1;
    const std::string_view s = scheme;
    if (s == "http" || s == "ws") {
      default_port = 80;
    } else if (s == "https" || s == "wss") {
      default_port = 443;
    } else if (s == "ftp") {
      default_port = 21;
    } else if (s == "file") {
      file = true;
    } else {
      special = false;
    }
  }

  void set_scheme(std::string_view s) {
    scheme.assign(s);
    classify_scheme();
  }

  std::string_view first_segment() const noexcept {
    if (segments == 0) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void shorten_path() {
    if (segments == 0) return;
    if (file && segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
    path.resize(path.rfind('/'));
    --segments;
  }

  void append_segment(std::string_view s) {
    path.push_back('/');
    path.append(s);
    ++segments;
  }

  void copy_credentials_and_host(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    host_type = base.host_type();
    host.assign(base.hostname());
    port = base.port_number() ? static_cast<std::int32_t>(*base.port_number()) : -1;
  }

  void copy_path(const Url& base) {
    const std::string_view p = base.pathname();
    path.assign(p);
    opaque_path = base.has_opaque_path();
    segments = 0;
    if (!opaque_path) {
      for (char c : p) segments += c == '/';
    }
  }

  void copy_query(const Url& base) {
    const auto q = base.query();
    has_query = q.has_value();
    query.assign(q ? *q : std::string_view());
  }
};

}  // namespace detail

// Builds the Url (its href and offsets) from a finished record: one allocation.
class UrlBuilder {
 public:
  static base::Result<Url, ParseError> build(const detail::Record& r) {
    char port_text[8];
    std::size_t port_len = 0;
    if (r.port >= 0) {
      char tmp[8];
      std::int32_t v = r.port;
      do {
        tmp[port_len++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (std::size_t i = 0; i < port_len; ++i) port_text[i] = tmp[port_len - 1 - i];
    }
    const bool has_host = r.host_type != HostType::None;
    const bool credentials = !r.username.empty() || !r.password.empty();
    const bool dot_prefix = !has_host && !r.opaque_path && r.segments > 1 && r.path.size() >= 2 &&
                            r.path[1] == '/';
    std::size_t total = r.scheme.size() + 1;
    if (has_host) {
      total += 2 + r.host.size();
      if (credentials) total += r.username.size() + 1 + r.password.size() + 1;
      if (r.port >= 0) total += 1 + port_len;
    } else if (dot_prefix) {
      total += 2;
    }
    total += r.path.size();
    if (r.has_query) total += 1 + r.query.size();
    if (r.has_fragment) total += 1 + r.fragment.size();
    if (total >= Url::kNone) return base::err(ParseError::Overflow);

    Url u;
    std::string& h = u.href_;
    h.reserve(total);
    auto pos = [&h] { return static_cast<std::uint32_t>(h.size()); };
    h.append(r.scheme);
    u.scheme_end_ = pos();
    h.push_back(':');
    u.special_ = r.special;
    u.host_type_ = r.host_type;
    if (has_host) {
      h.append("//");
      u.username_start_ = pos();
      h.append(r.username);
      u.username_end_ = pos();
      u.password_start_ = u.password_end_ = pos();
      if (credentials) {
        if (!r.password.empty()) {
          h.push_back(':');
          u.password_start_ = pos();
          h.append(r.password);
          u.password_end_ = pos();
        }
        h.push_back('@');
      }
      u.host_start_ = pos();
      h.append(r.host);
      u.host_end_ = pos();
      if (r.port >= 0) {
        h.push_back(':');
        u.port_start_ = pos();
        h.append(port_text, port_len);
        u.port_end_ = pos();
        u.port_ = r.port;
      } else {
        u.port_start_ = u.port_end_ = pos();
      }
    } else {
      u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = pos();
      u.host_start_ = u.host_end_ = u.port_start_ = u.port_end_ = pos();
      if (dot_prefix) h.append("/.");
    }
    u.path_start_ = pos();
    h.append(r.path);
    u.path_end_ = pos();
    u.opaque_path_ = r.opaque_path;
    if (r.has_query) {
      h.push_back('?');
      u.query_start_ = pos();
      h.append(r.query);
      u.query_end_ = pos();
    }
    if (r.has_fragment) {
      h.push_back('#');
      u.fragment_start_ = pos();
      h.append(r.fragment);
    }
    return u;
  }
};

namespace {

using detail::Record;

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

bool is_single_dot(std::string_view s) noexcept {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) noexcept {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// Per-thread scratch: the record and the cleaned input keep their capacity between calls, so a
// typical parse allocates only the finished href.
struct Scratch {
  Record record;
  std::string input;
  std::string host;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// True when some byte of `s` is a tab, LF or CR. Eight bytes at a time: a word without any byte
// below 0x0E is passed over at once.
bool has_tab_or_newline(std::string_view s) noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (((w - kOnes * 0x0E) & ~w & kHigh) != 0) {
      for (int i = 0; i < 8; ++i) {
        if (p[i] == '\t' || p[i] == '\n' || p[i] == '\r') return true;
      }
    }
    p += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\t' || p[i] == '\n' || p[i] == '\r') return true;
  }
  return false;
}

base::Result<Url, ParseError> parse_record(std::string_view in, const Url* base, Record& r);

base::Result<Url, ParseError> run_parser(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string_view in = raw.substr(b, e - b);
  if (in.size() >= 0xFFFFFFFFu) return base::err(ParseError::Overflow);

  Scratch& sc = scratch();
  if (has_tab_or_newline(in)) {
    sc.input.clear();
    for (char d : in) {
      if (d != '\t' && d != '\n' && d != '\r') sc.input.push_back(d);
    }
    in = sc.input;
  }
  sc.record.reset();
  return parse_record(in, base, sc.record);
}

base::Result<Url, ParseError> parse_record(std::string_view in, const Url* base, Record& r) {
  const char* s = in.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [s, n](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(s[i]) : kEof;
  };
  auto rest = [in](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };

  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  std::ptrdiff_t mark = 0;  // start of the text that the spec keeps in "buffer"
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool segment_open = false;
  std::size_t segment_start = 0;

  auto start_query = [&] {
    r.has_query = true;
    r.query.clear();
    state = State::Query;
  };
  auto start_fragment = [&] {
    r.has_fragment = true;
    r.fragment.clear();
    state = State::Fragment;
  };

  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          state = State::Scheme;
          mark = p;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          break;
        } else if (c == ':') {
          r.scheme.assign(s + mark, static_cast<std::size_t>(p - mark));
          for (char& ch : r.scheme) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
          }
          r.classify_scheme();
          if (r.file) {
            state = State::File;
          } else if (r.special && base != nullptr && base->scheme() == r.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (r.special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            r.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return base::err(ParseError::RelativeUrlWithoutBase);
        if (base->has_opaque_path()) {
          if (c != '#') return base::err(ParseError::RelativeUrlWithCannotBeABaseBase);
          r.set_scheme(base->scheme());
          r.copy_path(*base);
          r.copy_query(*base);
          start_fragment();
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          mark = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        r.set_scheme(base->scheme());
        if (c == '/' || (r.special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          r.copy_credentials_and_host(*base);
          r.copy_path(*base);
          r.copy_query(*base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            r.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (r.special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          mark = p + 1;
        } else {
          r.copy_credentials_and_host(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          mark = p;
          --p;
        }
        break;

      case State::Authority:
        // Runs of ordinary characters are passed over at once.
        if (c != kEof && c != '@' && c != '/' && c != '?' && c != '#' && c != '\\') {
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const char d = s[end];
            if (d == '@' || d == '/' || d == '?' || d == '#' || d == '\\') break;
            ++end;
          }
          p = end - 1;
          break;
        }
        if (c == '@') {
          // Every "@" but the last belongs to the user info, written "%40".
          std::string& first = password_token_seen ? r.password : r.username;
          if (at_sign_seen) first.append("%40");
          at_sign_seen = true;
          for (std::ptrdiff_t i = mark; i < p; ++i) {
            const char ch = s[i];
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(std::string_view(&s[i], 1), EncodeSet::Userinfo,
                           password_token_seen ? r.password : r.username);
          }
          mark = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special && c == '\\')) {
          if (at_sign_seen && p == mark) return base::err(ParseError::EmptyHost);
          p = mark - 1;
          state = State::Host;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (p == mark) return base::err(ParseError::EmptyHost);
          if (auto err = parse_host_into(std::string_view(s + mark, p - mark), !r.special,
                                         r.host_type, r.host)) {
            return base::err(*err);
          }
          state = State::Port;
          mark = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special && c == '\\')) {
          if (r.special && p == mark) return base::err(ParseError::EmptyHost);
          if (auto err = parse_host_into(std::string_view(s + mark, p - mark), !r.special,
                                         r.host_type, r.host)) {
            return base::err(*err);
          }
          state = State::PathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        } else {
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const char d = s[end];
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '\\' || d == '[' || d == ']') {
              break;
            }
            ++end;
          }
          p = end - 1;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          while (p + 1 < n && is_digit(static_cast<unsigned char>(s[p + 1]))) ++p;
          break;
        }
        if (c == kEof || c == '/' || c == '?' || c == '#' || (r.special && c == '\\')) {
          if (p != mark) {
            std::ptrdiff_t i = mark;
            while (i < p && s[i] == '0') ++i;
            if (p - i > 5) return base::err(ParseError::InvalidPort);
            std::int32_t value = 0;
            for (; i < p; ++i) value = value * 10 + (s[i] - '0');
            if (value > 65535) return base::err(ParseError::InvalidPort);
            r.port = value == r.default_port ? -1 : value;
          }
          state = State::PathStart;
          --p;
        } else {
          return base::err(ParseError::InvalidPort);
        }
        break;

      case State::File:
        r.set_scheme("file");
        r.host_type = HostType::Empty;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          r.host_type = base->host_type();
          r.host.assign(base->hostname());
          r.copy_path(*base);
          r.copy_query(*base);
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            if (!detail::starts_with_windows_drive_letter(rest(p))) {
              r.shorten_path();
            } else {
              r.path.clear();
              r.segments = 0;
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          mark = p + 1;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            r.host_type = base->host_type();
            r.host.assign(base->hostname());
            if (!detail::starts_with_windows_drive_letter(rest(p))) {
              const std::string_view bp = base->pathname();
              if (!base->has_opaque_path() && bp.size() >= 3) {
                const std::size_t end = bp.find('/', 1);
                const std::string_view first =
                    bp.substr(1, end == std::string_view::npos ? bp.npos : end - 1);
                if (detail::is_normalized_windows_drive_letter(first)) r.append_segment(first);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer(s + mark, static_cast<std::size_t>(p - mark));
          --p;
          if (detail::is_windows_drive_letter(buffer)) {
            // The drive letter is the first path segment, not a host.
            r.path.push_back('/');
            segment_start = r.path.size();
            r.path.append(buffer);
            segment_open = true;
            state = State::Path;
          } else if (buffer.empty()) {
            r.host_type = HostType::Empty;
            r.host.clear();
            state = State::PathStart;
          } else {
            if (auto err = parse_host_into(buffer, false, r.host_type, r.host)) {
              return base::err(*err);
            }
            if (r.host == "localhost") {
              r.host.clear();
              r.host_type = HostType::Empty;
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (r.special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        if (!segment_open) {
          r.path.push_back('/');
          segment_start = r.path.size();
          segment_open = true;
        }
        const bool slash = c == '/' || (r.special && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          const std::string_view seg = std::string_view(r.path).substr(segment_start);
          if (is_double_dot(seg)) {
            r.path.resize(segment_start - 1);
            r.shorten_path();
            if (!slash) r.append_segment("");
          } else if (is_single_dot(seg)) {
            r.path.resize(segment_start - 1);
            if (!slash) r.append_segment("");
          } else {
            if (r.file && r.segments == 0 && detail::is_windows_drive_letter(seg)) {
              r.path[segment_start + 1] = ':';
            }
            ++r.segments;
          }
          segment_open = false;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          // The rest of the segment in one go; most segments need no escaping at all.
          std::ptrdiff_t end = p;
          bool escape = false;
          while (end < n) {
            const auto d = static_cast<unsigned char>(s[end]);
            if (d == '/' || d == '?' || d == '#' || (d == '\\' && r.special)) break;
            escape |= in_encode_set(EncodeSet::Path, d);
            ++end;
          }
          const std::string_view run(s + p, static_cast<std::size_t>(end - p));
          if (escape) {
            percent_encode(run, EncodeSet::Path, r.path);
          } else {
            r.path.append(run);
          }
          p = end - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          const int next = at(p + 1);
          if (next == '?' || next == '#') {
            r.path.append("%20");
          } else {
            r.path.push_back(' ');
          }
        } else if (c != kEof) {
          std::ptrdiff_t end = p + 1;
          while (end < n && s[end] != '?' && s[end] != '#' && s[end] != ' ') ++end;
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(end - p)),
                         EncodeSet::C0Control, r.path);
          p = end - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          const void* hash = std::memchr(s + p, '#', static_cast<std::size_t>(n - p));
          const std::ptrdiff_t end = hash ? static_cast<const char*>(hash) - s : n;
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(end - p)),
                         r.special ? EncodeSet::SpecialQuery : EncodeSet::Query, r.query);
          p = end - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(n - p)),
                         EncodeSet::Fragment, r.fragment);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return UrlBuilder::build(r);
}

}  // namespace

base::Result<Url, ParseError> parse(std::string_view input, const Url* base) {
  return run_parser(input, base);
}

bool can_parse(std::string_view input, const Url* base) {
  return run_parser(input, base).ok();
}

}  // namespace quorvela::url
