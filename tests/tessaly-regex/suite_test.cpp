// The regular-expression files of the JSON Schema Test Suite, run against the translation and
// both engines directly (the validator's own harness runs them through the keywords).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/shared_data.h"
#include "tessaly-regex/engine.h"
#include "tessaly-regex/translate.h"

namespace quorvela::tessaly_regex {
namespace {

// One tally per draft, passed by reference down to check(). It feeds the printed summary; the test
// itself fails through gtest's own macros.
struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Whether `subject` matches the ECMA-262 `pattern` in every engine that can run it; fails the
// test when the engines disagree or cannot compile the translation.
bool matches(const std::string& pattern, std::string_view subject) {
  auto translated = translate_ecma_regex(pattern);
  EXPECT_TRUE(translated.ok()) << pattern;
  // The EXPECT above has already failed the test. Returning false just lets the caller carry on
  // with the next case, as a function that returns bool cannot use ASSERT.
  if (!translated.ok()) return false;
  auto backtracking = BacktrackingRegex::compile(translated->text());
  EXPECT_TRUE(backtracking.ok()) << pattern;
  if (!backtracking.ok()) return false;
  const MatchOutcome outcome = (*backtracking)->search(subject);
  if (!translated->needs_backtracking()) {
    auto automaton = AutomatonRegex::compile(translated->text());
    EXPECT_TRUE(automaton.ok()) << pattern;
    if (automaton.ok()) {
      EXPECT_EQ((*automaton)->search(subject), outcome) << pattern << " on " << subject;
    }
  }
  // The backtracking engine gives the answer and RE2 is compared against it. An engine failure
  // counts as "does not match".
  return outcome == MatchOutcome::kMatch;
}

void check(bool got, bool expected, const std::string& where, Counts& counts) {
  if (got == expected) {
    ++counts.passed;
  } else {
    ++counts.failed;
    ADD_FAILURE() << where << ": expected " << (expected ? "valid" : "invalid");
  }
}

// Accepts the literal true alone, so that a member's validity depends on its name and not on its
// value. An empty object gives true.
bool all_subschemas_true(json::ValueRef object) {
  for (const auto entry : object.members()) {
    if (!(entry.value().is_bool() && entry.value().as_bool())) return false;
  }
  return true;
}

// Files missing from a draft (not every draft has every file) are passed over.
void run_file(const std::string& relative, Counts& counts) {
  std::string text;
  if (!testing::read_file(testing::shared_dir() / "jsonschema-test-suite/tests" / relative, text)) {
    return;
  }
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << relative << ": " << doc.error().message();
  if (!doc.ok()) return;
  // A group is one schema with a list of tests. The keywords are looked up once, and the first
  // branch below that fits decides how a test is run.
  for (const json::ValueRef group : doc->items()) {
    const std::string description(group.find("description")->as_string());
    const json::ValueRef schema = *group.find("schema");
    const auto pattern = schema.find("pattern");
    const auto pattern_properties = schema.find("patternProperties");
    const auto format = schema.find("format");
    const auto additional = schema.find("additionalProperties");
    for (const json::ValueRef test : group.find("tests")->items()) {
      const json::ValueRef data = *test.find("data");
      const bool valid = test.find("valid")->as_bool();
      const std::string where = relative + " / " + description + " / " +
                                std::string(test.find("description")->as_string());
      if (pattern) {
        // The "pattern" keyword ignores values that are not strings, so there is nothing to give
        // to an engine.
        if (!data.is_string()) {
          ++counts.skipped;
          continue;
        }
        check(matches(std::string(pattern->as_string()), data.as_string()), valid, where, counts);
      } else if (format && format->as_string() == "regex") {
        if (!data.is_string()) {
          ++counts.skipped;
          continue;
        }
        // Here the data is itself the pattern. Its syntax is checked, and no engine runs.
        check(is_valid_ecma_regex(data.as_string()), valid, where, counts);
      } else if (pattern_properties && additional && additional->is_bool() &&
                 !additional->as_bool() && data.is_object() &&
                 all_subschemas_true(*pattern_properties)) {
        // Every member name must match one of the patterns.
        bool all_match = true;
        // With additionalProperties false, a name that no pattern matches makes the object
        // invalid. For the members "a" and "b" and the single pattern "^a$", "b" leaves any false,
        // so all_match ends false. An object without members stays valid.
        for (const auto member : data.members()) {
          bool any = false;
          for (const auto entry : pattern_properties->members()) {
            // Once one pattern has matched, the short circuit saves compiling the others for this
            // name.
            any = any || matches(std::string(entry.key()), member.key());
          }
          all_match = all_match && any;
        }
        check(all_match, valid, where, counts);
      } else {
        ++counts.skipped;
      }
    }
  }
}

TEST(JsonSchemaTestSuite, RegularExpressionFiles) {
  const auto root = testing::shared_dir() / "jsonschema-test-suite/tests";
  if (!std::filesystem::is_directory(root)) {
    // The suite is external data, so a checkout without it skips the test and does not fail it.
    GTEST_SKIP() << "JSON Schema Test Suite not found at " << root;
  }
  for (const char* draft : {"draft4", "draft6", "draft7", "draft2019-09", "draft2020-12"}) {
    // Created afresh for each draft, so a printed line covers that draft alone. A file the draft
    // lacks adds nothing to it.
    Counts counts;
    for (const char* file : {"/optional/ecmascript-regex.json", "/optional/non-bmp-regex.json",
                             "/optional/format/regex.json"}) {
      run_file(draft + std::string(file), counts);
    }
    std::printf("JSON-Schema-Test-Suite %s regex files: %d passed, %d failed, %d skipped\n", draft,
                counts.passed, counts.failed, counts.skipped);
  }
}

}  // namespace
}  // namespace quorvela::tessaly_regex
