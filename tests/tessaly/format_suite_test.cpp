// The format files of the JSON Schema Test Suite (tests/<draft>/optional/format/*.json) run
// against the format checks directly: the check that each draft's "format" selects, on every
// string; every other value is valid. Cases where our checks deliberately differ from the suite
// are listed below with their reasons and reported, not hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "shared_data.h"
#include "tessaly-regex/lib.h"
#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {
namespace {

using Check = bool (*)(std::string_view);

bool email_check(std::string_view s) { return check_email(s); }
bool idn_email_check(std::string_view s) { return check_idn_email(s); }

// The check of `name` in `draft` ("draft4" ... "draft2020-12"), none for a name unknown there.
std::optional<Check> check_for(std::string_view draft, std::string_view name) {
  const bool from6 = draft != "draft4";
  const bool from7 = from6 && draft != "draft6";
  const bool from201909 = from7 && draft != "draft7";
  static const std::map<std::string_view, Check> always = {
      {"date", check_date},       {"date-time", check_date_time},
      {"email", email_check},     {"idn-email", idn_email_check},
      {"ipv4", check_ipv4},       {"ipv6", check_ipv6},
      {"regex", quorvela::tessaly_regex::is_valid_ecma_regex},
      {"time", check_time},       {"uri", check_uri}};
  if (auto it = always.find(name); it != always.end()) return it->second;
  if (name == "hostname") return from7 ? check_hostname : check_hostname_legacy;
  if (from6 && name == "json-pointer") return check_json_pointer;
  if (from6 && name == "uri-reference") return check_uri_reference;
  if (from6 && name == "uri-template") return check_uri_template;
  if (from7 && name == "idn-hostname") return check_idn_hostname;
  if (from7 && name == "iri") return check_iri;
  if (from7 && name == "iri-reference") return check_iri_reference;
  if (from7 && name == "relative-json-pointer") return check_relative_json_pointer;
  if (from201909 && name == "duration") return check_duration;
  if (from201909 && name == "uuid") return check_uuid;
  return std::nullopt;
}

// (format, data as JSON text) -> why our answer differs from the suite's. Applies in every draft.
const std::map<std::pair<std::string, std::string>, std::string>& deviations() {
  static const std::map<std::pair<std::string, std::string>, std::string> list = {
      {{"duration", "\"P1WT1H\""},
       "a week count may be followed by a time part (check_duration, step 3)"},
      {{"uri-template", "\"a'b\""},
       "the apostrophe is not a literal character of RFC 6570 section 2.1 and the template "
       "rules list it among the invalid literal bytes"},
      {{"hostname", "\"XN--aa---o47jg78q\""},
       "check_hostname treats only the lower-case prefix \"xn--\" as an A-label; upper case is "
       "plain LDH text"},
      {{"regex", "\"(?P<name>x)\""},
       "the pattern dialect also accepts what both engines share beyond ECMA-262: named groups "
       "written (?P<name>...)"},
      {{"regex", "\"(?i)abc\""},
       "the pattern dialect also accepts the inline flags (?ims-ims) that both engines share"},
      {{"regex", "\"(?ims)abc\""},
       "the pattern dialect also accepts the inline flags (?ims-ims) that both engines share"},
  };
  return list;
}

std::string to_json_text(json::ValueRef v);

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string to_json_text(json::ValueRef v) {
  if (v.is_string()) {
    std::string out;
    append_json_string(out, v.as_string());
    return out;
  }
  if (v.is_number()) return std::string(v.number_text());
  return std::string(json::kind_name(v.kind()));
}

TEST(FormatSuite, OptionalFormatFilesOfEveryDraft) {
  const std::filesystem::path root = testing::shared_dir() / "jsonschema-test-suite" / "tests";
  if (!std::filesystem::exists(root)) {
    GTEST_SKIP() << "JSON Schema Test Suite not found under " << root;
  }
  int passed = 0, deviated = 0, unknown = 0;
  std::set<std::string> seen_deviations;
  for (const char* draft : {"draft4", "draft6", "draft7", "draft2019-09", "draft2020-12"}) {
    const std::filesystem::path dir = root / draft / "optional" / "format";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string text;
      ASSERT_TRUE(testing::read_file(entry.path(), text)) << entry.path();
      auto parsed = json::parse(text);
      ASSERT_TRUE(parsed.ok()) << entry.path() << ": " << parsed.error().message();
      for (json::ValueRef group : parsed->items()) {
        auto format = group.find("schema")->find("format");
        if (!format || !format->is_string()) continue;
        const std::string name(format->as_string());
        const std::optional<Check> check = check_for(draft, name);
        for (json::ValueRef test : group.find("tests")->items()) {
          const json::ValueRef data = *test.find("data");
          const bool expected = test.find("valid")->as_bool();
          if (!check) {
            // Unknown names (the "unknown" file, or a name before its draft) are ignored.
            EXPECT_TRUE(expected) << draft << " " << name;
            ++unknown;
            continue;
          }
          const bool got = !data.is_string() || (*check)(data.as_string());
          if (got == expected) {
            ++passed;
            continue;
          }
          const std::string data_text = to_json_text(data);
          auto it = deviations().find({name, data_text});
          if (it != deviations().end()) {
            ++deviated;
            seen_deviations.insert(name + " " + data_text + ": " + it->second);
            continue;
          }
          ADD_FAILURE() << draft << "/" << entry.path().filename().string() << " \"" << name
                        << "\" " << data_text << ": expected "
                        << (expected ? "valid" : "invalid") << " ("
                        << test.find("description")->as_string() << ")";
        }
      }
    }
  }
  for (const std::string& d : seen_deviations) std::printf("deviation: %s\n", d.c_str());
  std::printf("passed %d, unknown-format cases %d, listed deviations %d\n", passed, unknown,
              deviated);
}

}  // namespace
}  // namespace quorvela::tessaly
