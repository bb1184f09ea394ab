// anyOf and allOf: every branch traced, branch and keyword events, the anyOf error's branch lists.
#include <gtest/gtest.h>

#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// Events are compared as a whole vector, so their order matters: a branch's keywords come first,
// then the branch itself, and the anyOf last.
TEST(AnyOf, EveryBranchIsTracedAndReported) {
  auto v = compile_ok(R"({"anyOf": [{"type": "integer"}, {"minimum": 2}]})");
  bool valid = false;
  EXPECT_EQ(trace_events(v, "3", &valid), (std::vector<Event>{{"", "/anyOf/0/type", 'S'},
                                                              {"", "/anyOf/0", 'S'},
                                                              {"", "/anyOf/1/minimum", 'S'},
                                                              {"", "/anyOf/1", 'S'},
                                                              {"", "/anyOf", 'S'}}));
  EXPECT_TRUE(valid);
  // 1 is an integer, so branch 0 already decides the anyOf. Branch 1 is traced all the same: 1 is
  // below the minimum of 2, giving V for that keyword and its branch, while the anyOf stays S.
  EXPECT_EQ(trace_events(v, "1", &valid), (std::vector<Event>{{"", "/anyOf/0/type", 'S'},
                                                              {"", "/anyOf/0", 'S'},
                                                              {"", "/anyOf/1/minimum", 'V'},
                                                              {"", "/anyOf/1", 'V'},
                                                              {"", "/anyOf", 'S'}}));
  EXPECT_TRUE(valid);
}

TEST(AnyOf, ErrorCarriesOneListPerBranch) {
  // 1.5 breaks both keywords of the first branch (not an integer, and below 5) and the single
  // keyword of the second, so the context should hold lists of two errors and one error, in branch
  // order.
  auto v = compile_ok(R"({"anyOf": [{"type": "integer", "minimum": 5}, {"type": "string"}]})");
  json::Value instance = parse("1.5");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::AnyOf);
  EXPECT_EQ(e->schema_path().text(), "/anyOf");
  const ErrorContext& branches = e->kind().context();
  // The size checks are ASSERTs because the lines after them index into the lists; a short list
  // must end the test before it is read out of range.
  ASSERT_EQ(branches.size(), 2u);
  ASSERT_EQ(branches[0].size(), 2u);
  EXPECT_EQ(branches[0][0]->schema_path().text(), "/anyOf/0/type");
  EXPECT_EQ(branches[0][1]->schema_path().text(), "/anyOf/0/minimum");
  ASSERT_EQ(branches[1].size(), 1u);
  EXPECT_EQ(branches[1][0]->schema_path().text(), "/anyOf/1/type");
  EXPECT_TRUE(branches[0][0]->owns_instance());
  EXPECT_EQ(e->message(),
            "1.5 is not valid under any of the schemas listed in the 'anyOf' keyword");
  // The listing holds the anyOf error alone. The three branch errors are reached only through its
  // context.
  EXPECT_EQ(all_errors(v, "1.5"), (std::vector<std::string>{"anyOf  /anyOf"}));
}

TEST(AnyOf, EmptyAndSingleForms) {
  // With no branch to accept the value, an empty anyOf refuses it, the opposite of the empty allOf
  // in the next test.
  auto empty = compile_ok(R"({"anyOf": []})");
  EXPECT_FALSE(is_valid(empty, "1"));
  json::Value one = parse("1");
  BoxedError e = empty.validate(one);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->kind().context().empty());
  bool valid = true;
  EXPECT_EQ(trace_events(empty, "1", &valid), (std::vector<Event>{{"", "/anyOf", 'V'}}));
  EXPECT_FALSE(valid);
  EvaluationResult evaluated = evaluate(empty, "1");
  // With no child node to carry a reason, the anyOf's own node has to hold the error. Where
  // failing branches exist, that node's error list is empty, as EvaluateKeepsTheBranchesThatDecide
  // checks.
  EXPECT_FALSE(evaluated.children.at(0).valid);
  EXPECT_TRUE(evaluated.children.at(0).children.empty());
  ASSERT_EQ(evaluated.children.at(0).errors.size(), 1u);
  EXPECT_EQ(evaluated.children.at(0).errors[0].keyword, "anyOf");

  // A lone branch gets no event of its own: the trace goes from /anyOf/0/type straight to /anyOf,
  // without /anyOf/0. The error is still the anyOf's, not the type's.
  auto single = compile_ok(R"({"anyOf": [{"type": "string"}]})");
  EXPECT_EQ(trace_events(single, "1"),
            (std::vector<Event>{{"", "/anyOf/0/type", 'V'}, {"", "/anyOf", 'V'}}));
  EXPECT_EQ(first_error(single, "1"), "anyOf  /anyOf");
}

TEST(AllOf, EmptySingleAndFalseBranch) {
  auto empty = compile_ok(R"({"allOf": []})");
  EXPECT_TRUE(is_valid(empty, "1"));
  EXPECT_EQ(trace_events(empty, "1"), (std::vector<Event>{{"", "/allOf", 'S'}}));

  // Here a lone branch works the other way round from anyOf: the branch /allOf/0 has an event and
  // /allOf has none, and the error listed is the branch's own type error.
  auto single = compile_ok(R"({"allOf": [{"type": "string"}]})");
  EXPECT_EQ(trace_events(single, "1"),
            (std::vector<Event>{{"", "/allOf/0/type", 'V'}, {"", "/allOf/0", 'V'}}));
  EXPECT_EQ(all_errors(single, "1"), (std::vector<std::string>{"type  /allOf/0/type"}));

  // A false branch has no keyword to trace, so its V sits at /allOf/1 itself. The value 1 meets
  // the minimum of 0, which leaves false as the sole reason for the refusal.
  auto with_false = compile_ok(R"({"allOf": [{"minimum": 0}, false]})");
  bool valid = true;
  EXPECT_EQ(trace_events(with_false, "1", &valid),
            (std::vector<Event>{{"", "/allOf/0/minimum", 'S'},
                                {"", "/allOf/0", 'S'},
                                {"", "/allOf/1", 'V'},
                                {"", "/allOf", 'V'}}));
  EXPECT_FALSE(valid);
  // -1 fails both branches. allOf adds no error of its own; the branches' errors are listed in
  // schema order.
  EXPECT_EQ(all_errors(with_false, "-1"),
            (std::vector<std::string>{"minimum  /allOf/0/minimum", "falseSchema  /allOf/1"}));
  EXPECT_EQ(first_error(with_false, "-1"), "minimum  /allOf/0/minimum");
}

TEST(AnyOfAllOf, EvaluateKeepsTheBranchesThatDecide) {
  auto any = compile_ok(R"({"anyOf": [{"type": "string"}, {"minimum": 2}, {"maximum": 0}]})");
  // The node is copied out because the result of evaluate is a temporary that ends with this
  // statement; a reference into it would dangle.
  const EvaluationNode valid = evaluate(any, "5").children.at(0);
  EXPECT_TRUE(valid.valid);
  ASSERT_EQ(valid.children.size(), 1u);
  // 5 is no string and exceeds the maximum of 0, so only the minimum branch is kept. It is child 0
  // here, but its location keeps its index in the schema, 1.
  EXPECT_EQ(valid.children[0].schema_location.text(), "/anyOf/1");
  // None valid: every branch is kept, and the keyword adds no error of its own.
  const EvaluationNode invalid = evaluate(any, "1").children.at(0);
  // 1 is no string, lies below 2 and above 0, so all three branches fail.
  EXPECT_FALSE(invalid.valid);
  EXPECT_TRUE(invalid.errors.empty());
  EXPECT_EQ(invalid.children.size(), 3u);

  auto all = compile_ok(R"({"allOf": [{"minimum": 2}, {"maximum": 3}]})");
  // 5 meets the minimum of 2 but exceeds the maximum of 3. Unlike a satisfied anyOf, allOf keeps
  // the passing branch beside the failing one.
  const EvaluationNode both = evaluate(all, "5").children.at(0);
  EXPECT_FALSE(both.valid);
  ASSERT_EQ(both.children.size(), 2u);
  EXPECT_TRUE(both.children[0].valid);
  EXPECT_FALSE(both.children[1].valid);
}

TEST(AnyOfAllOf, ValueThatIsNotAnArrayIsATypeCompileError) {
  for (const char* schema : {R"({"anyOf": {}})", R"({"allOf": 1})"}) {
    BoxedError e = compile_error(schema);
    ASSERT_NE(e, nullptr) << schema;
    EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::Type) << schema;
  }
}

}  // namespace
// What iter_errors lists beneath a keyword that fails: an applicator over members or items lists
// its own error alone (unevaluatedProperties, unevaluatedItems and contains name what failed in
// their message), and a oneOf lists every branch's errors, whichever way it failed.
TEST(FailureReasons, IterErrorsListsEachKeywordsOwnErrors) {
  // Each error as describe() gives it, the errors of its branches after it, each behind "> ".
  const auto listed = [](const CompiledValidator& v, std::string_view instance_text) {
    json::Value instance = parse(instance_text);
    std::vector<std::string> out;
    // A lambda cannot name itself, so it takes itself as a parameter to recurse, and the explicit
    // void return type lets that call compile.
    const auto add = [&](const auto& self, const ErrorList& errors, const std::string& indent)
        -> void {
      for (const BoxedError& e : errors) {
        out.push_back(indent + describe(*e));
        const auto code = e->kind().code();
        // Only the contexts of these kinds are opened, so an error of another kind takes one line.
        if (code == ValidationErrorKind::Code::AnyOf ||
            code == ValidationErrorKind::Code::OneOfNoneValid ||
            code == ValidationErrorKind::Code::OneOfSeveralValid) {
          // A branch that holds has an empty list and adds no line; the index in the schema path
          // shows which branch a line came from.
          for (const ErrorList& branch : e->kind().context()) self(self, branch, indent + "> ");
        }
      }
    };
    add(add, v.iter_errors(instance), "");
    return out;
  };
  struct Case {
    const char* schema;
    const char* instance;
    std::vector<std::string> errors;
  };
  // In the first case "m" is covered by properties and "b" is a string, so "a" and "c" both fail,
  // yet one error is expected. For contains, the location depends on the bounds present: ["a", 1]
  // has one match against a minimum of 2, reported at /contains when minContains stands alone and
  // at /contains/minContains when maxContains is there too.
  const Case cases[] = {
      {R"({"properties": {"m": true}, "unevaluatedProperties": {"type": "string"}})",
       R"({"m": 1, "a": 1, "b": "s", "c": null})",
       {"unevaluatedProperties  /unevaluatedProperties"}},
      {R"({"prefixItems": [true], "unevaluatedItems": {"type": "string"}})", R"([0, 1, "s"])",
       {"unevaluatedItems  /unevaluatedItems"}},
      {R"({"unevaluatedProperties": false})", R"({"a": 1})",
       {"unevaluatedProperties  /unevaluatedProperties"}},
      // Too few matches, or too many: the keyword's error at the bound it broke.
      {R"({"contains": {"type": "string"}})", "[1, 2]", {"contains  /contains"}},
      {R"({"contains": {"type": "string"}, "minContains": 2})", R"(["a", 1])",
       {"contains  /contains"}},
      {R"({"contains": {"type": "string"}, "minContains": 2, "maxContains": 3})", R"(["a", 1])",
       {"contains  /contains/minContains"}},
      {R"({"contains": {"type": "string"}, "maxContains": 1})", R"(["a", "b", 1])",
       {"contains  /contains"}},
      {R"({"contains": {"type": "string"}, "minContains": 0, "maxContains": 1})",
       R"(["a", "b", 1])", {"contains  /contains/maxContains"}},
      // Two branches hold: one list per branch, those that hold empty.
      {R"({"oneOf": [true, {"type": "integer"}, {"type": "string"}]})", "1",
       {"oneOf  /oneOf", "> type  /oneOf/2/type"}},
      // No branch holds: each branch's errors.
      {R"({"oneOf": [{"type": "string"}, {"type": "boolean"}]})", "1",
       {"oneOf  /oneOf", "> type  /oneOf/0/type", "> type  /oneOf/1/type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " on " + c.instance);
    const CompiledValidator v = compile_ok(c.schema, draft_2020());
    EXPECT_EQ(listed(v, c.instance), c.errors);
    // validate still gives the first error listed.
    json::Value instance = parse(c.instance);
    const BoxedError first = v.validate(instance);
    ASSERT_NE(first, nullptr);
    // The front entry is always a top-level error, since a keyword's own line is pushed before
    // those of its branches.
    EXPECT_EQ(describe(*first), c.errors.front());
  }
}

}  // namespace quorvela::tessaly
