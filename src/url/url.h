// A URL parser that follows the WHATWG URL Standard (the basic URL parser, without state
// overrides), with its serializer and the component getters of the URL API.
//
// A parsed `Url` holds its serialization (href) and the offsets of its components, so every getter
// is a view into one string and a successful parse allocates that string only. Any byte sequence
// either parses or gives one `ParseError`; the work is linear in the input (a host with non-ASCII
// text additionally goes through UTS #46 processing).
//
// The input is treated as bytes: bytes of 0x80 and above are percent-encoded one by one, which is
// the standard's UTF-8 percent-encoding whenever the input is valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvela::url {

enum class ParseError : std::uint8_t {
  EmptyHost,                         // "empty host"
  IdnaError,                         // "invalid international domain name"
  InvalidPort,                       // "invalid port number"
  InvalidIpv4Address,                // "invalid IPv4 address"
  InvalidIpv6Address,                // "invalid IPv6 address"
  InvalidDomainCharacter,            // "invalid domain character"
  RelativeUrlWithoutBase,            // "relative URL without a base"
  RelativeUrlWithCannotBeABaseBase,  // "relative URL with a cannot-be-a-base base"
  Overflow,                          // "URLs more than 4 GB are not supported"
};

// The fixed text of an error (static storage).
std::string_view error_text(ParseError e) noexcept;

enum class HostType : std::uint8_t {
  None,    // no host (e.g. "mailto:x", "foo:/path")
  Empty,   // the empty host (e.g. "file:///x", "foo://")
  Domain,  // an ASCII domain after UTS #46 processing
  IPv4,
  IPv6,    // serialized with its brackets
  Opaque,  // the host of a non-special URL, percent-encoded
};

class Url {
 public:
  // The empty URL is not a parse result; it exists so that Url can be a member. Its href is "".
  Url() = default;

  std::string_view href() const noexcept { return href_; }
  // "http:" (the scheme and its colon).
  std::string_view protocol() const noexcept { return slice(0, scheme_end_ + 1); }
  // "http" (lower case).
  std::string_view scheme() const noexcept { return slice(0, scheme_end_); }
  std::string_view username() const noexcept { return slice(username_start_, username_end_); }
  std::string_view password() const noexcept { return slice(password_start_, password_end_); }
  bool has_credentials() const noexcept {
    return username_end_ > username_start_ || password_end_ > password_start_;
  }
  HostType host_type() const noexcept { return host_type_; }
  bool has_host() const noexcept { return host_type_ != HostType::None; }
  // The serialized host without port ("" when there is no host).
  std::string_view hostname() const noexcept { return slice(host_start_, host_end_); }
  // The host with ":port" when the URL has a port.
  std::string_view host() const noexcept {
    return slice(host_start_, port_ >= 0 ? port_end_ : host_end_);
  }
  // The port as text, "" when absent (a scheme's default port is never kept).
  std::string_view port() const noexcept { return slice(port_start_, port_end_); }
  std::optional<std::uint16_t> port_number() const noexcept {
    if (port_ < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port_);
  }
  // The serialized path: "/a/b" or, for an opaque path, its text.
  std::string_view pathname() const noexcept { return slice(path_start_, path_end_); }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // The query without "?" (nullopt when the URL has none; "" for a bare "?").
  std::optional<std::string_view> query() const noexcept {
    if (query_start_ == kNone) return std::nullopt;
    return slice(query_start_, query_end_);
  }
  // "?query", or "" when the query is absent or empty.
  std::string_view search() const noexcept {
    if (query_start_ == kNone || query_end_ == query_start_) return {};
    return slice(query_start_ - 1, query_end_);
  }
  // The fragment without "#" (nullopt when the URL has none).
  std::optional<std::string_view> fragment() const noexcept {
    if (fragment_start_ == kNone) return std::nullopt;
    return slice(fragment_start_, static_cast<std::uint32_t>(href_.size()));
  }
  // "#fragment", or "" when the fragment is absent or empty.
  std::string_view hash() const noexcept {
    if (fragment_start_ == kNone || fragment_start_ == href_.size()) return {};
    return slice(fragment_start_ - 1, static_cast<std::uint32_t>(href_.size()));
  }
  // True for ftp, file, http, https, ws and wss.
  bool is_special() const noexcept { return special_; }
  // The serialized origin: "scheme://host[:port]" for http(s), ws(s) and ftp, the origin of the
  // inner URL for blob:, otherwise "null".
  std::string origin() const;
  // The href with user name and password removed (the same text when there are none).
  std::string href_without_credentials() const;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::string_view slice(std::uint32_t b, std::uint32_t e) const noexcept {
    return std::string_view(href_).substr(b, e - b);
  }

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // offset of the ':' after the scheme
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t port_start_ = 0, port_end_ = 0;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::uint32_t query_start_ = kNone, query_end_ = kNone;  // after the '?'
  std::uint32_t fragment_start_ = kNone;                   // after the '#'
  std::int32_t port_ = -1;
  HostType host_type_ = HostType::None;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses `input` against an optional base URL. Leading and trailing C0 controls and spaces are
// ignored, and so are tabs and newlines anywhere.
base::Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// True when `input` parses (without base).
bool can_parse(std::string_view input, const Url* base = nullptr);

// The URL Standard's "domain to ASCII" with the URL Standard's UTS #46 flags (not strict):
// ASCII-lower-cases pure ASCII domains without "xn--" labels, processes the others with UTS #46.
// Fails with IdnaError; does not check forbidden domain code points.
base::Result<std::string, ParseError> domain_to_ascii(std::string_view domain);

// The host parser for a special URL's host text (percent-decoding, domain to ASCII, forbidden
// code points, IPv4 and IPv6); returns the serialized host.
base::Result<std::string, ParseError> parse_host(std::string_view input);

// Removes user name and password from a location text before it is stored or shown. A text that
// parses as a URL comes back unchanged when it carries no credentials, else as its serialization
// without them. In a text that does not parse, every "scheme://userinfo@" is reduced to
// "scheme://" (also for special schemes written with other slashes or none).
std::string redact_userinfo(std::string_view text);

}  // namespace quorvela::url
