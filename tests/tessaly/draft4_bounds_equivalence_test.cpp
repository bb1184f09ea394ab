// Draft 4's strict bounds ("maximum" with "exclusiveMaximum": true) decide exactly as the numeric
// exclusiveMaximum / exclusiveMinimum of the later drafts, for every form a limit can take.
#include <gtest/gtest.h>

#include <string>

#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_ok;
using testing::with_draft;

// A fresh TraceContext for each call keeps anything one validation leaves there from reaching the
// next, so the two compiled validators are compared on equal terms.
bool is_valid(const CompiledValidator& v, const json::Value& instance) {
  TraceContext context;
  return v.root.is_valid(instance, context);
}

TEST(Draft4StrictBounds, DecideAsTheLaterExclusiveKeywords) {
  // Limits stay JSON text so they reach the schema exactly as spelled: 18446744073709551616 is one
  // past the unsigned 64-bit range, and as doubles 1e400 would overflow and -1e-400 would round to
  // zero.
  const char* limits[] = {"0",    "-0",   "5",     "-5",    "18446744073709551615",
                          "18446744073709551616", "-9223372036854775808",
                          "1.5",  "-1.5", "1e3",   "1e400", "-1e-400", "1.0"};
  // Values sit on and either side of the limits, such as 1.49, 1.5 and 1.51. A double would round
  // 0.99999999999999999999 to 1, yet it lies strictly below the limit 1.0.
  const char* instances[] = {"0",    "-0",   "4",    "5",     "6",    "-5",   "-6",
                             "1.49", "1.5",  "1.51", "999.9", "1000", "1e3",  "1000.0001",
                             "18446744073709551615",   "18446744073709551616",
                             "18446744073709551617",   "-9223372036854775809",
                             "1e400", "1e401", "-1e-400", "-1e-401", "1e-400", "1.0",
                             "0.99999999999999999999"};
  for (const char* limit : limits) {
    for (bool maximum : {false, true}) {
      const std::string bound = maximum ? "maximum" : "minimum";
      const std::string exclusive = maximum ? "exclusiveMaximum" : "exclusiveMinimum";
      CompiledValidator draft4 = compile_ok(
          "{\"" + bound + "\": " + limit + ", \"" + exclusive + "\": true}",
          with_draft(referencing::Draft::Draft4));
      CompiledValidator later = compile_ok("{\"" + exclusive + "\": " + limit + "}",
                                           with_draft(referencing::Draft::Draft6));
      for (const char* text : instances) {
        SCOPED_TRACE(std::string(exclusive) + " " + limit + " against " + text);
        json::Value instance = testing::parse(text);
        // Only agreement is checked, with no expected verdict, so an error shared by both drafts
        // would pass here.
        EXPECT_EQ(is_valid(draft4, instance), is_valid(later, instance));
      }
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
