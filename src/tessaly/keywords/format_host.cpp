// Host names (RFC 1123 with IDNA2008 A-labels), internationalised host names (UTS #46 through
// ICU) and e-mail addresses (our own parser of an RFC 5322 subset with RFC 6531 characters).
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/check.h"
#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while '@' becomes
// 0x60 and '[' becomes 0x7B, both outside the range.
constexpr bool is_alpha(char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Letters, digits and "-": the only bytes of a host name.
constexpr std::array<bool, 256> kLdh = [] {
  // Must be indexed by an unsigned byte, since a negative char would land before the table. "."
  // has no entry, so each_ldh_label tests it separately.
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = is_alpha(static_cast<char>(c)) || is_digit(c) || c == '-';
  return t;
}();

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

// Calls on_label for every label; false when the text breaks the LDH rules or on_label refuses.
template <typename OnLabel>
bool each_ldh_label(std::string_view s, OnLabel&& on_label) noexcept {
  if (s.empty() || s.size() > kMaxHostName || s.back() == '.') return false;
  for (unsigned char c : s) {
    if (!kLdh[c] && c != '.') return false;
  }
  std::size_t start = 0;
  // After the last label start is size + 1, which ends the loop. In "a.bc" the labels begin at 0
  // and 2, then start becomes 5, past the size of 4.
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    const std::string_view label = s.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    // on_label sees only labels of 1 to 63 bytes with no hyphen at either end. It must not throw,
    // because this function is noexcept.
    if (!on_label(label)) return false;
    start = dot + 1;
  }
  return true;
}

bool is_combining_mark(char32_t c) noexcept {
  const std::int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_ENCLOSING_MARK;
}

bool is_virama(char32_t c) noexcept {
  static constexpr char32_t kViramas[] = {
      0x094D,  0x09CD,  0x0A4D,  0x0ACD,  0x0B4D,  0x0BCD,  0x0C4D,  0x0CCD,  0x0D4D,  0x0DCA,
      0x0E3A,  0x0F84,  0x1039,  0x1714,  0x1734,  0x17D2,  0x1A60,  0x1B44,  0x1BAA,  0x1BF2,
      0x1BF3,  0x2D7F,  0xA806,  0xA8C4,  0xA953,  0xABED,  0x10A3F, 0x11046, 0x1107F, 0x110B9,
      0x11133, 0x111C0, 0x11235, 0x112EA, 0x1134D, 0x11442, 0x114C2, 0x115BF, 0x1163F, 0x116B6,
      0x1172B, 0x11839, 0x119E0, 0x11A34, 0x11A47, 0x11A99, 0x11C3F, 0x11D44, 0x11D45, 0x11D97};
  for (char32_t v : kViramas) {
    if (v == c) return true;
  }
  return false;
}

// The range also holds U+30FB, but check_idn_label handles that character before asking here, so a
// middle dot cannot count as its own kana.
constexpr bool is_kana(char32_t c) noexcept { return c >= 0x3040 && c <= 0x30FF; }
constexpr bool is_han(char32_t c) noexcept { return c >= 0x4E00 && c <= 0x9FFF; }

// RFC 3492 parameters.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;

// Derives the bias for the next delta from the size of this one: a larger bias keeps the digit
// thresholds in decode_punycode low for longer. With delta 869, 7 points and first set, delta
// becomes 1, the loop is skipped and the result is 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) noexcept {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Letters of either case stand for 0 to 25 and digits for 26 to 35, so 'a' is 0 and '3' is 29; -1
// marks any other byte.
int punycode_digit(char c) noexcept {
  if (is_digit(c)) return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// ---------------------------------------------------------------- UTS #46

// Opened at the first use; memory running out then throws std::bad_alloc, and the next use tries
// again.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as ß instead of mapping them to "ss". Names
    // that break the STD3, Bidi or joiner rules are reported through info.errors, not through the
    // status.
    UIDNA* u = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    QV_CHECK(U_SUCCESS(status) && u != nullptr, "ICU cannot open its UTS #46 processor");
    return u;
  }();
  return idna;
}

// ---------------------------------------------------------------- e-mail addresses

constexpr bool is_atext_special(char32_t c) noexcept {
  // The range test has to come before the cast: U+0121 cut down to one byte would be 0x21 and pass
  // as "!".
  return c < 0x80 && std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                         std::string_view::npos;
}

// Code points U+C280 to U+DFBF whose low byte is 0x80 to 0xBF pass wherever the address grammar
// admits a non-ASCII character it does not otherwise know.
constexpr bool is_exceptional(char32_t c) noexcept {
  return c >= 0xC280 && c <= 0xDFBF && (c & 0xFF) >= 0x80 && (c & 0xFF) <= 0xBF;
}

bool is_alphabetic_or_numeric(char32_t c) noexcept {
  // ASCII is settled without ICU. Beyond it the number categories are added to the alphabetic
  // property, so that "²", which is not alphabetic, is accepted too.
  if (c < 0x80) return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c));
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_atom_char(char32_t c) noexcept {
  return is_alphabetic_or_numeric(c) || is_atext_special(c) || is_exceptional(c);
}

constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f(code point) for each code point; false for malformed UTF-8 or when f refuses.
template <typename F>
bool each_code_point(std::string_view s, F&& f) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8CodePoint cp = decode_utf8(s, i);
    // Length 0 must stop the walk, as adding it to i would never advance.
    if (cp.length == 0 || !f(cp.value)) return false;
    i += cp.length;
  }
  return true;
}

// Takes the text between the quotes. A bare quote (34) falls in the gap between the accepted
// ranges, so it can appear only after a backslash.
bool quoted_local_part_ok(std::string_view inner) noexcept {
  for (std::size_t i = 0; i < inner.size();) {
    const Utf8CodePoint cp = decode_utf8(inner, i);
    if (cp.length == 0) return false;
    const char32_t c = cp.value;
    i += cp.length;
    if (c == '\\') {
      // An escape covers one printable ASCII byte. A backslash at the very end has nothing to
      // escape and is refused.
      if (i >= inner.size() || inner[i] < 33 || inner[i] > 126) return false;
      ++i;
    } else if (!(c == ' ' || c == '\t' || c == 33 || (c >= 35 && c <= 91) ||
                 (c >= 93 && c <= 126) || is_exceptional(c))) {
      return false;
    }
  }
  return true;
}

bool dot_atom_ok(std::string_view s) noexcept {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // For the last piece dot is npos, and substr cuts the oversized count down to what is left.
    // Leading, trailing and doubled dots each give an empty piece and fail below.
    const std::string_view piece = s.substr(start, dot - start);
    if (piece.empty() || !each_code_point(piece, is_atom_char)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool domain_literal_chars_ok(std::string_view inner) noexcept {
  // Leaves out space and "[", "\" and "]" (91 to 93). This settles the characters only;
  // domain_literal_ok judges the address itself.
  return each_code_point(inner, [](char32_t c) {
    return (c >= 33 && c <= 90) || (c >= 94 && c <= 126) || is_exceptional(c);
  });
}

bool domain_labels_ok(std::string_view s, std::uint64_t minimum) noexcept {
  std::uint64_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view label = s.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel) return false;
    char32_t first = 0, last = 0;
    bool seen = false;
    if (!each_code_point(label, [&](char32_t c) {
          if (!seen) first = c;
          seen = true;
          last = c;
          return is_atom_char(c);
        })) {
      return false;
    }
    // The label is not empty, so both were set above. Atom characters such as "-" or "_" are
    // therefore allowed inside a label but not at its ends.
    if (!is_alphabetic_or_numeric(first) || !is_alphabetic_or_numeric(last)) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A domain that gets this far has at least one label, so a minimum of 0 acts like 1.
  return count >= minimum;
}

// The view points into the text given to parse_address and must not outlive it.
struct ParsedAddress {
  std::string_view domain;  // a literal keeps its brackets
  bool literal = false;
};

std::optional<ParsedAddress> parse_address(std::string_view text, const EmailOptions& options) {
  std::string_view address = text;
  if (const std::size_t open = text.rfind(" <"); open != std::string_view::npos) {
    const std::string_view display = trim(text.substr(0, open));
    const std::string_view rest = trim(text.substr(open + 2));
    if (rest.empty() || rest.back() != '>') return std::nullopt;
    if (!display.empty() && !options.allow_display_text) return std::nullopt;
    address = rest.substr(0, rest.size() - 1);
  } else if (!text.empty() && text.front() == '<') {
    return std::nullopt;
  }
  // Splitting at the last "@" lets a quoted local part contain one, as in "a@b"@c.d with its
  // quotes.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);

  if (local.empty() || local.size() > 64) return std::nullopt;
  // An empty pair of quotes is too short for this branch and goes to dot_atom_ok, which refuses
  // the quote character.
  if (local.size() >= 3 && local.front() == '"' && local.back() == '"') {
    if (!quoted_local_part_ok(local.substr(1, local.size() - 2))) return std::nullopt;
  } else if (!dot_atom_ok(local)) {
    return std::nullopt;
  }

  if (domain.empty() || domain.size() > 254) return std::nullopt;
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    if (!options.allow_domain_literal) return std::nullopt;
    if (!domain_literal_chars_ok(domain.substr(1, domain.size() - 2))) return std::nullopt;
    // Returns before domain_labels_ok, so minimum_sub_domains does not apply to literals.
    return ParsedAddress{domain, true};
  }
  if (!domain_labels_ok(domain, options.minimum_sub_domains)) return std::nullopt;
  return ParsedAddress{domain, false};
}

// "[IPv6:" address "]" or "[" dotted quad "]".
bool domain_literal_ok(std::string_view literal) noexcept {
  // The caller must have seen both brackets; on a shorter text size() - 2 would wrap around.
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.starts_with("IPv6:")) return check_ipv6(inner.substr(5));
  return inner.size() <= 15 && check_ipv4(inner);
}

const EmailOptions& options_or_defaults(const EmailOptions* options) noexcept {
  // Static, so the returned reference stays valid after the call.
  static const EmailOptions defaults;
  return options ? *options : defaults;
}

}  // namespace

// ---------------------------------------------------------------- host names

int decode_punycode(std::string_view s, std::span<char32_t> out) noexcept {
  // Takes a label without its "xn--" and returns the number of code points written to out, or -1
  // for malformed input, overflow or a result that does not fit. On failure out may already be
  // partly written.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::size_t length = 0;
  std::size_t in = 0;
  // What precedes the last hyphen is copied as it is; the rest encodes the insertions. Without a
  // hyphen the whole text is insertions.
  if (const std::size_t delimiter = s.rfind('-'); delimiter != std::string_view::npos) {
    for (std::size_t k = 0; k < delimiter; ++k) {
      const auto c = static_cast<unsigned char>(s[k]);
      if (c >= 0x80 || length >= out.size()) return -1;
      out[length++] = c;
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN, bias = kInitialBias, i = 0;
  while (in < s.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= s.size()) return -1;
      const int d = punycode_digit(s[in++]);
      if (d < 0) return -1;
      const auto digit = static_cast<std::uint32_t>(d);
      // Tested by division so that i + digit * w cannot wrap in 32 bits.
      if (digit > (kMax - i) / w) return -1;
      i += digit * w;
      // This is k - bias held between 1 and 26. The comparisons come first because the unsigned
      // subtraction would wrap for k below bias. A digit under t ends the number.
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return -1;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(length + 1);
    // old_i is 0 only in the first round, since the ++i below leaves i at 1 or more.
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return -1;
    // One number carries both the code point and its place. For "mnchen-3ya" the digits 29, 24 and
    // 0 give i = 29 + 24 * 35 = 869; with 7 points the quotient 124 raises n from 128 to 252 (ü)
    // and the remainder 1 is the index, giving "münchen".
    n += i / points;
    i %= points;
    // Has to precede the shift, which writes to out[length].
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || length >= out.size()) return -1;
    for (std::size_t k = length; k > i; --k) out[k] = out[k - 1];
    out[i] = n;
    ++length;
    ++i;
  }
  return static_cast<int>(length);
}

bool check_idn_label(std::span<const char32_t> label) noexcept {
  // Returns before label[0] is read.
  if (label.empty()) return true;
  if (is_combining_mark(label[0])) return false;
  bool katakana_middle_dot = false, kana_or_han = false;
  bool arabic_indic = false, extended_arabic_indic = false;
  for (std::size_t k = 0; k < label.size(); ++k) {
    const char32_t c = label[k];
    const char32_t previous = k > 0 ? label[k - 1] : 0;
    switch (c) {
      case 0x00B7:  // MIDDLE DOT
        // Accepted only between two "l", as in "l·l". At the start of a label previous is 0, which
        // fails this test and the Hebrew and joiner tests below.
        if (previous != 'l' || k + 1 >= label.size() || label[k + 1] != 'l') return false;
        continue;
      case 0x0375:  // GREEK LOWER NUMERAL SIGN (KERAIA)
        if (k + 1 >= label.size() || label[k + 1] < 0x0370 || label[k + 1] > 0x03FF) {
          return false;
        }
        continue;
      case 0x05F3:  // HEBREW PUNCTUATION GERESH
      case 0x05F4:  // HEBREW PUNCTUATION GERSHAYIM
        if (previous < 0x0590 || previous > 0x05FF) return false;
        continue;
      case 0x200D:  // ZERO WIDTH JOINER
        if (!is_virama(previous)) return false;
        continue;
      case 0x30FB:  // KATAKANA MIDDLE DOT
        katakana_middle_dot = true;
        continue;
      // By category these are letters or marks and would pass the test further down, so they have
      // to be refused by value.
      case 0x0640:
      case 0x07FA:
      case 0x302E:
      case 0x302F:
      case 0x3031:
      case 0x3032:
      case 0x3033:
      case 0x3034:
      case 0x3035:
      case 0x303B:
        return false;
      // The reverse case: their categories are not in the list below, so they are let through
      // here.
      case 0x06FD:
      case 0x06FE:
      case 0x0F0B:
      case 0x200C:
      case 0x3007:
        continue;
      default:
        break;
    }
    // ASCII is not judged here. In labels from check_hostname it was already held to letters,
    // digits and hyphens.
    if (c < 0x80) continue;
    if (is_kana(c) || is_han(c)) {
      kana_or_han = true;
      continue;
    }
    if (c >= 0x0660 && c <= 0x0669) {
      arabic_indic = true;
      continue;
    }
    if (c >= 0x06F0 && c <= 0x06F9) {
      extended_arabic_indic = true;
      continue;
    }
    // Anything outside these categories, such as symbols, punctuation and unassigned code points,
    // is refused.
    switch (u_charType(static_cast<UChar32>(c))) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
      case U_NON_SPACING_MARK:
      case U_COMBINING_SPACING_MARK:
      case U_DECIMAL_DIGIT_NUMBER:
        break;
      default:
        return false;
    }
  }
  // Both remaining rules concern the whole label, so they wait for the end of the loop: the kana
  // or Han character may come before or after the dot. The last line refuses a mix of U+0660 to
  // U+0669 with U+06F0 to U+06F9.
  if (katakana_middle_dot && !kana_or_han) return false;
  return !(arabic_indic && extended_arabic_indic);
}

bool check_hostname_legacy(std::string_view s) noexcept {
  // Syntax only: an "xn--" label is not decoded.
  return each_ldh_label(s, [](std::string_view) { return true; });
}

bool check_hostname(std::string_view s) noexcept {
  return each_ldh_label(s, [](std::string_view label) {
    if (label.size() <= 3 || !label.starts_with("xn--")) return true;
    // Large enough for any label: at most 59 bytes follow the prefix, and each decoded code point
    // uses up at least one of them.
    std::array<char32_t, kMaxLabel> decoded;
    const int n = decode_punycode(label.substr(4), decoded);
    // The sign is tested first, because a negative n would turn into a huge span size.
    return n >= 0 && check_idn_label(std::span<const char32_t>(decoded.data(), n));
  });
}

bool check_idn_hostname(std::string_view s) {
  // ICU takes the length as int32_t, so a longer text must be refused before the cast.
  if (s.empty() || s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  // Larger than any ASCII form of a valid host name, so that an overflow means "too long".
  char ascii[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToASCII_UTF8(uts46(), s.data(), static_cast<int32_t>(s.size()), ascii,
                             static_cast<int32_t>(sizeof ascii), &info, &status);
  // Running out of memory says nothing about the name, so it is thrown instead of returned as
  // false.
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  // Two separate reports: status covers failures of the call, a full buffer included, and
  // info.errors covers faults in the name.
  if (U_FAILURE(status) || info.errors != 0) return false;
  // The Unicode form's labels are the A-labels decoded and the other (ASCII) labels as they are:
  // check_hostname has then judged every one of them by check_idn_label already.
  return check_hostname(std::string_view(ascii, static_cast<std::size_t>(length)));
}

// ---------------------------------------------------------------- e-mail addresses

bool check_email(std::string_view text, const EmailOptions* options) noexcept {
  const std::optional<ParsedAddress> parsed = parse_address(text, options_or_defaults(options));
  if (!parsed) return false;
  return parsed->literal ? domain_literal_ok(parsed->domain) : check_hostname(parsed->domain);
}

bool check_idn_email(std::string_view text, const EmailOptions* options) {
  const EmailOptions& o = options_or_defaults(options);
  // An address that parses as written is decided here; the second pass below is only for text that
  // did not.
  if (const std::optional<ParsedAddress> parsed = parse_address(text, o)) {
    return parsed->literal ? domain_literal_ok(parsed->domain)
                           : check_idn_hostname(parsed->domain);
  }
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  // For pure ASCII the copy would equal the text and fail in the same way.
  if (ascii) return false;
  // Judge the syntax with every non-ASCII character standing in as a letter, then the domain as
  // written.
  std::string copy;
  copy.reserve(text.size());
  if (!each_code_point(text, [&](char32_t c) {
        // One byte per character, so the size limits in parse_address count characters in this
        // pass: 40 two-byte letters before the "@" exceed 64 bytes as written but fit here.
        copy.push_back(c < 0x80 ? static_cast<char>(c) : 'a');
        return true;
      })) {
    return false;
  }
  // Only success matters; the views in the result point into copy. The domain has to be cut from
  // text, since the copy has lost its real characters.
  if (!parse_address(copy, o)) return false;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    return domain_literal_ok(domain);
  }
  return check_idn_hostname(domain);
}

}  // namespace quorvela::tessaly
