// Reference targets under dynamic scopes: a target is compiled once per answer its scope gives to
// the lookups it can make, never once per path that reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/shared_data.h"
#include "support/trace_events.h"
#include "tessaly/fan_out_documents.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/scope_reach.h"
#include "tessaly/compile_internal.h"

namespace quorvela::tessaly {
namespace {

using bench::anchors_per_level_schema;
using bench::DynamicLevels;
using bench::dynamic_levels_schema;
using referencing::Draft;
using testing::compile_ok;
using testing::parse;
using testing::trace_events;

// The nodes a compilation of `text` builds, and its error's message (empty when it compiled).
struct Compiled {
  std::size_t nodes = 0;
  std::string error;
};

Compiled compile_counted(const std::string& text) {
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
  return Compiled{shared.compiled_nodes, node.ok() ? std::string() : node.error()->message()};
}

std::size_t compiled_nodes(const std::string& text) {
  const Compiled compiled = compile_counted(text);
  EXPECT_EQ(compiled.error, "");
  return compiled.nodes;
}

// Each (instance path, location, side) a trace gives more than once, with how many times.
std::map<std::string, int> repeated_events(const CompiledValidator& v,
                                           const json::Value& instance) {
  std::map<std::string, int> seen;
  v.trace(instance, [&](const TraceEvent& e) {
    ++seen[std::string(path_to_location(e.instance_path).text()) + " " +
           std::string(e.location.text()) + " " + std::to_string(static_cast<int>(e.outcome))];
  });
  std::erase_if(seen, [](const auto& entry) { return entry.second == 1; });
  return seen;
}

// (valid, invalid) counts of one location at one instance path in a trace.
std::pair<int, int> sides_of(const CompiledValidator& v, std::string_view instance_text,
                             std::string_view path, std::string_view location) {
  std::pair<int, int> sides;
  v.trace(parse(instance_text), [&](const TraceEvent& e) {
    if (path_to_location(e.instance_path).text() != path || e.location.text() != location) return;
    if (e.outcome == TraceOutcome::Satisfied) ++sides.first;
    if (e.outcome == TraceOutcome::Violated) ++sides.second;
  });
  return sides;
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

// A scope's outermost declaration of a name that every way from a target to a lookup of the name
// enters first anyway answers nothing another scope would not: the target is one place under both,
// so it stands in one set. Here d3 is reached from the root and, inside r1's condition, under r1;
// r1's "#u" finds r1 both ways, so d3 is one vertex of the set {d3, r1}, whose harsh answer
// refuses null (d3 read apart, outside the set, read r1's final refusal and accepted it). A
// declaration that some way reaches the lookup around keeps the two apart: from the root, d3's
// way to r2's "#u" meets r2's own declaration (a string), and once r1 is entered r1's (an
// integer) wins; one node of d3 for both would give the anyOf and the allOf one answer each.
TEST(DynamicScope, ADeclarationEveryWayEntersAnywayIsNoOtherScope) {
  const std::string alike = R"({"$id": "http://x.test/root", "$ref": "#/$defs/d3", "$defs": {
      "d3": {"not": {"$ref": "sub/r1.json"}},
      "d0": {"$id": "./sub/r1.json",
             "allOf": [{"if": {"allOf": [{"$ref": "../root#/$defs/d3"}]},
                        "then": {"$dynamicRef": "#u"}}],
             "$defs": {"nu": {"$dynamicAnchor": "u"}}}}})";
  const auto apart = [](const char* applicator) {
    return std::string(R"({"$id": "http://x.test/root", ")") + applicator +
           R"(": [{"$ref": "#/$defs/d3"}, {"$ref": "r1"}], "$defs": {
      "d3": {"$ref": "r2"},
      "r1": {"$id": "r1", "$ref": "root#/$defs/d3",
             "$defs": {"u": {"$dynamicAnchor": "u", "type": "integer"}}},
      "r2": {"$id": "r2", "$dynamicRef": "#u",
             "$defs": {"u": {"$dynamicAnchor": "u", "type": "string"}}}}})";
  };
  // The root declares "n", which every scope holds first, and nothing reaches r2: r1's "#m" is
  // r1 and r0's "#n" the root under every scope, so no place has two nodes.
  const std::string root_first = R"({"$id": "https://s.test/root", "$dynamicAnchor": "n",
      "anyOf": [{"$ref": "https://s.test/r1"}, {"$dynamicRef": "#n"}], "$defs": {
      "r0": {"$id": "https://s.test/r0", "$dynamicAnchor": "n",
             "allOf": [{"properties": {"p": {"$dynamicRef": "#n"}}}]},
      "r1": {"$id": "https://s.test/r1", "$dynamicAnchor": "m",
             "allOf": [{"anyOf": [{"$dynamicRef": "#m"},
                                  {"allOf": [{"type": "integer"}, {"$ref": "https://s.test/r0"}]}]}]},
      "r2": {"$id": "https://s.test/r2", "$dynamicAnchor": "m", "allOf": [{"$dynamicRef": "#m"}]}}})";
  // d1's "r1.json#u" may find r1 (which reaches d1 again) or d1's own "u", and d2's "#t" r3 or
  // r1's "t": under every scope that reaches d1, r2 declares "u" outermost, so the reference
  // finds d1's own "u" and never enters r1 through it, and the "t" that r1 declares further in
  // is never looked up from there; d1 is one node however r1's anyOf reaches it again.
  const std::string through_answer = R"({"$id": "http://x.test/root", "$ref": "#/$defs/d1",
      "$defs": {
      "d0": {"$id": "r1.json", "$dynamicAnchor": "u", "anyOf": [{"$ref": "root#/$defs/d1"}],
             "$defs": {"nt": {"$dynamicAnchor": "t"}}},
      "d1": {"$id": "r2.json", "allOf": [{"$ref": "#", "unevaluatedProperties": {}},
                                         {"$ref": "root#/$defs/d2"},
                                         {"not": {"$dynamicRef": "http://x.test/r1.json#u"}}],
             "$defs": {"nu": {"$dynamicAnchor": "u", "type": "object"}}},
      "d2": {"$id": "r3.json", "$dynamicAnchor": "t", "allOf": [{"$dynamicRef": "#t"}],
             "anyOf": [{"$ref": "r1.json#/anyOf/0"}]}}})";
  const struct {
    std::string schema;
    const char* instance;
    bool valid;
    bool copies;  // some place compiles to two nodes
  } cases[] = {
      {alike, "null", false, false},
      {through_answer, R"({"a": true})", false, false},
      {through_answer, R"("s")", true, false},
      {root_first, R"({"p": 1})", true, false},
      {root_first, "1", true, false},
      {apart("anyOf"), "5", true, true},
      {apart("anyOf"), "\"x\"", true, true},
      {apart("allOf"), "5", false, true},
      {apart("allOf"), "\"x\"", false, true},
  };
  for (const auto& c : cases) {
    const CompiledValidator v = compile_ok(c.schema);
    EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid))
        << c.schema << "\n" << c.instance;
    EXPECT_EQ(v.repeated_places, c.copies) << c.schema;
  }
}

// A keyword counts a value once however many dynamic scopes lead the value to it, and once on
// each side where two scopes give it opposite sides. A schema that the value entered and that a
// reference reaches again on the same value (through "$dynamicRef" or a plain "$ref") is compiled
// twice, the entry and the reference's target, and both copies run their keywords on the value.
TEST(DynamicScope, AKeywordCountsAValueOncePerSide) {
  const std::string tree_and_strict = R"("$defs": {
      "tree": {"$id": "tree", "$dynamicAnchor": "node",
               "properties": {"c": {"$dynamicRef": "#node"}}},
      "strict": {"$id": "strict", "$dynamicAnchor": "node", "$ref": "tree", "type": "object"}})";
  const struct {
    std::string schema;
    const char* instance;
    const char* path;
    const char* location;
    std::pair<int, int> sides;
  } cases[] = {
      // The body declares "n" and reaches R1, whose "#n" resolves back to the body.
      {R"({"$id": "https://e.test/root", "$dynamicAnchor": "n",
           "$defs": {"r1": {"$id": "https://e.test/r1", "$dynamicAnchor": "n",
                            "$dynamicRef": "#n"}},
           "anyOf": [{"$ref": "https://e.test/r1"}, {"type": "integer"}]})",
       "2", "", "/anyOf", {1, 0}},
      {R"({"$id": "https://e.test/root", "$dynamicAnchor": "n",
           "$defs": {"r1": {"$id": "https://e.test/r1", "$dynamicAnchor": "n",
                            "$dynamicRef": "#n"}},
           "anyOf": [{"$ref": "https://e.test/r1"}, {"type": "integer"}]})",
       "2", "", "/anyOf/1/type", {1, 0}},
      {R"({"$id": "https://e.test/root", "$dynamicAnchor": "n",
           "$defs": {"r1": {"$id": "https://e.test/r1", "$dynamicAnchor": "n",
                            "$dynamicRef": "#n"}},
           "anyOf": [{"$ref": "https://e.test/r1"}, {"type": "integer"}]})",
       "\"x\"", "", "/anyOf/1/type", {0, 1}},
      // The same through a plain reference to the root.
      {R"({"anyOf": [{"$ref": "#"}, {"type": "integer"}]})", "2", "", "/anyOf/0/$ref", {1, 0}},
      // One resource reached twice under the root's scope.
      {R"({"$id": "https://e.test/root",
           "$defs": {"r1": {"$id": "https://e.test/r1", "$dynamicAnchor": "n",
                            "properties": {"a": {"$dynamicRef": "#n"}}, "type": "object"}},
           "anyOf": [{"$ref": "https://e.test/r1"}, {"$ref": "https://e.test/r1"}]})",
       R"({"a": {}})", "/a", "/$defs/r1/type", {1, 0}},
      // tree alone applies tree to c, which 5 passes; under strict, c's "#node" is strict, which
      // 5 fails: tree's keywords on c's value see both sides, once each, and the rest once.
      {R"({"$id": "https://e.test/root", "anyOf": [{"$ref": "tree"}, {"$ref": "strict"}], )" +
           tree_and_strict + "}",
       R"({"c": 5})", "/c", "/$defs/tree/properties/c/$dynamicRef", {1, 1}},
      {R"({"$id": "https://e.test/root", "anyOf": [{"$ref": "tree"}, {"$ref": "strict"}], )" +
           tree_and_strict + "}",
       R"({"c": 5})", "", "/$defs/tree/properties", {1, 1}},
      {R"({"$id": "https://e.test/root", "anyOf": [{"$ref": "tree"}, {"$ref": "strict"}], )" +
           tree_and_strict + "}",
       R"({"c": 5})", "", "/$defs/strict/type", {1, 0}},
  };
  for (const auto& c : cases) {
    CompiledValidator v = compile_ok(c.schema);
    EXPECT_EQ(sides_of(v, c.instance, c.path, c.location), c.sides)
        << c.schema << "\n" << c.instance << " at " << c.location;
    EXPECT_EQ(repeated_events(v, parse(c.instance)), (std::map<std::string, int>{}))
        << c.schema << "\n" << c.instance;
  }
}

// A root that references lead back to on the value that entered it is a member of a set, and
// the value enters that one node: no place of it is compiled twice, each keyword counts the value
// once, and every operation gives the set's verdict.
TEST(DynamicScope, ARootReachedOnItsOwnValueIsOneNode) {
  const struct {
    const char* schema;
    const char* instance;
    bool valid;
  } cases[] = {
      {R"({"anyOf": [{"$ref": "#"}, {"type": "integer"}]})", "2", true},
      {R"({"allOf": [{"$ref": "#"}], "type": "integer"})", "\"x\"", false},
      {R"({"$id": "https://c.test/root", "$dynamicAnchor": "n", "type": "object",
           "allOf": [{"$ref": "https://c.test/r1"}],
           "$defs": {"r1": {"$id": "https://c.test/r1", "$dynamicAnchor": "n",
                            "anyOf": [{"$dynamicRef": "#n"}, {"required": ["a"]}]}}})",
       R"({"a": 1})", true},
      {R"({"$id": "https://c.test/root", "$dynamicAnchor": "n", "type": "object",
           "allOf": [{"$ref": "https://c.test/r1"}],
           "$defs": {"r1": {"$id": "https://c.test/r1", "$dynamicAnchor": "n",
                            "anyOf": [{"$dynamicRef": "#n"}, {"required": ["a"]}]}}})",
       "[]", false},
      // Read negatively too: the root refuses what its own negation accepts.
      {R"({"$defs": {"r": {"not": {"$ref": "#"}}}, "anyOf": [{"$ref": "#/$defs/r"},
           {"type": "string"}]})",
       "\"x\"", true},
  };
  for (const auto& c : cases) {
    const CompiledValidator v = compile_ok(c.schema);
    EXPECT_NE(v.root_set_entry, nullptr) << c.schema;
    EXPECT_FALSE(v.repeated_places) << c.schema;
    const json::Value instance = parse(c.instance);
    EXPECT_EQ((std::vector<bool>{v.is_valid(instance), v.validate(instance) == nullptr,
                                 v.iter_errors(instance).empty(),
                                 v.trace(instance, [](const TraceEvent&) {}),
                                 v.evaluate(instance).valid}),
              std::vector<bool>(5, c.valid))
        << c.schema << "\n" << c.instance;
    EXPECT_EQ(repeated_events(v, instance), (std::map<std::string, int>{}))
        << c.schema << "\n" << c.instance;
  }
}

// Random schemas of "$id" resources declaring dynamic anchors, reaching one another through
// "$ref" and "$dynamicRef" in place and on members and items: no keyword counts a value twice on
// one side.
TEST(DynamicScope, RandomScopesCountEachValueOncePerSide) {
  std::mt19937 random(20240611);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const names[] = {"n", "m"};
  const char* const types[] = {"integer", "string", "object", "array"};
  const char* const instances[] = {"1",          "\"x\"",         "{}",
                                   R"({"p": 1})", R"({"p": {"p": "x"}})", "[1, {\"p\": []}]"};
  std::size_t pairs = 0;
  std::size_t repeated_places = 0;
  std::size_t roots_in_sets = 0;
  for (int round = 0; round < 120; ++round) {
    const int resources = 2 + pick(3);
    std::vector<int> anchor(static_cast<std::size_t>(resources + 1));
    for (int& a : anchor) a = pick(3);  // 2: no anchor
    // A subschema held by resource `r` (`r` == resources: the root).
    std::function<std::string(int, int)> sub = [&](int r, int depth) -> std::string {
      const int kind = depth > 2 ? 4 + pick(2) : pick(8);
      switch (kind) {
        case 0:
          return R"({"anyOf": [)" + sub(r, depth + 1) + ", " + sub(r, depth + 1) + "]}";
        case 1:
          return R"({"allOf": [)" + sub(r, depth + 1) + ", " + sub(r, depth + 1) + "]}";
        case 2:
          return R"({"properties": {"p": )" + sub(r, depth + 1) + "}}";
        case 3:
          return R"({"items": )" + sub(r, depth + 1) + "}";
        case 4:
          if (anchor[static_cast<std::size_t>(r)] < 2) {
            return std::string(R"({"$dynamicRef": "#)") +
                   names[anchor[static_cast<std::size_t>(r)]] + "\"}";
          }
          [[fallthrough]];
        case 5:
        case 6:
          return R"({"$ref": "https://s.test/r)" + std::to_string(pick(resources)) + "\"}";
        default:
          return std::string(R"({"type": ")") + types[pick(4)] + "\"}";
      }
    };
    const auto declares = [&](int r) {
      const int a = anchor[static_cast<std::size_t>(r)];
      return a < 2 ? std::string(R"("$dynamicAnchor": ")") + names[a] + "\", " : std::string();
    };
    std::string schema = R"({"$id": "https://s.test/root", )" + declares(resources) +
                         R"("anyOf": [)" + sub(resources, 0) + ", " + sub(resources, 0) +
                         R"(], "$defs": {)";
    for (int r = 0; r < resources; ++r) {
      if (r > 0) schema += ", ";
      schema += "\"r" + std::to_string(r) + R"(": {"$id": "https://s.test/r)" +
                std::to_string(r) + "\", " + declares(r) + R"("allOf": [)" + sub(r, 0) + "]}";
    }
    schema += "}}";
    CompiledValidator v = compile_ok(schema);
    repeated_places += v.repeated_places ? 1 : 0;
    roots_in_sets += v.root_set_entry != nullptr ? 1 : 0;
    for (const char* instance : instances) {
      ++pairs;
      EXPECT_EQ(repeated_events(v, parse(instance)), (std::map<std::string, int>{}))
          << schema << "\n" << instance;
    }
  }
  EXPECT_EQ(pairs, 720u);
  // The table holds both kinds: schemas that compile some place twice (a target under two
  // scopes that answer differently: never two whose every lookup answers alike), and roots that
  // references lead back to on their value, which compile no place twice for it.
  EXPECT_GE(repeated_places, 6u);
  EXPECT_GT(roots_in_sets, 30u);
}

// Levels 0..k-1 of two resources each declaring their own anchor n<i>, the leaves reading every
// n<i>: each level's choice is independent of the others', so the answers the leaves are compiled
// under are 2^k. Nodes per place of the schema are bounded, so the compilation stops at a count
// of nodes that grows with the levels alone, and says why.
TEST(DynamicScope, IndependentAnchorsPerLevelStopAtTheNodeBound) {
  for (int k : {10, 20}) {
    const Compiled compiled = compile_counted(anchors_per_level_schema(k));
    EXPECT_LE(compiled.nodes, 500u * static_cast<std::size_t>(k)) << "k " << k;
    EXPECT_TRUE(compiled.error.starts_with("Schema's dynamic references need more than 32 "
                                           "compiled nodes per schema place"))
        << "k " << k << ": " << compiled.error;
  }
  // Levels few enough for their copies compile.
  const Compiled few = compile_counted(anchors_per_level_schema(4));
  EXPECT_EQ(few.error, "");
  CompiledValidator v = compile_ok(anchors_per_level_schema(4));
  EXPECT_EQ(verdicts_of(v, R"({"c0": {"c1": {}}})"), std::vector<bool>(5, true));
  EXPECT_EQ(verdicts_of(v, R"({"c0": 1})"), std::vector<bool>(5, false));
}

// Schemas near the node bound answer through a cache that another schema filled as they answer
// cold: the nodes a cache lends count toward the bound as built ones do, and so do the places
// they hold. Each document is an allOf of parts: a reference to component C5 or C6 (the
// anchors-per-level schema of 5 and 6 levels, whose dynamic references copy them past 32 nodes
// a place: C6 alone is past the bound), to D (6 levels under another name, never cached), to a
// first level of a component ("C6/a0": the resource a0 inside C6, reached before C6 is, so that
// C6 reuses it), or plain subschemas (a place and a node each). A component is the same storage
// at the same place in every document, which is how the cache knows it. Near the bound: with C5
// first, the fewest plain subschemas that bring D within the bound, and one fewer.
TEST(DynamicScope, ANearBoundSchemaAnswersAlikeColdAndThroughACache) {
  const json::Value c5 = parse(anchors_per_level_schema(5));
  const json::Value c6 = parse(anchors_per_level_schema(6));
  std::string d_text = anchors_per_level_schema(6);
  for (std::size_t at = d_text.find("bench.test"); at != std::string::npos;
       at = d_text.find("bench.test", at)) {
    d_text.replace(at, 10, "other.test");
  }
  const json::Value d = parse(d_text);
  // A part: "C5", "C6", "D", a component's first level ("C6/a0"), or a count of plain subschemas.
  using Part = std::variant<std::string, int>;
  const auto document = [&](const std::vector<Part>& parts) {
    json::Builder b;
    std::vector<json::ValueRef> all_of;
    std::vector<std::pair<std::string_view, json::ValueRef>> defs;
    for (const Part& part : parts) {
      if (const int* plain = std::get_if<int>(&part)) {
        for (int i = 0; i < *plain; ++i) all_of.push_back(b.object({{"minLength", b.number(i)}}));
        continue;
      }
      const std::string& name = std::get<std::string>(part);
      if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
        all_of.push_back(b.object({{"$ref", b.string("#/$defs/" + name.substr(0, slash) +
                                                     "/$defs/" + name.substr(slash + 1))}}));
        continue;
      }
      const json::Value& component = name == "C5" ? c5 : name == "C6" ? c6 : d;
      b.adopt(component);
      defs.emplace_back(name, component);
      all_of.push_back(b.object({{"$ref", b.string("#/$defs/" + name)}}));
    }
    return b.finish(b.object({{"allOf", b.array(all_of)}, {"$defs", b.object(defs)}}));
  };
  // "compiles", or the refusal without its counts (a compilation refused on the way counts the
  // nodes and places it had met, one that lends counts what the lent node holds).
  const auto answer = [&](const std::vector<Part>& parts, CompileCache* cache) -> std::string {
    auto r = compile_document_as(ValidatorOptions(), document(parts), Draft::Draft202012, cache);
    if (r.ok()) return "compiles";
    const std::string message = r.error()->message();
    return message.substr(0, message.find(" ("));
  };
  int fewest = 0;
  while (answer({"C5", fewest, "D"}, nullptr) != "compiles") {
    ASSERT_LT(fewest, 200) << answer({"C5", fewest, "D"}, nullptr);
    ++fewest;
  }
  ASSERT_GT(fewest, 0) << "D fits beside C5 with no plain subschema";
  struct Case {
    std::vector<Part> warm_up;  // compiles, filling the cache
    std::vector<Part> schema;
    bool compiles;
  };
  const Case cases[] = {
      {{"C5"}, {"C5", fewest, "D"}, true},
      {{"C5"}, {"C5", fewest - 1, "D"}, false},
      // The lent component ends the compilation past the bound.
      {{40, "C6"}, {"C6"}, false},
      // Its levels were compiled before it, so it reused them as targets: lent, it still counts
      // them (a count of what its own compilation built left them out, and C6 compiled).
      {{40, "C6/a0", "C6/b0", "C6"}, {"C6"}, false},
      {{"C5/a0", "C5/b0", "C5"}, {"C5", fewest, "D"}, true},
      {{"C5/a0", "C5/b0", "C5"}, {"C5", fewest - 1, "D"}, false},
      // A level lent and then the component that holds it: the level counts once, as cold.
      {{"C5"}, {"C5/a0", "C5", fewest, "D"}, true},
      {{"C5/a0", "C5"}, {"C5/a0", "C5", fewest, "D"}, true},
  };
  for (const Case& c : cases) {
    CompileCache cache;
    ASSERT_EQ(answer(c.warm_up, &cache), "compiles");
    const std::string cold = answer(c.schema, nullptr);
    EXPECT_EQ(cold == "compiles", c.compiles) << cold;
    EXPECT_EQ(answer(c.schema, &cache), cold) << "after " << c.warm_up.size() << " parts";
  }
}

// The dynamic root of an extensible tree: the body declares "n" and its children go through R1,
// whose "#n" resolves back to the body under the same answers. The body entered as the root and
// the body reached through R1 are one node, so the tree counts as its form with plain "$ref"
// does: each keyword once per value, every place compiled once (no trace keeps events apart),
// and twice the body twice the runs.
TEST(DynamicScope, TheDynamicRootOfATreeCountsAsItsPlainForm) {
  const std::string body = R"("type": "object", "properties": {"v": {"type": "integer"},
      "kids": {"type": "array", "items": {"$ref": ")";
  const std::string dynamic = R"({"$id": "https://t.test/body", "$dynamicAnchor": "n", )" + body +
                              R"(https://t.test/r1"}}}, "$defs": {"r1": {"$id": "https://t.test/r1",
      "$dynamicAnchor": "n", "$dynamicRef": "#n"}}})";
  const std::string plain = R"({"$id": "https://t.test/body", )" + body + R"(#"}}}})";
  const CompiledValidator d = compile_ok(dynamic);
  const CompiledValidator p = compile_ok(plain);
  EXPECT_FALSE(d.repeated_places);
  // A tree of n values, four children each.
  const auto tree = [](int n) {
    std::vector<std::string> kids(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i) {
      std::string text = "{\"v\": " + std::to_string(i);
      std::string list;
      for (int k = 4 * i + 1; k <= 4 * i + 4 && k < n; ++k) {
        list += (list.empty() ? "" : ", ") + kids[static_cast<std::size_t>(k)];
      }
      if (!list.empty()) text += ", \"kids\": [" + list + "]";
      kids[static_cast<std::size_t>(i)] = text + "}";
    }
    return parse(kids[0]);
  };
  // Events by location, the references' own left out (the forms differ there), and the runs.
  const auto counted = [](const CompiledValidator& v, const json::Value& instance) {
    std::map<std::string, int> events;
    v.trace(instance, [&](const TraceEvent& e) {
      if (!e.location.text().starts_with("/$defs") && !e.location.text().ends_with("$ref")) {
        ++events[std::string(e.location.text())];
      }
    });
    TraceContext context;
    InstancePath root;
    trace_root_validators(v.root, instance, root, [](const TraceEvent&) {}, context);
    return std::pair(events, context.runs);
  };
  std::uint64_t runs_before = 0;
  for (int n : {500, 1000}) {
    const json::Value instance = tree(n);
    const auto [dynamic_events, dynamic_runs] = counted(d, instance);
    const auto [plain_events, plain_runs] = counted(p, instance);
    EXPECT_EQ(dynamic_events, plain_events) << n;
    EXPECT_EQ(dynamic_events.at("/properties/v/type"), n);
    // Two runs per child (R1, then the body), where the plain form has one.
    EXPECT_EQ(dynamic_runs, 2 * plain_runs) << n;
    if (runs_before != 0) EXPECT_EQ(dynamic_runs, 2 * runs_before + 2);
    runs_before = dynamic_runs;
  }
}

// A failing keyword is listed once per value by every operation that lists errors, however many
// dynamic scopes lead the value to it: a "$dynamicRef" that resolves to the resource the value
// entered by, under the same answers, is that resource's node; a schema reached under two scopes
// that answer differently is two nodes, whose common failures are listed once, though the two
// refuse for different reasons (r2's oneOf under the root, where "#u" is r2 and no branch holds,
// and under r1, where "#u" is r1's true and both hold).
TEST(DynamicScope, AFailingKeywordIsListedOncePerValue) {
  const struct {
    std::string schema;
    const char* instance;
    const char* path;
    const char* location;
  } cases[] = {
      {R"({"$id": "https://b.test/root",
           "$defs": {"r1": {"$id": "https://b.test/r1", "$dynamicAnchor": "a",
                            "$dynamicRef": "#a", "type": "integer"}},
           "$ref": "https://b.test/r1"})",
       R"("x")", "", "/$defs/r1/type"},
      {R"({"$id": "https://e.test/root", "allOf": [{"$ref": "tree"}, {"$ref": "strict"}],
           "$defs": {"tree": {"$id": "tree", "$dynamicAnchor": "node", "required": ["q"],
                              "properties": {"c": {"$dynamicRef": "#node"}}},
                     "strict": {"$id": "strict", "$dynamicAnchor": "node", "$ref": "tree",
                                "type": "object"}}})",
       R"({"c": {}})", "/c", "/$defs/tree/required"},
      {R"({"$id": "http://x.test/root", "allOf": [{"$ref": "r1.json"}, {"$ref": "sub/r2.json"}],
           "$defs": {"d0": {"$id": "r1.json", "allOf": [{"$ref": "sub/r2.json"}],
                            "$defs": {"nu": {"$dynamicAnchor": "u"}}},
                     "d1": {"$id": "./sub/r2.json", "$dynamicAnchor": "u",
                            "allOf": [{"not": true}],
                            "oneOf": [{"$dynamicRef": "#u"}, {"$ref": "#/oneOf/0"}]}}})",
       "{}", "", "/$defs/d1/oneOf"},
  };
  for (const auto& c : cases) {
    const CompiledValidator v = compile_ok(c.schema);
    const json::Value instance = parse(c.instance);
    std::size_t listed = 0;
    for (const BoxedError& e : v.iter_errors(instance)) {
      if (e->instance_path().text() == c.path && e->schema_path().text() == c.location) ++listed;
    }
    std::size_t evaluated = 0;
    std::vector<const EvaluationNode*> units;
    const EvaluationResult result = v.evaluate(instance);
    for (const EvaluationNode& unit : result.children) units.push_back(&unit);
    while (!units.empty()) {
      const EvaluationNode* unit = units.back();
      units.pop_back();
      if (unit->instance_location.text() == c.path &&
          unit->schema_location.text().ends_with(c.location)) {
        evaluated += unit->errors.size();
      }
      for (const EvaluationNode& child : unit->children) units.push_back(&child);
    }
    EXPECT_EQ(listed, 1u) << c.schema;
    EXPECT_EQ(evaluated, 1u) << c.schema;
    EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, false)) << c.schema;
  }
}

// Uses of a generic are copies of its places, one per use, and each use is written: schemas that
// instantiate a generic many times compile in proportion to their size, and accept their
// instances. The three forms: an Envelope<Page<T>> for each of n item types, in one body and as a
// oneOf of the instances, and n extensions of one base tree.
std::string generic_schema(int uses, bool one_of) {
  std::string schema = R"({"$schema": "https://json-schema.org/draft/2020-12/schema", )";
  std::string list;
  for (int i = 0; i < uses; ++i) {
    const std::string t = std::to_string(i);
    list += (i ? ", " : "") + (one_of ? std::string() : "\"r" + t + "\": ") +
            R"({"$ref": "https://gen.test/env-t)" + t + "\"}";
  }
  schema += one_of ? R"("oneOf": [)" + list + "], "
                   : R"("type": "object", "properties": {)" + list + "}, ";
  schema += R"("$defs": {
      "page": {"$id": "https://gen.test/page", "type": "object", "required": ["items"],
               "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#Item"}},
                              "next": {"type": ["string", "null"]}},
               "$defs": {"Item": {"$dynamicAnchor": "Item", "not": true}}},
      "envelope": {"$id": "https://gen.test/envelope", "type": "object", "required": ["data"],
                   "properties": {"data": {"$dynamicRef": "#Data"},
                                  "meta": {"type": "object",
                                           "additionalProperties": {"$dynamicRef": "#Meta"}}},
                   "$defs": {"Data": {"$dynamicAnchor": "Data", "not": true},
                             "Meta": {"$dynamicAnchor": "Meta", "type": "string"}}})";
  for (int i = 0; i < uses; ++i) {
    const std::string t = std::to_string(i);
    schema += R"(, "t)" + t + R"(": {"$id": "https://gen.test/t)" + t +
              R"(", "type": "object", "required": ["id"], "properties": {"id": {"type": "string",
                 "pattern": "^t)" + t + R"(_"}, "n": {"type": "integer"}}},
              "page-t)" + t + R"(": {"$id": "https://gen.test/page-t)" + t + R"(", "$ref": "page",
                 "$defs": {"Item": {"$dynamicAnchor": "Item", "$ref": "t)" + t + R"("}}},
              "env-t)" + t + R"(": {"$id": "https://gen.test/env-t)" + t + R"(",
                 "$ref": "envelope", "$defs": {"Data": {"$dynamicAnchor": "Data",
                                                        "$ref": "page-t)" + t + R"("}}})";
  }
  return schema + "}}";
}

std::string generic_instance(int uses, bool one_of) {
  const auto use = [](int i) {
    const std::string t = std::to_string(i);
    return R"({"data": {"items": [{"id": "t)" + t + R"(_a", "n": 1}, {"id": "t)" + t +
           R"(_b"}], "next": null}, "meta": {"k": "v"}})";
  };
  if (one_of) return use(uses - 1);
  std::string instance;
  for (int i = 0; i < uses; ++i) {
    instance += (i ? ", \"r" : "{\"r") + std::to_string(i) + "\": " + use(i);
  }
  return instance + "}";
}

std::string shared_base_schema(int uses) {
  std::string properties;
  std::string defs = R"("tree": {"$id": "https://shb.test/tree", "$dynamicAnchor": "node",
      "type": "object", "properties": {"data": true,
      "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}})";
  for (int i = 0; i < uses; ++i) {
    const std::string t = std::to_string(i);
    properties += (i ? ", \"t" : "\"t") + t + R"(": {"$ref": "https://shb.test/ext)" + t + "\"}";
    defs += R"(, "ext)" + t + R"(": {"$id": "https://shb.test/ext)" + t +
            R"(", "$dynamicAnchor": "node", "$ref": "tree", "unevaluatedProperties": false,
            "properties": {"k)" + t + R"(": {"type": "integer"}}})";
  }
  return R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object",
      "properties": {)" + properties + R"(}, "$defs": {)" + defs + "}}";
}

std::string shared_base_instance(int uses) {
  std::string instance;
  for (int i = 0; i < uses; ++i) {
    const std::string k = "\"k" + std::to_string(i) + "\"";
    instance += (i ? ", \"t" : "{\"t") + std::to_string(i) + "\": {\"data\": 1, " + k +
                ": 2, \"children\": [{" + k + ": 1, \"children\": [{" + k + ": 0}]}, {" + k +
                ": 1}]}";
  }
  return instance + "}";
}

TEST(DynamicScope, UsesOfAGenericCompileInProportionToTheSchema) {
  const std::filesystem::path dir = quorvela::testing::shared_dir() / "repro/dynamic-costs";
  for (const char* name : {"generic-70", "generic-union-70", "sharedbase-70"}) {
    std::string schema;
    std::string instance;
    if (!quorvela::testing::read_file(dir / (std::string(name) + ".schema.json"), schema) ||
        !quorvela::testing::read_file(dir / (std::string(name) + ".inst.0.json"), instance)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    EXPECT_EQ(compile_counted(schema).error, "") << name;
    EXPECT_EQ(verdicts_of(compile_ok(schema), instance), std::vector<bool>(5, true)) << name;
  }
  const struct {
    const char* name;
    std::function<std::string(int)> schema;
    std::function<std::string(int)> instance;
  } forms[] = {
      {"generic", [](int n) { return generic_schema(n, false); },
       [](int n) { return generic_instance(n, false); }},
      {"generic union", [](int n) { return generic_schema(n, true); },
       [](int n) { return generic_instance(n, true); }},
      {"shared base", shared_base_schema, shared_base_instance},
  };
  for (const auto& form : forms) {
    std::size_t nodes_before = 0;
    for (int uses : {70, 200}) {
      const std::string schema = form.schema(uses);
      const Compiled compiled = compile_counted(schema);
      EXPECT_EQ(compiled.error, "") << form.name << " " << uses;
      if (nodes_before != 0) {
        // 130 uses more cost in proportion to 70 uses, not more per use.
        EXPECT_LE(compiled.nodes, nodes_before * 200 / 70 + 64) << form.name;
      }
      nodes_before = compiled.nodes;
      const CompiledValidator v = compile_ok(schema);
      EXPECT_EQ(verdicts_of(v, form.instance(uses)), std::vector<bool>(5, true))
          << form.name << " " << uses;
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
