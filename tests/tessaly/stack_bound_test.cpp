// The thread's stack never decides a verdict: every operation answers the same in every thread, a
// call whose reference runs nest deeper than the bound gives the depth answer from every
// operation alike, whatever the keywords above the overrun made of it; and freeing or writing
// what a call made never recurses by the length of a reference chain or the depth of a value.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stack.h"
#include "object_keywords_util.h"
#include "support/on_thread.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

constexpr std::size_t kKiB = 1024;

// Runs `body` on a thread with `stack` bytes of stack.
void on_thread(std::size_t stack, const std::function<void()>& body) {
  quorvela::testing::on_thread(stack, body);
}

// Runs one case in a child process, so that an overflow fails the case `label` names instead of
// ending the test program.
void in_child(const std::string& label, const std::function<void()>& body) {
  quorvela::testing::expect_in_child(label, body);
}

std::string thread_name(std::size_t stack) {
  return stack == 0 ? "this thread" : "a " + std::to_string(stack / kKiB) + " KiB thread";
}

// `depth` arrays, one inside the other, around the number 1 or (without `one`) nothing; built
// directly, since the reader's own nesting bound is not what these tests are about.
json::Value nested_arrays(std::size_t depth, bool one) {
  json::Builder b;
  json::ValueRef v = one ? b.number(1) : b.array({});
  for (std::size_t i = one ? 0 : 1; i < depth; ++i) v = b.array({v});
  return b.finish(v);
}

constexpr std::string_view kMessage = "Maximum reference depth exceeded";

// What the five operations answered: their verdicts (is_valid, validate, iter_errors, trace,
// evaluate) and whether each operation that lists errors gave the overrun error and nothing else.
struct Answers {
  std::vector<bool> verdicts;
  bool validate_overrun = false;
  bool iter_errors_overrun = false;
  bool evaluate_overrun = false;
  bool trace_overran = false;
};

Answers answers_of(const CompiledValidator& v, const json::Value& instance) {
  Answers a;
  BoxedError error = v.validate(instance);
  ErrorList errors = v.iter_errors(instance);
  EvaluationResult result = v.evaluate(instance);
  const bool traced = v.trace(instance, [](const TraceEvent&) {}, &a.trace_overran);
  a.verdicts = {v.is_valid(instance), error == nullptr, errors.empty(), traced, result.valid};
  a.validate_overrun = error != nullptr && error->message() == kMessage;
  a.iter_errors_overrun = errors.size() == 1 && errors[0]->message() == kMessage;
  a.evaluate_overrun = result.errors.size() == 1 && result.errors[0].message == kMessage &&
                       result.children.empty();
  return a;
}

// T: anyOf [integer, array of T]: one reference run per level of the value.
constexpr std::string_view kNested = R"({"$ref": "#/$defs/T", "$defs": {"T":
    {"anyOf": [{"type": "integer"}, {"type": "array", "items": {"$ref": "#/$defs/T"}}]}}})";

// Thread sizes from the smallest a Python thread is commonly given to a main thread's (0: this
// thread).
const std::vector<std::size_t> kThreadSizes = {0, 64 * kKiB, 128 * kKiB, 256 * kKiB, 1024 * kKiB,
                                               8192 * kKiB};

Answers answers_on(std::size_t stack, const CompiledValidator& v, const json::Value& instance) {
  Answers a;
  if (stack == 0) {
    a = answers_of(v, instance);
  } else {
    quorvela::testing::on_thread(stack, [&] { a = answers_of(v, instance); });
  }
  return a;
}

// {"allOf": [...]} `depth` deep over {"type": "integer"}, built directly.
json::Value nested_all_of(std::size_t depth) {
  json::Builder b;
  json::ValueRef v = b.object({{"type", b.string("integer")}});
  for (std::size_t i = 0; i < depth; ++i) v = b.object({{"allOf", b.array({v})}});
  return b.finish(v);
}

// What compiling `schema` and checking 1 and "x" against it answers: the five operations' verdicts
// on each, or the compile error's message.
std::string outcome_of(const json::Value& schema) {
  auto r = compile_document(draft_2020(), schema);
  if (!r.ok()) return r.error()->message();
  const CompiledValidator v = std::move(r).value();
  std::string out;
  for (const json::Value& value : {parse("1"), parse("\"x\"")}) {
    for (bool verdict : answers_of(v, value).verdicts) out += verdict ? '1' : '0';
    out += ' ';
  }
  return out;
}

// Schemas nested inline (no reference between the levels), compiled and run in small threads:
// the crawl of the document's resources, compiling and the five operations give the main
// thread's answer (the compiler's nesting bound past 512 levels) and never overflow.
TEST(StackBound, DeepInlineSchemasAnswerTheSameInEveryThread) {
  struct Case {
    std::size_t depth;
    std::size_t stack;
  };
  for (const Case& c : std::vector<Case>{{127, 128 * kKiB}, {500, 128 * kKiB},
                                         {2000, 256 * kKiB}, {2000, 64 * kKiB}}) {
    in_child(std::to_string(c.depth) + " levels in " + std::to_string(c.stack / kKiB) + " KiB",
             [&] {
               const json::Value schema = nested_all_of(c.depth);
               const std::string in_main = outcome_of(schema);
               EXPECT_EQ(in_main, c.depth < 512 ? "11111 00000 "
                                                : "Schema nesting is deeper than 512 levels");
               std::string in_thread;
               on_thread(c.stack, [&] { in_thread = outcome_of(schema); });
               EXPECT_EQ(in_thread, in_main);
             });
  }
}

// Only the nesting decides: a value nested 100 deep through one reference per level is accepted
// by every operation in every thread, however small its stack, and one nested deeper than the
// bound on nested runs gives the depth answer from every operation in every thread.
TEST(StackBound, FiveOperationsAgreeInEveryThreadSize) {
  const CompiledValidator v = compile_ok(kNested, draft_2020());
  const json::Value deep = nested_arrays(100, true);
  const json::Value deeper = nested_arrays(TraceContext::kMaxReferenceDepth + 10, true);
  for (std::size_t stack : kThreadSizes) {
    in_child(thread_name(stack), [&] {
      Answers a = answers_on(stack, v, deep);
      EXPECT_EQ(a.verdicts, std::vector<bool>(5, true));
      EXPECT_FALSE(a.validate_overrun || a.iter_errors_overrun || a.evaluate_overrun ||
                   a.trace_overran);
      a = answers_on(stack, v, deeper);
      EXPECT_EQ(a.verdicts, std::vector<bool>(5, false));
      EXPECT_TRUE(a.validate_overrun);
      EXPECT_TRUE(a.iter_errors_overrun);
      EXPECT_TRUE(a.evaluate_overrun);
      EXPECT_TRUE(a.trace_overran);
    });
  }
}

// A refusal made by the depth bound is no verdict about the value: read under a not, as a
// oneOf's or anyOf's failed branch, or as an if's condition, it would turn into an accept. The
// call's answer stays the depth answer.
TEST(StackBound, AnOverrunIsTheCallsAnswerWhateverReadsIt) {
  const std::vector<std::string> wrappers = {
      R"({"not": {"$ref": "#/$defs/T"}})",
      R"({"oneOf": [{"$ref": "#/$defs/T"}, {"type": "array"}]})",
      R"({"anyOf": [{"$ref": "#/$defs/T"}, {"type": "array"}]})",
      R"({"if": {"$ref": "#/$defs/T"}, "then": false})",
  };
  const json::Value instance = nested_arrays(TraceContext::kMaxReferenceDepth + 10, true);
  for (const std::string& wrapper : wrappers) {
    SCOPED_TRACE(wrapper);
    const std::string schema = wrapper.substr(0, wrapper.size() - 1) +
                               R"(, "$defs": {"T": {"anyOf": [{"type": "integer"},
        {"type": "array", "items": {"$ref": "#/$defs/T"}}]}}})";
    const CompiledValidator v = compile_ok(schema, draft_2020());
    for (std::size_t stack : {std::size_t{0}, 128 * kKiB}) {
      in_child(wrapper + " in " + thread_name(stack), [&] {
        const Answers a = answers_on(stack, v, instance);
        EXPECT_EQ(a.verdicts, std::vector<bool>(5, false));
        EXPECT_TRUE(a.validate_overrun);
        EXPECT_TRUE(a.iter_errors_overrun);
        EXPECT_TRUE(a.evaluate_overrun);
      });
    }
  }
}

// Past the bound a call costs what reaching the bound costs: once a run overran, every later run
// refuses at once, whatever its depth, instead of the levels above walking their branches again
// for errors and output that the depth answer replaces (each level's errors as long as its
// path, so that the work grew with the square of the bound).
TEST(StackBound, ARefusalCostsWhatReachingTheBoundCosts) {
  const CompiledValidator v = compile_ok(kNested, draft_2020());
  const json::Value instance = nested_arrays(TraceContext::kMaxReferenceDepth + 10, true);
  const char* const operations[] = {"is_valid", "validate", "iter_errors", "trace", "evaluate"};
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(operations[op]);
    TraceContext context;
    const InstancePath root;
    switch (op) {
      case 0: v.root.is_valid(instance, context); break;
      case 1: v.root.validate(instance, root, nullptr, context); break;
      case 2: v.root.iter_errors(instance, root, nullptr, context).collect(); break;
      case 3: v.root.trace(instance, root, [](const TraceEvent&) {}, context); break;
      default: v.root.evaluate(instance, root, nullptr, context); break;
    }
    EXPECT_TRUE(context.overran());
    EXPECT_LE(context.runs, TraceContext::kMaxReferenceDepth);
  }
}

// Freeing a chain of nodes as long as the document has definitions, in the main thread and in a
// thread of 1 MiB, does not recurse by its length (each overflowed its stack).
TEST(StackBound, AChainOfReferencesIsFreedWithoutRecursion) {
  struct Case {
    int length;
    std::size_t stack;  // 0: the main thread
  };
  for (const Case& c : std::vector<Case>{{60'000, 0}, {6'000, 1024 * kKiB}}) {
    in_child(std::to_string(c.length) + " nodes in " + thread_name(c.stack), [&] {
      std::optional<CompiledValidator> v(
          compile_ok(reference_chain_schema(c.length), draft_2020()));
      ASSERT_TRUE(v->is_valid(parse("1")));
      if (c.stack == 0) {
        v.reset();
      } else {
        on_thread(c.stack, [&] { v.reset(); });
      }
      EXPECT_FALSE(v.has_value());
    });
  }
}

// d_i: oneOf [{$ref: d_(i+1), `keyword`: {}}, `other`], around a ring of n. The keyword's tree in
// each member holds the next member's through the branch and its reference: the trees nest two
// levels a member, as deep as the nodes they are built beside.
json::Value unevaluated_ring(int n, std::string_view keyword, std::string_view other) {
  return parse(unevaluated_ring_schema(n, keyword, other));
}

// The largest such ring the compiler accepts: one member more nests past its 512 levels.
constexpr int kLargestRing = 255;

// `depth` levels each applying the next in place through one applicator (`wrap`), inside an
// allOf beside `keyword` at the root, which alone builds a tree: the root's tree holds every
// level's through that applicator alone. Built directly, past the reader's nesting bound.
using Wrap = json::ValueRef (*)(json::Builder&, json::ValueRef);
json::Value unevaluated_nest(std::string_view keyword, Wrap wrap, int depth) {
  json::Builder b;
  json::ValueRef v = b.object({});
  for (int i = 0; i < depth; ++i) v = wrap(b, v);
  return b.finish(b.object({{keyword, b.object({})}, {"allOf", b.array({v})}}));
}

// The deepest such nest the compiler accepts.
constexpr int kLargestNest = 510;

// The five operations' verdicts on `instance` under `schema` compiled, then freed, here; or the
// compile error's message.
std::string verdicts_of(const json::Value& schema, const json::Value& instance) {
  auto r = compile_document(draft_2020(), schema);
  if (!r.ok()) return r.error()->message();
  std::optional<CompiledValidator> v(std::move(r).value());
  std::string out;
  for (bool verdict : answers_of(*v, instance).verdicts) out += verdict ? '1' : '0';
  v.reset();
  return out;
}

// `schema` compiled, run on `instance` and freed in a thread of 32 KiB (in an optimised build; the
// sanitizers' frames take more) answers as in this thread, the five operations alike; `deeper`,
// one level more, does not compile.
void expect_freed_in_a_small_thread(const std::string& label, const json::Value& schema,
                                    const json::Value& deeper, const json::Value& instance) {
  SCOPED_TRACE(label);
  EXPECT_EQ(verdicts_of(deeper, instance), "Schema nesting is deeper than 512 levels");
  const std::string here = verdicts_of(schema, instance);
  ASSERT_TRUE(here == "11111" || here == "00000") << here;
  in_child(label + " in a 32 KiB thread", [&] {
    std::string in_thread;
    on_thread(32 * kKiB * base::kStackFrameScale,
              [&] { in_thread = verdicts_of(schema, instance); });
    EXPECT_EQ(in_thread, here);
  });
}

// The trees the unevaluated keywords build nest as deep as the compiler allows, through
// references and through each applicator: freeing them took a few frames a level (60 KiB for the
// ring of properties, 63 KiB for the nest of ifs), past the end of a 32 KiB thread.
TEST(StackBound, TheTreesOfUnevaluatedKeywordsAreFreedWithoutRecursion) {
  struct Kind {
    std::string_view keyword;
    std::string_view other;  // the ring's other branch
    std::string_view instance;
  };
  const Kind kinds[] = {{"unevaluatedProperties", R"({"required": ["a"]})", R"({"a": 1})"},
                        {"unevaluatedItems", R"({"minItems": 2})", "[1, 2]"}};
  for (const Kind& k : kinds) {
    expect_freed_in_a_small_thread(std::string(k.keyword) + " ring",
                                   unevaluated_ring(kLargestRing, k.keyword, k.other),
                                   unevaluated_ring(kLargestRing + 1, k.keyword, k.other),
                                   parse(k.instance));
  }
  struct Nest {
    std::string_view name;
    Wrap wrap;
  };
  const Nest nests[] = {
      {"allOf",
       [](json::Builder& b, json::ValueRef v) { return b.object({{"allOf", b.array({v})}}); }},
      {"anyOf",
       [](json::Builder& b, json::ValueRef v) { return b.object({{"anyOf", b.array({v})}}); }},
      {"oneOf",
       [](json::Builder& b, json::ValueRef v) { return b.object({{"oneOf", b.array({v})}}); }},
      {"if", [](json::Builder& b, json::ValueRef v) { return b.object({{"if", v}}); }},
      {"then",
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"if", b.boolean(true)}, {"then", v}});
       }},
      {"else",
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"if", b.boolean(false)}, {"else", v}});
       }},
      {"dependentSchemas",
       [](json::Builder& b, json::ValueRef v) {
         return b.object({{"dependentSchemas", b.object({{"a", v}})}});
       }},
  };
  for (const Kind& k : kinds) {
    for (const Nest& n : nests) {
      // Items have no dependent schemas.
      if (k.keyword == "unevaluatedItems" && n.name == "dependentSchemas") continue;
      expect_freed_in_a_small_thread(
          std::string(k.keyword) + " beside a nest of " + std::string(n.name),
          unevaluated_nest(k.keyword, n.wrap, kLargestNest),
          unevaluated_nest(k.keyword, n.wrap, kLargestNest + 1), parse(k.instance));
    }
  }
}

// Documents that keep one another alive, evaluation output and the errors of combinators nest as
// deep as what built them: each frees a chain of 100,000 in a thread of 256 KiB.
TEST(StackBound, OtherOwnerChainsAreFreedWithoutRecursion) {
  constexpr int kLength = 100'000;
  std::optional<json::Value> documents;
  {
    json::Builder first;
    json::Value last = first.finish(first.null());
    for (int i = 0; i < kLength; ++i) {
      json::Builder next;
      last = next.finish(next.adopt(last));
    }
    documents = std::move(last);
  }
  std::optional<EvaluationNode> output(std::in_place);
  EvaluationNode* leaf = &*output;
  for (int i = 0; i < kLength; ++i) leaf = &leaf->children.emplace_back();
  std::optional<BoxedError> error(
      ValidationError::create(ValidationErrorKind::false_schema(), json::ValueRef(),
                              Location::root(), Location::root()));
  for (int i = 0; i < kLength; ++i) {
    ErrorContext branches(1);
    branches[0].push_back(std::move(*error));
    *error = ValidationError::create(ValidationErrorKind::any_of(std::move(branches)),
                                     json::ValueRef(), Location::root(), Location::root());
  }
  on_thread(256 * kKiB, [&] {
    documents.reset();
    output.reset();
    error.reset();
  });
  EXPECT_FALSE(documents || output || error);
}

// Output about a value nested 20,000 deep (where a reader was told to allow it), in a thread of
// 256 KiB: the error's message writes the value without recursing by its depth.
TEST(StackBound, OutputAboutADeepValueIsWritten) {
  const CompiledValidator v = compile_ok(R"({"type": "object"})", draft_2020());
  const json::Value instance = nested_arrays(20'000, false);
  const std::string text = std::string(20'000, '[') + std::string(20'000, ']');
  std::string message;
  std::vector<ErrorDescription> evaluated;
  on_thread(256 * kKiB, [&] {
    if (BoxedError error = v.validate(instance)) message = error->message();
    const EvaluationResult result = v.evaluate(instance);
    if (!result.children.empty()) evaluated = result.children[0].errors;
  });
  EXPECT_EQ(message, text + " is not of type \"object\"");
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_EQ(evaluated[0].message, message);
}

}  // namespace
}  // namespace quorvela::tessaly
