// Schema preparation: compile_schema's attempts and edits, the descriptor pre-marks by use, and
// the guarantee that a shared load is slot for slot what preparing every schema alone gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/preparation/compile.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "json/writer.h"
#include "tessaly-referencing/path.h"
#include "core/test_util.h"

namespace quorvela::core {
namespace {

using referencing::Draft;
using testing::parse_json;
using zembra::ImpossibleSide;
using zembra::SlotKind;

// ------------------------------------------------------------------------------ compile_schema

struct CompileCase {
  const char* name;
  Draft draft;
  const char* schema;
  bool ok;
  std::vector<std::string> problems;  // pattern problem locations, in order
  const char* failure = "";           // a part of the failure's message
};

TEST(CompileSchema, AttemptsAndPatternProblems) {
  const CompileCase cases[] = {
      {"true", Draft::Draft4, "true", true, {}},
      {"false", Draft::Draft4, "false", true, {}},
      {"empty", Draft::Draft202012, "{}", true, {}},
      {"two unreadable patterns", Draft::Draft4,
       R"({"properties": {"a": {"pattern": "(unclosed"}, "b": {"pattern": "[z-a]"}}})", true,
       {"/properties/a/pattern", "/properties/b/pattern"}},
      {"root pattern, draft 4", Draft::Draft4, R"({"type": "string", "pattern": "[a-"})", true,
       {"/pattern"}},
      {"root pattern, 2020-12", Draft::Draft202012, R"({"type": "string", "pattern": "[a-"})",
       true, {"/pattern"}},
      // Patterns the meta-schema check never reads: in a definition reached by reference, one
      // the engine refuses after the check accepted it, and every one under 2020-12.
      {"referenced definition, draft 4", Draft::Draft4,
       R"({"$ref": "#/components/schemas/D", "components": {"schemas": {"D":
           {"type": "string", "pattern": "[\\p{Graph}\\x20]*"}}}})",
       true, {"/components/schemas/D/pattern"}},
      {"referenced definition, 2020-12", Draft::Draft202012,
       R"({"properties": {"a": {"$ref": "#/$defs/D"}, "b": {"$ref": "#/$defs/D"}},
           "$defs": {"D": {"type": "string", "pattern": "(x"}}})",
       true, {"/$defs/D/pattern"}},
      {"not a string, referenced", Draft::Draft4,
       R"({"items": {"$ref": "#/components/schemas/D"},
           "components": {"schemas": {"D": {"pattern": 5, "maxLength": 2}}}})",
       true, {"/components/schemas/D/pattern"}},
      {"variable look-behind, draft 4", Draft::Draft4, R"({"pattern": "(?<=a+)b"})", true,
       {"/pattern"}},
      {"variable look-behind, 2020-12", Draft::Draft202012,
       R"({"items": {"pattern": "(?<=a+)b"}})", true, {"/items/pattern"}},
      {"class escape ranges the engine now reads", Draft::Draft4,
       R"({"properties": {"a": {"pattern": "[\\s--,]"}, "b": {"pattern": "[\\W--!]"}}})", true,
       {}},
      {"a property named pattern", Draft::Draft4, R"({"properties": {"pattern": 5}})", true,
       {"/properties/pattern"}},
      {"pattern under items (anyOf failure)", Draft::Draft4,
       R"({"type": "array", "items": {"type": "string", "pattern": "(x"}})", true,
       {"/items/pattern"}},
      {"pattern under additionalProperties", Draft::Draft4,
       R"({"additionalProperties": {"pattern": "(x"}})", true,
       {"/additionalProperties/pattern"}},
      {"meta-schema failure elsewhere", Draft::Draft4, R"({"type": "strin"})", false, {}, ""},
      {"nullable must be boolean", Draft::Draft4, R"({"nullable": "yes"})", false, {},
       "`nullable` value should be boolean"},
  };
  for (const CompileCase& c : cases) {
    json::Value schema = parse_json(c.schema);
    const std::string before = json::to_string(schema);
    auto compiled = compile_schema(schema, c.draft);
    ASSERT_EQ(compiled.ok(), c.ok) << c.name << ": "
                                   << (compiled.ok() ? "" : compiled.error()->message());
    if (!c.ok) {
      EXPECT_NE(compiled.error()->message().find(c.failure), std::string::npos)
          << c.name << ": " << compiled.error()->message();
      continue;
    }
    std::vector<std::string> problems;
    for (const auto& p : compiled->pattern_problems) problems.push_back(p.location);
    EXPECT_EQ(problems, c.problems) << c.name;
    // Patterns are back in place: nothing else was edited in these schemas.
    EXPECT_EQ(json::to_string(schema), before) << c.name;
  }
}

// A pattern taken out, or a schema refused for its pattern, says why: the translation's refusal
// (through the meta-schema's "regex" check or the keyword) or the engine's own text.
TEST(CompileSchema, PatternProblemsSayWhy) {
  struct Case {
    Draft draft;
    std::string schema;
    std::string reason;  // of the one pattern problem, or of the failure
  };
  const Case cases[] = {
      {Draft::Draft4, R"({"properties": {"a": {"pattern": "\\p{Print}+"}}})",
       "unknown property name \"Print\" at offset 3"},
      {Draft::Draft4, R"({"properties": {"a": {"pattern": "^\\000$"}}})",
       "unrecognized escape sequence \"\\000\" at offset 1"},
      {Draft::Draft4, R"({"properties": {"a": {"pattern": "(?<=a+)b"}}})", "lookbehind"},
      {Draft::Draft202012, R"({"type": "string", "pattern": "[a-"})",
       "unclosed character class at offset 0"},
  };
  for (const Case& c : cases) {
    json::Value schema = parse_json(c.schema);
    auto compiled = compile_schema(schema, c.draft);
    if (compiled.ok()) {
      ASSERT_EQ(compiled->pattern_problems.size(), 1u) << c.schema;
      EXPECT_NE(compiled->pattern_problems[0].reason.find(c.reason), std::string::npos)
          << c.schema << ": " << compiled->pattern_problems[0].reason;
    } else {
      EXPECT_NE(compiled.error()->detail().find(c.reason), std::string::npos)
          << c.schema << ": " << compiled.error()->detail();
    }
  }
}

// The read-only strip never leaves a schema that the draft-4 check refuses or a reference that
// leads nowhere: the schema compiles and judges as the strip means.
TEST(CompileSchema, ReadOnlyStripKeepsTheSchemaCompilable) {
  json::Value only_read_only_required = parse_json(
      R"({"type": "object", "required": ["id"],
          "properties": {"id": {"type": "integer", "readOnly": true}, "name": {"type": "string"}}})");
  auto a = compile_schema(only_read_only_required, Draft::Draft4);
  ASSERT_TRUE(a.ok()) << a.error()->message();
  EXPECT_TRUE(a->validator.is_valid(parse_json(R"({"name": "x"})")));

  json::Value into_a_read_only_property = parse_json(
      R"({"$ref": "#/components/schemas/Region/properties/id",
          "components": {"schemas": {"Region": {"type": "object", "required": ["id"],
            "properties": {"id": {"type": "integer", "readOnly": true}}}}}})");
  auto b = compile_schema(into_a_read_only_property, Draft::Draft4);
  ASSERT_TRUE(b.ok()) << b.error()->message();
  EXPECT_TRUE(b->validator.is_valid(parse_json("5")));
  EXPECT_FALSE(b->validator.is_valid(parse_json(R"("5")")));
}

TEST(CompileSchema, ValidatorLacksTheRemovedPatternOnly) {
  json::Value schema = parse_json(R"({"type": "string", "maxLength": 3, "pattern": "(x"})");
  auto compiled = compile_schema(schema, Draft::Draft4);
  ASSERT_TRUE(compiled.ok());
  EXPECT_TRUE(compiled->validator.is_valid(parse_json(R"("abc")")));
  EXPECT_FALSE(compiled->validator.is_valid(parse_json(R"("abcd")")));
  EXPECT_FALSE(compiled->validator.is_valid(parse_json("1")));
}

TEST(CompileSchema, DraftIsTheCallersWhateverSchemaSays) {
  // Draft 4 reads a boolean exclusiveMaximum; draft 7 would refuse the schema.
  json::Value schema = parse_json(
      R"({"$schema": "http://json-schema.org/draft-07/schema#",
          "maximum": 5, "exclusiveMaximum": true})");
  auto compiled = compile_schema(schema, Draft::Draft4);
  ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
  EXPECT_TRUE(compiled->validator.is_valid(parse_json("4")));
  EXPECT_FALSE(compiled->validator.is_valid(parse_json("5")));
}

TEST(CompileSchema, DialectFormatsAndKeywords) {
  json::Value schema = parse_json(
      R"({"properties": {"id": {"format": "uuid4"}, "n": {"format": "int32"},
                         "x": {"type": "string", "nullable": false, "example": "e"}}})");
  auto compiled = compile_schema(schema, Draft::Draft202012);
  ASSERT_TRUE(compiled.ok());
  const auto& v = compiled->validator;
  EXPECT_TRUE(v.is_valid(parse_json(R"({"id": "9c5b94b1-35ad-49bb-b118-8e8fc24abf80"})")));
  EXPECT_FALSE(v.is_valid(parse_json(R"({"id": "9c5b94b1-35ad-19bb-b118-8e8fc24abf80"})")));
  EXPECT_FALSE(v.is_valid(parse_json(R"({"n": 2147483648})")));
  EXPECT_FALSE(v.is_valid(parse_json(R"({"x": "null"})")));
}

TEST(StripKeywords, XmlReadOnlyAndWriteOnly) {
  struct Case {
    const char* in;
    const char* xml;         // after strip_xml_keywords
    const char* read_only;   // after the read-only strip (a Request's) of the input
    const char* write_only = nullptr;  // after the write-only strip (a Response's) of the input
  };
  const Case cases[] = {
      {R"({"xml": {"name": "a"}, "properties": {"xml": {"type": "string", "xml": {}}}})",
       R"({"properties":{"xml":{"type":"string"}}})",
       R"({"properties":{"xml":{"type":"string","xml":{}}},"xml":{"name":"a"}})"},
      {R"({"$defs": {"a": {"xml": {}}}, "prefixItems": [{"xml": {}}], "items": {"xml": {}}})",
       R"({"$defs":{"a":{"xml":{}}},"items":{},"prefixItems":[{"xml":{}}]})", nullptr},
      {R"({"allOf": [{"xml": 1}], "components": {"schemas": {"P": {"xml": 2}}}})",
       R"({"allOf":[{}],"components":{"schemas":{"P":{}}}})", nullptr},
      {R"({"properties": {"id": {"readOnly": true}, "name": {}}, "required": ["id", "name"]})",
       nullptr, R"({"properties":{"name":{}},"required":["name"]})"},
      {R"({"properties": {"id": {"readOnly": "true"}}, "required": ["id"]})", nullptr,
       R"({"properties":{"id":{"readOnly":"true"}},"required":["id"]})"},
      // A name that an allOf branch declares flagged leaves the outer "required" too.
      {R"({"allOf": [{"properties": {"id": {"readOnly": true}}}], "required": ["id"]})", nullptr,
       R"({"allOf":[{"properties":{}}]})"},
      // A list the strip empties goes: draft 4 allows no empty "required".
      {R"({"properties": {"id": {"readOnly": true}, "n": {}}, "required": ["id", "id"]})", nullptr,
       R"({"properties":{"n":{}}})"},
      {R"({"properties": {"n": {}}, "required": []})", nullptr,
       R"({"properties":{"n":{}},"required":[]})"},
      // A property a reference leads to, or into, stays where the reference finds it; its name
      // still leaves "required".
      {R"({"$ref": "#/components/schemas/R/properties/id", "components": {"schemas": {"R":
           {"properties": {"id": {"readOnly": true, "type": "integer"},
                           "o": {"readOnly": true, "properties": {"k": {}}},
                           "p": {"readOnly": true}},
            "required": ["id", "p"],
            "additionalProperties": {"$ref": "#/components/schemas/R/properties/o/properties/k"}}}}})",
       nullptr,
       R"({"$ref":"#/components/schemas/R/properties/id","components":{"schemas":{"R":{)"
       R"("additionalProperties":{"$ref":"#/components/schemas/R/properties/o/properties/k"},)"
       R"("properties":{"id":{"readOnly":true,"type":"integer"},"o":{"properties":{"k":{}},)"
       R"("readOnly":true}}}}}})"},
      {R"({"items": [{"properties": {"a~b": {"readOnly": true}}}, {"$ref": "#/items/0/properties/a~0b"}]})",
       nullptr,
       R"({"items":[{"properties":{"a~b":{"readOnly":true}}},{"$ref":"#/items/0/properties/a~0b"}]})"},
      // Each strip reads its own flag only, by the same rules, a reference into a stripped
      // property included.
      {R"({"properties": {"id": {"readOnly": true}, "pw": {"writeOnly": true}, "n": {}},
           "required": ["id", "pw", "n"]})",
       nullptr, R"({"properties":{"n":{},"pw":{"writeOnly":true}},"required":["pw","n"]})",
       R"({"properties":{"id":{"readOnly":true},"n":{}},"required":["id","n"]})"},
      {R"({"properties": {"id": {"allOf": [{"$ref": "#/$defs/Id"}]}, "n": {},
           "pw": {"allOf": [{"readOnly": false}, {"writeOnly": true}]}},
           "required": ["id", "pw", "n"], "$defs": {"Id": {"readOnly": true}}})",
       nullptr,
       R"({"$defs":{"Id":{"readOnly":true}},"properties":{"n":{},"pw":{"allOf":[)"
       R"({"readOnly":false},{"writeOnly":true}]}},"required":["pw","n"]})",
       R"({"$defs":{"Id":{"readOnly":true}},"properties":{"id":{"allOf":[{"$ref":"#/$defs/Id"}]},)"
       R"("n":{}},"required":["id","n"]})"},
      {R"({"properties": {"pw": {"writeOnly": 1}}, "required": ["pw"]})", nullptr, nullptr,
       R"({"properties":{"pw":{"writeOnly":1}},"required":["pw"]})"},
      {R"({"$ref": "#/components/schemas/U/properties/pw", "components": {"schemas": {"U":
           {"properties": {"pw": {"writeOnly": true, "minLength": 8}, "n": {}},
            "required": ["pw"]}}}})",
       nullptr, nullptr,
       R"({"$ref":"#/components/schemas/U/properties/pw","components":{"schemas":{"U":{)"
       R"("properties":{"n":{},"pw":{"minLength":8,"writeOnly":true}}}}}})"},
  };
  for (const Case& c : cases) {
    const json::Value in = parse_json(c.in);
    if (c.xml) {
      EXPECT_EQ(json::to_string(strip_xml_keywords(in)), c.xml) << c.in;
    }
    if (c.read_only) {
      EXPECT_EQ(json::to_string(strip_flagged_properties(in, Direction::Request).value), c.read_only)
          << c.in;
    }
    if (c.write_only) {
      EXPECT_EQ(json::to_string(strip_flagged_properties(in, Direction::Response).value), c.write_only)
          << c.in;
    }
  }
  // Nothing to strip: the same value comes back, not a copy.
  const json::Value plain = parse_json(R"({"type": "object", "properties": {"a": {}}})");
  EXPECT_EQ(strip_xml_keywords(plain).id(), plain.id());
  EXPECT_EQ(strip_flagged_properties(plain, Direction::Request).value.id(), plain.id());
  EXPECT_EQ(strip_flagged_properties(plain, Direction::Response).value.id(), plain.id());
}

// In a 2020-12 schema a "$dynamicRef" that no scope can lead elsewhere (its anchor declared by one
// object alone, or a pointer) leads on as a "$ref" does, for a property's flag and for the allOf
// branches whose declarations a "required" drops; one whose anchor two objects declare is not
// followed, nor any in a draft 4 schema, where the keyword means nothing.
TEST(PreparationEdits, ADynamicReferenceNoScopeTurnsStripsLikeAReference) {
  const std::string base =
      R"("$defs": {"P": {"$dynamicAnchor": "p", "properties": {"w": {"$dynamicRef": "#w"}, "n": {}}},
                   "W": {"$anchor": "w", "writeOnly": true}},)";
  struct Case {
    std::string in;
    referencing::Draft draft;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"{" + base + R"("allOf": [{"$dynamicRef": "#p"}], "required": ["w", "n"]})",
       referencing::Draft::Draft202012,
       R"({"$defs":{"P":{"$dynamicAnchor":"p","properties":{"n":{}}},"W":{"$anchor":"w",)"
       R"("writeOnly":true}},"allOf":[{"$dynamicRef":"#p"}],"required":["n"]})"},
      {"{" + base + R"("allOf": [{"$dynamicRef": "#/$defs/P"}], "required": ["w", "n"]})",
       referencing::Draft::Draft202012,
       R"({"$defs":{"P":{"$dynamicAnchor":"p","properties":{"n":{}}},"W":{"$anchor":"w",)"
       R"("writeOnly":true}},"allOf":[{"$dynamicRef":"#/$defs/P"}],"required":["n"]})"},
      // A second declaration of "p": which one answers depends on the scope.
      {"{" + base + R"("allOf": [{"$dynamicRef": "#p"}], "required": ["w", "n"],
          "items": {"$dynamicAnchor": "p"}})",
       referencing::Draft::Draft202012,
       R"({"$defs":{"P":{"$dynamicAnchor":"p","properties":{"n":{}}},"W":{"$anchor":"w",)"
       R"("writeOnly":true}},"allOf":[{"$dynamicRef":"#p"}],"items":{"$dynamicAnchor":"p"},)"
       R"("required":["w","n"]})"},
      {"{" + base + R"("allOf": [{"$dynamicRef": "#p"}], "required": ["w", "n"]})",
       referencing::Draft::Draft4,
       R"({"$defs":{"P":{"$dynamicAnchor":"p","properties":{"n":{},"w":{"$dynamicRef":"#w"}}},)"
       R"("W":{"$anchor":"w","writeOnly":true}},"allOf":[{"$dynamicRef":"#p"}],)"
       R"("required":["w","n"]})"},
  };
  for (const Case& c : cases) {
    const json::Value in = parse_json(c.in);
    EXPECT_EQ(json::to_string(strip_flagged_properties(in, Direction::Response, nullptr, c.draft).value),
              c.out)
        << c.in;
  }
}

// A property's flag is read where its schema gets it (through a chain of references, whatever
// stands beside them unless it sets the flag to false, and through its allOf branches at any depth
// unless one of them sets it to false), and a name leaves every "required" whose object, or an
// allOf branch of it at any depth and through references, declares it, when every declaration is
// flagged. Each row is written for write-only members of responses; its mirror, read-only members
// of requests, must come out the same with the flag names swapped.
TEST(StripKeywords, FlagsThroughReferencesAndAllOf) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;                 // after the response's strip
    std::vector<std::string> kept;  // flagged properties kept for a reference
  };
  const Case cases[] = {
      {"a reference alone",
       R"({"required": ["pin", "n"], "properties": {"pin": {"$ref": "#/components/schemas/Pin"},
           "n": {}}, "components": {"schemas": {"Pin": {"type": "string", "writeOnly": true}}}})",
       R"({"components":{"schemas":{"Pin":{"type":"string","writeOnly":true}}},)"
       R"("properties":{"n":{}},"required":["n"]})",
       {}},
      {"a chain of references",
       R"({"required": ["pin"], "properties": {"pin": {"$ref": "#/components/schemas/P1"}},
           "components": {"schemas": {"P1": {"$ref": "#/components/schemas/P2"},
                                      "P2": {"writeOnly": true}}}})",
       R"({"components":{"schemas":{"P1":{"$ref":"#/components/schemas/P2"},)"
       R"("P2":{"writeOnly":true}}},"properties":{}})",
       {}},
      {"beside a description: followed",
       R"({"required": ["pin"], "properties": {"pin": {"$ref": "#/components/schemas/Pin",
           "description": "d"}}, "components": {"schemas": {"Pin": {"writeOnly": true}}}})",
       R"({"components":{"schemas":{"Pin":{"writeOnly":true}}},"properties":{}})", {}},
      {"beside the flag set to false",
       R"({"required": ["pin"], "properties": {"pin": {"$ref": "#/components/schemas/P1"}},
           "components": {"schemas": {"P1": {"$ref": "#/components/schemas/Pin",
                                             "writeOnly": false},
                                      "Pin": {"writeOnly": true}}}})",
       R"({"components":{"schemas":{"P1":{"$ref":"#/components/schemas/Pin","writeOnly":false},)"
       R"("Pin":{"writeOnly":true}}},"properties":{"pin":{"$ref":"#/components/schemas/P1"}},)"
       R"("required":["pin"]})",
       {}},
      {"a flag that is no boolean, a loop, a reference to nowhere",
       R"({"required": ["a", "b", "c"], "properties": {
           "a": {"$ref": "#/components/schemas/Text"}, "b": {"$ref": "#/components/schemas/Loop"},
           "c": {"$ref": "#/components/schemas/None"}},
           "components": {"schemas": {"Text": {"writeOnly": "true"},
                                      "Loop": {"$ref": "#/components/schemas/Loop"}}}})",
       nullptr, {}},
      {"an allOf branch through a reference (the outer object declares nothing)",
       R"({"allOf": [{"$ref": "#/components/schemas/Base"}], "required": ["pin", "n"],
           "properties": {"n": {}}, "components": {"schemas": {"Base": {"properties": {
           "pin": {"type": "string", "writeOnly": true}}}}}})",
       R"({"allOf":[{"$ref":"#/components/schemas/Base"}],"components":{"schemas":{"Base":{)"
       R"("properties":{}}}},"properties":{"n":{}},"required":["n"]})",
       {}},
      {"allOf at depth, with a branch that refers back",
       R"({"allOf": [{"allOf": [{"$ref": "#/components/schemas/Base"}]}], "required": ["pin"],
           "components": {"schemas": {"Base": {"allOf": [{"$ref": "#"}],
           "properties": {"pin": {"$ref": "#/components/schemas/Pin"}}},
           "Pin": {"writeOnly": true}}}})",
       R"({"allOf":[{"allOf":[{"$ref":"#/components/schemas/Base"}]}],"components":{"schemas":)"
       R"({"Base":{"allOf":[{"$ref":"#"}],"properties":{}},"Pin":{"writeOnly":true}}}})",
       {}},
      {"one declaration unflagged: required keeps the name",
       R"({"allOf": [{"properties": {"pin": {"writeOnly": true}}}], "required": ["pin", "n"],
           "properties": {"pin": {"type": "string"}, "n": {"writeOnly": true}}})",
       R"({"allOf":[{"properties":{}}],"properties":{"pin":{"type":"string"}},)"
       R"("required":["pin"]})",
       {}},
      // A property's own allOf branches give it the flag: the way 3.0 puts keywords beside a
      // reference. Some branch says true and none says false, at any depth and through
      // references.
      {"allOf around a reference, beside a description",
       R"({"required": ["pw", "n"], "properties": {"pw": {"allOf": [
           {"$ref": "#/components/schemas/Pw"}], "description": "d"}, "n": {}},
           "components": {"schemas": {"Pw": {"type": "string", "writeOnly": true}}}})",
       R"({"components":{"schemas":{"Pw":{"type":"string","writeOnly":true}}},)"
       R"("properties":{"n":{}},"required":["n"]})",
       {}},
      {"nested allOf, and branches of a reference's target",
       R"({"required": ["pw"], "properties": {"pw": {"allOf": [{"allOf": [
           {"$ref": "#/components/schemas/P1"}]}]}}, "components": {"schemas": {
           "P1": {"allOf": [{"type": "string"}, {"$ref": "#/components/schemas/P2"}]},
           "P2": {"$ref": "#/components/schemas/P3"}, "P3": {"writeOnly": true}}}})",
       R"({"components":{"schemas":{"P1":{"allOf":[{"type":"string"},)"
       R"({"$ref":"#/components/schemas/P2"}]},"P2":{"$ref":"#/components/schemas/P3"},)"
       R"("P3":{"writeOnly":true}}},"properties":{}})",
       {}},
      {"an inline branch, and a reference with allOf beside it (3.1)",
       R"({"required": ["a", "b"], "properties": {
           "a": {"allOf": [{"type": "string"}, {"writeOnly": true}]},
           "b": {"$ref": "#/$defs/Text", "allOf": [{"writeOnly": true}]}},
           "$defs": {"Text": {"type": "string"}}})",
       R"({"$defs":{"Text":{"type":"string"}},"properties":{}})", {}},
      // A false answer anywhere keeps the property: the property's own, an inline branch's, one
      // met deeper through a reference, or a reference's target beside allOf.
      {"the flag set to false by the property or any branch",
       R"({"required": ["a", "b", "c", "d"], "properties": {
           "a": {"allOf": [{"$ref": "#/$defs/Pw"}], "writeOnly": false},
           "b": {"allOf": [{"$ref": "#/$defs/Pw"}, {"writeOnly": false}]},
           "c": {"allOf": [{"$ref": "#/$defs/Pw"}, {"$ref": "#/$defs/Open"}]},
           "d": {"$ref": "#/$defs/Open", "allOf": [{"$ref": "#/$defs/Pw"}]}},
           "$defs": {"Pw": {"writeOnly": true}, "Open": {"allOf": [{"writeOnly": false}]}}})",
       nullptr, {}},
      // A branch with a flag of its own answers for itself, as a property does beside a
      // reference, whatever its target says.
      {"a branch's own flag decides for it",
       R"({"required": ["pw"], "properties": {"pw": {"allOf": [
           {"$ref": "#/$defs/Open", "writeOnly": true}]}},
           "$defs": {"Open": {"writeOnly": false}}})",
       R"({"$defs":{"Open":{"writeOnly":false}},"properties":{}})", {}},
      {"no flag in any branch, a loop of branches, a branch that leads nowhere",
       R"({"required": ["a", "b"], "properties": {
           "a": {"allOf": [{"$ref": "#/$defs/Loop"}, {"$ref": "#/$defs/None"}, true]},
           "b": {"allOf": [{"$ref": "#/$defs/Loop"}, {"writeOnly": "true"}]}},
           "$defs": {"Loop": {"allOf": [{"$ref": "#/$defs/Loop"}]}}})",
       nullptr, {}},
      // Schemas that reach each other answer together, whichever of them is asked first: B
      // reaches A's false, E and F both reach the flag.
      {"branches that reach each other",
       R"({"required": ["a", "b", "e", "f"], "properties": {"a": {"$ref": "#/$defs/A"},
           "b": {"$ref": "#/$defs/B"}, "e": {"$ref": "#/$defs/E"}, "f": {"$ref": "#/$defs/F"}},
           "$defs": {"A": {"allOf": [{"$ref": "#/$defs/B"}, {"writeOnly": false}]},
                     "B": {"allOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/Pw"}]},
                     "E": {"allOf": [{"$ref": "#/$defs/F"}]},
                     "F": {"allOf": [{"$ref": "#/$defs/E"}, {"$ref": "#/$defs/Pw"}]},
                     "Pw": {"writeOnly": true}}})",
       R"({"$defs":{"A":{"allOf":[{"$ref":"#/$defs/B"},{"writeOnly":false}]},)"
       R"("B":{"allOf":[{"$ref":"#/$defs/A"},{"$ref":"#/$defs/Pw"}]},)"
       R"("E":{"allOf":[{"$ref":"#/$defs/F"}]},)"
       R"("F":{"allOf":[{"$ref":"#/$defs/E"},{"$ref":"#/$defs/Pw"}]},"Pw":{"writeOnly":true}},)"
       R"("properties":{"a":{"$ref":"#/$defs/A"},"b":{"$ref":"#/$defs/B"}},"required":["a","b"]})",
       {}},
      {"a declaration in an allOf branch flagged through its own allOf",
       R"({"allOf": [{"$ref": "#/$defs/Base"}], "required": ["pw"], "$defs": {
           "Base": {"properties": {"pw": {"allOf": [{"$ref": "#/$defs/Pw"}]}}},
           "Pw": {"writeOnly": true}}})",
       R"({"$defs":{"Base":{"properties":{}},"Pw":{"writeOnly":true}},)"
       R"("allOf":[{"$ref":"#/$defs/Base"}]})",
       {}},
      // Flagged through allOf, a property is kept for a reference like any other: the kept set
      // that picks the compile cache names it.
      {"a reference into a property flagged through its allOf",
       R"({"properties": {"q": {"items": {"$ref": "#/$defs/B/properties/pw"}},
           "r": {"$ref": "#/$defs/B/properties/pw"}}, "$defs": {
           "B": {"properties": {"pw": {"allOf": [{"$ref": "#/$defs/Pw"}]}, "n": {}}},
           "Pw": {"writeOnly": true}}})",
       R"({"$defs":{"B":{"properties":{"n":{},"pw":{"allOf":[{"$ref":"#/$defs/Pw"}]}}},)"
       R"("Pw":{"writeOnly":true}},)"
       R"("properties":{"q":{"items":{"$ref":"#/$defs/B/properties/pw"}}}})",
       {"/$defs/B/properties/pw"}},
      // A property that gets its flag through a reference into another flagged property goes,
      // and then nothing refers to that one: it goes too. A reference held deeper stays, and
      // keeps its target.
      {"the reference that would keep a property is stripped itself",
       R"({"properties": {"q": {"$ref": "#/components/schemas/B/properties/pin"}},
           "components": {"schemas": {"B": {"properties": {"pin": {"writeOnly": true},
                                                           "n": {}}}}}})",
       R"({"components":{"schemas":{"B":{"properties":{"n":{}}}}},"properties":{}})", {}},
      {"a reference held deeper keeps its target",
       R"({"properties": {"q": {"items": {"$ref": "#/components/schemas/B/properties/pin"}}},
           "components": {"schemas": {"B": {"properties": {"pin": {"writeOnly": true},
                                                           "n": {}}}}}})",
       nullptr, {"/components/schemas/B/properties/pin"}},
      // A reference inside a flagged property goes with it, so it keeps nothing: not the
      // property that holds it, nor another flagged property that only such references reach.
      // One that stays (outside, or inside a kept property) keeps its target and what that holds.
      {"a reference inside the property into its own subtree",
       R"({"$ref": "#/components/schemas/Tag", "components": {"schemas": {"Tag": {
           "required": ["name", "res"], "properties": {"name": {}, "res": {"writeOnly": true,
           "allOf": [{"properties": {"count": {}}}, {"properties": {
           "sub": {"$ref": "#/components/schemas/Tag/properties/res/allOf/0"}}}]}}}}}})",
       R"({"$ref":"#/components/schemas/Tag","components":{"schemas":{"Tag":{)"
       R"("properties":{"name":{}},"required":["name"]}}}})",
       {}},
      {"two properties whose references lead only into each other",
       R"({"properties": {"n": {}, "a": {"writeOnly": true, "items": {"$ref": "#/properties/b"}},
           "b": {"writeOnly": true, "items": {"$ref": "#/properties/a/items"}}}})",
       R"({"properties":{"n":{}}})", {}},
      {"a reference from outside keeps the property, its reference into itself and beyond",
       R"({"properties": {"q": {"$ref": "#/$defs/B/properties/pw/items"}}, "$defs": {"B": {
           "properties": {"pw": {"writeOnly": true, "items": {"properties": {
           "self": {"items": {"$ref": "#/$defs/B/properties/pw"}},
           "on": {"items": {"$ref": "#/$defs/C/properties/pin"}}}}},
           "n": {}}},
           "C": {"properties": {"pin": {"writeOnly": true}, "k": {"writeOnly": true}}}}})",
       R"({"$defs":{"B":{"properties":{"n":{},"pw":{"items":{"properties":{)"
       R"("on":{"items":{"$ref":"#/$defs/C/properties/pin"}},)"
       R"("self":{"items":{"$ref":"#/$defs/B/properties/pw"}}}},)"
       R"("writeOnly":true}}},"C":{"properties":{"pin":{"writeOnly":true}}}},)"
       R"("properties":{"q":{"$ref":"#/$defs/B/properties/pw/items"}}})",
       {"/$defs/B/properties/pw", "/$defs/C/properties/pin"}},
  };
  auto swapped = [](std::string text) {
    for (std::size_t at = 0; (at = text.find("writeOnly", at)) != std::string::npos; at += 8) {
      text.replace(at, 9, "readOnly");
    }
    return text;
  };
  for (const Case& c : cases) {
    const json::Value in = parse_json(c.in);
    const std::string expected = c.out ? c.out : json::to_string(in);
    auto response = strip_flagged_properties(in, Direction::Response);
    EXPECT_EQ(json::to_string(response.value), expected) << c.name;
    EXPECT_EQ(response.kept, c.kept) << c.name;
    // The other direction's flag changes nothing here.
    EXPECT_EQ(json::to_string(strip_flagged_properties(in, Direction::Request).value),
              json::to_string(in))
        << c.name;
    auto request =
        strip_flagged_properties(parse_json(swapped(c.in)), Direction::Request);
    // Written again, since the swapped name sorts elsewhere among the members.
    EXPECT_EQ(json::to_string(request.value), json::to_string(parse_json(swapped(expected))))
        << c.name << " (read-only)";
    EXPECT_EQ(request.kept, c.kept) << c.name << " (read-only)";
  }
}

// Flags are read however far a chain of references or a web of allOf branches goes, each schema
// once per strip: a 1,000-link chain, and 1,000 properties each wrapping a reference into a web
// where every schema has two branches leading further (the web's last schema is flagged).
TEST(StripKeywords, FlagsThroughLongChainsAndWideWebs) {
  constexpr int kLength = 1000;
  std::string defs;
  std::string properties;
  for (int i = 0; i < kLength; ++i) {
    const std::string n = std::to_string(i);
    defs += "\"L" + n + "\": {\"$ref\": \"#/$defs/L" + std::to_string(i + 1) + "\"}, ";
    defs += "\"W" + n + "\": {\"allOf\": [{\"$ref\": \"#/$defs/W" + std::to_string(i + 1) +
            "\"}, {\"$ref\": \"#/$defs/W" + std::to_string(std::min(i + 2, kLength)) + "\"}]}, ";
    properties += "\"w" + n + "\": {\"allOf\": [{\"$ref\": \"#/$defs/W" + n + "\"}]}, ";
  }
  const json::Value in = parse_json(
      R"({"required": ["chain", "w0", "n"], "properties": {)" + properties +
      R"("chain": {"$ref": "#/$defs/L0"}, "n": {}}, "$defs": {)" + defs +
      R"("L1000": {"writeOnly": true}, "W1000": {"writeOnly": true}}})");
  const json::Value out = strip_flagged_properties(in, Direction::Response).value;
  EXPECT_EQ(json::to_string(*out.find("properties")), R"({"n":{}})");
  EXPECT_EQ(json::to_string(*out.find("required")), R"(["n"])");
}

// The edits of one load settle what they rebuild (EditedValues): schemas that hold one component
// (the same storage, as the self-contained copies of one document do) get one storage for what an
// edit makes of it, whatever else each of them holds, so that a compiled neighbour lent from one
// to the other leads to the very copy the other compiles itself. A schema whose strip makes the
// component differently (a reference of its own keeps the flagged property) gets its own, and a
// value is settled only at its own location. Settling never changes what an edit makes.
TEST(StripKeywords, EditsOfOneLoadShareWhatTheyRebuild) {
  const json::Value cat = parse_json(R"({"allOf": [{"$ref": "#/components/schemas/Pet"},
      {"required": ["meow"]}], "properties": {"meow": {"type": "integer"},
      "status": {"type": "string", "readOnly": true, "xml": {"name": "s"}}}})");
  const json::Value pet = parse_json(R"({"oneOf": [{"$ref": "#/components/schemas/Cat"}]})");
  // `body`'s members beside components holding `cat` under each of `names`, and `pet`.
  auto schema = [&](std::string_view body, std::vector<std::string_view> names = {"Cat"}) {
    const json::Value own = parse_json(body);
    json::Builder b;
    std::vector<std::pair<std::string_view, json::ValueRef>> defs{{"Pet", b.adopt(pet)}};
    for (std::string_view name : names) defs.emplace_back(name, b.adopt(cat));
    std::vector<std::pair<std::string_view, json::ValueRef>> members;
    b.adopt(own);
    for (auto m : own.members()) members.emplace_back(m.key(), m.value());
    members.emplace_back("components", b.object({{"schemas", b.object(defs)}}));
    return b.finish(b.object(members));
  };
  using Edit = json::Value (*)(const json::Value&, EditedValues*);
  const Edit xml = [](const json::Value& v, EditedValues* e) { return strip_xml_keywords(v, e); };
  const Edit read_only = [](const json::Value& v, EditedValues* e) {
    return strip_flagged_properties(v, Direction::Request, e).value;
  };
  auto storage = [](const json::Value& v, std::string_view pointer) -> const void* {
    const auto at = referencing::lookup_json_pointer(v, pointer);
    return at ? at->node()->members : nullptr;
  };
  const std::string either = R"({"oneOf": [{"$ref": "#/components/schemas/Cat"}]})";
  struct Case {
    const char* name;
    Edit edit;
    const char* body;  // the neighbour's, edited after the schema of `either`
    bool shared;       // Cat comes out in the storage of the first schema's
  };
  const Case cases[] = {
      {"xml, a neighbour through Pet", xml, R"({"$ref": "#/components/schemas/Pet"})", true},
      {"read-only, a neighbour through Pet", read_only, R"({"$ref": "#/components/schemas/Pet"})",
       true},
      {"read-only, a neighbour with a property of its own", read_only,
       R"({"properties": {"n": {"$ref": "#/components/schemas/Pet"}}})", true},
      {"read-only, a neighbour keeping status", read_only,
       R"({"properties": {"q": {"items":
           {"$ref": "#/components/schemas/Cat/properties/status"}}}})",
       false},
  };
  for (const Case& c : cases) {
    EditedValues edited;
    const json::Value first = c.edit(schema(either), &edited);
    const json::Value second = c.edit(schema(c.body), &edited);
    const json::Value alone = c.edit(schema(c.body), nullptr);
    EXPECT_EQ(json::to_string(second), json::to_string(alone)) << c.name;
    const void* first_cat = storage(first, "/components/schemas/Cat");
    ASSERT_NE(first_cat, nullptr) << c.name;
    ASSERT_NE(first_cat, storage(cat, "")) << c.name;
    EXPECT_EQ(first_cat == storage(second, "/components/schemas/Cat"), c.shared) << c.name;
    // Pet, which no edit touches, stays the document's own everywhere.
    EXPECT_EQ(storage(second, "/components/schemas/Pet"), storage(pet, "")) << c.name;
  }
  // One component at two locations: each edited copy stays at its own.
  EditedValues edited;
  const json::Value twice = read_only(schema(either, {"Cat", "Tac"}), &edited);
  EXPECT_EQ(json::to_string(*referencing::lookup_json_pointer(twice, "/components/schemas/Cat")),
            json::to_string(*referencing::lookup_json_pointer(twice, "/components/schemas/Tac")));
  EXPECT_NE(storage(twice, "/components/schemas/Cat"), storage(twice, "/components/schemas/Tac"));
}

// A value is settled onto an earlier one only when both stand at one place and hold the same
// parts under the same names in the same order: a digest of the parts finds the candidate, and
// names of one length, swapped parts or equal content in other storage must not pass for it.
TEST(StripKeywords, SettledValuesShareOnlyTheSameParts) {
  const json::Value doc = parse_json(R"({"x": {"type": "string"}, "y": {"type": "string"},
      "z": {"type": "string"}, "items": [1, 2]})");
  const json::ValueRef x = *doc.find("x");
  const json::ValueRef y = *doc.find("y");
  const json::ValueRef z = *doc.find("z");  // y's content in storage of its own
  const json::ValueRef one = (*doc.find("items"))[0];
  const json::ValueRef two = (*doc.find("items"))[1];
  json::Builder b;
  b.adopt(doc);
  EditedValues edited;
  const json::ValueRef first = edited.settle(b, "/p", b.object({{"a", x}, {"b", y}}));
  const json::ValueRef first_items = edited.settle(b, "/p", b.array({one, two}));
  struct Case {
    const char* name;
    const char* pointer;
    json::ValueRef built;
    const void* shares;  // the storage the settled value must have, null for its own
  };
  const Case cases[] = {
      {"the same parts", "/p", b.object({{"a", x}, {"b", y}}), first.node()->members},
      {"the same items", "/p", b.array({one, two}), first_items.node()->items},
      {"a name of the same length", "/p", b.object({{"a", x}, {"c", y}}), nullptr},
      {"the parts swapped", "/p", b.object({{"a", y}, {"b", x}}), nullptr},
      {"equal content in other storage", "/p", b.object({{"a", x}, {"b", z}}), nullptr},
      {"the items in another order", "/p", b.array({two, one}), nullptr},
      {"another place", "/q", b.object({{"a", x}, {"b", y}}), nullptr},
  };
  for (const Case& c : cases) {
    const json::ValueRef settled = edited.settle(b, c.pointer, c.built);
    const void* storage = settled.is_object() ? static_cast<const void*>(settled.node()->members)
                                              : static_cast<const void*>(settled.node()->items);
    const void* own = c.built.is_object() ? static_cast<const void*>(c.built.node()->members)
                                          : static_cast<const void*>(c.built.node()->items);
    EXPECT_EQ(storage, c.shares != nullptr ? c.shares : own) << c.name;
    EXPECT_EQ(json::to_string(settled), json::to_string(c.built)) << c.name;
  }
}

// ------------------------------------------------------------------------------ descriptors

// "kind/side" of the slot at a location, "-" when there is none.
std::string slot_at(const CoverageSlots& map, std::string_view location) {
  const auto slot = map.get(location);
  if (!slot) return "-";
  return std::to_string(static_cast<int>(slot->kind)) + "/" + std::to_string(slot->side);
}

const Parameter& parameter_named(const Operation& op, std::string_view key) {
  for (const auto& p : op.parameters) {
    if (p.key() == key) return p;
  }
  ADD_FAILURE() << "no parameter " << key;
  static const Parameter kNone;
  return kNone;
}

ApiSpec load(std::string_view text) { return build_spec(parse_json(text)); }

// The marks of a form body: (kind, side) by location, as zembra's tests print them.
using MarkTable = std::map<std::string, std::pair<int, int>>;
constexpr std::pair<int, int> kKeywordMark{0, 1};
constexpr std::pair<int, int> kSchemaMark{3, 1};

MarkTable form_marks(std::string_view text, std::string_view encoding = {}) {
  const json::Value schema = parse_json(text);
  zembra::KeywordCoverageMap map;
  const FormBodyFields body = read_form_body(schema);
  std::optional<json::Value> entries;
  if (!encoding.empty()) entries = parse_json(encoding);
  mark_form_field_slots(schema, body,
                        form_field_encodings(body, entries ? std::optional<json::ValueRef>(*entries)
                                                           : std::nullopt),
                        map);
  MarkTable out;
  for (const auto& e : map.entries()) {
    out[std::string(e.location.text())] = {static_cast<int>(e.slot.kind), e.slot.side};
  }
  return out;
}

std::string print(const MarkTable& t) {
  std::string s;
  for (const auto& [at, mark] : t) {
    s += "  \"" + at + "\" " + std::to_string(mark.first) + "/" + std::to_string(mark.second) +
         "\n";
  }
  return s;
}

TEST(MarkFormFieldSlots, Marks) {
  const std::pair<const char*, MarkTable> cases[] = {
      {R"({"type": "object", "properties": {"id": {"type": "integer"},
                                            "name": {"type": "string"}}})",
       {{"/type", kKeywordMark},
        {"/properties/name/type", kKeywordMark},
        {"/properties/name", kSchemaMark}}},
      {R"({"properties": {"tags": {"type": "array", "items": {"type": "string"}}}})",
       {{"/properties/tags/items/type", kKeywordMark}, {"/properties/tags/items", kSchemaMark}}},
      // A reference is followed; the fields' own references resolve in the whole schema.
      {R"({"$ref": "#/definitions/Form", "definitions": {
           "Form": {"type": "object", "properties": {"n": {"$ref": "#/definitions/N"}}},
           "N": {"type": "string"}}})",
       {{"/definitions/Form/type", kKeywordMark},
        {"/definitions/N/type", kKeywordMark},
        {"/definitions/N", kSchemaMark},
        {"/definitions/Form/properties/n/$ref", kKeywordMark}}},
      {R"({"type": ["object"], "properties": []})", {}},
      {R"("form")", {}},
      // Every schema the body applies at its root is an object's, and a field an "allOf" member
      // declares is a text as one the body declares.
      {R"({"allOf": [{"type": "object", "properties": {"count": {"type": "integer"},
                                                        "name": {"type": "string"}}}]})",
       {{"/allOf/0/type", kKeywordMark},
        {"/allOf/0/properties/name/type", kKeywordMark},
        {"/allOf/0/properties/name", kSchemaMark}}},
      // A text field whose "anyOf" holds a false branch.
      {R"({"properties": {"name": {"anyOf": [{"type": "string"}, false]}}})",
       {{"/properties/name/anyOf", kKeywordMark},
        {"/properties/name/anyOf/0/type", kKeywordMark},
        {"/properties/name/anyOf/0", kSchemaMark},
        {"/properties/name", kSchemaMark}}},
      // A field read as a string or an integer ("5" is 5) may fail a branch's "string": only a
      // declaration read as alone would read it is marked.
      {R"({"oneOf": [{"type": "object", "properties": {"x": {"type": "string"}}},
                     {"type": "object", "properties": {"x": {"type": "integer"}},
                      "required": ["x"]},
                     {"properties": {"y": {"type": "string"}}}]})",
       {{"/oneOf/0/type", kKeywordMark},
        {"/oneOf/1/type", kKeywordMark},
        {"/oneOf/2/properties/y/type", kKeywordMark},
        {"/oneOf/2/properties/y", kSchemaMark}}},
  };
  for (const auto& [schema, expected] : cases) {
    const MarkTable got = form_marks(schema);
    EXPECT_EQ(got, expected) << schema << "\ngot:\n" << print(got);
  }
}

// A field whose value may be other than its text keeps its lines open: one that admits an object
// (bracketed names build it), one read as JSON, one whose anyOf constrains its text.
TEST(MarkFormFieldSlots, FieldsThatMayBeOtherThanText) {
  const std::pair<const char*, MarkTable> cases[] = {
      {R"({"properties": {"m": {"anyOf": [{"type": "object"}, {"type": "string"}]}}})", {}},
      {R"({"properties": {"r": {"anyOf": [{"type": "string", "minLength": 2}]}}})",
       {{"/properties/r/anyOf/0/type", kKeywordMark}}},
      // Integer and number read together: nothing of text to mark, and nothing lost.
      {R"({"properties": {"v": {"type": "number"}}, "allOf": [{"properties": {"v": {"type": "integer"}}}]})",
       {}},
  };
  for (const auto& [schema, expected] : cases) {
    const MarkTable got = form_marks(schema);
    EXPECT_EQ(got, expected) << schema << "\ngot:\n" << print(got);
  }
  // The same text field, read as JSON where its encoding says so.
  const char* text_or_object = R"({"properties": {"p": {"type": ["string", "object"]}}})";
  EXPECT_EQ(form_marks(R"({"properties": {"p": {"type": "string"}}})",
                       R"({"p": {"contentType": "application/json"}})"),
            (MarkTable{{"/properties/p/type", kKeywordMark}, {"/properties/p", kSchemaMark}}));
  EXPECT_EQ(form_marks(text_or_object, R"({"p": {"contentType": "application/json"}})"),
            MarkTable{});
}

TEST(Descriptors, OpenApi3Parameters) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.3",
    "components": {"schemas": {"Id": {"type": "string", "minLength": 1}}},
    "paths": {"/items/{id}/{ref}/{implicit}": {"get": {"parameters": [
      {"name": "id", "in": "path", "schema": {"type": "string", "minLength": 1}},
      {"name": "ref", "in": "path", "schema": {"$ref": "#/components/schemas/Id"}},
      {"name": "q", "in": "query", "schema": {"type": "string", "minLength": 1}},
      {"name": "list", "in": "query", "style": "deepObject",
       "schema": {"type": ["array", "null"], "minItems": 1, "items": {"type": "integer"}}},
      {"name": "Content-Length", "in": "header",
       "schema": {"type": "integer", "maximum": 10, "example": 3, "enum": [1, 2]}},
      {"name": "X-Other", "in": "header", "schema": {"type": "integer", "maximum": 10}},
      {"name": "c", "in": "cookie", "schema": {"type": "object"}}
    ]}}}})");
  EXPECT_EQ(spec.problem_count(), 0u) << testing::problem_texts(spec).size();
  const Operation& op = testing::op_at(spec, "/items/{id}/{ref}/{implicit}", 0);

  const Parameter& id = parameter_named(op, "id");
  ASSERT_NE(id.prepared, nullptr);
  EXPECT_EQ(slot_at(id.keyword_map, "/minLength"), "0/1");
  EXPECT_EQ(slot_at(parameter_named(op, "ref").keyword_map,
                    "/components/schemas/Id/minLength"),
            "0/1");
  EXPECT_EQ(slot_at(parameter_named(op, "q").keyword_map, "/minLength"), "0/0");

  const Parameter& list = parameter_named(op, "list");
  EXPECT_EQ(slot_at(list.keyword_map, "/type"), "0/1");
  EXPECT_EQ(slot_at(list.keyword_map, "/minItems"), "0/1");
  EXPECT_TRUE(list.explode);
  EXPECT_EQ(list.style, 3);
  EXPECT_EQ(list.prepared->value_hints.type_bits.bits(), 32 | 1);

  const Parameter& managed = parameter_named(op, "Content-Length");
  EXPECT_EQ(slot_at(managed.keyword_map, "/maximum"), "0/1");
  EXPECT_EQ(slot_at(managed.keyword_map, "/enum/0"), "1/1");
  EXPECT_EQ(slot_at(managed.keyword_map, ""), "3/1");
  EXPECT_EQ(slot_at(managed.keyword_map, "/example"), "2/0");
  EXPECT_EQ(slot_at(parameter_named(op, "X-Other").keyword_map, "/maximum"), "0/0");
  EXPECT_EQ(slot_at(parameter_named(op, "c").keyword_map, "/type"), "0/1");

  // A template name no parameter declares: a string path parameter, nothing to violate.
  const Parameter& implicit = parameter_named(op, "implicit");
  EXPECT_EQ(implicit.keyword_map.size(), 2u);
  EXPECT_EQ(slot_at(implicit.keyword_map, ""), "3/1");
  EXPECT_EQ(slot_at(implicit.keyword_map, "/type"), "0/1");
}

TEST(Descriptors, SwaggerFormFileAndBodies) {
  const ApiSpec spec = load(R"({
    "swagger": "2.0",
    "paths": {
      "/upload": {"post": {"consumes": ["multipart/form-data"], "parameters": [
        {"name": "file", "in": "formData", "type": "file"},
        {"name": "tags", "in": "formData", "type": "array", "items": {"type": "string"},
         "collectionFormat": "csv"},
        {"name": "p", "in": "path", "type": "string", "minLength": 1, "default": "a"}]}},
      "/form": {"post": {"consumes": ["application/x-www-form-urlencoded; charset=UTF-8"],
        "parameters": [{"name": "b", "in": "body", "schema":
          {"type": "object", "properties": {"name": {"type": "string"}}}}]}},
      "/raw": {"post": {"parameters": [{"name": "b", "in": "body",
        "schema": {"type": "string", "format": "binary"}}]}}
    }})");
  const Operation& upload = testing::op_at(spec, "/upload", 0);
  const Parameter& file = parameter_named(upload, "file");
  ASSERT_NE(file.prepared, nullptr);
  EXPECT_EQ(json::to_string(file.schema), R"({"type":"file"})");
  EXPECT_EQ(slot_at(file.keyword_map, ""), "3/1");
  EXPECT_EQ(slot_at(file.keyword_map, "/type"), "0/1");
  EXPECT_EQ(file.prepared->value_hints.type_bits.bits(), 127);
  EXPECT_TRUE(file.prepared->validator.is_valid(parse_json("5")));
  EXPECT_EQ(json::to_string(parameter_named(upload, "tags").schema),
            R"({"collectionFormat":"csv","items":{"type":"string"},"type":"array"})");
  const Parameter& p = parameter_named(upload, "p");
  EXPECT_EQ(json::to_string(p.schema), R"({"minLength":1,"type":"string"})");
  EXPECT_EQ(slot_at(p.keyword_map, "/minLength"), "0/1");

  // A form body whose media type carries a parameter is still a form body.
  const Parameter& form = testing::op_at(spec, "/form", 0).parameters.at(0);
  EXPECT_EQ(slot_at(form.keyword_map, "/type"), "0/1");
  EXPECT_EQ(form.prepared->form_fields.count("name"), 1u);

  const Parameter& raw = testing::op_at(spec, "/raw", 0).parameters.at(0);
  EXPECT_EQ(raw.media_type, "application/json");
  EXPECT_EQ(raw.keyword_map.size(), 3u);
  EXPECT_EQ(slot_at(raw.keyword_map, "/format"), "0/1");
}

TEST(Descriptors, BodiesAndResponses) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.3",
    "paths": {"/x": {"post": {
      "requestBody": {"content": {"application/xml": {"schema":
        {"type": "object", "xml": {"name": "thing"},
         "properties": {"id": {"type": "string", "readOnly": true},
                        "n": {"type": "integer", "xml": {"name": "num"}}},
         "required": ["id", "n"]}}}},
      "responses": {"200": {"content": {
        "application/json": {"schema": {"type": "string", "pattern": "(x"}},
        "text/csv": {"schema": {"type": "string", "maxLength": 3}},
        "application/xml": {"schema": {"type": "string"}}}}}}}}})");
  const Operation& op = testing::op_at(spec, "/x", 0);
  const Parameter& body = op.parameters.at(0);
  ASSERT_NE(body.prepared, nullptr);
  EXPECT_EQ(json::to_string(body.schema),
            R"({"properties":{"n":{"type":"integer"}},"required":["n"],"type":"object"})");
  // The hint stands under the element name the XML uses and maps back to the property.
  const xml::XmlHint* renamed = body.prepared->xml_hints().find("num");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->property, "n");

  const auto& content = op.responses.at(0).content;
  ASSERT_EQ(content.size(), 3u);
  auto entry = [&](std::string_view essence) -> const MediaTypeEntry& {
    for (const auto& e : content) {
      if (e.media_type.essence() == essence) return e;
    }
    ADD_FAILURE() << essence;
    return content[0];
  };
  EXPECT_EQ(slot_at(entry("application/json").keyword_map, "/pattern"), "4/0");
  EXPECT_EQ(slot_at(entry("text/csv").keyword_map, "/maxLength"), "4/1");
  EXPECT_EQ(slot_at(entry("application/xml").keyword_map, "/type"), "0/0");
}

// Bodies and responses that real documents lost whole: a pattern the engine refuses in a
// referenced definition, a reference into a read-only property, a "required" list of read-only
// names only. Each loads with its keywords, the pattern as one unsupported slot.
TEST(Descriptors, NothingLostForOneKeyword) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.3",
    "components": {"schemas": {
      "D": {"type": "string", "pattern": "[\\p{Graph}\\x20]*", "maxLength": 9},
      "Region": {"type": "object", "required": ["id"],
                 "properties": {"id": {"type": "integer", "readOnly": true},
                                "name": {"type": "string"}}}}},
    "paths": {"/x": {"post": {
      "requestBody": {"content": {
        "application/json": {"schema": {"$ref": "#/components/schemas/D"}},
        "text/plain": {"schema": {"type": "object", "required": ["id"], "properties": {
          "id": {"type": "integer", "readOnly": true}, "name": {"type": "string"}}}}}},
      "responses": {"200": {"content": {"application/json": {"schema":
        {"$ref": "#/components/schemas/Region/properties/id"}}}}}}}}})");
  // The one problem is the refused pattern, which the reports list; nothing was left out.
  EXPECT_EQ(testing::problem_texts(spec),
            std::vector<std::string>{"POST /x: invalid_pattern /components/schemas/D/pattern "
                                     "(unknown property name \"Graph\" at offset 4)"});
  const Operation& op = testing::op_at(spec, "/x", 0);
  ASSERT_EQ(op.parameters.size(), 2u);
  for (const Parameter& body : op.parameters) {
    ASSERT_NE(body.prepared, nullptr) << body.media_type;
    EXPECT_GT(body.keyword_map.size(), 1u) << body.media_type;
    if (body.media_type == "application/json") {
      EXPECT_EQ(slot_at(body.keyword_map, "/components/schemas/D/pattern"), "4/0");
      EXPECT_EQ(slot_at(body.keyword_map, "/components/schemas/D/maxLength"), "0/0");
    } else {
      EXPECT_EQ(json::to_string(body.schema),
                R"({"properties":{"name":{"type":"string"}},"type":"object"})");
    }
  }
  const auto& content = op.responses.at(0).content;
  ASSERT_EQ(content.size(), 1u);
  ASSERT_NE(content[0].prepared, nullptr);
  EXPECT_EQ(slot_at(content[0].keyword_map, "/components/schemas/Region/properties/id/type"),
            "0/0");
}

// "location outcome" of every event of tracing `value`, outcomes as S (satisfied), V, N.
std::vector<std::string> trace_texts(const PreparedSchema& prepared, std::string_view value) {
  std::vector<std::string> out;
  const json::Value instance = parse_json(value);
  prepared.validator.trace(instance, [&](const tessaly::TraceEvent& e) {
    out.push_back(std::string(e.location.text()) + " " + "SVN"[static_cast<int>(e.outcome)]);
  });
  return out;
}

bool has(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A read-only property is what a response carries and a request does not send: one schema used
// for both loses it in the request body only. The response traces it and requires it, also where
// it is reached through a component that holds no read-only property itself (Box), which request
// and response compile alike.
TEST(Descriptors, ReadOnlyPropertiesStayInResponses) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.3",
    "components": {"schemas": {"Item": {"type": "object", "required": ["id", "name"],
      "properties": {"id": {"type": "integer", "readOnly": true}, "name": {"type": "string"}}},
      "Box": {"type": "object", "properties": {"item": {"$ref": "#/components/schemas/Item"}}}}},
    "paths": {"/items": {"post": {
      "requestBody": {"content": {"application/json": {"schema":
        {"$ref": "#/components/schemas/Item"}}}},
      "responses": {"201": {"description": "made", "content": {"application/json": {"schema":
        {"$ref": "#/components/schemas/Item"}}}}}}},
    "/boxes": {"post": {
      "requestBody": {"content": {"application/json": {"schema":
        {"$ref": "#/components/schemas/Box"}}}},
      "responses": {"201": {"description": "made", "content": {"application/json": {"schema":
        {"$ref": "#/components/schemas/Box"}}}}}}}}})");
  {
    const Operation& box = testing::op_at(spec, "/boxes", 0);
    ASSERT_EQ(box.parameters.size(), 1u);
    ASSERT_EQ(box.responses.size(), 1u);
    ASSERT_EQ(box.responses[0].content.size(), 1u);
    ASSERT_NE(box.parameters[0].prepared, nullptr);
    ASSERT_NE(box.responses[0].content[0].prepared, nullptr);
    const json::Value without_id = parse_json(R"({"item": {"name": "n"}})");
    EXPECT_TRUE(box.parameters[0].prepared->validator.is_valid(without_id));
    EXPECT_FALSE(box.responses[0].content[0].prepared->validator.is_valid(without_id));
  }
  const Operation& op = testing::op_at(spec, "/items", 0);
  ASSERT_EQ(op.parameters.size(), 1u);
  ASSERT_EQ(op.responses.size(), 1u);
  ASSERT_EQ(op.responses[0].content.size(), 1u);
  const Parameter& request = op.parameters[0];
  const MediaTypeEntry& response = op.responses[0].content[0];
  ASSERT_NE(request.prepared, nullptr);
  ASSERT_NE(response.prepared, nullptr);
  const std::string id = "/components/schemas/Item/properties/id";
  const std::string required = "/components/schemas/Item/required";

  // The request: no slot for `id`, and a body without it conforms.
  EXPECT_EQ(slot_at(request.keyword_map, id + "/type"), "-");
  EXPECT_TRUE(request.prepared->validator.is_valid(parse_json(R"({"name": "n"})")));
  EXPECT_TRUE(has(trace_texts(*request.prepared, R"({"name": "n"})"), required + " S"));

  // The response: `id` has its slots and is required.
  EXPECT_NE(slot_at(response.keyword_map, id + "/type"), "-");
  EXPECT_NE(slot_at(response.keyword_map, id), "-");
  EXPECT_FALSE(response.prepared->validator.is_valid(parse_json(R"({"name": "n"})")));
  EXPECT_TRUE(has(trace_texts(*response.prepared, R"({"name": "n"})"), required + " V"));
  const auto with_id = trace_texts(*response.prepared, R"({"id": 7, "name": "n"})");
  EXPECT_TRUE(has(with_id, required + " S")) << ::testing::PrintToString(with_id);
  EXPECT_TRUE(has(with_id, id + "/type S")) << ::testing::PrintToString(with_id);
  EXPECT_TRUE(has(trace_texts(*response.prepared, R"({"id": "x", "name": "n"})"), id + "/type V"));
}

// The mirror for write-only properties: what a client sends and a server never returns. A schema
// with both kinds (User) keeps its write-only `password` in the request, where it is traced and
// required, and its read-only `id` in the response; each loses the other. A response without the
// password conforms and has no slot for it, so nothing counts it as a keyword no server can reach;
// a reference into it still finds it. Box holds no flag itself and reaches a component with a
// write-only property only (Secret): its nodes must not be shared between the directions.
TEST(Descriptors, WriteOnlyPropertiesStayInRequests) {
  for (const char* version : {"3.0.3", "3.1.0"}) {
    const ApiSpec spec = load(std::string(R"({"openapi": ")") + version + R"(",
      "components": {"schemas": {"User": {"type": "object", "required": ["id", "name", "password"],
        "properties": {"id": {"type": "integer", "readOnly": true}, "name": {"type": "string"},
                       "password": {"type": "string", "minLength": 8, "writeOnly": true}}},
        "Secret": {"type": "object", "required": ["pin"],
                   "properties": {"pin": {"type": "string", "writeOnly": true}}},
        "Box": {"type": "object",
                "properties": {"secret": {"$ref": "#/components/schemas/Secret"}}}}},
      "paths": {"/users": {"post": {
        "requestBody": {"content": {"application/json": {"schema":
          {"$ref": "#/components/schemas/User"}}}},
        "responses": {"201": {"description": "made", "content": {"application/json": {"schema":
          {"$ref": "#/components/schemas/User"}}}},
          "202": {"description": "taken", "content": {"application/json": {"schema":
          {"$ref": "#/components/schemas/User/properties/password"}}}}}}},
      "/boxes": {"post": {
        "requestBody": {"content": {"application/json": {"schema":
          {"$ref": "#/components/schemas/Box"}}}},
        "responses": {"201": {"description": "made", "content": {"application/json": {"schema":
          {"$ref": "#/components/schemas/Box"}}}}}}}}})");
    SCOPED_TRACE(version);
    EXPECT_EQ(spec.problem_count(), 0u) << ::testing::PrintToString(testing::problem_texts(spec));
    const Operation& op = testing::op_at(spec, "/users", 0);
    ASSERT_EQ(op.parameters.size(), 1u);
    ASSERT_EQ(op.responses.size(), 2u);
    const Parameter& request = op.parameters[0];
    const MediaTypeEntry& response = op.responses[0].content.at(0);
    ASSERT_NE(request.prepared, nullptr);
    ASSERT_NE(response.prepared, nullptr);
    const std::string user = "/components/schemas/User";
    const std::string password = user + "/properties/password";
    const std::string id = user + "/properties/id";
    const std::string required = user + "/required";

    // The request: the password is traced and required, `id` is gone.
    EXPECT_NE(slot_at(request.keyword_map, password + "/minLength"), "-");
    EXPECT_EQ(slot_at(request.keyword_map, id + "/type"), "-");
    const auto sent = trace_texts(*request.prepared, R"({"name": "n", "password": "secret-1"})");
    EXPECT_TRUE(has(sent, required + " S")) << ::testing::PrintToString(sent);
    EXPECT_TRUE(has(sent, password + "/minLength S")) << ::testing::PrintToString(sent);
    EXPECT_TRUE(has(trace_texts(*request.prepared, R"({"name": "n"})"), required + " V"));

    // The response: no password slot, and a response without it conforms; `id` is required.
    for (const char* keyword : {"", "/type", "/minLength"}) {
      EXPECT_EQ(slot_at(response.keyword_map, password + keyword), "-") << keyword;
    }
    EXPECT_NE(slot_at(response.keyword_map, id + "/type"), "-");
    const auto returned = trace_texts(*response.prepared, R"({"id": 7, "name": "n"})");
    EXPECT_TRUE(has(returned, required + " S")) << ::testing::PrintToString(returned);
    EXPECT_TRUE(response.prepared->validator.is_valid(parse_json(R"({"id": 7, "name": "n"})")));
    EXPECT_FALSE(response.prepared->validator.is_valid(parse_json(R"({"name": "n"})")));

    // A reference into the stripped password still resolves, to the password's schema.
    const MediaTypeEntry& into = op.responses[1].content.at(0);
    ASSERT_NE(into.prepared, nullptr);
    EXPECT_FALSE(into.prepared->validator.is_valid(parse_json(R"("short")")));
    EXPECT_TRUE(into.prepared->validator.is_valid(parse_json(R"("long enough")")));

    const Operation& box = testing::op_at(spec, "/boxes", 0);
    ASSERT_EQ(box.parameters.size(), 1u);
    ASSERT_NE(box.parameters[0].prepared, nullptr);
    ASSERT_NE(box.responses.at(0).content.at(0).prepared, nullptr);
    const json::Value without_pin = parse_json(R"({"secret": {}})");
    EXPECT_FALSE(box.parameters[0].prepared->validator.is_valid(without_pin));
    EXPECT_TRUE(box.responses[0].content[0].prepared->validator.is_valid(without_pin));
  }
}

// A nullable number in a Swagger 2.0 body ("x-nullable") and an OpenAPI 3.0 response
// ("nullable"): a null there conforms, at its "format" slot and at the object's "properties";
// "abc" still breaks the format.
TEST(Descriptors, NullableNumberFormatsAdmitNullInDocuments) {
  const char* const documents[] = {
      R"({"swagger": "2.0", "paths": {"/n": {"post": {"parameters": [{"name": "b", "in": "body",
          "schema": {"type": "object", "properties": {
            "v": {"type": "integer", "format": "int64", "x-nullable": true}}}}],
          "responses": {"200": {"description": "ok"}}}}}})",
      R"({"openapi": "3.0.3", "paths": {"/n": {"post": {"responses": {"200": {"description": "ok",
          "content": {"application/json": {"schema": {"type": "object", "properties": {
            "v": {"type": "integer", "format": "int64", "nullable": true}}}}}}}}}}})",
      R"({"openapi": "3.1.0", "paths": {"/n": {"post": {"responses": {"200": {"description": "ok",
          "content": {"application/json": {"schema": {"type": "object", "properties": {
            "v": {"type": ["integer", "null"], "format": "int64"}}}}}}}}}}})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    const ApiSpec spec = load(document);
    const Operation& op = testing::op_at(spec, "/n", 0);
    const bool swagger = std::string_view(document).find("swagger") != std::string_view::npos;
    ASSERT_EQ(swagger ? op.parameters.size() : op.responses.at(0).content.size(), 1u);
    const auto& prepared =
        swagger ? op.parameters[0].prepared : op.responses[0].content[0].prepared;
    const CoverageSlots& slots =
        swagger ? op.parameters[0].keyword_map : op.responses[0].content[0].keyword_map;
    ASSERT_NE(prepared, nullptr);
    EXPECT_NE(slot_at(slots, "/properties/v/format"), "-");
    const auto with_null = trace_texts(*prepared, R"({"v": null})");
    EXPECT_TRUE(has(with_null, "/properties/v/format S")) << ::testing::PrintToString(with_null);
    EXPECT_TRUE(has(with_null, "/properties S")) << ::testing::PrintToString(with_null);
    EXPECT_TRUE(prepared->validator.is_valid(parse_json(R"({"v": null})")));
    const auto with_text = trace_texts(*prepared, R"({"v": "abc"})");
    EXPECT_TRUE(has(with_text, "/properties/v/format V")) << ::testing::PrintToString(with_text);
    EXPECT_TRUE(has(with_text, "/properties V")) << ::testing::PrintToString(with_text);
  }
}

TEST(Descriptors, BadSchemasAreLoadProblemsAndTheRestLoads) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.0",
    "paths": {"/a": {"get": {"parameters": [
        {"name": "bad", "in": "query", "schema": {"type": "strin"}},
        {"name": "also", "in": "query", "schema": {"minimum": "zero"}},
        {"name": "good", "in": "query", "schema": {"type": "integer"}}],
      "responses": {"200": {"content": {"application/json": {"schema": {"nullable": 1}}}}}}}}})");
  const Operation& op = testing::op_at(spec, "/a", 0);
  ASSERT_EQ(op.parameters.size(), 1u);
  EXPECT_EQ(op.parameters[0].name, "good");
  EXPECT_TRUE(op.responses.at(0).content.empty());
  std::size_t compile_problems = 0;
  for (const ProblemKind& p : op.load_problems) {
    if (p.code != ProblemKind::Code::SchemaCompile) continue;
    ++compile_problems;
    EXPECT_FALSE(p.text.empty());
  }
  EXPECT_EQ(compile_problems, 3u);
}

// An unreadable pattern in Animal, reached by a list of oneOf [Dog, Cat] and by a Dog (Dog and Cat
// extend Mammal, which extends Animal): the schema compiled first lends its Dog node, compiled
// without the pattern, to the other, which must still list the problem. Both path orders, the
// list as a response or a request body (the same compile cache, or another one), and Animal also
// edited by the "xml" or the read-only strip (rebuilt, and settled for the whole load). Paths
// load in byte order: the list at "/animals" is compiled before "/dogs", at "/pets" after it.
TEST(Descriptors, APatternProblemIsListedForEveryOperationThatReachesIt) {
  const std::string ref = R"({"$ref": "#/components/schemas/)";
  const auto content = [](std::string_view schema) {
    return R"("content": {"application/json": {"schema": )" + std::string(schema) + "}}";
  };
  const std::string list = R"({"type": "array", "items": {"oneOf": [)" + ref + R"(Dog"}, )" +
                           ref + R"(Cat"}]}})";
  const std::string dogs = R"("/dogs": {"post": {"requestBody": {)" + content(ref + R"(Dog"})") +
                           R"(}, "responses": {"201": {"description": "ok"}}}})";
  const std::string as_response = R"({"get": {"responses": {"200": {"description": "ok", )" +
                                  content(list) + "}}}}";
  const std::string as_request = R"({"post": {"requestBody": {)" + content(list) +
                                 R"(}, "responses": {"200": {"description": "ok"}}}})";
  struct Case {
    std::string name, animals, animal_extra;
  };
  const Case cases[] = {
      {"list as a response", as_response, ""},
      {"list as a request", as_request, ""},
      {"list as a response, Animal with xml", as_response, R"(, "xml": {"name": "animal"})"},
      {"list as a request, Animal with xml", as_request, R"(, "xml": {"name": "animal"})"},
      {"list as a response, Animal with a read-only property", as_response,
       R"(, "required": ["id"], "properties": {"id": {"type": "integer", "readOnly": true}, )"
       R"("name": {"type": "string", "pattern": "(["}})"},
      {"list as a request, Animal with a read-only property", as_request,
       R"(, "required": ["id"], "properties": {"id": {"type": "integer", "readOnly": true}, )"
       R"("name": {"type": "string", "pattern": "(["}})"},
  };
  for (const Case& c : cases) {
    const std::string animal =
        c.animal_extra.find("properties") != std::string::npos
            ? R"({"type": "object")" + c.animal_extra + "}"
            : R"({"type": "object", "properties": {"name": {"type": "string", "pattern": "(["}})" +
                  c.animal_extra + "}";
    const std::string components = R"("components": {"schemas": {"Animal": )" + animal +
                                   R"(, "Mammal": {"allOf": [)" + ref + R"(Animal"}]}, )" +
                                   R"("Dog": {"allOf": [)" + ref + R"(Mammal"}]}, )" +
                                   R"("Cat": {"allOf": [)" + ref + R"(Mammal"}]}}})";
    for (std::string_view list_path : {"/animals", "/pets"}) {
      const std::string paths = '"' + std::string(list_path) + "\": " + c.animals + ", " + dogs;
      const ApiSpec spec = load(R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},)"
                                R"( "paths": {)" + paths + "}, " + components + "}");
      std::vector<std::string> listed;
      for (const std::string& problem : testing::problem_texts(spec)) {
        if (problem.find("/components/schemas/Animal/properties/name/pattern") !=
            std::string::npos) {
          listed.push_back(problem.substr(0, problem.find(':')));
        }
      }
      std::sort(listed.begin(), listed.end());
      const std::string animals =
          (c.animals == as_response ? "GET " : "POST ") + std::string(list_path);
      std::vector<std::string> both{animals, "POST /dogs"};
      std::sort(both.begin(), both.end());
      EXPECT_EQ(listed, both) << c.name << ", the list at " << list_path;
    }
  }
}

TEST(Descriptors, HostileReferencesLoadInBoundedTime) {
  // A 1,000-link chain (deeper than the compiler's nesting bound: a load problem), definitions
  // that branch into 2^40 paths, a recursive schema, and "#" (the whole document: a copy of a
  // schema cannot hold it, so hydration refuses it).
  std::string defs;
  for (int i = 0; i < 1000; ++i) {
    defs += "\"L" + std::to_string(i) + "\": {\"$ref\": \"#/components/schemas/L" +
            std::to_string(i + 1) + "\"},";
  }
  defs += "\"L1000\": {\"type\": \"string\"},";
  for (int i = 0; i < 40; ++i) {
    defs += "\"B" + std::to_string(i) + "\": {\"anyOf\": [{\"$ref\": \"#/components/schemas/B" +
            std::to_string(i + 1) + "\"}, {\"$ref\": \"#/components/schemas/B" +
            std::to_string(i + 1) + "\"}]},";
  }
  defs += R"("B40": {"type": "integer"},
             "Tree": {"properties": {"kids": {"items": {"$ref": "#/components/schemas/Tree"}}}})";
  const ApiSpec spec = load(R"({"openapi": "3.0.0", "components": {"schemas": {)" + defs +
                            R"(}}, "paths": {"/r": {"get": {"parameters": [
      {"name": "chain", "in": "query", "schema": {"$ref": "#/components/schemas/L0"}},
      {"name": "branch", "in": "query", "schema": {"$ref": "#/components/schemas/B0"}},
      {"name": "tree", "in": "query", "schema": {"$ref": "#/components/schemas/Tree"}},
      {"name": "root", "in": "query", "schema": {"$ref": "#"}}]}}}})");
  const Operation& op = testing::op_at(spec, "/r", 0);
  EXPECT_EQ(testing::parameter_texts(op), (std::vector<std::string>{"query branch", "query tree"}));
  std::vector<std::string> problems = testing::problem_texts(spec);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "GET /r: schema_compile Schema nesting is deeper than 512 levels",
                          "GET /r: hydration non-local reference #"}));
  const Parameter& tree = parameter_named(op, "tree");
  EXPECT_EQ(slot_at(tree.keyword_map, "/components/schemas/Tree/properties/kids/items"),
            "3/0");
}

// ------------------------------------------------------------------------------ sharing

// Answers through a DocumentPreparer and checks, for each of the first `limit` requests, that the
// shared answer equals preparing the schema alone: the same schema, slots, kinds, sides, pattern
// problems and hints.
class CheckingPreparer final : public SchemaPreparer {
 public:
  explicit CheckingPreparer(std::size_t limit) : limit_(limit) {}

  base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& request) override {
    auto shared = shared_.prepare(request);
    if (checked_ >= limit_) return shared;
    ++checked_;
    auto alone = prepare_schema(request);
    EXPECT_EQ(shared.ok(), alone.ok());
    if (!shared.ok() || !alone.ok()) return shared;
    const PreparedSchema& a = **shared;
    const PreparedSchema& b = **alone;
    EXPECT_EQ(json::to_string(a.schema), json::to_string(b.schema));
    EXPECT_EQ(describe(a.layout), describe(b.layout)) << json::to_string(request.schema);
    EXPECT_EQ(a.pattern_problems.size(), b.pattern_problems.size());
    EXPECT_EQ(a.value_hints, b.value_hints);
    EXPECT_EQ(a.form_fields, b.form_fields);
    return shared;
  }

  std::size_t checked() const { return checked_; }
  const DocumentPreparer& shared() const { return shared_; }

 private:
  static std::vector<std::string> describe(const zembra::SlotLayout& layout) {
    std::vector<std::string> out;
    for (const auto& e : CoverageSlots(&layout).entries()) {
      out.push_back(std::string(e.location.text()) + " " +
                    std::to_string(static_cast<int>(e.slot.kind)) + "/" +
                    std::to_string(e.slot.side));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  DocumentPreparer shared_;
  std::size_t limit_;
  std::size_t checked_ = 0;
};

TEST(SharedPreparation, RealDocumentsEqualPreparingEachAlone) {
  const auto dir = quorvela::testing::shared_dir() / "openapi-samples";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir << ": real documents not checked";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if (ext == ".json" || ext == ".yaml" || ext == ".yml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const json::Value doc = testing::read_document(path);
    // One-by-one preparation of every schema of the largest document is exactly what does not
    // fit; a slice of its requests is compared there, every request elsewhere.
    const bool large = std::filesystem::file_size(path) > 2'000'000;
    CheckingPreparer preparer(large ? 120 : 100'000);
    const ApiSpec spec = build_spec(doc, std::nullopt, path.string(), preparer);
    std::size_t prepared = 0;
    for (const auto& [route, item] : spec.path_items) {
      for (const auto& op : item.operations) {
        if (!op) continue;
        for (const auto& p : op->parameters) prepared += p.prepared != nullptr;
      }
    }
    EXPECT_GT(spec.operation_count(), 0u) << path;
    EXPECT_GT(prepared, 0u) << path;
    EXPECT_LT(preparer.shared().prepared(), preparer.shared().requests()) << path;
  }
}

// Shared preparation reuses what earlier schemas of the load left (replayed target walks, the
// scan for "propertyNames"); every schema still comes out as if prepared alone, also where the
// same component sits under bodies whose "propertyNames" marks differ.
TEST(SharedPreparation, SharedComponentsEqualPreparingEachAlone) {
  const json::Value doc = json::parse(R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
    "paths": {"/a": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Map"}}}},
      "responses": {
        "200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Map"}}}},
        "201": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Plain"}}}},
        "202": {"description": "ok", "content": {"application/json": {"schema": {
          "type": "array", "items": {"$ref": "#/components/schemas/Plain"}}}}}}}}},
    "components": {"schemas": {
      "Map": {"type": "object", "propertyNames": {"type": "string", "maxLength": 3},
              "additionalProperties": {"$ref": "#/components/schemas/Plain"}},
      "Plain": {"type": "object", "properties": {"id": {"type": "integer"},
                "created": {"type": "integer", "readOnly": true},
                "secret": {"type": "string", "writeOnly": true},
                "no": {"not": {"$ref": "#/components/schemas/Any"}},
                "next": {"$ref": "#/components/schemas/Plain"}}},
      "Any": {}}}})").value();
  CheckingPreparer preparer(100'000);
  const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, preparer);
  EXPECT_GE(preparer.checked(), 3u);
  const Operation* op = find_operation(*spec.path_items.find("/a"), Method::Post);
  ASSERT_NE(op, nullptr);
  ASSERT_FALSE(op->responses.empty());
  const CoverageSlots layout(&op->responses.front().content.front().prepared->layout);
  const auto names = layout.get("/components/schemas/Map/propertyNames/type");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->side, 1);
  // The read-only property stays in the response's schema and leaves the request body's; the
  // write-only one the other way round.
  EXPECT_TRUE(layout.get("/components/schemas/Plain/properties/created/type").has_value());
  EXPECT_FALSE(layout.get("/components/schemas/Plain/properties/secret/type").has_value());
  EXPECT_TRUE(layout.get("/components/schemas/Plain/properties/id/type").has_value());
  ASSERT_FALSE(op->parameters.empty());
  const CoverageSlots& request = op->parameters.front().keyword_map;
  EXPECT_FALSE(request.get("/components/schemas/Plain/properties/created/type").has_value());
  EXPECT_TRUE(request.get("/components/schemas/Plain/properties/secret/type").has_value());
  EXPECT_TRUE(request.get("/components/schemas/Plain/properties/id/type").has_value());
}

}  // namespace
}  // namespace quorvela::core

// ------------------------------------------------------------------------------ cross-check

namespace quorvela::core {
namespace {

// Every schema of the official draft-4 suite, prepared as the loader prepares a JSON response
// body, and every test instance traced into its map: no event may miss its slot.
TEST(PreparedMaps, EveryTraceEventOfTheDraft4SuiteFindsItsSlot) {
  const auto dir = quorvela::testing::shared_dir() / "jsonschema-test-suite/tests/draft4";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir << ": suite not checked";
  std::size_t schemas = 0, instances = 0, events = 0, not_compiled = 0;
  std::vector<std::string> missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    const json::Value groups = testing::read_document(entry.path());
    for (json::ValueRef group : groups.items()) {
      PreparationRequest request;
      request.use = SchemaUse::ResponseBody;
      request.media_type = "application/json";
      request.schema = groups.share(*group.find("schema"));
      auto prepared = prepare_schema(request);
      if (!prepared.ok()) {
        // Remote documents (localhost:1234) are not served here, and the map follows local
        // references only (a document's schemas reach nothing else once hydrated).
        ++not_compiled;
        continue;
      }
      ++schemas;
      const PreparedSchema& p = **prepared;
      const zembra::SlotIndex& index = p.layout.index();
      for (json::ValueRef test : group.find("tests")->items()) {
        ++instances;
        p.validator.trace(*test.find("data"), [&](const tessaly::TraceEvent& e) {
          ++events;
          if (!index.index_of(e.location.text(), e.location.hash())) {
            missing.push_back(entry.path().filename().string() + " " +
                              std::string(e.location.text()));
          }
        });
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  EXPECT_GT(schemas, 140u);
  EXPECT_LT(not_compiled, 20u);
  std::printf("prepared-map cross-check draft4: %zu schemas, %zu instances, %zu events, "
              "%zu missed; %zu not prepared (non-local references)\n",
              schemas, instances, events, missing.size(), not_compiled);
}

}  // namespace
}  // namespace quorvela::core

namespace quorvela::core {
namespace {

// Reference pointers are URI fragments: a document that writes "{" and "}" of a path as %7B and
// %7D reaches the response it names, and the response's schema is prepared.
TEST(Descriptors, PercentEncodedReferencePointersResolve) {
  const ApiSpec spec = load(R"({
    "openapi": "3.0.3",
    "paths": {
      "/v2/keys/{id}": {"get": {"responses": {"200": {"description": "one key", "content": {
        "application/json": {"schema": {"type": "object", "properties": {"id": {"type": "string"}}}}}}}}},
      "/v2/keys": {"get": {"responses": {
        "200": {"$ref": "#/paths/~1v2~1keys~1%7Bid%7D/get/responses/200"}}}}}})");
  EXPECT_EQ(spec.problem_count(), 0u) << ::testing::PrintToString(testing::problem_texts(spec));
  const Operation& list = testing::op_at(spec, "/v2/keys", 0);
  ASSERT_EQ(list.responses.size(), 1u);
  EXPECT_EQ(list.responses[0].description, "one key");
  ASSERT_EQ(list.responses[0].content.size(), 1u);
  EXPECT_NE(list.responses[0].content[0].prepared, nullptr);
}

}  // namespace
}  // namespace quorvela::core
