#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace quorvela::json {
namespace {

std::string roundtrip(std::string_view text) {
  auto r = parse(text);
  if (!r.ok()) return "ERROR: " + r.error().message();
  return to_string(*r);
}

TEST(JsonReader, CompactRoundTrip) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" null ", "null"},
      {"true", "true"},
      {"[false, null ,1]", "[false,null,1]"},
      // Numbers keep their text exactly, whatever precision or notation.
      {"[1.0, -0, 1E+2, 12345678901234567890123456789, 1e-400, 0.10000000000000001]",
       "[1.0,-0,1E+2,12345678901234567890123456789,1e-400,0.10000000000000001]"},
      // Members are held in byte order of their keys.
      {R"({"b":1,"a":2,"B":3,"é":4,"aa":5})", R"({"B":3,"a":2,"aa":5,"b":1,"é":4})"},
      // Duplicate keys: the last member wins.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      // Escapes decode to UTF-8 and are re-escaped only where JSON requires it.
      {R"(["\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001"])", "[\"é😀/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\"]"},
      {"{\"\":{}}", "{\"\":{}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << "input: " << c.in;
}

TEST(JsonReader, ErrorsArePositioned) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"[1]\n  x", "trailing characters at line 2 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected value at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "unexpected end of hex escape (lone trailing surrogate) at line 1 column 2"},
      // Columns count characters, not bytes.
      {"[\"é\" x]", "expected `,` or `]` at line 1 column 6"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    ASSERT_FALSE(r.ok()) << "input: " << c.in;
    EXPECT_EQ(r.error().message(), c.message) << "input: " << c.in;
  }
}

// Escaped strings are decoded over the input copy, behind the read position: runs of plain
// bytes shorter and longer than a vector, escapes back to back, and escapes growing to 1 to 4
// bytes of UTF-8 must all come out as the text that was escaped.
TEST(JsonReader, EscapedStringsDecodeToTheirText) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "bcdefghijklmnopqrstuvwxyz0123456789", "é", "😀", "€", "\"",
                                "\\", "/", "\n", "\t", std::string(1, '\x01'), "xyz"};
  auto escape = [&](const std::string& piece) -> std::string {
    switch (rng() % 3) {
      case 0: break;
      case 1:
        if (piece == "\"") return "\\\"";
        if (piece == "\\") return "\\\\";
        if (piece == "\n") return "\\n";
        if (piece == "\t") return "\\t";
        if (piece == "/") return "\\/";
        if (piece == "€") return "\\u20ac";
        if (piece == "😀") return "\\ud83d\\ude00";
        if (piece == "é") return "\\u00E9";
        break;
      default:
        if (piece == "a") return "\\u0061";
        break;
    }
    if (piece == "\"") return "\\\"";
    if (piece == "\\") return "\\\\";
    if (piece == "\n") return "\\n";
    if (piece == "\t") return "\\t";
    if (piece == "\x01") return "\\u0001";
    return piece;
  };
  for (int round = 0; round < 300; ++round) {
    std::string expected, escaped;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      expected += piece;
      escaped += escape(piece);
    }
    // As a value, and as a key beside a plain one that must stay intact after it.
    const std::string text = "[\"" + escaped + "\",{\"" + escaped + "\":1,\"zz\":\"plain\"}]";
    auto r = parse(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ((*r)[0].as_string(), expected) << text;
    ASSERT_EQ((*r)[1].size(), 2u) << text;
    auto key = (*r)[1].find(expected);
    ASSERT_TRUE(key.has_value()) << text;
    EXPECT_EQ(key->number_text(), "1") << text;
    EXPECT_EQ((*r)[1].find("zz")->as_string(), "plain") << text;
  }
  // A decoded key equal to a plain one is the same key.
  EXPECT_EQ(roundtrip(R"({"a":1,"\u0061":2,"\n":3,"\u000a":4})"), R"({"\n":4,"a":2})");
  // Positions of errors after escapes count the text as written.
  auto r = parse("[\"\\n\\n\\u00e9\", x]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "expected value at line 1 column 16");
}

// Members come out in byte order of their keys with the last duplicate winning, for every size
// and whatever the keys share: nothing, 7 or more leading bytes, or everything.
TEST(JsonReader, MembersAreOrderedWithTheLastDuplicateWinning) {
  std::mt19937 rng(5);
  const std::string keys[] = {"",         "a",         "b",        "ab",       "B",
                              "é",        "zebra",     "prefix_",  "prefix_a", "prefix_b",
                              "prefixes", "x-stripe-", "x-stripe", "\x7f",     "abcdefgh",
                              "abcdefghi", "abcdefgz", "id",       "type",     "description"};
  for (int round = 0; round < 2000; ++round) {
    const std::size_t n = 1 + rng() % 24;
    std::map<std::string, int> expected;
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& key = keys[rng() % std::size(keys)];
      const int value = static_cast<int>(i);
      expected[key] = value;
      if (i) text += ',';
      text += "\"" + key + "\":" + std::to_string(value);
    }
    text += "}";
    std::string want = "{";
    for (const auto& [key, value] : expected) {
      if (want.size() > 1) want += ',';
      want += "\"" + key + "\":" + std::to_string(value);
    }
    want += "}";
    EXPECT_EQ(roundtrip(text), want) << text;
  }
}

// Containers with many elements beside nested ones, deep and wide: every element stays where the
// tree points, whatever the order containers open and close in.
TEST(JsonReader, WideAndDeepContainersKeepTheirElements) {
  std::mt19937 rng(11);
  // Builds compact text with keys in byte order, so that reading and writing gives it back.
  auto build = [&](auto& self, int depth) -> std::string {
    const int kind = depth == 0 ? 2 : static_cast<int>(rng() % 3);
    if (kind == 2) return std::to_string(rng() % 1000);
    const int n = static_cast<int>(rng() % (depth > 2 ? 60 : 6));
    std::string s(1, kind == 0 ? '[' : '{');
    for (int i = 0; i < n; ++i) {
      if (i) s += ',';
      if (kind == 1) {
        char key[8];
        std::snprintf(key, sizeof key, "k%03d", i);
        s += '"';
        s += key;
        s += "\":";
      }
      s += self(self, depth - 1);
    }
    s += kind == 0 ? ']' : '}';
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    std::string text = "[";
    text += build(build, 5);
    text += ',';
    text += build(build, 5);
    text += ']';
    EXPECT_EQ(roundtrip(text), text);
  }
}

TEST(JsonReader, NestingLimit) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse(nested(128)).ok());
  auto r = parse(nested(129));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 129");
  // Far past the limit the reader stops at the limit instead of recursing further.
  auto deep = parse(std::string(1000000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().offset, 128u);
  // A limit raised past the default: every level beyond it keeps its elements too.
  std::string deep_text;
  for (int i = 0; i < 300; ++i) {
    deep_text += '[';
    deep_text += std::to_string(i);
    deep_text += ",{\"k\":";
  }
  deep_text += "null";
  for (int i = 0; i < 300; ++i) deep_text += "},\"end\"]";
  ParseOptions raised;
  raised.max_depth = 700;
  auto deep_ok = parse(deep_text, raised);
  ASSERT_TRUE(deep_ok.ok()) << deep_ok.error().message();
  EXPECT_EQ(to_string(*deep_ok), deep_text);
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error().description, "recursion limit exceeded");
}

TEST(JsonReader, LookupAndIteration) {
  auto r = parse(R"({"paths":{"/b":1,"/a":[true,"x"]},"n":null})");
  ASSERT_TRUE(r.ok());
  const Value& v = *r;
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 2u);
  auto paths = v.find("paths");
  ASSERT_TRUE(paths.has_value());
  std::string keys;
  for (auto m : paths->members()) keys += std::string(m.key()) + ";";
  EXPECT_EQ(keys, "/a;/b;");
  auto a = paths->find("/a");
  ASSERT_TRUE(a && a->is_array());
  EXPECT_TRUE((*a)[0].as_bool());
  EXPECT_EQ((*a)[1].as_string(), "x");
  EXPECT_FALSE(v.find("missing").has_value());
  EXPECT_FALSE((*a)[1].find("x").has_value());  // not an object
  // A sub-value shares its document and outlives the handle it came from.
  Value shared = v.share(*a);
  r = parse("0");
  EXPECT_EQ(to_string(shared), "[true,\"x\"]");
}

TEST(JsonReader, LargeObjectsAreSearchable) {
  std::string text = "{";
  for (int i = 999; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    if (i) text += ",";
  }
  text += "}";
  auto r = parse(text);
  ASSERT_TRUE(r.ok());
  for (int i = 0; i < 1000; ++i) {
    auto f = r->find("k" + std::to_string(i));
    ASSERT_TRUE(f.has_value()) << i;
    EXPECT_EQ(f->number_text(), std::to_string(i));
  }
  EXPECT_FALSE(r->find("k1000").has_value());
}

}  // namespace
}  // namespace quorvela::json
