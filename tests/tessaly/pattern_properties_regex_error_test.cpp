// A patternProperties key that no engine compiles fails the compilation with one error, whichever
// keyword ends up compiling the patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_error;

TEST(PatternPropertiesRegexError, SameErrorInEveryForm) {
  const char* schemas[] = {
      R"({"patternProperties": {"^a": {}, "[": {"minimum": 1}}})",
      R"({"patternProperties": {"[": {"minimum": 1}}})",
      R"({"patternProperties": {"^a": {}, "[": {"minimum": 1}}, "additionalProperties": false})",
      R"({"patternProperties": {"[": {"minimum": 1}}, "additionalProperties": {}})",
      R"({"properties": {"b": {}}, "patternProperties": {"[": {"minimum": 1}},
          "additionalProperties": false})",
      R"({"properties": {"b": {}}, "patternProperties": {"^a": {}, "[": {"minimum": 1}},
          "additionalProperties": {"type": "string"}})",
  };
  for (const char* schema : schemas) {
    SCOPED_TRACE(schema);
    BoxedError e = compile_error(schema);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::Format);
    EXPECT_EQ(e->schema_path().text(), "/patternProperties/[");
    EXPECT_EQ(e->instance_path().text(), "");
    // The key is what is not a "regex", not the subschema it maps to.
    EXPECT_EQ(json::to_string(e->instance()), R"("[")");
    EXPECT_EQ(e->message(), R"("[" is not a "regex")");
    EXPECT_EQ(e->detail(), "unclosed character class at offset 0");
  }
}

struct Usability {
  std::string pattern;
  bool usable;
  std::string detail;  // why not, as the errors carry it
};

// The format "regex", `pattern` and `patternProperties` agree on every pattern, and a refusal
// carries its reason beside the fixed message.
TEST(PatternRegexErrors, FormatPatternAndPatternPropertiesAgree) {
  const std::vector<Usability> rows = {
      {"^\\p{L}+$", true, ""},
      {"^\\p{ASCII}+$", true, ""},
      {"^\\p{Any}$", true, ""},
      {"^\\p{ID_Start}\\p{ID_Continue}*$", true, ""},
      {"^\\p{Emoji}$", true, ""},
      {"^\\p{Script=Grek}$", true, ""},
      {"^.{0,262144}$", true, ""},
      {"^a{01}$", true, ""},
      {"\\p{Print}+", false, "unknown property name \"Print\" at offset 3"},
      {"^\\p{Alnum}*$", false, "unknown property name \"Alnum\" at offset 4"},
      {"^\\p{XDigit}{4}$", false, "unknown property name \"XDigit\" at offset 4"},
      {"\\p{IsLetter}", false, "unknown property name \"IsLetter\" at offset 3"},
      {"\\pd", false, "unknown property name \"d\" at offset 2"},
      {"\\p{Foo}", false, "unknown property name \"Foo\" at offset 3"},
      {"^\\000$", false, "unrecognized escape sequence \"\\000\" at offset 1"},
      {"^a\\Z", false, "unrecognized escape sequence \"\\Z\" at offset 2"},
      {"^.{1-70}$", false, "invalid repetition \"{1-70}\" at offset 2"},
      {"^.{,2}$", false, "invalid repetition \"{,2}\" at offset 2"},
      {"^(a){70000}$", false, "repetition count too large \"{70000}\" at offset 4"},
      // Refused by the engine after translation: the offset counts in the pattern as written,
      // before and after a rewritten class escape alike.
      {"(?<=a+)b", false, "lookbehind assertion is not fixed length at offset 0"},
      {"\\d(?<=a+)b", false, "lookbehind assertion is not fixed length at offset 2"},
      {"[\\s\\d]x(?<=a+)b", false, "lookbehind assertion is not fixed length at offset 7"},
      // Class escapes joined to a character by "-" translate to what the engine reads.
      {"[\\s--,]", true, ""},
      {"[\\W--!]", true, ""},
      {"[\\s--\"]", true, ""},
  };
  ValidatorOptions formats;
  formats.set_validate_formats(true);
  CompiledValidator regex_format = testing::compile_ok(R"({"format": "regex"})", formats);
  for (const Usability& row : rows) {
    SCOPED_TRACE(row.pattern);
    json::Builder b;
    json::Value text = b.finish(b.string(row.pattern));
    EXPECT_EQ(regex_format.is_valid(text), row.usable);
    BoxedError format_error = regex_format.validate(text);
    EXPECT_EQ(format_error == nullptr, row.usable);
    if (format_error) {
      EXPECT_EQ(format_error->detail(), row.detail);
    }

    std::string quoted;
    json::write(text, quoted);
    const std::string pattern_schema = R"({"pattern": )" + quoted + "}";
    const std::string properties_schema =
        R"({"patternProperties": {)" + quoted + R"(: {"minimum": 1}}})";
    for (const std::string& schema : {pattern_schema, properties_schema}) {
      SCOPED_TRACE(schema);
      json::Value document = json::parse(schema).value();
      ValidatorOptions options;
      options.set_draft(referencing::Draft::Draft7);
      auto compiled = compile_document(options, document);
      EXPECT_EQ(compiled.ok(), row.usable);
      if (compiled.ok()) continue;
      EXPECT_EQ(compiled.error()->kind().code(), ValidationErrorKind::Code::Format);
      EXPECT_EQ(compiled.error()->detail(), row.detail);
    }
  }
}

// An engine that refuses a pattern the translation accepts gives its own reason.
TEST(PatternRegexErrors, TheEnginesReasonIsKept) {
  BoxedError e = compile_error(R"({"pattern": "(?<=a+)b"})");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->detail().find("lookbehind"), std::string::npos) << e->detail();
  EXPECT_EQ(e->message(), R"("(?<=a+)b" is not a "regex")");
}

}  // namespace
}  // namespace quorvela::tessaly
