// The basic URL parser (no state override) and the serializer that turns its record into a Url.
// This file's external interface is parse, can_parse and error_text (url.h).
//
// Private, in order: the path and scheme character tests (Windows drive letters, single and
// double dot segments), the tab-and-newline scan, UrlBuilder (the record written straight into
// the href), run_parser (input cleaning) and parse_cleaned, the state machine of the URL
// Standard with one case per state.
//
// Why it is built this way: a parse makes one string, the href. There is no record of separate
// strings that a serializer joins afterwards; each component is appended to the href in the
// order the href lists them, and the Url keeps offsets into it. Input cleaning copies only when
// the input holds a tab or a newline, which the scan finds eight bytes at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "url/host.h"
#include "url/percent.h"
#include "url/url.h"

namespace quorvela::url {

// The switch has no default, so a value that matches no case gets the generic text after it. Each
// text is a string literal, so the returned view stays valid for the life of the program.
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

namespace {

// Setting bit 0x20 folds an ASCII capital onto its small letter, so one range test serves both:
// 'C' (0x43) becomes 'c' (0x63). The size must be exactly two: "C:" and "C|" match, "C:/" does
// not.
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Looks at the start of the remaining input, so the pair must be followed by a separator or the
// end: "C|" and "C:/x" pass, while "C:x" is an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) noexcept {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// The length selects the possible spellings: ".." has 2 characters, ".%2e" and "%2e." have 4,
// "%2e%2e" has 6. In the 4-character case the part handed on has three characters, so only an
// encoded dot can match it.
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

// True when some byte of `s` is a tab, LF or CR. Eight bytes at a time: a word without any byte
// below 0x0E is passed over at once.
bool has_tab_or_newline(std::string_view s) noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (n >= 8) {
    std::uint64_t w;
    // memcpy reads the word without requiring `p` to be aligned.
    std::memcpy(&w, p, 8);
    // Subtracting 0x0E sets the top bit of a byte below it, and `~w` discards bytes whose top bit
    // was already set. For a tab, 0x09 - 0x0E gives 0xFB, which is flagged; for 'A', 0x41 - 0x0E
    // gives 0x33, which is not.
    if (((w - kOnes * 0x0E) & ~w & kHigh) != 0) {
      // A flagged word may hold only some other low byte such as 0x01, and a borrow can flag the
      // neighbour of a low byte, so the exact characters are tested before answering.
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

}  // namespace

// Writes the URL record straight into the href of the Url being built. The standard's record
// fields are produced in the order in which the href lists them (scheme, user info, host, port,
// path, query, fragment), so each field is appended at the end, and the only edits in place are
// truncations of the field being written.
class UrlBuilder {
 public:
  Url u;
  bool special = false;
  bool file = false;
  // -1 means that the scheme has no default port. Parsed ports are never negative, so write_port
  // then writes whatever port it is given.
  int default_port = -1;
  std::size_t segments = 0;  // path segments, each written as "/" + text

  std::string& h() noexcept { return u.href_; }
  std::uint32_t pos() const noexcept { return static_cast<std::uint32_t>(u.href_.size()); }

  // Resets the href to "scheme:"; every later field starts empty.
  void set_scheme(std::string_view scheme) {
    // `scheme` must not point into this href, which is emptied before the text is appended. The
    // callers pass a literal, a local buffer or the scheme of the base.
    h().clear();
    h().append(scheme);
    u.scheme_end_ = pos();
    h().push_back(':');
    set_empty_fields_at(pos());
    u.host_type_ = HostType::None;
    u.opaque_path_ = false;
    segments = 0;
    // Special is assumed first, and the last branch takes it back for a scheme that is not in the
    // list. "file" is special but keeps -1, having no default port.
    special = true;
    file = false;
    default_port = -1;
    if (scheme == "http" || scheme == "ws") {
      default_port = 80;
    } else if (scheme == "https" || scheme == "wss") {
      default_port = 443;
    } else if (scheme == "ftp") {
      default_port = 21;
    } else if (scheme == "file") {
      file = true;
    } else {
      special = false;
    }
    u.special_ = special;
  }

  // An absent user info, host or port is an empty range at the current position, not a marker
  // value. The query and fragment offsets are not touched here; they use kNone for absence.
  void set_empty_fields_at(std::uint32_t at) noexcept {
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = at;
    u.host_start_ = u.host_end_ = u.port_start_ = u.port_end_ = at;
    u.path_start_ = u.path_end_ = at;
    u.port_ = -1;
  }

  // "//" after the scheme: an authority follows, its user info and host still empty.
  void begin_authority() {
    h().resize(u.scheme_end_ + 1);
    h().append("//");
    set_empty_fields_at(pos());
    u.host_type_ = HostType::Empty;
    segments = 0;
  }

  void set_opaque_path() noexcept { u.opaque_path_ = true; }
  void end_username() noexcept { u.username_end_ = pos(); }
  void start_password() {
    // The user name ends before the ":" and the password starts after it, so neither range covers
    // the separator.
    u.username_end_ = pos();
    h().push_back(':');
    u.password_start_ = pos();
  }

  // Ends the user info before the host: "user:pass@", "user@", or nothing when both are empty.
  void finish_userinfo(bool at_sign_seen, bool password_token_seen) {
    if (at_sign_seen) {
      if (!password_token_seen) {
        u.username_end_ = u.password_start_ = u.password_end_ = pos();
      } else {
        u.password_end_ = pos();
        if (u.password_end_ == u.password_start_) {
          h().pop_back();  // the ':' of an empty password
          u.password_start_ = u.password_end_ = u.username_end_;
        }
      }
      if (u.username_end_ != u.username_start_ || u.password_end_ != u.password_start_) {
        h().push_back('@');
      }
    }
    // This fixes where the host begins. It must run before write_host, which truncates the href to
    // `host_start_`.
    u.host_start_ = u.host_end_ = u.port_start_ = u.port_end_ = u.path_start_ = pos();
  }

  // Parses and appends the host at the end of the authority.
  std::optional<ParseError> write_host(std::string_view input, bool opaque) {
    h().resize(u.host_start_);
    if (auto err = parse_host_into(input, opaque, u.host_type_, h())) return err;
    // The port starts as an empty range right after the host. copy_authority relies on this, since
    // it copies up to `port_end_` whether or not a port was written.
    u.host_end_ = u.port_start_ = u.port_end_ = u.path_start_ = pos();
    return std::nullopt;
  }

  void write_port(std::int32_t value) {
    if (value == default_port) return;
    h().push_back(':');
    u.port_start_ = pos();
    char tmp[8];
    int n = 0;
    std::int32_t v = value;
    do {
      // Digits come out lowest first and are then appended in reverse. The callers pass 0 to
      // 65535, so at most five of the eight places are used; the do-loop makes port 0 write one
      // digit.
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) h().push_back(tmp[--n]);
    u.port_end_ = u.path_start_ = pos();
    u.port_ = value;
  }

  // Copies user info, host and port of `base`, whose scheme is ours (so offsets agree).
  void copy_authority(const Url& base) {
    // With no host in the base there is no "//" to copy, and the empty fields that set_scheme
    // placed after the ":" already describe that.
    if (base.host_type_ == HostType::None) return;
    // Removes a "//" that begin_authority may have written, as in the file state, because the
    // slice taken from the base brings its own.
    h().resize(u.scheme_end_ + 1);
    h().append(std::string_view(base.href_)
                   .substr(u.scheme_end_ + 1, base.port_end_ - (u.scheme_end_ + 1)));
    u.username_start_ = base.username_start_;
    u.username_end_ = base.username_end_;
    u.password_start_ = base.password_start_;
    u.password_end_ = base.password_end_;
    u.host_start_ = base.host_start_;
    u.host_end_ = base.host_end_;
    u.port_start_ = base.port_start_;
    u.port_end_ = base.port_end_;
    u.port_ = base.port_;
    u.host_type_ = base.host_type_;
    u.path_start_ = u.path_end_ = pos();
    segments = 0;
  }

  // Call this after copy_authority, because the path is appended at the current end of the href.
  // An ordinary path has one "/" per segment, so counting them restores `segments`: "/a/b" gives
  // 2. An opaque path has no segments.
  void copy_path(const Url& base) {
    const std::string_view p = base.pathname();
    h().append(p);
    u.opaque_path_ = base.opaque_path_;
    segments = 0;
    if (!u.opaque_path_) {
      for (char c : p) segments += c == '/';
    }
  }

  void copy_query(const Url& base) {
    const auto q = base.query();
    // A query that is present but empty still gets its "?"; only an absent one is skipped.
    if (!q) return;
    start_query();
    h().append(*q);
  }

  void clear_path() {
    h().resize(u.path_start_);
    segments = 0;
  }

  // The result is a view into the href, valid only until the href next changes. For the path
  // "/C:/x" it is "C:".
  std::string_view first_segment() const noexcept {
    if (segments == 0) return {};
    const std::string_view path = std::string_view(u.href_).substr(u.path_start_ + 1);
    return path.substr(0, path.find('/'));
  }

  // The path must be the last thing in the href, with no segment half written. The last "/" is
  // then the start of the last segment, so "/a/b" becomes "/a". A lone drive letter of a file URL
  // is kept, so ".." cannot climb above "C:".
  void shorten_path() {
    if (segments == 0) return;
    if (file && segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
    h().resize(h().rfind('/'));
    --segments;
  }

  void append_segment(std::string_view s) {
    h().push_back('/');
    h().append(s);
    ++segments;
  }

  // Only the first call after the path has an effect: once a query or fragment has started, later
  // calls leave `path_end_` alone. This lets start_query, start_fragment and finish all call it
  // without checking.
  void end_path() {
    if (u.query_start_ == Url::kNone && u.fragment_start_ == Url::kNone) u.path_end_ = pos();
  }

  void start_query() {
    end_path();
    h().push_back('?');
    u.query_start_ = pos();
  }

  // Both ends are recorded before the "#" is appended, otherwise the path or query would include
  // it.
  void start_fragment() {
    end_path();
    if (u.query_start_ != Url::kNone) u.query_end_ = pos();
    h().push_back('#');
    u.fragment_start_ = pos();
  }

  base::Result<Url, ParseError> finish() {
    end_path();
    if (u.query_start_ != Url::kNone && u.fragment_start_ == Url::kNone) u.query_end_ = pos();
    // A path that starts with an empty segment would read as an authority without a host: the
    // serialization puts "/." before it.
    if (u.host_type_ == HostType::None && !u.opaque_path_ && segments > 1 &&
        u.path_end_ - u.path_start_ >= 2 && u.href_[u.path_start_ + 1] == '/') {
      h().insert(u.path_start_, "/.");
      u.path_start_ += 2;
      u.path_end_ += 2;
      if (u.query_start_ != Url::kNone) {
        u.query_start_ += 2;
        u.query_end_ += 2;
      }
      if (u.fragment_start_ != Url::kNone) u.fragment_start_ += 2;
    }
    // Tests the real length of the string, since pos() narrows to 32 bits. It runs after the
    // insertion above so that those two characters are counted. A length equal to kNone is refused
    // as well, because that value marks an absent field.
    if (h().size() >= Url::kNone) return base::err(ParseError::Overflow);
    return std::move(u);
  }
};

namespace {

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
bool is_scheme_char(int c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

base::Result<Url, ParseError> parse_cleaned(std::string_view in, const Url* base);

base::Result<Url, ParseError> run_parser(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  const std::string_view in = raw.substr(b, e - b);
  // The parameter `base` does not hide the namespace here: a name before "::" is looked up only
  // among namespaces, types and templates.
  if (in.size() >= 0xFFFFFFFFu) return base::err(ParseError::Overflow);
  if (!has_tab_or_newline(in)) return parse_cleaned(in, base);
  std::string cleaned;
  cleaned.reserve(in.size());
  for (char d : in) {
    if (d != '\t' && d != '\n' && d != '\r') cleaned.push_back(d);
  }
  return parse_cleaned(cleaned, base);
}

base::Result<Url, ParseError> parse_cleaned(std::string_view in, const Url* base) {
  UrlBuilder w;
  // A capacity estimate that usually avoids reallocation. Percent-encoding can exceed it, and the
  // string then simply grows.
  w.h().reserve(in.size() + 16 + (base != nullptr ? base->href().size() : 0));
  std::string& h = w.h();
  const char* s = in.data();
  // Signed, because states step back with `--p` and `p` can be -1; with an unsigned length the
  // comparison `p >= n` would be true there.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [s, n](std::ptrdiff_t i) -> int {
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xFF would otherwise read
    // as -1 and look like the end of input.
    return i < n ? static_cast<unsigned char>(s[i]) : kEof;
  };
  auto rest = [in](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };

  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  std::ptrdiff_t mark = 0;  // start of the text that the standard keeps in its "buffer"
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // True while the current path segment has its "/" in the href and `segment_start` points just
  // past it.
  bool segment_open = false;
  std::size_t segment_start = 0;

  // A state leaves `p` on the last character it consumed, and the end of the loop moves past it. A
  // state that hands its character to the next one does `--p` first. This also works at the end of
  // input: stepping back from `n` keeps the loop alive, so the new state sees kEof too.
  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          state = State::Scheme;
          mark = p;
          while (p + 1 < n && is_scheme_char(static_cast<unsigned char>(s[p + 1]))) ++p;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_scheme_char(c)) {
          break;
        } else if (c == ':') {
          // Common schemes are lowered on the stack, and only one longer than 16 characters needs
          // a string. `scheme` then refers to one of these two buffers, so both must live until
          // the tests below are done.
          char lower[16];
          std::string scheme_text;
          std::string_view scheme(s + mark, static_cast<std::size_t>(p - mark));
          if (scheme.size() <= sizeof(lower)) {
            for (std::size_t i = 0; i < scheme.size(); ++i) {
              lower[i] = static_cast<char>((scheme[i] >= 'A' && scheme[i] <= 'Z') ? scheme[i] + 32
                                                                                  : scheme[i]);
            }
            scheme = std::string_view(lower, scheme.size());
          } else {
            scheme_text.assign(scheme);
            for (char& ch : scheme_text) {
              if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            }
            scheme = scheme_text;
          }
          w.set_scheme(scheme);
          // "file" is tested first because it is also special and would otherwise enter the
          // general authority states.
          if (w.file) {
            state = State::File;
          } else if (w.special && base != nullptr && base->scheme() == scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (w.special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Steps over the first slash, so the next state sees the character after it. If that
            // is no second slash, the path state writes the "/" itself.
            ++p;
          } else {
            w.set_opaque_path();
            state = State::OpaquePath;
          }
        } else {
          state = State::NoScheme;
          // No scheme after all, as in "a/b": -1 becomes 0 at the end of the loop, and the input
          // is read again from its start as a relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return base::err(ParseError::RelativeUrlWithoutBase);
        if (base->has_opaque_path()) {
          // An opaque path has no segments to resolve against, so the only reference accepted is a
          // fragment, which keeps the path and query of the base.
          if (c != '#') return base::err(ParseError::RelativeUrlWithCannotBeABaseBase);
          w.set_scheme(base->scheme());
          w.copy_path(*base);
          w.copy_query(*base);
          w.start_fragment();
          state = State::Fragment;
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
          w.begin_authority();
          state = State::Authority;
          mark = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // Must come before copy_authority, which reuses the offsets of the base and so needs a
        // scheme of the same length in front.
        w.set_scheme(base->scheme());
        if (c == '/' || (w.special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          w.copy_authority(*base);
          w.copy_path(*base);
          // "?" replaces the query of the base, while "#" and an empty reference keep it. The
          // fragment of the base is not copied in any branch.
          if (c == '?') {
            w.start_query();
            state = State::Query;
          } else if (c == '#') {
            w.copy_query(*base);
            w.start_fragment();
            state = State::Fragment;
          } else if (c == kEof) {
            w.copy_query(*base);
          } else {
            // Drops the last segment of the base before the new text: "y" against "/a/x" leaves
            // "/a", and the path state then appends "/y".
            w.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (w.special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          w.begin_authority();
          state = State::Authority;
          mark = p + 1;
        } else {
          w.copy_authority(*base);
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
          w.begin_authority();
          state = State::Authority;
          mark = p;
          --p;
        }
        break;

      // `mark` is the start of the text not yet assigned to user info or host. It moves only past
      // an "@", so at the end of the authority it marks the host.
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
          // Every "@" but the last belongs to the user info, written "%40". The user name is
          // written up to the first ":", the password after it, so both grow at the end.
          if (at_sign_seen) h.append("%40");
          at_sign_seen = true;
          std::ptrdiff_t run = mark;
          // In "u:p@q@h" the first "@" writes "u:p". The second adds "%40" and then "q", making
          // the password "p%40q". A ":" after the first one no longer splits, because the flag
          // outlasts each "@".
          for (std::ptrdiff_t i = mark; i < p; ++i) {
            if (s[i] == ':' && !password_token_seen) {
              percent_encode(std::string_view(s + run, static_cast<std::size_t>(i - run)),
                             EncodeSet::Userinfo, h);
              password_token_seen = true;
              w.start_password();
              run = i + 1;
            }
          }
          percent_encode(std::string_view(s + run, static_cast<std::size_t>(p - run)),
                         EncodeSet::Userinfo, h);
          if (!password_token_seen) w.end_username();
          mark = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (w.special && c == '\\')) {
          if (at_sign_seen && p == mark) return base::err(ParseError::EmptyHost);
          w.finish_userinfo(at_sign_seen, password_token_seen);
          const std::string_view authority(s + mark, static_cast<std::size_t>(p - mark));
          if (authority.find('[') != std::string_view::npos) {
            // An IPv6 address may hold ":"; the host state reads it character by character.
            p = mark - 1;
            state = State::Host;
            break;
          }
          // Without brackets the host ends at the first ":" and the port is the rest, exactly as
          // the host and port states would find them.
          const std::size_t colon = authority.find(':');
          const std::string_view host_text = authority.substr(0, colon);
          if (host_text.empty() && (colon != std::string_view::npos || w.special)) {
            return base::err(ParseError::EmptyHost);
          }
          if (auto err = w.write_host(host_text, !w.special)) return base::err(*err);
          if (colon != std::string_view::npos && colon + 1 < authority.size()) {
            const std::string_view port_text = authority.substr(colon + 1);
            std::size_t i = 0;
            while (i < port_text.size() && port_text[i] == '0') ++i;
            std::int32_t value = 0;
            for (std::size_t k = i; k < port_text.size(); ++k) {
              if (!is_digit(static_cast<unsigned char>(port_text[k]))) {
                return base::err(ParseError::InvalidPort);
              }
              // Leading zeros are skipped, and at most six digits are added up, so `value` cannot
              // overflow however long the text is. "00080" gives 80; "123456" is refused by the
              // length test below.
              if (k - i < 6) value = value * 10 + (port_text[k] - '0');
            }
            if (port_text.size() - i > 5 || value > 65535) {
              return base::err(ParseError::InvalidPort);
            }
            w.write_port(value);
          }
          state = State::PathStart;
          --p;
        }
        break;

      case State::Host:
        // A ":" inside brackets belongs to the IPv6 address; only one outside them ends the host
        // and starts the port.
        if (c == ':' && !inside_brackets) {
          if (p == mark) return base::err(ParseError::EmptyHost);
          if (auto err = w.write_host(
                  std::string_view(s + mark, static_cast<std::size_t>(p - mark)), !w.special)) {
            return base::err(*err);
          }
          state = State::Port;
          mark = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (w.special && c == '\\')) {
          if (w.special && p == mark) return base::err(ParseError::EmptyHost);
          if (auto err = w.write_host(
                  std::string_view(s + mark, static_cast<std::size_t>(p - mark)), !w.special)) {
            return base::err(*err);
          }
          state = State::PathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        } else {
          // `end` starts past the current character, so each pass moves forward even when that
          // character is a backslash, which is ordinary in a non-special URL.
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
        if (c == kEof || c == '/' || c == '?' || c == '#' || (w.special && c == '\\')) {
          // "h:" with nothing after the colon is accepted and writes no port.
          if (p != mark) {
            std::ptrdiff_t i = mark;
            while (i < p && s[i] == '0') ++i;
            // Checked before the conversion: five digits make at most 99999, which fits and is
            // then compared with 65535.
            if (p - i > 5) return base::err(ParseError::InvalidPort);
            std::int32_t value = 0;
            for (; i < p; ++i) value = value * 10 + (s[i] - '0');
            if (value > 65535) return base::err(ParseError::InvalidPort);
            w.write_port(value);
          }
          state = State::PathStart;
          --p;
        } else {
          return base::err(ParseError::InvalidPort);
        }
        break;

      case State::File:
        w.set_scheme("file");
        w.begin_authority();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          w.copy_authority(*base);
          w.copy_path(*base);
          if (c == '?') {
            w.start_query();
            state = State::Query;
          } else if (c == '#') {
            w.copy_query(*base);
            w.start_fragment();
            state = State::Fragment;
          } else if (c == kEof) {
            w.copy_query(*base);
          } else {
            if (!starts_with_windows_drive_letter(rest(p))) {
              w.shorten_path();
            } else {
              // A reference that starts with its own drive letter, such as "D:/x", replaces the
              // whole path of the base.
              w.clear_path();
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
            w.copy_authority(*base);
            if (!starts_with_windows_drive_letter(rest(p)) && !base->has_opaque_path()) {
              const std::string_view bp = base->pathname();
              const std::size_t end = bp.find('/', 1);
              const std::string_view first =
                  bp.size() < 2 ? std::string_view()
                                : bp.substr(1, end == std::string_view::npos ? bp.npos : end - 1);
              if (is_normalized_windows_drive_letter(first)) w.append_segment(first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer(s + mark, static_cast<std::size_t>(p - mark));
          // Done before the branches, so whichever state follows reads the terminator again.
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is the first path segment, not a host.
            h.push_back('/');
            // The segment is left open, as if the path state had written it. That state then
            // closes it on the terminator and changes "C|" to "C:".
            segment_start = h.size();
            h.append(buffer);
            segment_open = true;
            state = State::Path;
          } else if (buffer.empty()) {
            state = State::PathStart;
          } else {
            if (auto err = w.write_host(buffer, false)) return base::err(*err);
            if (w.u.hostname() == "localhost") {
              w.begin_authority();
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (w.special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          w.start_query();
          state = State::Query;
        } else if (c == '#') {
          w.start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        if (!segment_open) {
          h.push_back('/');
          segment_start = h.size();
          segment_open = true;
        }
        const bool slash = c == '/' || (w.special && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          const std::string_view seg = std::string_view(h).substr(segment_start);
          if (is_double_dot(seg)) {
            // Removes the ".." together with its "/", so that shorten_path finds the previous
            // segment at the end of the href.
            h.resize(segment_start - 1);
            w.shorten_path();
            // A dot segment at the end leaves an empty last segment, so "/a/b/.." gives "/a/".
            // When a slash follows, the next segment brings its own "/".
            if (!slash) w.append_segment("");
          } else if (is_single_dot(seg)) {
            h.resize(segment_start - 1);
            if (!slash) w.append_segment("");
          } else {
            // Applies to the first segment of a file URL only; in "/a/C|" the bar stays.
            if (w.file && w.segments == 0 && is_windows_drive_letter(seg)) {
              h[segment_start + 1] = ':';
            }
            ++w.segments;
          }
          segment_open = false;
          if (c == '?') {
            w.start_query();
            state = State::Query;
          } else if (c == '#') {
            w.start_fragment();
            state = State::Fragment;
          }
        } else {
          // The rest of the segment in one go; most segments need no escaping at all.
          std::ptrdiff_t end = p;
          bool escape = false;
          while (end < n) {
            const auto d = static_cast<unsigned char>(s[end]);
            if (d == '/' || d == '?' || d == '#' || (d == '\\' && w.special)) break;
            // Collected without a branch over the whole run; the slower encoder is called only if
            // some byte needs it.
            escape |= in_encode_set(EncodeSet::Path, d);
            ++end;
          }
          const std::string_view run(s + p, static_cast<std::size_t>(end - p));
          if (escape) {
            percent_encode(run, EncodeSet::Path, h);
          } else {
            h.append(run);
          }
          p = end - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          w.start_query();
          state = State::Query;
        } else if (c == '#') {
          w.start_fragment();
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          // A space right before "?" or "#" ends the path and is written as "%20"; other spaces
          // stay as they are.
          if (next == '?' || next == '#') {
            h.append("%20");
          } else {
            h.push_back(' ');
          }
        } else if (c != kEof) {
          std::ptrdiff_t end = p + 1;
          while (end < n && s[end] != '?' && s[end] != '#' && s[end] != ' ') ++end;
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(end - p)),
                         EncodeSet::C0Control, h);
          p = end - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          w.start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          // `c` is not kEof here, so `p` is below `n` and the search has at least one byte.
          // Without a "#" the query runs to the end of the input.
          const void* hash = std::memchr(s + p, '#', static_cast<std::size_t>(n - p));
          const std::ptrdiff_t end = hash ? static_cast<const char*>(hash) - s : n;
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(end - p)),
                         w.special ? EncodeSet::SpecialQuery : EncodeSet::Query, h);
          p = end - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          percent_encode(std::string_view(s + p, static_cast<std::size_t>(n - p)),
                         EncodeSet::Fragment, h);
          // The fragment takes all the remaining input, "#" included. The next pass sees kEof and
          // the loop ends.
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return w.finish();
}

}  // namespace

base::Result<Url, ParseError> parse(std::string_view input, const Url* base) {
  return run_parser(input, base);
}

// Does the full parse, including building the href, and discards the result. It therefore costs as
// much as parse and agrees with it on what is valid.
bool can_parse(std::string_view input, const Url* base) { return run_parser(input, base).ok(); }

}  // namespace quorvela::url
