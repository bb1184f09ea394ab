// enum in its four forms: membership, error payload, one trace event per instance.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "object_keywords_util.h"
#include "tessaly/keywords/enum_.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// Reads just the first entry and does not check that it is the only one, so callers pass schemas
// with a single keyword. The result is a reference reached through v, so v has to stay alive while
// it is used.
const KeywordValidator& only_validator(const CompiledValidator& v) {
  return *v.root.inner()->entries().at(0).validator;
}

TEST(Enum, FormFollowsTheArrayShape) {
  auto single = compile_ok(R"({"enum": [1]})");
  // Casting a pointer gives null for any other form, so a wrong choice shows up as a failed
  // expectation and not as an exception.
  EXPECT_NE(dynamic_cast<const EnumSingleValidator*>(&only_validator(single)), nullptr);
  auto strings = compile_ok(R"({"enum": ["a", "b"]})");
  EXPECT_NE(dynamic_cast<const EnumStringsValidator*>(&only_validator(strings)), nullptr);
  // With no elements there is nothing that is not a string, and the empty array takes the strings
  // form.
  auto empty = compile_ok(R"({"enum": []})");
  EXPECT_NE(dynamic_cast<const EnumStringsValidator*>(&only_validator(empty)), nullptr);
  // Ten strings still use this form; the eleven-entry array in the next test does not.
  auto ten = compile_ok(R"({"enum": ["a","b","c","d","e","f","g","h","i","j"]})");
  EXPECT_NE(dynamic_cast<const EnumStringsValidator*>(&only_validator(ten)), nullptr);
  auto mixed = compile_ok(R"({"enum": ["a", 1]})");
  auto* general = dynamic_cast<const EnumValidator*>(&only_validator(mixed));
  // This has to be an ASSERT because the next line dereferences the pointer.
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->policy().types.bits(), 16 | 8);
}

TEST(Enum, ElevenStringsWithARepeatUseTheSetAndKeepTheWholeArray) {
  auto v = compile_ok(R"({"enum": ["a","b","c","d","e","f","g","h","i","j","a"]})");
  auto* set = dynamic_cast<const EnumStringSetValidator*>(&only_validator(v));
  ASSERT_NE(set, nullptr);
  // The array has eleven entries but ten distinct strings. Ten entries alone would keep the plain
  // strings form, so the choice of the set counts entries before repeats are dropped.
  EXPECT_EQ(set->policy().options.size(), 10u);
  EXPECT_TRUE(is_valid(v, R"("j")"));
  EXPECT_FALSE(is_valid(v, R"("k")"));
  json::Value instance = parse(R"("k")");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  // The payload still ends with the repeated "a", which the ten stored options could not
  // reproduce.
  EXPECT_EQ(json::to_string(e->kind().value()), R"(["a","b","c","d","e","f","g","h","i","j","a"])");
  EXPECT_EQ(e->schema_path().text(), "/enum");
}

struct Case {
  const char* schema;
  const char* instance;
  bool valid;
};

TEST(Enum, MembershipAndTheSingleTraceEvent) {
  // Rows pair near misses with matches: 1.0 equals 1, also when nested, while 0 is not false and
  // "a" does not match "ab".
  const Case cases[] = {
      {R"({"enum": []})", "null", false},
      {R"({"enum": []})", R"("a")", false},
      {R"({"enum": [1]})", "1.0", true},
      {R"({"enum": [1]})", "2", false},
      {R"({"enum": [{"a": [1, 2]}]})", R"({"a": [1.0, 2e0]})", true},
      {R"({"enum": ["a", 1]})", R"("a")", true},
      {R"({"enum": ["a", 1]})", "true", false},
      {R"({"enum": ["a", 1]})", "1.0", true},
      {R"({"enum": ["a", 1]})", "1.5", false},
      {R"({"enum": ["a", "b"]})", "1", false},
      {R"({"enum": ["a", "b"]})", R"("b")", true},
      {R"({"enum": ["ab", "b"]})", R"("a")", false},
      {R"({"enum": [null, false]})", "0", false},
      {R"({"enum": [null, false]})", "false", true},
      {R"({"enum": ["a","b","c","d","e","f","g","h","i","j","k"]})", "1", false},
      {R"({"enum": ["a","b","c","d","e","f","g","h","i","j","k"]})", R"("k")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " with " + c.instance);
    auto v = compile_ok(c.schema);
    EXPECT_EQ(is_valid(v, c.instance), c.valid);
    EXPECT_EQ(first_error(v, c.instance), c.valid ? "none" : "enum  /enum");
    // Starts as the opposite of the expected verdict, so the last check fails if trace_events
    // leaves it unwritten.
    bool traced = !c.valid;
    // Comparing whole vectors makes a missing or an extra event fail, not just a wrong outcome
    // letter.
    EXPECT_EQ(trace_events(v, c.instance, &traced),
              (std::vector<Event>{{"", "/enum", c.valid ? 'S' : 'V'}}));
    EXPECT_EQ(traced, c.valid);
  }
}

TEST(Enum, ValueThatIsNotAnArrayIsATypeCompileError) {
  BoxedError e = compile_error(R"({"enum": {"a": 1}})");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::Type);
  EXPECT_EQ(e->schema_path().text(), "/enum");
  // The error arises while compiling, before there is an instance, so only the schema path points
  // anywhere.
  EXPECT_TRUE(e->instance_path().is_root());
}

}  // namespace
}  // namespace quorvela::tessaly
