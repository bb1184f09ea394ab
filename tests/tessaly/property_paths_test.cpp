// The instance paths of the events of object keywords. Coverage reads the traced value back from
// the instance at the path of every `enum` and `type` event, so the keywords inside a property's
// subschema must report at the member's path in every form of `properties`; the per-property
// event itself is looked up by location only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_ok;
using testing::Event;
using testing::trace_events;

TEST(PropertyEventPaths, SubschemaKeywordsReportAtTheMembersPath) {
  const char* schemas[] = {
      R"({"properties": {"a": {"enum": [1, 2]}, "b": {"type": "string"}}})",
      R"({"properties": {"a": {"enum": [1, 2]}, "b": {"type": "string"}},
          "additionalProperties": false})",
      R"({"properties": {"a": {"enum": [1, 2]}, "b": {"type": "string"}},
          "additionalProperties": {"type": "null"}})",
      R"({"properties": {"a": {"enum": [1, 2]}, "b": {"type": "string"}},
          "patternProperties": {"^x": true}, "additionalProperties": false})",
      R"({"properties": {"a": {"enum": [1, 2]}, "b": {"type": "string"}},
          "additionalProperties": false, "required": ["a"]})",
  };
  for (const char* schema : schemas) {
    SCOPED_TRACE(schema);
    CompiledValidator v = compile_ok(schema);
    std::vector<std::string> enum_paths;
    std::vector<std::string> type_paths;
    for (const Event& e : trace_events(v, R"({"a": 2, "b": "x"})")) {
      if (e.location == "/properties/a/enum") enum_paths.push_back(e.path);
      if (e.location == "/properties/b/type") type_paths.push_back(e.path);
    }
    EXPECT_EQ(enum_paths, std::vector<std::string>{"/a"});
    EXPECT_EQ(type_paths, std::vector<std::string>{"/b"});
  }
}

}  // namespace
}  // namespace quorvela::tessaly
