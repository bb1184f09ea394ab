/*
 * Checks how numbers become JSON text and how values are built in memory. Inputs come from parse
 * or straight from a Builder, and results are compared as text, through to_string for whole
 * values. A Builder hands out ValueRefs from its own document, and finish turns the root one into
 * a Value that owns what it needs. Several tests drop the source Value before reading the result,
 * so the order of those lines is part of the check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace quorvela::json {
namespace {

TEST(FormatDouble, ShortestRoundTripText) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-7, "1e-7"},
      {9.99e-6, "9.99e-6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e300, "1e300"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.in), c.out) << c.in;
    // Every text reads back as the same float.
    EXPECT_EQ(std::strtod(format_double(c.in).c_str(), nullptr), c.in);
  }
}

// The digits must be the fewest that identify the float, not its widened double, so 0.1f gives
// 0.1. Reading back takes strtof for the same reason: strtod would return the double nearest 0.1,
// which differs from 0.1f.
TEST(FormatFloat, ShortestTextOfTheFloatItself) {
  struct Case {
    float in;
    const char* out;
  };
  const Case cases[] = {
      {0.0f, "0.0"},       {250.0f, "250.0"},  {0.1f, "0.1"},  // not 0.10000000149011612
      {375.5f, "375.5"},   {1e-7f, "1e-7"},    {3.4028235e38f, "3.4028235e38"},
      {-12.25f, "-12.25"}, {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.in), c.out) << c.in;
    EXPECT_EQ(std::strtof(format_float(c.in).c_str(), nullptr), c.in);
  }
}

// Ten pairs go in and nine members come out, sorted by key: "name" is given twice and the later
// string replaces "pet". NaN has no JSON form and is written as null, and the largest uint64 keeps
// all its digits.
TEST(Builder, BuildsSortedObjectsAndAdoptsForeignParts) {
  Value part = *parse(R"({"z":[1,2]})");
  Builder b;
  ValueRef root = b.object({
      {"name", b.string("pet")},
      {"count", b.number(std::int64_t{-3})},
      {"big", b.number(std::uint64_t{18446744073709551615ull})},
      {"ratio", b.number(0.5)},
      {"nan", b.number(std::numeric_limits<double>::quiet_NaN())},
      {"flag", b.boolean(true)},
      {"none", b.null()},
      {"part", b.adopt(part)},
      {"list", b.array({b.number(1), b.string("a\"b")})},
      {"name", b.string("last wins")},
  });
  Value v = b.finish(root);
  part = Value();  // the builder's document keeps the adopted one alive
  EXPECT_EQ(to_string(v),
            R"({"big":18446744073709551615,"count":-3,"flag":true,"list":[1,"a\"b"],)"
            R"("name":"last wins","nan":null,"none":null,"part":{"z":[1,2]},"ratio":0.5})");
}

TEST(Builder, ObjectsSharingKeysOfAdoptedValuesMatchCopiedOnes) {
  // Keys longer and shorter than a word, escaped, sharing prefixes, given out of order and
  // duplicated: lookups read the borrowed keys' padding like that of copied ones.
  Value source = *parse(R"({"components_schemas_a":1,"components_schemas_b":2,"k\u00e9y":3,)"
                        R"("x":4,"":5,"y":6,"zzzzzzzzz":7,"m":8,"n":9,"o":10})");
  std::vector<std::pair<std::string_view, ValueRef>> members;
  for (auto m : source.members()) members.emplace_back(m.key(), m.value());
  std::reverse(members.begin(), members.end());
  // "x" now appears twice, first with its own 4 and last with the 6 of "y", so both objects must
  // hold 6 under "x".
  members.emplace_back(source.find_member("x")->key(), *source.find("y"));  // last one wins
  Builder copied;
  Value with_copies = copied.finish(copied.object(members));
  Builder shared;
  // The keys will be borrowed rather than copied, so the builder takes hold of their document
  // before the object is made; the source handle is dropped below.
  shared.adopt(source);
  Value with_shared = shared.finish(shared.object_sharing_keys(members));
  source = Value();  // kept alive by the builder's document
  EXPECT_EQ(to_string(with_shared), to_string(with_copies));
  for (auto m : with_copies.members()) {
    auto found = with_shared.find_member(m.key());
    ASSERT_TRUE(found) << m.key();
    EXPECT_EQ(found->key(), m.key());
    EXPECT_EQ(to_string(found->value()), to_string(m.value()));
  }
  // Near misses: a common prefix of two keys, a key differing in its last byte, one that would
  // sort between "o" and "x", and the first byte of a longer key.
  for (std::string_view missing : {"components_schemas_", "components_schemas_c", "w", "k"}) {
    EXPECT_FALSE(with_shared.find_member(missing)) << missing;
  }
}

TEST(Builder, CopiesDeepValuesWithoutRecursing) {
  Value source = *parse(R"({"b":[1,{"x":"y"},[]],"a":null,"c":{"d":true,"e":1.50}})");
  Builder b;
  Value copy = b.finish(b.copy(source));
  EXPECT_EQ(to_string(copy), to_string(source));
  EXPECT_NE(copy.document(), source.document());

  // Far deeper than any reader allows: built in memory, copied on the heap.
  Builder deep;
  ValueRef v = deep.string("leaf");
  // Each round wraps the value once more, so the innermost level is an object and the outermost an
  // array.
  for (int i = 0; i < 200000; ++i) v = (i % 2) ? deep.array({v}) : deep.object({{"k", v}});
  Builder into;
  ValueRef copied = into.copy(v);
  std::size_t depth = 0;
  // Steps down one level at a time in a loop, because recursion 200000 levels deep could exhaust
  // the stack here too.
  while (copied.is_array() || copied.is_object()) {
    copied = copied.is_array() ? copied[0] : *copied.find("k");
    ++depth;
  }
  EXPECT_EQ(depth, 200000u);
  EXPECT_EQ(copied.as_string(), "leaf");
}

TEST(NumberText, Grammar) {
  for (const char* good : {"0", "-0", "1.5", "1e5", "1E+5", "-1.0e-5", "123"})
    EXPECT_TRUE(is_json_number_text(good)) << good;
  for (const char* bad : {"", "-", "01", "1.", ".5", "+1", "1e", "1e+", "0x1", "1 ", "NaN"})
    EXPECT_FALSE(is_json_number_text(bad)) << bad;
}

// Integers of any size keep every digit, as the reader keeps them; the text is the plain
// decimal form, which the reader's grammar accepts.
TEST(Builder, IntegersOfAnySize) {
  // A plus sign and leading zeros go, and a zero loses its minus, though the grammar itself
  // accepts "-0". The second row is one beyond minus 2 to the 64th, so it fits no 64-bit type.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"-18446744073709551617", "-18446744073709551617"},
      {"+000123456789012345678901234567890", "123456789012345678901234567890"},
      {"7", "7"},
      {"-0", "0"},
      {"+000", "0"},
  };
  Builder b;
  for (const auto& [text, expected] : rows) {
    auto v = b.integer(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->number_text(), expected) << text;
    EXPECT_TRUE(is_json_number_text(v->number_text())) << text;
  }
  // At most one sign and then digits to the end: a sign alone, blanks, fractions and exponents
  // give no value.
  for (std::string_view bad : {"", "-", "+", "1.0", "1e3", " 1", "1 ", "--1", "0x1", "+-1"}) {
    EXPECT_FALSE(b.integer(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvela::json
