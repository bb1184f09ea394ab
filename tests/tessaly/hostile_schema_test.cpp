// Schemas built to cost the validator: every operation gives one answer, and none of them runs
// for exponential time on a schema whose references fan out.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "json/writer.h"
#include "object_keywords_util.h"
#include "support/shared_data.h"
#include "tessaly/fan_out_documents.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

using bench::fan_out_schema;

struct Agreement {
  std::string schema;
  std::string instance;
  bool valid;
};

// is_valid, validate, iter_errors, trace and evaluate agree on every row.
TEST(HostileSchemas, EveryOperationGivesTheSameVerdict) {
  const std::vector<Agreement> rows = {
      {R"({"anyOf": []})", "1", false},
      {R"({"anyOf": []})", "null", false},
      {R"({"allOf": []})", "1", true},
      {R"({"oneOf": []})", "1", false},
      {R"({"anyOf": [false]})", "1", false},
      {R"({"anyOf": [true, false]})", "1", true},
      {R"({"not": {"anyOf": []}})", "1", true},
      {fan_out_schema("anyOf", 8, R"({"type": "integer"})"), "5", true},
      {fan_out_schema("anyOf", 8, R"({"type": "integer"})"), "\"x\"", false},
      {fan_out_schema("allOf", 8, R"({"type": "integer"})"), "5", true},
      {fan_out_schema("allOf", 8, R"({"type": "integer"})"), "[1]", false},
  };
  for (const Agreement& row : rows) {
    SCOPED_TRACE(row.schema + " with " + row.instance);
    CompiledValidator v = compile_ok(row.schema);
    EXPECT_EQ(is_valid(v, row.instance), row.valid);
    EXPECT_EQ(first_error(v, row.instance) == "none", row.valid);
    EXPECT_EQ(all_errors(v, row.instance).empty(), row.valid);
    json::Value instance = parse(row.instance);
    EXPECT_EQ(v.trace(instance, [](const TraceEvent&) {}), row.valid);
    EXPECT_EQ(evaluate(v, row.instance).valid, row.valid);
  }
}

struct FanOut {
  std::string schema;
  std::string instance;
  bool valid;
};

// `count` references to one definition side by side in one allOf.
std::string wide_all_of(int count) {
  std::string text = R"({"$defs": {"a": {"type": "string"}}, "allOf": [)";
  for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + R"({"$ref": "#/$defs/a"})";
  return text + "]}";
}

// 2^n paths reach the last definition, or one definition is reached by more references than a
// call takes before it starts remembering verdicts. Verdicts are remembered per (target, instance)
// within a call, so every operation takes linear time on a valid value and gives it as valid (no
// Violated event, no error); the errors of an invalid value are reported up to the call's budget,
// and an invalid value is never reported valid.
TEST(HostileSchemas, ReferencesThatFanOutTakeLinearTimeAndNeverFailAValidValue) {
  const std::string string_leaf = R"({"type": "string"})";
  const std::string integer_leaf = R"({"type": "integer"})";
  const std::vector<FanOut> rows = {
      {fan_out_schema("anyOf", 30, integer_leaf), "5", true},
      {fan_out_schema("anyOf", 30, integer_leaf), "\"x\"", false},
      {fan_out_schema("allOf", 30, integer_leaf), "5", true},
      {fan_out_schema("allOf", 30, integer_leaf), "\"x\"", false},
      {fan_out_schema("anyOf", 60, integer_leaf), "5", true},
      {fan_out_schema("allOf", 60, integer_leaf), "[1, 2]", false},
      // Past the first calls, pairs already judged valid once cost nothing against the budget.
      {fan_out_schema("allOf", 10, string_leaf), "\"x\"", true},
      {fan_out_schema("allOf", 20, string_leaf), "\"x\"", true},
      {wide_all_of(1282), "\"x\"", true},
      {wide_all_of(1282), "5", false},
  };
  for (const FanOut& row : rows) {
    SCOPED_TRACE(row.schema.substr(0, 80) + " with " + row.instance);
    CompiledValidator v = compile_ok(row.schema);
    json::Value instance = parse(row.instance);
    EXPECT_EQ(v.is_valid(instance), row.valid);
    EXPECT_EQ(v.validate(instance) == nullptr, row.valid);
    ErrorList errors = v.iter_errors(instance);
    EXPECT_EQ(errors.empty(), row.valid);

    std::size_t events = 0;
    std::size_t violated = 0;
    const bool traced = v.trace(instance, [&](const TraceEvent& e) {
      ++events;
      violated += e.outcome == TraceOutcome::Violated;
    });
    EXPECT_LT(events, std::size_t{16} << 20);
    EXPECT_EQ(traced, row.valid);
    if (row.valid) EXPECT_EQ(violated, 0u);
    EXPECT_EQ(evaluate(v, row.instance).valid, row.valid);
  }
}

// Each event of a trace as (schema location, instance location, outcome), with how often it came.
using EventCounts = std::map<std::tuple<std::string, std::string, bool>, std::size_t>;

EventCounts trace_counts(const CompiledValidator& v, const json::Value& instance) {
  EventCounts counts;
  v.trace(instance, [&](const TraceEvent& e) {
    ++counts[{std::string(e.location.text()), std::string(path_to_location(e.instance_path).text()),
              e.outcome == TraceOutcome::Satisfied}];
  });
  return counts;
}

// Past the first reference calls, which events a trace reports depends on the pairs the call has
// already judged. Those must be all the pairs it met, whatever addresses the schema and the value
// were given: the same schema and value, compiled and parsed again among other allocations, give
// the same events as often. (Thousands of items under a fanning reference are more pairs than a
// table that lets one pair take another's place can keep, and which ones it kept followed the
// addresses.)
TEST(HostileSchemas, TraceCountsDoNotDependOnWhereTheNodesLie) {
  const std::string_view schema = bench::kFanOutItemsSchema;
  const std::string instance_text = bench::fan_out_items(3000);

  CompiledValidator first = compile_ok(schema);
  const json::Value first_instance = parse(instance_text);
  const EventCounts expected = trace_counts(first, first_instance);
  for (std::size_t spacer : {1u, 24u, 4096u, 100000u}) {
    SCOPED_TRACE("after " + std::to_string(spacer) + " bytes elsewhere");
    auto elsewhere = std::make_unique<char[]>(spacer);
    CompiledValidator again = compile_ok(schema);
    auto between = std::make_unique<char[]>(spacer * 3 + 8);
    const json::Value instance = parse(instance_text);
    EXPECT_EQ(trace_counts(again, instance), expected);
    EXPECT_EQ(trace_counts(again, instance), expected);  // and in the next call on the same nodes
  }
}

// A reference target called again for a pair it is still deciding answers "valid" for the moment
// (the cycle makes no progress on the value). A verdict reached with that answer holds only
// where it was reached: kept and replayed elsewhere, it called a value valid in four operations
// and invalid in the fifth. Every oneOf below has two identical branches, so nothing passes; the
// references make more calls than a call takes before it remembers verdicts, and one definition
// refers to itself on the same value.
TEST(HostileSchemas, AVerdictRestingOnACycleInProgressIsNotKept) {
  std::string shared;
  const auto path = quorvela::testing::shared_dir() / "repro/cycle-verdict/schema.json";
  if (!quorvela::testing::read_file(path, shared)) {
    GTEST_SKIP() << "shared data absent: " << path << " (the shared folder beside the project)";
  }
  // The same shape over an object, whose verdicts a pending target also memoises for is_valid.
  std::string over_objects = shared;
  const std::string leaf = R"("type": "integer")";
  ASSERT_NE(over_objects.find(leaf), std::string::npos);
  over_objects.replace(over_objects.find(leaf), leaf.size(), R"("type": "object")");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {shared, "1"}, {shared, "{}"}, {over_objects, "{}"}, {over_objects, "{\"a\": [1]}"}};
  for (const auto& [schema, instance] : rows) {
    SCOPED_TRACE(instance);
    CompiledValidator v = compile_ok(schema);
    EXPECT_EQ(verdicts_of(v, parse(instance)), std::vector<bool>(5, false));
  }
}

// Shapes of ifs alone, each refused at compile time with the message of the bound or fault it
// meets, or compiled where it meets none: two ifs alone that reach each other, one condition
// referring to a missing pointer (it compiled, the fault dropped, and every operation read the
// nodes of the condition that had been dropped); 600 ifs alone nested literally; 400 levels of
// {if: X, unevaluatedProperties: false}, which no dynamic reference holds (the conditions' dropped
// faults left each level to be compiled again by every level above it, past the bound of nodes
// per place that dynamic scopes meet). The last is within the compiler's nesting bound, which
// the trees of unevaluated keywords share: it compiles, and every operation agrees on its value.
TEST(HostileSchemas, IfsAloneAreRefusedForWhatTheyHold) {
  const std::filesystem::path dir = quorvela::testing::shared_dir() / "repro/walks-and-targets";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"lone-if-cycle-bad-ref", "Pointer '/$defs/nope' does not exist"},
      {"lone-if-chain-600", "Schema nesting is deeper than 512 levels"},
      {"if-nest-400", ""},
  };
  for (const auto& [name, message] : rows) {
    SCOPED_TRACE(name);
    std::string schema;
    std::string instance;
    if (!quorvela::testing::read_file(dir / (name + ".schema.json"), schema) ||
        !quorvela::testing::read_file(dir / (name + ".inst.0.json"), instance)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    // Nested deeper than the reader's default bound.
    auto parsed = json::parse(schema, json::ParseOptions{1024});
    ASSERT_TRUE(parsed.ok());
    auto compiled = compile_document(ValidatorOptions(), parsed.value());
    if (message.empty()) {
      ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
      const std::vector<bool> verdicts = verdicts_of(compiled.value(), parse(instance));
      EXPECT_EQ(verdicts, std::vector<bool>(5, verdicts[0]));
      continue;
    }
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error()->message(), message);
  }
}

// A schema whose if and another keyword both hold a fault reports the same error whether or not
// the if has a then, and wherever the if stands among its keywords: an if compiles after the
// schema's other keywords. (An if alone compiled later than one with a then, so the error
// followed the then.)
TEST(HostileSchemas, TwoFaultsReportOneErrorWithOrWithoutThen) {
  for (const char* condition : {R"({"$ref": "#/$defs/nope"})", R"({"pattern": "("})"}) {
    for (const char* sibling : {R"("allOf": [{"$ref": "#/$defs/gone"}])", R"("type": 5)"}) {
      std::string first;
      for (const char* then : {"", R"(, "then": true)"}) {
        for (const bool if_first : {true, false}) {
          const std::string with_if = std::string(R"("if": )") + condition + then;
          const std::string schema = "{" + (if_first ? with_if + ", " + sibling
                                                     : std::string(sibling) + ", " + with_if) +
                                     R"(, "$defs": {}})";
          SCOPED_TRACE(schema);
          ValidatorOptions options;
          options.set_draft(referencing::Draft::Draft202012);
          auto compiled = compile_document(options, parse(schema));
          ASSERT_FALSE(compiled.ok());
          const std::string message(compiled.error()->message());
          if (first.empty()) first = message;
          EXPECT_EQ(message, first);
        }
      }
    }
  }
}

// An unevaluated keyword's tree asks for the verdicts of subschemas whose places may still be
// compiling (here B's tree reaches A's allOf branch, which is compiling B): the tree runs the node
// under way, and a reference target's tree reads the part of the dynamic scope its subtree can
// read, as the reference does. Each place is then one node, so trace keeps no once-per-side table
// for them; before, a copy of each such place made every event inside it kept in that table
// (the random padded schema of ../shared: +254 MB for a 250 KB body).
TEST(HostileSchemas, APlaceAskedByATreeWhileItCompilesIsOneNode) {
  const std::string cycle = R"({"$ref": "#/$defs/A", "$defs": {
      "A": {"allOf": [{"$ref": "#/$defs/B"}]},
      "B": {"allOf": [{"$ref": "#/$defs/A"}], "unevaluatedProperties": false}}})";
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  const CompiledValidator v = compile_ok(cycle, options);
  EXPECT_FALSE(v.repeated_places);
  EXPECT_EQ(verdicts_of(v, parse("{}")), std::vector<bool>(5, true));
  EXPECT_EQ(verdicts_of(v, parse(R"({"a": 1})")), std::vector<bool>(5, false));

  const std::filesystem::path path =
      quorvela::testing::shared_dir() / "repro/walks-and-targets/padded-if-items.json";
  std::string text;
  if (!quorvela::testing::read_file(path, text)) {
    GTEST_SKIP() << "shared data absent: " << path << " (the shared folder beside the project)";
  }
  const json::Value record = parse(text);
  const CompiledValidator padded = compile_ok(json::to_string(*record.find("schema")), options);
  EXPECT_FALSE(padded.repeated_places);
}

// The bookkeeping of unevaluatedProperties and unevaluatedItems walks the subschemas that judge
// a value; a walk that meets a (subschema, value) pair it is already walking adds nothing for
// now, an answer as provisional as a reference target's "valid for now". Here `A` reaches itself
// through `C` on the same value, so the validator of `A` runs again inside its own walk. A
// verdict reached with that answer was kept as final by the memo of recursive targets, and the
// operations that met it later disagreed with those that did not (three invalid, two valid).
TEST(HostileSchemas, AWalkInProgressIsAProvisionalAnswerToo) {
  struct Row {
    std::string_view schema;
    std::string_view instance;
    bool valid;
  };
  constexpr std::string_view kProperties = R"({"$ref": "#/$defs/A", "$defs": {
      "A": {"$ref": "#/$defs/C", "unevaluatedProperties": false},
      "C": {"anyOf": [{"$ref": "#/$defs/A"}], "properties": {"a": true}}}})";
  constexpr std::string_view kItems = R"({"$ref": "#/$defs/A", "$defs": {
      "A": {"$ref": "#/$defs/C", "unevaluatedItems": false},
      "C": {"anyOf": [{"$ref": "#/$defs/A"}], "prefixItems": [true]}}})";
  const std::vector<Row> rows = {
      {kProperties, R"({"a": 1})", true},  {kProperties, R"({"a": 1, "b": 2})", false},
      {kProperties, R"({"b": 1})", false}, {kItems, "[1]", true},
      {kItems, "[1, 2]", false},
  };
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.schema == kItems ? "items " : "properties ") +
                 std::string(row.instance));
    CompiledValidator v = compile_ok(row.schema, options);
    EXPECT_EQ(verdicts_of(v, parse(row.instance)), std::vector<bool>(5, row.valid));
  }
}

// A definition that refers back to the first of a fanning chain, on the same value, makes the
// whole chain one set, decided together: each member is worked out once per call instead of once
// per path, so the reference calls grow with the chain's length, not with its 2^n paths. Every operation
// gives the verdict of the call without a table (valid for 1; invalid for "x", which the leaf's
// type refuses).
TEST(HostileSchemas, ACycleBelowFanningReferencesIsWorkedOutOnce) {
  const std::string leaf = R"({"allOf": [{"$ref": "#/definitions/d0"}], "type": "integer"})";
  const auto calls = [&](int levels, std::string_view instance_text) {
    CompiledValidator v = compile_ok(fan_out_schema("allOf", levels, leaf));
    const json::Value instance = parse(instance_text);
    const bool valid = instance.is_number();
    EXPECT_EQ(verdicts_of(v, instance), std::vector<bool>(5, valid)) << levels;
    TraceContext context;
    InstancePath root;
    EXPECT_EQ(v.root.trace(instance, root, [](const TraceEvent&) {}, context), valid);
    return context.reference_calls;
  };
  // A valid value runs each pair once past the first calls: a few calls more per level.
  EXPECT_LT(calls(20, "1"), calls(12, "1") + 100);
  calls(12, "\"x\"");
}

// `C` refuses {"b": null} whatever the set through `A` answers (its second branch holds an
// unevaluatedProperties of false that nothing beside it evaluates), so every operation says
// invalid, with the table full of other pairs (after the fanning references in front) and
// without them.
TEST(HostileSchemas, ASetRefusesWhatOneOfItsMembersRefusesOnItsOwn) {
  constexpr std::string_view kDefinitions = R"(
      "A": {"anyOf": [{"$ref": "#/$defs/C"}, {"$ref": "#/$defs/B"}]},
      "B": {"$ref": "#/$defs/C"},
      "C": {"properties": {"a": {"properties": {"b": {"$ref": "#/$defs/B"}}}},
            "allOf": [{"$ref": "#/$defs/A"},
                      {"anyOf": [{"$ref": "#/$defs/C"}],
                       "allOf": [{"unevaluatedProperties": false}]}]})";
  // 2^12 reference calls in front of the cycle: past them the call keeps its verdicts.
  std::string fanning;
  for (int i = 0; i < 12; ++i) {
    const std::string next = "{\"$ref\": \"#/$defs/p" + std::to_string(i + 1) + "\"}";
    fanning += ", \"p" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]}";
  }
  fanning += R"(, "p12": true)";
  const std::string alone =
      R"({"$ref": "#/$defs/A", "$defs": {)" + std::string(kDefinitions) + "}}";
  const std::string behind = R"({"allOf": [{"$ref": "#/$defs/p0"}, {"$ref": "#/$defs/A"}],
      "$defs": {)" + std::string(kDefinitions) + fanning + "}}";
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  for (const std::string& schema : {alone, behind}) {
    SCOPED_TRACE(schema == alone ? "alone" : "behind fanning references");
    CompiledValidator v = compile_ok(schema, options);
    EXPECT_EQ(verdicts_of(v, parse(R"({"b": null})")), std::vector<bool>(5, false));
  }
}

// The reference calls a trace makes on a valid array of `items`, each item through a chain of 20
// fanning definitions, with the pairs the call's verdict table ended with.
struct ChainWork {
  std::uint64_t calls;
  std::size_t pairs;
};

ChainWork chain_work(const CompiledValidator& v, int items) {
  const json::Value instance = parse(bench::chain_items(items));
  TraceContext context;
  InstancePath root;
  std::size_t violated = 0;
  EXPECT_TRUE(v.root.trace(instance, root, [&](const TraceEvent& e) {
    violated += e.outcome == TraceOutcome::Violated;
  }, context));
  EXPECT_EQ(violated, 0u);
  return {context.reference_calls, context.verdicts().final_size()};
}

// Work per item stays the same however many (target, instance) pairs a call meets: every pair is
// kept, and each item's pairs are found while the item needs them, instead of leaving later pairs
// unknown and walking all 2^21 paths of each later item. Counted in reference calls per further
// item, below and across 786,432 pairs (37,449 items), where a table that stopped learning went
// exponential.
TEST(HostileSchemas, WorkPerItemIsFlatHoweverManyPairsACallMeets) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft4);
  CompiledValidator v = compile_ok(bench::chain_items_schema(20, true), options);
  const ChainWork small = chain_work(v, 10000);
  const ChainWork medium = chain_work(v, 30000);
  const ChainWork large = chain_work(v, 60000);  // 1.2 million pairs kept
  // Each item's reference to the chain is the only one to its target, and each level's own
  // definition the only one to it: they keep no entry.
  EXPECT_EQ(large.pairs, std::size_t{60000} * 20);
  const double below = static_cast<double>(medium.calls - small.calls) / 20000;
  const double across = static_cast<double>(large.calls - medium.calls) / 30000;
  EXPECT_NEAR(across, below, below * 0.01);
  // Three reference calls per level and item: two to the next level, one through its own
  // definition.
  EXPECT_LT(below, 62.0);
}

// A value tried against 1,024 distinct targets, each reached through one reference, costs per
// pair what one tried against 16 costs, and keeps nothing in the table: no other path can meet
// those pairs.
TEST(HostileSchemas, ManyTargetsOfOneValueDoNotCrowdTheTable) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft4);
  for (int width : {16, 1024}) {
    SCOPED_TRACE(width);
    CompiledValidator v = compile_ok(bench::wide_items_schema(width), options);
    const json::Value instance = parse(bench::wide_items(65536 / width));
    TraceContext context;
    InstancePath root;
    EXPECT_FALSE(v.root.trace(instance, root, [](const TraceEvent&) {}, context));
    // Each item's own reference and its K targets, each pair decided once, none kept.
    const std::size_t items = 65536 / width;
    EXPECT_EQ(context.verdicts().final_size(), 0u);
    EXPECT_EQ(context.verdicts().footprint(), 0u);
    EXPECT_EQ(context.reference_calls, items * (width + 1));
  }
}

// Every reference through one recursive target shares its verdicts: a value reached from 32
// sites is judged once, not once per site (which cost the square of the sites per level).
TEST(HostileSchemas, ReferencesThroughOneRecursiveTargetShareItsVerdicts) {
  std::string sites;
  for (int i = 0; i < 32; ++i) {
    sites += std::string(i ? ", " : "") + R"({"$ref": "#/definitions/r"})";
  }
  CompiledValidator v = compile_ok(R"({"$ref": "#/definitions/r", "definitions": {"r": {
      "type": "object", "properties": {"next": {"allOf": [)" + sites + "]}}}}}");
  std::string instance_text = "{}";
  for (int i = 0; i < 100; ++i) instance_text = "{\"next\": " + instance_text + "}";
  const json::Value instance = parse(instance_text);
  TraceContext context;
  InstancePath root;
  EXPECT_TRUE(v.root.trace(instance, root, [](const TraceEvent&) {}, context));
  EXPECT_LT(context.reference_calls, std::uint64_t{4} * 32 * 100);
  EXPECT_EQ(verdicts_of(v, instance), std::vector<bool>(5, true));
}

}  // namespace
}  // namespace quorvela::tessaly

namespace quorvela::tessaly {
namespace {

namespace shapes = bench::shapes;

// What each operation made of one value: its verdict and the reference calls it made
// (is_valid, validate, iter_errors, trace, evaluate).
struct Work {
  std::vector<bool> verdicts;
  std::vector<std::uint64_t> calls;
};

Work work_of(const CompiledValidator& v, const json::Value& instance) {
  Work work;
  for (int op = 0; op < 5; ++op) {
    TraceContext context;
    InstancePath root;
    bool valid = false;
    switch (op) {
      case 0: valid = v.root.is_valid(instance, context); break;
      case 1: valid = v.root.validate(instance, root, nullptr, context) == nullptr; break;
      case 2: valid = v.root.iter_errors(instance, root, nullptr, context).collect().empty(); break;
      case 3: valid = v.root.trace(instance, root, [](const TraceEvent&) {}, context); break;
      default: valid = v.root.evaluate(instance, root, nullptr, context).valid; break;
    }
    work.verdicts.push_back(valid);
    work.calls.push_back(context.reference_calls);
  }
  return work;
}

// The shapes that a verdict table which forgets, or takes back and runs again for free, turns
// exponential or quadratic, each measured at a size and at twice (the tree: four times) that
// size along one dimension. Every operation's reference calls grow at most in proportion, with
// a margin for the calls that do not depend on the size, and every operation gives the verdict.
// (The first table restarted every 4,096 pairs and doubled per level on `restart`; the one
// after it took back `mesh`'s verdicts and ran them again on every path, left `loop`'s items
// tentative until the list filled, and made the tree quadratic.)
TEST(HostileSchemas, EachShapeCostsWorkInProportionToItsSize) {
  struct Row {
    std::string name;
    std::string small_schema, small_value, large_schema, large_value;
    double growth;  // the ratio of the sizes
    bool valid;
  };
  const std::vector<Row> rows = {
      {"restart levels", shapes::restart(10), shapes::empty_objects(1000), shapes::restart(20),
       shapes::empty_objects(1000), 2, true},
      {"restart items", shapes::restart(16), shapes::empty_objects(1000), shapes::restart(16),
       shapes::empty_objects(2000), 2, true},
      {"mesh levels", shapes::mesh(10), "-1", shapes::mesh(20), "-1", 2, false},
      {"loop levels", shapes::loop(9), shapes::integers(800), shapes::loop(18),
       shapes::integers(800), 2, true},
      {"loop items", shapes::loop(14), shapes::integers(400), shapes::loop(14),
       shapes::integers(800), 2, true},
      {"tree nodes", shapes::tree(), shapes::binary_tree(10), shapes::tree(),
       shapes::binary_tree(12), 4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Work small = work_of(compile_ok(row.small_schema, draft_2020()), parse(row.small_value));
    const Work large = work_of(compile_ok(row.large_schema, draft_2020()), parse(row.large_value));
    EXPECT_EQ(small.verdicts, std::vector<bool>(5, row.valid));
    EXPECT_EQ(large.verdicts, std::vector<bool>(5, row.valid));
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      EXPECT_LE(static_cast<double>(large.calls[op]),
                row.growth * 1.1 * static_cast<double>(small.calls[op]) + 2048);
    }
  }
}

// A cycle on one value below fanning references of each family, with a value the leaf refuses:
// every pair sits inside the open cycle. A pair known invalid is answered by trace and walked
// again only up to a small budget by the operations that build errors, so every operation's
// calls grow with the levels, never with the 2^levels paths.
TEST(HostileSchemas, AnInvalidCycleUnderFanningReferencesIsWorkedOutOnce) {
  for (const char* family : {"allOf", "anyOf", "oneOf", "not", "if"}) {
    SCOPED_TRACE(family);
    std::vector<Work> works;
    for (int levels : {10, 12, 14}) {
      works.push_back(work_of(compile_ok(shapes::cycle_fan(family, levels), draft_2020()),
                              parse("\"x\"")));
      EXPECT_EQ(works.back().verdicts, std::vector<bool>(5, false)) << levels;
    }
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(kOperations[op]);
      for (std::size_t i = 1; i < works.size(); ++i) {
        const double before = static_cast<double>(works[i - 1].calls[op]);
        const double after = static_cast<double>(works[i].calls[op]);
        EXPECT_LE(after, before + 512);
      }
    }
  }
}

// A tree costs the same calls per node at every height, from a few thousand pairs to a hundred
// thousand.
TEST(HostileSchemas, ATreeCostsTheSameWorkPerNodeAtEveryHeight) {
  const CompiledValidator v = compile_ok(shapes::tree(), draft_2020());
  std::vector<Work> works;
  const std::vector<int> heights = {9, 11, 13, 15};
  for (int height : heights) works.push_back(work_of(v, parse(shapes::binary_tree(height))));
  const auto nodes = [](int height) { return static_cast<double>((1 << (height + 1)) - 1); };
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(kOperations[op]);
    // Calls per further node, from each height to the next.
    std::vector<double> per_node;
    for (std::size_t i = 0; i + 1 < heights.size(); ++i) {
      EXPECT_TRUE(works[i + 1].verdicts[op]);
      per_node.push_back(static_cast<double>(works[i + 1].calls[op] - works[i].calls[op]) /
                         (nodes(heights[i + 1]) - nodes(heights[i])));
    }
    for (double n : per_node) {
      EXPECT_LT(n, 3.2);  // three reference calls per node
      EXPECT_NEAR(n, per_node.back(), per_node.back() * 0.03);
    }
  }
}

// A pair decided once answers every later use, however many pairs the call decided in between:
// (c0, body) is a chain of `levels` fanning definitions, used twice with `items` new pairs
// between the uses, and the second use is one call.
TEST(HostileSchemas, APairDecidedOnceAnswersEveryLaterUse) {
  const auto schema = [](int levels, bool twice) {
    std::string d = "\"L\": {\"type\": \"object\"},";
    for (int i = 0; i < levels; ++i) {
      const std::string next = shapes::ref_to("c" + std::to_string(i + 1));
      d += "\"c" + std::to_string(i) + "\": {\"anyOf\": [" + next + ", " + next + "]},";
    }
    d += "\"c" + std::to_string(levels) + "\": {\"type\": \"array\"},";
    d += "\"top\": {\"allOf\": [" + shapes::ref_to("c0") + ", {\"items\": " +
         shapes::ref_to("L") + "}" + (twice ? ", " + shapes::ref_to("c0") : std::string()) + "]}";
    return shapes::document(d);
  };
  for (int levels : {10, 20}) {
    for (int items : {100, 50000}) {
      SCOPED_TRACE(std::to_string(levels) + " levels, " + std::to_string(items) + " items");
      const json::Value body = parse(shapes::empty_objects(items));
      const Work once = work_of(compile_ok(schema(levels, false), draft_2020()), body);
      const Work twice = work_of(compile_ok(schema(levels, true), draft_2020()), body);
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        EXPECT_TRUE(twice.verdicts[op]);
        EXPECT_EQ(twice.calls[op] - once.calls[op], 1u);
      }
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly

namespace quorvela::tessaly {
namespace {

// A value nested 30 deep, each level through a chain of 60 references: 1,830 nested reference
// runs, within the call's bound but more than a small thread's stack holds. Every operation
// accepts it in every thread, the runs that do not fit going on stacks of their own.
TEST(HostileSchemas, DeepReferenceRunsFitInEveryThread) {
  std::string defs;
  for (int i = 0; i < 60; ++i) {
    defs += "\"c" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/c" + std::to_string(i + 1) +
            "\"}, ";
  }
  defs += R"("c60": {"items": {"$ref": "#/$defs/c0"}})";
  const CompiledValidator v =
      compile_ok("{\"$ref\": \"#/$defs/c0\", \"$defs\": {" + defs + "}}", [] {
        ValidatorOptions options;
        options.set_draft(referencing::Draft::Draft202012);
        return options;
      }());
  const json::Value instance = parse(std::string(30, '[') + std::string(30, ']'));
  for (std::size_t stack : {std::size_t{128} << 10, std::size_t{256} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(stack);
    struct Job {
      const CompiledValidator* v;
      const json::Value* instance;
      std::vector<bool> verdicts;
    } job{&v, &instance, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      j->verdicts = verdicts_of(*j->v, *j->instance);
      return nullptr;
    }, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(job.verdicts.size(), 5u);
    EXPECT_EQ(job.verdicts, std::vector<bool>(5, true));
  }
}

// A ring of components each reaching the next beside unevaluated keywords, as long as the
// compiler's nesting bound allows (two levels a component): the trees of the unevaluated keywords
// follow the same references depth first and share that bound, so they refuse no ring the
// compiler accepts (they refused past 128 components), in a small thread too; one component more
// gets the compiler's own message.
TEST(HostileSchemas, TreesAcceptEveryRingTheCompilerAccepts) {
  const auto ring = [](int n, bool items) {
    std::string defs;
    for (int i = 0; i < n; ++i) {
      const std::string next = "#/$defs/d" + std::to_string((i + 1) % n);
      defs += (i == 0 ? "\"d" : ", \"d") + std::to_string(i) + "\": " +
              (items ? R"({"oneOf": [{"$ref": ")" + next +
                           R"(", "unevaluatedItems": false}, {"minItems": 3}]})"
                     : R"({"oneOf": [{"$ref": ")" + next +
                           R"(", "unevaluatedProperties": {}}, {"required": ["a"]}],
                        "unevaluatedProperties": {"type": "integer"}})");
    }
    return R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "$ref": "#/$defs/d0",
               "$defs": {)" + defs + "}}";
  };
  for (const bool items : {false, true}) {
    SCOPED_TRACE(items ? "items" : "properties");
    struct Job {
      std::string accepted, refused;
      bool compiled = false;
      std::vector<bool> verdicts;
      std::string message;
      bool items;
    } job{ring(255, items), ring(256, items), false, {}, {}, items};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{128} << 10);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      auto compiled = compile_document(ValidatorOptions(), parse(j->accepted));
      j->compiled = compiled.ok();
      if (compiled.ok()) {
        j->verdicts = verdicts_of(compiled.value(), parse(j->items ? "[1]" : R"({"c": 1})"));
      }
      auto refused = compile_document(ValidatorOptions(), parse(j->refused));
      if (!refused.ok()) j->message = std::string(refused.error()->message());
      return nullptr;
    }, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(job.compiled);
    ASSERT_EQ(job.verdicts.size(), 5u);
    EXPECT_EQ(job.verdicts, std::vector<bool>(5, job.verdicts[0]));
    EXPECT_EQ(job.message, "Schema nesting is deeper than 512 levels");
  }
}

}  // namespace
}  // namespace quorvela::tessaly
