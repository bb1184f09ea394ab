// Error texts, components, hostile inputs, form-urlencoded decoding and userinfo redaction.
#include "url/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "url/host.h"
#include "url/percent.h"

namespace quorvela::url {
namespace {

std::string outcome(std::string_view input, const Url* base = nullptr) {
  auto r = parse(input, base);
  return r.ok() ? std::string(r->href()) : "error: " + std::string(error_text(r.error()));
}

TEST(UrlErrors, EachFailureHasItsFixedText) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/pets/1", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
      {"http://example.com:99999/", "error: invalid port number"},
      {"http://example.com:65536/", "error: invalid port number"},
      {"http://example.com:8a/", "error: invalid port number"},
      {"http://", "error: empty host"},
      {"http://user@/x", "error: empty host"},
      {"http://:80/", "error: empty host"},
      {"http://a\xE2\x80\x8C"
       "b/",
       "error: invalid international domain name"},
      {"http://\xC2\xAD/", "error: invalid international domain name"},
      {"http://1.2.3.256/", "error: invalid IPv4 address"},
      {"http://0x100000000/", "error: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "error: invalid IPv4 address"},
      {"http://[::1/", "error: invalid IPv6 address"},
      {"http://[1:2:3]/", "error: invalid IPv6 address"},
      {"http://[::1.2.3]/", "error: invalid IPv6 address"},
      {"http://a b/", "error: invalid domain character"},
      {"http://a%20b/", "error: invalid domain character"},
      {"http://a<b/", "error: invalid domain character"},
      {"foo://a<b/", "error: invalid domain character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
  }
  auto opaque_base = parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque_base.ok());
  EXPECT_EQ(outcome("other", &*opaque_base), "error: relative URL with a cannot-be-a-base base");
  EXPECT_EQ(outcome("#frag", &*opaque_base), "mailto:someone@example.com#frag");
}

TEST(UrlComponents, GettersOfATypicalUrl) {
  auto r = parse("  HTTPS://User:Pa%3Ass@Example.COM:8443/a/./b/../c?x=1&y=%zz#Top \n");
  ASSERT_TRUE(r.ok());
  const Url& u = *r;
  EXPECT_EQ(u.href(), "https://User:Pa%3Ass@example.com:8443/a/c?x=1&y=%zz#Top");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "User");
  EXPECT_EQ(u.password(), "Pa%3Ass");
  EXPECT_EQ(u.hostname(), "example.com");
  EXPECT_EQ(u.host(), "example.com:8443");
  EXPECT_EQ(u.port(), "8443");
  EXPECT_EQ(u.port_number(), 8443);
  EXPECT_EQ(u.host_type(), HostType::Domain);
  EXPECT_EQ(u.pathname(), "/a/c");
  EXPECT_EQ(u.query(), "x=1&y=%zz");
  EXPECT_EQ(u.search(), "?x=1&y=%zz");
  EXPECT_EQ(u.fragment(), "Top");
  EXPECT_EQ(u.hash(), "#Top");
  EXPECT_EQ(u.origin(), "https://example.com:8443");
  EXPECT_TRUE(u.is_special());
  EXPECT_EQ(u.href_without_credentials(), "https://example.com:8443/a/c?x=1&y=%zz#Top");
}

TEST(UrlComponents, AbsentAndEmptyQueryAndFragmentDiffer) {
  auto none = parse("http://h/p");
  auto empty = parse("http://h/p?#");
  ASSERT_TRUE(none.ok() && empty.ok());
  EXPECT_FALSE(none->query().has_value());
  EXPECT_FALSE(none->fragment().has_value());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "http://h/p?#");
}

TEST(UrlComponents, HostKindsAndDefaultPorts) {
  struct Case {
    std::string_view input;
    HostType type;
    std::string_view hostname;
    std::string_view port;
  };
  const Case cases[] = {
      {"http://example.com:80/", HostType::Domain, "example.com", ""},
      {"ws://h:80/", HostType::Domain, "h", ""},
      {"https://h:0443/", HostType::Domain, "h", ""},
      {"ftp://h:22/", HostType::Domain, "h", "22"},
      {"http://0x7f.1/", HostType::IPv4, "127.0.0.1", ""},
      {"http://4294967295/", HostType::IPv4, "255.255.255.255", ""},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]:8080/", HostType::IPv6, "[::ffff:c0a8:1]", "8080"},
      {"http://[1:0:0:2:0:0:0:3]/", HostType::IPv6, "[1:0:0:2::3]", ""},
      {"foo://Ex%41mple/", HostType::Opaque, "Ex%41mple", ""},
      {"foo:///x", HostType::Empty, "", ""},
      {"file://localhost/etc", HostType::Empty, "", ""},
      {"mailto:x@y", HostType::None, "", ""},
      {"http://M\xC3\xBCnchen.de/", HostType::Domain, "xn--mnchen-3ya.de", ""},
      {"http://%E2%98%83.com/", HostType::Domain, "xn--n3h.com", ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r->host_type(), c.type) << c.input;
    EXPECT_EQ(r->hostname(), c.hostname) << c.input;
    EXPECT_EQ(r->port(), c.port) << c.input;
  }
}

TEST(UrlPaths, DotSegmentsDriveLettersAndOpaquePaths) {
  auto base = parse("http://h/a/b/c?q#f");
  ASSERT_TRUE(base.ok());
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case relative[] = {
      {"d", "http://h/a/b/d"},
      {"../d", "http://h/a/d"},
      {"../../../../d", "http://h/d"},
      {"./", "http://h/a/b/"},
      {"?z", "http://h/a/b/c?z"},
      {"#g", "http://h/a/b/c?q#g"},
      {"", "http://h/a/b/c?q"},
      {"//other/x", "http://other/x"},
      {"\\\\other\\x", "http://other/x"},
      {"/x/%2e%2E/y/.%2e", "http://h/"},
      {"http:d", "http://h/a/b/d"},
  };
  for (const auto& c : relative) EXPECT_EQ(outcome(c.input, &*base), c.expected) << c.input;

  const Case absolute[] = {
      {"file:///C|/x/../..", "file:///C:/"},
      {"file:c:\\dir\\f", "file:///c:/dir/f"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/..//x", "web+demo:/.//x"},
      {"sc:opaque path?q", "sc:opaque path?q"},
      {"http://h/\xC3\xA9 \"<>`{}^|?\xC3\xA9 '#\xC3\xA9 `",
       "http://h/%C3%A9%20%22%3C%3E%60%7B%7D%5E|?%C3%A9%20%27#%C3%A9%20%60"},
      {"sc://h/\xC3\xA9?'", "sc://h/%C3%A9?'"},
  };
  for (const auto& c : absolute) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(UrlHostile, LongAndRepetitiveInputsStayLinear) {
  // Each of these would be quadratic or overflow with a naive parser; they must finish at once.
  const std::string digits(200000, '9');
  EXPECT_EQ(outcome("http://" + digits + "/"), "error: invalid IPv4 address");
  EXPECT_EQ(outcome("http://0x" + std::string(200000, 'f') + "/"), "error: invalid IPv4 address");
  EXPECT_EQ(outcome("http://1." + digits + "/"), "error: invalid IPv4 address");
  EXPECT_EQ(outcome("http://h:" + std::string(100000, '0') + "80/"), "http://h/");
  EXPECT_EQ(outcome("http://h:" + digits + "/"), "error: invalid port number");

  std::string dots = "http://h/";
  for (int i = 0; i < 100000; ++i) dots += "a/../";
  EXPECT_EQ(outcome(dots + "../../x"), "http://h/x");

  std::string ats = "http://";
  for (int i = 0; i < 50000; ++i) ats += "u:p@";
  auto many = parse(ats + "h/");
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->hostname(), "h");

  auto ipv6 = parse("http://[" + std::string(100000, ':') + "]/");
  EXPECT_FALSE(ipv6.ok());
  // UTS #46 itself sets no length limit here, but ICU's Punycode stops at about 1000 code points
  // per label; longer non-ASCII labels fail rather than cost more.
  EXPECT_TRUE(parse("http://\xC3\xA9" + std::string(500, 'a') + "/").ok());
  EXPECT_EQ(outcome("http://\xC3\xA9" + std::string(100000, 'a') + "/"),
            "error: invalid international domain name");
  EXPECT_EQ(outcome("http://\xC3\xA9.xn--" + std::string(100000, 'a') + "/"),
            "error: invalid international domain name");
}

TEST(UrlHostile, RandomBytesParseOrFailAndSerializationIsStable) {
  // Inputs drawn from the characters that steer the state machine, plus arbitrary bytes.
  static constexpr std::string_view kAlphabet =
      "ab:/\\?#@[].%2eE0x1fF9 \t\n-+~|^<>'\"`{}\xC3\xA9\xE2\x80\x8C\xFF\x00";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> len(0, 24), pick(0, kAlphabet.size() - 1),
      byte(0, 255), mode(0, 9);
  const std::string_view prefixes[] = {"", "http://", "file:", "sc://", "https:", "ftp:/"};
  auto base = parse("http://user@base/dir/file?q#f");
  ASSERT_TRUE(base.ok());
  for (int i = 0; i < 30000; ++i) {
    std::string input(prefixes[i % 6]);
    const std::size_t n = len(rng);
    for (std::size_t k = 0; k < n; ++k) {
      input.push_back(mode(rng) == 0 ? static_cast<char>(byte(rng)) : kAlphabet[pick(rng)]);
    }
    for (const Url* b : {static_cast<const Url*>(nullptr), static_cast<const Url*>(&*base)}) {
      auto r = parse(input, b);
      if (!r.ok()) continue;
      // A serialization is itself a URL that serializes to the same text.
      auto again = parse(r->href());
      ASSERT_TRUE(again.ok()) << "input " << input << " gave " << r->href();
      EXPECT_EQ(again->href(), r->href()) << "input " << input;
    }
  }
}

TEST(Ipv4, NumberFormsAndSerialization) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // "" = failure
  };
  const Case cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"0xC0.0250.1", "192.168.0.1"},
      {"3232235521", "192.168.0.1"},
      {"192.11010049", "192.168.0.1"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0x", "0.0.0.0"},
      {"1.256", "1.0.1.0"},
      {"256.1", ""},
      {"08", ""},
      {"1..2", ""},
  };
  for (const auto& c : cases) {
    const auto a = parse_ipv4(c.input);
    if (c.expected.empty()) {
      EXPECT_FALSE(a.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.input;
    std::string out;
    serialize_ipv4(*a, out);
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(FormUrlencoded, DecodesQueryPiecesAsTheRecordingStepNeeds) {
  struct Case {
    std::string_view raw;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"a+b", "a b"},
      {"c%20d", "c d"},
      {"%2B", "+"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"%E9", "\xEF\xBF\xBD"},
      {"%5B", "["},
      {"%C3%A9", "\xC3\xA9"},
      {"%F0%9F%98", "\xEF\xBF\xBD"},
      {"1=2", "1=2"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_decode(c.raw), c.decoded) << c.raw;

  const FormPairs pairs = parse_form_urlencoded("&&a=1=2&b&=x&a+b=c%20d&");
  const FormPairs expected = {{"a", "1=2"}, {"b", ""}, {"", "x"}, {"a b", "c d"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "\xC3\xA9&=+*-._~!"}}),
            "a+b=%C3%A9%26%3D%2B*-._%7E%21");
}

TEST(Redaction, UserinfoNeverSurvives) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://user:token@api.example.com/spec.yaml", "https://api.example.com/spec.yaml"},
      {"https://token@api.example.com", "https://api.example.com/"},
      {"https://api.example.com/spec.yaml", "https://api.example.com/spec.yaml"},
      {"HTTPS://Example.com/a", "HTTPS://Example.com/a"},
      {"http:user:pw@host/x", "http://host/x"},
      {"ht\ttp://us\ner:pw@host/", "http://host/"},
      {"sc://a:b@c/d", "sc://c/d"},
      {"/tmp/spec.yaml", "/tmp/spec.yaml"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // Texts that do not parse are cleaned textually.
      {"https://user:secret@host:99999/x", "https://host:99999/x"},
      {"fetch of http://u:p@@h:1:2/ failed", "fetch of http://h:1:2/ failed"},
      {"http:\\\\user:pw@[::1/x", "http:\\\\[::1/x"},
      {"see ftp:u@y:70000", "see ftp:y:70000"},
      // The authority runs to the next "/", "?", "#" or "\", as in the parser, so the removal can
      // take more than the user info; it never takes less.
      {"a https://u:p w@x:99999 and ftp:u@y:70000", "a https://y:70000"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_userinfo(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvela::url
