// A patternProperties key that no engine compiles fails the compilation with one error, whichever
// keyword ends up compiling the patterns.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "trace_events.h"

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
    EXPECT_EQ(json::to_string(e->instance()), R"({"minimum":1})");
  }
}

}  // namespace
}  // namespace quorvela::tessaly
