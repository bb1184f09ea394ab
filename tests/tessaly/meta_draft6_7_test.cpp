// The draft 6 and draft 7 meta-schema checks: which schemas they refuse and the failure they
// report (kind, meta-schema location, instance path, anyOf branch lists) in validate, is_valid
// and collect form; the keywords only draft 7 has; the per-thread URI answers that each entry
// starts without; the bound on nesting; and the schemas of the official test suite and the
// published meta-schemas, which all pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "meta_check_util.h"
#include "support/shared_data.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft2020.h"
#include "tessaly/meta_checks/draft4.h"
#include "tessaly/meta_checks/draft6_7.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;

using List = std::vector<std::string>;

// Which drafts a case holds for.
enum Drafts { kBoth, kOnly6, kOnly7 };

// Bundles one draft's three ways of running the meta-schema check, so a test body can loop over
// both drafts instead of being written twice. The tests use it by pointer and never change it.
struct Forms {
  int draft;
  // Stops at the first failure and returns it boxed. An empty box, which tests as false, means
  // that the schema passes.
  BoxedError (*check)(json::ValueRef);
  // Gives only a yes or no. The last argument is 0 wherever these tests check a root schema, and
  // it must be spelled out because a call through a pointer has no default arguments.
  bool (*is_valid)(json::ValueRef, std::size_t);
  // Appends to the caller's list instead of returning one, and works relative to the path that the
  // caller passes in. An empty list afterwards means that the schema passes.
  void (*collect)(json::ValueRef, const InstancePath&, ErrorList&, std::size_t);
};

// Both constants have static storage, so the pointers that forms_for hands out stay valid for the
// whole run.
const Forms kDraft6{6, &meta_draft6_check, &meta_draft6_root_is_valid, &meta_draft6_root_collect};
const Forms kDraft7{7, &meta_draft7_check, &meta_draft7_root_is_valid, &meta_draft7_root_collect};

// Turns a row's Drafts value into the drafts to loop over. The pointers refer to the two constants
// above and own nothing.
std::vector<const Forms*> forms_for(Drafts drafts) {
  switch (drafts) {
    case kOnly6: return {&kDraft6};
    case kOnly7: return {&kDraft7};
    // kBoth lands here, and draft 6 runs before draft 7. An enumerator added to Drafts without its
    // own case would also run for both drafts.
    default: return {&kDraft6, &kDraft7};
  }
}

// Runs the collect form from an empty root path and turns the failures into text. They are
// described while the schema is still alive, because a failure may only borrow its instance from
// it. The strings returned do not depend on the schema.
List collect(const Forms& forms, json::ValueRef schema) {
  InstancePath root;
  ErrorList out;
  forms.collect(schema, root, out, 0);
  return describe_all(out);
}

// One row of the first-failure table. The default on the last member lets a row leave out the
// drafts when both give the same answer.
struct Case {
  const char* schema;
  const char* expected;  // describe() of the first failure; empty when the schema passes
  // Set only where the drafts differ. A keyword such as "readOnly" takes one row for draft 6 with
  // an empty expectation and another for draft 7 with the failure.
  Drafts drafts = kBoth;
};

// The three forms agree on every case: is_valid answers whether validate reports none, and the
// first failure that collect appends is the one validate returns.
TEST(MetaDraft6And7Test, FirstFailureInEveryForm) {
  // A failure reads as keyword, meta-schema location, then "@" and the instance path. For anyOf
  // the braces hold one list per branch: "|" parts the branches and a comma parts failures within
  // one. So {"type": ["string", "string", 5]} gives the enum failure for branch 0, then for branch
  // 1 uniqueItems at /type and enum at /type/2. Paths escape "/" as "~1" and "~" as "~0", so the
  // property "a/b" appears as /properties/a~1b.
  const Case cases[] = {
      // Boolean schemas and schema positions.
      {R"(true)", ""},
      {R"(false)", ""},
      {R"({})", ""},
      {R"({"not": false, "items": true, "properties": {"a": false}})", ""},
      {R"({"allOf": [true, false], "dependencies": {"a": true}})", ""},
      {R"({"items": false, "not": true, "if": {}, "then": false, "else": true})", ""},
      {R"(5)", "type /type @"},
      {R"("x")", "type /type @"},
      {R"([])", "type /type @"},
      {R"(null)", "type /type @"},
      {R"({"not": 5})", "type /type @/not"},
      {R"({"contains": null})", "type /type @/contains"},
      {R"({"propertyNames": []})", "type /type @/propertyNames"},
      {R"({"allOf": [5]})", "type /type @/allOf/0"},
      // Members in byte order of keys; unnamed keys are never looked at; "$ref" hides nothing.
      {R"({"type": 5, "maximum": "x"})", "type /properties/maximum/type @/maximum"},
      {R"({"type": 5, "$ref": 5})", "type /properties/$ref/type @/$ref"},
      {R"({"nullable": 5, "x-nullable": null, "example": 5, "Type": 5})", ""},
      {R"({"$ref": "#", "minLength": -1})",
       "minimum /definitions/nonNegativeInteger/minimum @/minLength"},
      {R"({"const": null, "default": [1]})", ""},
      // Counts: integral values, at least 0.
      {R"({"maxLength": 1.0, "minLength": 1e2, "maxItems": -0})", ""},
      {R"({"maxProperties": 123456789012345678901234567890})", ""},
      {R"({"maxItems": 18446744073709551616})", ""},
      {R"({"maxLength": 2.5})", "type /definitions/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": "3"})", "type /definitions/nonNegativeInteger/type @/maxLength"},
      {R"({"maxLength": -1})", "minimum /definitions/nonNegativeInteger/minimum @/maxLength"},
      {R"({"minItems": -1.5})", "type /definitions/nonNegativeInteger/type @/minItems"},
      {R"({"minProperties": -1})",
       "minimum /definitions/nonNegativeInteger/minimum @/minProperties"},
      // multipleOf.
      {R"({"multipleOf": 0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": -0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": 0.0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": -2})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": 0.5})", ""},
      {R"({"multipleOf": "2"})", "type /properties/multipleOf/type @/multipleOf"},
      // Plain types.
      {R"({"exclusiveMaximum": true})",
       "type /properties/exclusiveMaximum/type @/exclusiveMaximum"},
      {R"({"exclusiveMinimum": 1, "maximum": 2, "minimum": 1.5})", ""},
      {R"({"enum": [], "examples": [1, 1]})", ""},
      {R"({"enum": [1, 1]})", ""},
      {R"({"enum": "x"})", "type /properties/enum/type @/enum"},
      {R"({"enum": 5})", "type /properties/enum/type @/enum"},
      {R"({"examples": {}})", "type /properties/examples/type @/examples"},
      {R"({"title": 1})", "type /properties/title/type @/title"},
      {R"({"description": null})", "type /properties/description/type @/description"},
      {R"({"format": 1})", "type /properties/format/type @/format"},
      {R"({"uniqueItems": 1})", "type /properties/uniqueItems/type @/uniqueItems"},
      // required: no minimum length, uniqueness before item types.
      {R"({"required": []})", ""},
      {R"({"required": ["a", "a"]})",
       "uniqueItems /definitions/stringArray/uniqueItems @/required"},
      {R"({"required": [1, 1.0]})", "uniqueItems /definitions/stringArray/uniqueItems @/required"},
      {R"({"required": ["a", 2]})", "type /definitions/stringArray/items/type @/required/1"},
      {R"({"required": "a"})", "type /definitions/stringArray/type @/required"},
      // type.
      {R"({"type": ["string", "null"]})", ""},
      {R"({"type": "any"})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | type "
       "/properties/type/anyOf/1/type @/type}"},
      {R"({"type": "String"})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | type "
       "/properties/type/anyOf/1/type @/type}"},
      {R"({"type": []})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "minItems /properties/type/anyOf/1/minItems @/type}"},
      {R"({"type": ["string", "string"]})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "uniqueItems /properties/type/anyOf/1/uniqueItems @/type}"},
      {R"({"type": ["string", "string", 5]})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "uniqueItems /properties/type/anyOf/1/uniqueItems @/type, enum "
       "/definitions/simpleTypes/enum @/type/2}"},
      // Schema arrays.
      {R"({"allOf": []})", "minItems /definitions/schemaArray/minItems @/allOf"},
      {R"({"anyOf": {}})", "type /definitions/schemaArray/type @/anyOf"},
      {R"({"oneOf": [{}, {"type": 5}]})",
       "anyOf /properties/type/anyOf @/oneOf/1/type {enum /definitions/simpleTypes/enum "
       "@/oneOf/1/type | type /properties/type/anyOf/1/type @/oneOf/1/type}"},
      // items: a schema or a schema array; a failure inside is the anyOf failure of "items".
      {R"({"items": [{}, true]})", ""},
      {R"({"items": []})",
       "anyOf /properties/items/anyOf @/items {type /type @/items | minItems "
       "/definitions/schemaArray/minItems @/items}"},
      {R"({"items": 5})",
       "anyOf /properties/items/anyOf @/items {type /type @/items | type "
       "/definitions/schemaArray/type @/items}"},
      {R"({"items": [{"type": 5}]})",
       "anyOf /properties/items/anyOf @/items {type /type @/items | anyOf "
       "/properties/type/anyOf @/items/0/type {enum /definitions/simpleTypes/enum @/items/0/type "
       "| type /properties/type/anyOf/1/type @/items/0/type}}"},
      {R"({"items": {"type": 5}})",
       "anyOf /properties/items/anyOf @/items {anyOf /properties/type/anyOf @/items/type {enum "
       "/definitions/simpleTypes/enum @/items/type | type /properties/type/anyOf/1/type "
       "@/items/type} | type /definitions/schemaArray/type @/items}"},
      {R"({"items": {"maxLength": -1.5, "title": 3}})",
       "anyOf /properties/items/anyOf @/items {type /definitions/nonNegativeInteger/type "
       "@/items/maxLength, minimum /definitions/nonNegativeInteger/minimum @/items/maxLength, "
       "type /properties/title/type @/items/title | type /definitions/schemaArray/type @/items}"},
      // dependencies.
      {R"({"dependencies": {"a": [], "b": ["c", "d"], "e": true, "f": {}}})", ""},
      {R"({"dependencies": {"a": ["b", "b"]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | uniqueItems /definitions/stringArray/uniqueItems @/dependencies/a}"},
      {R"({"dependencies": {"a": [1]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | type /definitions/stringArray/items/type @/dependencies/a/0}"},
      {R"({"dependencies": {"a": 5}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | type /definitions/stringArray/type @/dependencies/a}"},
      {R"({"dependencies": {"a": "b"}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | type /definitions/stringArray/type @/dependencies/a}"},
      {R"({"dependencies": {"a": {"minimum": "x"}}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type "
       "/properties/minimum/type @/dependencies/a/minimum | type /definitions/stringArray/type "
       "@/dependencies/a}"},
      {R"({"dependencies": []})", "type /properties/dependencies/type @/dependencies"},
      // Maps of schemas.
      {R"({"properties": {"a": {"minimum": "x"}}})",
       "type /properties/minimum/type @/properties/a/minimum"},
      {R"({"properties": {"a/b": 5}})", "type /type @/properties/a~1b"},
      {R"({"properties": {"a~b": {"title": 5}}})",
       "type /properties/title/type @/properties/a~0b/title"},
      {R"({"properties": 5})", "type /properties/properties/type @/properties"},
      {R"({"definitions": {"a": {}, "b": 5}})", "type /type @/definitions/b"},
      {R"({"definitions": []})", "type /properties/definitions/type @/definitions"},
      {R"({"patternProperties": {"^a": {}, "b+": true}})", ""},
      {R"({"patternProperties": {"(": {}}})",
       "format /properties/patternProperties/propertyNames/format @/patternProperties"},
      // Every name is tested before any value, whichever sorts first.
      {R"({"patternProperties": {"a": 5, "a(": {}}})",
       "format /properties/patternProperties/propertyNames/format @/patternProperties"},
      {R"({"patternProperties": {"a": 5}})", "type /type @/patternProperties/a"},
      {R"({"patternProperties": "a"})",
       "type /properties/patternProperties/type @/patternProperties"},
      // Formats.
      {R"({"pattern": "^(a|b)+$"})", ""},
      {R"({"pattern": "("})", "format /properties/pattern/format @/pattern"},
      {R"({"pattern": 5})", "type /properties/pattern/type @/pattern"},
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})", ""},
      {R"({"$schema": "schema"})", "format /properties/$schema/format @/$schema"},
      {R"({"$schema": 6})", "type /properties/$schema/type @/$schema"},
      {R"({"$id": "#foo", "$ref": "other.json#/definitions/a"})", ""},
      {R"({"$id": ""})", ""},
      {R"({"$id": "a b"})", "format /properties/$id/format @/$id"},
      {R"({"$ref": "http://x/\u00e9"})", "format /properties/$ref/format @/$ref"},
      {R"({"$id": 5})", "type /properties/$id/type @/$id"},
      // Nested order: "additionalItems" sorts before "maxLength".
      {R"({"maxLength": -1, "additionalItems": {"type": 5}})",
       "anyOf /properties/type/anyOf @/additionalItems/type {enum /definitions/simpleTypes/enum "
       "@/additionalItems/type | type /properties/type/anyOf/1/type @/additionalItems/type}"},
      // The keywords of draft 7 alone are unnamed in draft 6.
      {R"({"readOnly": 0})", "", kOnly6},
      {R"({"readOnly": 0})", "type /properties/readOnly/type @/readOnly", kOnly7},
      {R"({"writeOnly": "no"})", "type /properties/writeOnly/type @/writeOnly", kOnly7},
      {R"({"$comment": 5})", "type /properties/$comment/type @/$comment", kOnly7},
      {R"({"contentMediaType": 5})",
       "type /properties/contentMediaType/type @/contentMediaType", kOnly7},
      {R"({"contentEncoding": []})", "type /properties/contentEncoding/type @/contentEncoding",
       kOnly7},
      {R"({"if": 5})", "type /type @/if", kOnly7},
      {R"({"then": {"type": "x"}})",
       "anyOf /properties/type/anyOf @/then/type {enum /definitions/simpleTypes/enum @/then/type "
       "| type /properties/type/anyOf/1/type @/then/type}",
       kOnly7},
      {R"({"else": null})", "type /type @/else", kOnly7},
      {R"({"if": 5, "then": 5, "else": 5, "$comment": 5, "contentEncoding": 5,
           "contentMediaType": 5, "readOnly": 5, "writeOnly": 5})",
       "", kOnly6},
      {R"({"items": {"if": 5}})", "", kOnly6},
  };
  for (const Case& c : cases) {
    // The parsed value is held in a variable because the failure described below may point into
    // it.
    json::Value schema = parse(c.schema);
    for (const Forms* forms : forms_for(c.drafts)) {
      BoxedError error = forms->check(schema);
      // A pass becomes the empty string, the same mark that the table uses, so one comparison
      // covers both passing and failing rows.
      std::string got = error ? describe(*error) : "";
      EXPECT_EQ(got, c.expected) << "draft " << forms->draft << ": " << c.schema;
      // Only agreement with check is tested here, since this form says nothing about which keyword
      // failed or where.
      EXPECT_EQ(forms->is_valid(schema, 0), got.empty())
          << "draft " << forms->draft << ": " << c.schema;
      // This list may be longer than one entry. For {"minItems": -1.5} the row names only the type
      // failure, though collect also reports the minimum one, so just the front is compared. The
      // test below compares whole lists.
      List all = collect(*forms, schema);
      // front() on an empty vector is undefined, so a passing schema takes the empty string
      // instead.
      EXPECT_EQ(all.empty() ? "" : all.front(), got)
          << "draft " << forms->draft << ": " << c.schema;
    }
  }
}

// Compares complete lists, so a missing, extra or reordered failure breaks a row. A failed anyOf
// counts as one entry with its branches nested inside: {"items": {"type": 5}} yields a single
// string, not one for each inner failure.
TEST(MetaDraft6And7Test, CollectFormAppendsEveryFailureInOrder) {
  struct CollectCase {
    const char* schema;
    // Holds the failures in the order they are appended. An empty list means that the schema
    // passes.
    List expected;
    Drafts drafts = kBoth;
  };
  // Order follows the bytes of the keys, not the order in the text: "$id", "$schema", "$ref" in
  // the source are reported as "$id", "$ref", "$schema". In "patternProperties" the names come
  // before the values. With {"a": 6, "a(": {}, "b)c": 7}, the two bad patterns give two format
  // failures of identical text, both at the map itself, and only then do "a" and "b)c" fail as
  // schemas.
  const CollectCase cases[] = {
      {R"(true)", {}},
      {R"(false)", {}},
      {R"({})", {}},
      {R"(5)", {"type /type @"}},
      {R"({"not": false, "contains": {}, "propertyNames": true, "additionalItems": {},
           "additionalProperties": false})",
       {}},
      {R"({"not": 5, "contains": 5, "propertyNames": 5, "additionalItems": 5,
           "additionalProperties": 5})",
       {"type /type @/additionalItems", "type /type @/additionalProperties",
        "type /type @/contains", "type /type @/not", "type /type @/propertyNames"}},
      {R"({"$id": 5, "$schema": "x", "$ref": "a b"})",
       {"type /properties/$id/type @/$id", "format /properties/$ref/format @/$ref",
        "format /properties/$schema/format @/$schema"}},
      {R"({"maxLength": 1.0})", {}},
      {R"({"maxLength": -1.5})",
       {"type /definitions/nonNegativeInteger/type @/maxLength",
        "minimum /definitions/nonNegativeInteger/minimum @/maxLength"}},
      {R"({"maxLength": -1})", {"minimum /definitions/nonNegativeInteger/minimum @/maxLength"}},
      {R"({"minLength": "x"})", {"type /definitions/nonNegativeInteger/type @/minLength"}},
      {R"({"exclusiveMaximum": true, "multipleOf": 0})",
       {"type /properties/exclusiveMaximum/type @/exclusiveMaximum",
        "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"}},
      {R"({"required": []})", {}},
      {R"({"required": ["a", "a", 1]})",
       {"uniqueItems /definitions/stringArray/uniqueItems @/required",
        "type /definitions/stringArray/items/type @/required/2"}},
      {R"({"dependencies": {"a": [], "b": 5, "c": ["x", "x"]}})",
       {"anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/b {type /type "
        "@/dependencies/b | type /definitions/stringArray/type @/dependencies/b}",
        "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/c {type /type "
        "@/dependencies/c | uniqueItems /definitions/stringArray/uniqueItems @/dependencies/c}"}},
      {R"({"items": true})", {}},
      {R"({"items": []})",
       {"anyOf /properties/items/anyOf @/items {type /type @/items | minItems "
        "/definitions/schemaArray/minItems @/items}"}},
      {R"({"items": {"type": 5}})",
       {"anyOf /properties/items/anyOf @/items {anyOf /properties/type/anyOf @/items/type {enum "
        "/definitions/simpleTypes/enum @/items/type | type /properties/type/anyOf/1/type "
        "@/items/type} | type /definitions/schemaArray/type @/items}"}},
      {R"({"allOf": []})", {"minItems /definitions/schemaArray/minItems @/allOf"}},
      {R"({"allOf": {}})", {"type /definitions/schemaArray/type @/allOf"}},
      {R"({"allOf": [{}, 5, {"not": 6}]})", {"type /type @/allOf/1", "type /type @/allOf/2/not"}},
      {R"({"type": "text"})",
       {"anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | type "
        "/properties/type/anyOf/1/type @/type}"}},
      {R"({"type": ["string", "string"]})",
       {"anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
        "uniqueItems /properties/type/anyOf/1/uniqueItems @/type}"}},
      {R"({"patternProperties": {"(": 5, "a": 6}})",
       {"format /properties/patternProperties/propertyNames/format @/patternProperties",
        "type /type @/patternProperties/(", "type /type @/patternProperties/a"}},
      {R"({"patternProperties": {"a": 6, "a(": {}, "b)c": 7}})",
       {"format /properties/patternProperties/propertyNames/format @/patternProperties",
        "format /properties/patternProperties/propertyNames/format @/patternProperties",
        "type /type @/patternProperties/a", "type /type @/patternProperties/b)c"}},
      {R"({"definitions": {"a": 5, "b": {}, "c": {"type": 5}}})",
       {"type /type @/definitions/a",
        "anyOf /properties/type/anyOf @/definitions/c/type {enum /definitions/simpleTypes/enum "
        "@/definitions/c/type | type /properties/type/anyOf/1/type @/definitions/c/type}"}},
      {R"({"type": 5, "$id": 5})",
       {"type /properties/$id/type @/$id",
        "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | type "
        "/properties/type/anyOf/1/type @/type}"}},
      {R"({"$schema": 5, "$id": 5, "maximum": "x", "minimum": "y"})",
       {"type /properties/$id/type @/$id", "type /properties/$schema/type @/$schema",
        "type /properties/maximum/type @/maximum", "type /properties/minimum/type @/minimum"}},
      {R"({"maxItems": -1, "items": 5})",
       {"anyOf /properties/items/anyOf @/items {type /type @/items | type "
        "/definitions/schemaArray/type @/items}",
        "minimum /definitions/nonNegativeInteger/minimum @/maxItems"}},
      {R"({"enum": [], "const": 3, "default": 4, "nullable": 5})", {}},
      {R"({"enum": "x", "examples": 1})",
       {"type /properties/enum/type @/enum", "type /properties/examples/type @/examples"}},
      {R"({"if": 5, "readOnly": 0, "then": 5, "writeOnly": 1, "$comment": 2})",
       {"type /properties/$comment/type @/$comment", "type /type @/if",
        "type /properties/readOnly/type @/readOnly", "type /type @/then",
        "type /properties/writeOnly/type @/writeOnly"},
       kOnly7},
      {R"({"if": 5, "readOnly": 0, "then": 5, "writeOnly": 1, "$comment": 2})", {}, kOnly6},
  };
  for (const CollectCase& c : cases) {
    json::Value schema = parse(c.schema);
    for (const Forms* forms : forms_for(c.drafts)) {
      // Vector equality checks length, order and text at once, and a mismatch prints both lists.
      EXPECT_EQ(collect(*forms, schema), c.expected) << "draft " << forms->draft << ": "
                                                     << c.schema;
    }
  }
}

// Calls the per-keyword functions directly, without a surrounding schema. Most of them answer true
// for an invalid value, the reverse of is_valid, so the expectations read the other way round from
// the tests above.
TEST(MetaDraft6And7Test, MemberTests) {
  // Keeps one answer per draft in the same row, so a keyword that only draft 7 has shows its
  // difference side by side.
  struct MemberCase {
    const char* key;
    const char* value;
    bool invalid6;
    bool invalid7;
  };
  // Rows where both answers are false cover two situations: a value that meets its constraint,
  // such as "items": false, and a key that constrains nothing, such as "const" or the wrongly
  // cased "Type". Matching a key is case-sensitive.
  const MemberCase cases[] = {
      {"type", R"("string")", false, false},  {"type", R"(["a"])", true, true},
      {"items", R"([])", true, true},         {"items", R"(false)", false, false},
      {"if", R"(5)", false, true},            {"readOnly", R"(1)", false, true},
      {"const", R"(5)", false, false},        {"default", R"(null)", false, false},
      {"Type", R"(5)", false, false},         {"$ref", R"("a b")", true, true},
      {"patternProperties", R"({"(": {}})", true, true},
      {"dependencies", R"({"a": ["b", "b"]})", true, true},
  };
  for (const MemberCase& c : cases) {
    // The value stands alone here. It is what would follow the key in a schema, not a schema that
    // contains the key.
    json::Value value = parse(c.value);
    EXPECT_EQ(meta_draft6_member_is_invalid(c.key, value), c.invalid6) << c.key << c.value;
    EXPECT_EQ(meta_draft7_member_is_invalid(c.key, value), c.invalid7) << c.key << c.value;
  }
  // Looks at names only. The values 1 and 2 are not schemas, yet the next line passes with the
  // same values because "a" and "^b$" both compile as patterns. Here "[" does not, and that alone
  // makes the map invalid.
  EXPECT_TRUE(meta_draft6_pattern_property_names_is_invalid(parse(R"({"a": 1, "[": 2})")));
  EXPECT_FALSE(meta_draft6_pattern_property_names_is_invalid(parse(R"({"a": 1, "^b$": 2})")));
  // One bad value is enough: "a" is a schema, but "b": 1 is neither an object nor a boolean.
  EXPECT_TRUE(meta_draft7_schema_map_is_invalid(parse(R"({"a": {}, "b": 1})"), 1));
  // Each value has to fit one of two branches. The empty array is a list of names with nothing in
  // it, and true is a schema, so both fit.
  EXPECT_FALSE(meta_draft7_dependencies_is_invalid(parse(R"({"a": [], "b": true})"), 1));
  // [1] fits neither branch: an array is not a schema, and its item is not a string.
  EXPECT_TRUE(meta_draft6_dependencies_is_invalid(parse(R"({"a": [1]})"), 1));
  // Tests branch 1 of the anyOf under "type", counted from 0, which is the array of type names.
  // Branch 0, a single name, plays no part here. This function answers true for valid, unlike its
  // neighbours above.
  EXPECT_TRUE(meta_draft6_type_any_of1_is_valid(parse(R"(["null", "object"])")));
  // An empty array breaks the branch's minItems, so naming no type at all is refused.
  EXPECT_FALSE(meta_draft6_type_any_of1_is_valid(parse(R"([])")));
}

// Looks at what a failure carries besides its text: the expected value or format name, the
// instance, and whether the failure owns that instance or borrows it from the schema.
TEST(MetaDraft6And7Test, FailurePayloads) {
  // This value has to outlive root_type, whose instance points into it.
  json::Value number = parse(R"({"not": 5})");
  BoxedError root_type = meta_draft7_check(number);
  // The lines below dereference the box, so the test must stop here when it is empty.
  ASSERT_TRUE(root_type);
  const TypeExpectation& expected = root_type->kind().expected_type();
  // A schema may be a boolean or an object, so the expectation is a set of two types and not a
  // single one.
  EXPECT_FALSE(expected.single);
  EXPECT_EQ(expected.set.bits(), (JsonType::Boolean | JsonType::Object).bits());
  // Comparing ids shows that the instance is the same node in the document, which an equal copy
  // would not satisfy.
  EXPECT_EQ(root_type->instance().id(), number.find("not")->id());  // borrowed
  EXPECT_FALSE(root_type->owns_instance());

  // The name of a "patternProperties" member is made a string that the failure owns.
  json::Value names = parse(R"({"patternProperties": {"((": {}}})");
  // In both drafts the failing instance is the key "((" and not a value in the tree, so there is
  // no node to borrow.
  for (const Forms* forms : {&kDraft6, &kDraft7}) {
    BoxedError format = forms->check(names);
    ASSERT_TRUE(format);
    // For a format failure the text is the name of the format, not the string that broke it.
    EXPECT_EQ(format->kind().text(), "regex");
    EXPECT_TRUE(format->owns_instance());
    ASSERT_TRUE(format->instance().is_string());
    EXPECT_EQ(format->instance().as_string(), "((");
    // The path ends at the map and adds no "/((" segment, because what failed is a property name
    // and not the value stored under it.
    EXPECT_EQ(format->instance_path().text(), "/patternProperties");
  }

  json::Value counts = parse(R"({"minLength": -3})");
  BoxedError minimum = meta_draft6_check(counts);
  ASSERT_TRUE(minimum);
  // The payload is the limit from the meta-schema, 0, and not the offending -3.
  EXPECT_EQ(minimum->kind().value().number_text(), "0");

  json::Value uri = parse(R"({"$schema": "no-scheme"})");
  BoxedError format = meta_draft6_check(uri);
  ASSERT_TRUE(format);
  // "$schema" has to be a full URI, so a string without a scheme fails. "$id" accepts relative
  // references, which is why the case further down needs a space to fail and reports a different
  // format name.
  EXPECT_EQ(format->kind().text(), "uri");
  json::Value reference = parse(R"({"$id": "a b"})");
  format = meta_draft7_check(reference);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->kind().text(), "uri-reference");

  // The enum failure of a type name carries the seven names, and anyOf branch failures own
  // their instances.
  json::Value type = parse(R"({"type": "any"})");
  BoxedError any_of = meta_draft6_check(type);
  ASSERT_TRUE(any_of);
  // The outer anyOf failure borrows "any" from the document, while the failure inside its branch,
  // tested at the end, owns its copy.
  EXPECT_FALSE(any_of->owns_instance());
  // The first index picks the anyOf branch and the second the failure within it, so this is the
  // enum failure of branch 0. The reference points into any_of, which must stay alive while it is
  // used.
  const ValidationError& enum_failure = *any_of->kind().context()[0][0];
  std::string options;
  write_compact_json(enum_failure.kind().value(), options);
  // The comparison fixes the order of the names as well as their number.
  EXPECT_EQ(options, R"(["array","boolean","integer","null","number","object","string"])");
  EXPECT_TRUE(enum_failure.owns_instance());
}

// Watches the remembered URI answers directly. In meta_uri_cache the first flag picks the draft,
// true for draft 7. The second picks the format: false for full URIs, as in "$schema", and true
// for references, as in "$id" and "$ref".
TEST(MetaDraft6And7Test, EachEntryStartsWithoutUriAnswers) {
  // Three different strings: one is tested as a full URI and two as references, which gives the
  // counts 1 and 2 below. The schema must pass, because a check that stopped at a failure might
  // not reach all three.
  json::Value schema = parse(R"({"$schema": "http://a/", "$id": "b", "$ref": "c"})");
  json::Value empty = parse(R"({})");
  // Answers from an earlier check stay until the next entry call of the same draft.
  EXPECT_FALSE(meta_draft6_check(schema));
  EXPECT_EQ(meta_uri_cache(false, false).size(), 1u);
  EXPECT_EQ(meta_uri_cache(false, true).size(), 2u);
  // Running draft 7 next fills its own pair of caches, so that the later lines can tell the two
  // drafts apart.
  EXPECT_FALSE(meta_draft7_check(schema));
  EXPECT_EQ(meta_uri_cache(true, false).size(), 1u);
  EXPECT_EQ(meta_uri_cache(true, true).size(), 2u);
  // Each draft's entry empties its own answers only.
  EXPECT_FALSE(meta_draft6_check(empty));
  EXPECT_EQ(meta_uri_cache(false, false).size(), 0u);
  EXPECT_EQ(meta_uri_cache(false, true).size(), 0u);
  // Still 2 after the draft 6 entry ran, which shows that the drafts do not share answers.
  EXPECT_EQ(meta_uri_cache(true, true).size(), 2u);
  EXPECT_FALSE(meta_draft7_check(empty));
  EXPECT_EQ(meta_uri_cache(true, false).size(), 0u);
  EXPECT_EQ(meta_uri_cache(true, true).size(), 0u);
  // Repeating a check gives the same failure.
  json::Value bad = parse(R"({"$id": "a b", "$ref": "a b"})");
  // The second pass runs after the first has already judged the same string. An answer carried
  // over wrongly could change the result or move the failure from "$id" to "$ref".
  for (int i = 0; i < 2; ++i) {
    BoxedError error = meta_draft7_check(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), "format /properties/$id/format @/$id");
  }
}

// Pins the positions of the two drafts in the table: index 1 is draft 6 and index 2 is draft 7.
// Reordering the table would send schemas to another draft's check without a compile error.
TEST(MetaDraft6And7Test, EntryTable) {
  EXPECT_EQ(meta_check_by_draft[1], &meta_draft6_check);
  EXPECT_EQ(meta_check_by_draft[2], &meta_draft7_check);
}

TEST(MetaDraft6And7Test, NestingIsBounded) {
  std::string bound_path;
  // The loop includes the limit itself, so the path has one segment more than the limit. A limit
  // of 2 would give /not/not/not, the place where the first level beyond the bound sits.
  for (std::size_t i = 0; i <= kMetaCheckDepthLimit; ++i) bound_path += "/not";
  for (const Forms* forms : {&kDraft6, &kDraft7}) {
    // Nesting up to the bound passes; one level more fails at that level.
    EXPECT_FALSE(forms->check(nested("not", kMetaCheckDepthLimit, false)))
        << forms->draft;
    EXPECT_TRUE(forms->is_valid(nested("items", 60, true), 0)) << forms->draft;
    // The schema is a temporary that ends with this statement. The lines below therefore read only
    // the code and the paths, never the instance, which a failure may borrow.
    BoxedError error = forms->check(nested("not", kMetaCheckDepthLimit + 1, false));
    ASSERT_TRUE(error);
    // Going past the bound is reported as a FalseSchema failure with an empty meta-schema
    // location. The instance path is what tells how deep the walk got.
    EXPECT_EQ(error->kind().code(), ValidationErrorKind::Code::FalseSchema);
    EXPECT_EQ(error->schema_path().text(), "");
    EXPECT_EQ(error->instance_path().text(), bound_path);

    // Values built in memory 100,000 levels deep fail at the bound instead of exhausting the
    // stack, and the entry reports what the root check reports; under keywords that the
    // meta-schema does not read as schemas the value passes, however deep.
    InstancePath top;
    // The first six keys hold schemas in some shape: directly, in an array, in a map or as one
    // branch of an anyOf. The last two are the contrast, whose values are not walked as schemas.
    for (const char* key : {"not", "items", "additionalProperties", "allOf", "properties",
                            "dependencies", "default", "x-extension"}) {
      // "allOf" gets the array form because its value has to be an array of schemas. The
      // string_view makes this compare characters; two char pointers would compare addresses.
      json::Value deep = nested(key, 100000, std::string_view(key) == "allOf");
      BoxedError failure = forms->check(deep);
      // The root check is not part of Forms, so it is chosen by draft number.
      BoxedError root_failure = forms->draft == 6 ? meta_draft6_root_validate(deep, top)
                                                  : meta_draft7_root_validate(deep, top);
      const bool read = key != std::string_view("default") && key != std::string_view("x-extension");
      // Fatal, because the lines further down dereference the failure whenever the key is one that
      // is read.
      ASSERT_EQ(static_cast<bool>(failure), read) << forms->draft << " " << key;
      ASSERT_EQ(static_cast<bool>(root_failure), read) << forms->draft << " " << key;
      // For the two unread keys both boxes are empty, so there is nothing to describe or compare.
      if (!read) continue;
      EXPECT_EQ(describe(*failure), describe(*root_failure)) << forms->draft << " " << key;
      // Subschemas under "items" and "dependencies" are one branch of an anyOf, so a failure at
      // the bound is wrapped on its way up and the outermost code is AnyOf. Under the other four
      // keys it comes out unchanged as FalseSchema.
      const bool any_of = key == std::string_view("items") || key == std::string_view("dependencies");
      EXPECT_EQ(failure->kind().code(), any_of ? ValidationErrorKind::Code::AnyOf
                                               : ValidationErrorKind::Code::FalseSchema)
          << key;
    }
    BoxedError deep_not = forms->check(nested("not", 100000, false));
    ASSERT_TRUE(deep_not);
    // The path equals the one found for a single level too many, so the walk stops at the bound
    // however much lies beneath it.
    EXPECT_EQ(deep_not->instance_path().text(), bound_path);

    // The forms below the entry keep their own bound on subschema nesting (a value this deep
    // does not reach them through the entry).
    for (const char* key : {"not", "items", "additionalProperties", "allOf", "contains"}) {
      json::Value deep = nested(key, 1000, std::string_view(key) == "allOf");
      // These calls skip the entry, so the result depends on the bound that the recursive forms
      // apply themselves. Running out of depth has to count as invalid, not as a pass.
      EXPECT_FALSE(forms->is_valid(deep, 0)) << forms->draft << " " << key;
      InstancePath root;
      ErrorList all;
      forms->collect(deep, root, all, 0);
      // Only the presence of a failure matters here, not its text or number.
      EXPECT_FALSE(all.empty()) << forms->draft << " " << key;
    }
    json::Value deep_items = nested("items", 1000, false);
    InstancePath root;
    // The validating form below the entry gets the same test with "items", where the failure comes
    // back through the anyOf.
    BoxedError inner = forms->draft == 6 ? meta_draft6_root_validate(deep_items, root)
                                         : meta_draft7_root_validate(deep_items, root);
    EXPECT_TRUE(inner);
  }
}

// A deep value under a keyword that the meta-schema reads only as an annotation passes the
// entries as it passes their root checks, for every draft alike.
TEST(MetaDraft6And7Test, DeepAnnotationValuesPassLikeTheRootCheck) {
  json::Builder b;
  json::ValueRef deep = b.array({b.number(1)});
  // Starts at 1 because the line above already made one array, so the number ends up inside 200
  // nested arrays.
  for (int i = 1; i < 200; ++i) deep = b.array({deep});
  for (const char* key : {"default", "examples", "const", "x-example"}) {
    // The deep value is built once and placed under each key in turn. "type" is added so that the
    // schema also holds a keyword that is really tested, with a value that passes in each draft
    // used here.
    const json::Value schema = b.finish(b.object({{key, deep}, {"type", b.string("array")}}));
    InstancePath root;
    EXPECT_FALSE(meta_draft6_root_validate(schema, root)) << key;
    EXPECT_FALSE(meta_draft7_root_validate(schema, root)) << key;
    EXPECT_FALSE(meta_draft6_check(schema)) << key;
    EXPECT_FALSE(meta_draft7_check(schema)) << key;
    EXPECT_FALSE(meta_draft2020_check(schema)) << key;
    EXPECT_FALSE(meta_draft4_check(schema)) << key;
  }
}

// Checks every top-level schema under `dir` with `forms` and prints the tally.
void expect_suite_schemas_pass(const Forms& forms, const fs::path& dir) {
  // GTEST_SKIP returns from this helper only, not from the test that called it. That is enough as
  // long as the call is the last thing the test does.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "JSON-Schema-Test-Suite not found at " << dir;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t files =
      for_each_suite_schema(dir, true, [&](json::ValueRef schema, const std::string& where) {
        // The failure is described before the callback returns, while the schema it may point into
        // is still available.
        BoxedError error = forms.check(schema);
        if (!error) {
          ++passed;
          return;
        }
        ++failed;
        // Not fatal, so one run lists each refused schema with its place instead of stopping at
        // the first.
        ADD_FAILURE() << where << ": " << describe(*error);
      });
  std::printf("meta-check draft%d: %zu passed, %zu failed\n", forms.draft, passed, failed);
  // Without these two checks, a folder that yields no files or no schemas would pass with nothing
  // tested.
  EXPECT_GT(files, 0u);
  EXPECT_GT(passed, 0u);
}

// A refusal here means that the check is too strict, since the suite's schemas are meant to be
// usable ones.
TEST(MetaDraft6And7Test, Draft6SuiteSchemasPass) {
  expect_suite_schemas_pass(kDraft6,
                            testing::shared_dir() / "jsonschema-test-suite" / "tests" / "draft6");
}

TEST(MetaDraft6And7Test, Draft7SuiteSchemasPass) {
  expect_suite_schemas_pass(kDraft7,
                            testing::shared_dir() / "jsonschema-test-suite" / "tests" / "draft7");
}

// Each meta-schema describes itself, so the document of a draft has to pass the check for that
// same draft.
TEST(MetaDraft6And7Test, PublishedMetaSchemasPass) {
  fs::path dir = testing::shared_dir() / "json-schema-metaschemas";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "published meta-schemas not found at " << dir;
  for (const Forms* forms : {&kDraft6, &kDraft7}) {
    // The folder name comes from the draft number, giving for example draft6/schema.json.
    fs::path file = dir / ("draft" + std::to_string(forms->draft)) / "schema.json";
    std::string text;
    // Fatal, because parsing an empty text would hide that the file could not be read.
    ASSERT_TRUE(testing::read_file(file, text)) << file;
    json::Value schema = parse(text);
    BoxedError error = forms->check(schema);
    // describe needs a failure to look at, so the message falls back to an empty string when there
    // is none.
    EXPECT_FALSE(error) << file << ": " << (error ? describe(*error) : "");
    EXPECT_TRUE(forms->is_valid(schema, 0)) << file;
  }
}

// The keywords that the checks test are those that the published documents constrain: null
// violates every non-trivial property subschema of both documents, and no trivial one. The carried
// draft 7 document also constrains "writeOnly" (as the standard's site serves it), which the
// published draft 7 copy lacks.
TEST(MetaDraft6And7Test, KeywordsMirrorThePublishedDocuments) {
  fs::path dir = testing::shared_dir() / "json-schema-metaschemas";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "published meta-schemas not found at " << dir;
  json::Value null_value = parse("null");
  // Both documents are loaded before any comparison, because the loops below test each draft's
  // check against the names of both.
  json::Value documents[2];
  for (int i = 0; i < 2; ++i) {
    fs::path file = dir / (i == 0 ? "draft6" : "draft7") / "schema.json";
    std::string text;
    ASSERT_TRUE(testing::read_file(file, text)) << file;
    documents[i] = parse(text);
  }
  bool (*const member_is_invalid[2])(std::string_view, json::ValueRef, std::size_t) = {
      &meta_draft6_member_is_invalid, &meta_draft7_member_is_invalid};
  for (int i = 0; i < 2; ++i) {
    // Crossing the drafts covers names the other one lacks. With draft 6's check and draft 7's
    // document, "if" is not named in draft 6, so null must pass there; with draft 7's own check
    // the same null must fail.
    for (int j = 0; j < 2; ++j) {
      // Draft i's check against the names of document j.
      for (auto property : documents[j].find("properties")->members()) {
        json::ValueRef subschema = property.value();
        // A boolean or an empty object is taken to constrain nothing, so null is expected to pass
        // under such a name.
        bool trivial = subschema.is_bool() || (subschema.is_object() && subschema.empty());
        bool named = static_cast<bool>(documents[i].find("properties")->find(property.key()));
        // The name must exist in draft i's own document and carry a constraint, which is read from
        // document j. A name that both drafts share must therefore be constrained in both or in
        // neither. The 0 is written out because a call through a pointer cannot leave it off, as
        // the calls in MemberTests do.
        EXPECT_EQ(member_is_invalid[i](property.key(), null_value, 0), named && !trivial)
            << "draft " << (i == 0 ? 6 : 7) << ": " << property.key();
      }
    }
  }
  // The loop takes its names from the documents and so never tries "writeOnly"; the two lines
  // below test it by hand. This line fails once a copy that has the name is put in place, and the
  // loop then covers it.
  EXPECT_FALSE(documents[1].find("properties")->contains("writeOnly"));
  EXPECT_TRUE(meta_draft7_member_is_invalid("writeOnly", null_value));
  EXPECT_FALSE(meta_draft6_member_is_invalid("writeOnly", null_value));
}

}  // namespace
}  // namespace quorvela::tessaly
