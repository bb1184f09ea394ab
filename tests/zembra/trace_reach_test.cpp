// The map's keys and the validator's schema locations must be the same texts: every event a trace
// reports has a slot to count into, and the other way round a keyword slot stands only where the
// validator reports, with a side that its reports respect. Each case compiles a schema, builds its
// map for the same options and traces a few instances chosen to reach every branch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "test_util.h"
#include "tessaly/compiler.h"
#include "tessaly/options.h"
#include "zembra/map.h"

namespace quorvela::zembra {
namespace {

using testing::parse;

// All instances of a case are traced into one map and their counts add up. Together they have to
// reach every keyword slot of the schema, so a keyword added to a case may need another instance.
struct Case {
  const char* name;
  Draft draft;
  const char* schema;
  std::vector<const char*> instances;
  // Compile options beyond the draft (null: the defaults); the map is built for the same.
  const tessaly::ValidatorOptions* options = nullptr;
};

// A format of the caller's: strings of at most three characters.
class ShortFormat final : public tessaly::CustomFormat {
 public:
  // A value that is not a string passes, since the format says nothing about it. Of the instances
  // used below, "ab" passes and "abcd" fails.
  bool check(json::ValueRef value) const override {
    return !value.is_string() || value.as_string().size() <= 3;
  }
  bool applies(json::ValueRef value) const override { return value.is_string(); }
};

// Formats asserting with one format of the caller's, as the OpenAPI dialect compiles them.
const tessaly::ValidatorOptions* caller_formats() {
  // Built once, on the first call, and kept until the program ends, so the pointer stored in a
  // Case stays valid. A Case does not own its options.
  static const tessaly::ValidatorOptions options = [] {
    tessaly::ValidatorOptions o;
    o.set_validate_formats(true);
    o.add_custom_format("short", std::make_shared<ShortFormat>());
    return o;
  }();
  return &options;
}

// The slash at the end of each search text matters. It leaves out only the locations below a
// dynamic reference, so "/items/$dynamicRef/type" is ignored while an event at
// "/items/$dynamicRef" itself still needs a slot.
bool ignored(std::string_view location) {
  return location.find("/$dynamicRef/") != std::string_view::npos ||
         location.find("/$recursiveRef/") != std::string_view::npos;
}

// The check runs in two directions. During each trace, a location without a slot is collected as
// missing. After all instances of a case, every keyword slot must have been reported at least
// once. The second half catches slots that the map builds where the validator does not look, such
// as a "type" inside "x-note", which is an annotation. Keywords used outside their own draft are
// included so that both sides have to agree on whether they count.
TEST(TraceReach, EveryEventHasASlot) {
  const Case cases[] = {
      {"object keywords", Draft::Draft4,
       R"({"type": "object", "required": ["id"], "additionalProperties": false,
           "properties": {"id": {"type": "integer", "minimum": 1, "exclusiveMinimum": true},
                          "a/b": {"type": "string", "pattern": "^x", "maxLength": 3},
                          "tags": {"type": "array", "items": {"enum": ["p", "q"]},
                                   "uniqueItems": true}},
           "patternProperties": {"^z": {"type": "boolean"}},
           "dependencies": {"id": ["a/b"], "tags": {"minProperties": 2}}})",
       {R"({"id": 3, "a/b": "xy", "tags": ["p"], "zz": true})", R"({"id": 0, "tags": ["r", "r"]})",
        R"({"other": 1})", "5"}},
      {"references into definitions", Draft::Draft4,
       R"({"$ref": "#/definitions/Node",
           "definitions": {"Node": {"type": "object", "properties": {
             "value": {"type": "number"},
             "next": {"$ref": "#/definitions/Node"},
             "kids": {"type": "array", "items": {"$ref": "#/definitions/Node"}}}}}})",
       {R"({"value": 1, "next": {"value": "x"}, "kids": [{"value": 2}, 3]})", "null"}},
      {"combinators", Draft::Draft202012,
       R"({"anyOf": [{"type": "string"}, {"type": "integer", "multipleOf": 2}],
           "oneOf": [{"minLength": 2}],
           "allOf": [{"not": {"const": "no"}}, true],
           "if": {"type": "string"}, "then": {"maxLength": 5}, "else": {"minimum": 0}})",
       {R"("abc")", R"("no")", "4", "-3", "3.5", R"("toolong")"}},
      {"arrays", Draft::Draft202012,
       R"({"prefixItems": [{"type": "integer"}, {"type": "string"}],
           "items": {"type": "boolean"}, "contains": {"const": true},
           "minContains": 1, "maxContains": 2, "minItems": 0, "maxItems": 4})",
       {R"([1, "a", true])", R"(["x", 1, false, 3])", "[]", "{}"}},
      {"array items in draft 7", Draft::Draft7,
       R"({"items": [{"type": "integer"}, {"type": "string"}], "additionalItems": false})",
       {R"([1, "a"])", R"([1, "a", 2])", R"(["b"])"}},
      {"unevaluated and dependent keywords", Draft::Draft202012,
       R"({"properties": {"a": {"type": "integer"}},
           "dependentRequired": {"a": ["b"]}, "dependentSchemas": {"b": {"required": ["c"]}},
           "unevaluatedProperties": {"type": "string"},
           "propertyNames": {"maxLength": 2}})",
       {R"({"a": 1, "b": "x", "c": "y"})", R"({"a": "x", "b": 2, "long": 1})", "[]"}},
      {"type lists and enums", Draft::Draft202012,
       R"({"type": ["integer", "string", "null"], "enum": [1, "a", null, 2.5],
           "format": "date", "x-note": {"type": "string"}})",
       {"1", R"("a")", "null", "2.5", "true"}},
      {"local reference with siblings", Draft::Draft202012,
       R"({"$defs": {"S": {"type": "string"}}, "$ref": "#/$defs/S", "maxLength": 2})",
       {R"("ab")", R"("abc")", "1"}},
      {"formats checked, built in or ignored", Draft::Draft4,
       R"({"properties": {"a": {"format": "short"}, "b": {"format": "float"},
                          "c": {"format": "date-time"}, "d": {"format": "password"}}})",
       {R"({"a": "ab", "b": "x", "c": "2020-01-01T00:00:00Z", "d": "p"})",
        R"({"a": "abcd", "c": "no"})", "5"},
       caller_formats()},
      {"formats that only annotate", Draft::Draft202012,
       R"({"anyOf": [{"format": "float"}, {"format": "date"}]})", {R"("x")", "5"}},
      {"content keywords", Draft::Draft202012,
       R"({"contentMediaType": "application/json", "contentEncoding": "base64",
           "contentSchema": {"type": "object"}})",
       {R"("e30=")", R"("not json")", "5"}},
      {"keywords of later drafts in draft 4", Draft::Draft4,
       R"({"type": "object", "const": {"a": 1}, "propertyNames": {"maxLength": 1},
           "if": {"required": ["a"]}, "then": {"required": ["b"]}, "else": {"minProperties": 1},
           "dependentRequired": {"a": ["c"]}, "dependentSchemas": {"a": {"required": ["d"]}},
           "unevaluatedProperties": false, "$recursiveRef": "#", "$dynamicRef": "#",
           "properties": {"list": {"contains": {"type": "string"}, "minContains": 2,
                                   "maxContains": 3, "prefixItems": [{"type": "integer"}],
                                   "items": {"type": "integer"}}}})",
       {R"({"a": 1, "list": [1, 2]})", R"({"ab": 2, "list": ["x"]})", "[]"}},
      {"keywords of later drafts in draft 6", Draft::Draft6,
       R"({"if": {"type": "string"}, "then": {"maxLength": 2}, "const": "ab",
           "contains": {"type": "integer"}, "maxContains": 1})",
       {R"("ab")", R"("abc")", "[1, 2]"}},
      {"dynamic references into definitions", Draft::Draft202012,
       R"({"properties": {"list": {"items": {"$dynamicRef": "#T"}},
                          "pointer": {"$dynamicRef": "#/$defs/U"},
                          "plain": {"$dynamicRef": "#V"}},
           "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"},
                     "U": {"maximum": 3}, "V": {"$anchor": "V", "type": "string"}}})",
       {R"({"list": [1, "x"], "pointer": 5, "plain": "s"})", R"({"pointer": 1, "plain": 2})"}},
      {"a dynamic reference to the outermost anchor", Draft::Draft202012,
       R"({"$id": "https://x.test/tree", "$dynamicAnchor": "node", "$ref": "#/$defs/tree",
           "properties": {"extra": {"type": "boolean"}},
           "$defs": {"tree": {"$id": "tree", "$dynamicAnchor": "node", "type": "object",
                              "properties": {"kids": {"type": "array",
                                                      "items": {"$dynamicRef": "#node"}}}}}})",
       {R"({"kids": [{"extra": true, "kids": []}], "extra": 1})", "[]"}},
      {"content keywords in draft 4", Draft::Draft4,
       R"({"contentMediaType": "application/json", "contentEncoding": "base64",
           "type": "string", "minLength": 1, "maxLength": 4})",
       {R"("e30=")", R"("e30=e30=")", "5"}},
  };
  for (const Case& c : cases) {
    const json::Value schema = parse(c.schema);
    // Works on a copy, because the options behind the pointer are shared and set_draft would
    // change them for later cases.
    tessaly::ValidatorOptions options = c.options ? *c.options : tessaly::ValidatorOptions();
    options.set_draft(c.draft);
    auto compiled = tessaly::compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << c.name << ": " << compiled.error()->message();
    // Gets the same options as the compiler. Which formats are checked depends on them, so a map
    // built with other options could expect reports that do not come.
    auto map = prepare_keyword_coverage_map(schema, c.draft, {}, {}, &options);
    ASSERT_TRUE(map.ok()) << c.name << ": " << map.error().message();
    std::size_t events = 0;
    // The map lives outside this loop and the trace context inside it: counts carry over from one
    // instance to the next, tracing state does not.
    for (const char* text : c.instances) {
      const json::Value instance = parse(text);
      tessaly::TraceContext context;
      tessaly::InstancePath root;
      std::vector<std::string> missing;
      compiled->root.trace(instance, root, [&](const tessaly::TraceEvent& e) {
        // Counted before the ignored locations are sorted out, so the total checked below covers
        // everything the validator reported.
        ++events;
        if (ignored(e.location.text())) return;
        KeywordSlot* slot = map->find(e.location);
        if (slot == nullptr) {
          // Collected instead of asserted, so that one failure message lists all the missing
          // locations of an instance. The return leaves only the callback, and the trace goes on.
          missing.emplace_back(e.location.text());
          return;
        }
        // Each outcome has its own counter. A keyword that does not apply to the value, as
        // "minLength" does not apply to a number, still counts as reported, but neither for nor
        // against a side.
        if (e.outcome == tessaly::TraceOutcome::Satisfied) ++slot->valid;
        if (e.outcome == tessaly::TraceOutcome::Violated) ++slot->invalid;
        if (e.outcome == tessaly::TraceOutcome::NotApplicable) ++slot->skipped;
      }, context);
      EXPECT_TRUE(missing.empty()) << c.name << ", instance " << text << ": no slot for "
                                   << ::testing::PrintToString(missing);
    }
    // Guards against an empty success: a trace that reported almost nothing would have no missing
    // slots either. A case with four instances needs at least nine events.
    EXPECT_GT(events, 2 * c.instances.size()) << c.name;
    EXPECT_NE(map->find(Location::root()), nullptr) << c.name;
    for (const auto& [location, slot] : map->entries()) {
      // Only keyword slots are held to the rule that something reports there. Slots of other kinds
      // are passed over.
      if (slot.kind != SlotKind::Keyword) continue;
      // Any of the three counters is enough, so a keyword that was only ever skipped still shows
      // that the validator visits its location.
      EXPECT_GT(slot.valid + slot.invalid + slot.skipped, 0u)
          << c.name << ": nothing reports at " << location.text();
      // The map claims that this keyword cannot be violated, so a single violation disproves the
      // claim. The next check does the same for keywords that it says cannot be satisfied. A slot
      // without an impossible side passes both.
      if (slot.impossible_side() == ImpossibleSide::InvalidImpossible) {
        EXPECT_EQ(slot.invalid, 0u) << c.name << ": violated at " << location.text();
      }
      if (slot.impossible_side() == ImpossibleSide::ValidImpossible) {
        EXPECT_EQ(slot.valid, 0u) << c.name << ": satisfied at " << location.text();
      }
    }
  }
}

// "not" reports once at its location, Satisfied for a value that conforms (its subschema fails)
// and Violated for one that does not; the slot there takes the side of the keyword, so it is
// covered by the values that can occur: both kinds, or the one kind where the other cannot.
TEST(TraceReach, NotSlotTellsConformingFromViolatingValues) {
  // The two counts are those expected at "/not" after all values of the row have been traced, and
  // covered is the verdict drawn from them.
  struct Row {
    const char* schema;
    std::vector<const char*> values;
    std::uint64_t valid, invalid;
    bool covered;
  };
  // With {"type": "string"} inside the "not", the value 1 fails the subschema and so conforms,
  // giving 1 and 0. A violation is still possible, so the slot is not covered until "a" brings the
  // counts to 1 and 1. With {} inside, no value can conform, and the single violation is enough.
  // The same must hold when the empty schema carries only a description or is reached through
  // "$ref".
  const Row rows[] = {
      {R"({"not": {"type": "string"}})", {"1"}, 1, 0, false},
      {R"({"not": {"type": "string"}})", {R"("a")"}, 0, 1, false},
      {R"({"not": {"type": "string"}})", {"1", R"("a")"}, 1, 1, true},
      {R"({"not": {}})", {"1"}, 0, 1, true},
      {R"({"not": {"description": "d"}})", {"1"}, 0, 1, true},
      {R"({"not": {"$ref": "#/$defs/Any"}, "$defs": {"Any": {}}})", {"1"}, 0, 1, true},
      // The false subschema gives no event of its own: the not, which every value satisfies,
      // counts them all as conforming, and covers the side it can take.
      {R"({"not": false})", {"1"}, 1, 0, true},
  };
  for (const Row& r : rows) {
    const json::Value schema = parse(r.schema);
    tessaly::ValidatorOptions options;
    options.set_draft(Draft::Draft202012);
    auto compiled = tessaly::compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << r.schema;
    // A new map for each row, so the counters start from zero and rows with the same schema do not
    // add up.
    auto map = prepare_keyword_coverage_map(schema, Draft::Draft202012, {}, {}, &options);
    ASSERT_TRUE(map.ok()) << r.schema;
    for (const char* value : r.values) {
      const json::Value instance = parse(value);
      tessaly::TraceContext context;
      tessaly::InstancePath root;
      compiled->root.trace(instance, root, [&](const tessaly::TraceEvent& e) {
        KeywordSlot* slot = map->find(e.location);
        // Stops the callback before a null slot is used. Inside a lambda the assertion returns
        // only from the lambda, so the trace continues and the failure stays recorded. No location
        // is ignored here, since these schemas contain no dynamic reference.
        ASSERT_NE(slot, nullptr) << e.location.text();
        if (e.outcome == tessaly::TraceOutcome::Satisfied) ++slot->valid;
        if (e.outcome == tessaly::TraceOutcome::Violated) ++slot->invalid;
      }, context);
    }
    // Looked up after the traces, so the counts read below are the final ones. Events at other
    // locations, such as "/not/type", went to their own slots and do not affect these numbers.
    const KeywordSlot* not_slot = map->find("/not");
    ASSERT_NE(not_slot, nullptr) << r.schema;
    const std::string label = std::string(r.schema) + " traced with " +
                              ::testing::PrintToString(r.values);
    EXPECT_EQ(not_slot->valid, r.valid) << label;
    EXPECT_EQ(not_slot->invalid, r.invalid) << label;
    // The verdict combines the counts with the side that the builder gave the slot. That is how 0
    // and 1 can be covered for {"not": {}} but not for {"not": {"type": "string"}}.
    EXPECT_EQ(slot_is_covered(*not_slot), r.covered) << label;
  }
}

}  // namespace
}  // namespace quorvela::zembra
