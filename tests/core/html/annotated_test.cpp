// The annotated schema lines: texts, the location each line's slot comes from, and the lines
// that are left out (documentation, extensions, examples).
#include "core/html/annotated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"

namespace quorvela::core {
namespace {

using testing::parse_json;
using zembra::KeywordCoverageMap;
using zembra::KeywordSlot;
using zembra::Location;
using zembra::SlotKind;

// Builds the coverage map of a schema read as Draft 2020-12. A failed preparation is recorded with
// EXPECT, which lets the caller run on, so the function then hands back a default-constructed map
// rather than reading the value of a failed result.
KeywordCoverageMap build_map(json::ValueRef schema) {
  auto r = zembra::prepare_keyword_coverage_map(schema, zembra::Draft::Draft202012, {}, {});
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : KeywordCoverageMap();
}

// Copies every text into a string of its own, so the result outlives the lines. Callers pass the
// temporary result of render_annotated_schema straight in.
std::vector<std::string> texts(const std::vector<SchemaLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.emplace_back(l.text());
  return out;
}

// A schema and the lines the annotated view shows of it.
struct RenderCase {
  // Printed when the comparison fails, to tell which row of the table broke.
  const char* name;
  const char* schema;
  std::vector<std::string> lines;
};

// Takes the table by reference to an array, so N is deduced and a new row needs no count kept in
// step. Rows are checked with EXPECT, so one failing row does not stop those after it.
template <std::size_t N>
void expect_rendered(const RenderCase (&cases)[N]) {
  for (const RenderCase& c : cases) {
    json::Value schema = parse_json(c.schema);
    KeywordCoverageMap map = build_map(schema);
    EXPECT_EQ(texts(render_annotated_schema(schema, map)), c.lines) << c.name;
  }
}

// Marks every slot with its own position so a line's slot tells where it was found.
KeywordCoverageMap numbered(KeywordCoverageMap map) {
  // Overwrites the skipped counter of every entry with 1, 2, 3 and so on. No two entries share a
  // number, which is what lets location_of tell them apart. This has to happen before rendering,
  // and the counters mean nothing else afterwards.
  std::uint64_t n = 1;
  for (auto& e : map.entries()) e.slot.skipped = n++;
  return map;
}

// Finds the entry whose skipped number equals the one in the line's slot and returns its location.
// The map must have gone through numbered first, otherwise entries with equal counters would all
// resolve to the first of them. The two bracketed results cannot be taken for a real location,
// since a JSON Pointer is either empty or starts with a slash.
std::string location_of(const KeywordCoverageMap& map, const SchemaLine& line) {
  // Must come before the loop, which dereferences the slot.
  if (line.slot() == nullptr) return "<none>";
  for (const auto& e : map.entries()) {
    if (e.slot.skipped == line.slot()->skipped) return std::string(e.location.text());
  }
  return "<unknown>";
}

TEST(AnnotatedSchema, SmallestSchemas) {
  struct Case {
    const char* schema;
    std::vector<std::string> lines;
  };
  // An empty object or array stays on one line. Members come out in key order, not in source
  // order: the last row names type first, yet items is expected first.
  const Case cases[] = {
      {"{}", {"{}"}},
      {"true", {"true"}},
      {"false", {"false"}},
      {R"({"type":"array","items":[]})", {"{", R"(  "items": [],)", R"(  "type": "array")", "}"}},
  };
  for (const auto& c : cases) {
    json::Value schema = parse_json(c.schema);
    KeywordCoverageMap map = build_map(schema);
    auto lines = render_annotated_schema(schema, map);
    EXPECT_EQ(texts(lines), c.lines) << c.schema;
  }
  json::Value empty = parse_json("{}");
  KeywordCoverageMap map = build_map(empty);
  auto lines = render_annotated_schema(empty, map);
  // Both asserts end the test on failure, because the lines after them index the vector and
  // dereference the slot.
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_NE(lines[0].slot(), nullptr);
  // The empty location is the root of the schema, so even a one-line rendering has to carry the
  // root's slot.
  EXPECT_EQ(lines[0].slot()->kind, map.find(std::string_view(""))->kind);
}

TEST(AnnotatedSchema, ObjectLinesCarryTheSlotsOfTheirLocations) {
  json::Value schema = parse_json(
      R"({"type":"object","properties":{"id":{"type":"integer"}},"required":["id"]})");
  // Numbered before rendering, so the slots the lines carry can be traced back to their entries.
  KeywordCoverageMap map = numbered(build_map(schema));
  auto lines = render_annotated_schema(schema, map);
  const std::vector<std::string> expected_text = {
      "{",
      R"(  "properties": {)",
      R"(    "id": {)",
      R"(      "type": "integer")",
      "    }",
      "  },",
      R"(  "required": [)",
      R"(    "id")",
      "  ],",
      R"(  "type": "object")",
      "}",
  };
  // Pairs with the expected texts by index, eleven of each. A container's opening and closing
  // lines share its location, as entries 2 and 4 do for the id property, while an array element
  // has its own, such as /required/0.
  const std::vector<std::string> expected_location = {
      "",           "/properties", "/properties/id", "/properties/id/type", "/properties/id",
      "/properties", "/required",  "/required/0",    "/required",           "/type",
      "",
  };
  EXPECT_EQ(texts(lines), expected_text);
  std::vector<std::string> locations;
  for (const auto& l : lines) locations.push_back(location_of(map, l));
  EXPECT_EQ(locations, expected_location);
  // Bracket-only lines borrow constants; lines with content own their text.
  EXPECT_TRUE(lines[0].text_is_shared());
  EXPECT_TRUE(lines[5].text_is_shared());
  EXPECT_FALSE(lines[3].text_is_shared());
}

TEST(AnnotatedSchema, KeysAreEscapedInLocationsAndText) {
  json::Value schema = parse_json(R"({"properties":{"a/b~c":{"type":"string"}}})");
  KeywordCoverageMap map = numbered(build_map(schema));
  auto lines = render_annotated_schema(schema, map);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(location_of(map, lines[2]), "/properties/a~1b~0c");

  // The value holds a backslash, a quote, a newline, a tab and a control character, all escaped in
  // the source. They must come out escaped again, which also keeps the value on one line, while
  // the slash and the accented letter stay as they are.
  json::Value quoted = parse_json(R"({"pattern":"[^\\]]\"\n\t\u0001/é"})");
  KeywordCoverageMap qmap = build_map(quoted);
  EXPECT_EQ(texts(render_annotated_schema(quoted, qmap)),
            (std::vector<std::string>{"{", R"(  "pattern": "[^\\]]\"\n\t\u0001/é")", "}"}));
}

TEST(AnnotatedSchema, LeavesOutDocumentationExtensionsAndExamples) {
  // Hiding depends on where a name stands: description is dropped as a keyword but kept as a
  // property name. An examples array goes completely, whereas an examples object loses only its
  // own two bracket lines, so its member stays at four spaces. The spellings 1.50 and -0e0 would
  // not survive a trip through a double.
  const RenderCase cases[] = {
      {"documentation keywords",
       R"({"title":"T","description":"D","deprecated":true,"discriminator":{"propertyName":"k"},
           "x-internal":{"a":[1,2]},"type":"string"})",
       // The hidden lines come after "type" in key order, so it is the last member shown.
       {"{", R"(  "type": "string")", "}"}},
      {"property names that look like keywords stay",
       R"({"properties":{"description":{"type":"string"},"x-internal":{},"discriminator":{}}})",
       {"{", R"(  "properties": {)", R"(    "description": {)", R"(      "type": "string")",
        "    },", R"(    "discriminator": {},)", R"(    "x-internal": {})", "  }", "}"}},
      {"example and default with every line of their value",
       R"({"type":"object","example":{"a":[1]},"default":{"b":2},"minProperties":1})",
       {"{", R"(  "minProperties": 1,)", R"(  "type": "object")", "}"}},
      {"examples array dropped whole",
       R"({"examples":[{"a":1},2],"type":"object"})",
       {"{", R"(  "type": "object")", "}"}},
      {"examples object keeps its member lines",
       R"({"examples":{"one":1},"type":"integer"})",
       {"{", R"(    "one": 1)", R"(  "type": "integer")", "}"}},
      {"x-nullable is a keyword like any other",
       R"({"x-nullable":true,"type":"string"})",
       {"{", R"(  "type": "string",)", R"(  "x-nullable": true)", "}"}},
      {"numbers keep their text",
       R"({"maximum":1.50,"minimum":-0e0})",
       {"{", R"(  "maximum": 1.50,)", R"(  "minimum": -0e0)", "}"}},
  };
  expect_rendered(cases);
}

// The last row differs from an empty object: items has a member in the schema, so its braces stay
// on two lines even though nothing between them is shown. Its closing brace keeps the comma
// because type follows.
TEST(AnnotatedSchema, LastShownMemberOrElementHasNoComma) {
  // Whatever follows the last shown line of an object or array is left out, so that line must
  // not keep the comma it got when the next member or element began.
  const RenderCase cases[] = {
      {"description after the last keyword",
       R"({"const":"a","description":"D"})",
       {"{", R"(  "const": "a")", "}"}},
      {"a nested object closes the same way, and keeps the comma its shown sibling needs",
       R"({"properties":{"a":{"enum":[1],"title":"T"},"b":{}}})",
       {"{", R"(  "properties": {)", R"(    "a": {)", R"(      "enum": [)", "        1",
        "      ]", "    },", R"(    "b": {})", "  }", "}"}},
      {"a closing bracket line before hidden members",
       R"({"required":["a"],"x-tag":{"k":1},"example":[2]})",
       {"{", R"(  "required": [)", R"(    "a")", "  ]", "}"}},
      {"an object left with nothing shown",
       R"({"items":{"description":"D"},"type":"array"})",
       {"{", R"(  "items": {)", "  },", R"(  "type": "array")", "}"}},
  };
  expect_rendered(cases);
  // A line that loses its comma keeps its slot.
  json::Value schema = parse_json(R"({"properties":{"a":{}},"title":"T"})");
  KeywordCoverageMap map = numbered(build_map(schema));
  auto lines = render_annotated_schema(schema, map);
  // Five lines remain: the root brace, the properties line, the empty object a, and two closing
  // braces. Index 3 therefore closes properties, and title, which came after it, is gone.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].text(), "  }");
  EXPECT_TRUE(lines[3].text_is_shared());
  EXPECT_EQ(location_of(map, lines[3]), "/properties");
}

TEST(AnnotatedSchema, ExampleSlotHidesItsWholeSubtreeEvenWithoutTheKeyword) {
  // A slot of kind Example at /properties/p hides every line at or below it, whatever the key.
  json::Value schema = parse_json(R"({"properties":{"p":{"type":"string"},"q":{}}})");
  KeywordCoverageMap map = build_map(schema);
  // The schema has no example keyword, so only this planted slot can hide p. Its opening, type and
  // closing lines all vanish, and q is left as the one property shown.
  map.put(Location::from_text("/properties/p"), KeywordSlot::make(SlotKind::Example, 0));
  EXPECT_EQ(texts(render_annotated_schema(schema, map)),
            (std::vector<std::string>{"{", R"(  "properties": {)", R"(    "q": {})", "  }", "}"}));
}

TEST(AnnotatedSchema, DeepIndentationFallsBackToOwnedText) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += R"({"not":)";
  text += "{}";
  for (int i = 0; i < 70; ++i) text += "}";
  json::Value schema = parse_json(text);
  KeywordCoverageMap map = build_map(schema);
  auto lines = render_annotated_schema(schema, map);
  // Each of the 70 levels gives an opening and a closing line, and the innermost empty object
  // shares the line of the last opening, so 70 + 1 + 70 = 141. The root closes at index 140, so
  // the brace of depth d is at 140 - d: index 76 for depth 64 and 75 for depth 65.
  ASSERT_EQ(lines.size(), 141u);
  // The closing brace at depth 64 (128 spaces) still shares; depth 65 owns its text.
  const SchemaLine& at64 = lines[141 - 1 - 64];
  EXPECT_EQ(at64.text(), std::string(128, ' ') + "}");
  EXPECT_TRUE(at64.text_is_shared());
  const SchemaLine& at65 = lines[141 - 1 - 65];
  // Two spaces per level, so 130 here. The text must be right on both sides of the limit; only its
  // ownership changes.
  EXPECT_EQ(at65.text(), std::string(130, ' ') + "}");
  EXPECT_FALSE(at65.text_is_shared());
}

}  // namespace
}  // namespace quorvela::core
