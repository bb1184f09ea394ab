// Host parsing of the URL parser: domains (UTS #46), IPv4 (with its number forms), IPv6 and
// opaque hosts, each with its serializer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvela::url {

// Parses a host text as the authority holds it (brackets included for IPv6). `opaque` selects the
// opaque-host parser of non-special URLs. On success `type` is set and the serialized host is
// appended to `out`; on failure the error is returned and what was appended is unspecified.
std::optional<ParseError> parse_host_into(std::string_view input, bool opaque, HostType& type,
                                          std::string& out);

// IPv4: the 32-bit address, or an error. `input` is an ASCII domain.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);

// IPv6: the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
// Appends the compressed lower-case form, without brackets.
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

// True when the last label of an ASCII domain is a number (decimal digits, or "0x" hex), so that
// the domain must be an IPv4 address.
bool ends_in_a_number(std::string_view domain) noexcept;

bool is_forbidden_host_code_point(unsigned char c) noexcept;
bool is_forbidden_domain_code_point(unsigned char c) noexcept;

}  // namespace quorvela::url
