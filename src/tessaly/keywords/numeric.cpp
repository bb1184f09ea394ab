/*
 * Compares JSON numbers with schema limits and divisors from their decimal text, so that no result
 * depends on rounding to a double. For bounds, the order functions produce a partial ordering and
 * relation_holds turns it into an answer, with the text's sign supplied for cases that have no
 * order. The compile functions choose a limit form from the text and build the matching validator.
 * For `multipleOf`, the divisor is scanned once into an ExactDivisor, and is_exact_multiple then
 * reduces the digits of each number against it.
 */
#include "tessaly/keywords/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace quorvela::tessaly {

namespace {

// Used by classify_limit_text: a fraction whose written exponent lies below the first bound, or
// that needs more decimal places than the second, is classed as F64.
constexpr std::int64_t kMinExponent = -1000000;
constexpr std::uint64_t kMaxFractionShift = 0xFFFFFFFFull;
// Exponents saturate here: far beyond any shift an exact form accepts, well inside __int128.
constexpr __int128 kExponentCap = static_cast<__int128>(1) << 100;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The sign rule for a number text that has no order against the limit.
inline bool negative_text(std::string_view text) noexcept {
  // Goes by the written sign, so "-0" counts as negative.
  return !text.empty() && text.front() == '-';
}

std::partial_ordering order_u64(std::string_view text, std::uint64_t limit) noexcept {
  // Text that parses as a 64-bit integer is compared directly; anything else takes the slower
  // comparison of texts.
  if (std::optional<std::uint64_t> v = parse_u64(text)) return *v <=> limit;
  return compare_number_text_with_u64(text, limit);
}

std::partial_ordering order_i64(std::string_view text, std::int64_t limit) noexcept {
  if (std::optional<std::int64_t> v = parse_i64(text)) return *v <=> limit;
  return compare_number_text_with_i64(text, limit);
}

// The order of a number text against a float, exactly: the float's exact decimal expansion is
// written out (at most 767 significant digits) and compared as a text.
std::partial_ordering order_f64(std::string_view text, double limit) noexcept {
  if (std::isnan(limit)) return std::partial_ordering::unordered;
  // Every finite number lies on the same side of an infinity, so only the syntax of the text needs
  // checking.
  if (std::isinf(limit)) {
    if (!json::is_json_number_text(text)) return std::partial_ordering::unordered;
    return limit > 0 ? std::partial_ordering::less : std::partial_ordering::greater;
  }
  char buf[800];
  // With 770 digits after the point the output is the exact value padded with zeros, not a rounded
  // one. Sign, leading digit, point and an exponent such as "e-308" bring it to at most 778
  // characters, within the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, limit, std::chars_format::scientific, 770);
  if (r.ec != std::errc()) return std::partial_ordering::unordered;
  return compare_number_texts(text, std::string_view(buf, r.ptr - buf));
}

template <LimitRelation R>
bool holds(std::partial_ordering order, std::string_view text) noexcept {
  return relation_holds<R>(order, negative_text(text));
}

// The written exponent and fraction digit count of a number text (exponent saturated).
struct Notation {
  bool has_exponent = false;
  __int128 exponent = 0;
  std::uint64_t fraction_digits = 0;
};

// Reads without validating, so the text must already be a number. "1.25e-3" gives 2 fraction
// digits and exponent -3.
Notation read_notation(std::string_view text) noexcept {
  Notation n;
  std::size_t i = 0;
  while (i < text.size() && text[i] != '.' && text[i] != 'e' && text[i] != 'E') ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++n.fraction_digits;
      ++i;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    n.has_exponent = true;
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    __int128 e = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Once the cap is reached further digits are skipped but still consumed. The last step can
      // take e to roughly ten times the cap, which __int128 holds.
      if (e < kExponentCap) e = e * 10 + (text[i] - '0');
    }
    n.exponent = negative ? -e : e;
  }
  return n;
}

template <typename Keyword>
CompileResult compile_limit(const CompileContext& context, json::ValueRef value) {
  const Location& parent = context.location();
  if (!value.is_number()) return base::err(limit_type_error(parent, Keyword::kName, value));
  Location location = location_join(parent, Keyword::kName);
  json::Value keyword_value = context.share(value);
  return with_limit_form(value.number_text(),
                         [&](auto form) -> std::unique_ptr<KeywordValidator> {
                           using Form = decltype(form);
                           // Moves the captured value and location, so the callback may run only
                           // once.
                           return std::make_unique<NumericLimitValidator<Keyword, Form>>(
                               std::move(form), std::move(keyword_value), std::move(location));
                         });
}

template <typename Keyword>
std::unique_ptr<KeywordValidator> big_limit(const Location& parent, std::string_view text,
                                            json::Value keyword_value) {
  Location location = location_join(parent, Keyword::kName);
  // Builds only the two big forms; for a limit classed as U64, I64 or F64 the result is null.
  switch (classify_limit_text(text)) {
    case LimitForm::BigInt:
      return std::make_unique<NumericLimitValidator<Keyword, BigIntLimit>>(
          BigIntLimit{std::string(text), parse_f64(text).value_or(0)}, std::move(keyword_value),
          std::move(location));
    case LimitForm::BigFraction:
      return std::make_unique<NumericLimitValidator<Keyword, BigFractionLimit>>(
          BigFractionLimit{std::string(text), parse_f64(text).value_or(0)},
          std::move(keyword_value), std::move(location));
    default:
      return nullptr;
  }
}

// r = (r * 10 + digit) mod n over the significand's digits (the "." skipped).
std::uint64_t digits_mod(std::string_view digits, std::uint64_t n) noexcept {
  if (n < (std::uint64_t{1} << 59)) {
    // r * 10 + 9 stays within 64 bits.
    std::uint64_t r = 0;
    // For "12.5" and n = 7, r goes 1, 5, 6, which is 125 mod 7. The point is ignored because
    // callers account for it in the exponent. n must not be 0.
    for (char c : digits) {
      if (c != '.') r = (r * 10 + static_cast<unsigned>(c - '0')) % n;
    }
    return r;
  }
  // For larger n the product r * 10 can exceed 64 bits, hence the wider type.
  unsigned __int128 r = 0;
  for (char c : digits) {
    if (c == '.') continue;
    r = (r * 10 + static_cast<unsigned>(c - '0')) % n;
  }
  return static_cast<std::uint64_t>(r);
}

void digits_to_mpz(std::string_view digits, mpz_t out) {
  // mpz_set_str needs a terminated string without a point, so the digits are copied first. The
  // caller must have initialised out.
  std::string plain;
  plain.reserve(digits.size());
  for (char c : digits) {
    if (c != '.') plain.push_back(c);
  }
  mpz_set_str(out, plain.c_str(), 10);
}

}  // namespace

// ---------------------------------------------------------------- comparisons

std::optional<std::partial_ordering> order_plain_decimal(std::string_view text,
                                                         __int128 limit) noexcept {
  // Handles text without an exponent and with at most 20 integer digits. An empty result means the
  // question was not settled here, not that the number is invalid.
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  const char* digits = p;
  __int128 v = 0;  // 20 digits fit easily
  // Reads up to 21 digits so that a number that is too long shows itself as n == 21 and is turned
  // away below.
  while (p != end && is_digit(*p) && p - digits < 21) {
    v = v * 10 + (*p - '0');
    ++p;
  }
  const std::size_t n = static_cast<std::size_t>(p - digits);
  if (n == 0 || n > 20) return std::nullopt;
  bool fraction = false;
  if (p != end) {
    if (*p != '.') return std::nullopt;
    ++p;
    if (p == end) return std::nullopt;
    for (; p != end; ++p) {
      if (!is_digit(*p)) return std::nullopt;
      // Only a nonzero digit makes a fraction, so "3.000" compares equal to 3.
      fraction |= *p != '0';
    }
  }
  const __int128 whole = negative ? -v : v;
  if (!fraction) return whole <=> limit;
  // The value lies strictly between `whole` and the next integer away from zero.
  if (!negative || v == 0) {
    // A value such as "-0.5" lies between -1 and 0: it is less than a limit of 0 and greater than
    // a limit of -1. It needs its own case because the sign is lost when v is 0.
    if (negative) return 0 <= limit ? std::partial_ordering::less : std::partial_ordering::greater;
    // For "3.5" whole is 3: greater than a limit of 3, less than a limit of 4.
    return whole >= limit ? std::partial_ordering::greater : std::partial_ordering::less;
  }
  // For "-3.5" whole is -3: less than a limit of -3, greater than a limit of -4.
  return whole <= limit ? std::partial_ordering::less : std::partial_ordering::greater;
}

// This and the functions after it each pair one order function with one relation. The text is
// passed a second time for its sign.
bool number_at_least_u64(std::string_view text, std::uint64_t limit) noexcept {
  return holds<LimitRelation::AtLeast>(order_u64(text, limit), text);
}
bool number_at_least_i64(std::string_view text, std::int64_t limit) noexcept {
  return holds<LimitRelation::AtLeast>(order_i64(text, limit), text);
}
bool number_at_least_f64(std::string_view text, double limit) noexcept {
  return holds<LimitRelation::AtLeast>(order_f64(text, limit), text);
}
bool number_at_most_u64(std::string_view text, std::uint64_t limit) noexcept {
  return holds<LimitRelation::AtMost>(order_u64(text, limit), text);
}
bool number_at_most_i64(std::string_view text, std::int64_t limit) noexcept {
  return holds<LimitRelation::AtMost>(order_i64(text, limit), text);
}
bool number_at_most_f64(std::string_view text, double limit) noexcept {
  return holds<LimitRelation::AtMost>(order_f64(text, limit), text);
}
bool number_exceeds_i64(std::string_view text, std::int64_t limit) noexcept {
  return holds<LimitRelation::Exceeds>(order_i64(text, limit), text);
}
bool number_exceeds_f64(std::string_view text, double limit) noexcept {
  return holds<LimitRelation::Exceeds>(order_f64(text, limit), text);
}
bool number_below_u64(std::string_view text, std::uint64_t limit) noexcept {
  return holds<LimitRelation::Below>(order_u64(text, limit), text);
}
bool number_below_i64(std::string_view text, std::int64_t limit) noexcept {
  return holds<LimitRelation::Below>(order_i64(text, limit), text);
}
bool number_below_f64(std::string_view text, double limit) noexcept {
  return holds<LimitRelation::Below>(order_f64(text, limit), text);
}

LimitForm classify_limit_text(std::string_view text) noexcept {
  // The tests run from the narrowest form to the widest, so BigInt is reached only by integers
  // that neither 64-bit parse accepts.
  if (parse_u64(text)) return LimitForm::U64;
  if (parse_i64(text)) return LimitForm::I64;
  if (number_text_is_integer(text)) return LimitForm::BigInt;
  const Notation n = read_notation(text);
  if (!n.has_exponent) return n.fraction_digits > 0 ? LimitForm::BigFraction : LimitForm::F64;
  // The power of ten that applies once all digits are read as one integer: "1.25e-3" is 125 with
  // shift -3 - 2 = -5, and becomes BigFraction. "1e-2000000" is below the exponent bound and
  // becomes F64.
  const __int128 shift = n.exponent - static_cast<__int128>(n.fraction_digits);
  if (shift >= 0 || n.exponent < kMinExponent || -shift > kMaxFractionShift) {
    return LimitForm::F64;
  }
  return LimitForm::BigFraction;
}

// ---------------------------------------------------------------- limit compile functions

BoxedError limit_type_error(const Location& parent, std::string_view keyword,
                            json::ValueRef value) {
  return new_compile_error(ValidationErrorKind::type(JsonType::Number), value,
                           location_join(parent, keyword));
}

std::unique_ptr<KeywordValidator> compile_big_number_limit(const Location& parent,
                                                           std::string_view keyword,
                                                           std::string_view text,
                                                           json::Value keyword_value) {
  // The result is null both for a keyword not listed here and for a limit that needs neither big
  // form.
  if (keyword == MinimumKeyword::kName) {
    return big_limit<MinimumKeyword>(parent, text, std::move(keyword_value));
  }
  if (keyword == MaximumKeyword::kName) {
    return big_limit<MaximumKeyword>(parent, text, std::move(keyword_value));
  }
  if (keyword == ExclusiveMinimumKeyword::kName) {
    return big_limit<ExclusiveMinimumKeyword>(parent, text, std::move(keyword_value));
  }
  if (keyword == ExclusiveMaximumKeyword::kName) {
    return big_limit<ExclusiveMaximumKeyword>(parent, text, std::move(keyword_value));
  }
  return nullptr;
}

CompileResult compile_minimum(const CompileContext& context, json::ValueRef,
                              json::ValueRef value) {
  return compile_limit<MinimumKeyword>(context, value);
}
CompileResult compile_maximum(const CompileContext& context, json::ValueRef,
                              json::ValueRef value) {
  return compile_limit<MaximumKeyword>(context, value);
}
CompileResult compile_exclusive_minimum(const CompileContext& context, json::ValueRef,
                                        json::ValueRef value) {
  return compile_limit<ExclusiveMinimumKeyword>(context, value);
}
CompileResult compile_exclusive_maximum(const CompileContext& context, json::ValueRef,
                                        json::ValueRef value) {
  return compile_limit<ExclusiveMaximumKeyword>(context, value);
}

// ---------------------------------------------------------------- multipleOf

std::optional<DecimalNumber> scan_decimal_number(std::string_view text) noexcept {
  // Splits a number into significant digits and a power of ten. The digits are a view into text,
  // possibly with the point still inside, so text must outlive the result. Syntax errors give an
  // empty result.
  DecimalNumber d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  } else if (i < text.size() && text[i] == '+') {
    ++i;
  }
  const std::size_t mantissa_begin = i;
  std::size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++int_digits;
  }
  // A digit is required before the point and, further down, after it, so ".5" and "5." are both
  // refused.
  if (int_digits == 0) return std::nullopt;
  std::uint64_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++fraction_digits;
    }
    if (fraction_digits == 0) return std::nullopt;
  }
  const std::size_t mantissa_end = i;
  __int128 written = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t begin = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (written < kExponentCap) written = written * 10 + (text[i] - '0');
    }
    // Refuses an exponent without digits and anything that follows the number.
    if (i == begin || i != text.size()) return std::nullopt;
    if (negative) written = -written;
  }
  std::size_t first = mantissa_begin;
  while (first < mantissa_end && (text[first] == '0' || text[first] == '.')) ++first;
  if (first == mantissa_end) return d;  // zero
  std::size_t last = mantissa_end;
  std::uint64_t trailing_zeros = 0;
  // Zeros removed on the right are made up for in the exponent. The point can be dropped freely
  // because fraction_digits already records where it stood.
  while (last > first && (text[last - 1] == '0' || text[last - 1] == '.')) {
    if (text[last - 1] == '0') ++trailing_zeros;
    --last;
  }
  d.zero = false;
  d.digits = text.substr(first, last - first);
  d.digit_count = d.digits.size();
  if (d.digits.find('.') != std::string_view::npos) --d.digit_count;
  // "12.500e3" has 3 fraction digits and 2 trailing zeros, so its digits are "12.5", counted as 3,
  // and the exponent is 3 - 3 + 2 = 2: 125 × 10^2 = 12500.
  d.exponent = written - static_cast<__int128>(fraction_digits) + trailing_zeros;
  return d;
}

std::optional<ExactDivisor> ExactDivisor::from_text(std::string_view text) {
  std::optional<DecimalNumber> d = scan_decimal_number(text);
  if (!d) return std::nullopt;
  ExactDivisor out;
  // A zero divisor is a successful result with its zero flag set; only unreadable text gives an
  // empty one.
  if (d->zero) return out;
  out.zero = false;
  out.exponent = d->exponent;
  std::uint64_t v2 = 0;
  std::uint64_t v5 = 0;
  // Any 19-digit integer is below 10^19 and so fits in 64 bits.
  if (d->digit_count <= 19) {
    std::uint64_t n = 0;
    for (char c : d->digits) {
      if (c != '.') n = n * 10 + static_cast<unsigned>(c - '0');
    }
    out.small = n;
    // Both loops end because n is not 0 here.
    for (std::uint64_t m = n; m % 2 == 0; m /= 2) ++v2;
    for (std::uint64_t m = n; m % 5 == 0; m /= 5) ++v5;
  } else {
    BigInt n;
    digits_to_mpz(d->digits, n.raw());
    // The index of the lowest set bit is the number of factors of 2; mpz_remove below returns the
    // number of factors of 5.
    v2 = mpz_scan1(n.raw(), 0);
    BigInt rest;
    v5 = mpz_remove(rest.raw(), n.raw(), BigInt(5).raw());
    out.big = std::move(n);
  }
  // Multiplying by 10 adds only factors of 2 and 5. Once there are as many as the divisor holds,
  // further tens cannot change whether it divides.
  out.shift_bound = std::max(v2, v5);
  return out;
}

bool is_exact_multiple(std::string_view text, const ExactDivisor& divisor) {
  std::optional<DecimalNumber> x = scan_decimal_number(text);
  if (!x) return false;
  // Tested before the divisor, so zero counts as a multiple even of a zero divisor.
  if (x->zero) return true;
  if (divisor.zero) return false;
  const __int128 e = x->exponent - divisor.exponent;
  // x / d = (X / N) × 10^e with X and N free of trailing zeros: for e < 0 the quotient would need
  // X to end in a zero.
  if (e < 0) return false;
  // Capping the shift keeps the work small for a text like "1e1000000". For 1 and a divisor of
  // 0.008, e is 3 and the bound for 8 is 3; r then goes 1, 2, 4, 0, so it is a multiple (125
  // times).
  const std::uint64_t shift =
      static_cast<std::uint64_t>(std::min<__int128>(e, divisor.shift_bound));
  if (divisor.small) {
    const std::uint64_t n = *divisor.small;
    unsigned __int128 r = digits_mod(x->digits, n);
    for (std::uint64_t i = 0; i < shift && r != 0; ++i) r = (r * 10) % n;  // shift <= ~64
    return r == 0;
  }
  BigInt m;
  digits_to_mpz(x->digits, m.raw());
  if (shift > 0) {
    BigInt power;
    // The shift is at most shift_bound, so this power is limited by the size of the divisor, not
    // by the exponent of the number.
    mpz_ui_pow_ui(power.raw(), 10, shift);
    mpz_mul(m.raw(), m.raw(), power.raw());
  }
  return mpz_divisible_p(m.raw(), divisor.big->raw()) != 0;
}

CompileResult compile_multiple_of(const CompileContext& context, json::ValueRef,
                                  json::ValueRef value) {
  Location location = location_join(context.location(), "multipleOf");
  if (!value.is_number()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::Number), value, location));
  }
  const std::string_view text = value.number_text();
  std::optional<ExactDivisor> divisor = ExactDivisor::from_text(text);
  // A divisor that cannot be scanned yields no validator and no error.
  if (!divisor) return std::unique_ptr<KeywordValidator>();
  json::Value keyword_value = context.share(value);
  constexpr std::int64_t kTwoPow53 = 9007199254740992;
  // Up to 2^53 in magnitude a double holds every integer exactly. The bound also means the
  // negation below cannot overflow.
  if (std::optional<std::int64_t> v = parse_i64(text); v && *v >= -kTwoPow53 && *v <= kTwoPow53) {
    const std::uint64_t magnitude = static_cast<std::uint64_t>(*v < 0 ? -*v : *v);
    return std::unique_ptr<KeywordValidator>(std::make_unique<MultipleOfIntegerValidator>(
        std::move(keyword_value), std::move(location), std::move(*divisor), magnitude));
  }
  // The form only selects the validator class; each one receives the same kind of exact divisor.
  // The final 0 fills the place of the magnitude, which is set only in the branch above.
  switch (classify_limit_text(text)) {
    case LimitForm::U64:
    case LimitForm::I64:
    case LimitForm::BigInt:
      return std::unique_ptr<KeywordValidator>(std::make_unique<MultipleOfBigIntValidator>(
          std::move(keyword_value), std::move(location), std::move(*divisor), 0));
    case LimitForm::BigFraction:
      return std::unique_ptr<KeywordValidator>(std::make_unique<MultipleOfBigFractionValidator>(
          std::move(keyword_value), std::move(location), std::move(*divisor), 0));
    case LimitForm::F64:
      break;
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<MultipleOfFloatValidator>(
      std::move(keyword_value), std::move(location), std::move(*divisor), 0));
}

}  // namespace quorvela::tessaly
