// The draft 2020-12 meta-schema check: the failure it reports (kind, meta-schema location,
// instance path) through the entry, the same answers from the collect and is_valid forms of the
// root, the vocabulary functions on their own (their static fallbacks), the dynamic scope and
// cycle guard (left as found after every call, per thread), the bound on nesting, and the schemas
// of the official test suite, of the published meta-schemas and of real OpenAPI 3.1 documents.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "meta_check_util.h"
#include "support/shared_data.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft2020.h"
#include "tessaly/meta_checks/draft2020_scope.h"
#include "tessaly/meta_checks/entry.h"
#include "yaml/reader.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;


// The thread's scope holds nothing between two checks.
void expect_scope_empty(std::string_view context) {
  // The test is is_empty(); the sizes are printed so that a failure shows which stack was left
  // with an entry, or that only the depth count was. EXPECT is used so the caller goes on with its
  // remaining rows.
  const Draft2020Scope& scope = meta_draft2020_scope();
  EXPECT_TRUE(scope.is_empty()) << context << ": is_valid " << scope.is_valid.size()
                                << ", validate " << scope.validate.size() << ", collect "
                                << scope.collect.size() << ", evaluated "
                                << scope.evaluated_property.size() << "/"
                                << scope.evaluated_items.size() << ", guard "
                                << scope.guard.size() << ", depth " << scope.depth;
}

// Turns a pass into the empty string, so the result can be compared directly with Case::expected.
// The error is tested before it is dereferenced, since a pass returns no error at all.
std::string check(json::ValueRef schema) {
  BoxedError error = meta_draft2020_check(schema);
  return error ? describe(*error) : "";
}

// Starts from an empty instance path and keeps the order in which the collect form wrote its
// failures, so callers may compare both the first entry and the whole sequence.
std::vector<std::string> collect(json::ValueRef schema) {
  InstancePath root;
  ErrorList out;
  meta_draft2020_root_collect(schema, root, out);
  return describe_all(out);
}

// `n` copies of one description: a value that is no schema fails each of the seven vocabularies'
// "type" and then the root's own.
std::vector<std::string> repeated(std::string_view line, std::size_t n) {
  return std::vector<std::string>(n, std::string(line));
}

// `at` is the instance path as it appears after the "@", already escaped, and empty for the whole
// document. not_a_schema("/else") is eight lines reading "type /type @/else": seven from the
// vocabularies and one from the root.
std::vector<std::string> not_a_schema(std::string_view at) {
  return repeated("type /type @" + std::string(at), 8);
}

// The separator is the one describe() puts between the failures of a single anyOf branch, so a
// joined list can be pasted between the braces of an expected anyOf text. An empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += ", ";
    out += line;
  }
  return out;
}

// Both members are plain pointers and own nothing. A row that takes c_str() of a std::string, as
// DependenciesAnyOf does, needs that string to live for as long as the rows are used.
struct Case {
  const char* schema;
  const char* expected;  // describe() of the first failure; empty when the schema passes
};

// Through the entry, and the same answer from the root's other forms: is_valid agrees, the
// collect form's first failure is the validate form's, and so is that of the root's validate
// form called on its own (`direct` false: it differs, see the caller).
void expect_first_failures(std::span<const Case> cases, bool direct = true) {
  // The scope is looked at after each form and not once per row, so a leftover entry is pinned to
  // the form that left it and can't change the answer of the next form.
  for (const Case& c : cases) {
    json::Value schema = parse(c.schema);
    EXPECT_EQ(check(schema), c.expected) << c.schema;
    expect_scope_empty(c.schema);
    // The expected text doubles as the expected verdict: an empty string means the schema passes,
    // so is_valid must return true exactly then.
    EXPECT_EQ(meta_draft2020_root_is_valid(schema), std::string_view(c.expected).empty())
        << c.schema;
    expect_scope_empty(c.schema);
    std::vector<std::string> all = collect(schema);
    expect_scope_empty(c.schema);
    if (std::string_view(c.expected).empty()) {
      EXPECT_TRUE(all.empty()) << c.schema << ": " << joined(all);
    } else {
      // Only the front is compared, because the collect form goes on past the first failure and
      // may hold many more. The empty test keeps front() off an empty list and turns a missing
      // failure into a readable mismatch.
      EXPECT_EQ(all.empty() ? "" : all.front(), c.expected) << c.schema;
    }
    // Leaves out just the direct call to the root's validate form; the entry, is_valid and collect
    // forms have been compared by this point for every row.
    if (!direct) continue;
    BoxedError alone = meta_draft2020_root_validate(schema, InstancePath{});
    EXPECT_EQ(alone ? describe(*alone) : "", c.expected) << c.schema;
    expect_scope_empty(c.schema);
  }
}

// Slots 4 and 5 of the table hold the same function, so a lookup through either index ends in the
// check that the rest of these tests exercise.
TEST(MetaDraft2020Test, EntryTable) {
  EXPECT_EQ(meta_check_by_draft[4], &meta_draft2020_check);
  EXPECT_EQ(meta_check_by_draft[5], &meta_draft2020_check);
}

// These rows fix the order of reporting as much as the rules. With {"title": 5, "minLength": -1}
// the answer is minLength, because the validation vocabulary runs before meta-data, whatever order
// the document uses. With {"definitions": 5, "title": 5} it is title, because the root's own
// members come after all vocabularies.
TEST(MetaDraft2020Test, RootAndCore) {
  // Within one step members are visited in name order, by byte, so "$" sorts ahead of letters:
  // {"dependencies": 5, "$recursiveRef": 1} reports $recursiveRef, and {"$comment": 1, "$anchor":
  // 1} reports $anchor. In the $id rows "a#" passes because the only "#" is last, while "a##"
  // fails because its first "#" is followed by another character.
  const Case cases[] = {
      // The whole schema: meta/core, the first vocabulary, reports what is no schema.
      {R"({})", ""},
      {R"(true)", ""},
      {R"(false)", ""},
      {R"(3)", "type /type @"},
      {R"("x")", "type /type @"},
      {R"(null)", "type /type @"},
      {R"([])", "type /type @"},
      // Vocabularies in allOf order, then the root's own members.
      {R"({"$id": "a#b", "minLength": -1})", "pattern /properties/$id/pattern @/$id"},
      {R"({"title": 5, "minLength": -1})",
       "minimum /$defs/nonNegativeInteger/minimum @/minLength"},
      {R"({"definitions": 5, "title": 5})", "type /properties/title/type @/title"},
      // definitions: every member against the whole meta-schema.
      {R"({"definitions": 5})", "type /properties/definitions/type @/definitions"},
      {R"({"definitions": []})", "type /properties/definitions/type @/definitions"},
      {R"({"definitions": {"a": 1}})", "type /type @/definitions/a"},
      {R"({"definitions": {"a": {}, "b": true}})", ""},
      {R"({"definitions": {"a": {"minLength": -1}}})",
       "minimum /$defs/nonNegativeInteger/minimum @/definitions/a/minLength"},
      // $recursiveAnchor and $recursiveRef.
      {R"({"$recursiveAnchor": true})", "type /$defs/anchorString/type @/$recursiveAnchor"},
      {R"({"$recursiveAnchor": "1a"})", "pattern /$defs/anchorString/pattern @/$recursiveAnchor"},
      {R"({"$recursiveAnchor": "_a-b.c1"})", ""},
      {R"({"$recursiveRef": 1})", "type /$defs/uriReferenceString/type @/$recursiveRef"},
      {R"({"$recursiveRef": "no uri at all"})", ""},
      {R"({"dependencies": 5, "$recursiveRef": 1})",
       "type /$defs/uriReferenceString/type @/$recursiveRef"},
      // dependencies: a schema or an array of distinct strings.
      {R"({"dependencies": {"a": ["b"], "b": {}, "c": true, "d": {"type": "string"}}})", ""},
      {R"({"dependencies": 5})", "type /properties/dependencies/type @/dependencies"},
      // $id: no "#", or one at the very end.
      {R"({"$id": "a#"})", ""},
      {R"({"$id": "#"})", ""},
      {R"({"$id": ""})", ""},
      {R"({"$id": "a\nb"})", ""},
      {R"({"$id": "a##"})", "pattern /properties/$id/pattern @/$id"},
      {R"({"$id": 5})", "type /$defs/uriReferenceString/type @/$id"},
      // anchors.
      {R"({"$anchor": "foo", "$dynamicAnchor": "_x.-9"})", ""},
      {R"({"$anchor": "1abc"})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": "-a"})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": ""})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": "a b"})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": "\u00e9"})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": "foo\n"})", "pattern /$defs/anchorString/pattern @/$anchor"},
      {R"({"$anchor": true})", "type /$defs/anchorString/type @/$anchor"},
      {R"({"$dynamicAnchor": "1"})", "pattern /$defs/anchorString/pattern @/$dynamicAnchor"},
      // Strings whose format is not asserted.
      {R"({"$schema": "foo", "$ref": "::", "$dynamicRef": " "})", ""},
      {R"({"$schema": 1})", "type /$defs/uriString/type @/$schema"},
      {R"({"$ref": {}})", "type /$defs/uriReferenceString/type @/$ref"},
      {R"({"$dynamicRef": 1})", "type /$defs/uriReferenceString/type @/$dynamicRef"},
      {R"({"$comment": 1})", "type /properties/$comment/type @/$comment"},
      // $vocabulary.
      {R"({"$vocabulary": {"x": true, "not a uri": false}})", ""},
      {R"({"$vocabulary": {"x": 1}})",
       "type /properties/$vocabulary/additionalProperties/type @/$vocabulary/x"},
      {R"({"$vocabulary": []})", "type /properties/$vocabulary/type @/$vocabulary"},
      // $defs, to any depth.
      {R"({"$defs": []})", "type /properties/$defs/type @/$defs"},
      {R"({"$defs": {}})", ""},
      {R"({"$defs": {"a": 1}})", "type /type @/$defs/a"},
      {R"({"$defs": {"a": {"$defs": {"b": {"$defs": {"c": {"title": 1}}}}}}})",
       "type /properties/title/type @/$defs/a/$defs/b/$defs/c/title"},
      // Order among members and exact names.
      {R"({"$comment": 1, "$anchor": 1})", "type /$defs/anchorString/type @/$anchor"},
      {R"({"$ID": 1, "id": 1, "Definitions": 1, "nullable": "x", "x-a": []})", ""},
      // Escaped instance paths.
      {R"({"properties": {"a/b~c": 1}})", "type /type @/properties/a~1b~0c"},
  };
  expect_first_failures(cases);
}

// A dependencies member is tried as a schema and then as an array of distinct strings, and an
// anyOf failure lists what each branch found, parted by " | ". For 1 that is eight "type" failures
// from the schema branch and one from the array branch. For ["b", "b"] the array branch fails on
// uniqueItems instead.
TEST(MetaDraft2020Test, DependenciesAnyOf) {
  // An array and a number give the same eight lines in the schema branch, since both are neither
  // object nor boolean. The two texts differ only in what the string-array branch says.
  const std::string array_is_no_schema = joined(not_a_schema("/dependencies/a"));
  const std::string number_is_no_schema = joined(not_a_schema("/dependencies/a"));
  const std::string repeated_name =
      "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {" +
      array_is_no_schema + " | uniqueItems /$defs/stringArray/uniqueItems @/dependencies/a}";
  const std::string number =
      "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {" +
      number_is_no_schema + " | type /$defs/stringArray/type @/dependencies/a}";
  // The rows borrow the text of `repeated_name` and `number`, which live until the end of the
  // test. In the last row "a" is reported although "b" stands first in the document, because
  // members are taken in name order.
  const Case cases[] = {
      {R"({"dependencies": {"a": ["b", "b"]}})", repeated_name.c_str()},
      {R"({"dependencies": {"a": 1}})", number.c_str()},
      {R"({"dependencies": {"b": 2, "a": 1}})", number.c_str()},
  };
  // The direct call is switched off because the root's validate form, called alone, fills branch 0
  // differently; that answer is checked separately below.
  expect_first_failures(cases, false);

  // The root's validate form on its own registers no collect check, so branch 0's list comes
  // from its cut-off fallback: one falseSchema failure instead of the root's collected ones.
  BoxedError alone =
      meta_draft2020_root_validate(parse(R"({"dependencies": {"a": 1}})"), InstancePath{});
  // ASSERT and not EXPECT, because the next line dereferences the error.
  ASSERT_TRUE(alone);
  EXPECT_EQ(describe(*alone),
            "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {"
            "falseSchema /properties/dependencies/additionalProperties/anyOf/0/$ref "
            "@/dependencies/a | type /$defs/stringArray/type @/dependencies/a}");
  expect_scope_empty("root validate alone");

  // The collect form reports every failing member, in name order.
  json::Value two = parse(R"({"dependencies": {"b": 2, "a": 1, "c": []}})");
  // "c" adds nothing to the list: an empty array is no schema, but it is an array of distinct
  // strings, so its second branch passes. That leaves "a" and "b", sorted although the document
  // starts with "b".
  std::vector<std::string> all = collect(two);
  ASSERT_EQ(all.size(), 2u) << joined(all);
  EXPECT_EQ(all[0], number);
  // The prefix is enough here: it shows that the second failure belongs to "b", and the text of
  // the branches has already been compared in full for "a".
  EXPECT_TRUE(all[1].starts_with(
      "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/b {"))
      << all[1];
}

// Here subschemas are held to the whole meta-schema, not just to the applicator keywords: a bad
// "type" under not/not, or a bad "maxItems" under "then", is reported with its full instance path.
TEST(MetaDraft2020Test, Applicator) {
  // Arrays are walked by index and maps by name. {"allOf": [1, {"not": 2}]} stops at /allOf/0, and
  // {"properties": {"b": 3, "a": 4}} stops at /properties/a. An empty allOf, anyOf or prefixItems
  // fails minItems, while an empty properties map passes. The unbalanced "(" and "[" keys pass
  // because the regex format is not asserted. Names must match exactly, so "Items" and "item" are
  // ignored.
  const Case cases[] = {
      {R"({"title": 1})", "type /properties/title/type @/title"},
      {R"({"properties": []})", "type /properties/properties/type @/properties"},
      {R"({"properties": {}, "patternProperties": {}, "dependentSchemas": {}})", ""},
      {R"({"dependentSchemas": 5})", "type /properties/dependentSchemas/type @/dependentSchemas"},
      {R"({"patternProperties": 5})",
       "type /properties/patternProperties/type @/patternProperties"},
      {R"({"allOf": {}})", "type /$defs/schemaArray/type @/allOf"},
      {R"({"anyOf": []})", "minItems /$defs/schemaArray/minItems @/anyOf"},
      {R"({"prefixItems": []})", "minItems /$defs/schemaArray/minItems @/prefixItems"},
      {R"({"oneOf": [true, {}]})", ""},
      {R"({"patternProperties": {"(": {}, "[": true}})", ""},
      {R"({"then": 1, "allOf": []})", "minItems /$defs/schemaArray/minItems @/allOf"},
      {R"({"properties": {"b": 3, "a": 4}})", "type /type @/properties/a"},
      {R"({"prefixItems": [true, 3]})", "type /type @/prefixItems/1"},
      {R"({"items": [{}]})", "type /type @/items"},
      {R"({"allOf": [1, {"not": 2}]})", "type /type @/allOf/0"},
      {R"({"not": {"not": {"type": "strin"}}})",
       "anyOf /properties/type/anyOf @/not/not/type {enum /$defs/simpleTypes/enum @/not/not/type "
       "| type /properties/type/anyOf/1/type @/not/not/type}"},
      {R"({"if": {}, "then": {"maxItems": 1.5}, "else": false})",
       "type /$defs/nonNegativeInteger/type @/then/maxItems"},
      {R"({"contains": {"minContains": -1}})",
       "minimum /$defs/nonNegativeInteger/minimum @/contains/minContains"},
      {R"({"propertyNames": {"pattern": 1}})",
       "type /properties/pattern/type @/propertyNames/pattern"},
      {R"({"additionalProperties": {"$anchor": "1"}})",
       "pattern /$defs/anchorString/pattern @/additionalProperties/$anchor"},
      {R"({"dependentSchemas": {"a": {"required": [1]}}})",
       "type /$defs/stringArray/items/type @/dependentSchemas/a/required/0"},
      {R"({"Items": 5, "ITEMS": 5, "item": 5})", ""},
  };
  expect_first_failures(cases);
}

// Numbers are judged by value and not by spelling: 1.0, -0 and 1e2 all count as non-negative
// integers, while -0 and 0.0 both fail multipleOf, which must be greater than zero.
TEST(MetaDraft2020Test, ValidationVocabulary) {
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer can hold. It must still
  // count as an integer: the positive form passes, and the negative one fails "minimum" and not
  // "type". -1.5 breaks both rules and "type" is reported first. For ["a", "a", 1] uniqueItems
  // comes before the item check. maxItems is reported ahead of maximum because "I" sorts before
  // "i".
  const Case cases[] = {
      {R"({"const": {"a": 1}, "default": [1, 1], "enum": [1, 1]})", ""},
      {R"({"pattern": "(["})", ""},
      {R"({"pattern": 1})", "type /properties/pattern/type @/pattern"},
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
      {R"({"minLength": 1.0, "maxItems": -0, "maxContains": 1e2})", ""},
      {R"({"minLength": 1.5})", "type /$defs/nonNegativeInteger/type @/minLength"},
      {R"({"minItems": -1})", "minimum /$defs/nonNegativeInteger/minimum @/minItems"},
      {R"({"maxLength": -1.5})", "type /$defs/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": "1"})", "type /$defs/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": 18446744073709551616})", ""},
      {R"({"maxLength": -18446744073709551616})",
       "minimum /$defs/nonNegativeInteger/minimum @/maxLength"},
      {R"({"minProperties": null})", "type /$defs/nonNegativeInteger/type @/minProperties"},
      {R"({"required": []})", ""},
      {R"({"required": ["a", "a", 1]})", "uniqueItems /$defs/stringArray/uniqueItems @/required"},
      {R"({"required": ["a", 1]})", "type /$defs/stringArray/items/type @/required/1"},
      {R"({"required": "a"})", "type /$defs/stringArray/type @/required"},
      {R"({"dependentRequired": {"b": ["x"], "a": [1], "c": "z"}})",
       "type /$defs/stringArray/items/type @/dependentRequired/a/0"},
      {R"({"dependentRequired": {"a": ["b", "b"]}})",
       "uniqueItems /$defs/stringArray/uniqueItems @/dependentRequired/a"},
      {R"({"dependentRequired": []})",
       "type /properties/dependentRequired/type @/dependentRequired"},
      {R"({"type": "strin"})",
       "anyOf /properties/type/anyOf @/type {enum /$defs/simpleTypes/enum @/type | "
       "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": []})",
       "anyOf /properties/type/anyOf @/type {enum /$defs/simpleTypes/enum @/type | "
       "minItems /properties/type/anyOf/1/minItems @/type}"},
      {R"({"type": ["string", "string", "Integer"]})",
       "anyOf /properties/type/anyOf @/type {enum /$defs/simpleTypes/enum @/type | "
       "uniqueItems /properties/type/anyOf/1/uniqueItems @/type, "
       "enum /$defs/simpleTypes/enum @/type/2}"},
      {R"({"type": ["integer", "string"]})", ""},
      {R"({"type": "null"})", ""},
      {R"({"uniqueItems": 1, "enum": 2})", "type /properties/enum/type @/enum"},
      {R"({"maximum": "x", "maxItems": "x"})", "type /$defs/nonNegativeInteger/type @/maxItems"},
      {R"({"exclusiveMinimum": true})",
       "type /properties/exclusiveMinimum/type @/exclusiveMinimum"},
      {R"({"exclusiveMaximum": "1"})",
       "type /properties/exclusiveMaximum/type @/exclusiveMaximum"},
      {R"({"minimum": []})", "type /properties/minimum/type @/minimum"},
      {R"({"uniqueItems": 1})", "type /properties/uniqueItems/type @/uniqueItems"},
  };
  expect_first_failures(cases);
}

// Annotation keywords check only their own type. {"default": {"title": 5}} passes because the
// default is plain data, whereas the same object under unevaluatedProperties or contentSchema is a
// subschema and its bad title or format is reported.
TEST(MetaDraft2020Test, UnevaluatedMetaDataFormatContent) {
  // When two members of one vocabulary fail, the earlier name wins: "deprecated" before "title",
  // "contentEncoding" before "contentMediaType", "unevaluatedItems" before
  // "unevaluatedProperties". Format names are not looked up, so the "meta" row passes and only a
  // value that is no string fails.
  const Case cases[] = {
      {R"({"unevaluatedItems": true, "unevaluatedProperties": false})", ""},
      {R"({"unevaluatedProperties": {"title": 5}})",
       "type /properties/title/type @/unevaluatedProperties/title"},
      {R"({"unevaluatedItems": 1})", "type /type @/unevaluatedItems"},
      {R"({"unevaluatedItems": 1, "unevaluatedProperties": 2})", "type /type @/unevaluatedItems"},
      {R"({"title": 5})", "type /properties/title/type @/title"},
      {R"({"default": {"title": 5}, "examples": [1, "title", null, {}]})", ""},
      {R"({"examples": {}})", "type /properties/examples/type @/examples"},
      {R"({"readOnly": "true"})", "type /properties/readOnly/type @/readOnly"},
      {R"({"writeOnly": 0})", "type /properties/writeOnly/type @/writeOnly"},
      {R"({"description": []})", "type /properties/description/type @/description"},
      {R"({"deprecated": 1, "title": 5})", "type /properties/deprecated/type @/deprecated"},
      {R"({"Title": 5})", ""},
      {R"({"format": "meta"})", ""},
      {R"({"format": 3})", "type /properties/format/type @/format"},
      {R"({"contentEncoding": 1, "contentMediaType": 2})",
       "type /properties/contentEncoding/type @/contentEncoding"},
      {R"({"contentMediaType": 2})", "type /properties/contentMediaType/type @/contentMediaType"},
      {R"({"contentSchema": {"format": 1}})",
       "type /properties/format/type @/contentSchema/format"},
      {R"({"contentSchema": false, "contentEncoding": "base64"})", ""},
  };
  expect_first_failures(cases);
}

// Where the validate form stops at the first failure, the collect form goes on. A maxLength of
// -1.5 yields both "type" and "minimum", and ["a", "a", 1] yields uniqueItems and then the bad
// item at index 2.
TEST(MetaDraft2020Test, CollectFormReportsEveryFailureInOrder) {
  struct CollectCase {
    const char* schema;
    std::vector<std::string> expected;
  };
  // Flattens a list of lists, so rows can mix the eight lines of not_a_schema() with single
  // failures while keeping their order.
  auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // The row {"then": 1, "else": 2, "properties": 3} expects 17 lines: eight for "else", one for
  // "properties" and eight for "then", in name order. Passing elements add nothing, so in
  // {"allOf": [true, {}, 5]} only index 2 appears.
  const CollectCase cases[] = {
      {R"({})", {}},
      {R"(5)", not_a_schema("")},
      {R"({"$recursiveRef": 1, "dependencies": 5})",
       {"type /$defs/uriReferenceString/type @/$recursiveRef",
        "type /properties/dependencies/type @/dependencies"}},
      {R"({"$vocabulary": 1, "$comment": 1, "$id": "a#b", "$anchor": 2})",
       {"type /$defs/anchorString/type @/$anchor", "type /properties/$comment/type @/$comment",
        "pattern /properties/$id/pattern @/$id",
        "type /properties/$vocabulary/type @/$vocabulary"}},
      {R"({"$vocabulary": {"a": 1, "b": true, "c": "x"}})",
       {"type /properties/$vocabulary/additionalProperties/type @/$vocabulary/a",
        "type /properties/$vocabulary/additionalProperties/type @/$vocabulary/c"}},
      {R"({"deprecated": 1, "title": 5})",
       {"type /properties/deprecated/type @/deprecated", "type /properties/title/type @/title"}},
      {R"({"contentEncoding": 1, "contentMediaType": 2})",
       {"type /properties/contentEncoding/type @/contentEncoding",
        "type /properties/contentMediaType/type @/contentMediaType"}},
      {R"({"maxLength": -1.5})",
       {"type /$defs/nonNegativeInteger/type @/maxLength",
        "minimum /$defs/nonNegativeInteger/minimum @/maxLength"}},
      {R"({"required": ["a", "a", 1]})",
       {"uniqueItems /$defs/stringArray/uniqueItems @/required",
        "type /$defs/stringArray/items/type @/required/2"}},
      {R"({"dependentRequired": {"b": ["x"], "a": [1], "c": "z"}})",
       {"type /$defs/stringArray/items/type @/dependentRequired/a/0",
        "type /$defs/stringArray/type @/dependentRequired/c"}},
      {R"({"uniqueItems": 1, "enum": 2})",
       {"type /properties/enum/type @/enum", "type /properties/uniqueItems/type @/uniqueItems"}},
      {R"({"then": 1, "else": 2, "properties": 3})",
       concat({not_a_schema("/else"), {"type /properties/properties/type @/properties"},
               not_a_schema("/then")})},
      {R"({"items": 1, "not": 2})", concat({not_a_schema("/items"), not_a_schema("/not")})},
      {R"({"allOf": [true, {}, 5]})", not_a_schema("/allOf/2")},
      {R"({"dependentSchemas": {"a": true, "b": 5, "c": {}}})",
       not_a_schema("/dependentSchemas/b")},
      {R"({"patternProperties": {"[": true}})", {}},
      {R"({"unevaluatedItems": {"title": 1}, "unevaluatedProperties": {"title": 2}})",
       {"type /properties/title/type @/unevaluatedItems/title",
        "type /properties/title/type @/unevaluatedProperties/title"}},
      {R"({"definitions": {"a": 1, "b": {}, "c": {"title": 1}}})",
       concat({not_a_schema("/definitions/a"),
               {"type /properties/title/type @/definitions/c/title"}})},
      {R"({"title": 5, "maxLength": -1, "$id": "a#b"})",
       {"pattern /properties/$id/pattern @/$id",
        "minimum /$defs/nonNegativeInteger/minimum @/maxLength",
        "type /properties/title/type @/title"}},
  };
  for (const CollectCase& c : cases) {
    json::Value schema = parse(c.schema);
    // Comparing the joined text checks the count, the order and the wording at once, and shows
    // both lists in full when they differ.
    EXPECT_EQ(joined(collect(schema)), joined(c.expected)) << c.schema;
    expect_scope_empty(c.schema);
  }
}

// Calls the root's is_valid form directly, so the form has to set up and clear its own scope
// entries; nothing has registered the root for it.
TEST(MetaDraft2020Test, IsValidForm) {
  struct IsValidCase {
    const char* schema;
    bool valid;
  };
  // The dependencies rows cover both ways to pass the anyOf, an array of distinct strings and a
  // schema, and two ways to fail it: ["b", "b"] is neither, and nor is 5.
  const IsValidCase cases[] = {
      {"true", true},
      {"false", true},
      {"{}", true},
      {"1", false},
      {R"("x")", false},
      {"null", false},
      {"[]", false},
      {R"({"definitions": 1, "title": 5})", false},
      {R"({"dependencies": {"a": ["b"]}})", true},
      {R"({"dependencies": {"a": {"type": "string"}}})", true},
      {R"({"dependencies": {"a": ["b", "b"]}})", false},
      {R"({"dependencies": {"a": 5}})", false},
      {R"({"$recursiveAnchor": "_a"})", true},
      {R"({"$recursiveAnchor": "1a"})", false},
      {R"({"$recursiveRef": 1})", false},
      {R"({"$vocabulary": {"x": 1}})", false},
      {R"({"pattern": "("})", true},
      {R"({"format": 1})", false},
  };
  for (const IsValidCase& c : cases) {
    EXPECT_EQ(meta_draft2020_root_is_valid(parse(c.schema)), c.valid) << c.schema;
    expect_scope_empty(c.schema);
  }
}

// The vocabulary functions called on their own, with nothing registered.
TEST(MetaDraft2020Test, StaticFallbacksWithoutTheRoot) {
  using ValidateFn = BoxedError (*)(json::ValueRef, const InstancePath&);
  // Each row carries the function to call, so one loop can drive the fallback copies and the allOf
  // steps, which share a signature but give different answers for the same document.
  struct FallbackCase {
    ValidateFn check;
    const char* schema;
    const char* expected;
  };
  // The difference shows on {"$defs": {"b": {"$defs": {"c": 1}}}}. The core copy asks only whether
  // "b" is valid and reports one falseSchema at /$defs/b. The core step has registered itself, so
  // it descends and reports "type" at /$defs/b/$defs/c. A nested {"minLength": -1} passes core in
  // both forms, because that keyword belongs to another vocabulary.
  const FallbackCase cases[] = {
      // Copies: one is_valid test of the vocabulary, one falseSchema failure at the "$ref".
      {&meta_draft2020_core_fallback_validate, R"({"$defs": {"b": 1}})",
       "falseSchema /properties/$defs/additionalProperties/$ref @/$defs/b"},
      {&meta_draft2020_core_fallback_validate, R"({"$defs": {"b": {"$defs": {"c": 1}}}})",
       "falseSchema /properties/$defs/additionalProperties/$ref @/$defs/b"},
      {&meta_draft2020_core_fallback_validate, R"({"$defs": {"b": {"minLength": -1}}})", ""},
      {&meta_draft2020_applicator_fallback_validate, R"({"not": 3})",
       "falseSchema /properties/not/$ref @/not"},
      {&meta_draft2020_applicator_fallback_validate, R"({"not": {"items": 3}})",
       "falseSchema /properties/not/$ref @/not"},
      {&meta_draft2020_applicator_fallback_validate, R"({"not": {"minimum": "x"}})", ""},
      {&meta_draft2020_applicator_fallback_validate, R"({"allOf": [3]})",
       "falseSchema /$defs/schemaArray/items/$ref @/allOf/0"},
      {&meta_draft2020_applicator_fallback_validate, R"({"properties": {"a": 1}})",
       "falseSchema /properties/properties/additionalProperties/$ref @/properties/a"},
      {&meta_draft2020_unevaluated_fallback_validate, R"({"unevaluatedItems": 1})",
       "falseSchema /properties/unevaluatedItems/$ref @/unevaluatedItems"},
      {&meta_draft2020_content_fallback_validate, R"({"contentSchema": 1})",
       "falseSchema /properties/contentSchema/$ref @/contentSchema"},
      // Steps register their document first: nested subschemas are held to that vocabulary
      // alone, each level reporting its own failure.
      {&meta_draft2020_core_validate, R"({"$defs": {"b": {"$defs": {"c": 1}}}})",
       "type /type @/$defs/b/$defs/c"},
      {&meta_draft2020_core_validate, R"({"$defs": {"a": {"minLength": -1}}})", ""},
      {&meta_draft2020_applicator_body_validate, R"({"not": {"not": 3}})",
       "type /type @/not/not"},
      {&meta_draft2020_applicator_body_validate, R"({"not": {"minimum": "x"}})", ""},
      {&meta_draft2020_applicator_validate, R"({"allOf": [{"items": 2}]})",
       "type /type @/allOf/0/items"},
      {&meta_draft2020_unevaluated_validate, R"({"unevaluatedItems": {"unevaluatedItems": 1}})",
       "type /type @/unevaluatedItems/unevaluatedItems"},
      {&meta_draft2020_content_validate, R"({"contentSchema": {"title": 5}})", ""},
  };
  for (const FallbackCase& c : cases) {
    json::Value schema = parse(c.schema);
    // Nothing is registered before this call, and the scope check after it ensures that no row
    // leaves an entry that would change how the next row resolves its subschemas.
    BoxedError error = c.check(schema, InstancePath{});
    EXPECT_EQ(error ? describe(*error) : "", c.expected) << c.schema;
    expect_scope_empty(c.schema);
  }

  // The collect copies report the same falseSchema failures.
  json::Value not_three = parse(R"({"not": 3, "allOf": [3]})");
  ErrorList list;
  // The value 3 fails in two places, and the array element is listed first because "allOf" sorts
  // before "not".
  meta_draft2020_applicator_fallback_collect(not_three, InstancePath{}, list);
  EXPECT_EQ(joined(describe_all(list)),
            "falseSchema /$defs/schemaArray/items/$ref @/allOf/0, "
            "falseSchema /properties/not/$ref @/not");
  // The list is used again for the next call, so the two failures from above have to go before its
  // contents are compared.
  list.clear();
  meta_draft2020_core_fallback_collect(parse(R"({"$defs": {"a": 1, "b": {}, "c": 2}})"),
                                       InstancePath{}, list);
  EXPECT_EQ(joined(describe_all(list)),
            "falseSchema /properties/$defs/additionalProperties/$ref @/$defs/a, "
            "falseSchema /properties/$defs/additionalProperties/$ref @/$defs/c");
  expect_scope_empty("collect copies");

  // Without a registered root, a nested value is held only to the vocabulary that asks. The number
  // 1 is no schema for either of them, but {"title": 1} passes under contentSchema because "title"
  // is not one of the content vocabulary's keywords.
  EXPECT_FALSE(meta_draft2020_unevaluated_is_valid(parse(R"({"unevaluatedItems": 1})")));
  EXPECT_FALSE(meta_draft2020_content_is_valid(parse(R"({"contentSchema": 1})")));
  EXPECT_TRUE(meta_draft2020_content_is_valid(parse(R"({"contentSchema": {"title": 1}})")));
  expect_scope_empty("is_valid checks");
}

// Under the root's registrations (as under the entry), every vocabulary's allOf step, its
// registered copy and its is_valid checks give the same answers.
TEST(MetaDraft2020Test, CopiesAnswerAsTheSteps) {
  using ValidateFn = BoxedError (*)(json::ValueRef, const InstancePath&);
  using CollectFn = void (*)(json::ValueRef, const InstancePath&, ErrorList&);
  using IsValidFn = bool (*)(json::ValueRef);
  // One row per vocabulary with its six forms, validate, collect and is_valid, each once as the
  // allOf step and once as the registered copy. The pointers must be filled in exactly this order,
  // since both forms of a kind have the same type and a swap would still compile.
  struct Vocabulary {
    const char* name;
    ValidateFn step;
    ValidateFn copy;
    CollectFn step_collect;
    CollectFn copy_collect;
    IsValidFn step_is_valid;
    IsValidFn is_valid;
  };
  // Validation, meta-data and format-annotation have an "anchor" form in the copy column where the
  // other four have a "fallback" form. None of those three vocabularies has a keyword whose value
  // is a subschema, so they have no nested position that would need a fallback.
  const Vocabulary vocabularies[] = {
      {"core", &meta_draft2020_core_validate, &meta_draft2020_core_fallback_validate,
       &meta_draft2020_core_collect, &meta_draft2020_core_fallback_collect,
       &meta_draft2020_core_step_is_valid, &meta_draft2020_core_is_valid},
      {"applicator", &meta_draft2020_applicator_validate,
       &meta_draft2020_applicator_fallback_validate, &meta_draft2020_applicator_collect,
       &meta_draft2020_applicator_fallback_collect, &meta_draft2020_applicator_step_is_valid,
       &meta_draft2020_applicator_is_valid},
      {"unevaluated", &meta_draft2020_unevaluated_validate,
       &meta_draft2020_unevaluated_fallback_validate, &meta_draft2020_unevaluated_collect,
       &meta_draft2020_unevaluated_fallback_collect, &meta_draft2020_unevaluated_step_is_valid,
       &meta_draft2020_unevaluated_is_valid},
      {"validation", &meta_draft2020_validation_validate,
       &meta_draft2020_validation_anchor_validate, &meta_draft2020_validation_collect,
       &meta_draft2020_validation_anchor_collect, &meta_draft2020_validation_step_is_valid,
       &meta_draft2020_validation_is_valid},
      {"meta-data", &meta_draft2020_meta_data_validate, &meta_draft2020_meta_data_anchor_validate,
       &meta_draft2020_meta_data_collect, &meta_draft2020_meta_data_anchor_collect,
       &meta_draft2020_meta_data_step_is_valid, &meta_draft2020_meta_data_is_valid},
      {"format-annotation", &meta_draft2020_format_annotation_validate,
       &meta_draft2020_format_annotation_anchor_validate,
       &meta_draft2020_format_annotation_collect,
       &meta_draft2020_format_annotation_anchor_collect,
       &meta_draft2020_format_annotation_step_is_valid,
       &meta_draft2020_format_annotation_is_valid},
      {"content", &meta_draft2020_content_validate, &meta_draft2020_content_fallback_validate,
       &meta_draft2020_content_collect, &meta_draft2020_content_fallback_collect,
       &meta_draft2020_content_step_is_valid, &meta_draft2020_content_is_valid},
  };
  // Every text is run through every vocabulary, so most pairs also check that a vocabulary ignores
  // keywords that are not its own. "5" is the text that all seven must reject.
  const char* schemas[] = {
      "true", "{}", "5", R"({"$id": "a#b", "$defs": {"a": 1, "b": {"title": 2}}})",
      R"({"$vocabulary": {"a": 1}, "$anchor": "1", "$schema": 2})",
      R"({"allOf": [], "anyOf": [1], "not": {"minLength": -1}, "properties": {"a": 2}})",
      R"({"unevaluatedItems": 1, "unevaluatedProperties": {"type": "x"}})",
      R"({"type": ["a", "a"], "required": ["b", "b", 1], "maxLength": -1.5, "enum": 1})",
      R"({"dependentRequired": {"a": [1], "b": "x"}, "multipleOf": 0})",
      R"({"title": 1, "examples": {}, "deprecated": "no", "format": 2})",
      R"({"contentEncoding": 1, "contentMediaType": 2, "contentSchema": {"format": 3}})",
  };
  // The registration holds for as long as `root` lives, which is the whole double loop. It is what
  // makes the two forms comparable: with nothing registered, a step resolves subschemas to its own
  // vocabulary and a copy reports falseSchema, as the fallback test shows. All five kinds are
  // needed because validate, collect and is_valid forms are all called below.
  Draft2020Registration root(kMetaDraft2020Root, kMetaIsValidScope | kMetaEvaluatedPropertyScope |
                                                kMetaEvaluatedItemsScope | kMetaValidateScope |
                                                kMetaCollectScope);
  for (const Vocabulary& v : vocabularies) {
    for (const char* text : schemas) {
      json::Value schema = parse(text);
      BoxedError step = v.step(schema, InstancePath{});
      BoxedError copy = v.copy(schema, InstancePath{});
      EXPECT_EQ(step ? describe(*step) : "", copy ? describe(*copy) : "") << v.name << text;
      ErrorList step_list;
      ErrorList copy_list;
      v.step_collect(schema, InstancePath{}, step_list);
      v.copy_collect(schema, InstancePath{}, copy_list);
      EXPECT_EQ(joined(describe_all(step_list)), joined(describe_all(copy_list)))
          << v.name << text;
      // Ties the collect form to the validate form: the first collected failure must be the one
      // that validate returns, and an empty list must go with no error.
      EXPECT_EQ(step_list.empty() ? "" : describe(*step_list.front()),
                step ? describe(*step) : "")
          << v.name << text;
      // Both is_valid forms are measured against the step's error, so all six functions of a row
      // have to agree on whether the text passes.
      EXPECT_EQ(v.step_is_valid(schema), step == nullptr) << v.name << text;
      EXPECT_EQ(v.is_valid(schema), step == nullptr) << v.name << text;
    }
  }
}

// Tests the predicates at three levels: a whole document, a single named member, and the value of
// one keyword. All are called with nothing registered, so subschemas are held to the applicator
// vocabulary alone.
TEST(MetaDraft2020Test, ApplicatorIsValidForm) {
  struct IsValidCase {
    const char* schema;
    bool valid;
  };
  // {"not": {"not": 1}} fails because the nested "not" is still an applicator keyword. The last
  // row passes because "Items" is not a known name and "$defs" and "type" belong to other
  // vocabularies.
  const IsValidCase documents[] = {
      {"true", true},
      {"false", true},
      {"{}", true},
      {"null", false},
      {"1", false},
      {R"("x")", false},
      {"[]", false},
      {R"({"not": 1})", false},
      {R"({"not": false})", true},
      {R"({"not": {"not": 1}})", false},
      {R"({"not": {"type": 7}})", true},  // only meta/applicator's keywords are checked
      {R"({"patternProperties": {"(": true}})", true},
      {R"({"items": [{}]})", false},
      {R"({"allOf": [1, {"not": 2}]})", false},
      {R"({"Items": 5, "$defs": 5, "type": 5})", true},
  };
  for (const IsValidCase& c : documents) {
    EXPECT_EQ(meta_draft2020_applicator_is_valid(parse(c.schema)), c.valid) << c.schema;
    expect_scope_empty(c.schema);
  }
  struct MemberCase {
    const char* name;
    const char* value;
    bool invalid;
  };
  // `invalid` has the opposite sense to `valid` above: true means the member breaks the
  // vocabulary. Names that are not applicator keywords, such as "type" and "item", must come out
  // as not invalid whatever their value is.
  const MemberCase members[] = {
      {"allOf", "[]", true},           {"anyOf", "{}", true},
      {"oneOf", "[true, {}]", false},  {"prefixItems", "[]", true},
      {"prefixItems", "[false]", false}, {"properties", "[]", true},
      {"dependentSchemas", R"("x")", true}, {"properties", "{}", false},
      {"patternProperties", "{}", false}, {"dependentSchemas", "{}", false},
      {"dependentSchemas", R"({"a": {"not": 1}})", true},
      {"type", "5", false},            {"item", "5", false},
  };
  for (const MemberCase& c : members) {
    json::Value value = parse(c.value);
    // The copy's predicate and the step's are separate functions; on these small values they must
    // agree.
    EXPECT_EQ(meta_draft2020_applicator_member_is_invalid(c.name, value), c.invalid)
        << c.name << ": " << c.value;
    EXPECT_EQ(meta_draft2020_applicator_step_member_is_invalid(c.name, value), c.invalid)
        << c.name << ": " << c.value;
    expect_scope_empty(c.name);
  }
  // These two take the value of dependentSchemas itself and not the object that holds it. "[]" is
  // invalid for being no object, and {"a": true, "b": 1} is invalid because of "b".
  EXPECT_TRUE(meta_draft2020_applicator_dependent_schemas_is_invalid(parse("[]")));
  EXPECT_TRUE(meta_draft2020_applicator_step_dependent_schemas_is_invalid(
      parse(R"({"a": true, "b": 1})")));
  // This predicate answers true for valid, unlike the ones above. An empty array is rejected by
  // minItems, so it needs at least one element, and each element must be a schema.
  EXPECT_FALSE(meta_draft2020_applicator_schema_array_is_valid(parse("[]")));
  EXPECT_TRUE(meta_draft2020_applicator_schema_array_is_valid(parse("[true, {}]")));
  // "$ID" is not "$id", so its value is never held against it. In the next line the bad $id sits
  // one level down, inside a $defs member, and must still be found.
  EXPECT_FALSE(meta_draft2020_core_member_is_invalid("$ID", parse("1")));
  EXPECT_TRUE(meta_draft2020_core_member_is_invalid("$defs", parse(R"({"a": {"$id": 1}})")));
  expect_scope_empty("member predicates");
}

// Pushes and pops by hand to pin down how a dynamic reference is resolved: the oldest entry under
// the right anchor wins, not the newest. Each pop is matched to a push because this scope is
// shared by every test that runs on the same thread.
TEST(MetaDraft2020Test, ScopeResolvesTheOutermostMetaEntry) {
  Draft2020Scope& scope = meta_draft2020_scope();
  ASSERT_TRUE(scope.is_empty());
  // With nothing pushed there is no target, and the caller sees a null pointer. That null is the
  // signal on which the vocabularies fall back to their own static checks.
  EXPECT_EQ(meta_draft2020_resolve_dynamic_ref(), nullptr);
  EXPECT_EQ(meta_draft2020_resolve_is_valid_dynamic_ref(), nullptr);

  // An entry under another anchor is passed over; the first "meta" entry wins.
  scope.validate.push("other", &meta_draft2020_core_fallback_validate);
  meta_draft2020_push_root_validate();
  meta_draft2020_push_applicator_validate();
  // The root is found although the applicator was pushed after it: the search runs from the
  // outermost entry inwards.
  EXPECT_EQ(meta_draft2020_resolve_dynamic_ref(), &meta_draft2020_root_validate);
  meta_draft2020_pop_validate_scope();
  meta_draft2020_pop_validate_scope();
  meta_draft2020_pop_validate_scope();
  meta_draft2020_pop_validate_scope();  // on an empty stack: nothing
  EXPECT_EQ(scope.validate.size(), 0u);

  // The order is reversed here, applicator before root, and now the applicator wins. This shows
  // that position decides and that the root gets no preference. The is_valid entries also live in
  // a stack of their own, apart from the validate ones.
  meta_draft2020_push_applicator_is_valid();
  meta_draft2020_push_root_is_valid();
  EXPECT_EQ(meta_draft2020_resolve_is_valid_dynamic_ref(), &meta_draft2020_applicator_is_valid);
  meta_draft2020_pop_is_valid_scope();
  meta_draft2020_pop_is_valid_scope();

  // The guard compares identities: an equal value elsewhere is another instance.
  json::Value pair = parse("[{}, {}]");
  // A guard entry is a pair of a check's identity and an instance. guard_enter returns true when
  // the pair is already present, and false after adding a new one.
  const std::uintptr_t check = meta_check_identity(&meta_draft2020_root_validate);
  EXPECT_FALSE(meta_draft2020_guard_enter(check, pair[0]));
  EXPECT_TRUE(meta_draft2020_guard_enter(check, pair[0]));
  EXPECT_FALSE(meta_draft2020_guard_enter(check, pair[1]));
  EXPECT_FALSE(meta_draft2020_guard_enter(meta_check_identity(&meta_draft2020_root_is_valid),
                                          pair[0]));
  // Four calls were made, but the second one found its pair present and added nothing. What
  // remains is validate with pair[0], validate with pair[1], and is_valid with pair[0].
  EXPECT_EQ(scope.guard.size(), 3u);
  // One more leave than there are entries: the fourth runs on an empty guard and must do nothing.
  for (int i = 0; i < 4; ++i) meta_draft2020_guard_leave();
  EXPECT_TRUE(scope.is_empty());
}

// Enters the guard by hand to imitate a cycle: the position under "not" looks as if the root were
// already checking it further up. A guarded position must count as passing, or a cyclic reference
// would never end.
TEST(MetaDraft2020Test, GuardedPositionPassesWithoutBeingExamined) {
  json::Value schema = parse(R"({"not": 3, "items": 4})");
  json::ValueRef guarded = *schema.find("not");
  // The root has to be registered in both stacks, so that the applicator's subschemas resolve to
  // the root forms whose identities are put in the guard below. With another target the pair would
  // not match and "not" would be examined.
  meta_draft2020_push_root_is_valid();
  meta_draft2020_push_root_validate();
  ASSERT_FALSE(meta_draft2020_guard_enter(meta_check_identity(&meta_draft2020_root_validate),
                                          guarded));
  // The guard entry must be in place before this call. "not" holds 3, which is no schema and comes
  // after "items" by name; "items" holds 4 and is reported.
  BoxedError error = meta_draft2020_applicator_validate(schema, InstancePath{});
  // "not" is skipped; "items" (the same content at another place would be checked too) is not.
  ASSERT_TRUE(error);
  EXPECT_EQ(describe(*error), "type /type @/items");
  // The validate entry does not cover the is_valid form, because the identity of the check is part
  // of the pair. The same position is therefore entered a second time.
  ASSERT_FALSE(meta_draft2020_guard_enter(meta_check_identity(&meta_draft2020_root_is_valid),
                                          guarded));
  // 4 is invalid as it stands, while the guarded 3 comes out as not invalid. Both values are
  // equally wrong, so only the guard can explain the difference.
  EXPECT_TRUE(meta_draft2020_applicator_step_member_is_invalid("items", *schema.find("items")));
  EXPECT_FALSE(meta_draft2020_applicator_step_member_is_invalid("not", guarded));
  // One leave for each of the two entries made above; the two registrations are then taken off
  // their own stacks.
  meta_draft2020_guard_leave();
  meta_draft2020_guard_leave();
  meta_draft2020_pop_validate_scope();
  meta_draft2020_pop_is_valid_scope();
  expect_scope_empty("guarded position");
}

// The evaluated form answers by name alone whether the meta-schema covers a property. The root
// must know the names of every vocabulary as well as its own, such as "definitions" and
// "$recursiveRef".
TEST(MetaDraft2020Test, EvaluatedForms) {
  for (const char* name : {"definitions", "$defs", "unevaluatedItems", "contentSchema", "const",
                           "default", "format", "prefixItems", "$recursiveRef"}) {
    EXPECT_TRUE(meta_draft2020_root_evaluated_property(name)) << name;
  }
  // Near misses: a shortened name, another case, an empty name and a prefix of a real keyword.
  // They catch a lookup that compares only a part of the name or ignores case.
  for (const char* name : {"definition", "Definitions", "$def", "nullable", "", "contentSchem"}) {
    EXPECT_FALSE(meta_draft2020_root_evaluated_property(name)) << name;
  }
  // The meta-schema describes objects and booleans and applies nothing to array elements, so no
  // items count as evaluated.
  EXPECT_FALSE(meta_draft2020_root_evaluated_items());
  EXPECT_FALSE(meta_draft2020_vocabulary_evaluated_items());
  expect_scope_empty("evaluated forms");
}

// A chain of `depth` objects nested under `key`, built in memory (past the reader's limit).
json::Value nested(std::string_view key, std::size_t depth, bool in_array, bool in_map) {
  // The builder makes the values directly, so documents of 1000 levels are possible; finish()
  // hands over the finished tree with `inner` as its root.
  json::Builder builder;
  // The innermost object is a valid schema, and so is every wrapper. Whatever failure comes out of
  // a deep chain is therefore due to the depth and not to the content.
  json::ValueRef inner = builder.object({{"type", builder.string("string")}});
  for (std::size_t i = 0; i < depth; ++i) {
    json::ValueRef child = inner;
    // Wraps the previous level in the shape that the keyword expects. nested("allOf", 2, true,
    // false) gives {"allOf": [{"allOf": [{"type": "string"}]}]}, and in_map gives {"a": ...} in
    // place of the array. Callers set at most one of the two flags, since the second would replace
    // the child made by the first.
    if (in_array) child = builder.array(std::span(&inner, 1));
    if (in_map) child = builder.object({{"a", inner}});
    inner = builder.object({{key, child}});
  }
  return builder.finish(inner);
}

// Without a bound, a deep document would use up the stack through recursion. The limit must leave
// room for plausible nesting and must turn anything deeper into an ordinary failure.
TEST(MetaDraft2020Test, NestingIsBounded) {
  // 120 levels of "not" and 60 of "allOf" are still within the limit and have to pass, so the
  // bound can't be lowered below that without failing here.
  EXPECT_FALSE(meta_draft2020_check(nested("not", 120, false, false)));
  EXPECT_TRUE(meta_draft2020_root_is_valid(nested("allOf", 60, true, false)));
  expect_scope_empty("shallow");

  json::Value deep = nested("not", 1000, false, false);
  BoxedError error = meta_draft2020_check(deep);
  ASSERT_TRUE(error);
  // The cut-off is reported as falseSchema with an empty schema path, which sets it apart from a
  // real "type" or "minimum" failure.
  EXPECT_EQ(error->kind().code(), ValidationErrorKind::Code::FalseSchema);
  EXPECT_EQ(error->schema_path().text(), "");
  std::string expected_path;
  // The loop runs through i == limit, which gives limit + 1 segments. The positions at depths 0 to
  // limit are examined, and the first one beyond them is refused and named in the path.
  for (std::size_t i = 0; i <= kMetaCheckDepthLimit; ++i) expected_path += "/not";
  EXPECT_EQ(error->instance_path().text(), expected_path);
  expect_scope_empty("deep not");

  struct Deep {
    const char* key;
    bool in_array;
    bool in_map;
  };
  // The keys are chosen to recurse by different routes: a direct subschema, an array of them, a
  // map of them, the $defs of core, the root's own "definitions", and contentSchema. Each route
  // has to count its depth.
  for (const Deep& d : {Deep{"items", false, false}, Deep{"allOf", true, false},
                        Deep{"properties", false, true}, Deep{"$defs", false, true},
                        Deep{"definitions", false, true}, Deep{"contentSchema", false, false}}) {
    json::Value value = nested(d.key, 1000, d.in_array, d.in_map);
    // The value is a valid schema throughout, yet all three forms must refuse it. A form that
    // passed it would disagree with the others on the same document.
    EXPECT_FALSE(meta_draft2020_root_is_valid(value)) << d.key;
    EXPECT_TRUE(meta_draft2020_check(value)) << d.key;
    InstancePath root;
    ErrorList all;
    meta_draft2020_root_collect(value, root, all);
    EXPECT_FALSE(all.empty()) << d.key;
    // Without the root, the vocabularies' own fallbacks are bounded too.
    EXPECT_FALSE(meta_draft2020_applicator_is_valid(value) && d.in_array) << d.key;
    expect_scope_empty(d.key);
  }
}

// Three threads check the same parsed schemas at once, 200 rounds of four schemas each. If the
// scope were shared, an entry pushed by one thread would change how another resolves its
// subschemas.
TEST(MetaDraft2020Test, ThreadsHaveTheirOwnScopes) {
  const Case cases[] = {
      {R"({"properties": {"a": {"not": {"minLength": -1}}}})",
       "minimum /$defs/nonNegativeInteger/minimum @/properties/a/not/minLength"},
      {R"({"$defs": {"a": {"items": {"$anchor": "1"}}}})",
       "pattern /$defs/anchorString/pattern @/$defs/a/items/$anchor"},
      {R"({"dependentSchemas": {"a": {"contentSchema": {"title": 1}}}})",
       "type /properties/title/type @/dependentSchemas/a/contentSchema/title"},
      {R"({"allOf": [{"anyOf": [{"oneOf": [{"type": "string"}]}]}]})", ""},
  };
  // Parsed once, before any thread starts, and only read from then on. Index i here pairs with
  // cases[i].
  std::vector<json::Value> schemas;
  for (const Case& c : cases) schemas.push_back(parse(c.schema));

  // Steps the threads through a fixed order: 0 at the start, 1 once the holder has pushed its
  // entry, 2 once the checker has finished. The entry is thus present for the whole of the
  // checker's run.
  std::atomic<int> stage{0};
  std::atomic<int> mismatches{0};
  auto run_checks = [&] {
    for (int round = 0; round < 200; ++round) {
      for (std::size_t i = 0; i < schemas.size(); ++i) {
        // Threads count mismatches in an atomic and leave the assertion to the main thread, which
        // reads the total after all of them have been joined.
        if (check(schemas[i]) != cases[i].expected) ++mismatches;
      }
    }
  };
  // One thread holds an entry of its own while the other checks: the other never sees it.
  std::thread holder([&] {
    meta_draft2020_push_applicator_validate();
    stage = 1;
    while (stage.load() < 2) std::this_thread::yield();
    // After the checker's whole run the holder must still see exactly its own one entry, neither
    // more nor fewer.
    if (meta_draft2020_scope().validate.size() != 1) ++mismatches;
    meta_draft2020_pop_validate_scope();
    run_checks();
    if (!meta_draft2020_scope().is_empty()) ++mismatches;
  });
  std::thread checker([&] {
    while (stage.load() < 1) std::this_thread::yield();
    // The holder's entry exists at this moment, in another thread. Had the scope been shared, this
    // would resolve to the applicator and not to null.
    if (meta_draft2020_resolve_dynamic_ref() != nullptr) ++mismatches;
    run_checks();
    if (!meta_draft2020_scope().is_empty()) ++mismatches;
    // Set only after the checks and the scope test, because the holder pops its entry as soon as
    // it sees 2.
    stage = 2;
  });
  // Takes no part in the handshake and overlaps with the others in whatever way the scheduler
  // allows.
  std::thread third([&] { run_checks(); });
  checker.join();
  holder.join();
  third.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ------------------------------------------------------------------------------------------------
// Corpora

std::size_t check_json_file(const fs::path& path, std::vector<std::string>& failures,
                            const std::function<void(json::ValueRef, std::vector<json::ValueRef>&)>&
                                schemas_of) {
  std::string text;
  if (!testing::read_file(path, text)) {
    // An unreadable file counts as a failure and yields no schemas, so the walk continues over the
    // other files and the test still fails at the end.
    failures.push_back(path.string() + ": unreadable");
    return 0;
  }
  json::Value document = parse(text);
  std::vector<json::ValueRef> schemas;
  // The caller decides where the schemas sit in the document. The collected references are used
  // only inside this function, while `document` is alive.
  schemas_of(document, schemas);
  for (json::ValueRef schema : schemas) {
    // is_valid is asked only when the entry has passed the schema, so each schema adds at most one
    // line to `failures`.
    if (BoxedError error = meta_draft2020_check(schema)) {
      failures.push_back(path.filename().string() + ": " + describe(*error));
    } else if (!meta_draft2020_root_is_valid(schema)) {
      failures.push_back(path.filename().string() + ": is_valid disagrees");
    }
  }
  expect_scope_empty(path.string());
  // The number of schemas found, including those that failed.
  return schemas.size();
}

// Every schema in these two sets is meant to be a valid schema, so any failure the check reports
// here is a false alarm.
TEST(MetaDraft2020Test, TestSuiteAndPublishedMetaSchemasPass) {
  fs::path suite = testing::shared_dir() / "jsonschema-test-suite" / "tests" / "draft2020-12";
  fs::path published = testing::shared_dir() / "json-schema-metaschemas" / "draft2020-12";
  // The data lies outside the test's own sources. Where it is not installed the test is skipped
  // and does not fail.
  if (!fs::is_directory(suite) || !fs::is_directory(published)) {
    GTEST_SKIP() << "JSON-Schema-Test-Suite or the published meta-schemas not found under "
                 << testing::shared_dir();
  }
  std::vector<std::string> failures;
  std::size_t suite_schemas = 0;
  std::size_t suite_files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(suite)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    ++suite_files;
    // A suite file is an array of groups, each with a schema and its test cases. Only the schema
    // is taken; a group without one is passed over.
    suite_schemas += check_json_file(entry.path(), failures, [](json::ValueRef groups, auto& out) {
      for (json::ValueRef group : groups.items()) {
        if (auto schema = group.find("schema")) out.push_back(*schema);
      }
    });
  }
  std::size_t documents = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(published)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    // A published meta-schema document is itself one schema, so the root value is the only thing
    // to check.
    documents += check_json_file(entry.path(), failures,
                                 [](json::ValueRef doc, auto& out) { out.push_back(doc); });
  }
  std::printf("meta-check draft2020-12: %zu schemas passed, from %zu suite files; %zu published "
              "meta-schema documents passed; %zu failed\n",
              suite_schemas - failures.size(), suite_files, documents, failures.size());
  // Guards against an empty success: if the walk found no files or no schemas, `failures` would be
  // empty too. The suite has a loose lower bound, while the number of published documents must
  // match exactly.
  EXPECT_GT(suite_schemas, 400u);
  EXPECT_EQ(documents, 9u);
  EXPECT_TRUE(failures.empty()) << joined(failures);
}

// The schemas of an OpenAPI 3.1 document: components.schemas and every inline schema of
// parameters, headers, request bodies and responses.
void openapi_schemas(json::ValueRef document, std::vector<json::ValueRef>& out) {
  // Returns nothing for a value that is no object, so the lookups below can be chained over
  // malformed or missing parts without a type check at each step.
  auto member = [](json::ValueRef object, std::string_view name) -> std::optional<json::ValueRef> {
    if (!object.is_object()) return std::nullopt;
    return object.find(name);
  };
  std::function<void(json::ValueRef)> content = [&](json::ValueRef media_map) {
    if (!media_map.is_object()) return;
    for (auto media : media_map.members()) {
      if (auto schema = member(media.value(), "schema")) out.push_back(*schema);
    }
  };
  // A parameter or header gives its schema either directly or through a media type map, and both
  // places are searched. One that is only a "$ref" has neither member and adds nothing here;
  // targets under components are reached by the walk over components.
  auto parameter_or_header = [&](json::ValueRef p) {
    if (auto schema = member(p, "schema")) out.push_back(*schema);
    if (auto media = member(p, "content")) content(*media);
  };
  auto headers = [&](json::ValueRef map) {
    if (!map.is_object()) return;
    for (auto header : map.members()) parameter_or_header(header.value());
  };
  // Response headers carry schemas of their own, so they are walked as well as the content.
  auto response = [&](json::ValueRef r) {
    if (auto media = member(r, "content")) content(*media);
    if (auto h = member(r, "headers")) headers(*h);
  };
  auto parameters = [&](json::ValueRef list) {
    for (json::ValueRef p : list.items()) parameter_or_header(p);
  };
  if (auto components = member(document, "components")) {
    if (auto schemas = member(*components, "schemas"); schemas && schemas->is_object()) {
      // Only the top-level schemas are listed. Their subschemas need no entry of their own,
      // because the check descends into them.
      for (auto schema : schemas->members()) out.push_back(schema.value());
    }
    if (auto map = member(*components, "parameters"); map && map->is_object()) {
      for (auto p : map->members()) parameter_or_header(p.value());
    }
    if (auto map = member(*components, "headers")) headers(*map);
    if (auto map = member(*components, "requestBodies"); map && map->is_object()) {
      for (auto body : map->members()) {
        if (auto media = member(body.value(), "content")) content(*media);
      }
    }
    if (auto map = member(*components, "responses"); map && map->is_object()) {
      for (auto r : map->members()) response(r.value());
    }
  }
  // A document without paths is still useful: the schemas found under components are already in
  // `out` when this returns.
  auto paths = member(document, "paths");
  if (!paths || !paths->is_object()) return;
  for (auto path : paths->members()) {
    json::ValueRef item = path.value();
    // Parameters may stand on the path item itself, shared by its operations, and would be missed
    // by the loop over methods.
    if (auto list = member(item, "parameters")) parameters(*list);
    // Looks up the operation names one by one and does not walk every member, since a path item
    // also holds members that are no operations, such as "parameters".
    for (std::string_view method :
         {"get", "put", "post", "delete", "options", "head", "patch", "trace"}) {
      auto operation = member(item, method);
      if (!operation) continue;
      if (auto list = member(*operation, "parameters")) parameters(*list);
      if (auto body = member(*operation, "requestBody")) {
        if (auto media = member(*body, "content")) content(*media);
      }
      if (auto responses = member(*operation, "responses"); responses && responses->is_object()) {
        for (auto r : responses->members()) response(r.value());
      }
    }
  }
}

// Runs the check over schemas written for real use, one document in JSON and one in YAML, and
// expects no failure from either.
TEST(MetaDraft2020Test, SchemasOfRealOpenApi31Documents) {
  fs::path dir = testing::shared_dir() / "openapi-samples";
  fs::path vercel = dir / "vercel.com.json";
  fs::path discourse = dir / "discourse.local.yaml";
  if (!fs::is_regular_file(vercel) || !fs::is_regular_file(discourse)) {
    GTEST_SKIP() << "OpenAPI 3.1 samples not found under " << dir;
  }
  std::vector<std::string> failures;
  // Goes through the same helper as the suite files, with openapi_schemas picking the schemas, so
  // both the entry and is_valid are asked.
  std::size_t schemas = check_json_file(vercel, failures, openapi_schemas);

  std::string text;
  ASSERT_TRUE(testing::read_file(discourse, text));
  // The variable has the same name as the namespace. This compiles because a name in front of "::"
  // is looked up among namespaces and types only, so the initializer still finds the namespace.
  auto yaml = yaml::parse(text);
  ASSERT_TRUE(yaml) << yaml.error().message();
  std::vector<json::ValueRef> found;
  // The YAML reader's result is walked by the same function as parsed JSON, and `found` refers
  // into it, so `yaml` has to stay alive through the loop below.
  openapi_schemas(yaml.value(), found);
  for (json::ValueRef schema : found) {
    if (BoxedError error = meta_draft2020_check(schema)) {
      failures.push_back("discourse.local.yaml: " + describe(*error));
    }
  }
  schemas += found.size();
  std::printf("meta-check draft2020-12: %zu schemas of OpenAPI 3.1 documents checked, %zu failed\n",
              schemas, failures.size());
  // The bound covers both documents together and makes sure that the walk really found schemas,
  // since an empty list would also give no failures.
  EXPECT_GT(schemas, 100u);
  EXPECT_TRUE(failures.empty()) << joined(failures);
  expect_scope_empty("openapi");
}

}  // namespace
}  // namespace quorvela::tessaly
