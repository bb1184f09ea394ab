// additionalItems beside an items array, and the forms of items it leaves alone.
#include <gtest/gtest.h>

#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// The array form of `items` covers as many elements as it has schemas, here two, and `false`
// forbids any further one. An event holds the instance path, the schema path and an outcome
// letter.
TEST(AdditionalItems, FalseBesideAnItemsArray) {
  auto v = compile_ok(R"({"items": [{}, {}], "additionalItems": false})");
  EXPECT_EQ(trace_events(v, "[1, 2]").back(), (Event{"", "/additionalItems", 'S'}));
  bool valid = true;
  // Starting `valid` at true shows that the trace itself sets it to false for the third element.
  EXPECT_EQ(trace_events(v, "[1, 2, 3]", &valid).back(), (Event{"", "/additionalItems", 'V'}));
  EXPECT_FALSE(valid);
  json::Value instance = parse("[1, 2, 3]");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::AdditionalItems);
  // The limit is the length of the `items` array, not the length of the instance, which is 3.
  EXPECT_EQ(e->kind().limit(), 2u);
  // A string is outside the keyword's reach: the outcome is 'N' and the instance stays valid.
  EXPECT_EQ(trace_events(v, R"("a")").back(), (Event{"", "/additionalItems", 'N'}));
  EXPECT_TRUE(is_valid(v, R"("a")"));
}

TEST(AdditionalItems, SchemaAppliesFromIndexN) {
  auto v = compile_ok(R"({"items": [{}], "additionalItems": {"type": "string"}})");
  auto events = trace_events(v, R"([0, "a", 1])");
  // Only the last three events matter here, which leaves out whatever `items` reports for index 0.
  // The subtraction needs at least three events.
  std::vector<Event> tail(events.end() - 3, events.end());
  EXPECT_EQ(tail, (std::vector<Event>{{"/1", "/additionalItems/type", 'S'},
                                      {"/2", "/additionalItems/type", 'V'},
                                      {"", "/additionalItems", 'V'}}));
  EXPECT_EQ(all_errors(v, R"([0, "a", 1])"),
            (std::vector<std::string>{"type /2 /additionalItems/type"}));
}

TEST(AdditionalItems, NothingIsBuiltBesideOtherItemsForms) {
  // items as one schema, as true or as false, or absent: additionalItems adds no check and no
  // event; `items: false` keeps non-arrays and the empty array valid.
  for (const char* schema : {R"({"items": {}, "additionalItems": false})",
                             R"({"items": true, "additionalItems": false})",
                             R"({"items": false, "additionalItems": {}})",
                             R"({"additionalItems": false})",
                             R"({"items": [{}], "additionalItems": true})"}) {
    auto v = compile_ok(schema);
    // A plain `false` would reject this three-element array if it were applied, so a wrongly built
    // check would show up here.
    for (const Event& e : trace_events(v, "[1, 2, 3]")) {
      EXPECT_NE(e.location, "/additionalItems") << schema;
    }
  }
  auto items_false = compile_ok(R"({"items": false, "additionalItems": {}})");
  EXPECT_TRUE(is_valid(items_false, R"("a")"));
  EXPECT_TRUE(is_valid(items_false, "[]"));
  EXPECT_FALSE(is_valid(items_false, "[1]"));
}

TEST(FalseSchema, AsAPropertySubschema) {
  // The failing member gets one event at its own path and none deeper. The empty additional schema
  // ends as 'N' because the only member is declared.
  auto v = compile_ok(R"({"properties": {"a": false}, "additionalProperties": {}})");
  bool valid = true;
  EXPECT_EQ(trace_events(v, R"({"a": 1})", &valid),
            (std::vector<Event>{{"/a", "/properties/a", 'V'},
                                {"", "/properties", 'V'},
                                {"", "/additionalProperties", 'N'}}));
  EXPECT_FALSE(valid);
}

}  // namespace
}  // namespace quorvela::tessaly
