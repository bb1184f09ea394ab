// Reference targets under dynamic scopes: a target is compiled once per answer its scope gives to
// the lookups it can make, never once per path that reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_events.h"
#include "tessaly/fan_out_documents.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/scope_reach.h"
#include "tessaly/compile_internal.h"

namespace quorvela::tessaly {
namespace {

using bench::DynamicLevels;
using bench::dynamic_levels_schema;
using referencing::Draft;
using testing::compile_ok;
using testing::parse;
using testing::trace_events;

// The nodes a compilation of `text` builds.
std::size_t compiled_nodes(const std::string& text) {
  const json::Value schema = parse(text);
  const ValidatorOptions options;
  const Draft draft = referencing::draft_of_schema(Draft::Draft202012, schema);
  const std::string base = root_base_uri_text(options, schema, draft);
  referencing::RegistryBuildInput input;
  EXPECT_TRUE(referencing::add_pending_resource(input, base, schema, draft).ok());
  auto registry = referencing::build_registry(std::move(input));
  EXPECT_TRUE(registry.ok());
  SharedCompileState shared;
  CompileContext context(
      options,
      referencing::RegistryResolver(*registry.value(),
                                    referencing::make_shared_uri(
                                        referencing::parse_absolute_uri(base).value())),
      referencing::find_vocabularies(*registry.value(), draft, schema), Location::root(),
      Location::root(), shared, draft, schema.document());
  NodeResult node = compile_subschema(context, schema, draft);
  EXPECT_TRUE(node.ok()) << node.error()->message();
  return shared.compiled_nodes;
}

std::vector<bool> verdicts_of(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  TraceContext context;
  InstancePath root;
  return {v.is_valid(instance), v.validate(instance) == nullptr, v.iter_errors(instance).empty(),
          v.trace(instance, [](const TraceEvent&) {}),
          v.root.evaluate(instance, root, nullptr, context).valid};
}

// Each level adds its two resources, each compiled once per answer for "node" (two when a1 and
// b1 both can be the outermost, one under a root that declares it) or for where the walk of
// "$recursiveRef" ends (a1 or b1): three nodes each (itself and its two branches), where every
// path used to add its own copies, 2^k and more. The verdicts show that the answers stay apart:
// under a1 every array must hold at most one item, under b1 at least two.
TEST(DynamicScope, TargetsAreCompiledOncePerAnswerNotPerPath) {
  struct Verdict {
    const char* instance;
    bool valid;
  };
  const std::vector<Verdict> two_answers = {
      {"[[]]", true},           {"[[1, 2], [3, 4]]", true}, {"[[1, 2]]", false},
      {"[[1, 2], [3]]", false}, {"[[], [[]]]", false},
  };
  // Under the root every item, however deep, is an array of at most two items.
  const std::vector<Verdict> one_answer = {
      {"[[], [[]]]", true}, {"[1]", false}, {"[[], [[], [], []]]", false}};
  const struct {
    DynamicLevels form;
    const char* name;
    std::size_t answers;
    const std::vector<Verdict>& verdicts;
  } forms[] = {
      {DynamicLevels::kTwoAnswers, "two answers", 2, two_answers},
      {DynamicLevels::kRootDeclares, "root declares", 1, one_answer},
      {DynamicLevels::kRecursive, "recursive", 2, two_answers},
  };
  for (int k = 4; k <= 8; ++k) {
    for (const auto& form : forms) {
      const std::string schema = dynamic_levels_schema(k, form.form);
      EXPECT_LE(compiled_nodes(schema), form.answers * 6 * static_cast<std::size_t>(k) + 8)
          << "k " << k << ", " << form.name;
      CompiledValidator v = compile_ok(schema);
      for (const Verdict& c : form.verdicts) {
        EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid))
            << "k " << k << ", " << form.name << ": " << c.instance;
      }
    }
  }
}

// A keyword counts a value once however many paths lead the value to it: the leaf's keywords are
// one node, reached from every path through the levels, not one copy per path.
TEST(DynamicScope, TheLeafCountsAValueOnce) {
  CompiledValidator v = compile_ok(dynamic_levels_schema(4, DynamicLevels::kRootDeclares));
  std::size_t items = 0;
  std::size_t dynamic_ref = 0;
  for (const testing::Event& e : trace_events(v.root, "[[]]")) {
    if (e.location == "/$defs/a4/items" && e.path.empty()) ++items;
    if (e.location == "/$defs/a4/items/$dynamicRef" && e.path == "/0") ++dynamic_ref;
  }
  EXPECT_EQ(items, 1u);
  EXPECT_EQ(dynamic_ref, 1u);
}

// A target found through a dynamic anchor is compiled from the resource that declares it
// outermost, under the base of the resource that declares it first: what it can read of the scope
// is what its own subtree leads to, not what that base's resource does. Here r finds its "t" in
// itself and compiles it under u's base, and that "t" reaches w, whose "#n" finds p's (a string)
// when p entered r, and w's own (anything) when the root did. Keyed by what u leads to (nothing),
// the two would share one node, and the order of anyOf would decide the verdict.
TEST(DynamicScope, ATargetFoundThroughAnAnchorReadsWhatItsOwnSubtreeReads) {
  const std::string defs = R"("$defs": {
      "p": {"$id": "p", "$ref": "r", "$defs": {"n": {"$dynamicAnchor": "n", "type": "string"}}},
      "r": {"$id": "r", "$dynamicRef": "u#t",
            "$defs": {"t": {"$dynamicAnchor": "t", "$ref": "w"}}},
      "u": {"$id": "u", "$defs": {"t": {"$dynamicAnchor": "t"}}},
      "w": {"$id": "w", "$dynamicRef": "#n", "$defs": {"n": {"$dynamicAnchor": "n"}}}})";
  for (const char* order :
       {R"([{"$ref": "p"}, {"$ref": "r"}])", R"([{"$ref": "r"}, {"$ref": "p"}])"}) {
    CompiledValidator any = compile_ok(R"({"$id": "https://example.test/root", "anyOf": )" +
                                       std::string(order) + ", " + defs + "}");
    CompiledValidator all = compile_ok(R"({"$id": "https://example.test/root", "allOf": )" +
                                       std::string(order) + ", " + defs + "}");
    EXPECT_EQ(verdicts_of(any, "5"), std::vector<bool>(5, true)) << order;
    EXPECT_EQ(verdicts_of(all, "5"), std::vector<bool>(5, false)) << order;
    EXPECT_EQ(verdicts_of(all, "\"x\""), std::vector<bool>(5, true)) << order;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
