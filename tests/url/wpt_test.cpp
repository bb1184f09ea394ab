// The URL conformance data of web-platform-tests: every case of urltestdata.json (href and each
// component, or failure) and of toascii.json. A case we knowingly answer differently is listed in
// kDeviations with its reason; it is counted apart and never hidden.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "support/shared_data.h"
#include "url/percent.h"
#include "url/url.h"

namespace quorvela::url {
namespace {

struct Deviation {
  std::string_view input;
  std::string_view base;  // the case's base: "" for none, "toascii" for a toascii.json case
  std::string_view reason;
};

// Cases where our answer differs from the data, with why. Non-ASCII domains go through the
// system ICU (72, Unicode 15.0); the data follows the UTS #46 tables of Unicode 15.1 and later,
// which changed the status of the code points below. Hand-patching ICU's tables would make our
// mapping an unverifiable mixture of two versions, so these stay failures until ICU is newer.
constexpr std::string_view kIcuTables = "UTS #46 tables of Unicode 15.1+ (ICU 72 has 15.0)";
constexpr Deviation kDeviations[] = {
    // U+180E MONGOLIAN VOWEL SEPARATOR: disallowed in 15.0, ignored (mapped to nothing) since.
    {"look\xE1\xA0\x8Eout.net", "toascii", kIcuTables},
    // U+206B ACTIVATE SYMMETRIC SWAPPING: disallowed in 15.0, ignored since.
    {"look\xE2\x81\xABout.net", "toascii", kIcuTables},
    // U+04C0 CYRILLIC LETTER PALOCHKA: disallowed in 15.0, mapped to U+04CF since.
    {"\xD3\x80.com", "toascii", kIcuTables},
    // U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868: disallowed in 15.0, mapped to U+36FC since.
    {"\xF0\xAF\xA1\xA8.com", "toascii", kIcuTables},
    // U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED: disallowed in 15.0, mapped to U+2184 since.
    {"\xE2\x86\x83.com", "toascii", kIcuTables},
    // U+1E9E LATIN CAPITAL LETTER SHARP S: mapped to "ss" in 15.0, to U+00DF since.
    {"\xE1\xBA\x9E.com", "toascii", kIcuTables},
    {"\xE1\xBA\x9E.foo.com", "toascii", kIcuTables},
};

const Deviation* find_deviation(std::string_view input, std::optional<std::string_view> base) {
  for (const auto& d : kDeviations) {
    if (d.reason.empty()) continue;
    if (d.input == input && d.base == base.value_or("")) return &d;
  }
  return nullptr;
}

std::optional<json::Value> load(std::string_view name) {
  const auto path = testing::shared_dir() / "wpt-url" / name;
  std::string text;
  if (!testing::read_file(path, text)) return std::nullopt;
  auto doc = json::parse(text);
  if (!doc.ok()) {
    ADD_FAILURE() << path << ": " << doc.error().message();
    return std::nullopt;
  }
  return std::move(doc).value();
}

std::string show(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string field(json::ValueRef obj, std::string_view key) {
  auto v = obj.find(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Compares one case; returns "" on agreement, else a description of the first difference.
std::string check_case(json::ValueRef c) {
  const std::string input(c.find("input")->as_string());
  std::optional<std::string> base_text;
  if (auto b = c.find("base"); b && b->is_string()) base_text = std::string(b->as_string());
  const bool expect_failure = c.find("failure").has_value();

  std::optional<Url> base;
  if (base_text) {
    auto b = parse(*base_text);
    if (!b.ok()) {
      return "base " + show(*base_text) + " failed: " + std::string(error_text(b.error()));
    }
    base = std::move(b).value();
  }
  auto got = parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (got.ok()) return "expected failure, got " + show(got->href());
    return "";
  }
  if (!got.ok())
    return "expected " + show(field(c, "href")) + ", got failure " +
           std::string(error_text(got.error()));
  const Url& u = *got;
  struct Component {
    const char* key;
    std::string value;
  };
  const Component components[] = {
      {"href", std::string(u.href())},         {"protocol", std::string(u.protocol())},
      {"username", std::string(u.username())}, {"password", std::string(u.password())},
      {"host", std::string(u.host())},         {"hostname", std::string(u.hostname())},
      {"port", std::string(u.port())},         {"pathname", std::string(u.pathname())},
      {"search", std::string(u.search())},     {"hash", std::string(u.hash())},
  };
  for (const auto& comp : components) {
    auto want = c.find(comp.key);
    if (!want) continue;
    if (want->as_string() != comp.value) {
      return std::string(comp.key) + ": expected " + show(want->as_string()) + ", got " +
             show(comp.value);
    }
  }
  if (auto want = c.find("origin")) {
    const std::string origin = u.origin();
    if (want->as_string() != origin) {
      return "origin: expected " + show(want->as_string()) + ", got " + show(origin);
    }
  }
  if (auto want = c.find("searchParams")) {
    const std::string sp = serialize_form_urlencoded(parse_form_urlencoded(u.query().value_or("")));
    if (want->as_string() != sp) {
      return "searchParams: expected " + show(want->as_string()) + ", got " + show(sp);
    }
  }
  return "";
}

TEST(WptUrl, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "wpt-url/urltestdata.json not found under " << testing::shared_dir();
  std::size_t passed = 0, failed = 0, deviations = 0;
  for (json::ValueRef c : data->items()) {
    if (!c.is_object()) continue;  // comments
    const std::string_view input = c.find("input")->as_string();
    std::optional<std::string_view> base;
    if (auto b = c.find("base"); b && b->is_string()) base = b->as_string();
    const std::string problem = check_case(c);
    const Deviation* dev = find_deviation(input, base);
    // A listed case that passes (a newer ICU, say) counts as passed; the note says to drop it.
    if (dev && !problem.empty()) {
      ++deviations;
      std::cout << "listed deviation: " << show(input) << ": " << dev->reason << " (" << problem
                << ")" << std::endl;
      continue;
    }
    if (dev) {
      std::cout << "listed deviation now passes, drop it from the list: " << show(input)
                << std::endl;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "input " << show(input) << " base " << (base ? show(*base) : "none") << ": "
                    << problem;
    }
  }
  std::cout << "wpt-urltestdata: " << passed << " passed, " << failed << " failed, " << deviations
            << " listed deviations" << std::endl;
  EXPECT_EQ(failed, 0u);
}

TEST(WptUrl, ToAscii) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "wpt-url/toascii.json not found under " << testing::shared_dir();
  std::size_t passed = 0, failed = 0, deviations = 0;
  for (json::ValueRef c : data->items()) {
    if (!c.is_object()) continue;
    const std::string_view input = c.find("input")->as_string();
    const auto output = c.find("output");
    const bool expect_failure = !output || output->is_null();
    std::string problem;
    for (std::string_view scheme : {"https://", "http://"}) {
      auto got = parse(std::string(scheme) + std::string(input) + "/x");
      if (expect_failure) {
        if (got.ok()) problem = "expected failure, got host " + show(got->hostname());
      } else if (!got.ok()) {
        problem = "expected " + show(output->as_string()) + ", got failure " +
                  std::string(error_text(got.error()));
      } else if (got->hostname() != output->as_string()) {
        problem = "expected " + show(output->as_string()) + ", got " + show(got->hostname());
      }
      if (!problem.empty()) break;
    }
    const Deviation* dev = find_deviation(input, "toascii");
    // A listed case that passes (a newer ICU, say) counts as passed; the note says to drop it.
    if (dev && !problem.empty()) {
      ++deviations;
      std::cout << "listed deviation: toascii " << show(input) << ": " << dev->reason << " ("
                << problem << ")" << std::endl;
      continue;
    }
    if (dev) {
      std::cout << "listed deviation now passes, drop it from the list: " << show(input)
                << std::endl;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "toascii " << show(input) << ": " << problem;
    }
  }
  std::cout << "wpt-toascii: " << passed << " passed, " << failed << " failed, " << deviations
            << " listed deviations" << std::endl;
  EXPECT_EQ(failed, 0u);
}

}  // namespace
}  // namespace quorvela::url
