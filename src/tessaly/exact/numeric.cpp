/*
 * Reads decimal number texts and turns them into machine integers, floats, big integers or reduced
 * fractions, or orders two texts by their exact values. There are two readers: scan_number only
 * records views and a canonical form, and serves the comparisons, the integer test and parse_f64,
 * while parse_decimal_parts copies the digits out for the big-number parsers. A comparison settles
 * the sign first, then the adjusted exponent, then the significant digits, so its cost follows the
 * length of the texts and not the size of the values. The big-number parsers check their shift
 * limits before computing a power of ten. Fractions are kept in lowest terms, which the mpq
 * functions expect of their operands.
 */
#include "tessaly/exact/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"

namespace quorvela::tessaly {

namespace {

// Largest number of zeros a positive shift may append; number_text_is_integer applies the same
// limit as parse_number_big_integer, so the two agree on 1e1000001.
constexpr std::int64_t kMaxShift = 1000000;
// Compared with the written exponent, not with the shift, so fraction digits do not count towards
// it.
constexpr std::int64_t kMinExponent = -1000000;
constexpr std::uint64_t kMaxFractionShift = 0xFFFFFFFFull;  // denominators below 10^(2^32)
constexpr std::uint64_t kTwoPow53 = 9007199254740992ull;
// Exponent texts of up to this many significant digits are added up in 128 bits; longer ones
// (absurd, but valid JSON) go through the arbitrary-precision library.
constexpr std::size_t kSmallExponentDigits = 36;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// How a number text reads, without building anything: the spans of its parts and its canonical
// form value = sign × 0.d1d2…dn × 10^(E + offset), d1 and dn non-zero, E the written exponent.
struct Scan {
  // A scan must start from these defaults: scan_number sets fields but does not reset them. The
  // views and pointers refer to the scanned text, which must outlive the scan.
  bool negative = false;
  bool zero = true;
  bool has_point = false;
  bool has_exponent = false;
  std::string_view int_digits;
  std::string_view frac_digits;
  bool exp_negative = false;
  std::string_view exp_digits;  // leading zeros stripped; empty for a zero exponent
  // First and last significant digit of the mantissa (the range may hold the ".").
  const char* sig_begin = nullptr;
  // One past the last significant digit. Both pointers stay null for a zero.
  const char* sig_end = nullptr;
  // Digits in the range without the point: 12.50 spans "12.5" and counts 3.
  std::uint64_t sig_count = 0;
  // Decimal places between the point and the first significant digit: 12.50 has offset 2 (0.125 ×
  // 10^2), 0.005 has offset -2 (0.5 × 10^-2).
  std::int64_t offset = 0;

  // Counts digits after the leading zeros are stripped, so a zero-padded exponent still takes the
  // short path. Values below 10^36 leave ample room in 128 bits, which reach about 1.7 × 10^38,
  // for adding a 64-bit offset.
  bool exponent_small() const noexcept { return exp_digits.size() <= kSmallExponentDigits; }
  // The written exponent; only when exponent_small().
  __int128 exponent() const noexcept {
    __int128 e = 0;
    for (char c : exp_digits) e = e * 10 + (c - '0');
    return exp_negative ? -e : e;
  }
};

// Reads "[sign] digits [. digits] [(e|E) [sign] digits]" completely. `allow_plus` admits a
// leading "+" (the fixed-width readings accept one; number texts never carry it).
bool scan_number(std::string_view text, bool allow_plus, Scan& s) noexcept {
  // On failure the scan may be partly filled, so its fields count only after a true result.
  const char* p = text.data();
  const char* end = p + text.size();
  if (p == end) return false;
  if (*p == '-') {
    s.negative = true;
    ++p;
  } else if (*p == '+' && allow_plus) {
    ++p;
  }
  const char* ib = p;
  while (p != end && is_digit(*p)) ++p;
  if (p == ib) return false;
  s.int_digits = std::string_view(ib, p - ib);
  if (p != end && *p == '.') {
    ++p;
    const char* fb = p;
    while (p != end && is_digit(*p)) ++p;
    if (p == fb) return false;
    s.has_point = true;
    s.frac_digits = std::string_view(fb, p - fb);
  }
  if (p != end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) {
      s.exp_negative = *p == '-';
      ++p;
    }
    const char* eb = p;
    while (p != end && is_digit(*p)) ++p;
    // At least one exponent digit is required and nothing may follow, so "1e", "1e+" and "1e5x"
    // are all refused.
    if (p == eb || p != end) return false;
    while (eb != end && *eb == '0') ++eb;
    s.has_exponent = true;
    // The view is empty both without an exponent and for one such as e000; exponent() then adds
    // nothing and gives 0.
    s.exp_digits = std::string_view(eb, end - eb);
  }

  // Significant digits: first non-zero in the integer part, else in the fraction.
  const char* first = nullptr;
  for (const char* q = s.int_digits.data(); q != s.int_digits.data() + s.int_digits.size(); ++q) {
    if (*q != '0') {
      first = q;
      break;
    }
  }
  if (first) {
    // Counts the integer digits from the first significant one to the point: in 0070 the 7 stands
    // two places left of it, giving 2.
    s.offset = static_cast<std::int64_t>(s.int_digits.data() + s.int_digits.size() - first);
  } else {
    for (const char* q = s.frac_digits.data(); q != s.frac_digits.data() + s.frac_digits.size();
         ++q) {
      if (*q != '0') {
        first = q;
        break;
      }
    }
    // Sign and exponent are already recorded, but zero stays true and the significant range stays
    // null, so callers must test zero before using the range.
    if (!first) return true;  // zero
    // Minus the number of zeros between the point and the first significant digit; 0.5 gives 0.
    s.offset = -static_cast<std::int64_t>(first - s.frac_digits.data());
  }
  const char* last = nullptr;
  // The last significant digit is sought in the fraction first, since any non-zero digit there
  // lies right of the whole integer part. Trailing zeros fall outside the range, which lets 1.50
  // and 1.5 compare equal.
  for (std::size_t i = s.frac_digits.size(); i-- > 0;) {
    if (s.frac_digits[i] != '0') {
      last = s.frac_digits.data() + i;
      break;
    }
  }
  if (!last) {
    for (std::size_t i = s.int_digits.size(); i-- > 0;) {
      if (s.int_digits[i] != '0') {
        last = s.int_digits.data() + i;
        break;
      }
    }
  }
  s.zero = false;
  s.sig_begin = first;
  s.sig_end = last + 1;
  std::uint64_t n = static_cast<std::uint64_t>(s.sig_end - s.sig_begin);
  // The range is contiguous text, so it includes the point when it starts in the integer part and
  // ends in the fraction; that character is not a digit and is taken off. has_point comes first
  // because the fraction view has no data without one.
  if (s.has_point && first < s.frac_digits.data() && last >= s.frac_digits.data()) --n;
  s.sig_count = n;
  return true;
}

// The adjusted exponent E + offset of a non-zero scan, as a big integer (the rare long-exponent
// path).
void adjusted_exponent_big(const Scan& s, mpz_t out) {
  // A zero exponent has no digits left, and mpz_set_str rejects an empty string, so zero is set
  // directly.
  if (s.exp_digits.empty()) {
    mpz_set_ui(out, 0);
  } else {
    std::string digits(s.exp_digits);
    mpz_set_str(out, digits.c_str(), 10);
    if (s.exp_negative) mpz_neg(out, out);
  }
  mpz_t off;
  mpz_init_set_si(off, s.offset);
  mpz_add(out, out, off);
  mpz_clear(off);
}

// Orders two non-zero scans by decimal magnitude. Since both significands lie in [0.1, 1), a
// larger adjusted exponent means a larger absolute value, whatever the digits. 10e-1 and 1 both
// give 1 (-1 + 2 and 0 + 1), so their digits decide. One long exponent is enough to send both
// through mpz.
int compare_adjusted_exponents(const Scan& a, const Scan& b) noexcept {
  if (a.exponent_small() && b.exponent_small()) {
    const __int128 ea = a.exponent() + a.offset;
    const __int128 eb = b.exponent() + b.offset;
    return ea < eb ? -1 : (ea > eb ? 1 : 0);
  }
  mpz_t ea, eb;
  mpz_init(ea);
  mpz_init(eb);
  adjusted_exponent_big(a, ea);
  adjusted_exponent_big(b, eb);
  const int c = mpz_cmp(ea, eb);
  mpz_clear(ea);
  mpz_clear(eb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares the significant digit strings of two scans of the same decimal magnitude.
int compare_significands(const Scan& a, const Scan& b) noexcept {
  const char* p = a.sig_begin;
  const char* q = b.sig_begin;
  for (;;) {
    // Each side skips its point independently, so 1.25 and 125e-2 are matched digit by digit
    // although the point sits in only one of them. A range ends on a non-zero digit, so a digit
    // always follows a skipped point.
    if (p != a.sig_end && *p == '.') ++p;
    if (q != b.sig_end && *q == '.') ++q;
    const bool pa = p != a.sig_end;
    const bool qa = q != b.sig_end;
    if (!pa || !qa) {
      // The longer one still holds a non-zero digit (its last), so it is the greater.
      return pa ? 1 : (qa ? -1 : 0);
    }
    // Both strings are read as 0.d1d2…, so the first differing digit decides even if the lengths
    // differ: 13 against 125 at equal magnitude is greater at the second digit.
    if (*p != *q) return *p < *q ? -1 : 1;
    ++p;
    ++q;
  }
}

std::partial_ordering to_partial(int c) noexcept {
  return c < 0 ? std::partial_ordering::less
               : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

// Exact order of two scans as -1, 0 or 1. Zeros go first because they have no significant range
// and because their sign must not count: -0 equals 0, and a zero against a non-zero takes its
// answer from the other side's sign.
int compare_scans(const Scan& a, const Scan& b) noexcept {
  if (a.zero || b.zero) {
    if (a.zero && b.zero) return 0;
    if (a.zero) return b.negative ? 1 : -1;
    return a.negative ? -1 : 1;
  }
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = compare_adjusted_exponents(a, b);
  if (magnitude == 0) magnitude = compare_significands(a, b);
  // Among negatives the larger magnitude is the smaller number, so the result is flipped.
  return a.negative ? -magnitude : magnitude;
}

// Writes v in decimal into buf (at least 21 bytes); returns the text.
std::string_view format_u64(std::uint64_t v, char* buf) noexcept {
  auto r = std::to_chars(buf, buf + 24, v);
  return std::string_view(buf, r.ptr - buf);
}
// The returned view points into buf, so the caller's array must outlive it. The longest text,
// -9223372036854775808, has 20 characters.
std::string_view format_i64(std::int64_t v, char* buf) noexcept {
  auto r = std::to_chars(buf, buf + 24, v);
  return std::string_view(buf, r.ptr - buf);
}

// mpz from a run of decimal digits (already checked to be digits).
void set_digits(mpz_t out, std::string_view digits) {
  if (digits.empty()) {
    mpz_set_ui(out, 0);
    return;
  }
  // mpz_set_str needs a terminated string, which a view into a longer text does not provide.
  std::string copy(digits);
  const int rc = mpz_set_str(out, copy.c_str(), 10);
  QV_CHECK(rc == 0, "digit run rejected by the integer parser");
}

// The reduced fraction (negative ? -1 : 1) × digits / 10^k. Common factors are cancelled by
// dropping trailing decimal zeros and then factors of 2 and 5, the only primes of 10^k, which is
// far cheaper than a gcd against a power of ten with a million digits.
BigFraction fraction_of_digits(std::string_view digits, std::uint64_t k, bool negative) {
  std::size_t trailing = 0;
  while (trailing < digits.size() && digits[digits.size() - 1 - trailing] == '0') ++trailing;
  BigFraction out;
  if (trailing == digits.size()) return out;  // zero
  // A trailing zero can only be cancelled against a ten of the denominator. For 1.50 the digits
  // 150 over 10^2 become 15 over 10^1; for 200 over 10^1 just one zero goes and 20 over 1 remains.
  const std::uint64_t r = std::min<std::uint64_t>(trailing, k);
  digits.remove_suffix(r);
  k -= r;
  mpz_ptr num = mpq_numref(out.raw());
  mpz_ptr den = mpq_denref(out.raw());
  set_digits(num, digits);
  // With k at 0 the denominator keeps the 1 of a fresh fraction. Otherwise the digits no longer
  // end in 0, so the numerator has factors of 2 or of 5 but not both.
  if (k > 0) {
    // The numerator is non-zero here, so a set bit exists; its lowest position is the number of
    // factors of 2. No more than k are taken, as 10^k holds no more.
    const std::uint64_t twos = std::min<std::uint64_t>(mpz_scan1(num, 0), k);
    mpz_tdiv_q_2exp(num, num, twos);
    mpz_t five;
    mpz_init_set_ui(five, 5);
    std::uint64_t fives = mpz_remove(num, num, five);
    // mpz_remove strips every factor of 5, even those the denominator cannot match, so the surplus
    // is multiplied back. For 2.5, 25 over 10 loses two fives with k = 1; one is restored and the
    // result is 5/2.
    if (fives > k) {
      mpz_t back;
      mpz_init(back);
      mpz_ui_pow_ui(back, 5, fives - k);
      mpz_mul(num, num, back);
      mpz_clear(back);
      fives = k;
    }
    mpz_clear(five);
    // What remains of 10^k is 5^(k - fives) × 2^(k - twos), built as a power of 5 and a bit shift.
    // 15 over 10 has one five and no twos, which gives 3 over 2.
    mpz_ui_pow_ui(den, 5, k - fives);
    mpz_mul_2exp(den, den, k - twos);
  }
  // The sign goes on last, so the factor counting above works on a non-negative numerator.
  if (negative) mpz_neg(num, num);
  return out;
}

// The exact value of parsed decimal parts, whatever the direction of the shift.
BigFraction fraction_of_parts(const DecimalParts& parts) {
  // 128 bits keep this subtraction from overflowing. The shift has no limit here; the sole caller
  // is fraction_from_f64, whose texts carry the small exponents of a float.
  const __int128 shift =
      static_cast<__int128>(parts.exponent) - static_cast<__int128>(parts.fraction_digit_count);
  if (shift >= 0) {
    BigFraction out;
    mpz_ptr num = mpq_numref(out.raw());
    set_digits(num, parts.digits);
    if (shift > 0 && mpz_sgn(num) != 0) {
      mpz_t scale;
      mpz_init(scale);
      mpz_ui_pow_ui(scale, 10, static_cast<unsigned long>(shift));
      mpz_mul(num, num, scale);
      mpz_clear(scale);
    }
    if (parts.negative) mpz_neg(num, num);
    return out;
  }
  return fraction_of_digits(parts.digits, static_cast<std::uint64_t>(-shift), parts.negative);
}

bool all_zeros(std::string_view digits) noexcept {
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
}

}  // namespace

// ---------------------------------------------------------------- fixed-width forms

std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  // A length, not yet a digit count: both loops below still reject other characters.
  const std::size_t digits = text.size() - i;
  std::uint64_t v = 0;
  if (digits <= 19) {
    // Nineteen digits stay below 10^19 < 2^64: no overflow checks needed.
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (!is_digit(c)) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }
  // Twenty or more characters can still fit, either through leading zeros or up to
  // 18446744073709551615, so each step is checked instead of refusing by length.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // The magnitude is gathered unsigned so that 2^63, which a positive signed value cannot hold, is
  // still available for the negative limit.
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(c - '0'), &magnitude)) {
      return std::nullopt;
    }
  }
  constexpr std::uint64_t kMinMagnitude = 9223372036854775808ull;
  if (negative) {
    if (magnitude > kMinMagnitude) return std::nullopt;
    // 2^63 cannot be converted to a positive signed value and then negated, so the minimum is
    // returned directly.
    return magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= kMinMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_f64(std::string_view text) noexcept {
  Scan s;
  // The scan comes first because from_chars also takes forms that are not number texts here, such
  // as "inf", "nan" and ".5". It also supplies the magnitude needed when the result is out of
  // range.
  if (!scan_number(text, /*allow_plus=*/true, s)) return std::nullopt;
  // from_chars does not accept a leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return v;
  if (r.ec == std::errc::result_out_of_range) {
    // The reader leaves the value alone when the result leaves the float range: decide overflow
    // against underflow from the decimal magnitude (|value| >= 1 exactly when E + offset > 0).
    bool overflow = false;
    if (!s.zero) {
      if (s.exponent_small()) {
        // The offset matters as well as the exponent: 0.001e400 gives 400 - 2 = 398, an overflow,
        // while 1e-400 gives -400 + 1 = -399, an underflow.
        overflow = s.exponent() + s.offset > 0;
      } else {
        // An exponent of more than 36 significant digits outweighs any offset a text in memory can
        // produce, so its sign alone decides.
        overflow = !s.exp_negative;
      }
    }
    if (overflow) {
      return s.negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return s.negative ? -0.0 : 0.0;
  }
  // Unreachable: a text the scanner accepts is always a complete float text.
  return std::nullopt;
}

// ---------------------------------------------------------------- decimal pieces

std::optional<DecimalParts> parse_decimal_parts(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (n == 0) return std::nullopt;
  DecimalParts parts;
  if (text[0] == '-') {
    parts.negative = true;
    ++i;
  }
  const std::size_t int_begin = i;
  while (i < n && is_digit(text[i])) ++i;
  if (i == int_begin) return std::nullopt;
  const std::size_t int_end = i;
  // Without a point both bounds stay equal and the fraction appended below is empty.
  std::size_t frac_begin = i, frac_end = i;
  if (i < n && text[i] == '.') {
    ++i;
    frac_begin = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == frac_begin) return std::nullopt;
    frac_end = i;
  }
  if (i < n) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    if (i == n) return std::nullopt;
    bool exp_negative = false;
    if (text[i] == '+' || text[i] == '-') {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i == n) return std::nullopt;
    std::int64_t e = 0;
    for (; i < n; ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      // An exponent past 2^63 - 1 gives none even when the digits are zeros. The sum is built
      // positive, so negating it afterwards cannot overflow.
      if (__builtin_mul_overflow(e, 10, &e) || __builtin_add_overflow(e, text[i] - '0', &e)) {
        return std::nullopt;
      }
    }
    parts.exponent = exp_negative ? -e : e;
  }
  // The point is dropped by joining both runs: 1.25e3 gives digits "125", two fraction digits and
  // exponent 3, that is 125 × 10^1.
  parts.digits.reserve((int_end - int_begin) + (frac_end - frac_begin));
  parts.digits.append(text.substr(int_begin, int_end - int_begin));
  parts.digits.append(text.substr(frac_begin, frac_end - frac_begin));
  parts.fraction_digit_count = frac_end - frac_begin;
  return parts;
}

// ---------------------------------------------------------------- BigInt / BigFraction

BigInt BigInt::from_u64(std::uint64_t v) noexcept {
  BigInt out;
  static_assert(sizeof(unsigned long) == 8, "64-bit longs expected");
  mpz_set_ui(out.v_, v);
  return out;
}

std::string BigInt::to_string() const {
  // mpz_sizeinbase counts neither the sign nor the terminator, hence 2 more. It may overstate by
  // one in base 10, so the string is cut to its real length afterwards.
  std::string s(mpz_sizeinbase(v_, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v_);
  s.resize(std::strlen(s.c_str()));
  return s;
}

std::strong_ordering BigInt::compare(const BigInt& o) const noexcept {
  return mpz_cmp(v_, o.v_) <=> 0;
}
std::strong_ordering BigInt::compare(std::int64_t v) const noexcept {
  return mpz_cmp_si(v_, v) <=> 0;
}
std::strong_ordering BigInt::compare_u64(std::uint64_t v) const noexcept {
  return mpz_cmp_ui(v_, v) <=> 0;
}

BigFraction BigFraction::nan() noexcept {
  BigFraction f;
  // The stored rational stays zero in a marker, so the kind must be checked before raw() is used
  // as a value.
  f.kind_ = Kind::NaN;
  return f;
}

BigFraction BigFraction::infinity(bool negative) noexcept {
  BigFraction f;
  f.kind_ = Kind::Infinity;
  f.negative_ = negative;
  return f;
}

std::optional<BigFraction> BigFraction::from_quotient(const BigInt& numerator,
                                                      const BigInt& denominator) {
  if (denominator.is_zero()) return std::nullopt;
  BigFraction f;
  mpq_set_num(f.v_, numerator.raw());
  mpq_set_den(f.v_, denominator.raw());
  // The two parts were set separately and may share factors or have a negative denominator; this
  // reduces them and moves the sign to the numerator. 6 over -4 becomes -3/2.
  mpq_canonicalize(f.v_);
  return f;
}

int BigFraction::sign() const noexcept {
  switch (kind_) {
    case Kind::NaN:
      return 0;
    case Kind::Infinity:
      return negative_ ? -1 : 1;
    case Kind::Rational:
      return mpq_sgn(v_);
  }
  return 0;
}

std::string BigFraction::to_string() const {
  if (kind_ == Kind::NaN) return "NaN";
  if (kind_ == Kind::Infinity) return negative_ ? "-inf" : "inf";
  // The 3 extra bytes hold a sign, the slash and the terminator.
  std::string s(mpz_sizeinbase(mpq_numref(v_), 10) + mpz_sizeinbase(mpq_denref(v_), 10) + 3, '\0');
  mpq_get_str(s.data(), 10, v_);
  s.resize(std::strlen(s.c_str()));
  // mpq_get_str leaves out a denominator of 1, so it is added to keep the numerator/denominator
  // form.
  if (s.find('/') == std::string::npos) s += "/1";
  return s;
}

// ---------------------------------------------------------------- parsers of big forms

std::optional<BigInt> parse_number_big_integer(std::string_view text) {
  if (auto v = parse_i64(text)) {
    // The magnitude of -2^63 counts as greater than 2^53 (it is).
    const std::uint64_t magnitude = *v < 0 ? 0 - static_cast<std::uint64_t>(*v)
                                           : static_cast<std::uint64_t>(*v);
    // A larger signed value goes on and is built as a BigInt; 9007199254740993 is the first to do
    // so.
    if (magnitude <= kTwoPow53) return std::nullopt;
  }
  // A plain integer has no shift, so its digits are converted directly and its length is not
  // limited by kMaxShift.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
      return std::nullopt;
    }
    BigInt out;
    set_digits(out.raw(), digits);
    if (negative) mpz_neg(out.raw(), out.raw());
    return out;
  }
  auto parts = parse_decimal_parts(text);
  if (!parts) return std::nullopt;
  const __int128 shift =
      static_cast<__int128>(parts->exponent) - static_cast<__int128>(parts->fraction_digit_count);
  std::string_view digits = parts->digits;
  __int128 scale = 0;
  if (shift < 0) {
    // Zero is settled before the exponent limit and the digit checks, so 0e-2000000 is still the
    // integer 0.
    if (all_zeros(digits)) {
      digits = "0";
    } else {
      if (parts->exponent < kMinExponent) return std::nullopt;
      const std::uint64_t drop = static_cast<std::uint64_t>(-shift);
      // More places to drop than digits, with a non-zero digit among them, means a value strictly
      // between 0 and 1 in magnitude.
      if (drop > digits.size()) return std::nullopt;
      // Dropping digits is exact only if they are zeros: 120e-1 loses its final 0 and gives 12,
      // while 125e-1 is refused.
      if (!all_zeros(digits.substr(digits.size() - drop))) return std::nullopt;
      digits.remove_suffix(drop);
    }
  } else if (shift > 0) {
    // Checked before the power of ten is computed, so a short text with a huge exponent is refused
    // at little cost.
    if (shift > kMaxShift) return std::nullopt;
    scale = shift;
  }
  BigInt out;
  set_digits(out.raw(), digits);
  if (scale > 0 && !out.is_zero()) {
    mpz_t power;
    mpz_init(power);
    mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(scale));
    mpz_mul(out.raw(), out.raw(), power);
    mpz_clear(power);
  }
  if (parts->negative) mpz_neg(out.raw(), out.raw());
  return out;
}

std::optional<BigFraction> parse_number_fraction(std::string_view text) {
  if (text.empty() || parse_i64(text)) return std::nullopt;
  if (text.find_first_of("eE") != std::string_view::npos) {
    auto parts = parse_decimal_parts(text);
    if (!parts) return std::nullopt;
    const __int128 shift =
        static_cast<__int128>(parts->exponent) - static_cast<__int128>(parts->fraction_digit_count);
    // The notation decides, not the value: 1.50e2 has shift 0 and gives none, while 100e-2 has
    // shift -2 and gives 1/1.
    if (shift >= 0) return std::nullopt;
    if (parts->exponent < kMinExponent) return std::nullopt;
    if (-shift > static_cast<__int128>(kMaxFractionShift)) return std::nullopt;
    return fraction_of_digits(parts->digits, static_cast<std::uint64_t>(-shift), parts->negative);
  }
  if (text.find('.') == std::string_view::npos) return std::nullopt;
  auto parts = parse_decimal_parts(text);
  if (!parts) return std::nullopt;
  // No shift limit is needed without an exponent, because the denominator's power is the number of
  // fraction digits actually written. 2.0 gives 2/1.
  return fraction_of_digits(parts->digits, parts->fraction_digit_count, parts->negative);
}

BigFraction fraction_from_f64(double x) {
  // The non-finite values must leave first: an infinity equals its own truncation and would reach
  // mpq_set_d, which needs a finite value.
  if (std::isnan(x)) return BigFraction::nan();
  if (std::isinf(x)) return BigFraction::infinity(x < 0);
  BigFraction out;
  // Large floats take this branch with their binary value, not their shortest text: the float read
  // from 1e23 becomes 99999999999999991611392.
  if (std::trunc(x) == x) {
    // Integral floats are integers exactly (-0.0 becomes zero).
    mpq_set_d(out.raw(), x);
    return out;
  }
  // Any other float stands for its shortest decimal text, the text that reads back as it.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  QV_CHECK(r.ec == std::errc(), "float formatting failed");
  auto parts = parse_decimal_parts(std::string_view(buf, r.ptr - buf));
  QV_CHECK(parts.has_value(), "shortest float text is not a decimal");
  return fraction_of_parts(*parts);
}

BigFraction fraction_from_big_int(const BigInt& v) {
  BigFraction out;
  mpq_set_z(out.raw(), v.raw());
  return out;
}

BigFraction fraction_from_u64(std::uint64_t v) {
  BigFraction out;
  // A denominator of 1 is already lowest terms, so no canonicalization is needed.
  mpq_set_ui(out.raw(), v, 1);
  return out;
}

BigFraction fraction_from_i64(std::int64_t v) {
  BigFraction out;
  mpq_set_si(out.raw(), v, 1);
  return out;
}

std::strong_ordering compare_big_fractions(const BigFraction& a, const BigFraction& b) noexcept {
  using K = BigFraction::Kind;
  // Markers are handled before mpq_cmp, since their stored rational is zero and would compare
  // equal to a real 0.
  if (a.kind() == K::NaN || b.kind() == K::NaN) {
    if (a.kind() == b.kind()) return std::strong_ordering::equal;
    return a.kind() == K::NaN ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.kind() == K::Infinity || b.kind() == K::Infinity) {
    // An infinity's sign places it; a rational sits between the two infinities.
    const int ra = a.kind() == K::Infinity ? a.sign() * 2 : 0;
    // Rationals rank 0 and the infinities -2 and 2, so two infinities of the same sign compare
    // equal.
    const int rb = b.kind() == K::Infinity ? b.sign() * 2 : 0;
    return ra <=> rb;
  }
  return mpq_cmp(a.raw(), b.raw()) <=> 0;
}

bool big_numbers_equal(const BigFraction& a, const BigFraction& b) noexcept {
  return compare_big_fractions(a, b) == std::strong_ordering::equal;
}

// ---------------------------------------------------------------- exact text comparisons

std::partial_ordering compare_number_texts(std::string_view a, std::string_view b) noexcept {
  // Plain 64-bit integers, the commonest numbers, settle without scanning.
  if (auto x = parse_i64(a)) {
    if (auto y = parse_i64(b)) return *x <=> *y;
  }
  // Reached when either text is not a signed 64-bit integer, including a text that is not a number
  // at all; the scan tells these apart.
  Scan sa, sb;
  if (!scan_number(a, true, sa) || !scan_number(b, true, sb)) {
    return std::partial_ordering::unordered;
  }
  return to_partial(compare_scans(sa, sb));
}

std::partial_ordering compare_number_text_with_u64(std::string_view text,
                                                   std::uint64_t v) noexcept {
  char buf[24];
  // Going through text keeps one comparison for every notation, so 1e3 equals 1000 exactly and no
  // float rounding comes in.
  return compare_number_texts(text, format_u64(v, buf));
}

std::partial_ordering compare_number_text_with_i64(std::string_view text,
                                                   std::int64_t v) noexcept {
  char buf[24];
  return compare_number_texts(text, format_i64(v, buf));
}

bool number_exceeds_u64(std::string_view text, std::uint64_t limit) noexcept {
  // A failed parse is not yet an answer: negatives, fractions, exponents and integers above 2^64 -
  // 1 all continue to the exact comparison.
  if (auto v = parse_u64(text)) return *v > limit;
  const auto order = compare_number_text_with_u64(text, limit);
  if (order == std::partial_ordering::unordered) {
    return text.empty() || text.front() != '-';
  }
  return order == std::partial_ordering::greater;
}

bool number_text_is_integer(std::string_view text) noexcept {
  if (parse_i64(text) || parse_u64(text)) return true;
  Scan s;
  if (!scan_number(text, true, s)) return false;
  // A zero is an integer under any exponent, so this precedes the exponent limits.
  if (s.zero) return true;
  if (!s.exponent_small()) {
    // |exponent| >= 10^36: either a shift far beyond the exact forms, or a value far below 1.
    return false;
  }
  const __int128 e = s.exponent();
  const __int128 shift = e - static_cast<__int128>(s.frac_digits.size());
  // Only a shift to the right is limited; a negative one passes on to the digit test, so 100e-2
  // still counts: -2 + 3 = 1 place for 1 significant digit. 1.5 has 1 place for 2 digits and does
  // not.
  if (shift > kMaxShift) return false;
  // value = 0.d1…dn × 10^(e + offset): an integer exactly when every significant digit stands
  // left of the point.
  return e + s.offset >= static_cast<__int128>(s.sig_count);
}

}  // namespace quorvela::tessaly
