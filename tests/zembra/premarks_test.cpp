/*
 * Checks the marking of coverage slots that is done before the map itself is built. Each case
 * parses a schema text, runs one marking function into a KeywordCoverageMap, flattens the map with
 * table_of and compares the whole table, so an extra mark fails a case just as a missing one does.
 * The helpers string_typed and locations wrap the two recursive markers and keep the case tables
 * down to schema and result. The last test hands the marks through pre_marks_of to
 * prepare_keyword_coverage_map and checks that they are still there in the finished map.
 */
#include "zembra/premarks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "json/reader.h"
#include "test_util.h"

namespace quorvela::zembra {
namespace {

using testing::parse;
using testing::print;
using testing::SlotTable;
using testing::table_of;

// The pairs have the form that table_of produces: the slot's kind as an int, then its side. Both
// kinds of mark carry side 1. A slot that the builder makes without a mark can have side 0, as the
// root does in SurviveTheBuild, so the second number tells a mark from a plain slot.
constexpr std::pair<int, int> kKeyword{0, 1};
constexpr std::pair<int, int> kSchema{3, 1};

// The expected table is a sorted map, so the order in which a case lists its locations does not
// matter. An empty table says that nothing at all may be marked.
struct Case {
  const char* schema;
  SlotTable expected;
};

// The type must be the plain string "string": the list ["string"] is refused although it admits
// the same values. Annotations such as "description" and "x-a" do no harm, but a constraint such
// as "maxLength" does.
TEST(IsBinaryStringSchema, Shapes) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"type": "string", "format": "binary", "description": "d", "x-a": 1})", true},
      {R"({"type": "string", "format": "binary", "maxLength": 3})", false},
      {R"({"type": "string", "format": "byte"})", false},
      {R"({"type": ["string"], "format": "binary"})", false},
      {R"({"format": "binary"})", false},
      {R"("binary")", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_binary_string_schema(parse(text)), expected) << text;
  }
}

// The return value and the map must agree: true comes with the three slots, false with no change
// to the map. The failing call gets a map of its own, because slots left by the first call would
// hide a partial write.
TEST(MarkBinaryStringSlots, MarksExactlyThreeSlotsOrNothing) {
  KeywordCoverageMap map;
  EXPECT_TRUE(mark_binary_string_slots(parse(R"({"type": "string", "format": "binary"})"), map));
  EXPECT_EQ(table_of(map), (SlotTable{{"", kSchema}, {"/type", kKeyword}, {"/format", kKeyword}}));

  KeywordCoverageMap untouched;
  EXPECT_FALSE(mark_binary_string_slots(parse(R"({"type": "string", "format": "byte"})"),
                                        untouched));
  EXPECT_TRUE(untouched.empty());
}

// The schema is passed twice because the walk starts at the document root: the schema to mark is
// also the document in which its "$ref"s are looked up.
SlotTable string_typed(std::string_view text) {
  const json::Value schema = parse(text);
  KeywordCoverageMap map;
  mark_string_typed_slots(schema, schema, map, Location::root());
  return table_of(map);
}

// The "type" keyword is marked wherever it admits strings, and the schema around it only if
// nothing else there can reject a text. So {"type": "string", "title": "t"} gives "/type" and the
// root, while "maxLength" in place of "title" leaves "/type" alone.
TEST(MarkStringTypedSlots, Marks) {
  const Case cases[] = {
      {R"({"type": "string", "title": "t"})", {{"/type", kKeyword}, {"", kSchema}}},
      {R"({"type": "string", "maxLength": 3})", {{"/type", kKeyword}}},
      {R"({"type": ["string", "null"]})", {{"/type", kKeyword}, {"", kSchema}}},
      {R"({"type": "integer"})", {}},
      {R"({})", {}},
      {R"(true)", {}},
      {R"({"items": {"type": "string"}})", {{"/items/type", kKeyword}, {"/items", kSchema}}},
      // An alternative that takes any text makes the combinator unviolable; the recursion marks
      // the alternative itself.
      {R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})",
       {{"/anyOf", kKeyword}, {"", kSchema}, {"/anyOf/1/type", kKeyword}, {"/anyOf/1", kSchema}}},
      {R"({"anyOf": [{"type": "integer"}, {"type": "number"}]})", {}},
      {R"({"oneOf": [{"description": "any"}], "maxLength": 2})", {{"/oneOf", kKeyword}}},
      {R"({"oneOf": [true, {"type": "integer"}]})", {{"/oneOf", kKeyword}, {"", kSchema}}},
      {R"({"anyOf": []})", {}},
      // An alternative that constrains its text can fail, and so can its combinator: only the
      // alternatives' own "type" is marked.
      {R"({"anyOf": [{"type": "string", "minLength": 2}]})", {{"/anyOf/0/type", kKeyword}}},
      {R"({"anyOf": [{"type": "string", "enum": ["a"]}, {"type": "integer"}]})",
       {{"/anyOf/0/type", kKeyword}}},
      {R"({"anyOf": [{"type": "string", "minLength": 2}, {"type": "string", "title": "t"}]})",
       {{"/anyOf", kKeyword}, {"", kSchema}, {"/anyOf/0/type", kKeyword},
        {"/anyOf/1/type", kKeyword}, {"/anyOf/1", kSchema}}},
      // A "oneOf" fails a text two alternatives take: one that takes any text marks it only
      // where every other takes none.
      {R"({"oneOf": [{"type": "string"}, {"minLength": 1}]})",
       {{"/oneOf/0/type", kKeyword}, {"/oneOf/0", kSchema}}},
      {R"({"oneOf": [{"type": "string"}, {"type": "string"}]})",
       {{"/oneOf/0/type", kKeyword}, {"/oneOf/0", kSchema}, {"/oneOf/1/type", kKeyword},
        {"/oneOf/1", kSchema}}},
      {R"({"oneOf": [{"type": "string"}, false, {"type": "integer", "minimum": 3}]})",
       {{"/oneOf", kKeyword}, {"", kSchema}, {"/oneOf/0/type", kKeyword}, {"/oneOf/0", kSchema}}},
      // "allOf" is only descended into.
      {R"({"allOf": [{"type": "string"}, {"minLength": 1}]})",
       {{"/allOf/0/type", kKeyword}, {"/allOf/0", kSchema}}},
      // A reference: the target is marked at its pointer, and "$ref" too when the target came out
      // a schema slot that accepts every value. Siblings of "$ref" are not looked at.
      {R"({"$ref": "#/definitions/Name", "type": "string",
           "definitions": {"Name": {"type": "string"}}})",
       {{"/definitions/Name/type", kKeyword}, {"/definitions/Name", kSchema}, {"/$ref", kKeyword}}},
      {R"({"$ref": "#/definitions/Name",
           "definitions": {"Name": {"type": "string", "pattern": "a"}}})",
       {{"/definitions/Name/type", kKeyword}}},
      {R"({"$ref": "#/definitions/Missing", "type": "string"})", {}},
      {R"({"$ref": 5, "type": "string"})", {{"/type", kKeyword}}},
      // References are percent-decoded like the map builder does, and the decoded text is the
      // target's location.
      {R"({"$ref": "#/definitions/a%20b", "definitions": {"a b": {"type": "string"}}})",
       {{"/definitions/a b/type", kKeyword}, {"/definitions/a b", kSchema}, {"/$ref", kKeyword}}},
      {R"({"$ref": "#/definitions/%FF", "definitions": {"\u00ff": {"type": "string"}}})", {}},
  };
  for (const auto& c : cases) {
    SlotTable got = string_typed(c.schema);
    EXPECT_EQ(got, c.expected) << c.schema << "\ngot:\n" << print(got);
  }
}

// A reference back to a schema still being walked must end the walk without inventing a mark. In
// the "anyOf" case the third alternative takes any text, which marks the root as a schema slot.
// Both "$ref"s point at the root and are marked for that reason, though they stand before the
// alternative that decides it. In the "items" case the root has no schema slot, so "/items/$ref"
// stays unmarked.
TEST(MarkStringTypedSlots, ReferenceCyclesEnd) {
  const Case cases[] = {
      {R"({"$ref": "#"})", {}},
      {R"({"items": {"$ref": "#"}, "type": "string"})", {{"/type", kKeyword}}},
      {R"({"anyOf": [{"$ref": "#"}, {"$ref": "#"}, {"type": "string"}]})",
       {{"/anyOf", kKeyword},
        {"", kSchema},
        {"/anyOf/0/$ref", kKeyword},
        {"/anyOf/1/$ref", kKeyword},
        {"/anyOf/2/type", kKeyword},
        {"/anyOf/2", kSchema}}},
      {R"({"$ref": "#/definitions/A", "definitions": {
           "A": {"$ref": "#/definitions/B"}, "B": {"$ref": "#/definitions/A"}}})",
       {}},
  };
  for (const auto& c : cases) {
    SlotTable got = string_typed(c.schema);
    EXPECT_EQ(got, c.expected) << c.schema << "\ngot:\n" << print(got);
  }
}

// 120 levels of "items" are still within the bound: the innermost schema gets its two marks, one
// for "type" and one for itself.
TEST(MarkStringTypedSlots, DeepNestingStopsQuietly) {
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += R"({"items": )";
  deep += R"({"type": "string"})";
  for (int i = 0; i < 120; ++i) deep += "}";
  SlotTable got = string_typed(deep);
  EXPECT_EQ(got.size(), 2u);

  // A long chain of references, each a step deeper, ends at the bound instead of exhausting the
  // stack.
  std::string chain = R"({"$ref": "#/d/0", "d": [)";
  // Entry i refers to entry i + 1, so the 600 entries written here lead to entry 600, the string
  // schema appended after the loop. Marks on the references depend on that last target. An empty
  // table therefore shows that the walk gave up before reaching it.
  for (int i = 0; i < 600; ++i) {
    chain += R"({"$ref": "#/d/)" + std::to_string(i + 1) + R"("},)";
  }
  chain += R"({"type": "string"}]})";
  EXPECT_TRUE(string_typed(chain).empty());
}

// Unlike string_typed, this marks only schemas found under "propertyNames". The root's own "type"
// is left alone, which is why SurviveTheBuild needs both markers.
SlotTable locations(std::string_view text) {
  const json::Value schema = parse(text);
  KeywordCoverageMap map;
  mark_string_typed_locations(schema, map, Draft::Draft7);
  return table_of(map);
}

// A property name is always a string, so "type": "string" under "propertyNames" cannot fail. The
// cases reach such schemas through different parent keywords. Keys become JSON Pointer tokens in
// the location: "a/b" is written "a~1b" and "~x" is written "~0x".
TEST(MarkStringTypedLocations, MarksPropertyNameSchemas) {
  const Case cases[] = {
      {R"({"properties": {"a/b": {"propertyNames": {"type": "string"}}}})",
       {{"/properties/a~1b/propertyNames/type", kKeyword},
        {"/properties/a~1b/propertyNames", kSchema}}},
      {R"({"propertyNames": {"type": "string", "maxLength": 3}})",
       {{"/propertyNames/type", kKeyword}}},
      {R"({"patternProperties": {"~x": {"propertyNames": {"type": "string"}}}})",
       {{"/patternProperties/~0x/propertyNames/type", kKeyword},
        {"/patternProperties/~0x/propertyNames", kSchema}}},
      {R"({"additionalProperties": {"propertyNames": {"type": "string"}}})",
       {{"/additionalProperties/propertyNames/type", kKeyword},
        {"/additionalProperties/propertyNames", kSchema}}},
      {R"({"items": {"oneOf": [{"propertyNames": {"type": "string"}}]}})",
       {{"/items/oneOf/0/propertyNames/type", kKeyword},
        {"/items/oneOf/0/propertyNames", kSchema}}},
      // A referenced schema is walked at its pointer, once however often it is referenced, and
      // a cycle ends.
      {R"({"properties": {"a": {"$ref": "#/$defs/P"}, "b": {"$ref": "#/$defs/P"}},
           "$defs": {"P": {"propertyNames": {"type": "string"},
                           "items": {"$ref": "#"}}}})",
       {{"/$defs/P/propertyNames/type", kKeyword}, {"/$defs/P/propertyNames", kSchema}}},
      {R"({"$ref": "#"})", {}},
      {R"({"properties": {"a": {"$ref": "#/$defs/Missing"}}})", {}},
  };
  for (const auto& c : cases) {
    SlotTable got = locations(c.schema);
    EXPECT_EQ(got, c.expected) << c.schema << "\ngot:\n" << print(got);
  }
}

TEST(MarkStringTypedLocations, SchemaReachedTwiceIsWalkedOnce) {
  const json::Value schema =
      parse(R"({"properties": {"a": {"propertyNames": {"type": "string"}}}})");
  KeywordCoverageMap map;
  VisitedTargets visited;
  walk_schema(schema, schema, map, Location::root(), visited, Draft::Draft7);
  const std::size_t first = map.size();
  KeywordCoverageMap again;
  // Only the visited set carries over from the first call. The map is new, so its emptiness comes
  // from the record of walked schemas and not from marks that were already present. A caller that
  // wants a second full walk needs a fresh VisitedTargets.
  walk_schema(schema, schema, again, Location::root(), visited, Draft::Draft7);
  EXPECT_EQ(first, 2u);
  EXPECT_TRUE(again.empty());
}

TEST(PreMarks, SurviveTheBuild) {
  const json::Value schema =
      parse(R"({"type": "string", "propertyNames": {"type": "string"}})");
  KeywordCoverageMap marks;
  // Both markers add to the same map, and they have to run before the build, which takes the marks
  // as input.
  mark_string_typed_slots(schema, schema, marks, Location::root());
  mark_string_typed_locations(schema, marks, Draft::Draft7);
  auto map = prepare_keyword_coverage_map(schema, Draft::Draft7, pre_marks_of(marks), {});
  ASSERT_TRUE(map.ok()) << map.error().message();
  SlotTable got = table_of(*map);
  // Indexing a missing location inserts the pair (0, 0), which equals neither constant, so a lost
  // slot shows up as an ordinary mismatch.
  EXPECT_EQ(got["/type"], kKeyword);
  EXPECT_EQ(got["/propertyNames/type"], kKeyword);
  EXPECT_EQ(got["/propertyNames"], kSchema);
  // Not marked (a sibling constrains the root): the builder decides.
  EXPECT_EQ(got[""], (std::pair<int, int>{3, 0}));

  // Draft 4 has no "propertyNames": nothing is marked under it, and nothing built.
  KeywordCoverageMap draft4_marks;
  mark_string_typed_locations(schema, draft4_marks, Draft::Draft4);
  EXPECT_TRUE(draft4_marks.empty());
  auto draft4 = prepare_keyword_coverage_map(schema, Draft::Draft4, pre_marks_of(draft4_marks), {});
  ASSERT_TRUE(draft4.ok()) << draft4.error().message();
  EXPECT_EQ(draft4->find("/propertyNames"), nullptr);
  EXPECT_EQ(draft4->find("/propertyNames/type"), nullptr);
}

}  // namespace
}  // namespace quorvela::zembra
