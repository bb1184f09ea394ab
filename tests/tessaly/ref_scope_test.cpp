// Reference targets under dynamic scopes: a target is compiled once per answer its scope gives to
// the lookups it can make, never once per path that reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_events.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/scope_reach.h"
#include "tessaly/compile_internal.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;
using testing::compile_ok;
using testing::parse;
using testing::trace_events;

// k levels of two resources, a<i> and b<i>, each declaring the dynamic anchor "node" and applying
// both resources of the next level to its value; the last level's resources apply "#node" to
// their items. Each path from the root enters its own list of resources, so the dynamic scopes a
// level is reached under double with every level, while the outermost resource declaring "node"
// is one of two: a1 or b1 (a1 accepts at most one item, b1 at least two), or the root alone when
// it declares "node" too (then it asks for an array of at most two items, and a1 and b1 ask
// nothing).
std::string levels_schema(int k, bool root_declares) {
  const auto resource = [k, root_declares](char side, int i) {
    const std::string n = std::to_string(i);
    std::string s = "\"" + std::string(1, side) + n + "\": {\"$id\": \"" + side + n +
                    "\", \"$dynamicAnchor\": \"node\"";
    if (i == 1 && !root_declares) s += side == 'a' ? ", \"maxItems\": 1" : ", \"minItems\": 2";
    if (i < k) {
      const std::string next = std::to_string(i + 1);
      s += ", \"allOf\": [{\"$ref\": \"a" + next + "\"}, {\"$ref\": \"b" + next + "\"}]";
    } else {
      s += ", \"items\": {\"$dynamicRef\": \"#node\"}";
    }
    return s + "}";
  };
  std::string s = R"({"$id": "https://example.test/root", )";
  s += root_declares ? R"("$dynamicAnchor": "node", "type": "array", "maxItems": 2, "allOf")"
                     : R"("anyOf")";
  s += R"(: [{"$ref": "a1"}, {"$ref": "b1"}], "$defs": {)";
  for (int i = 1; i <= k; ++i) {
    if (i > 1) s += ", ";
    s += resource('a', i) + ", " + resource('b', i);
  }
  return s + "}}";
}

// The nodes a compilation of `text` builds.
std::size_t compiled_nodes(const std::string& text) {
  const json::Value schema = parse(text);
  const ValidatorOptions options;
  const Draft draft = Draft::Draft202012;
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
// b1 both can be the outermost, one under a root that declares it): three nodes each (itself and
// its two branches), where every path used to add its own copies, 2^k and more. The verdicts
// show that the answers stay apart: under a1 every array must hold at most one item, under b1 at
// least two.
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
  for (int k = 4; k <= 8; ++k) {
    for (const bool root_declares : {false, true}) {
      const std::string schema = levels_schema(k, root_declares);
      const std::size_t nodes = compiled_nodes(schema);
      const std::size_t answers = root_declares ? 1 : 2;
      EXPECT_LE(nodes, answers * 6 * static_cast<std::size_t>(k) + 8)
          << "k " << k << (root_declares ? ", root declares" : "");
      CompiledValidator v = compile_ok(schema);
      for (const Verdict& c : root_declares ? one_answer : two_answers) {
        EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid))
            << "k " << k << ": " << c.instance;
      }
    }
  }
}

// A keyword counts a value once however many paths lead the value to it: the leaf's keywords are
// one node, reached from every path through the levels, not one copy per path.
TEST(DynamicScope, TheLeafCountsAValueOnce) {
  CompiledValidator v = compile_ok(levels_schema(4, true));
  std::size_t items = 0;
  std::size_t dynamic_ref = 0;
  for (const testing::Event& e : trace_events(v.root, "[[]]")) {
    if (e.location == "/$defs/a4/items" && e.path.empty()) ++items;
    if (e.location == "/$defs/a4/items/$dynamicRef" && e.path == "/0") ++dynamic_ref;
  }
  EXPECT_EQ(items, 1u);
  EXPECT_EQ(dynamic_ref, 1u);
}

}  // namespace
}  // namespace quorvela::tessaly
