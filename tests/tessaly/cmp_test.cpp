#include "tessaly/exact/cmp.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "tessaly/exact/numeric.h"

namespace quorvela::tessaly {
namespace {

std::uint64_t hash_of(json::ValueRef v) {
  base::Hasher h;
  hash_json_value(v, h);
  return h.finish();
}

json::Value parse(std::string_view text) {
  auto r = json::parse(text);
  QV_CHECK(r.ok(), std::string(text));
  return std::move(r).value();
}

// ---------------------------------------------------------------- number equality

// Each group holds texts of one value; texts of different groups differ.
TEST(NumberTextsEqual, GroupsOfEqualValues) {
  const std::vector<std::vector<std::string>> groups = {
      {"1", "1.0", "1e0", "10e-1", "100e-2", "0.001e3", "1E+0"},
      {"-0", "0", "0.0", "-0.0", "0e5", "0.000e-7", "-0e-999999999"},
      {"9007199254740993", "9007199254740993.0", "9.007199254740993e15"},
      {"9007199254740992"},  // same nearest float as 2^53 + 1, still a different value
      {"0.1", "1e-1", "0.10", "100e-3"},
      {"0.10000000000000001"},
      {"18446744073709551615", "1.8446744073709551615e19"},
      {"18446744073709551616", "18446744073709551616.000"},
      {"-5", "-5.0", "-0.5e1"},
      {"5"},
      // Enormous magnitudes are values like any other: equal to themselves and to every other
      // notation of the same value (a float reading would make them infinite and equal to
      // nothing, or zero and equal to 0).
      {"1e1000001", "10e1000000", "0.1e1000002"},
      {"1e-1000001", "10e-1000002", "0.1e-1000000"},
      {"1e999999999", "1000e999999996"},
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t h = 0; h < groups.size(); ++h) {
      for (const auto& a : groups[g]) {
        for (const auto& b : groups[h]) {
          EXPECT_EQ(number_texts_equal(a, b), g == h) << a << " vs " << b;
        }
      }
    }
  }
}

TEST(NumberTextsEqual, TextsThatAreNotNumbersEqualNothing) {
  for (const char* text : {"", "x", "1.", ".5", "1e", "--1", "0x1"}) {
    EXPECT_FALSE(number_texts_equal(text, text)) << text;
    EXPECT_FALSE(number_texts_equal(text, "1")) << text;
  }
}

// The exact value of a number text, computed naively: digits × 10^(exponent − fraction digits).
void reference_value(const std::string& text, mpq_ptr out) {
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  std::string digits;
  long fraction = 0;
  bool after_point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      after_point = true;
      continue;
    }
    digits += text[i];
    if (after_point) ++fraction;
  }
  long exponent = i < text.size() ? std::stol(text.substr(i + 1)) : 0;
  mpz_t num, scale;
  mpz_init_set_str(num, digits.c_str(), 10);
  mpz_init(scale);
  const long shift = exponent - fraction;
  mpz_ui_pow_ui(scale, 10, static_cast<unsigned long>(shift < 0 ? -shift : shift));
  if (shift >= 0) {
    mpz_mul(num, num, scale);
    mpz_set_ui(scale, 1);
  }
  if (negative) mpz_neg(num, num);
  mpq_set_num(out, num);
  mpq_set_den(out, scale);
  mpq_canonicalize(out);
  mpz_clear(num);
  mpz_clear(scale);
}

// Writes ±digits × 10^exp in one of many notations: plain decimals, exponent forms with the point
// anywhere, "E" and "+", leading zeros in fractions and trailing zeros in mantissas.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A value drawn so that equal and nearly equal values come up often.
  std::pair<std::string, int> value() {
    static const char* const kPool[] = {"0", "1", "5", "25", "125", "3", "333", "1000001",
                                        "7", "12345678901234567890", "9007199254740993"};
    std::string digits;
    if (pick(0, 2) == 0) {
      digits = std::to_string(pick(1, 9));
      const int n = pick(0, 24);
      for (int k = 0; k < n; ++k) digits += static_cast<char>('0' + pick(0, 9));
    } else {
      digits = kPool[pick(0, std::size(kPool) - 1)];
    }
    const int exp = pick(0, 3) == 0 ? pick(-300, 300) : pick(-4, 4);
    return {digits, exp};
  }

  std::string render(bool negative, std::string digits, int exp) {
    // Trailing zeros on the mantissa, paid for by the exponent.
    const int extra = pick(0, 3) == 0 ? pick(1, 3) : 0;
    digits.append(extra, '0');
    exp -= extra;
    std::string out = negative ? "-" : "";
    const int len = static_cast<int>(digits.size());
    const bool plain_ok = exp >= -40 && exp <= 20;
    if (plain_ok && pick(0, 1) == 0) {
      if (exp >= 0) {
        out += digits;
        out.append(exp, '0');
        if (pick(0, 2) == 0) out += ".0";
      } else if (-exp >= len) {
        out += "0.";
        out.append(-exp - len, '0');
        out += digits;
      } else {
        out += digits.substr(0, len + exp);
        out += '.';
        out += digits.substr(len + exp);
      }
      return out;
    }
    // Exponent form: the point after p digits (0 gives "0.ddd", possibly with leading zeros).
    const int p = pick(0, len);
    int e = exp + (len - p);
    if (p == 0) {
      const int zeros = pick(0, 3);
      out += "0.";
      out.append(zeros, '0');
      out += digits;
      e += zeros;
    } else if (p == len) {
      out += digits;
    } else {
      out += digits.substr(0, p);
      out += '.';
      out += digits.substr(p);
    }
    out += pick(0, 1) ? 'e' : 'E';
    if (e >= 0 && pick(0, 1)) out += '+';
    out += std::to_string(e);
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(NumberTextsEqual, AgreesWithExactRationalsOnRandomTexts) {
  TextMaker maker(20260613);
  std::vector<std::string> texts;
  // Each value is written twice in independent notations, so half the neighbouring pairs are
  // equal; negative zeros come from the "0" digits.
  while (texts.size() < 10000) {
    auto [digits, exp] = maker.value();
    const bool negative = maker.pick(0, 2) == 0;
    texts.push_back(maker.render(negative, digits, exp));
    texts.push_back(maker.render(negative, digits, exp));
  }
  struct Rational {
    Rational() { mpq_init(v); }
    ~Rational() { mpq_clear(v); }
    mpq_t v;
  };
  auto rationals = std::make_unique<Rational[]>(texts.size());
  std::vector<mpq_ptr> values(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    values[i] = rationals[i].v;
    reference_value(texts[i], values[i]);
  }
  auto check = [&](std::size_t i, std::size_t j) {
    const int want = mpq_cmp(values[i], values[j]);
    const auto got = compare_number_texts(texts[i], texts[j]);
    ASSERT_EQ(number_texts_equal(texts[i], texts[j]), want == 0) << texts[i] << " vs " << texts[j];
    ASSERT_EQ(got, want <=> 0) << texts[i] << " vs " << texts[j];
  };
  std::size_t equal_pairs = 0;
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
    check(i, i + 1);
    equal_pairs += number_texts_equal(texts[i], texts[i + 1]);
  }
  EXPECT_EQ(equal_pairs, texts.size() / 2);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> any(0, texts.size() - 1);
  for (int k = 0; k < 40000; ++k) check(any(rng), any(rng));

  // Equal values hash equally.
  json::Builder b;
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
    ASSERT_EQ(hash_of(b.number_text(texts[i])), hash_of(b.number_text(texts[i + 1])))
        << texts[i] << " vs " << texts[i + 1];
  }
}

// ---------------------------------------------------------------- JSON equality

TEST(JsonValuesEqual, Pairs) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"null", "null", true},
      {"true", "true", true},
      {"true", "false", false},
      {"1", "\"1\"", false},
      {"null", "false", false},
      {"0", "false", false},
      {"[]", "{}", false},
      {"[1, 2]", "[2, 1]", false},
      {"[1, 2]", "[1, 2, 3]", false},
      {"[1, [2.0, {\"a\": 1e0}]]", "[1.0, [2, {\"a\": 10e-1}]]", true},
      {"{\"a\": 1, \"b\": [true]}", "{\"b\": [true], \"a\": 1.00}", true},
      {"{\"a\": 1}", "{\"b\": 1}", false},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
      {"\"\"", "\"\"", true},
      // Strings compare by bytes: precomposed and decomposed e-acute differ.
      {"\"\\u00e9\"", "\"e\\u0301\"", false},
      {"\"a\\u0000b\"", "\"a\\u0000b\"", true},
      {"\"a\\u0000b\"", "\"a\\u0000c\"", false},
  };
  for (const auto& c : cases) {
    const json::Value a = parse(c.a);
    const json::Value b = parse(c.b);
    EXPECT_EQ(json_values_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_values_equal(b, a), c.equal) << c.b << " vs " << c.a;
    if (c.equal) {
      EXPECT_EQ(hash_of(a), hash_of(b)) << c.a << " vs " << c.b;
    }
  }
}

TEST(JsonValuesEqual, ObjectsBuiltInDifferentOrdersAreEqualAndHashEqually) {
  json::Builder b;
  const json::ValueRef inner1 = b.object({{"x", b.number_text("1.50")}, {"y", b.null()}});
  const json::ValueRef inner2 = b.object({{"y", b.null()}, {"x", b.number_text("15e-1")}});
  const json::ValueRef first = b.object({
      {"name", b.string("n")},
      {"list", b.array({b.number(1), inner1, b.boolean(false)})},
      {"zero", b.number_text("-0.0")},
  });
  const json::ValueRef second = b.object({
      {"zero", b.number(0)},
      {"list", b.array({b.number_text("1.0"), inner2, b.boolean(false)})},
      {"name", b.string("n")},
  });
  EXPECT_TRUE(json_values_equal(first, second));
  EXPECT_EQ(hash_of(first), hash_of(second));

  // Hashing an object does not depend on the order its members were given in, and an empty
  // object feeds a zero.
  const json::ValueRef empty_object =
      b.object(std::span<const std::pair<std::string_view, json::ValueRef>>());
  const json::ValueRef empty_array = b.array(std::span<const json::ValueRef>());
  EXPECT_EQ(hash_of(empty_object), [] {
    base::Hasher h;
    h.write_u64(0);
    return h.finish();
  }());
  EXPECT_NE(hash_of(empty_array), hash_of(empty_object));
}

TEST(HashJsonValue, FeedsThePrescribedInput) {
  json::Builder b;
  auto fed = [](auto feed) {
    base::Hasher h;
    feed(h);
    return h.finish();
  };
  EXPECT_EQ(hash_of(b.null()), fed([](base::Hasher& h) { h.write_u32(0xC0000001u); }));
  EXPECT_EQ(hash_of(b.boolean(true)), fed([](base::Hasher& h) { h.write_u8(1); }));
  EXPECT_EQ(hash_of(b.string("ab")), fed([](base::Hasher& h) {
              h.write("ab");
              h.write_u8(0xFF);
            }));
  // Every zero feeds the bits of +0.0; an infinite float feeds nothing.
  for (const char* zero : {"0", "-0", "0.0", "-0.0", "0e-400"}) {
    EXPECT_EQ(hash_of(b.number_text(zero)), fed([](base::Hasher& h) { h.write_u64(0); })) << zero;
  }
  EXPECT_EQ(hash_of(b.number_text("1e400")), fed([](base::Hasher&) {}));
  EXPECT_EQ(hash_of(b.number_text("0.1")),
            fed([](base::Hasher& h) { h.write_u64(std::bit_cast<std::uint64_t>(0.1)); }));
  // Items go into the same hasher, without the length.
  EXPECT_EQ(hash_of(b.array({b.null(), b.boolean(false)})), fed([](base::Hasher& h) {
              h.write_u32(0xC0000001u);
              h.write_u8(0);
            }));
}

// Nesting deeper than the comparer's inline stack spills to the heap and still compares exactly.
TEST(JsonValuesEqual, DeepNesting) {
  json::Builder b;
  auto nest = [&](json::ValueRef leaf, int depth, bool objects) {
    json::ValueRef v = leaf;
    for (int i = 0; i < depth; ++i) {
      v = objects ? b.object({{"k", v}}) : b.array({b.number(i), v});
    }
    return v;
  };
  for (bool objects : {false, true}) {
    const json::ValueRef a = nest(b.number_text("1"), 3000, objects);
    const json::ValueRef same = nest(b.number_text("1.0"), 3000, objects);
    const json::ValueRef other = nest(b.number_text("2"), 3000, objects);
    EXPECT_TRUE(json_values_equal(a, same));
    EXPECT_FALSE(json_values_equal(a, other));
    EXPECT_EQ(hash_of(a), hash_of(same));
  }
}

}  // namespace
}  // namespace quorvela::tessaly
