// Content encodings (RFC 4648 vectors and the strictness rules) and the JSON media type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/content.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {
namespace {

struct Vector {
  const char* decoded;
  const char* encoded;
};

std::string decoded_or_marker(ContentDecoding r) {
  if (!r.ok()) return "<utf8 error>";
  if (!r.value()) return "<not decodable>";
  return *r.value();
}

void expect_vectors(std::string_view name, const std::vector<Vector>& vectors) {
  auto f = built_in_content_encoding(name);
  ASSERT_TRUE(f.has_value()) << name;
  for (const Vector& v : vectors) {
    EXPECT_TRUE(f->check(v.encoded)) << name << " " << v.encoded;
    EXPECT_EQ(decoded_or_marker(f->converter(v.encoded)), v.decoded) << name << " " << v.encoded;
  }
}

TEST(ContentEncoding, Rfc4648TestVectors) {
  expect_vectors("base64", {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}});
  // "<<???>>" encodes with both characters that differ from base64.
  expect_vectors("base64url",
                 {{"", ""}, {"f", "Zg=="}, {"foobar", "Zm9vYmFy"}, {"<<?\x3f?>>", "PDw_Pz8-Pg=="}});
  expect_vectors("base32", {{"", ""},
                            {"f", "MY======"},
                            {"fo", "MZXQ===="},
                            {"foo", "MZXW6==="},
                            {"foob", "MZXW6YQ="},
                            {"fooba", "MZXW6YTB"},
                            {"foobar", "MZXW6YTBOI======"}});
  expect_vectors("base32hex", {{"", ""},
                               {"f", "CO======"},
                               {"fo", "CPNG===="},
                               {"foo", "CPNMU==="},
                               {"foob", "CPNMUOG="},
                               {"fooba", "CPNMUOJ1"},
                               {"foobar", "CPNMUOJ1E8======"}});
  expect_vectors("base16", {{"", ""},
                            {"f", "66"},
                            {"fo", "666F"},
                            {"foo", "666F6F"},
                            {"foobar", "666F6F626172"},
                            {"foobar", "666f6F626172"}});
}

TEST(ContentEncoding, StrictnessRules) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"base64", "Zm9vYg", false},        // padding left out
      {"base64", "Zm9v\nYmFy", false},    // line break
      {"base64", "Zm9v YmFy", false},     // space
      {"base64", "-_9h", false},          // url alphabet
      {"base64url", "+/9h", false},       // standard alphabet
      {"base64", "Zh==", false},          // non-zero bits after the last byte
      {"base64", "Zm9=", false},          // same, one padding
      {"base64", "Zg==Zm9v", true},       // padding may close any block
      {"base64", "Zg=a", false},          // "=" inside a block
      {"base64", "Z===", false},          // three padding symbols
      {"base64", "====", false},
      {"base32", "my======", false},      // lower case
      {"base32hex", "co======", false},
      {"base32", "MY=====", false},       // length
      {"base32", "MZ======", false},      // non-zero spare bits
      {"base32", "MZXW6Y==", false},      // two padding symbols are not a final quantum
      {"base16", "666", false},           // odd length
      {"base16", "6G", false},
      {"base16", "ab", true},
      {"base16", "\xef\xac\x80", true},   // U+FB00 upper-cases to "FF"
  };
  for (const Case& c : cases) {
    auto f = built_in_content_encoding(c.name);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->check(c.text), c.valid) << c.name << " '" << c.text << "'";
  }
}

TEST(ContentEncoding, ConcatenatedPaddedBlocksDecodeToBothParts) {
  EXPECT_EQ(decoded_or_marker(decode_base64_text("Zg==Zm9v")), "ffoo");
}

TEST(ContentEncoding, BytesThatAreNotUtf8AreValidButDoNotConvert) {
  EXPECT_TRUE(check_base64("/w=="));  // the byte 0xFF
  ContentDecoding r = decode_base64_text("/w==");
  ASSERT_FALSE(r.ok());
  const BoxedError& e = r.error();
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::ContentEncodingUtf8);
  EXPECT_TRUE(e->instance().is_null());
  EXPECT_TRUE(e->instance_path().is_root());
  EXPECT_TRUE(e->schema_path().is_root());
  EXPECT_EQ(e->message(), "invalid utf-8 sequence of 1 bytes from index 0");

  ContentDecoding ligature = decode_base16_text("\xef\xac\x80");
  ASSERT_FALSE(ligature.ok());
  EXPECT_EQ(ligature.error()->kind().utf8_failure().bytes, "\xff");
}

TEST(ContentEncoding, NamesAreExact) {
  EXPECT_FALSE(built_in_content_encoding("BASE64").has_value());
  EXPECT_FALSE(built_in_content_encoding("Base16").has_value());
  EXPECT_FALSE(built_in_content_media_type("application/json; charset=utf-8").has_value());
  EXPECT_FALSE(built_in_content_media_type("Application/JSON").has_value());
}

TEST(ContentEncoding, Utf8ErrorPositions) {
  struct Case {
    std::string bytes;
    std::optional<Utf8Error> expected;
  };
  const Case cases[] = {
      {"plain", std::nullopt},
      {"\xc3\xa9", std::nullopt},
      {"a\xff", Utf8Error{1, 1}},
      {"ab\xe2\x82", Utf8Error{2, std::nullopt}},
      {"\xe2\x28\xa1", Utf8Error{0, 1}},
      {"\xe2\x82\x28", Utf8Error{0, 2}},
      {"\xf0\x90\x80\x28", Utf8Error{0, 3}},
      {"\xed\xa0\x80", Utf8Error{0, 1}},  // a surrogate
      {"\xc0\xaf", Utf8Error{0, 1}},      // overlong
  };
  for (const Case& c : cases) {
    std::optional<Utf8Error> got = find_utf8_error(c.bytes);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.bytes;
    if (got) {
      EXPECT_EQ(got->index, c.expected->index);
      EXPECT_EQ(got->length, c.expected->length);
    }
  }
}

TEST(ContentMediaType, ApplicationJson) {
  EXPECT_TRUE(check_application_json(" \n{\"a\": [1, 2]}\r\n\t"));
  EXPECT_TRUE(check_application_json("null"));
  EXPECT_FALSE(check_application_json(""));
  EXPECT_FALSE(check_application_json("{} x"));
  EXPECT_FALSE(check_application_json(std::string(200, '[') + std::string(200, ']')));
}

bool always_true(std::string_view) { return true; }

TEST(ContentOptions, OwnEntriesComeBeforeTheBuiltInTables) {
  ValidatorOptions options;
  EXPECT_EQ(*options.content_media_type_check("application/json"), &check_application_json);
  options.add_content_media_type("application/json", always_true);
  EXPECT_TRUE((*options.content_media_type_check("application/json"))("not json"));
  EXPECT_FALSE(options.content_media_type_check("text/plain").has_value());
  EXPECT_EQ(*options.content_encoding_check("base64"), &check_base64);
  EXPECT_EQ(*options.content_encoding_converter("base32"), &decode_base32_text);
  EXPECT_FALSE(options.content_encoding_converter("base58").has_value());
}

}  // namespace
}  // namespace quorvela::tessaly
