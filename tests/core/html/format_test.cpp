// The escapes and number forms of the HTML report.
#include "core/html/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvela::core {
namespace {

// Runs each input through both escapes, whose results differ in two ways: a double quote is
// replaced only in attributes, and a no-break space becomes an entity only in text. A single quote
// is left alone by both, so attribute values must stand in double quotes.
TEST(HtmlFormat, Escapes) {
  struct Case {
    std::string in, text, attribute;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
       "&lt;img src=x onerror=alert(1)&gt;"},
      {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a \"q\" & 'b'", "a \"q\" &amp; 'b'", "a &quot;q&quot; &amp; 'b'"},
      {"no\xC2\xA0" "break", "no&nbsp;break", "no\xC2\xA0" "break"},
      {"\xC2", "\xC2", "\xC2"},  // a lone lead byte is copied
      {"é€", "é€", "é€"},
  };
  for (const auto& c : cases) {
    std::string t, a;
    escape_html_text(t, c.in);
    escape_html_attribute(a, c.in);
    EXPECT_EQ(t, c.text) << c.in;
    EXPECT_EQ(a, c.attribute) << c.in;
  }
}

TEST(HtmlFormat, Numbers) {
  auto f64 = [](double v) {
    std::string s;
    append_f64(s, v);
    return s;
  };
  auto f32 = [](float v) {
    std::string s;
    append_f32(s, v);
    return s;
  };
  auto whole = [](float v) {
    std::string s;
    append_whole_f32(s, v);
    return s;
  };
  EXPECT_EQ(f64(100.0), "100");
  // The first expression rounds twice and the second once, giving two different doubles, so the
  // output needs enough digits to keep them apart.
  EXPECT_EQ(f64(1.0 / 3 * 100), "33.33333333333333");
  EXPECT_EQ(f64(100.0 / 3), "33.333333333333336");
  EXPECT_EQ(f64(0.0), "0");
  EXPECT_EQ(f64(1e-7), "0.0000001");  // never an exponent
  EXPECT_EQ(f64(1e21), "1000000000000000000000");
  // Infinity has no decimal digits and is written as 0.
  EXPECT_EQ(f64(std::numeric_limits<double>::infinity()), "0");
  // Widening to double first would show extra digits.
  EXPECT_EQ(f32(100.0f / 3), "33.333332");
  EXPECT_EQ(f32(50.0f), "50");
  // Rounds to the nearest whole number: 12.6 goes up, 1234.49 down.
  EXPECT_EQ(whole(12.6f), "13");
  EXPECT_EQ(whole(0.4f), "0");
  EXPECT_EQ(whole(1234.49f), "1234");
  std::string count;
  // The largest unsigned 64-bit value, which neither a signed integer nor a double holds exactly.
  append_count(count, 18446744073709551615ull);
  EXPECT_EQ(count, "18446744073709551615");
}

}  // namespace
}  // namespace quorvela::core
