// Exact numbers. A JSON number keeps the decimal text it was written with; this header turns such
// a text into the forms the validator computes with, and compares texts exactly.
//
// Forms, cheapest first:
//   - fixed width: unsigned 64-bit, signed 64-bit, correctly rounded 64-bit float (no allocation);
//   - BigInt (unbounded integer) and BigFraction (reduced fraction, or a NaN / signed infinity
//     marker), together BigNumber; built only when a fixed-width form cannot hold the value.
// A caller picks the forms it tries and in which order. Texts that a form cannot hold give none.
//
// Exactness: the text comparisons (`compare_number_texts`, `number_exceeds_u64`,
// `number_text_is_integer`) decide from the digits and decimal magnitude of the texts without
// building big numbers, so a short text such as 1e999999999 costs no more than 1e9. The big-number
// parsers refuse texts whose decimal point moves by more than 1000000 places (or whose exponent is
// below -1000000 with non-zero digits to drop), so no short text builds a huge number.
//
// All functions are pure and thread-safe; they allocate only for the BigNumber they return.
#pragma once

#include <gmp.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvela::tessaly {

// ---------------------------------------------------------------- fixed-width forms

// An optional "+" then one or more digits, without overflow. "-0", "." and exponents give none.
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;
// An optional "+" or "-" then one or more digits, within -2^63 .. 2^63-1.
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;
// The correctly rounded float of a number text (an optional "+" is accepted). A value beyond the
// float range gives a signed infinity, one too small for it a zero of its sign; none only for a
// text that is not a number.
std::optional<double> parse_f64(std::string_view text) noexcept;

// ---------------------------------------------------------------- decimal pieces

// The pieces of a decimal text: value = (negative ? -1 : 1) × digits × 10^(exponent −
// fraction_digit_count). Leading zeros are kept: "0.05" gives the digits "005" with two
// fraction digits.
struct DecimalParts {
  std::string digits;
  std::uint64_t fraction_digit_count = 0;
  std::int64_t exponent = 0;
  bool negative = false;
};

// "-"? digits ("." digits)? ([eE] [+-]? digits)?, the exponent within signed 64 bits; none for
// anything else (a leading "+" included).
std::optional<DecimalParts> parse_decimal_parts(std::string_view text);

// ---------------------------------------------------------------- big numbers

// An unbounded integer. Zero always has the zero sign.
class BigInt {
 public:
  BigInt() noexcept { mpz_init(v_); }
  explicit BigInt(std::int64_t v) noexcept { mpz_init_set_si(v_, v); }
  static BigInt from_u64(std::uint64_t v) noexcept;
  BigInt(const BigInt& o) { mpz_init_set(v_, o.v_); }
  BigInt(BigInt&& o) noexcept {
    mpz_init(v_);
    mpz_swap(v_, o.v_);
  }
  BigInt& operator=(const BigInt& o) {
    if (this != &o) mpz_set(v_, o.v_);
    return *this;
  }
  BigInt& operator=(BigInt&& o) noexcept {
    mpz_swap(v_, o.v_);
    return *this;
  }
  ~BigInt() { mpz_clear(v_); }

  // -1, 0 or 1.
  int sign() const noexcept { return mpz_sgn(v_); }
  bool is_zero() const noexcept { return sign() == 0; }
  // Decimal text, "-" for negatives.
  std::string to_string() const;
  // Number of decimal digits of the magnitude (1 for zero); may overstate by one.
  std::size_t approximate_digits() const noexcept { return mpz_sizeinbase(v_, 10); }

  std::strong_ordering compare(const BigInt& o) const noexcept;
  std::strong_ordering compare(std::int64_t v) const noexcept;
  std::strong_ordering compare_u64(std::uint64_t v) const noexcept;
  friend bool operator==(const BigInt& a, const BigInt& b) noexcept {
    return mpz_cmp(a.v_, b.v_) == 0;
  }

  // The underlying integer, for arithmetic done by callers.
  mpz_srcptr raw() const noexcept { return v_; }
  mpz_ptr raw() noexcept { return v_; }

 private:
  mpz_t v_;
};

// A reduced fraction with its sign, or one of the markers NaN, +infinity, -infinity. Number texts
// never produce the markers; only fraction_from_f64 does.
class BigFraction {
 public:
  enum class Kind : std::uint8_t { NaN, Infinity, Rational };

  // The rational zero.
  BigFraction() noexcept { mpq_init(v_); }
  static BigFraction nan() noexcept;
  static BigFraction infinity(bool negative) noexcept;
  // numerator / denominator reduced to lowest terms; none when the denominator is zero (a zero
  // divisor never reaches the arithmetic library).
  static std::optional<BigFraction> from_quotient(const BigInt& numerator, const BigInt& denominator);

  BigFraction(const BigFraction& o) : kind_(o.kind_), negative_(o.negative_) {
    mpq_init(v_);
    mpq_set(v_, o.v_);
  }
  BigFraction(BigFraction&& o) noexcept : kind_(o.kind_), negative_(o.negative_) {
    mpq_init(v_);
    mpq_swap(v_, o.v_);
  }
  BigFraction& operator=(const BigFraction& o) {
    if (this != &o) {
      kind_ = o.kind_;
      negative_ = o.negative_;
      mpq_set(v_, o.v_);
    }
    return *this;
  }
  BigFraction& operator=(BigFraction&& o) noexcept {
    kind_ = o.kind_;
    negative_ = o.negative_;
    mpq_swap(v_, o.v_);
    return *this;
  }
  ~BigFraction() { mpq_clear(v_); }

  Kind kind() const noexcept { return kind_; }
  bool is_nan() const noexcept { return kind_ == Kind::NaN; }
  bool is_infinite() const noexcept { return kind_ == Kind::Infinity; }
  bool is_rational() const noexcept { return kind_ == Kind::Rational; }
  // -1, 0 or 1; an infinity has its sign, NaN gives 0.
  int sign() const noexcept;
  // A rational whose reduced denominator is 1.
  bool is_integer() const noexcept { return is_rational() && mpz_cmp_ui(mpq_denref(v_), 1) == 0; }
  // "NaN", "inf", "-inf", or "numerator/denominator" ("-3/2", "5/1", "0/1").
  std::string to_string() const;

  // The rational value (zero for the markers); numerator carries the sign, denominator > 0.
  mpq_srcptr raw() const noexcept { return v_; }
  mpq_ptr raw() noexcept { return v_; }

 private:
  Kind kind_ = Kind::Rational;
  bool negative_ = false;  // sign of an infinity
  mpq_t v_;
};

using BigNumber = std::variant<BigInt, BigFraction>;

// The integer of a number text that the fixed-width forms do not cover: none for a signed 64-bit
// text whose magnitude is at most 2^53, for a value that is not an integer, and for texts whose
// decimal point would move by more than 1000000 places (or whose exponent is below -1000000 with
// non-zero digits to drop).
std::optional<BigInt> parse_number_big_integer(std::string_view text);

// The exact fraction of a number text with a fractional notation: none for a signed 64-bit text,
// for a text with neither "." nor exponent, for an exponent form whose value is integral by its
// notation, for an exponent below -1000000 and for a denominator of 10^(2^32) or more.
std::optional<BigFraction> parse_number_fraction(std::string_view text);

// The fraction of a float: NaN and the infinities give their markers; an integral float gives
// its exact integer; any other finite float gives the exact value of its shortest round-trip
// decimal text (so 0.1 becomes 1/10, not the binary value of the float). -0.0 gives zero.
BigFraction fraction_from_f64(double x);
BigFraction fraction_from_big_int(const BigInt& v);
BigFraction fraction_from_u64(std::uint64_t v);
BigFraction fraction_from_i64(std::int64_t v);

// NaN equals NaN and is below every other value; -inf < every rational < +inf; rationals compare
// exactly, a zero equals a zero whatever its sign.
std::strong_ordering compare_big_fractions(const BigFraction& a, const BigFraction& b) noexcept;
// compare_big_fractions(a, b) == equal.
bool big_numbers_equal(const BigFraction& a, const BigFraction& b) noexcept;

// ---------------------------------------------------------------- exact text comparisons

// The exact order of two number texts (an optional leading "+" is accepted), decided from their
// signs, decimal magnitudes and significant digits without building big numbers; every zero is
// equal to every other. Unordered when either text is not a number.
std::partial_ordering compare_number_texts(std::string_view a, std::string_view b) noexcept;
std::partial_ordering compare_number_text_with_u64(std::string_view text, std::uint64_t v) noexcept;
std::partial_ordering compare_number_text_with_i64(std::string_view text, std::int64_t v) noexcept;

// True when the number is greater than the limit, exactly (1e-400 exceeds 0). A text that is not
// a number answers true unless it begins with "-".
bool number_exceeds_u64(std::string_view text, std::uint64_t limit) noexcept;

// True when the number's value is an integer (1.0, 1e2 and -0 are; 1.5 and 1e-1000001 are not).
// A non-zero number whose decimal point its notation moves right by more than 1000000 places
// (1e1000001) is not counted as an integer: no exact form holds it. Not a number: false.
bool number_text_is_integer(std::string_view text) noexcept;

}  // namespace quorvela::tessaly
