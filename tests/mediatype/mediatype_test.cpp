#include "mediatype/mediatype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvela::mediatype {
namespace {

TEST(MediaTypeTest, ParsesParts) {
  struct Case {
    std::string text, essence, type, subtype, without_suffix, suffix;
  };
  const std::vector<Case> cases = {
      {"application/json", "application/json", "application", "json", "json", ""},
      {"Application/JSON", "application/json", "application", "json", "json", ""},
      {"application/problem+json", "application/problem+json", "application", "problem+json",
       "problem", "json"},
      {"application/jose+jwe", "application/jose+jwe", "application", "jose+jwe", "jose", "jwe"},
      {"application/+json", "application/+json", "application", "+json", "", "json"},
      {"*/*", "*/*", "*", "*", "*", ""},
      {"application/*", "application/*", "application", "*", "*", ""},
      {" text/plain ; charset=utf-8", "text/plain", "text", "plain", "plain", ""},
      {"multipart/form-data; boundary=\"a b\";", "multipart/form-data", "multipart", "form-data",
       "form-data", ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->essence(), c.essence) << c.text;
    EXPECT_EQ(r->type(), c.type) << c.text;
    EXPECT_EQ(r->subtype(), c.subtype) << c.text;
    EXPECT_EQ(r->subtype_without_suffix(), c.without_suffix) << c.text;
    EXPECT_EQ(r->suffix().value_or(""), c.suffix) << c.text;
  }
}

TEST(MediaTypeTest, Parameters) {
  auto r = parse("text/plain; Charset=UTF-8; q=\"a\\\"b\";;x=1");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->parameters().size(), 3u);
  EXPECT_EQ(r->parameter("charset").value_or(""), "UTF-8");
  EXPECT_EQ(r->parameter("CHARSET").value_or(""), "UTF-8");
  EXPECT_EQ(r->parameter("q").value_or(""), "a\"b");
  EXPECT_FALSE(r->parameter("y").has_value());
}

TEST(MediaTypeTest, Rejects) {
  for (const char* text : {"json", "", "/json", "application/", "application/json x",
                           "text/plain; charset", "text/plain; =x", "text/plain; a=\"open",
                           "a b/c", "text/pl ain", "app(lication/json"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace quorvela::mediatype
