// References compiled in place and the keyword order of a node, seen through whole schemas.
#include <gtest/gtest.h>

#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

TEST(ResolvedReference, TargetEventsThenTheReferenceThenThePointer) {
  auto v = compile_ok(R"({"properties": {"x": {"$ref": "#/definitions/a"}},
                          "definitions": {"a": {"type": "string", "minimum": 3}}})");
  // Starts as true so that the later check for false needs the trace to have written the verdict.
  bool valid = true;
  // 5 is not a string but is at least 3, so the target gives V and then S: a violated keyword does
  // not end the trace of those after it. The single V is enough to make the reference and
  // everything above it V.
  EXPECT_EQ(trace_events(v, R"({"x": 5})", &valid),
            (std::vector<Event>{{"/x", "/definitions/a/type", 'V'},
                                {"/x", "/definitions/a/minimum", 'S'},
                                {"/x", "/properties/x/$ref", 'V'},
                                {"/x", "/definitions/a", 'V'},
                                {"/x", "/properties/x", 'V'},
                                {"", "/properties", 'V'}}));
  EXPECT_FALSE(valid);
  // Unlike 5, the value 2 fails both keywords of the target, which gives two errors, type first
  // and minimum second.
  json::Value instance = parse(R"({"x": 2})");
  ErrorList errors = v.iter_errors(instance);
  // An assertion that ends the test, because the lines below read errors[1].
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1]->schema_path().text(), "/definitions/a/minimum");
  // The schema path says where the keyword stands, while the evaluation path follows the way taken
  // to it, with the "$ref" in place of /definitions/a.
  EXPECT_EQ(errors[1]->evaluation_path().text(), "/properties/x/$ref/minimum");
  EXPECT_EQ(errors[1]->instance_path().text(), "/x");
}

TEST(ResolvedReference, TrueTargetsAndWholeDocuments) {
  // The target has no keywords, so nothing reports from inside it, yet the reference and the
  // target's own location still do.
  auto to_true = compile_ok(R"({"$ref": "#/definitions/t", "definitions": {"t": {}}})");
  EXPECT_EQ(trace_events(to_true, "1"),
            (std::vector<Event>{{"", "/$ref", 'S'}, {"", "/definitions/t", 'S'}}));
  ValidatorOptions o2019;
  o2019.set_draft(referencing::Draft::Draft201909);
  // The recursion ends with the instance: 1 is not an object, so the root's type is V and its
  // properties N, with no event for a member a below it.
  auto to_root = compile_ok(R"({"properties": {"a": {"$ref": "#"}}, "type": "object"})", o2019);
  // The member's value reached the root through the reference: the root's own event for it.
  EXPECT_EQ(trace_events(to_root, R"({"a": 1})"),
            (std::vector<Event>{{"", "/type", 'S'},
                                {"/a", "/type", 'V'},
                                {"/a", "/properties", 'N'},
                                {"/a", "/properties/a/$ref", 'V'},
                                {"/a", "", 'V'},
                                {"/a", "/properties/a", 'V'},
                                {"", "/properties", 'V'}}));
}

TEST(KeywordOrder, RanksDecideTheOrderOfEventsAndErrors) {
  // The expected order, type, maxLength, pattern, is neither the order written here nor the
  // alphabetical one. "bb" passes type but is too long and does not start with a, so two failures
  // remain to be ordered.
  auto v = compile_ok(R"({"pattern": "^a", "type": "string", "maxLength": 1})");
  EXPECT_EQ(trace_events(v, R"("bb")"), (std::vector<Event>{{"", "/type", 'S'},
                                                            {"", "/maxLength", 'V'},
                                                            {"", "/pattern", 'V'}}));
  EXPECT_EQ(all_errors(v, R"("bb")"),
            (std::vector<std::string>{"maxLength  /maxLength", "pattern  /pattern"}));
  // Pattern is written first and fails too, but the first error follows the rank.
  EXPECT_EQ(first_error(v, R"("bb")"), "maxLength  /maxLength");

  // In 2019-09 a reference sits beside other keywords and is traced after them.
  ValidatorOptions o2019;
  // In drafts before 2019-09 the keywords beside a "$ref" are ignored, so enum and anyOf would
  // have no events to order.
  o2019.set_draft(referencing::Draft::Draft201909);
  auto with_ref = compile_ok(
      R"({"$ref": "#/$defs/s", "$defs": {"s": {"type": "string"}}, "anyOf": [true],
          "enum": ["a"]})",
      o2019);
  // The reference is written first and traced last, with its target's type just before it. The
  // true branch of anyOf adds no event of its own.
  EXPECT_EQ(trace_events(with_ref, R"("a")"), (std::vector<Event>{{"", "/enum", 'S'},
                                                                 {"", "/anyOf", 'S'},
                                                                 {"", "/$defs/s/type", 'S'},
                                                                 {"", "/$ref", 'S'},
                                                                 {"", "/$defs/s", 'S'}}));
}

}  // namespace
}  // namespace quorvela::tessaly
