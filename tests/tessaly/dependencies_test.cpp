// dependencies: triggering by member name, name lists and subschemas, events and error order.
#include <gtest/gtest.h>

#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// One schema covers both forms of dependency: "a" holds a name list, while "c" and "d" hold
// subschemas. An instance can therefore trigger one, two or none of them.
constexpr const char* kSchema =
    R"({"dependencies": {"a": ["b"], "c": {"minProperties": 3}, "d": {"required": ["e"]}}})";

TEST(Dependencies, NotConcernedInstancesGiveOneNotApplicableEvent) {
  auto v = compile_ok(kSchema);
  // The string "a" equals a trigger name but is not an object, so it triggers nothing, just like
  // an object without a, c or d.
  for (const char* instance : {R"("a")", "{}", R"({"x": 1})"}) {
    // Starts as the opposite of the expected verdict, so the check below fails if trace_events
    // leaves it unset.
    bool valid = false;
    EXPECT_EQ(trace_events(v, instance, &valid),
              (std::vector<Event>{{"", "/dependencies", 'N'}}))
        << instance;
    EXPECT_TRUE(valid);
    EXPECT_TRUE(is_valid(v, instance));
  }
}

TEST(Dependencies, NameListReportsOnlyItsRequiredEvents) {
  auto v = compile_ok(kSchema);
  bool valid = true;
  // Events run from the innermost location outwards. The 0 is the index of the missing "b" in the
  // list, and the untriggered "c" and "d" leave no event.
  EXPECT_EQ(trace_events(v, R"({"a": 1})", &valid),
            (std::vector<Event>{{"", "/dependencies/a/0", 'V'},
                                {"", "/dependencies/a", 'V'},
                                {"", "/dependencies", 'V'}}));
  EXPECT_FALSE(valid);
  // The error names the dependency, without the list index that the trace has.
  EXPECT_EQ(first_error(v, R"({"a": 1})"), "required  /dependencies/a");
}

TEST(Dependencies, SubschemaAppliesToTheWholeObject) {
  auto v = compile_ok(kSchema);
  // minProperties counts the members of the object holding "c", here 1 of 3, and is not applied to
  // the value of "c".
  EXPECT_EQ(trace_events(v, R"({"c": 1})"),
            (std::vector<Event>{{"", "/dependencies/c/minProperties", 'V'},
                                {"", "/dependencies/c", 'V'},
                                {"", "/dependencies", 'V'}}));
  // "c" itself counts towards the three.
  EXPECT_TRUE(is_valid(v, R"({"c": 1, "x": 2, "y": 3})"));
}

TEST(Dependencies, EveryTriggeredDependencyIsTracedAndReported) {
  auto v = compile_ok(kSchema);
  bool valid = true;
  // The failure of "a" does not stop "d" from being evaluated.
  EXPECT_EQ(trace_events(v, R"({"a": 1, "d": 2})", &valid),
            (std::vector<Event>{{"", "/dependencies/a/0", 'V'},
                                {"", "/dependencies/a", 'V'},
                                {"", "/dependencies/d/required/0", 'V'},
                                {"", "/dependencies/d/required", 'V'},
                                {"", "/dependencies/d", 'V'},
                                {"", "/dependencies", 'V'}}));
  EXPECT_FALSE(valid);
  EXPECT_EQ(all_errors(v, R"({"a": 1, "d": 2})"),
            (std::vector<std::string>{"required  /dependencies/a",
                                      "required  /dependencies/d/required"}));
  EXPECT_EQ(first_error(v, R"({"a": 1, "d": 2})"), "required  /dependencies/a");
}

TEST(Dependencies, CompileErrors) {
  EXPECT_NE(compile_error(R"({"dependencies": []})"), nullptr);
  // A name list may not hold a number.
  EXPECT_NE(compile_error(R"({"dependencies": {"a": [1]}})"), nullptr);
}

}  // namespace
}  // namespace quorvela::tessaly
