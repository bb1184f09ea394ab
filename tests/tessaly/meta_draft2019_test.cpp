// The draft 2019-09 meta-schema check: which schemas it refuses and the failure it reports (kind,
// location in the vocabulary document that holds the keyword, instance path) in validate and in
// collect form, with the branch lists of its anyOf failures; the thread's dynamic scope, which is
// empty again after every check whatever way the check left, and which threads do not share; the
// cycle guard; the evaluated forms; the bound on nesting; and the schemas of the official test
// suite and the published meta-schema documents, which are all valid 2019-09 schemas.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meta_check_util.h"
#include "support/shared_data.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/failures.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;

// Every cell of the calling thread's scope is empty.
bool scope_is_empty() { return meta_draft2019_scope().empty(); }

// Runs one schema text through both the validate and the is_valid form and returns the described
// failure, or "" when the schema passes. Each table row that goes through here therefore also
// tests that the two forms agree and that the thread's scope is empty after each of them.
std::string check(std::string_view text) {
  json::Value schema = parse(text);
  BoxedError error = meta_draft2019_check(schema);
  // Tested here as well as after the second call, so that a registration left behind by the
  // validate form is not blamed on the is_valid form.
  EXPECT_TRUE(scope_is_empty()) << text;
  // The is_valid form agrees with the validate form.
  EXPECT_EQ(meta_draft2019_root_is_valid(schema), error == nullptr) << text;
  EXPECT_TRUE(scope_is_empty()) << text;
  return error ? describe(*error) : "";
}

// The collect counterpart of check(): starts at an empty instance path, lets the check append to
// an empty list, and describes the failures in the order they were appended. Callers compare the
// whole list, so order and duplicates matter.
std::vector<std::string> collect(std::string_view text) {
  json::Value schema = parse(text);
  InstancePath root;
  ErrorList out;
  meta_draft2019_root_collect(schema, root, out);
  EXPECT_TRUE(scope_is_empty()) << text;
  return describe_all(out);
}

// What the whole meta-schema's collect form reports for a value that is neither object nor
// boolean: each vocabulary's "/type" failure, then the root's.
std::string seven_type_failures(std::string_view at) {
  // Seven is the six vocabulary documents (core, applicator, validation, meta-data, format,
  // content) plus the root. The texts are equal because a failure's schema path is relative to the
  // document that holds the keyword. The separator is the ", " that describe() puts between the
  // failures of one anyOf branch, so the result can be pasted between braces.
  std::string out;
  for (int i = 0; i < 7; ++i) {
    if (i) out += ", ";
    out += "type /type @";
    out += at;
  }
  return out;
}

// Both members are std::string, not const char*, because many rows build their expected text by
// concatenating seven_type_failures() or another shared prefix.
struct Case {
  std::string schema;
  std::string expected;  // describe() of the first failure; empty when the schema passes
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed schema text tells which
// row failed.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(check(c.schema), c.expected) << c.schema;
}

// Covers the root's own "definitions" and "dependencies" and the order between root and
// vocabularies. Instance paths are JSON Pointers, so the key "a/b~" appears as "a~1b~0". A
// "dependencies" entry may be a schema or a string array: the value 1 fails the schema branch
// seven times and the array branch once, while {"maxLength": -1} has the right type for a schema
// and gives that branch just one failure, the minimum.
TEST(MetaDraft2019Test, RootDocument) {
  run_cases({
      {R"(true)", ""},
      {R"(false)", ""},
      {R"({})", ""},
      {R"({"definitions": {}})", ""},
      // meta/core reports a value of the wrong type first, wherever it is met.
      {R"(5)", "type /type @"},
      {R"("x")", "type /type @"},
      {R"(null)", "type /type @"},
      {R"([])", "type /type @"},
      {R"({"definitions": {"a": 5}})", "type /type @/definitions/a"},
      {R"({"definitions": []})", "type /properties/definitions/type @/definitions"},
      {R"({"definitions": {"a": {"minimum": "x"}}})",
       "type /properties/minimum/type @/definitions/a/minimum"},
      {R"({"definitions": {"a/b~": 5}})", "type /type @/definitions/a~1b~0"},
      // Every level of nesting reaches the root's forms again.
      {R"({"properties": {"a": {"definitions": {"b": {"$defs": {"c": {"maxLength": -1}}}}}}})",
       "minimum /$defs/nonNegativeInteger/minimum "
       "@/properties/a/definitions/b/$defs/c/maxLength"},
      {R"({"dependencies": {"a": ["b"], "c": {}}})", ""},
      {R"({"dependencies": {"a": [], "c": true}})", ""},
      {R"({"dependencies": 5})", "type /properties/dependencies/type @/dependencies"},
      {R"({"dependencies": {"a": 1}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {" +
           seven_type_failures("/dependencies/a") +
           " | type /$defs/stringArray/type @/dependencies/a}"},
      {R"({"dependencies": {"a": ["b", "b"]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {" +
           seven_type_failures("/dependencies/a") +
           " | uniqueItems /$defs/stringArray/uniqueItems @/dependencies/a}"},
      {R"({"dependencies": {"a": [1]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {" +
           seven_type_failures("/dependencies/a") +
           " | type /$defs/stringArray/items/type @/dependencies/a/0}"},
      {R"({"dependencies": {"a~b": {"maxLength": -1}}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a~0b {minimum "
       "/$defs/nonNegativeInteger/minimum @/dependencies/a~0b/maxLength | type "
       "/$defs/stringArray/type @/dependencies/a~0b}"},
      // The vocabularies come first (allOf order), then the root's own members: "not" is
      // reported although "enum" sorts first, and "definitions" after everything else.
      {R"({"enum": 5, "not": 5})", "type /type @/not"},
      {R"({"definitions": 5, "title": 5})", "type /properties/title/type @/title"},
      {R"({"definitions": 5, "dependencies": 5})",
       "type /properties/definitions/type @/definitions"},
  });
}

// The "$id" pattern allows one "#" and only at the end, so "a#" passes while "a#b" and "##" fail.
// In the "$anchor" rows, "a\n" makes sure that the end of the pattern does not match before a
// final newline, and the row with the two-byte UTF-8 letter that only ASCII letters count. The
// last row passes because "$dynamicRef" and "$dynamicAnchor" are not keywords of this draft and
// unknown members are ignored.
TEST(MetaDraft2019Test, CoreVocabulary) {
  run_cases({
      {R"({"$id": ""})", ""},
      {R"({"$id": "#"})", ""},
      {R"({"$id": "a"})", ""},
      {R"({"$id": "a#"})", ""},
      {R"({"$id": "http://example.com/root.json#"})", ""},
      {R"({"$id": "a#b"})", "pattern /properties/$id/pattern @/$id"},
      {R"({"$id": "##"})", "pattern /properties/$id/pattern @/$id"},
      {R"({"$id": 1})", "type /properties/$id/type @/$id"},
      {R"({"$anchor": "a"})", ""},
      {R"({"$anchor": "A1"})", ""},
      {R"({"$anchor": "a-.:_9Z"})", ""},
      {R"({"$anchor": ""})", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": "1a"})", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": "_a"})", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": "-a"})", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": "a b"})", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": "a\n"})", "pattern /properties/$anchor/pattern @/$anchor"},
      {"{\"$anchor\": \"a\xc3\xa9\"}", "pattern /properties/$anchor/pattern @/$anchor"},
      {R"({"$anchor": 1})", "type /properties/$anchor/type @/$anchor"},
      // Formats are not asserted.
      {R"({"$schema": "not a uri", "$ref": "a b", "$recursiveRef": "::"})", ""},
      {R"({"$schema": 1})", "type /properties/$schema/type @/$schema"},
      {R"({"$ref": []})", "type /properties/$ref/type @/$ref"},
      {R"({"$recursiveRef": true})", "type /properties/$recursiveRef/type @/$recursiveRef"},
      {R"({"$comment": null})", "type /properties/$comment/type @/$comment"},
      {R"({"$recursiveAnchor": "true"})",
       "type /properties/$recursiveAnchor/type @/$recursiveAnchor"},
      {R"({"$recursiveAnchor": false})", ""},
      {R"({"$vocabulary": {"x": true, "y": 1}})",
       "type /properties/$vocabulary/additionalProperties/type @/$vocabulary/y"},
      {R"({"$vocabulary": {"not a uri": false}})", ""},
      {R"({"$vocabulary": []})", "type /properties/$vocabulary/type @/$vocabulary"},
      {R"({"$defs": {"a": 1}})", "type /type @/$defs/a"},
      {R"({"$defs": {"a": {}}})", ""},
      {R"({"$defs": {}})", ""},
      {R"({"$defs": 1})", "type /properties/$defs/type @/$defs"},
      // A "$defs" entry is checked against the whole meta-schema; the failure carries the location
      // in the document that holds the keyword.
      {R"({"$defs": {"a": {"minLength": -1}}})",
       "minimum /$defs/nonNegativeInteger/minimum @/$defs/a/minLength"},
      {R"({"$comment": 1, "$id": "a#b"})", "type /properties/$comment/type @/$comment"},
      {R"({"$dynamicRef": 5, "$dynamicAnchor": 5})", ""},
  });
}

// Most values here are subschemas, so their failures come from the whole meta-schema, reached
// again through "$recursiveRef". "items" takes a schema or an array of schemas: in the row with
// [{"type": "foo"}] the second branch fails with an anyOf of its own, which is why the expected
// text ends in two closing braces. Keywords are case-sensitive, so "Not" is ignored, and "("
// passes as a "patternProperties" key because the regex format is not asserted.
TEST(MetaDraft2019Test, ApplicatorVocabulary) {
  run_cases({
      {R"({"x-extension": 5})", ""},
      {R"({"not": 5})", "type /type @/not"},
      {R"({"not": true, "if": false, "then": {}, "else": {"not": {}}})", ""},
      {R"({"if": 2, "not": 1})", "type /type @/if"},
      {R"({"properties": []})", "type /properties/properties/type @/properties"},
      {R"({"properties": {"a/b": 5}})", "type /type @/properties/a~1b"},
      {R"({"patternProperties": {"(": {}}})", ""},
      {R"({"patternProperties": 5})",
       "type /properties/patternProperties/type @/patternProperties"},
      {R"({"allOf": []})", "minItems /$defs/schemaArray/minItems @/allOf"},
      {R"({"anyOf": {}})", "type /$defs/schemaArray/type @/anyOf"},
      {R"({"oneOf": [true, 5]})", "type /type @/oneOf/1"},
      {R"({"items": true})", ""},
      {R"({"items": false})", ""},
      {R"({"items": {}})", ""},
      {R"({"items": [{}]})", ""},
      {R"({"items": []})", "anyOf /properties/items/anyOf @/items {" +
                               seven_type_failures("/items") +
                               " | minItems /$defs/schemaArray/minItems @/items}"},
      {R"({"items": 5})", "anyOf /properties/items/anyOf @/items {" +
                              seven_type_failures("/items") +
                              " | type /$defs/schemaArray/type @/items}"},
      {R"({"items": [{"type": "foo"}]})",
       "anyOf /properties/items/anyOf @/items {" + seven_type_failures("/items") +
           " | anyOf /properties/type/anyOf @/items/0/type {enum /$defs/simpleTypes/enum "
           "@/items/0/type | type /properties/type/anyOf/1/type @/items/0/type}}"},
      {R"({"dependentSchemas": {"a": "x"}})", "type /type @/dependentSchemas/a"},
      {R"({"dependentSchemas": []})", "type /properties/dependentSchemas/type @/dependentSchemas"},
      {R"({"additionalItems": 1})", "type /type @/additionalItems"},
      {R"({"unevaluatedProperties": {"maxLength": "1"}})",
       "type /$defs/nonNegativeInteger/type @/unevaluatedProperties/maxLength"},
      {R"({"propertyNames": {"pattern": 1}})",
       "type /properties/pattern/type @/propertyNames/pattern"},
      {R"({"Not": 5, "contains": {"contains": {"contains": []}}})",
       "type /type @/contains/contains/contains"},
  });
}

TEST(MetaDraft2019Test, ValidationVocabulary) {
  // The beginning shared by the failures of a top-level "type" whose value is no simple type name.
  // It stops after the first branch, so each row has to append the second branch's failures and
  // the closing brace.
  const std::string type_any_of = "anyOf /properties/type/anyOf @/type {enum "
                                  "/$defs/simpleTypes/enum @/type | ";
  // Numbers are judged by value, not by spelling: 1.0 and 1e2 are integers, -0 meets the minimum
  // of 0 but not the exclusive minimum of "multipleOf", and [1, 1.0] holds a duplicate. -1.5
  // breaks both type and minimum, and type is reported. Byte order decides between members:
  // "maxProperties" comes before "maximum" because "P" (0x50) sorts before "i" (0x69). For arrays,
  // uniqueItems is reported ahead of a bad item, as in ["a", "a", 1].
  run_cases({
      {R"({"maxLength": 1.0})", ""},
      {R"({"maxLength": 1e2})", ""},
      {R"({"maxLength": -0})", ""},
      {R"({"maxLength": 123456789012345678901})", ""},
      {R"({"maxLength": 1.5})", "type /$defs/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": -1})", "minimum /$defs/nonNegativeInteger/minimum @/maxLength"},
      {R"({"maxLength": -1.5})", "type /$defs/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": "3"})", "type /$defs/nonNegativeInteger/type @/maxLength"},
      {R"({"minLength": -1})", "minimum /$defs/nonNegativeInteger/minimum @/minLength"},
      {R"({"minItems": 0.5})", "type /$defs/nonNegativeInteger/type @/minItems"},
      {R"({"minContains": 0})", ""},
      {R"({"minContains": -1})", "minimum /$defs/nonNegativeInteger/minimum @/minContains"},
      {R"({"maxContains": -1})", "minimum /$defs/nonNegativeInteger/minimum @/maxContains"},
      {R"({"multipleOf": 0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": -0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": 0.0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": -2})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": 0.5})", ""},
      {R"({"multipleOf": 1e-3})", ""},
      {R"({"multipleOf": "2"})", "type /properties/multipleOf/type @/multipleOf"},
      {R"({"exclusiveMinimum": true})",
       "type /properties/exclusiveMinimum/type @/exclusiveMinimum"},
      {R"({"exclusiveMaximum": "1", "maximum": 1})",
       "type /properties/exclusiveMaximum/type @/exclusiveMaximum"},
      {R"({"exclusiveMinimum": 1, "minimum": null})", "type /properties/minimum/type @/minimum"},
      {R"({"maximum": []})", "type /properties/maximum/type @/maximum"},
      {R"({"pattern": "["})", ""},
      {R"({"pattern": 1})", "type /properties/pattern/type @/pattern"},
      {R"({"uniqueItems": 1})", "type /properties/uniqueItems/type @/uniqueItems"},
      {R"({"enum": []})", ""},
      {R"({"enum": [1, 1]})", ""},
      {R"({"enum": "a"})", "type /properties/enum/type @/enum"},
      {R"({"const": {"type": 5}})", ""},
      {R"({"required": []})", ""},
      {R"({"required": ["a", "a", 1]})",
       "uniqueItems /$defs/stringArray/uniqueItems @/required"},
      {R"({"required": ["a", 1]})", "type /$defs/stringArray/items/type @/required/1"},
      {R"({"required": [1, 1.0]})", "uniqueItems /$defs/stringArray/uniqueItems @/required"},
      {R"({"required": "a"})", "type /$defs/stringArray/type @/required"},
      {R"({"dependentRequired": {"b": ["c"], "a": "x"}})",
       "type /$defs/stringArray/type @/dependentRequired/a"},
      {R"({"dependentRequired": []})",
       "type /properties/dependentRequired/type @/dependentRequired"},
      {R"({"dependentRequired": {}})", ""},
      {R"({"type": "integer"})", ""},
      {R"({"type": ["string", "null"]})", ""},
      {R"({"type": "any"})", type_any_of + "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": "Integer"})", type_any_of + "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": 5})", type_any_of + "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": []})", type_any_of + "minItems /properties/type/anyOf/1/minItems @/type}"},
      {R"({"type": ["string", "string"]})",
       type_any_of + "uniqueItems /properties/type/anyOf/1/uniqueItems @/type}"},
      {R"({"type": ["foo"]})", type_any_of + "enum /$defs/simpleTypes/enum @/type/0}"},
      {R"({"type": ["foo", "foo"]})",
       type_any_of + "uniqueItems /properties/type/anyOf/1/uniqueItems @/type, enum "
                     "/$defs/simpleTypes/enum @/type/0, enum /$defs/simpleTypes/enum @/type/1}"},
      // The first member in byte order of keys.
      {R"({"minLength": -1, "maxLength": -1})",
       "minimum /$defs/nonNegativeInteger/minimum @/maxLength"},
      {R"({"maximum": "x", "maxProperties": -1})",
       "minimum /$defs/nonNegativeInteger/minimum @/maxProperties"},
      {R"({"MaxLength": -1, "format": 1})", "type /properties/format/type @/format"},
  });
}

// The last two rows show the two levels of ordering. "deprecated" and "title" belong to the same
// document, so the smaller key is reported. "deprecated" and "minLength" belong to different ones,
// so the order of the documents decides, although "deprecated" is the smaller key. The contents of
// "default" and the names given in "format" or "contentEncoding" are not checked, only the types
// of the latter two.
TEST(MetaDraft2019Test, MetaDataFormatAndContentVocabularies) {
  run_cases({
      {R"({"title": 1})", "type /properties/title/type @/title"},
      {R"({"description": null})", "type /properties/description/type @/description"},
      {R"({"deprecated": "yes"})", "type /properties/deprecated/type @/deprecated"},
      {R"({"readOnly": 1})", "type /properties/readOnly/type @/readOnly"},
      {R"({"writeOnly": null})", "type /properties/writeOnly/type @/writeOnly"},
      {R"({"examples": []})", ""},
      {R"({"examples": [1, "a", null]})", ""},
      {R"({"examples": {}})", "type /properties/examples/type @/examples"},
      {R"({"default": {"type": 5}})", ""},
      {R"({"format": "no-such-format"})", ""},
      {R"({"format": 1})", "type /properties/format/type @/format"},
      {R"({"contentEncoding": "rot13", "contentMediaType": "no/such"})", ""},
      {R"({"contentEncoding": 7})", "type /properties/contentEncoding/type @/contentEncoding"},
      {R"({"contentMediaType": 7})",
       "type /properties/contentMediaType/type @/contentMediaType"},
      {R"({"contentSchema": true})", ""},
      {R"({"contentSchema": false})", ""},
      {R"({"contentSchema": {}})", ""},
      {R"({"contentSchema": {"maxLength": -1}})",
       "minimum /$defs/nonNegativeInteger/minimum @/contentSchema/maxLength"},
      {R"({"contentSchema": 5})", "type /type @/contentSchema"},
      {R"({"contentSchema": {"contentSchema": {"contentSchema": 5}}})",
       "type /type @/contentSchema/contentSchema/contentSchema"},
      {R"({"deprecated": 1, "title": 1})", "type /properties/deprecated/type @/deprecated"},
      // Documents in allOf order: validation before meta-data.
      {R"({"deprecated": 1, "minLength": -1})",
       "minimum /$defs/nonNegativeInteger/minimum @/minLength"},
  });
}

// Where the validate form stops at its first failure, the collect form has to go on through every
// document, member and item. These rows fix the complete list, including the repeated "/type"
// failures of a value that is no schema.
TEST(MetaDraft2019Test, CollectFormAppendsEveryFailureInOrder) {
  using List = std::vector<std::string>;
  // A separate row type, because the expectation is a list with one entry for each top-level
  // failure; the failures inside an anyOf stay within that one entry's braces.
  struct CollectCase {
    const char* schema;
    List expected;
  };
  List seven(7, "type /type @");
  // "not" belongs to the applicator document and "enum" to the validation document, so all seven
  // failures of the subschema at "/not" come before the single one at "/enum", although "enum" is
  // the smaller key.
  List not_five(7, "type /type @/not");
  not_five.push_back("type /properties/enum/type @/enum");
  // The valid entries "b" and "y" add nothing. The bad definition adds its seven failures directly
  // to the list, while the bad dependency adds a single anyOf failure that holds its seven inside
  // the first branch.
  List definitions(7, "type /type @/definitions/a");
  definitions.push_back(
      "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/x {" +
      seven_type_failures("/dependencies/x") + " | type /$defs/stringArray/type @/dependencies/x}");
  // Keywords on one value are collected independently: -1.5 gives type and minimum, but
  // "multipleOf": "x" gives only type, since exclusiveMinimum does not apply to a string. For
  // "dependentRequired", "a" gives one failure, "b" none, and "c" with [1, 1] three: uniqueItems,
  // then the type of each item. The "allOf" row lists 7 failures for item 1, 7 for the "not"
  // inside item 2 and 1 for "minimum", 15 in all.
  const CollectCase cases[] = {
      {R"({})", {}},
      {R"(true)", {}},
      {R"(5)", seven},
      {R"({"enum": 5, "not": 5})", not_five},
      {R"({"definitions": {"a": 5, "b": {}}, "dependencies": {"x": 1, "y": ["z"]}})",
       definitions},
      {R"({"$comment": 1, "$id": "a#b"})",
       {"type /properties/$comment/type @/$comment", "pattern /properties/$id/pattern @/$id"}},
      {R"({"$vocabulary": {"a": 1, "b": true, "c": "x"}})",
       {"type /properties/$vocabulary/additionalProperties/type @/$vocabulary/a",
        "type /properties/$vocabulary/additionalProperties/type @/$vocabulary/c"}},
      {R"({"maxLength": -1.5})",
       {"type /$defs/nonNegativeInteger/type @/maxLength",
        "minimum /$defs/nonNegativeInteger/minimum @/maxLength"}},
      {R"({"multipleOf": "x", "minLength": -1, "maxLength": -1, "title": 1})",
       {"minimum /$defs/nonNegativeInteger/minimum @/maxLength",
        "minimum /$defs/nonNegativeInteger/minimum @/minLength",
        "type /properties/multipleOf/type @/multipleOf", "type /properties/title/type @/title"}},
      {R"({"dependentRequired": {"a": 1, "b": ["x"], "c": [1, 1]}})",
       {"type /$defs/stringArray/type @/dependentRequired/a",
        "uniqueItems /$defs/stringArray/uniqueItems @/dependentRequired/c",
        "type /$defs/stringArray/items/type @/dependentRequired/c/0",
        "type /$defs/stringArray/items/type @/dependentRequired/c/1"}},
      {R"({"allOf": [{}, 1, {"not": 2}], "properties": {"a": {"minimum": "0"}}})",
       {"type /type @/allOf/1", "type /type @/allOf/1", "type /type @/allOf/1",
        "type /type @/allOf/1", "type /type @/allOf/1", "type /type @/allOf/1",
        "type /type @/allOf/1", "type /type @/allOf/2/not", "type /type @/allOf/2/not",
        "type /type @/allOf/2/not", "type /type @/allOf/2/not", "type /type @/allOf/2/not",
        "type /type @/allOf/2/not", "type /type @/allOf/2/not",
        "type /properties/minimum/type @/properties/a/minimum"}},
      {R"({"contentSchema": {"title": 1, "deprecated": 2}, "format": 3})",
       {"type /properties/format/type @/format",
        "type /properties/deprecated/type @/contentSchema/deprecated",
        "type /properties/title/type @/contentSchema/title"}},
  };
  // Compares whole vectors, so a missing, additional or misplaced failure makes the row fail.
  for (const CollectCase& c : cases) EXPECT_EQ(collect(c.schema), c.expected) << c.schema;
}

// The tables compare only keyword and paths. This test looks at what else a failure carries: the
// pattern, bound, limit, expected types or branch lists, and whether it holds its own copy of the
// instance or refers to the schema that was checked.
TEST(MetaDraft2019Test, FailurePayloads) {
  json::Value id = parse(R"({"$id": "a#b"})");
  BoxedError pattern = meta_draft2019_check(id);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->kind().code(), ValidationErrorKind::Code::Pattern);
  EXPECT_EQ(pattern->kind().text(), "^[^#]*#?$");
  // A top-level failure refers to the node inside the checked value: it owns nothing, and its
  // instance has the same id as the "$id" member of `id`. The schema must therefore stay alive for
  // as long as the failure's instance is read.
  EXPECT_FALSE(pattern->owns_instance());
  EXPECT_EQ(pattern->instance().id(), id.find("$id")->id());

  json::Value anchor = parse(R"({"$anchor": "1"})");
  BoxedError anchor_pattern = meta_draft2019_check(anchor);
  ASSERT_TRUE(anchor_pattern);
  EXPECT_EQ(anchor_pattern->kind().text(), "^[A-Za-z][-A-Za-z0-9.:_]*$");

  json::Value count = parse(R"({"maxItems": -1})");
  BoxedError minimum = meta_draft2019_check(count);
  ASSERT_TRUE(minimum);
  // The violated bound travels as a JSON number, so it is compared by its text and not as a C++
  // integer. The exclusive bound of "multipleOf" below is read in the same way.
  EXPECT_EQ(minimum->kind().value().number_text(), "0");

  json::Value multiple = parse(R"({"multipleOf": 0})");
  BoxedError exclusive = meta_draft2019_check(multiple);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(exclusive->kind().value().number_text(), "0");

  json::Value all_of = parse(R"({"allOf": []})");
  BoxedError min_items = meta_draft2019_check(all_of);
  ASSERT_TRUE(min_items);
  // A minItems failure carries the required count, 1, and not the array's actual size of 0.
  EXPECT_EQ(min_items->kind().limit(), 1u);

  json::Value whole = parse(R"(5)");
  BoxedError type = meta_draft2019_check(whole);
  ASSERT_TRUE(type);
  // The meta-schema accepts an object or a boolean, so the expected type is given as a set instead
  // of a single type. The 66 on the next line is 64 + 2, two bits for the two accepted types.
  EXPECT_FALSE(type->kind().expected_type().single);
  EXPECT_EQ(type->kind().expected_type().set.bits(), 66);

  json::Value type_name = parse(R"({"type": "any"})");
  BoxedError any_of = meta_draft2019_check(type_name);
  ASSERT_TRUE(any_of);
  // The anyOf failure itself still refers to the schema, in contrast to the failures in its
  // branches, which are tested for ownership below.
  EXPECT_FALSE(any_of->owns_instance());
  // A reference into `any_of`, so it is valid only while that failure lives. The two size
  // assertions that follow stop the test before branches[0][0] could index past the end.
  const ErrorContext& branches = any_of->kind().context();
  ASSERT_EQ(branches.size(), 2u);
  ASSERT_EQ(branches[0].size(), 1u);
  const ValidationError& enum_failure = *branches[0][0];
  std::string options;
  // An enum failure carries the whole list of allowed values, compared here as compact JSON so
  // that the order of the options is covered too.
  write_compact_json(enum_failure.kind().value(), options);
  EXPECT_EQ(options, R"(["array","boolean","integer","null","number","object","string"])");
  // Branch failures keep a copy of their instance, so they outlive the schema.
  EXPECT_TRUE(enum_failure.owns_instance());
  EXPECT_EQ(enum_failure.instance().as_string(), "any");
}

TEST(MetaDraft2019Test, EntryTable) {
  // Compares function addresses: index 3 of the table has to lead to the very function that the
  // tests here call directly.
  EXPECT_EQ(meta_check_by_draft[3], &meta_draft2019_check);
}

// --- Dynamic scope, cycle guard and evaluated forms ----------------------------------------------

BoxedError thread_a_validate(json::ValueRef value, const InstancePath& path) {
  // Fails for whatever value it gets, with a schema location that no meta-schema document uses.
  // Once registered in the scope, its text in a result proves that a "$recursiveRef" was resolved
  // to this function.
  return meta_false_schema_error("/thread-a", path_to_location(path), value);
}

// The same with a different marker, so that a result shows which of the two registrations was
// reached.
BoxedError thread_b_validate(json::ValueRef value, const InstancePath& path) {
  return meta_false_schema_error("/thread-b", path_to_location(path), value);
}

// Stands for a check that is left by an exception, so that the cleanup on unwinding can be
// observed.
BoxedError throwing_validate(json::ValueRef, const InstancePath&) {
  throw std::runtime_error("check interrupted");
}

// The is_valid form needs its own throwing function, because each form has its own stack of
// registrations with its own function type.
bool throwing_is_valid(json::ValueRef) { throw std::runtime_error("check interrupted"); }

// Pushes registrations by hand, as if other checks were already running, and looks at which one
// "$recursiveRef" picks. The pushed flag says whether a registration is anchored; the search goes
// from the first pushed to the last and skips those that are not.
TEST(MetaDraft2019ScopeTest, RecursiveRefTakesTheOutermostAnchoredRegistration) {
  MetaDraft2019Scope& scope = meta_draft2019_scope();
  ASSERT_TRUE(scope.empty());
  // With nothing registered there is no target to report; the null result leaves the choice of a
  // default to the caller.
  EXPECT_EQ(meta_draft2019_resolve_recursive_ref(), nullptr);
  scope.validate.push({&thread_b_validate, false});  // a definition: never resolved
  scope.validate.push({&thread_a_validate, true});
  scope.validate.push({&meta_draft2019_root_validate, true});
  // The stack holds b (not anchored), a (anchored) and the root (anchored), from the outside in. b
  // is skipped although it is outermost, and a wins over the root because it was pushed earlier.
  EXPECT_EQ(meta_draft2019_resolve_recursive_ref(), &thread_a_validate);

  // A check started with a registration beneath it reaches that registration for every
  // "$recursiveRef", at every depth.
  json::Value schema = parse(R"({"properties": {"a": {"items": [{"not": {}}]}}})");
  // The walk goes from "properties" to the member "a" and there meets the first "$recursiveRef".
  // That leads to the registered function, which fails at once, so "items" and "not" deeper down
  // are not reached and the path ends at "/properties/a".
  BoxedError error = meta_draft2019_root_validate(schema, InstancePath());
  ASSERT_TRUE(error);
  EXPECT_EQ(describe(*error), "falseSchema /thread-a @/properties/a");
  // Only the three registrations pushed by the test remain, so the check has removed its own even
  // though it ended in a failure.
  EXPECT_EQ(scope.validate.size(), 3u);
  for (int i = 0; i < 3; ++i) scope.validate.pop();
  scope.validate.pop();  // removing from an empty stack does nothing
  EXPECT_TRUE(scope.empty());
}

TEST(MetaDraft2019ScopeTest, CellsAreEmptyAfterEveryCheck) {
  // Deep and failing checks of every kind; check() and collect() assert the emptiness.
  check(R"({"properties": {"a": {"items": [{"$defs": {"x": {"minLength": -1}}}]}}})");
  // The returned texts are ignored: what counts are the expectations inside check() and collect().
  // The schemas are chosen to lead through anyOf branches, where a check may start other forms and
  // so touch more than one cell.
  check(R"({"dependencies": {"a": {"items": 5}}, "contentSchema": {"type": ["x"]}})");
  collect(R"({"items": [{"allOf": [5]}], "dependencies": {"a": [1]}, "$defs": {"b": 1}})");
  // The evaluated forms are called here too, so that the final emptiness check also covers them.
  EXPECT_TRUE(meta_draft2019_root_evaluated_property("contentSchema"));
  EXPECT_FALSE(meta_draft2019_root_evaluated_items());
  EXPECT_TRUE(scope_is_empty());
}

// An exception that passes through a running check must still undo each registration on the way
// out. Otherwise the thread's next check would resolve "$recursiveRef" to an entry left over from
// a check that has ended.
TEST(MetaDraft2019ScopeTest, RegistrationsAreUndoneWhenACheckIsInterrupted) {
  MetaDraft2019Scope& scope = meta_draft2019_scope();
  ASSERT_TRUE(scope.empty());
  json::Value schema = parse(R"({"properties": {"a": {"not": {"items": {}}}}})");

  // Anchored and outermost, so the first "$recursiveRef" met inside the root check resolves to the
  // throwing function, at a point where the root check has already started.
  scope.validate.push({&throwing_validate, true});
  EXPECT_THROW(meta_draft2019_root_validate(schema, InstancePath()), std::runtime_error);
  // The one entry left is the test's own; it is popped by hand so that the second half starts from
  // an empty scope.
  EXPECT_EQ(scope.validate.size(), 1u);
  scope.validate.pop();
  EXPECT_TRUE(scope.empty());

  scope.is_valid.push({&throwing_is_valid, true});
  ErrorList out;
  // Only the is_valid stack has a registration, yet the collect form is expected to throw too. It
  // therefore runs is_valid checks on its way through this schema, and unwinding has to clean up
  // across both forms.
  EXPECT_THROW(meta_draft2019_root_collect(schema, InstancePath(), out), std::runtime_error);
  EXPECT_THROW(meta_draft2019_root_is_valid(schema), std::runtime_error);
  EXPECT_EQ(scope.is_valid.size(), 1u);
  scope.is_valid.pop();
  EXPECT_TRUE(scope.empty());
}

// The guard records pairs of a function and a value, and a call whose pair is already present
// passes at once, which ends a cycle. The test records a pair by hand to imitate a running check.
TEST(MetaDraft2019ScopeTest, ReenteredCallPasses) {
  json::Value five = parse("5");
  // Equal to `five` in content but a separate node, which separates identity from equality in the
  // tests below.
  json::Value other_five = parse("5");
  // Turns the typed function pointer into the common form in which the guard stores functions, so
  // that the validate, is_valid and collect forms can be kept in one list and still differ.
  const AnyMetaCheck root_validate = any_meta_check(&meta_draft2019_root_validate);
  // False means that the pair was new and is now recorded; true on the next line means that it was
  // already there. Only the first call needs a matching guard_leave.
  EXPECT_FALSE(meta_draft2019_guard_enter(root_validate, five));
  EXPECT_TRUE(meta_draft2019_guard_enter(root_validate, five));  // present: nothing recorded
  EXPECT_EQ(meta_draft2019_scope().guard.size(), 1u);

  // The same check on the same value is already running: the step is satisfied.
  EXPECT_EQ(meta_draft2019_recursive_ref_validate(five, InstancePath()), nullptr);
  // An equal value elsewhere is another instance; another form is another function.
  EXPECT_NE(meta_draft2019_recursive_ref_validate(other_five, InstancePath()), nullptr);
  // The recorded pair names the validate form. The is_valid form is another function, so it runs
  // in full and refuses 5, and the collect form likewise delivers all seven type failures.
  EXPECT_FALSE(meta_draft2019_recursive_ref_is_valid(five));
  ErrorList out;
  meta_draft2019_recursive_ref_collect(five, InstancePath(), out);
  EXPECT_EQ(out.size(), 7u);
  // Still one pair: the calls that did run have removed their own entries, and the call that was
  // cut short has not removed the one it found.
  EXPECT_EQ(meta_draft2019_scope().guard.size(), 1u);

  // Once the pair is dropped, the call runs in full.
  meta_draft2019_guard_leave();
  // The same call that passed above now reports a failure, so the earlier success came from the
  // guard and not from the value.
  EXPECT_NE(meta_draft2019_recursive_ref_validate(five, InstancePath()), nullptr);
  meta_draft2019_guard_leave();  // nothing to drop
  EXPECT_TRUE(scope_is_empty());
}

// The evaluated forms answer by name or position alone, without an instance: which properties, or
// whether items, a schema counts as evaluated.
TEST(MetaDraft2019ScopeTest, EvaluatedForms) {
  struct Name {
    const char* name;
    bool evaluated;
  };
  // The true names are drawn from the root and all six vocabularies, so leaving out any one
  // document would show. The false ones are keywords of the later draft, a wrong-case name, a
  // truncated one ("propertie") and the empty name, which catch matching by prefix or without
  // regard to case.
  const Name names[] = {
      {"definitions", true}, {"dependencies", true},     {"$defs", true},
      {"$recursiveRef", true}, {"unevaluatedItems", true}, {"propertyNames", true},
      {"const", true},       {"dependentRequired", true}, {"default", true},
      {"examples", true},    {"format", true},           {"contentSchema", true},
      {"$dynamicRef", false}, {"prefixItems", false},    {"Title", false},
      {"propertie", false},  {"", false},
  };
  for (const Name& n : names) {
    EXPECT_EQ(meta_draft2019_root_evaluated_property(n.name), n.evaluated) << n.name;
  }
  // Each vocabulary answers only for its own keywords: "items" belongs to the applicator and so is
  // unknown to core, and "format" has its own document and is unknown to validation. The root's
  // answer above is the union of them all.
  EXPECT_TRUE(meta_draft2019_core_evaluated_property("$vocabulary"));
  EXPECT_FALSE(meta_draft2019_core_evaluated_property("items"));
  EXPECT_TRUE(meta_draft2019_applicator_evaluated_property("unevaluatedProperties"));
  EXPECT_TRUE(meta_draft2019_validation_evaluated_property("const"));
  EXPECT_FALSE(meta_draft2019_validation_evaluated_property("format"));
  EXPECT_TRUE(meta_draft2019_meta_data_evaluated_property("default"));
  EXPECT_TRUE(meta_draft2019_format_evaluated_property("format"));
  EXPECT_TRUE(meta_draft2019_content_evaluated_property("contentEncoding"));
  EXPECT_FALSE(meta_draft2019_defs_evaluated_property("items"));
  EXPECT_FALSE(meta_draft2019_validation_non_negative_integer_default0_evaluated_property("a"));

  EXPECT_FALSE(meta_draft2019_root_evaluated_items());
  EXPECT_FALSE(meta_draft2019_vocabulary_evaluated_items());
  // The one items form here expected to say true; the forms around it say false, so a constant
  // answer could not pass.
  EXPECT_TRUE(meta_draft2019_items_defs_evaluated_items());
  EXPECT_FALSE(meta_draft2019_defs_evaluated_items());
  EXPECT_FALSE(meta_draft2019_validation_non_negative_integer_default0_evaluated_items());
  EXPECT_TRUE(scope_is_empty());
}

// If the scope were shared, the thread that registered second would resolve to the other one's
// function. The latches force the overlap in which this would be visible instead of leaving it to
// the scheduler.
TEST(MetaDraft2019ScopeTest, ThreadsCheckingAtOnceSeeTheirOwnScopes) {
  std::latch registered(2);
  // Keeps both registrations in place until both threads have resolved and checked. Without it,
  // one thread could pop before the other has looked, and a shared scope might go unnoticed.
  std::latch resolved(2);
  // Captures the latches by reference, so both threads must be joined before the test returns. The
  // expectations are EXPECT and not ASSERT: an early return would leave the other thread waiting
  // at a latch for ever.
  auto worker = [&](MetaValidateFn own, const char* marker, std::string& reported) {
    MetaDraft2019Scope& scope = meta_draft2019_scope();
    EXPECT_TRUE(scope.empty());  // a new thread starts empty
    scope.validate.push({own, true});
    registered.arrive_and_wait();  // both threads hold a registration now
    EXPECT_EQ(meta_draft2019_resolve_recursive_ref(), own) << marker;
    // A single "not" is enough to meet one "$recursiveRef", and with it the thread's own marker
    // function.
    json::Value schema = parse(R"({"not": {}})");
    BoxedError error = meta_draft2019_root_validate(schema, InstancePath());
    reported = error ? describe(*error) : "";
    resolved.arrive_and_wait();
    scope.validate.pop();
    // Then both check real schemas at the same time.
    for (int i = 0; i < 200; ++i) {
      // The array under "items" fails the schema branch seven times because it is no object or
      // boolean. The array branch goes into item 0 and finds the negative "minLength". check()
      // also tests the scope, so each round covers emptiness while the other thread is at work.
      EXPECT_EQ(check(R"({"$defs": {"a": {"items": [{"minLength": -1}]}}})"),
                "anyOf /properties/items/anyOf @/$defs/a/items {" +
                    seven_type_failures("/$defs/a/items") +
                    " | minimum /$defs/nonNegativeInteger/minimum @/$defs/a/items/0/minLength}");
      EXPECT_EQ(check(R"({"properties": {"a": {"contentSchema": {}}}})"), "");
    }
    EXPECT_TRUE(scope.empty());
  };
  std::string reported_a;
  std::string reported_b;
  // std::ref is needed because std::thread copies its arguments, and the worker takes the string
  // by reference. Each thread writes its own string, which is read only after join(), so no lock
  // is needed.
  std::thread a(worker, &thread_a_validate, "a", std::ref(reported_a));
  std::thread b(worker, &thread_b_validate, "b", std::ref(reported_b));
  a.join();
  b.join();
  EXPECT_EQ(reported_a, "falseSchema /thread-a @/not");
  EXPECT_EQ(reported_b, "falseSchema /thread-b @/not");
  // The registrations were made on the worker threads, so the main thread's scope must have stayed
  // empty throughout.
  EXPECT_TRUE(scope_is_empty());
}

// --- Nesting -------------------------------------------------------------------------------------

// {"$defs": {"d": {"$defs": {"d": ... {} }}}}, `depth` levels.
json::Value nested_defs(std::size_t depth) {
  // Builds from the inside out, starting at {"type": "string"}. Each level adds two objects, the
  // "$defs" map and the schema around it, but only one nested schema. Depth 2 gives {"$defs":
  // {"d": {"$defs": {"d": {"type": "string"}}}}}. nested() cannot build this shape, since it puts
  // the child directly under the key.
  json::Builder builder;
  json::ValueRef inner = builder.object({{"type", builder.string("string")}});
  for (std::size_t i = 0; i < depth; ++i) {
    inner = builder.object({{"$defs", builder.object({{"d", inner}})}});
  }
  return builder.finish(inner);
}

TEST(MetaDraft2019Test, NestingIsBounded) {
  // Nesting that JSON text can hold passes.
  EXPECT_FALSE(meta_draft2019_check(nested("not", 120, false)));
  // Each "items" level adds an object and an array, so 60 levels nest about as many containers as
  // the 120 of the "not" row above.
  EXPECT_TRUE(meta_draft2019_root_is_valid(nested("items", 60, true)));
  EXPECT_TRUE(scope_is_empty());

  // Deeper nesting, which only a value built in memory can have, fails at the bound instead of
  // exhausting the stack.
  json::Value deep = nested("not", 1000, false);
  // The value has 1000 levels, which has to exceed kMetaCheckDepthLimit; otherwise the check would
  // pass and the assertion below would stop the test.
  BoxedError error = meta_draft2019_check(deep);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind().code(), ValidationErrorKind::Code::FalseSchema);
  // Reaching the bound is no failure of a particular keyword, so the schema path is empty; only
  // the instance path tells where the walk stopped.
  EXPECT_EQ(error->schema_path().text(), "");
  std::string expected_path;
  // The loop includes the limit itself, so the path has kMetaCheckDepthLimit + 1 steps: values
  // nested up to the limit are still checked, and the next one is refused. With a limit of 2 the
  // path would be "/not/not/not".
  for (std::size_t i = 0; i <= kMetaCheckDepthLimit; ++i) expected_path += "/not";
  EXPECT_EQ(error->instance_path().text(), expected_path);
  EXPECT_TRUE(scope_is_empty());

  // These keys reach their subschemas in different ways: through an anyOf ("items"), directly,
  // through an array, from the content vocabulary and through a map. Each way has to respect the
  // bound in all three forms.
  for (const char* key : {"items", "additionalProperties", "allOf", "contentSchema", "$defs"}) {
    // The value's shape must suit the keyword, or it would fail for its type and not for its
    // depth: "allOf" needs arrays around the children, and "$defs" needs a map of names.
    json::Value value = std::string_view(key) == "$defs"
                            ? nested_defs(1000)
                            : nested(key, 1000, std::string_view(key) == "allOf");
    EXPECT_FALSE(meta_draft2019_root_is_valid(value)) << key;
    BoxedError failure = meta_draft2019_check(value);
    ASSERT_TRUE(failure) << key;
    ErrorList all;
    meta_draft2019_root_collect(value, InstancePath(), all);
    // Only the presence of a failure is asserted, because its shape depends on the key; under
    // "items", for instance, it is wrapped in anyOf failures.
    EXPECT_FALSE(all.empty()) << key;
    EXPECT_TRUE(scope_is_empty()) << key;
  }
}

// --- Conformance ---------------------------------------------------------------------------------

TEST(MetaDraft2019Test, TestSuiteSchemasAndPublishedDocumentsPass) {
  const fs::path suite = testing::shared_dir() / "jsonschema-test-suite" / "tests" / "draft2019-09";
  const fs::path documents = testing::shared_dir() / "json-schema-metaschemas" / "draft2019-09";
  // The shared data may be absent from a checkout, so the test is skipped with the path it looked
  // for instead of failing.
  if (!fs::is_directory(suite)) GTEST_SKIP() << "JSON-Schema-Test-Suite not found at " << suite;
  if (!fs::is_directory(documents)) {
    GTEST_SKIP() << "meta-schema documents not found at " << documents;
  }

  std::size_t schemas = 0;
  std::size_t passed = 0;
  const std::size_t files =
      for_each_suite_schema(suite, true, [&](json::ValueRef schema, const std::string& where) {
        ++schemas;
        BoxedError error = meta_draft2019_check(schema);
        if (!error) ++passed;
        EXPECT_FALSE(error) << where << ": " << (error ? describe(*error) : "");
      });

  // The root document and its six vocabulary documents, each checked as an ordinary schema: the
  // meta-schema has to accept its own parts.
  const char* names[] = {"schema.json",          "meta/core.json",      "meta/applicator.json",
                         "meta/validation.json", "meta/meta-data.json", "meta/format.json",
                         "meta/content.json"};
  std::size_t documents_passed = 0;
  for (const char* name : names) {
    std::string text;
    ASSERT_TRUE(testing::read_file(documents / name, text)) << name;
    json::Value document = parse(text);
    BoxedError error = meta_draft2019_check(document);
    EXPECT_FALSE(error) << name << ": " << (error ? describe(*error) : "");
    if (!error) ++documents_passed;
  }
  EXPECT_TRUE(scope_is_empty());
  // Without this, a suite folder that exists but holds no schemas would let the test pass without
  // having checked any of them.
  EXPECT_GT(schemas, 0u);
  std::printf("meta-check draft2019-09: %zu schemas passed, %zu failed (%zu files); %zu of %zu "
              "published documents passed\n",
              passed, schemas - passed, files, documents_passed, std::size(names));
}

}  // namespace
}  // namespace quorvela::tessaly
