// The shared byte helpers: UTF-8 judged by the Unicode Standard's rules (with the maximal
// ill-formed subpart of each bad sequence), and percent-decoding that keeps a lone "%".
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvela::base {
namespace {

TEST(Utf8, FirstInvalidSequenceAndItsMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::optional<Utf8Fault> fault;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},              // U+10FFFF, the last scalar
      {"a\x80", Utf8Fault{1, 1, false}},               // a lone continuation byte
      {"\xC0\xAF", Utf8Fault{0, 1, false}},            // overlong lead bytes never start one
      {"\xE0\x80\x80", Utf8Fault{0, 1, false}},        // overlong three-byte form
      {"\xED\xA0\x80", Utf8Fault{0, 1, false}},        // a surrogate
      {"\xF4\x90\x80\x80", Utf8Fault{0, 1, false}},    // past U+10FFFF
      {"\xF5\x80", Utf8Fault{0, 1, false}},
      {"\xE2\x82x", Utf8Fault{0, 2, false}},           // two good bytes, then a bad one
      {"\xF0\x9F\x98x", Utf8Fault{0, 3, false}},
      {"ab\xE2\x82", Utf8Fault{2, 2, true}},           // the text ends inside the sequence
      {"\xC3", Utf8Fault{0, 1, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.fault) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.fault.has_value()) << testing::PrintToString(c.bytes);
  }
}

// ASCII is read a word at a time: a bad byte, and a good sequence that crosses a word's end, are
// read the same at every offset and in texts of every length around a word's.
TEST(Utf8, TheSameAnswerAtEveryOffsetAroundAWord) {
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string bad(length, 'a');
      bad[at] = '\x80';
      EXPECT_EQ(first_invalid_utf8(bad), (Utf8Fault{at, 1, false})) << length << " " << at;
      EXPECT_FALSE(is_valid_utf8(bad));
      if (at + 3 <= length) {
        std::string good(length, 'a');
        good.replace(at, 3, "\xE2\x82\xAC");
        EXPECT_EQ(first_invalid_utf8(good), std::nullopt) << length << " " << at;
        good[at + 2] = 'x';
        EXPECT_EQ(first_invalid_utf8(good), (Utf8Fault{at, 2, false})) << length << " " << at;
      }
    }
    EXPECT_TRUE(is_valid_utf8(std::string(length, 'a')));
  }
}

TEST(Utf8, ReplacementDecodingAndEncoding) {
  std::string out;
  utf8_replace_invalid("a\x80" "b\xE2\x82" "c\xF0\x9F\x98", out);
  EXPECT_EQ(out, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");

  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8CodePoint cp = decode_utf8(text, i);
    ASSERT_NE(cp.length, 0u) << i;
    points.push_back(cp.value);
    i += cp.length;
  }
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(decode_utf8("\xED\xA0\x80", 0).length, 0u);
  EXPECT_EQ(decode_utf8("\xE2\x82", 0).length, 0u);

  std::string encoded;
  for (char32_t cp : points) append_utf8(encoded, cp);
  EXPECT_EQ(encoded, text);
}

TEST(PercentDecode, DecodesPairsOfHexDigitsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const std::vector<Case> cases = {
      {"", ""},           {"a%20b", "a b"},    {"%7e%7E", "~~"},  {"%", "%"},
      {"%2", "%2"},       {"%zz1", "%zz1"},    {"100%", "100%"},  {"%%41", "%A"},
      {"%2541", "%41"},   {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('G'), -1);
  EXPECT_EQ(hex_digit_value('\xB0'), -1);
}

}  // namespace
}  // namespace quorvela::base
