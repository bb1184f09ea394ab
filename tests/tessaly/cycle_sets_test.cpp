// Schemas that reach one another on one value, decided together: one answer whichever member is
// asked first, by whatever root, operation or neighbouring values, and each keyword counted once
// on the side of the settled answer. Then the work each shape costs, counted in keyword
// evaluations and runs of (target, value) pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/fan_out_documents.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

namespace shapes = bench::shapes;

std::string defs(const std::string& root, const std::string& definitions) {
  return "{" + root + ", \"$defs\": {" + definitions + "}}";
}

std::string def_ref(const std::string& name) { return R"({"$ref": "#/$defs/)" + name + "\"}"; }

// How often trace reports each schema location, over every instance path.
std::map<std::string, int> counts_of(const CompiledValidator& v, const json::Value& instance) {
  std::map<std::string, int> counts;
  v.trace(instance, [&](const TraceEvent& e) { ++counts[std::string(e.location.text())]; });
  return counts;
}

struct Row {
  const char* name;
  std::string root;  // the root's members
  std::string definitions;
  std::string instance;
  bool valid;
  // A location whose keyword sees the value once (0 when the row checks the verdict alone).
  const char* counted_once = nullptr;
};

// Each row is a set whose answer a former rule got wrong when undone: the greatest answer where
// every cycle is positive, the settled harsh answer of the rounds elsewhere.
TEST(CycleSets, EachSetHasOneAnswer) {
  const std::vector<Row> rows = {
      // A schema that only reaches itself again holds.
      {"a cycle that makes no progress holds",
       R"("$ref": "#/$defs/A")",
       R"("A": {"anyOf": [{"$ref": "#/$defs/A"}, {"type": "string"}]})",
       "5", true},
      // P needs Q, Q needs P, and P fails on its own: both fail, whichever is asked first.
      {"a member that fails brings down those that need it",
       R"("anyOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/Q"}])",
       R"("P": {"allOf": [{"$ref": "#/$defs/Q"}, {"type": "integer"}]},
               "Q": {"$ref": "#/$defs/P"})",
       "\"x\"", false},
      {"and those that need them",
       R"("anyOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/S"}])",
       R"("P": {"allOf": [{"$ref": "#/$defs/Q"}, {"$ref": "#/$defs/S"}, {"type": "integer"}]},
               "Q": {"$ref": "#/$defs/P"},
               "S": {"$ref": "#/$defs/Q"})",
       "\"x\"", false},
      // O2 fails; T rests on O1, which holds through its other branch.
      {"only the members that rest on a failing one fail",
       R"("allOf": [{"$ref": "#/$defs/O1"}, {"$ref": "#/$defs/T"}])",
       R"("O1": {"anyOf": [{"$ref": "#/$defs/O2"}, {"type": "string"}]},
               "O2": {"allOf": [{"$ref": "#/$defs/T"}, {"$ref": "#/$defs/B"}, {"type": "integer"}]},
               "B": {"$ref": "#/$defs/O2"},
               "T": {"allOf": [{"$ref": "#/$defs/O1"}], "minLength": 0})",
       "\"x\"", true, "/$defs/T/minLength"},
      {"a pet without its marker",
       R"("allOf": [{"$ref": "#/$defs/Pet"}, {"$ref": "#/$defs/Cat"}])",
       R"("Pet": {"type": "object", "oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}]},
               "Cat": {"allOf": [{"$ref": "#/$defs/Pet"}, {"required": ["meow"]}]},
               "Dog": {"allOf": [{"$ref": "#/$defs/Pet"}, {"required": ["bark"]}]})",
       R"({"petType": "cat"})", false, "/$defs/Cat/allOf/1/required"},
      // For each keyword where a less valid subschema makes it more valid: A fails on its own
      // (5 is not a string), so N holds.
      {"not",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}], "type": "string"},
               "N": {"not": {"$ref": "#/$defs/A"}})",
       "5", true},
      {"oneOf",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/N"}], "type": "string"},
               "N": {"oneOf": [{"$ref": "#/$defs/A"}, true]})",
       "5", true},
      {"the condition of if",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/N"}], "type": "string"},
               "N": {"if": {"$ref": "#/$defs/A"}, "then": false})",
       "5", true},
      // The unevaluated keywords' walk of the evaluated members asks R's condition on its own:
      // with A failing, the else branch evaluates p and N holds.
      {"unevaluatedProperties",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/N"}, {"type": "string"}]},
               "N": {"$ref": "#/$defs/R", "unevaluatedProperties": false},
               "R": {"if": {"$ref": "#/$defs/A"}, "then": true,
                     "else": {"properties": {"p": true}}})",
       R"({"p": 1})", true},
      {"unevaluatedItems",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/N"}, {"type": "string"}]},
               "N": {"$ref": "#/$defs/R", "unevaluatedItems": false},
               "R": {"if": {"$ref": "#/$defs/A"}, "then": true,
                     "else": {"prefixItems": [true]}})",
       "[1]", true},
      // Q's keywords count "x" once, though both of the root's branches reach Q.
      {"a member met by two paths counts once",
       R"("anyOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/Q"}])",
       R"("P": {"allOf": [{"$ref": "#/$defs/Q"}, {"type": "integer"}]},
               "Q": {"allOf": [{"$ref": "#/$defs/P"}], "minLength": 0})",
       "\"x\"", false, "/$defs/Q/minLength"},
      // A schema that denies itself has no consistent answer: refused.
      {"a schema that denies itself", R"("$ref": "#/$defs/A")",
       R"("A": {"not": {"$ref": "#/$defs/A"}})", "5", false},
      // A denies itself through N2, beside a reference back to itself; 5 passes N2.
      {"not through a reference beside its own target",
       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N2"}])",
       R"("A": {"allOf": [{"$ref": "#/$defs/C1"}, {"$ref": "#/$defs/N2"}], "type": "string"},
               "C1": {"$ref": "#/$defs/A"},
               "N2": {"not": {"$ref": "#/$defs/A"}})",
       "5", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledValidator v = compile_ok(defs(row.root, row.definitions), draft_2020());
    const json::Value alone = parse(row.instance);
    EXPECT_EQ(verdicts_of(v, alone), std::vector<bool>(5, row.valid));
    // And after 1,100 values of its body that the same definitions judge first, so that the
    // value's pairs are decided with the table holding many others.
    std::string pad;
    for (int i = 0; i < 1100; ++i) pad += (i ? "," : "") + row.instance;
    const CompiledValidator padded = compile_ok(
        defs(R"("properties": {"pad": {"items": {"anyOf": [{"$ref": "#/$defs/Root"}, true]}},
                               "v": {"$ref": "#/$defs/Root"}})",
             "\"Root\": {" + row.root + "}, " + row.definitions),
        draft_2020());
    const json::Value beside = parse("{\"pad\": [" + pad + "], \"v\": " + row.instance + "}");
    EXPECT_EQ(verdicts_of(padded, beside), std::vector<bool>(5, row.valid));
    if (row.counted_once != nullptr) {
      EXPECT_EQ(counts_of(v, alone)[row.counted_once], 1);
      // Each of the 1,100 pad items and the value: one each.
      EXPECT_EQ(counts_of(padded, beside)[row.counted_once], 1101);
    }
  }
}

// The examples of sets whose answer followed the order of asking: every root and branch order
// gives the same verdicts, and each keyword counts the value once, on the side of the settled
// answer: a pet with one subtype's marker is accepted by the base and that subtype and refused
// by the others; one that two subtypes claim is refused by all; two schemas that deny each other
// refuse the value, as does one that denies itself.
TEST(CycleSets, OneAnswerWhoeverAsks) {
  struct Example {
    std::string name;
    std::string definitions;
    std::vector<std::string> roots;  // each a root's members, or a root of bench::pets_schema
    std::string instance;
    bool valid;                      // under every root
    std::map<std::string, std::pair<int, int>> sides;
    int subtypes = 0;                // a pets row, with this many subtypes
    int markers = 0;
  };
  std::vector<Example> examples;
  for (int subtypes : {2, 16}) {
    const std::string n = std::to_string(subtypes);
    const std::vector<std::string> roots = {"S0",    "base", "oneOf",
                                            "anyOf", "oneOf-reversed", "S" + std::to_string(subtypes - 1)};
    examples.push_back({"a pet of one subtype among " + n, "", roots, bench::pet(1), true,
                        {{"/$defs/base/oneOf", {1, 0}},
                         {"/$defs/S0/allOf", {1, 0}},
                         {"/$defs/S1/allOf", {0, 1}},
                         {"/$defs/S0/allOf/1/required", {1, 0}}},
                        subtypes, 1});
    examples.push_back({"a pet two subtypes claim among " + n, "", roots, bench::pet(2), false,
                        {{"/$defs/base/oneOf", {0, 1}},
                         {"/$defs/S0/allOf", {0, 1}},
                         {"/$defs/S1/allOf", {0, 1}},
                         {"/$defs/S0/allOf/1/required", {1, 0}}},
                        subtypes, 2});
  }
  examples.push_back({"the flip",
                      R"("P": {"allOf": [{"$ref": "#/$defs/Q"}, {"type": "integer"}]},
                         "Q": {"anyOf": [{"$ref": "#/$defs/P"}, {"minLength": 5}]})",
                      {R"("$ref": "#/$defs/P")", R"("$ref": "#/$defs/Q")",
                       R"("anyOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/Q"}])",
                       R"("anyOf": [{"$ref": "#/$defs/Q"}, {"$ref": "#/$defs/P"}])"},
                      "\"x\"", false,
                      {{"/$defs/Q/anyOf", {0, 1}}, {"/$defs/P/allOf", {0, 1}}}});
  examples.push_back({"mutual negation",
                      R"("A": {"not": {"$ref": "#/$defs/B"}}, "B": {"not": {"$ref": "#/$defs/A"}})",
                      {R"("$ref": "#/$defs/A")", R"("$ref": "#/$defs/B")",
                       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/B"}])",
                       R"("anyOf": [{"$ref": "#/$defs/B"}, {"$ref": "#/$defs/A"}])"},
                      "1", false, {{"/$defs/A/not", {0, 1}}, {"/$defs/B/not", {0, 1}}}});
  examples.push_back({"a schema that denies itself",
                      R"("A": {"not": {"$ref": "#/$defs/A"}})",
                      {R"("$ref": "#/$defs/A")", R"("anyOf": [{"$ref": "#/$defs/A"}])"}, "5",
                      false, {{"/$defs/A/not", {0, 1}}, {"/$defs/A/not/$ref", {1, 0}}}});
  // A pointer into A's not reads A, which refuses; the reference standing there still counts the
  // lenient answer, as in place, whether the pointer or A brought the value first.
  examples.push_back({"a schema that denies itself, its not named by a pointer",
                      R"("A": {"not": {"$ref": "#/$defs/A"}},
                         "P": {"allOf": [{"$ref": "#/$defs/A/not"}]})",
                      {R"("$ref": "#/$defs/A")", R"("$ref": "#/$defs/P")",
                       R"("anyOf": [{"$ref": "#/$defs/P"}, {"$ref": "#/$defs/A"}])",
                       R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/P"}])"},
                      "5", false, {{"/$defs/A/not", {0, 1}}, {"/$defs/A/not/$ref", {1, 0}}}});
  // Schemas outside A's set read its final answer (A refuses 5) under not, oneOf and if alike,
  // whatever reads A first; only A's own inner reference counts the lenient answer.
  const std::string outside =
      R"("A": {"not": {"$ref": "#/$defs/A"}}, "N": {"not": {"$ref": "#/$defs/A"}},
         "O": {"oneOf": [{"$ref": "#/$defs/A"}, true]},
         "I": {"if": {"$ref": "#/$defs/A"}, "then": false},
         "J": {"if": {"$ref": "#/$defs/J"}, "minimum": 0})";
  examples.push_back({"schemas outside a set", outside,
                      {R"("anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])",
                       R"("anyOf": [{"$ref": "#/$defs/N"}, {"$ref": "#/$defs/A"}])",
                       R"("not": {"$ref": "#/$defs/A"})",
                       R"("allOf": [{"$ref": "#/$defs/N"}, {"$ref": "#/$defs/O"},
                                    {"$ref": "#/$defs/I"}, {"$ref": "#/$defs/J"}])",
                       R"("allOf": [{"$ref": "#/$defs/O"}, {"$ref": "#/$defs/I"},
                                    {"$ref": "#/$defs/N"}],
                          "anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/N"}])"},
                      "5", true,
                      {{"/$defs/A/not/$ref", {1, 0}}}});
  // The same readers alone, each asked first.
  for (const char* reader : {"N", "O", "I", "J"}) {
    examples.push_back({std::string("a reader outside a set: ") + reader, outside,
                        {std::string(R"("$ref": "#/$defs/)") + reader + "\""}, "5", true,
                        {}});
  }
  examples.back().sides = {{"/$defs/J/minimum", {1, 0}}};
  examples[examples.size() - 4].sides = {{"/$defs/N/not/$ref", {0, 1}},
                                         {"/$defs/N/not", {1, 0}},
                                         {"/$defs/A/not/$ref", {1, 0}}};
  // A schema whose own reference names it: the reference sees each value on its verdict.
  for (const auto& [value, valid] : {std::pair{"5", true}, std::pair{"1", false}}) {
    examples.push_back({std::string("a schema whose reference names itself, on ") + value,
                        R"("d0": {"$ref": "#/$defs/d0", "minimum": 3})",
                        {R"("$ref": "#/$defs/d0")", R"("anyOf": [{"$ref": "#/$defs/d0"}])"},
                        value, valid,
                        {{"/$defs/d0/$ref", valid ? std::pair{1, 0} : std::pair{0, 1}},
                         {"/$defs/d0/minimum", valid ? std::pair{1, 0} : std::pair{0, 1}}}});
  }
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    const bool pets = example.subtypes > 0;
    for (const std::string& root : example.roots) {
      SCOPED_TRACE(root);
      const std::string schema = pets ? bench::pets_schema(example.subtypes, root)
                                      : defs(root, example.definitions);
      const CompiledValidator v = compile_ok(schema, draft_2020());
      const json::Value instance = parse(example.instance);
      // Asked of a subtype whose marker the pet lacks, the verdict is that subtype's refusal.
      const bool valid = example.valid && !(pets && root != "S0" && root[0] == 'S');
      EXPECT_EQ(verdicts_of(v, instance), std::vector<bool>(5, valid));
      const auto sides = sides_of(v, instance);
      for (const auto& [location, side] : example.sides) {
        const auto found = sides.find(location);
        const std::pair<int, int> got = found == sides.end() ? std::pair<int, int>{} : found->second;
        EXPECT_EQ(got, side) << location;
      }
      if (!pets) continue;
      // Item after item of an array: each pet counted once, on the same sides.
      const CompiledValidator many =
          compile_ok(bench::pets_schema(example.subtypes, root, true), draft_2020());
      const json::Value array = parse(bench::pets(2049, example.markers));
      EXPECT_EQ(verdicts_of(many, array), std::vector<bool>(5, valid));
      const auto many_sides = sides_of(many, array);
      for (const auto& [location, side] : example.sides) {
        const auto found = many_sides.find(location);
        const std::pair<int, int> want{side.first * 2049, side.second * 2049};
        const std::pair<int, int> got =
            found == many_sides.end() ? std::pair<int, int>{} : found->second;
        EXPECT_EQ(got, want) << location;
      }
    }
  }
}

// The operations that build errors list a set's errors from its settled answer: the first error
// is the value's own failure, and no depth error is reported anywhere.
TEST(CycleSets, NoDepthErrorInASet) {
  const CompiledValidator v = compile_ok(
      defs(R"("allOf": [{"not": {"$ref": "#/$defs/A"}}, {"$ref": "#/$defs/A"}])",
           R"("A": {"allOf": [{"$ref": "#/$defs/B"}, {"required": ["x"]}]},
              "B": {"allOf": [{"$ref": "#/$defs/A"}]})"),
      draft_2020());
  EXPECT_EQ(first_error(v, "{}"), "required  /$defs/A/allOf/1/required");
  const std::vector<std::string> errors = all_errors(v, "{}");
  ASSERT_FALSE(errors.empty());
  for (const std::string& error : errors) EXPECT_EQ(error.find("$ref "), std::string::npos) << error;
  TraceContext context;
  InstancePath root;
  const json::Value instance = parse("{}");
  const EvaluationResult result = v.root.evaluate(instance, root, nullptr, context);
  EXPECT_FALSE(result.valid);
  // evaluate's errors, depth first: the first is the missing x, and none is a depth error.
  std::vector<ErrorDescription> described;
  const auto gather = [&](const auto& self, const std::vector<EvaluationNode>& nodes) -> void {
    for (const EvaluationNode& node : nodes) {
      described.insert(described.end(), node.errors.begin(), node.errors.end());
      self(self, node.children);
    }
  };
  described = result.errors;
  gather(gather, result.children);
  ASSERT_FALSE(described.empty());
  EXPECT_EQ(described.front().keyword, "required");
  for (const ErrorDescription& e : described) EXPECT_NE(e.keyword, "$ref") << e.message;
}

}  // namespace
}  // namespace quorvela::tessaly

namespace quorvela::tessaly {
namespace {

using namespace testing;

// What one operation cost on one value: its verdict, the runs of (target, value) pairs (first
// runs), the pairs the call kept in its table, and for trace its events, one per keyword
// evaluation (for evaluate, the size of its output).
struct Cost {
  bool valid;
  std::uint64_t runs;
  std::size_t pairs;
  std::uint64_t evaluations;
  // Evaluations of set members' bodies while their sets were decided, and reference calls.
  std::uint64_t members = 0;
  std::uint64_t calls = 0;
  // Steps of the unevaluated keywords' walks (trees entered on a value).
  std::uint64_t walks = 0;
};

std::uint64_t output_size(const std::vector<EvaluationNode>& nodes) {
  std::uint64_t size = 0;
  for (const EvaluationNode& node : nodes) {
    size += 1 + node.errors.size() + output_size(node.children);
  }
  return size;
}

std::uint64_t output_size(const EvaluationResult& result) {
  return 1 + result.errors.size() + output_size(result.children);
}

Cost cost_of(const CompiledValidator& v, const json::Value& instance, int op) {
  TraceContext context;
  InstancePath root;
  std::uint64_t events = 0;
  bool valid = false;
  switch (op) {
    case 0: valid = v.root.is_valid(instance, context); break;
    case 1: valid = v.root.validate(instance, root, nullptr, context) == nullptr; break;
    case 2: valid = v.root.iter_errors(instance, root, nullptr, context).collect().empty(); break;
    case 3:
      valid = v.root.trace(instance, root, [&](const TraceEvent&) { ++events; }, context);
      break;
    default: {
      const EvaluationResult result = v.root.evaluate(instance, root, nullptr, context);
      valid = result.valid;
      events = output_size(result);
      break;
    }
  }
  return {valid, context.runs,
          context.verdicts().final_size() + context.decided_verdicts().final_size(), events,
          context.member_evaluations, context.reference_calls, context.walk_entries};
}

// The cost of each of the five operations on one value.
std::vector<Cost> costs_of(const CompiledValidator& v, const json::Value& instance) {
  std::vector<Cost> costs;
  for (int op = 0; op < 5; ++op) costs.push_back(cost_of(v, instance, op));
  return costs;
}

// A definition's name: `prefix`, `a` and, when given, "_" and `b` (built by appending: GCC 12
// warns, wrongly, on a text prepended to a temporary string).
std::string name(std::string_view prefix, int a, int b = -1) {
  std::string text(prefix);
  text += std::to_string(a);
  if (b >= 0) {
    text += '_';
    text += std::to_string(b);
  }
  return text;
}

// `"name": `
std::string key(const std::string& definition) {
  std::string text = "\"";
  text += definition;
  text += "\": ";
  return text;
}

std::string ints(int count, int value) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += std::to_string(value);
  }
  return text + "]";
}

std::string arrays(int count, int items, int value) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += ints(items, value);
  }
  return text + "]";
}

struct Shape {
  const char* name;
  std::string schema;
  std::string instance;
  bool valid;
  // The keyword evaluations of a trace that walks every (target, value) pair once: each pair's
  // node on its value, and every reference site's own event.
  std::uint64_t walk_once;
  // The (target, value) pairs of the shape.
  std::uint64_t pairs;
};

// Every shape that a table which forgets, or counts in reference calls, made cost a multiple of
// its pairs: each operation runs each pair at most twice, keeps at most one entry a pair, and
// trace evaluates within twice the keywords of walking every pair once.
TEST(Work, EachShapeCostsWithinTwiceWalkingEveryPairOnce) {
  std::vector<Shape> shapes;
  {
    // K definitions ask one shared component, without references inside it, about the same n
    // arrays of m integers: n (m + K) work, not K n m.
    constexpr int K = 64, n = 50, m = 64;
    std::string d = R"("T": {"items": {"type": "integer", "minimum": 0}})";
    std::string all;
    for (int j = 0; j < K; ++j) {
      d += ", \"R" + std::to_string(j) + "\": {\"items\": " + def_ref("T") +
           ", \"minItems\": " + std::to_string(j % 3) + "}";
      if (j) all += ", ";
      all += def_ref(name("R", j));
    }
    shapes.push_back({"askers", defs("\"allOf\": [" + all + "]", d), arrays(n, m, 1), true,
                      // the allOf, each R's site, items, minItems and pointer, n sites in each;
                      // each T's items, pointer and 2 m keywords
                      1 + K * (n + 4) + n * (2 * m + 2),
                      // each R on the arrays, T on each array
                      K + n});
  }
  {
    // A failing item under 12 fanning levels: every array fails its maxItems, reached by 2^12
    // paths.
    constexpr int L = 12, n = 100, m = 200;
    std::string d = R"("T": {"type": "integer"}, "d12": {"items": {"$ref": "#/$defs/T"}, "maxItems": 0})";
    for (int i = 0; i < L; ++i) {
      const std::string next = def_ref(name("d", i + 1));
      d += ", \"d" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]}";
    }
    shapes.push_back({"a failing item under fanning levels",
                      defs(R"("items": {"$ref": "#/$defs/d0"})", d), arrays(n, m, 1), false,
                      // the items; per array its site and pointer, L levels of an allOf, two
                      // sites and a pointer, the leaf's items and maxItems, m items of 3 events
                      1 + n * (2 + 4 * L + 2 + 3 * m),
                      // each level on each array, T on each item
                      n * (L + 1) + n * m});
  }
  {
    // 400 definitions each asking the same 12 chains of 250 references.
    constexpr int D = 400, C = 12, N = 250;
    std::string d;
    for (int c = 0; c < C; ++c) {
      for (int i = 0; i < N; ++i) {
        d += key(name("c", c, i));
        d += def_ref(name("c", c, i + 1));
        d += ", ";
      }
      d += key(name("c", c, N));
      d += R"({"type": "integer"}, )";
    }
    std::string all;
    for (int j = 0; j < D; ++j) {
      std::string chains;
      for (int c = 0; c < C; ++c) {
        if (c) chains += ", ";
        chains += def_ref(name("c", (c + j) % C, 0));
      }
      d += key(name("D", j));
      d += "{\"allOf\": [" + chains + "]}";
      if (j + 1 < D) d += ", ";
      if (j) all += ", ";
      all += def_ref(name("D", j));
    }
    shapes.push_back({"chains asked by many definitions", defs("\"allOf\": [" + all + "]", d), "7",
                      true,
                      // the allOf; each D's site, allOf, pointer and C sites; each chain link's
                      // site and pointer; each leaf's type
                      1 + D * (3 + C) + C * (2 * N + 1),
                      // each D and each chain link on the value
                      D + C * (N + 1)});
  }
  {
    // A large array without references asked by many definitions.
    constexpr int K = 256, m = 10000;
    std::string d = R"("Big": {"items": {"type": "integer", "minimum": 0}})";
    std::string all;
    for (int j = 0; j < K; ++j) {
      d += ", ";
      d += key(name("R", j));
      d += def_ref("Big");
      if (j) all += ", ";
      all += def_ref(name("R", j));
    }
    shapes.push_back({"a large array asked by many definitions",
                      defs("\"allOf\": [" + all + "]", d), ints(m, 3), true,
                      1 + K * 3 + 2 + 2 * m, K + 1});
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const CompiledValidator v = compile_ok(shape.schema, draft_2020());
    const json::Value instance = parse(shape.instance);
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      const Cost cost = cost_of(v, instance, op);
      EXPECT_EQ(cost.valid, shape.valid);
      EXPECT_LE(cost.runs, 2 * shape.pairs);
      EXPECT_LE(cost.pairs, shape.pairs);
      if (op == 3) {
        EXPECT_LE(cost.evaluations, 2 * shape.walk_once);
        EXPECT_GE(cost.evaluations, shape.walk_once / 2);
      }
    }
  }
}

// An anyOf fan of three that closes a cycle on one array over its levels: evaluate's output and
// every operation's runs stay flat in the levels, where each path used to add output.
TEST(Work, AFanClosingACycleStaysFlatInItsLevels) {
  const auto schema = [](int levels) {
    std::string d;
    for (int i = 0; i < levels; ++i) {
      const std::string next = def_ref(name("d", i + 1));
      d += key(name("d", i));
      d += "{\"anyOf\": [" + next + ", " + next + ", " + next + "]}, ";
    }
    d += key(name("d", levels));
    d += "{\"allOf\": [" + def_ref("d0") + "], \"items\": {\"type\": \"string\"}}";
    return defs(R"("$ref": "#/$defs/d0")", d);
  };
  const json::Value instance = parse(ints(2000, 1));
  std::vector<std::vector<Cost>> costs;
  for (int levels : {10, 20}) {
    const CompiledValidator v = compile_ok(schema(levels), draft_2020());
    costs.push_back(costs_of(v, instance));
  }
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(kOperations[op]);
    EXPECT_FALSE(costs[1][op].valid);
    EXPECT_LE(costs[1][op].runs, 2 * costs[1][op].pairs);
    // Ten more levels: ten more pairs.
    EXPECT_LE(costs[1][op].runs, costs[0][op].runs + 2 * 10 + 2);
  }
  // Ten more levels add a few events each to trace, and to evaluate's output.
  EXPECT_LE(costs[1][3].evaluations, costs[0][3].evaluations + 10 * 10);
  EXPECT_LE(costs[1][4].evaluations, 2 * costs[0][4].evaluations);
}

// Every member of a long set refuses the value, each leaning on the next and on one more that
// leans on them all: each operation's work grows in proportion to the set, five times the
// members costing at most six times the work (when each refusal sent the others back to be
// decided again, it grew with the cube). (Sizes the compiler's nesting bound allows, as each
// member compiles in place inside the one before it.)
TEST(Work, ACascadeOfRefusalsCostsInProportionToItsSize) {
  const json::Value instance = parse("-1");
  std::vector<std::vector<Cost>> costs;
  for (int n : {30, 150}) {
    const CompiledValidator v = compile_ok(bench::cascade_schema(n), draft_2020());
    costs.push_back(costs_of(v, instance));
  }
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(kOperations[op]);
    EXPECT_FALSE(costs[0][op].valid);
    EXPECT_FALSE(costs[1][op].valid);
    EXPECT_LE(costs[1][op].calls, 6 * costs[0][op].calls);
    EXPECT_LE(costs[1][op].members, 6 * costs[0][op].members + 10);
    EXPECT_LE(costs[1][op].evaluations, 6 * costs[0][op].evaluations + 10);
  }
  // trace walks each member's body once: q's N references and each p_i's keywords.
  EXPECT_LE(costs[1][3].evaluations, 12u * 150);
}

// Resources nested in place, each declaring the dynamic anchor t and reading the next through a
// keyword that also reads it negatively (a oneOf beside a branch of its own, or an if with an
// else), around an innermost one whose reference leads back to the outermost, beside unevaluated
// keywords: the whole chain is the body of one set's member. The reference is "$dynamicRef":
// "#t" (every resource declares t, so it finds the outermost) or a plain "$ref" to it. A reading
// of a level that read the member is asked again under the other polarity, and so is each level
// below it: each operation's work grows with the levels, twice the levels within about twice the
// work, where each level used to double it.
TEST(Work, NestedResourcesReadTwoWaysCostInProportionToTheirLevels) {
  const auto nested = [](int levels, const std::string& form) {
    const std::string back = form == "plain" ? R"("$ref": "r0")" : R"("$dynamicRef": "#t")";
    std::string s = R"({"$id": "r)" + std::to_string(levels) +
                    R"(", "$dynamicAnchor": "t", "anyOf": [{)" + back +
                    R"(, "unevaluatedProperties": {}}, {"type": "object"}],
                       "unevaluatedProperties": false})";
    for (int k = levels - 1; k >= 0; --k) {
      const std::string head = R"({"$id": "r)" + std::to_string(k) + R"(", "$dynamicAnchor": "t", )";
      const std::string own = R"({"required": ["s)" + std::to_string(k) + R"("]})";
      s = head +
          (form == "if" ? R"("if": )" + s + R"(, "then": {"required": ["c"]}, "else": )" + own
                        : R"("oneOf": [)" + s + ", " + own + "]") +
          R"(, "properties": {"c": true}})";
    }
    json::ParseOptions deep;
    deep.max_depth = 1024;
    auto value = json::parse(R"({"$id": "https://api.test/root", "allOf": [)" + s + "]}", deep);
    EXPECT_TRUE(value.ok());
    auto compiled = compile_document(draft_2020(), value.value());
    EXPECT_TRUE(compiled.ok()) << compiled.error()->message();
    return std::move(compiled).value();
  };
  const json::Value held = parse(R"({"c": 1})");
  const json::Value extra = parse(R"({"c": 1, "x": 2})");
  for (const std::string form : {"dynamic", "plain", "if"}) {
    SCOPED_TRACE(form);
    std::vector<bool> extra_verdicts;
    std::vector<Cost> before;
    // From 8 levels, so that work that doubles a level fails at 16 rather than running on.
    for (int levels : {8, 16, 32, 64}) {
      SCOPED_TRACE(levels);
      const CompiledValidator v = nested(levels, form);
      const std::vector<Cost> costs = costs_of(v, held);
      for (const Cost& cost : costs_of(v, extra)) extra_verdicts.push_back(cost.valid);
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        EXPECT_TRUE(costs[op].valid);
        if (before.empty()) continue;
        const Cost& a = before[op];
        const Cost& b = costs[op];
        EXPECT_LE(b.calls, 2.2 * a.calls + 16);
        EXPECT_LE(b.walks, 2.2 * a.walks + 16);
        EXPECT_LE(b.members, 2.2 * a.members + 16);
        EXPECT_LE(b.runs, 2.2 * a.runs + 16);
        EXPECT_LE(b.evaluations, 2.2 * a.evaluations + 16);
      }
      if (HasFailure()) return;
      before = costs;
    }
    // The second value's verdict is one, whatever the operation and the levels.
    EXPECT_EQ(std::count(extra_verdicts.begin(), extra_verdicts.end(), extra_verdicts[0]),
              static_cast<std::ptrdiff_t>(extra_verdicts.size()));
  }
}

// A set with one consistent answer stops at the round that gives back its own assumption where
// it read it: a pet of one subtype among n, asked of the oneOf, is decided in one round that
// evaluates each of the n + 1 members once (evaluate decides it twice: its oneOf asks the
// branches' verdicts before it walks the one that passed). The subtypes that lack their marker
// refuse whatever the base answers, and are known to before the base reads them; a second round,
// or a second look of the base, would show.
TEST(Work, ASetWithOneAnswerStopsWhenARoundRepeatsItsAssumption) {
  for (int subtypes : {2, 16}) {
    SCOPED_TRACE(subtypes);
    const CompiledValidator v = compile_ok(bench::pets_schema(subtypes, "oneOf"), draft_2020());
    const json::Value instance = parse(bench::pet(1));
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      const Cost cost = cost_of(v, instance, op);
      EXPECT_TRUE(cost.valid);
      const std::uint64_t decisions = op == 4 ? 2 : 1;
      EXPECT_LE(cost.members, decisions * static_cast<std::uint64_t>(subtypes + 1));
    }
  }
}

// A member refused by its own checks (those that read only the value and its members: a base's
// tag under properties) is found refused before any member's body is evaluated, so its subtypes,
// which read it through their allOf, refuse at once: each member is evaluated once, and no tree of
// an unevaluated keyword is walked to decide the set. Assumed to hold instead, the base would let
// every subtype walk its tree, and be sent back when the base refuses.
TEST(Work, AMemberRefusedByItsOwnChecksIsKnownBeforeTheSweep) {
  for (const int subtypes : {4, 16}) {
    SCOPED_TRACE(subtypes);
    std::string d = key("B") + R"({"properties": {"kind": {"const": "b"}}, "anyOf": [)";
    for (int i = 0; i < subtypes; ++i) d += (i ? ", " : "") + def_ref(name("S", i));
    d += R"(, true], "unevaluatedProperties": false})";
    for (int i = 0; i < subtypes; ++i) {
      d += ", " + key(name("S", i)) + R"({"allOf": [{"$ref": "#/$defs/B"}], "properties": {")" +
           name("p", i) + R"(": {}}, "unevaluatedProperties": false})";
    }
    const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/B")", d), draft_2020());
    const json::Value instance = parse(R"({"kind": "other", "p0": 1})");
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      const Cost cost = cost_of(v, instance, op);
      EXPECT_FALSE(cost.valid);
      // Each member once (about three times as many without the checks first), and a walk of
      // a tree only where trace reports a member's body.
      const std::uint64_t members = static_cast<std::uint64_t>(subtypes + 1);
      EXPECT_LE(cost.members, members);
      EXPECT_LE(cost.walks, members);
    }
  }
}

// A set whose annotations are first read in its second round (S refuses in its first, through its
// not, before its unevaluatedProperties asks anything; in the second its else reads T) starts
// its rounds again, walking its members' trees. Once that happened in a call, the same set asked
// the same way on another object walks from its first round: the second item costs less than
// the first, where each would cost what the first does. (S refuses every object, so only the
// operations that go on past the first failure are asked.)
TEST(Work, ASetWhosePartsWereReadWalksFromItsFirstRoundOnTheNextValue) {
  const CompiledValidator v = compile_ok(R"({"$defs": {
      "S": {"if": {"$ref": "#/$defs/S"}, "else": {"$ref": "#/$defs/T"},
            "not": {"$ref": "#/$defs/S"}, "unevaluatedProperties": false},
      "T": {"properties": {"a": true}, "not": {"$ref": "#/$defs/S"}}},
    "items": {"$ref": "#/$defs/S"}})",
                                         draft_2020());
  for (int op = 2; op < 5; ++op) {
    SCOPED_TRACE(kOperations[op]);
    std::uint64_t members[2];
    bool verdicts[2];
    for (int items = 1; items <= 2; ++items) {
      TraceContext context;
      verdicts[items - 1] =
          run_operation(v, parse(items == 1 ? R"([{"a": 1}])" : R"([{"a": 1}, {"a": 1}])"), op,
                        context);
      members[items - 1] = context.member_evaluations;
    }
    EXPECT_EQ(verdicts[0], verdicts[1]);
    EXPECT_GT(members[0], 0u);
    EXPECT_LT(members[1] - members[0], members[0]);
  }
}

// The rounds end when they repeat, within SetSolve::round_bound. A chain of negations closed into
// one set by references that never decide anything (each member also reads d0 in a branch that
// fails whatever d0 answers) takes a round per link: round k settles the member k links from
// the end, where the chain's answers alternate, so n members take n - 1 rounds, about half the
// 2n + 3 that a set without annotations may take at most. The same chain beside unevaluated
// keywords tracks its annotations too, and keeps to the bound that counts them.
TEST(Work, AChainOfNegationsTakesARoundPerLinkWithinTheBound) {
  for (const bool annotations : {false, true}) {
    for (int n : {2, 4, 8, 16, 32}) {
      SCOPED_TRACE(std::to_string(n) + (annotations ? " beside unevaluatedProperties" : ""));
      const std::string never = R"({"allOf": [{"$ref": "#/$defs/d0"}, {"not": {}}]})";
      const std::string keyword = annotations ? R"(, "unevaluatedProperties": {})" : "";
      std::string d;
      for (int i = 0; i < n; ++i) {
        const std::string link = i + 1 < n ? R"({"not": {"$ref": "#/$defs/d)" +
                                                 std::to_string(i + 1) + "\"}" + keyword + "}"
                                           : std::string("{}");
        d += (i ? ", " : "") + key(name("d", i)) + R"({"anyOf": [)" + never + ", " + link + "]}";
      }
      const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/d0")", d), draft_2020());
      const json::Value value = parse(R"({"c": 1})");
      // d_(n - 1) accepts, and each member before it answers the opposite of the next.
      const bool d0 = (n - 1) % 2 == 0;
      EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, d0));
      TraceContext context;
      EXPECT_EQ(run_operation(v, value, 0, context), d0);
      const std::uint64_t bound =
          SetSolve::round_bound(n, annotations ? value.size() : 0, annotations);
      EXPECT_LE(context.most_set_rounds, bound);
      EXPECT_EQ(context.most_set_rounds, static_cast<std::uint64_t>(n) - 1);
      // A solve that would go past its bound is a broken invariant, never an answer.
      if (n > 2) {
        TraceContext capped;
        capped.round_cap = static_cast<std::uint64_t>(n) - 2;
        EXPECT_THROW(run_operation(v, value, 0, capped), base::InvariantError);
      }
    }
  }
}

// The rounds a set takes before a part is first read on the value count with the rounds that
// walk after it. S restarts: it refuses in round 1 through its not, before its
// unevaluatedProperties asks anything, and in round 2 its else reads T and T's part, which starts
// the rounds again (two rounds before, three after). A settles on verdicts alone, refused by its
// type before its unevaluatedProperties reads anything (B, C and E a chain of negations, two
// rounds); the operations that list errors then walk A's body for report, whose
// unevaluatedProperties reads B's part and decides the set again, walking (two rounds more). The
// rounds a call reports stay within round_bound, and a cap one round under what the set takes
// breaks the solve as the bound would, though neither phase alone reaches it.
TEST(Work, TheRoundsBeforeAPartIsReadCountTowardTheBound) {
  struct Shape {
    const char* name;
    const char* schema;
    std::uint64_t members;
    std::uint64_t rounds;
    int first_operation;  // the operations before it read no part
  };
  const Shape shapes[] = {
      {"a restart in round 2", R"({"$defs": {
          "S": {"if": {"$ref": "#/$defs/S"}, "else": {"$ref": "#/$defs/T"},
                "not": {"$ref": "#/$defs/S"}, "unevaluatedProperties": false},
          "T": {"properties": {"a": true}, "not": {"$ref": "#/$defs/S"}}},
        "$ref": "#/$defs/S"})",
       2, 5, 0},
      {"decided again once settled", R"({"$defs": {
          "A": {"type": "string", "allOf": [{"$ref": "#/$defs/B"}], "unevaluatedProperties": false},
          "B": {"anyOf": [{"allOf": [{"$ref": "#/$defs/A"}, {"not": {}}]},
                          {"not": {"$ref": "#/$defs/C"}}]},
          "C": {"anyOf": [{"allOf": [{"$ref": "#/$defs/A"}, {"not": {}}]},
                          {"not": {"$ref": "#/$defs/E"}}]},
          "E": {"anyOf": [{"allOf": [{"$ref": "#/$defs/A"}, {"not": {}}]}, {}]}},
        "$ref": "#/$defs/A"})",
       4, 4, 1},
  };
  const json::Value value = parse(R"({"a": 1})");
  for (const Shape& shape : shapes) {
    const CompiledValidator v = compile_ok(shape.schema, draft_2020());
    for (int op = shape.first_operation; op < 5; ++op) {
      SCOPED_TRACE(std::string(shape.name) + ", " + kOperations[op]);
      TraceContext context;
      const bool valid = run_operation(v, value, op, context);
      EXPECT_FALSE(valid);
      EXPECT_EQ(context.most_set_rounds, shape.rounds);
      EXPECT_LE(context.most_set_rounds, SetSolve::round_bound(shape.members, value.size(), true));
      TraceContext capped;
      capped.round_cap = shape.rounds - 1;
      EXPECT_THROW(run_operation(v, value, op, capped), base::InvariantError);
      TraceContext exact;
      exact.round_cap = shape.rounds;
      EXPECT_EQ(run_operation(v, value, op, exact), valid);
    }
  }
}

// A set's close keeps what it settled (its members' verdicts, for later readers of the value) only
// where no exception unwinds through it: a call that fails leaves nothing that a later reading in
// the same context could take for an answer. Here the set {a0, a1} settles, and its report walk
// then meets, through a lone if's condition (which no round reads), the chain {b0, b1, b2, b3},
// which breaks the bound the context caps its rounds at.
TEST(CycleSets, ASetClosingWhileAnExceptionUnwindsKeepsNothing) {
  const std::string chain = R"({"anyOf": [{"allOf": [{"$ref": "#/$defs/b0"}, {"not": {}}]},
                                           {"not": {"$ref": "#/$defs/b%"}}]})";
  std::string d = R"("a0": {"if": {"$ref": "#/$defs/b0"}, "allOf": [{"$ref": "#/$defs/a1"}]},
                     "a1": {"anyOf": [{"$ref": "#/$defs/a0"}]})";
  for (int i = 0; i < 4; ++i) {
    std::string b = i < 3 ? chain : R"({"anyOf": [{"allOf": [{"$ref": "#/$defs/b0"}, {"not": {}}]}, {}]})";
    if (i < 3) b.replace(b.find('%'), 1, std::to_string(i + 1));
    d += ", " + key(name("b", i)) + b;
  }
  const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/a0")", d), draft_2020());
  const json::Value value = parse("{}");
  // d0's node, as the root's reference reaches it.
  const KeywordValidator* root = v.root.inner()->entries()[0].validator.get();
  const SchemaNodeInner* a0_inner = nullptr;
  if (const auto* resolved = dynamic_cast<const ResolvedRefValidator*>(root)) {
    a0_inner = resolved->node().inner().get();
  } else if (const auto* ref = dynamic_cast<const RefValidator*>(root)) {
    if (const auto* node = dynamic_cast<const SchemaNode*>(&ref->target())) {
      a0_inner = node->inner().get();
    }
  }
  ASSERT_NE(a0_inner, nullptr);
  ASSERT_NE(a0_inner->cycle_set(), nullptr);
  const TraceIdentity id{a0_inner, value.id()};
  {
    TraceContext whole;
    EXPECT_TRUE(run_operation(v, value, 3, whole));
    EXPECT_TRUE(whole.table().find(id, VerdictTable::hash(id)).decided);
  }
  TraceContext capped;
  capped.round_cap = 2;
  EXPECT_THROW(run_operation(v, value, 3, capped), base::InvariantError);
  EXPECT_FALSE(capped.table().find(id, VerdictTable::hash(id)).decided);
  EXPECT_FALSE(capped.decided_only().find(id, VerdictTable::hash(id)).decided);
}

// Each keyword sees each value once, however many paths lead the value to it: no (value,
// location) pair is counted on a side twice by one trace. (A keyword that does not apply to a
// value is reported apart, and the fast form of items reports its type as not applying at a
// holder that is no array: at /0/0 here, where the same type sees the item -1 too.)
TEST(CycleSets, EachKeywordSeesAValueOnce) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      // A branch that reaches the same component on an item through two anyOf branches, one of
      // them back through the holder.
      {R"({"$defs": {"d0": {"allOf": [{"oneOf": [{"$ref": "#/$defs/d4"}]}]},
                     "d3": {"items": {"type": "number"}},
                     "d4": {"anyOf": [{"items": {"$ref": "#/$defs/d0"}},
                                      {"items": {"$ref": "#/$defs/d3"}}]}},
           "$ref": "#/$defs/d0"})",
       "[[-1]]"},
  };
  for (const auto& [schema, value] : rows) {
    SCOPED_TRACE(schema);
    const CompiledValidator v = compile_ok(schema, draft_2020());
    std::map<std::pair<std::string, std::string>, int> seen;
    v.trace(parse(value), [&](const TraceEvent& e) {
      if (e.outcome == TraceOutcome::NotApplicable) return;
      ++seen[{std::string(path_to_location(e.instance_path).text()),
              std::string(e.location.text())}];
    });
    for (const auto& [at, count] : seen) EXPECT_EQ(count, 1) << at.first << " " << at.second;
  }
}

// A set's cost follows its members and edges: a monotone ring of K members closed through a hub
// that lists them all refuses "x" link by link, and the hub looks again once after the chain,
// not once per refusal; a hub read under not by n members that each need it settles in a few
// rounds. Member evaluations and reference calls stay within a constant times the members.
TEST(Work, ARingAndAHubCostTheirMembersAndEdges) {
  const auto ring = [](int k) {
    std::string d;
    for (int i = 0; i + 1 < k; ++i) {
      d += key(name("R", i)) + R"({"anyOf": [)" + def_ref(name("R", i + 1)) +
           R"(, {"minLength": 5}]}, )";
    }
    d += key(name("R", k - 1)) + R"({"allOf": [{"$ref": "#/$defs/H"}, {"type": "integer"}]}, )";
    std::string all;
    for (int i = k - 1; i >= 0; --i) all += def_ref(name("R", i)) + (i ? ", " : "");
    d += R"("H": {"anyOf": [)" + all + "]}";
    return defs(R"("allOf": [{"$ref": "#/$defs/R0"}])", d);
  };
  const auto hub = [](int n) {
    std::string d, all;
    for (int i = 0; i <= n; ++i) {
      d += key(name("m", i)) + R"({"allOf": [{"$ref": "#/$defs/H"}, {"minimum": )" +
           std::to_string(i) + "}]}, ";
      all += std::string(i ? ", " : "") + R"({"not": )" + def_ref(name("m", i)) + "}";
    }
    d += R"("H": {"anyOf": [)" + all + "]}";
    return defs(R"("items": {"$ref": "#/$defs/H"})", d);
  };
  struct Row {
    const char* name;
    std::string small, large;
    std::string value;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"ring", ring(40), ring(160), "\"x\"", false},
      {"hub", hub(100), hub(400), "[0, 50, 99]", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledValidator small = compile_ok(row.small, draft_2020());
    const CompiledValidator large = compile_ok(row.large, draft_2020());
    const json::Value value = parse(row.value);
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      const Cost a = cost_of(small, value, op);
      const Cost b = cost_of(large, value, op);
      EXPECT_EQ(a.valid, row.valid);
      EXPECT_EQ(b.valid, row.valid);
      // Four times the members: within a little over four times the work.
      EXPECT_LE(b.members, 4.5 * a.members + 64);
      EXPECT_LE(b.calls, 4.5 * a.calls + 64);
    }
  }
}

// Cycles beside unevaluated keywords: members d0 -> d1 -> ... -> d0, each applying the next
// through an applicator whose branch holds the next member's reference beside an unevaluated
// keyword, so that the keywords' walks ask one another's verdicts on the value. d0 also counts
// the members or items, so that the small value is refused. No keyword names a member or item,
// and inside the set the unevaluated keywords give no annotations, so a false keyword refuses the
// large value and {} accepts it: the large value holds where, from d0, every member up to one
// applying its branch as an if's condition (then true: it holds whatever the condition answers),
// or around the whole ring, keeps its keyword {} (false beside {}, as the random differential
// found it, once accepted it: each keyword vouched for the other). Every operation gives that one
// verdict, and the walks, the set's rounds and their worklists stay within a few steps per member
// (they restarted at every level before, until a bound 2,048 runs deep, with each level asked
// again).
TEST(CycleSets, CyclesBesideUnevaluatedKeywordsAnswerInEveryOperation) {
  struct Kind {
    const char* key;
    const char* count;
    const char* small;
    const char* large;
  };
  const Kind properties{"unevaluatedProperties", "minProperties", R"({"c": 1})",
                        R"({"c": 1, "d": 2})"};
  const Kind items{"unevaluatedItems", "minItems", "[1]", "[1, 2]"};
  // A member applying `branch` through `applicator`.
  const auto apply = [](const std::string& applicator, const std::string& branch) {
    if (applicator == "if") return R"("if": )" + branch + R"(, "then": true)";
    if (applicator == "dependentSchemas") return R"("dependentSchemas": {"c": )" + branch + "}";
    return "\"" + applicator + "\": [" + branch + "]";
  };
  struct Row {
    std::string name;
    const Kind* kind;
    std::vector<std::string> applicators;  // member i's
    std::vector<const char*> unevaluated;  // beside member i's reference to the next
  };
  std::vector<Row> rows;
  for (const Kind* kind : {&properties, &items}) {
    for (const char* applicator : {"oneOf", "anyOf", "if", "allOf", "dependentSchemas"}) {
      // dependentSchemas applies to objects alone.
      if (kind == &items && std::string_view(applicator) == "dependentSchemas") continue;
      for (const std::vector<const char*>& unevaluated :
           {std::vector<const char*>{"{}", "false"}, std::vector<const char*>{"false", "false"},
            std::vector<const char*>{"{}", "false", "false"},
            std::vector<const char*>{"false", "false", "false"}}) {
        rows.push_back({std::string(kind->key) + " " + applicator + " x" +
                            std::to_string(unevaluated.size()) + " " + unevaluated.front(),
                        kind, std::vector<std::string>(unevaluated.size(), applicator),
                        unevaluated});
      }
    }
    // The forms the differential found (the first member's applicator varies, the second's is
    // an allOf), and three applicators in one ring.
    for (const char* applicator : {"oneOf", "if", "anyOf", "dependentSchemas"}) {
      if (kind == &items && std::string_view(applicator) == "dependentSchemas") continue;
      rows.push_back({std::string(kind->key) + " " + applicator + " then allOf", kind,
                      {applicator, "allOf"}, {"{}", "false"}});
    }
    rows.push_back({std::string(kind->key) + " oneOf, if, anyOf", kind, {"oneOf", "if", "anyOf"},
                    {"false", "{}", "false"}});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t n = row.applicators.size();
    std::string d;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string branch = R"({"$ref": "#/$defs/d)" + std::to_string((i + 1) % n) +
                                 R"(", ")" + row.kind->key + "\": " + row.unevaluated[i] + "}";
      d += (i ? ", " : "") + key(name("d", static_cast<int>(i))) + "{" +
           apply(row.applicators[i], branch) +
           (i == 0 ? ", \"" + std::string(row.kind->count) + "\": 2" : std::string()) + "}";
    }
    const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/d0")", d), draft_2020());
    // The greatest answer: a member holds where its applicator is an if, or its keyword is {}
    // and the next member holds.
    std::vector<bool> holds(n, true);
    for (std::size_t round = 0; round < n; ++round) {
      for (std::size_t i = n; i-- > 0;) {
        holds[i] = row.applicators[i] == "if" ||
                   (std::string_view(row.unevaluated[i]) == "{}" && holds[(i + 1) % n]);
      }
    }
    const bool applied = holds[0];
    // The set's members: the definitions, and each branch a oneOf or an if reads negatively (it
    // reaches the ring, and is more than a reference: a vertex of its own).
    const std::size_t m = n + static_cast<std::size_t>(std::count_if(
                                  row.applicators.begin(), row.applicators.end(),
                                  [](const std::string& a) { return a == "oneOf" || a == "if"; }));
    for (const auto& [instance, valid] :
         {std::pair{row.kind->small, false}, std::pair{row.kind->large, applied}}) {
      SCOPED_TRACE(instance);
      const json::Value value = parse(instance);
      EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, valid));
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        const Cost cost = cost_of(v, value, op);
        EXPECT_EQ(cost.valid, valid);
        EXPECT_LE(cost.walks, 24 * m * m);
        EXPECT_LE(cost.members, 4 * m * m);
        EXPECT_LE(cost.calls, 12 * m * m);
      }
    }
  }
}

// The three forms the differential found, as the coverage report counts them: each keyword sees
// the value once. d3's false keyword sees "c" (or the item) evaluated by no keyword that names it
// (d0's keyword {} gives no annotations inside the set), so d3 refuses, and so does d0 where it
// needs d3 (the oneOf forms); d0 as an if's holder holds whatever its condition answers. (They
// were accepted once, each unevaluated keyword vouching for the other around the cycle.) The
// false keyword's location counts the value once: its false subschema gives no event of its own.
TEST(CycleSets, CyclesBesideUnevaluatedKeywordsCountTheValueOnce) {
  using Sides = std::map<std::string, std::pair<int, int>>;
  struct Form {
    const char* name;
    const char* d0;
    const char* key;
    const char* instance;
    bool valid;
    Sides sides;
  };
  const std::vector<Form> forms = {
      {"oneOf", R"({"oneOf": [{"$ref": "#/$defs/d3", "unevaluatedProperties": {}}]})",
       "unevaluatedProperties", R"({"c": 1})", false,
       {{"/$defs/d0/oneOf", {0, 1}},
        {"/$defs/d0/oneOf/0/$ref", {0, 1}},
        {"/$defs/d3/allOf/0/$ref", {0, 1}},
        {"/$defs/d3/allOf/0/unevaluatedProperties", {0, 1}}}},
      {"if", R"({"if": {"$ref": "#/$defs/d3", "unevaluatedProperties": {}}, "then": true})",
       "unevaluatedProperties", R"({"c": 1})", true,
       {{"/$defs/d0/if/$ref", {0, 1}},
        {"/$defs/d3/allOf/0/$ref", {1, 0}},
        {"/$defs/d3/allOf/0/unevaluatedProperties", {0, 1}}}},
      {"items", R"({"oneOf": [{"$ref": "#/$defs/d3", "unevaluatedItems": {}}]})",
       "unevaluatedItems", "[1]", false,
       {{"/$defs/d0/oneOf", {0, 1}},
        {"/$defs/d0/oneOf/0/$ref", {0, 1}},
        {"/$defs/d3/allOf/0/$ref", {0, 1}},
        {"/$defs/d3/allOf/0/unevaluatedItems", {0, 1}}}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const CompiledValidator v = compile_ok(
        defs(R"("$ref": "#/$defs/d0")", std::string(R"("d0": )") + form.d0 +
                                            R"(, "d3": {"allOf": [{"$ref": "#/$defs/d0", ")" +
                                            form.key + R"(": false}]})"),
        draft_2020());
    const json::Value value = parse(form.instance);
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, form.valid));
    auto sides = sides_of(v, value);
    for (const auto& [location, side] : form.sides) {
      EXPECT_EQ(sides[location], side) << location;
    }
  }
}

// Twins: the cycle A -> B -> A closes at A's reference (A is {$ref: B, <keyword>: S}) or inside a
// branch of A (the same schema as an allOf, anyOf or oneOf branch, then or else), with B =
// {allOf: [{$ref: A}]}. A member counts as evaluated only where some keyword applied a subschema
// to it, never because the keyword reached itself around the cycle, so every twin answers as the
// target form: S refuses what it refuses, false refuses every member, and `not` reads A's final
// verdict. The branch forms once accepted "s" with S never applied.
TEST(CycleSets, ACycleAnswersTheSameWhereverItCloses) {
  struct Kind {
    const char* key;
    const char* refused;   // by S = {type: integer}
    const char* accepted;  // by it
  };
  const Kind properties{"unevaluatedProperties", R"({"x": "s"})", R"({"x": 1})"};
  const Kind items{"unevaluatedItems", R"(["s"])", "[1]"};
  const std::vector<std::pair<const char*, std::string (*)(const std::string&)>> closings = {
      {"target", [](const std::string& inner) { return inner; }},
      {"allOf", [](const std::string& inner) { return R"({"allOf": [)" + inner + "]}"; }},
      {"anyOf", [](const std::string& inner) { return R"({"anyOf": [)" + inner + "]}"; }},
      {"oneOf", [](const std::string& inner) { return R"({"oneOf": [)" + inner + "]}"; }},
      {"then", [](const std::string& inner) { return R"({"if": true, "then": )" + inner + "}"; }},
      {"else",
       [](const std::string& inner) { return R"({"if": false, "else": )" + inner + "}"; }},
  };
  for (const Kind* kind : {&properties, &items}) {
    for (const char* s : {R"({"type": "integer"})", "false"}) {
      for (const bool negated : {false, true}) {
        const std::string root = negated ? R"("not": {"$ref": "#/$defs/A"})"
                                         : R"("$ref": "#/$defs/A")";
        SCOPED_TRACE(std::string(kind->key) + " " + s + (negated ? " under not" : ""));
        // What the target form gives: verdicts and the sides of A's two keywords.
        std::vector<std::vector<bool>> verdicts;
        std::vector<std::vector<std::pair<int, int>>> sides;
        for (const auto& [closing, form] : closings) {
          SCOPED_TRACE(closing);
          const std::string inner = R"({"$ref": "#/$defs/B", ")" + std::string(kind->key) +
                                    "\": " + s + "}";
          const CompiledValidator v = compile_ok(
              defs(root, R"("A": )" + form(inner) +
                             R"(, "B": {"allOf": [{"$ref": "#/$defs/A"}]})"),
              draft_2020());
          std::vector<std::vector<bool>> got;
          std::vector<std::vector<std::pair<int, int>>> got_sides;
          for (const char* instance : {kind->refused, kind->accepted}) {
            const json::Value value = parse(instance);
            got.push_back(verdicts_of(v, value));
            // The sides of the reference and of the keyword (with its subschema's), wherever
            // the form puts them.
            std::pair<int, int> ref{0, 0};
            std::pair<int, int> keyword{0, 0};
            for (const auto& [location, side] : sides_of(v, value)) {
              if (!location.starts_with("/$defs/A")) continue;
              if (location.ends_with("/$ref")) ref = side;
              if (location.find(kind->key) != std::string::npos) {
                keyword.first += side.first;
                keyword.second += side.second;
              }
            }
            got_sides.push_back({ref, keyword});
          }
          if (verdicts.empty()) {
            const bool integer = std::string_view(s) != "false";
            // Refused "s" always; 1 only by false; not flips both.
            const bool accepted = integer != negated;
            EXPECT_EQ(got[0], std::vector<bool>(5, negated));
            EXPECT_EQ(got[1], std::vector<bool>(5, accepted));
            verdicts = got;
            sides = got_sides;
          } else {
            EXPECT_EQ(got, verdicts);
            EXPECT_EQ(got_sides, sides);
          }
        }
      }
    }
  }
}

// Rings of members d0 -> d1 -> ... -> d0, each asking the next through a branch that holds the
// next member's reference beside an unevaluated keyword, with a second way out beside it: every
// walk reads the branches of the next member's applicator both ways. Walking again for each
// reading doubled the work with every member (2^n: seconds at 16 members); reading a member's
// annotations through the set leaves a few walk steps and evaluations per member. The value is
// refused by each member's second way and accepted by the ring (its unevaluated keywords are {}),
// so every member holds; where each member also holds unevaluatedProperties: false, no keyword of
// the set names "c" (the ring's keywords give no annotations inside it), so every member refuses.
// All five operations agree. A branch that reads the next member beside a keyword of its own, as
// a oneOf's branch or an if's condition, is a member of the set too: the bounds count them.
TEST(Work, RingsOfUnevaluatedKeywordsCostAPolynomialOfTheirMembers) {
  struct Form {
    const char* name;
    const char* instance;
    // Member i of n, given the reference to the next member.
    std::string (*member)(int i, const std::string& next);
    bool valid = true;
    // The branches of each member that are members of the set of their own.
    int branches = 1;
  };
  static const std::vector<Form> forms = {
      {"oneOf", R"({"c": 1})",
       [](int i, const std::string& next) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"required": ["a)" + std::to_string(i) + R"("]}]})";
       }},
      {"two references", R"({"c": 1})",
       [](int i, const std::string& next) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"$ref": ")" + next + R"(", "required": ["a)" + std::to_string(i) + R"("]}]})";
       },
       true, 2},
      {"keyword on the member too", R"({"c": 1})",
       [](int i, const std::string& next) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"required": ["a)" + std::to_string(i) +
                R"("]}], "unevaluatedProperties": false})";
       },
       false},
      {"three branches", R"({"c": 1})",
       [](int i, const std::string& next) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"required": ["a)" + std::to_string(i) + R"("]}, {"required": ["b)" +
                std::to_string(i) + R"("]}]})";
       }},
      {"if then else", R"({"c": 1})",
       [](int i, const std::string& next) {
         return R"({"if": {"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"("then": true, "else": {"required": ["a)" + std::to_string(i) + R"("]}})";
       }},
      {"items", "[1]",
       [](int i, const std::string& next) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedItems": {}}, )" +
                R"({"minItems": )" + std::to_string(i + 2) + "}]}";
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    for (const int n : {8, 16, 64}) {
      SCOPED_TRACE(n);
      std::string d;
      for (int i = 0; i < n; ++i) {
        d += (i ? ", " : "") + key(name("d", i)) +
             form.member(i, "#/$defs/" + name("d", (i + 1) % n));
      }
      const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/d0")", d), draft_2020());
      const json::Value value = parse(form.instance);
      EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, form.valid));
      const std::uint64_t members = static_cast<std::uint64_t>(n * (1 + form.branches));
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        const Cost cost = cost_of(v, value, op);
        EXPECT_EQ(cost.valid, form.valid);
        EXPECT_LE(cost.walks, 32 * members * members) << "walk steps";
        EXPECT_LE(cost.members, 8 * members) << "member evaluations";
      }
      // Work past the bound at one size is exponential at the next: stop before it.
      if (HasFailure()) return;
    }
  }
}

// Strict inheritance: levels L0..Ln, each applying the next in place beside its own unevaluated
// keyword, over an array of items. Each level's walk reads the level below it once, so every
// operation costs a few reference calls and walk steps per level and item, at every depth and
// length (each level walked its branch again before: the calls doubled with each level, and
// through dependentSchemas each level's walk went down the whole chain below it).
TEST(Work, UnevaluatedChainsCostLevelsTimesItems) {
  struct Chain {
    const char* name;
    const char* level;  // a level's members, NEXT standing for the reference to the next level
    const char* last;
    const char* item;
  };
  const std::vector<Chain> chains = {
      {"allOf", R"("allOf": [NEXT], "unevaluatedProperties": false)",
       R"("properties": {"a": {"type": "integer"}})", R"({"a": 1})"},
      {"anyOf", R"("anyOf": [NEXT], "unevaluatedProperties": false)",
       R"("properties": {"a": {"type": "integer"}})", R"({"a": 1})"},
      {"oneOf", R"("oneOf": [NEXT, {"type": "string"}], "unevaluatedProperties": false)",
       R"("properties": {"a": {"type": "integer"}})", R"({"a": 1})"},
      {"unevaluatedItems", R"("allOf": [NEXT], "unevaluatedItems": false)",
       R"("prefixItems": [{"type": "integer"}])", "[1]"},
      {"dependentSchemas", R"("dependentSchemas": {"a": NEXT}, "unevaluatedProperties": false)",
       R"("properties": {"a": {"type": "integer"}})", R"({"a": 1})"},
  };
  const auto chain_schema = [](const Chain& chain, int levels) {
    std::string d;
    for (int i = 0; i < levels; ++i) {
      std::string level = chain.level;
      level.replace(level.find("NEXT"), 4, def_ref(name("L", i + 1)));
      d += key(name("L", i)) + "{" + level + "}, ";
    }
    d += key(name("L", levels)) + "{" + chain.last + "}";
    return defs(R"("items": {"$ref": "#/$defs/L0"})", d);
  };
  for (const Chain& chain : chains) {
    // The walk steps of each operation at 8 levels, which 16 levels of the same items double.
    std::uint64_t walks_at_8[5] = {};
    for (const auto& [levels, items] : {std::pair{8, 200}, std::pair{16, 200}, std::pair{20, 2000}}) {
      SCOPED_TRACE(std::string(chain.name) + " " + std::to_string(levels) + " levels x " +
                   std::to_string(items));
      const CompiledValidator v = compile_ok(chain_schema(chain, levels), draft_2020());
      std::string body = "[";
      for (int i = 0; i < items; ++i) body += (i ? "," : "") + std::string(chain.item);
      const json::Value instance = parse(body + "]");
      const std::uint64_t size = static_cast<std::uint64_t>(levels) * items;
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        const Cost cost = cost_of(v, instance, op);
        EXPECT_TRUE(cost.valid);
        EXPECT_LE(cost.calls, 6 * size + 6 * items);
        EXPECT_LE(cost.walks, 12 * size + 12 * items);
        if (levels == 8) walks_at_8[op] = cost.walks;
        if (levels == 16) EXPECT_LE(cost.walks, 9 * walks_at_8[op] / 4);
        if (op == 3) {
          EXPECT_LE(cost.evaluations, 12 * size + 12 * items);
        }
      }
    }
  }
}

// An array of 300 items under a oneOf of two subtypes of one base, with no cycle: each item's
// failing base is listed once, under the first subtype that reaches it, and no budget or depth
// message stands in for an error (there were 472).
TEST(Errors, AFailingPairIsListedOnce) {
  const CompiledValidator v = compile_ok(
      defs(R"("items": {"oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}]})",
           R"("base": {"type": "object", "required": ["id"]},
              "Cat": {"allOf": [{"$ref": "#/$defs/base"}, {"required": ["meow"]}]},
              "Dog": {"allOf": [{"$ref": "#/$defs/base"}, {"required": ["bark"]}]})"),
      draft_2020());
  std::string items = "[";
  for (int i = 0; i < 300; ++i) items += i ? ",{}" : "{}";
  items += "]";
  EXPECT_EQ(first_error(v, items), "oneOf /0 /items/oneOf");
  const std::vector<std::string> errors = all_errors(v, items);
  EXPECT_EQ(errors.size(), 300u);
  for (const std::string& error : errors) EXPECT_EQ(error.rfind("oneOf ", 0), 0u) << error;

  TraceContext context;
  InstancePath root;
  const json::Value instance = parse(items);
  const EvaluationResult result = v.root.evaluate(instance, root, nullptr, context);
  EXPECT_FALSE(result.valid);
  std::map<std::string, int> messages;
  const auto gather = [&](const auto& self, const std::vector<EvaluationNode>& nodes) -> void {
    for (const EvaluationNode& node : nodes) {
      for (const ErrorDescription& e : node.errors) ++messages[e.message];
      self(self, node.children);
    }
  };
  for (const ErrorDescription& e : result.errors) ++messages[e.message];
  gather(gather, result.children);
  EXPECT_EQ(messages["\"id\" is a required property"], 300);
  EXPECT_EQ(messages["\"meow\" is a required property"], 300);
  EXPECT_EQ(messages["\"bark\" is a required property"], 300);
  for (const auto& [message, count] : messages) {
    EXPECT_EQ(message.find("depth"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quorvela::tessaly

namespace quorvela::tessaly {
namespace {

using namespace testing;

// Every error an evaluation lists, depth first.
std::vector<std::string> evaluation_errors(const CompiledValidator& v, const json::Value& value) {
  TraceContext context;
  InstancePath root;
  const EvaluationResult result = v.root.evaluate(value, root, nullptr, context);
  std::vector<std::string> errors;
  const auto gather = [&](const auto& self, const std::vector<EvaluationNode>& nodes) -> void {
    for (const EvaluationNode& node : nodes) {
      for (const ErrorDescription& e : node.errors) {
        errors.push_back(e.keyword + " " + std::string(node.schema_location.text()));
      }
      self(self, node.children);
    }
  };
  for (const ErrorDescription& e : result.errors) errors.push_back(e.keyword);
  gather(gather, result.children);
  return errors;
}

// A failing pair met first where its errors are dropped (an if's condition, whose output is kept
// only when it holds) lists its errors where they are next needed: an invalid value always has
// an error. And the first error validate gives is the first iter_errors lists.
TEST(Errors, APairMetWhereItsErrorsAreDroppedIsListedLater) {
  for (const char* branch : {R"("then": true)", R"("else": true)"}) {
    SCOPED_TRACE(branch);
    const CompiledValidator v = compile_ok(
        std::string(R"({"$defs": {"d0": {"const": {}}}, "allOf": [{"if": {"$ref": "#/$defs/d0"}, )") +
            branch + R"(}, {"$ref": "#/$defs/d0"}]})",
        draft_2020());
    const json::Value value = parse("null");
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, false));
    const std::vector<std::string> errors = evaluation_errors(v, value);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().substr(0, 5), "const");
    EXPECT_EQ(all_errors(v, "null").size(), 1u);
  }
  const std::vector<std::pair<std::string, std::string>> firsts = {
      {R"({"$defs": {"d0": {"$ref": "#/$defs/d2"},
                    "d2": {"properties": {"c": {"const": "x"}}, "additionalProperties": false}},
           "$ref": "#/$defs/d0"})",
       R"({"c": {}, "b": {}})"},
      {R"({"properties": {"c": {"const": "x"}}, "additionalProperties": false})",
       R"({"c": {}, "b": {}})"},
  };
  for (const auto& [schema, value] : firsts) {
    SCOPED_TRACE(schema);
    const CompiledValidator v = compile_ok(schema, draft_2020());
    const std::vector<std::string> errors = all_errors(v, value);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(first_error(v, value), errors.front());
  }
}

}  // namespace
}  // namespace quorvela::tessaly
