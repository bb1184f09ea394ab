// `required` beside the object applicators that can check its names themselves: the names are
// checked exactly when the validation vocabulary is on, whichever keyword ends up checking them.
#include <gtest/gtest.h>

#include <string>

#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_ok;

// A 2020-12 schema under a meta-schema that turns on core and the listed vocabularies.
std::string with_vocabularies(bool applicator, bool validation, std::string_view keywords) {
  std::string vocabularies = R"("https://json-schema.org/draft/2020-12/vocab/core": true)";
  if (applicator) {
    vocabularies += R"(, "https://json-schema.org/draft/2020-12/vocab/applicator": true)";
  }
  if (validation) {
    vocabularies += R"(, "https://json-schema.org/draft/2020-12/vocab/validation": true)";
  }
  return R"({"$schema": "http://example.com/meta",
             "$defs": {"meta": {"$id": "http://example.com/meta",
                                "$schema": "https://json-schema.org/draft/2020-12/schema",
                                "$vocabulary": {)" +
         vocabularies + "}}}, " + std::string(keywords) + "}";
}

bool is_valid(const CompiledValidator& v, std::string_view instance) {
  json::Value value = testing::parse(instance);
  TraceContext context;
  return v.root.is_valid(value, context);
}

TEST(RequiredUnderVocabularies, NamesAreCheckedExactlyWhenValidationIsOn) {
  const char* forms[] = {
      // One name: folded into additionalProperties false with properties.
      R"("properties": {"a": {}}, "additionalProperties": false, "required": ["b"])",
      // Two names: folded into properties.
      R"("properties": {"a": {}}, "required": ["a", "b"])",
  };
  for (const char* keywords : forms) {
    for (bool applicator : {false, true}) {
      for (bool validation : {false, true}) {
        SCOPED_TRACE(std::string(keywords) + (applicator ? " applicator" : "") +
                     (validation ? " validation" : ""));
        CompiledValidator v = compile_ok(with_vocabularies(applicator, validation, keywords));
        EXPECT_EQ(is_valid(v, "{}"), !validation);
        // "b" is an additional property wherever additionalProperties applies.
        const bool closed =
            std::string_view(keywords).find("additionalProperties") != std::string_view::npos;
        EXPECT_EQ(is_valid(v, R"({"a": 1, "b": 1})"), !(applicator && closed));
      }
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
