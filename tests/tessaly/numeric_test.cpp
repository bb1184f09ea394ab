/*
 * Checks how number texts and floats become fixed-width values, big integers and reduced
 * fractions, and how they compare without loss. Most tests walk a table of cases, and an expected
 * empty optional means the parser must refuse the text. Small helpers turn big results into text
 * so that a refusal and a value fit in the same column. The later tests cover ordering, limits
 * against 64-bit integers and integrality, including exponents far too large to expand. The last
 * test turns to the bit set of JSON types and its names. The tests share no mutable state, so
 * their order does not matter.
 */
#include "tessaly/exact/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tessaly/types.h"

namespace quorvela::tessaly {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The parentheses matter: with braces the list constructor would be chosen, and narrowing the
// count to a char would not compile.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }
// Concatenation through append: "1" + std::string trips a false -Wrestrict in g++ 12.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  // The views may point into temporaries such as the result of repeat. Those live until the full
  // expression holding the call ends, so copying the parts here is in time.
  for (auto p : parts) out.append(p);
  return out;
}

// ---------------------------------------------------------------- fixed-width forms

TEST(FixedWidth, UnsignedParse) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // The bound is 2^64 - 1: 18446744073709551615 parses and the next integer is refused instead of
  // wrapping. A minus sign is refused even on zero, and so is a point or an exponent, even where
  // the value would be whole.
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", kU64Max},
      {"0018446744073709551615", kU64Max},  // leading zeros do not count as overflow
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {" 1", std::nullopt},
  };
  // The optionals are compared whole, so a refusal cannot pass for a parsed 0.
  for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text), c.want) << c.text;
}

TEST(FixedWidth, SignedParse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The range is lopsided: -2^63 parses while +2^63 does not, so negating a parsed magnitude after
  // a signed range check would lose the lowest value. Unlike the unsigned form, "-0" is accepted
  // and gives 0.
  const Case cases[] = {
      {"-9223372036854775808", kI64Min},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"-0", 0},
      {"+5", 5},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i64(c.text), c.want) << c.text;
}

TEST(FixedWidth, FloatParseRoundsAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double want;
  };
  // Out-of-range magnitudes become infinity instead of a refusal. The smallest subnormal is about
  // 4.94e-324 and half of it about 2.47e-324, so 3e-324 rounds up while 2e-324, tested below,
  // rounds to zero. The last row is 10^3000 scaled back by 10^-3000: reading the digits as a float
  // before applying the exponent would overflow.
  const Case cases[] = {
      {"0.1", 0.1},
      {"+1.5", 1.5},
      {"-2E3", -2000},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1.7976931348623159e308", inf},  // rounds past the largest float
      {cat({"1", repeat('0', 400)}), inf},
      {"1e99999999999999999999999999999999999999999", inf},
      {"3e-324", 5e-324},  // rounds up to the smallest subnormal
      {cat({"1", repeat('0', 3000), "e-3000"}), 1.0},
  };
  for (const auto& c : cases) {
    auto got = parse_f64(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Underflow keeps the sign of the text.
  for (const char* text : {"1e-400", "2e-324", "0.0", "1e-99999999999999999999999999999999999"}) {
    auto got = parse_f64(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, 0.0) << text;
    // The sign bit needs its own check because -0.0 == 0.0 holds, so the comparison above accepts
    // either zero.
    EXPECT_FALSE(std::signbit(*got)) << text;
  }
  for (const char* text : {"-1e-400", "-0", "-0.0e5"}) {
    auto got = parse_f64(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, 0.0) << text;
    EXPECT_TRUE(std::signbit(*got)) << text;
  }
  // The grammar is narrower than that of strtod, which accepts "1.", ".5", "nan", "inf" and
  // "0x10". A point needs digits on both sides, an exponent needs at least one digit, and trailing
  // characters refuse the text.
  for (const char* text : {"", "-", "1.", ".5", "1e", "1e+", "nan", "inf", "0x10", "1 ", "++1"}) {
    EXPECT_FALSE(parse_f64(text).has_value()) << text;
  }
}

// ---------------------------------------------------------------- decimal pieces

TEST(DecimalParts, SplitsTheText) {
  struct Case {
    const char* text;
    const char* digits;
    std::uint64_t fraction_digits;
    std::int64_t exponent;
    bool negative;
  };
  // The value is digits times 10^(exponent - fraction digits): "-12.5e-3" splits into 125, 1 and
  // -3, which is -125 * 10^-4 = -0.0125. Leading zeros stay in the digits, and the sign is held
  // apart so that "-0" keeps it.
  const Case cases[] = {
      {"0.05", "005", 2, 0, false},
      {"-12.5e-3", "125", 1, -3, true},
      {"1E+7", "1", 0, 7, false},
      {"42", "42", 0, 0, false},
      {"-0", "0", 0, 0, true},
      {"1e9223372036854775807", "1", 0, 9223372036854775807, false},
  };
  for (const auto& c : cases) {
    auto parts = parse_decimal_parts(c.text);
    ASSERT_TRUE(parts.has_value()) << c.text;
    EXPECT_EQ(parts->digits, c.digits) << c.text;
    EXPECT_EQ(parts->fraction_digit_count, c.fraction_digits) << c.text;
    EXPECT_EQ(parts->exponent, c.exponent) << c.text;
    EXPECT_EQ(parts->negative, c.negative) << c.text;
  }
  // A leading plus is refused here although the fixed-width parsers take it. The last two texts
  // fail on the exponent: one does not fit 64 bits, the other is exactly -2^63, which is refused
  // although a signed 64-bit integer could hold it.
  for (const char* text : {"", "-", "+1", "1.", "1.e5", "1e", "1e-", "1x", "1e5.0", "1e99999999999999999999",
                           "1e-9223372036854775808"}) {
    EXPECT_FALSE(parse_decimal_parts(text).has_value()) << text;
  }
}

// ---------------------------------------------------------------- big forms

std::optional<std::string> big_int_text(std::string_view text) {
  // An empty result passes through as empty, so the tables can tell a refusal from the text "0".
  auto v = parse_number_big_integer(text);
  if (!v) return std::nullopt;
  return v->to_string();
}

std::optional<std::string> fraction_text(std::string_view text) {
  auto v = parse_number_fraction(text);
  if (!v) return std::nullopt;
  return v->to_string();
}

TEST(BigInteger, ParsesWhatTheFixedFormsLeave) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The 2^53 cut applies to plain integer notation: "5" is refused, yet "1.0" and "1e0" are taken
  // however small they are. With a point or exponent the value decides: "100e-2" is 1 and parses,
  // "150e-2" is 1.5 and does not.
  const Case cases[] = {
      // Integers up to 2^53 in magnitude are left to the fixed-width forms.
      {"9007199254740992", std::nullopt},
      {"-9007199254740992", std::nullopt},
      {"5", std::nullopt},
      {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"12345678901234567890", "12345678901234567890"},
      {"1.0", "1"},
      {"1e3", "1000"},
      {"1e0", "1"},
      {"1.0e0", "1"},
      {"2.50e1", "25"},
      {"100e-2", "1"},
      {"-1e20", "-100000000000000000000"},
      {"-0.0", "0"},
      {"0.0e-5000000", "0"},  // all digits zero: no exponent limit applies
      {"1.5", std::nullopt},
      {"150e-2", std::nullopt},
      {"1e-1000001", std::nullopt},
      {cat({"1", repeat('0', 1000001), "e-1000001"}), std::nullopt},  // exponent below the limit
      {"1e1000001", std::nullopt},
      {"-+5", std::nullopt},
      {"12345678901234567890x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(big_int_text(c.text), c.want) << c.text;

  // The largest exponent accepted, one below the "1e1000001" refused above. The result is a 1
  // followed by a million zeros, hence 1000001 digits.
  auto huge = parse_number_big_integer("1e1000000");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->sign(), 1);
  const std::string digits = huge->to_string();
  EXPECT_EQ(digits.size(), 1000001u);
  EXPECT_EQ(digits.front(), '1');
  // Searching from index 1 skips the leading 1; finding nothing proves the remaining digits are
  // zeros.
  EXPECT_EQ(digits.find_first_not_of('0', 1), std::string::npos);

  auto zero = parse_number_big_integer("-0.0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->sign(), 0);
}

TEST(BigFraction, ParsesFractionalNotations) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // What decides is the exponent less the count of fraction digits, which must be negative:
  // "1.0e0" gives 0 - 1 and parses, "1.5e3" gives 3 - 1 and is refused. Results are in lowest
  // terms with the sign on the numerator, so "1.50" is 150/100, reduced to 3/2.
  const Case cases[] = {
      {"1.50", "3/2"},
      {"1.0", "1/1"},
      {"1.0e0", "1/1"},
      {"-0.25", "-1/4"},
      {"0.1", "1/10"},
      {"15e-2", "3/20"},
      {"2.5e-1", "1/4"},
      {"-12.5e-3", "-1/80"},
      {"0.0e-5", "0/1"},
      {"-0.0", "0/1"},
      {"123456789012345678901234567890.5", "246913578024691357802469135781/2"},
      {"0.000000000000000000000000000000000000000000000000000001",
       "1/1000000000000000000000000000000000000000000000000000000"},
      // Integral by notation, or a plain integer: the other forms hold these.
      {"1e0", std::nullopt},
      {"1.5e3", std::nullopt},
      {"5", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"1e-1000001", std::nullopt},
      {"1.x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fraction_text(c.text), c.want) << c.text;

  // The smallest exponent accepted. 3 shares no factor with 10, so reduction leaves the numerator
  // 3 and the denominator 10^1000000, which are compared as GMP integers without printing a
  // million digits.
  auto tiny = parse_number_fraction("3e-1000000");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(mpz_cmp_ui(mpq_numref(tiny->raw()), 3), 0);
  // Initialised after the ASSERT, which returns from the test on failure; from here to mpz_clear
  // there are just EXPECTs, so the memory is released.
  mpz_t power;
  mpz_init(power);
  mpz_ui_pow_ui(power, 10, 1000000);
  EXPECT_EQ(mpz_cmp(mpq_denref(tiny->raw()), power), 0);
  mpz_clear(power);
}

TEST(BigFraction, FromFloat) {
  struct Case {
    double x;
    const char* want;
  };
  // A non-integral float converts through its shortest decimal text, so 0.1 becomes 1/10 and not
  // its binary value 3602879701896397/36028797018963968. Negative zero loses its sign, and NaN and
  // the infinities have forms of their own.
  const Case cases[] = {
      {0.1, "1/10"},
      {-0.0, "0/1"},
      {-1e-20, "-1/100000000000000000000"},
      // This system keeps the decimal value for tiny positive floats too: turning 1e-20 into zero
      // would make it equal to 0 while -1e-20 stays non-zero.
      {1e-20, "1/100000000000000000000"},
      {0.1 + 0.2, "7500000000000001/25000000000000000"},  // 30000000000000004/10^17 reduced
      {2.5, "5/2"},
      {-3.0, "-3/1"},
      {9007199254740993.0, "9007199254740992/1"},  // the float itself is 2^53
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fraction_from_f64(c.x).to_string(), c.want) << c.x;

  // Integral floats convert to their exact binary value; huge ones included.
  const BigFraction big = fraction_from_f64(1e300);
  EXPECT_TRUE(big.is_integer());
  mpq_t expect;
  mpq_init(expect);
  // mpq_set_d converts without rounding. The float nearest to 1e300 is not 10^300, so a conversion
  // through decimal text would fail this comparison.
  mpq_set_d(expect, 1e300);
  EXPECT_TRUE(mpq_equal(big.raw(), expect));
  mpq_clear(expect);

  // The smallest subnormal is the value of its shortest text, 5e-324.
  const BigFraction sub = fraction_from_f64(5e-324);
  // 5/10^324 reduces to 1/(2 * 10^323), a 2 followed by 323 zeros.
  EXPECT_EQ(sub.to_string(), cat({"1/2", repeat('0', 323)}));
}

// The order is total, unlike that of floats: NaN equals itself and sorts below negative infinity.
// The array compares each pair in both directions, including an element with itself.
TEST(BigFraction, Ordering) {
  const BigFraction nan = BigFraction::nan();
  const BigFraction pinf = BigFraction::infinity(false);
  const BigFraction ninf = BigFraction::infinity(true);
  const BigFraction half = *parse_number_fraction("0.5");
  const BigFraction minus_half = *parse_number_fraction("-0.5");
  const BigFraction neg_zero = *parse_number_fraction("-0.0");
  const BigFraction zero = fraction_from_u64(0);
  const BigFraction big = fraction_from_big_int(*parse_number_big_integer("1e400"));

  // In ascending order; equal neighbours are listed in `ties`.
  const BigFraction* ascending[] = {&nan, &ninf, &minus_half, &neg_zero, &zero, &half, &big, &pinf};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      // Positions 3 and 4 are the two zeros, one parsed from "-0.0" and one built from an integer.
      // These indices must follow if the array changes.
      const bool tie = (i == 3 && j == 4) || (i == 4 && j == 3);
      const auto want = tie ? std::strong_ordering::equal : (i <=> j);
      EXPECT_EQ(compare_big_fractions(*ascending[i], *ascending[j]), want) << i << " vs " << j;
      EXPECT_EQ(big_numbers_equal(*ascending[i], *ascending[j]), want == 0) << i << " vs " << j;
    }
  }
  EXPECT_TRUE(big_numbers_equal(fraction_from_i64(-7), fraction_from_big_int(BigInt(-7))));
  // 2^64 - 1 does not fit a signed 64-bit integer, so a conversion passing through one on either
  // side would show up here.
  EXPECT_TRUE(big_numbers_equal(fraction_from_u64(kU64Max),
                                fraction_from_big_int(BigInt::from_u64(kU64Max))));
}

TEST(BigFraction, QuotientRefusesZeroDivisor) {
  EXPECT_FALSE(BigFraction::from_quotient(BigInt(1), BigInt(0)).has_value());
  // 6/-4 checks both steps of normalising: the common factor 2 is divided out and the sign moves
  // to the numerator.
  auto q = BigFraction::from_quotient(BigInt(6), BigInt(-4));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->to_string(), "-3/2");
}

// ---------------------------------------------------------------- exact text comparisons

TEST(NumberTexts, CompareExactly) {
  using O = std::partial_ordering;
  struct Case {
    std::string a, b;
    O want;
  };
  // Equal values in different notations must tie: "123.456e3" is 123456. The 400 nines are 10^400
  // - 1, one less than 1e400, although both would read as infinity in a float. A text that is not
  // a number makes the pair unordered.
  const Case cases[] = {
      {"1", "2", O::less},
      {"-0", "0.0e7", O::equivalent},
      {"-1", "-0", O::less},
      {"0.05", "5e-2", O::equivalent},
      {"0.0500", "0.05000001", O::less},
      {"-0.0500", "-0.05000001", O::greater},
      {"18446744073709551616", "18446744073709551615", O::greater},
      {"9007199254740993", "9007199254740992.0", O::greater},
      {"1e400", cat({"9", repeat('9', 399)}), O::greater},
      {"1e-400", "0", O::greater},
      {"-1e-400", "0", O::less},
      {"1E+2", "100", O::equivalent},
      {"123.456e3", "123456", O::equivalent},
      {"1e999999999", "10e999999998", O::equivalent},
      {"1e999999999", "1e999999998", O::greater},
      {"+5", "5", O::equivalent},
      // Exponents beyond 64 bits are still compared exactly.
      {"1e100000000000000000000000000000000000000000", "10e99999999999999999999999999999999999999999",
       O::equivalent},
      {"1e100000000000000000000000000000000000000000", "1e100000000000000000000000000000000000000001",
       O::less},
      {"1e-100000000000000000000000000000000000000000", "1e-99999999999999999999999999999999999999999",
       O::less},
      {"-1e100000000000000000000000000000000000000000", "-1e9", O::less},
      {"1", "x", O::unordered},
      {"1.", "1", O::unordered},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_number_texts(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands flips less and greater, while equivalent and unordered stay as they
    // are.
    const O reversed = c.want == O::less ? O::greater : (c.want == O::greater ? O::less : c.want);
    EXPECT_EQ(compare_number_texts(c.b, c.a), reversed) << c.b << " vs " << c.a;
  }
  // Half a step past each end of the 64-bit range: dropping the fraction would wrongly report a
  // tie.
  EXPECT_EQ(compare_number_text_with_u64("18446744073709551615.5", kU64Max), O::greater);
  EXPECT_EQ(compare_number_text_with_i64("-9223372036854775808.5", kI64Min), O::less);
}

TEST(NumberTexts, ExceedsU64) {
  struct Case {
    std::string text;
    std::uint64_t limit;
    bool want;
  };
  // The test is strict, so a value equal to the limit does not exceed it, in whatever notation:
  // 1.8446744073709551615e19 has 19 fraction digits and is exactly 2^64 - 1. The limit is
  // unsigned, so a negative value cannot exceed it.
  const Case cases[] = {
      {"5.5", 5, true},
      {"5.0", 5, false},
      {"-1", 0, false},
      {"0", 0, false},
      {"-0", 0, false},
      {"0.0", 0, false},
      {"0.5", 0, true},
      {"1e-3", 0, true},
      {"18446744073709551616", kU64Max, true},
      {"18446744073709551615", kU64Max, false},
      {"1.8446744073709551615e19", kU64Max, false},
      {"1e400", 0, true},
      {"-1e400", 0, false},
      // Exact for tiny positives: a float reading would call 1e-400 zero.
      {"1e-400", 0, true},
      {"-1e-400", 0, false},
      // Exact for non-integers near the top of the range, where the float reading (nearest float
      // 2^64 - 2048, below the limit) would answer false.
      {"18446744073709550000.5", 18446744073709550000ull, true},
      {"18446744073709550000.0", 18446744073709550000ull, false},
      {"1e999999999", kU64Max, true},
      {"-1e999999999", 0, false},
      // Not a number: counted as exceeding unless it reads as negative.
      {"x", 5, true},
      {"-x", 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_exceeds_u64(c.text, c.limit), c.want) << c.text << " > " << c.limit;
  }
}

TEST(NumberTexts, IsInteger) {
  struct Case {
    std::string text;
    bool want;
  };
  // The value decides, not the notation: "1.50e1" is 15 and "1000e-3" is 1, while "123e-1" is
  // 12.3. Zero is an integer whatever its exponent, even past the limit that applies to other
  // digits.
  const Case cases[] = {
      {"1", true},
      {"-7", true},
      {"-0", true},
      {"1.0", true},
      {"1e2", true},
      {"1.50e1", true},
      {"1000e-3", true},
      {"12345678901234567890.000", true},
      {"18446744073709551616", true},
      {"0.0e-5000000", true},
      {"0e1000001", true},
      {cat({"1", repeat('0', 2000), "e-2000"}), true},
      {"1.5", false},
      {"2.5e-1", false},
      {"123e-1", false},
      // A non-zero value never becomes an integer by being too small for a float.
      {"1e-1000001", false},
      {"1.5e-1000001", false},
      {"1e-999999999", false},
      // Beyond a shift of 1000000 places no exact form holds the value, so it does not count as
      // an integer, while the same value written with the shift in range does.
      {"1e1000001", false},
      {"1e999999999", false},
      {"10e1000000", true},
      {"1e100000000000000000000000000000000000000000", false},
      {"x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text_is_integer(c.text), c.want) << c.text;
}

// Short texts with enormous exponents must be answered from their digits and magnitude; if any
// of these built the number they would take minutes and gigabytes.
TEST(NumberTexts, EnormousExponentsStayCheap) {
  // No time is asserted; the repetition makes a path that expands the exponent show up as a test
  // that does not finish in reasonable time.
  for (int round = 0; round < 100; ++round) {
    EXPECT_FALSE(number_text_is_integer("1e999999999"));
    EXPECT_TRUE(number_text_is_integer("0e999999999"));
    EXPECT_TRUE(number_exceeds_u64("1e999999999", kU64Max));
    EXPECT_FALSE(number_exceeds_u64("1e-999999999", 1));
    // The exponents alone do not settle this: 1e999999999 equals 10e999999998, which is greater
    // than 2e999999998.
    EXPECT_EQ(compare_number_texts("1e999999999", "2e999999998"), std::partial_ordering::greater);
    EXPECT_EQ(compare_number_texts("-1e-999999999", "0"), std::partial_ordering::less);
    EXPECT_FALSE(parse_number_big_integer("1e999999999").has_value());
    EXPECT_FALSE(parse_number_fraction("1e-999999999").has_value());
    EXPECT_FALSE(parse_number_fraction("1.5e-999999999").has_value());
    EXPECT_EQ(parse_f64("1e999999999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_f64("-1e-999999999"), 0.0);
  }
}

// ---------------------------------------------------------------- types

TEST(JsonTypes, NamesAndDisplay) {
  // The names come out in a fixed order, not the order in which the bits were combined: null
  // precedes string here.
  EXPECT_EQ(display_json_type_bits(JsonType::String | JsonType::Null), "(null, string)");
  EXPECT_EQ(display_json_type_bits(JsonTypeBits()), "()");
  EXPECT_EQ(display_json_type_bits(JsonTypeBits::all()),
            "(null, boolean, integer, number, string, array, object)");
  EXPECT_EQ(JsonTypeBits::all().bits(), 127);
  // The types are the single bits 1 to 64, seven in total, which is why the full set is 127. The
  // next doubling gives 128, which still fits the byte and ends the loop.
  for (std::uint8_t bit = 1; bit <= 64; bit <<= 1) {
    const auto type = static_cast<JsonType>(bit);
    EXPECT_EQ(json_type_from_name(json_type_name(type)), type);
  }
  // Lookup by name is case-sensitive, so the capitalised form is refused.
  EXPECT_FALSE(json_type_from_name("Integer").has_value());
  EXPECT_TRUE((JsonType::Array | JsonType::Object).contains(JsonType::Object));
  EXPECT_FALSE((JsonType::Array | JsonType::Object).contains(JsonType::Null));
}

}  // namespace
}  // namespace quorvela::tessaly
