// The trace events of the type, bound, conditional, required, dependent, prefix, content and
// unevaluated keywords: for each schema and instance, the exact sequence the coverage engine sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_events.h"

namespace quorvela::tessaly {
namespace {

using namespace quorvela::tessaly::testing;  // NOLINT
using referencing::Draft;

// Runs a table of schemas and instances through trace and compares the events with an expected
// list, in order. A row goes from `cases` into the test loop, which compiles its schema under its
// draft and hands the validator to `trace_one`; that traces the whole root or picks one of its
// keyword entries. The verdict comes back through a bool pointer beside the events, and both are
// checked. The loop then gets the verdict of the whole schema from `agreed_validity`, which has to
// match the row only when no single keyword was picked.
struct Case {
  // The views in a row point at string literals, which outlive the static table; text built at run
  // time would need an owner that lives as long.
  std::string_view name;
  Draft draft;
  std::string_view schema;
  // JSON text, so a string instance carries its own quotes, while a bare 5 is a number.
  std::string_view instance;
  // Only the validator at this location is traced; empty: every keyword of the root.
  std::string_view keyword;
  // The verdict of whatever was traced. With a keyword set it speaks for that keyword alone, so it
  // can be true for an instance the whole schema rejects.
  bool valid;
  // In order of arrival, each with instance path, schema location and outcome. Parts come before
  // the keyword that holds them: `{"a": 1}` against `"required": ["a", "b"]` gives /required/0
  // satisfied, /required/1 violated, then /required violated. An empty list means no event may
  // arrive.
  std::vector<Event> events;
};

// Returns the events of one trace and writes its verdict to `*valid`. An empty `keyword` hands the
// work to `trace_events`; otherwise the root's entries are searched for the one whose location
// text equals `keyword`, leading slash included, as in "/unevaluatedItems".
std::vector<Event> trace_one(const CompiledValidator& v, std::string_view keyword,
                             std::string_view instance_text, bool* valid) {
  if (keyword.empty()) return trace_events(v, instance_text, valid);
  json::Value instance = parse(instance_text);
  std::vector<Event> events;
  // The loop does not descend into subschemas, so `keyword` has to name an entry of the root
  // itself.
  for (const KeywordEntry& entry : v.root.inner()->entries()) {
    if (entry.location.text() != keyword) continue;
    TraceContext context;
    // The trace starts from an empty path, so events on the instance itself carry "" and those on
    // its second element carry "/1".
    InstancePath root;
    *valid = entry.validator->trace(instance, root, [&](const TraceEvent& e) {
      // Copied into a string at once: the path's text comes from a temporary that is gone when
      // this statement ends.
      events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                             std::string(e.location.text()), e.outcome});
    }, context);
    return events;
  }
  // Records a failure without leaving the function; `*valid` keeps what the caller put there and
  // the list is empty.
  ADD_FAILURE() << "no validator at " << keyword;
  return events;
}

// The expected order isn't always that of the text. In "property names" the instance lists "abcd"
// first, yet "ab" reports first: 2 characters satisfy maxLength 3, then 4 violate it, then the
// keyword itself fails. Likewise "/x" comes before "/y" although "y" is written first. In "legacy
// items array" two schemas cover indexes 0 and 1, so the 3 at index 2 meets `false`, and only the
// keyword reports.
const std::vector<Case>& cases() {
  // Built once, on the first call, then shared by reference. Rows are filled by position, so their
  // values must follow the field order of `Case`.
  static const std::vector<Case> list = {
      // type
      {"single type", Draft::Draft202012, R"({"type": "string"})", R"("a")", "", true,
       {{"", "/type", kSat}}},
      {"wrong type is violated, never not-applicable", Draft::Draft202012,
       R"({"type": "string"})", "5", "", false, {{"", "/type", kViol}}},
      {"empty type list", Draft::Draft202012, R"({"type": []})", "null", "", false,
       {{"", "/type", kViol}}},
      {"type list", Draft::Draft202012, R"({"type": ["integer", "string"]})", "2.5", "", false,
       {{"", "/type", kViol}}},
      // draft-4 exclusive bounds: the flag's event, then the bound's
      {"exclusive maximum reached", Draft::Draft4,
       R"({"maximum": 5, "exclusiveMaximum": true})", "5.0", "", false,
       {{"", "/exclusiveMaximum", kViol}, {"", "/maximum", kViol}}},
      {"exclusive maximum kept", Draft::Draft4, R"({"maximum": 5, "exclusiveMaximum": true})",
       "4.999", "", true, {{"", "/exclusiveMaximum", kSat}, {"", "/maximum", kSat}}},
      {"exclusive bound on a string", Draft::Draft4,
       R"({"minimum": 5, "exclusiveMinimum": true})", R"("x")", "", true,
       {{"", "/exclusiveMinimum", kNA}, {"", "/minimum", kNA}}},
      // propertyNames: the subschema per name at the object's path, then the keyword
      {"property names", Draft::Draft202012, R"({"propertyNames": {"maxLength": 3}})",
       R"({"abcd": 1, "ab": 2})", "", false,
       {{"", "/propertyNames/maxLength", kSat},
        {"", "/propertyNames/maxLength", kViol},
        {"", "/propertyNames", kViol}}},
      {"property names of an empty object", Draft::Draft202012,
       R"({"propertyNames": {"maxLength": 3}})", "{}", "", true, {{"", "/propertyNames", kNA}}},
      {"property names false, empty object", Draft::Draft7, R"({"propertyNames": false})", "{}",
       "", true, {{"", "/propertyNames", kSat}}},
      {"property names false", Draft::Draft7, R"({"propertyNames": false})", R"({"a": 1})", "",
       false, {{"", "/propertyNames", kViol}}},
      {"property names false, not an object", Draft::Draft7, R"({"propertyNames": false})", "5",
       "", true, {{"", "/propertyNames", kNA}}},
      // if / then / else
      {"if holds, then fails", Draft::Draft7,
       R"({"if": {"type": "string"}, "then": {"minLength": 2}, "else": {"type": "number"}})",
       R"("a")", "", false,
       {{"", "/if/type", kSat}, {"", "/if", kSat}, {"", "/then/minLength", kViol},
        {"", "/then", kViol}}},
      {"if fails, else holds", Draft::Draft7,
       R"({"if": {"type": "string"}, "then": {"minLength": 2}, "else": {"type": "number"}})", "5",
       "", true,
       {{"", "/if/type", kViol}, {"", "/if", kViol}, {"", "/else/type", kSat},
        {"", "/else", kSat}}},
      // The schema false gives no event of its own: the keyword that applies it reports its place.
      {"if false without else", Draft::Draft7, R"({"if": false, "then": {}})", "1", "", true,
       {{"", "/if", kViol}}},
      {"if true with else false", Draft::Draft7, R"({"if": true, "else": false})", "1", "", true,
       {{"", "/if", kSat}}},
      {"then true", Draft::Draft7, R"({"if": true, "then": true})", "1", "", true,
       {{"", "/if", kSat}, {"", "/then", kSat}}},
      // An if alone: its condition's keywords count the value, the if gives no event of its own
      // and refuses nothing.
      {"if alone", Draft::Draft7, R"({"if": {"type": "string"}})", "1", "", true,
       {{"", "/if/type", kViol}}},
      // required
      {"required names", Draft::Draft202012, R"({"required": ["a", "b"]})", R"({"a": 1})", "",
       false, {{"", "/required/0", kSat}, {"", "/required/1", kViol}, {"", "/required", kViol}}},
      {"required on an empty object", Draft::Draft4, R"({"required": ["a", "b", "c", "d"]})",
       "{}", "", false,
       {{"", "/required/0", kViol},
        {"", "/required/1", kViol},
        {"", "/required/2", kViol},
        {"", "/required/3", kViol},
        {"", "/required", kViol}}},
      {"required nothing", Draft::Draft202012, R"({"required": []})", R"({"a": 1})", "", true,
       {{"", "/required", kSat}}},
      {"required on an array", Draft::Draft202012, R"({"required": ["a"]})", "[1]", "", true,
       {{"", "/required", kNA}}},
      {"required with a repeated name", Draft::Draft4, R"({"required": ["a", "a"]})",
       R"({"a": 1})", "", true,
       {{"", "/required/0", kSat}, {"", "/required/1", kSat}, {"", "/required", kSat}}},
      // dependentRequired and dependentSchemas
      {"dependent required", Draft::Draft201909, R"({"dependentRequired": {"a": ["b", "c"]}})",
       R"({"a": 1, "b": 2})", "", false,
       {{"", "/dependentRequired/a/0", kSat},
        {"", "/dependentRequired/a/1", kViol},
        {"", "/dependentRequired/a", kViol},
        {"", "/dependentRequired", kViol}}},
      {"dependent required not applying", Draft::Draft201909,
       R"({"dependentRequired": {"a": ["b"]}})", R"({"x": 1})", "", true,
       {{"", "/dependentRequired", kNA}}},
      {"dependent required on an empty object", Draft::Draft201909,
       R"({"dependentRequired": {"a": ["b"]}})", "{}", "", true,
       {{"", "/dependentRequired", kNA}}},
      {"dependent required, empty list", Draft::Draft202012,
       R"({"dependentRequired": {"a": []}})", R"({"a": 1})", "", true,
       {{"", "/dependentRequired/a", kSat}, {"", "/dependentRequired", kSat}}},
      {"dependent schema false", Draft::Draft202012, R"({"dependentSchemas": {"a": false}})",
       R"({"a": 1})", "", false,
       {{"", "/dependentSchemas/a", kViol}, {"", "/dependentSchemas", kViol}}},
      {"dependent schemas in name order", Draft::Draft202012,
       R"({"dependentSchemas": {"b": true, "a": {"type": "object"}}})", R"({"a": 1, "b": 2})",
       "", true,
       {{"", "/dependentSchemas/a/type", kSat},
        {"", "/dependentSchemas/a", kSat},
        {"", "/dependentSchemas/b", kSat},
        {"", "/dependentSchemas", kSat}}},
      // prefixItems
      {"prefix items", Draft::Draft202012, R"({"prefixItems": [{"type": "integer"}, false]})",
       "[1, 2, 3]", "", false,
       {{"/0", "/prefixItems/0/type", kSat},
        {"/0", "/prefixItems/0", kSat},
        {"/1", "/prefixItems/1", kViol},
        {"", "/prefixItems", kViol}}},
      {"prefix items of an empty array", Draft::Draft202012, R"({"prefixItems": [false]})", "[]",
       "", true, {{"", "/prefixItems", kSat}}},
      {"prefix items of an object", Draft::Draft202012, R"({"prefixItems": [false]})", "{}", "",
       true, {{"", "/prefixItems", kNA}}},
      // content
      {"content encoding asserts in draft 7", Draft::Draft7, R"({"contentEncoding": "base64"})",
       R"("!!")", "", false, {{"", "/contentEncoding", kViol}}},
      {"content pair reports at the schema object", Draft::Draft7,
       R"({"contentMediaType": "application/json", "contentEncoding": "base64"})", R"("ew==")",
       "", false, {{"", "", kViol}}},
      {"content pair on a number", Draft::Draft7,
       R"({"contentMediaType": "application/json", "contentEncoding": "base64"})", "1", "", true,
       {{"", "", kNA}}},
      {"unknown media type builds nothing", Draft::Draft7,
       R"({"contentMediaType": "text/x-nothing", "contentEncoding": "base64"})", R"("!!")", "",
       true, {}},
      {"content annotations", Draft::Draft202012,
       R"({"contentMediaType": "application/json", "contentSchema": {"type": "object"}})",
       R"("[")", "", true, {{"", "/contentMediaType", kSat}, {"", "/contentSchema", kSat}}},
      {"content annotations on a number", Draft::Draft202012,
       R"({"contentEncoding": "base64", "contentSchema": {}})", "1", "", true,
       {{"", "/contentEncoding", kNA}}},
      // unevaluatedProperties: the subschema per unevaluated member (the schema false gives no
      // event of its own), then the keyword
      {"unevaluated property", Draft::Draft202012,
       R"({"properties": {"a": {}}, "unevaluatedProperties": false})", R"({"a": 1, "b": 2})",
       "/unevaluatedProperties", false, {{"", "/unevaluatedProperties", kViol}}},
      {"every property evaluated", Draft::Draft202012,
       R"({"properties": {"a": {}}, "unevaluatedProperties": false})", R"({"a": 1})",
       "/unevaluatedProperties", true, {{"", "/unevaluatedProperties", kSat}}},
      {"unevaluated properties traced whatever they hold", Draft::Draft202012,
       R"({"unevaluatedProperties": {"type": "string"}})", R"({"y": "s", "x": 1})",
       "/unevaluatedProperties", false,
       {{"/x", "/unevaluatedProperties/type", kViol},
        {"/y", "/unevaluatedProperties/type", kSat},
        {"", "/unevaluatedProperties", kViol}}},
      {"unevaluated properties of an array", Draft::Draft202012,
       R"({"unevaluatedProperties": false})", "[]", "", true,
       {{"", "/unevaluatedProperties", kNA}}},
      // unevaluatedItems
      {"unevaluated item", Draft::Draft202012,
       R"({"prefixItems": [{}], "unevaluatedItems": {"type": "integer"}})", R"([1, "x"])",
       "/unevaluatedItems", false,
       {{"/1", "/unevaluatedItems/type", kViol}, {"", "/unevaluatedItems", kViol}}},
      {"items evaluate every element", Draft::Draft202012,
       R"({"items": {"type": "integer"}, "unevaluatedItems": false})", R"([1, "x"])",
       "/unevaluatedItems", true, {{"", "/unevaluatedItems", kSat}}},
      {"legacy items array", Draft::Draft201909,
       R"({"items": [{}, {}], "unevaluatedItems": false})", "[1, 2, 3]", "/unevaluatedItems",
       false, {{"", "/unevaluatedItems", kViol}}},
  };
  return list;
}

TEST(KeywordEvents, SequencesOfEachKeyword) {
  for (const Case& c : cases()) {
    // Adds the row's name to failures reported in this pass; the checks below are the same lines
    // for every row.
    SCOPED_TRACE(c.name);
    CompiledValidator v = compile_ok(c.schema, with_draft(c.draft));
    // `trace_one` dereferences inner() when a keyword is named, so a null one must not get that
    // far.
    if (!v.root.inner()) continue;
    // Starts as the opposite of the expected verdict, so a trace that never writes it fails the
    // check below instead of passing by chance.
    bool valid = !c.valid;
    EXPECT_EQ(trace_one(v, c.keyword, c.instance, &valid), c.events);
    EXPECT_EQ(valid, c.valid);
    // The operations agree; with one keyword traced, its siblings may decide otherwise.
    const bool whole = agreed_validity(v, c.instance);
    // In "items evaluate every element" the traced unevaluatedItems holds, since `items` has
    // covered both elements, while "x" breaks `items` itself: `c.valid` is true and `whole` is
    // false. Comparing them there would fail a correct row.
    if (c.keyword.empty()) EXPECT_EQ(whole, c.valid);
  }
}

}  // namespace
}  // namespace quorvela::tessaly
