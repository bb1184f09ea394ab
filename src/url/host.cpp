#include "url/host.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstring>
#include <new>

#include "url/percent.h"

namespace quorvela::url {
namespace {

constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 32;

bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// The IPv4 number parser. Values of 2^32 and above saturate at 2^32, which every caller rejects,
// so a long run of digits costs linear time and never overflows.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      d = base::hex_digit_value(ch);
    } else {
      d = is_ascii_digit(c) ? c - '0' : -1;
      if (d >= static_cast<int>(radix)) d = -1;
    }
    if (d < 0) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > kIpv4Overflow) value = kIpv4Overflow;
  }
  return value;
}

bool is_ascii(std::string_view s) noexcept {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The URL Standard's UTS #46 settings: CheckHyphens, UseSTD3ASCIIRules, Transitional_Processing
// and VerifyDnsLength off; CheckBidi and CheckJoiners on. ICU always reports hyphen and length
// problems, so those error bits are ignored below.
// Opened at the first use; memory running out then throws std::bad_alloc, and the next use tries
// again, rather than leaving the process without one.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return U_FAILURE(status) ? nullptr : u;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_xn(std::string_view label) noexcept {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// With CheckHyphens off, UTS #46 still refuses a label that decodes from Punycode to a text that
// itself begins with "xn--"; ICU folds that into its hyphen error, which is ignored above.
bool decoded_label_starts_with_xn(const UIDNA* idna, std::string_view ascii) {
  std::size_t start = 0;
  std::string unicode;
  while (start <= ascii.size()) {
    std::size_t dot = ascii.find('.', start);
    if (dot == std::string_view::npos) dot = ascii.size();
    const std::string_view label = ascii.substr(start, dot - start);
    if (starts_with_xn(label)) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      unicode.resize(label.size() * 4 + 16);
      const int32_t len = uidna_labelToUnicodeUTF8(
          idna, label.data(), static_cast<int32_t>(label.size()), unicode.data(),
          static_cast<int32_t>(unicode.size()), &info, &status);
      // Out of memory, ICU has not decoded the label: no answer of its own.
      if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
      if (U_SUCCESS(status) && len >= 4 && starts_with_xn(std::string_view(unicode.data(), len))) {
        return true;
      }
    }
    start = dot + 1;
  }
  return false;
}

}  // namespace

namespace {

constexpr std::array<bool, 256> make_forbidden(bool domain) {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[c] = true;
  if (domain) {
    for (int c = 0; c <= 0x1F; ++c) t[c] = true;
    t['%'] = true;
    t[0x7F] = true;
  }
  return t;
}

constexpr std::array<bool, 256> kForbiddenHost = make_forbidden(false);
constexpr std::array<bool, 256> kForbiddenDomain = make_forbidden(true);

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) noexcept { return kForbiddenHost[c]; }

bool is_forbidden_domain_code_point(unsigned char c) noexcept { return kForbiddenDomain[c]; }

base::Result<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string out;
  // An ASCII domain is only lower-cased: the standard leaves "xn--" labels, hyphens and lengths of
  // ASCII hosts unchecked.
  if (is_ascii(domain)) {
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      char c = domain[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      out[i] = c;
    }
    if (out.empty()) return base::err(ParseError::IdnaError);
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return base::err(ParseError::IdnaError);
  }
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(len) + 1);
      continue;
    }
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status)) return base::err(ParseError::IdnaError);
    out.resize(static_cast<std::size_t>(len));
    const std::uint32_t errors = static_cast<std::uint32_t>(info.errors) & ~kIgnoredIdnaErrors;
    if (errors != 0) return base::err(ParseError::IdnaError);
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) && decoded_label_starts_with_xn(idna, out)) {
      return base::err(ParseError::IdnaError);
    }
    if (out.empty()) return base::err(ParseError::IdnaError);
    return out;
  }
  return base::err(ParseError::IdnaError);
}

bool ends_in_a_number(std::string_view domain) noexcept {
  // One trailing dot is ignored ("1.2.3.4." is an address).
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Every IPv4 number starts with a decimal digit ("0x" included).
  if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::string_view rest = input;
  if (!rest.empty() && rest.back() == '.' && rest.size() > 1) rest.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = rest.find('.', start);
    if (dot == std::string_view::npos) dot = rest.size();
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(rest.substr(start, dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == rest.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned part = (address >> (8 * i)) & 0xFF;
    char buf[4];
    int n = 0;
    if (part >= 100) buf[n++] = static_cast<char>('0' + part / 100);
    if (part >= 10) buf[n++] = static_cast<char>('0' + part / 10 % 10);
    buf[n++] = static_cast<char>('0' + part % 10);
    out.append(buf, n);
    if (i != 0) out.push_back('.');
  }
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1) {
      const int digit = base::hex_digit_value(static_cast<char>(at(p)));
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          return std::nullopt;
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kLowerHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char buf[4];
    int n = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        buf[n++] = kLowerHex[d];
        started = true;
      }
    }
    out.append(buf, n);
    if (i != 7) out.push_back(':');
  }
}

std::optional<ParseError> parse_host_into(std::string_view input, bool opaque, HostType& type,
                                          std::string& out) {
  const std::size_t start = out.size();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return ParseError::InvalidIpv6Address;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return ParseError::InvalidIpv6Address;
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    type = HostType::IPv6;
    return std::nullopt;
  }
  if (opaque) {
    for (char c : input) {
      if (kForbiddenHost[static_cast<unsigned char>(c)]) {
        return ParseError::InvalidDomainCharacter;
      }
    }
    percent_encode(input, EncodeSet::C0Control, out);
    type = out.size() == start ? HostType::Empty : HostType::Opaque;
    return std::nullopt;
  }
  if (input.empty()) return ParseError::EmptyHost;

  // Common case first: a plain ASCII domain needs neither decoding nor UTS #46, only lower case.
  out.resize(start + input.size());
  char* dst = out.data() + start;
  bool plain = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || kForbiddenDomain[c]) {
      plain = false;
      break;
    }
    dst[i] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  if (!plain) {
    out.resize(start);
    std::string decoded;
    percent_decode(input, decoded);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return ascii.error();
    for (char c : *ascii) {
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
        return ParseError::InvalidDomainCharacter;
      }
    }
    out.append(*ascii);
  }
  const std::string_view host = std::string_view(out).substr(start);
  if (ends_in_a_number(host)) {
    const auto address = parse_ipv4(host);
    if (!address) return ParseError::InvalidIpv4Address;
    out.resize(start);
    serialize_ipv4(*address, out);
    type = HostType::IPv4;
    return std::nullopt;
  }
  type = HostType::Domain;
  return std::nullopt;
}

base::Result<std::string, ParseError> parse_host(std::string_view input) {
  HostType type;
  std::string out;
  if (auto e = parse_host_into(input, false, type, out)) return base::err(*e);
  return out;
}

}  // namespace quorvela::url
