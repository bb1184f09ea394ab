// The draft 4 meta-schema check: which schemas it refuses, and the failure it reports (kind,
// meta-schema location, instance path), in validate and in collect form; the "regex" format cache
// and the type-name list; the bound on nesting; and the schemas of the official test suite, which
// are all valid draft 4 schemas.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "meta_check_util.h"
#include "support/shared_data.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft4.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/meta_checks/formats.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;

// Parses the text, runs the entry check and flattens its failure into one line: kind, meta-schema
// location, then the instance path after "@". An anyOf failure adds its branches in braces, with "
// | " between branches and ", " between failures of the same branch. The failure can borrow its
// instance from schema, so it is described while schema is still alive.
std::string check(std::string_view text) {
  json::Value schema = parse(text);
  BoxedError error = meta_draft4_check(schema);
  return error ? describe(*error) : "";
}

// Same text form as check(), but the root collect function appends to a list instead of stopping,
// so the result holds one string per failure in the order found. The empty root path is what makes
// instance paths start at the schema itself, and the list is described before schema, which its
// failures may point into, goes away.
std::vector<std::string> collect(std::string_view text) {
  json::Value schema = parse(text);
  InstancePath root;
  ErrorList out;
  meta_draft4_root_collect(schema, root, out);
  return describe_all(out);
}

// One row of a table test: a schema as JSON text and the exact string check() must give for it.
// Comparing the whole string pins kind, location and path at once, so a change to any of the
// three, or to the order of checks, shows up as a mismatch.
struct Case {
  const char* schema;
  const char* expected;  // describe() of the first failure; empty when the schema passes
};

// Pins which failure wins when a schema has several. The missing bounds come first, so a bad
// "$schema" next to a lone "exclusiveMaximum" still reports the required failure. After that
// members go in key order, not in text order: "title" written before "$schema" reports "$schema",
// and under "properties" a faulty "a" is reported although "b" stands before it.
TEST(MetaDraft4Test, FirstFailureOfTheEntry) {
  // Numbers are judged by how they are written and by exact value. For a count, 1.0 fails as a
  // type while 1e2 passes, and integers of thirty digits are still compared with 0 correctly. For
  // multipleOf, 1e-400 must pass although a double would round it to zero. Instance paths are JSON
  // Pointers, so the property "a/b~c" appears as a~1b~0c. A "(" is refused as the value of
  // "pattern" but accepted as a key of "patternProperties".
  const Case cases[] = {
      // The whole schema.
      {R"({})", ""},
      {R"("x")", "type /type @"},
      {R"(5)", "type /type @"},
      {R"([])", "type /type @"},
      {R"(true)", "type /type @"},
      {R"(null)", "type /type @"},
      // The bound flags need their bounds, before any member is looked at.
      {R"({"$schema": 5, "exclusiveMaximum": true})", "required /dependencies/exclusiveMaximum @"},
      {R"({"exclusiveMaximum": false})", "required /dependencies/exclusiveMaximum @"},
      {R"({"exclusiveMaximum": true, "exclusiveMinimum": true})",
       "required /dependencies/exclusiveMaximum @"},
      {R"({"exclusiveMinimum": true})", "required /dependencies/exclusiveMinimum @"},
      {R"({"exclusiveMaximum": 5, "maximum": 1})",
       "type /properties/exclusiveMaximum/type @/exclusiveMaximum"},
      {R"({"exclusiveMinimum": true, "minimum": 1})", ""},
      // Counts: draft 4 integers, at least 0.
      {R"({"maxLength": 1.0})", "type /definitions/positiveInteger/type @/maxLength"},
      {R"({"maxLength": 1e2})", ""},
      {R"({"maxLength": 1e-2})", "type /definitions/positiveInteger/type @/maxLength"},
      {R"({"maxLength": -0})", ""},
      {R"({"maxLength": -1})", "minimum /definitions/positiveInteger/minimum @/maxLength"},
      {R"({"maxLength": 123456789012345678901234567890})", ""},
      {R"({"maxLength": "3"})", "type /definitions/positiveInteger/type @/maxLength"},
      {R"({"minLength": -1})", "minimum /definitions/positiveInteger/minimum @/minLength"},
      {R"({"minItems": 1.5})", "type /definitions/positiveInteger/type @/minItems"},
      {R"({"maxProperties": -123456789012345678901234567890})",
       "minimum /definitions/positiveInteger/minimum @/maxProperties"},
      // multipleOf.
      {R"({"multipleOf": 0})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": -1})",
       "exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"},
      {R"({"multipleOf": 0.5})", ""},
      {R"({"multipleOf": 1e-400})", ""},
      {R"({"multipleOf": "2"})", "type /properties/multipleOf/type @/multipleOf"},
      // required.
      {R"({"required": []})", "minItems /definitions/stringArray/minItems @/required"},
      {R"({"required": [1, 1]})", "uniqueItems /definitions/stringArray/uniqueItems @/required"},
      {R"({"required": ["a", 1]})", "type /definitions/stringArray/items/type @/required/1"},
      {R"({"required": "a"})", "type /definitions/stringArray/type @/required"},
      // enum only has to be an array.
      {R"({"enum": []})", ""},
      {R"({"enum": [1, 1]})", ""},
      {R"({"enum": {}})", "type /properties/enum/type @/enum"},
      // Subschema positions.
      {R"({"items": true})", "anyOf /properties/items/anyOf @/items {type /type @/items | "
                             "type /definitions/schemaArray/type @/items}"},
      {R"({"items": [{}, {"type": "string"}]})", ""},
      {R"({"additionalProperties": false, "additionalItems": true})", ""},
      {R"({"additionalProperties": {"type": "string"}})", ""},
      {R"({"dependencies": {"a": ["b"], "c": {"required": ["d"]}}})", ""},
      {R"({"dependencies": {"a": "x"}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | type /definitions/stringArray/type @/dependencies/a}"},
      {R"({"dependencies": {"a": true}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | type /definitions/stringArray/type @/dependencies/a}"},
      {R"({"dependencies": 5})", "type /properties/dependencies/type @/dependencies"},
      {R"({"properties": {"a": true}})", "type /type @/properties/a"},
      {R"({"properties": {"b": {"maxLength": -1}, "a": {"minimum": "x"}}})",
       "type /properties/minimum/type @/properties/a/minimum"},
      {R"({"properties": {"a": {"maxLength": -1}}})",
       "minimum /definitions/positiveInteger/minimum @/properties/a/maxLength"},
      {R"({"properties": {"a/b~c": {"title": 5}}})",
       "type /properties/title/type @/properties/a~1b~0c/title"},
      {R"({"properties": []})", "type /properties/properties/type @/properties"},
      {R"({"definitions": {"a": 5}})", "type /type @/definitions/a"},
      {R"({"definitions": 5})", "type /properties/definitions/type @/definitions"},
      {R"({"patternProperties": {"(": {}}})", ""},
      {R"({"patternProperties": {"a": {"type": "b"}}})",
       "anyOf /properties/type/anyOf @/patternProperties/a/type {enum "
       "/definitions/simpleTypes/enum @/patternProperties/a/type | type "
       "/properties/type/anyOf/1/type @/patternProperties/a/type}"},
      {R"({"not": {}})", ""},
      {R"({"not": []})", "type /type @/not"},
      {R"({"allOf": []})", "minItems /definitions/schemaArray/minItems @/allOf"},
      {R"({"anyOf": {}})", "type /definitions/schemaArray/type @/anyOf"},
      {R"({"oneOf": [{}, 5]})", "type /type @/oneOf/1"},
      // pattern: the regex format is asserted.
      {R"({"pattern": "("})", "format /properties/pattern/format @/pattern"},
      {R"({"pattern": "[a"})", "format /properties/pattern/format @/pattern"},
      {R"({"pattern": "^(a)\\1(?=b)$"})", ""},
      {R"({"pattern": 5})", "type /properties/pattern/type @/pattern"},
      // Plain types.
      {R"({"format": 5})", "type /properties/format/type @/format"},
      {R"({"id": 5})", "type /properties/id/type @/id"},
      {R"({"description": 5})", "type /properties/description/type @/description"},
      {R"({"uniqueItems": "x"})", "type /properties/uniqueItems/type @/uniqueItems"},
      {R"({"maximum": "1"})", "type /properties/maximum/type @/maximum"},
      {R"({"minimum": true})", "type /properties/minimum/type @/minimum"},
      {R"({"title": 1, "$schema": 2})", "type /properties/$schema/type @/$schema"},
      // type.
      {R"({"type": ["string", "null"]})", ""},
      {R"({"type": "Integer"})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "type /properties/type/anyOf/1/type @/type}"},
      // Only the first failure in key order.
      {R"({"type": "foo", "maxLength": -1})",
       "minimum /definitions/positiveInteger/minimum @/maxLength"},
      // Keys the document does not name, and annotations, are never looked at.
      {R"({"$ref": 5, "nullable": "x", "x-foo": [], "example": {"type": 5}})", ""},
      {R"({"$ref": "#/definitions/a", "title": 1})", "type /properties/title/type @/title"},
      {R"({"default": {"type": 5}})", ""},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // schema text tells which row failed, since the rows carry no names.
  for (const Case& c : cases) EXPECT_EQ(check(c.schema), c.expected) << c.schema;
}

// The entry stops at its first failure, but once that failure is an anyOf, each branch has been
// run to its end and lists everything it found. A count of -1.5 on its own gives just the type
// failure from check(), while the same count inside "items" gives both type and minimum in the
// first branch.
TEST(MetaDraft4Test, BranchListsOfAnyOfFailures) {
  // Worked case: for a type of [5, "x", 5] the first branch has one enum failure for the whole
  // array. The second branch sees two equal items, so it reports uniqueItems first and then an
  // enum failure for each of the items 0, 1 and 2. In the "dependencies" row with "a" and "b", the
  // outer check still ends at "a", so "b" does not appear.
  const Case cases[] = {
      {R"({"type": "text"})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": 5})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "type /properties/type/anyOf/1/type @/type}"},
      {R"({"type": []})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "minItems /properties/type/anyOf/1/minItems @/type}"},
      {R"({"type": ["string", "string"]})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "uniqueItems /properties/type/anyOf/1/uniqueItems @/type}"},
      {R"({"type": ["string", 5]})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "enum /definitions/simpleTypes/enum @/type/1}"},
      {R"({"type": [5, "x", 5]})",
       "anyOf /properties/type/anyOf @/type {enum /definitions/simpleTypes/enum @/type | "
       "uniqueItems /properties/type/anyOf/1/uniqueItems @/type, enum "
       "/definitions/simpleTypes/enum @/type/0, enum /definitions/simpleTypes/enum @/type/1, enum "
       "/definitions/simpleTypes/enum @/type/2}"},
      {R"({"additionalItems": "x"})",
       "anyOf /properties/additionalItems/anyOf @/additionalItems {type "
       "/properties/additionalItems/anyOf/0/type @/additionalItems | type /type "
       "@/additionalItems}"},
      {R"({"additionalProperties": 5})",
       "anyOf /properties/additionalProperties/anyOf @/additionalProperties {type "
       "/properties/additionalProperties/anyOf/0/type @/additionalProperties | type /type "
       "@/additionalProperties}"},
      {R"({"items": []})",
       "anyOf /properties/items/anyOf @/items {type /type @/items | minItems "
       "/definitions/schemaArray/minItems @/items}"},
      {R"({"items": [{"type": "foo"}]})",
       "anyOf /properties/items/anyOf @/items {type /type @/items | anyOf /properties/type/anyOf "
       "@/items/0/type {enum /definitions/simpleTypes/enum @/items/0/type | type "
       "/properties/type/anyOf/1/type @/items/0/type}}"},
      {R"({"items": {"maxLength": -1.5, "title": 3}})",
       "anyOf /properties/items/anyOf @/items {type /definitions/positiveInteger/type "
       "@/items/maxLength, minimum /definitions/positiveInteger/minimum @/items/maxLength, type "
       "/properties/title/type @/items/title | type /definitions/schemaArray/type @/items}"},
      {R"({"dependencies": {"a": [], "b": ["x"]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | minItems /definitions/stringArray/minItems @/dependencies/a}"},
      {R"({"dependencies": {"a": ["b", "b", 1]}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
       "@/dependencies/a | uniqueItems /definitions/stringArray/uniqueItems @/dependencies/a, type "
       "/definitions/stringArray/items/type @/dependencies/a/2}"},
      {R"({"dependencies": {"a": {"exclusiveMinimum": 1}}})",
       "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {required "
       "/dependencies/exclusiveMinimum @/dependencies/a, type /properties/exclusiveMinimum/type "
       "@/dependencies/a/exclusiveMinimum | type /definitions/stringArray/type @/dependencies/a}"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.schema), c.expected) << c.schema;
}

// The collecting form must keep the order of the entry: missing bounds for both flags first, then
// the members by key. With "exclusiveMaximum": 1 and "exclusiveMinimum": 2 that makes four
// failures, the two required ones ahead of the two type ones. Its first element has to be what
// check() reports for the same schema.
TEST(MetaDraft4Test, CollectFormAppendsEveryFailureInOrder) {
  using List = std::vector<std::string>;
  // Differs from Case in holding a list, where an empty list means that the schema passes.
  struct CollectCase {
    const char* schema;
    List expected;
  };
  // A failed keyword does not always silence the next one on the same value. The count -1.5 is
  // both a non-integer and below 0, so it yields type and minimum, but "3" yields type alone
  // because minimum applies only to numbers. Likewise ["a", "a", 1] yields uniqueItems for the
  // array and a type failure for item 2.
  const CollectCase cases[] = {
      {R"({})", {}},
      {R"(true)", {"type /type @"}},
      {R"(false)", {"type /type @"}},
      {R"({"exclusiveMaximum": true})", {"required /dependencies/exclusiveMaximum @"}},
      {R"({"exclusiveMaximum": 1})",
       {"required /dependencies/exclusiveMaximum @",
        "type /properties/exclusiveMaximum/type @/exclusiveMaximum"}},
      {R"({"exclusiveMaximum": 1, "exclusiveMinimum": 2})",
       {"required /dependencies/exclusiveMaximum @", "required /dependencies/exclusiveMinimum @",
        "type /properties/exclusiveMaximum/type @/exclusiveMaximum",
        "type /properties/exclusiveMinimum/type @/exclusiveMinimum"}},
      {R"({"maxLength": 1.0})", {"type /definitions/positiveInteger/type @/maxLength"}},
      {R"({"maxLength": -1.5})",
       {"type /definitions/positiveInteger/type @/maxLength",
        "minimum /definitions/positiveInteger/minimum @/maxLength"}},
      {R"({"maxLength": -1})", {"minimum /definitions/positiveInteger/minimum @/maxLength"}},
      {R"({"minLength": "3"})", {"type /definitions/positiveInteger/type @/minLength"}},
      {R"({"multipleOf": 0})",
       {"exclusiveMinimum /properties/multipleOf/exclusiveMinimum @/multipleOf"}},
      {R"({"multipleOf": 0.5})", {}},
      {R"({"required": []})", {"minItems /definitions/stringArray/minItems @/required"}},
      {R"({"required": ["a", "a", 1]})",
       {"uniqueItems /definitions/stringArray/uniqueItems @/required",
        "type /definitions/stringArray/items/type @/required/2"}},
      {R"({"additionalItems": false, "additionalProperties": true})", {}},
      {R"({"not": true})", {"type /type @/not"}},
      {R"({"allOf": [{}, 1, {"not": 2}]})", {"type /type @/allOf/1", "type /type @/allOf/2/not"}},
      {R"({"properties": {"a": {"type": 5}, "b": {}, "c": 7}})",
       {"anyOf /properties/type/anyOf @/properties/a/type {enum /definitions/simpleTypes/enum "
        "@/properties/a/type | type /properties/type/anyOf/1/type @/properties/a/type}",
        "type /type @/properties/c"}},
      {R"({"dependencies": {"a": [], "b": ["x"], "c": 1}})",
       {"anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/a {type /type "
        "@/dependencies/a | minItems /definitions/stringArray/minItems @/dependencies/a}",
        "anyOf /properties/dependencies/additionalProperties/anyOf @/dependencies/c {type /type "
        "@/dependencies/c | type /definitions/stringArray/type @/dependencies/c}"}},
      {R"({"enum": [], "nullable": 3})", {}},
      {R"({"title": 1, "$schema": 2})",
       {"type /properties/$schema/type @/$schema", "type /properties/title/type @/title"}},
      {R"({"pattern": "("})", {"format /properties/pattern/format @/pattern"}},
      {R"({"patternProperties": {"(": {}}})", {}},
  };
  for (const CollectCase& c : cases) EXPECT_EQ(collect(c.schema), c.expected) << c.schema;
}

// Looks at what describe() leaves out: the value each kind carries, and who owns the instance. A
// message built from a failure depends on these, so they are checked through the accessor that
// fits each kind: value(), text() or limit().
TEST(MetaDraft4Test, FailurePayloads) {
  json::Value schema = parse(R"({"exclusiveMaximum": true, "maxItems": 1})");
  // "maxItems" is valid here, so the lone failure is the missing bound. Its payload names the
  // property that is absent, "maximum", not the flag that asked for it.
  BoxedError required = meta_draft4_check(schema);
  ASSERT_TRUE(required);
  EXPECT_EQ(required->kind().code(), ValidationErrorKind::Code::Required);
  // Asserted, not just expected, because the next line reads the payload as a string.
  ASSERT_TRUE(required->kind().value().is_string());
  EXPECT_EQ(required->kind().value().as_string(), "maximum");
  // Equal ids show that the failure refers to the very node in schema and not to an equal copy. A
  // caller therefore has to keep the schema alive for as long as it reads the instance of such a
  // failure.
  EXPECT_EQ(required->instance().id(), schema.id());  // the whole object, borrowed
  EXPECT_FALSE(required->owns_instance());

  // Two counts are negative. "maxItems" sorts before "properties", so the outer one is reported
  // and the nested -2 is not reached.
  json::Value counts = parse(R"({"maxItems": -1, "properties": {"a": {"maxItems": -2}}})");
  BoxedError minimum = meta_draft4_check(counts);
  ASSERT_TRUE(minimum);
  EXPECT_EQ(minimum->kind().code(), ValidationErrorKind::Code::Minimum);
  // The payload is the limit that was broken, 0, and not the offending -1. It is compared as
  // number text, so a change to 0.0 would be noticed too.
  EXPECT_EQ(minimum->kind().value().number_text(), "0");

  json::Value multiple = parse(R"({"multipleOf": -3})");
  BoxedError exclusive = meta_draft4_check(multiple);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(exclusive->kind().code(), ValidationErrorKind::Code::ExclusiveMinimum);
  EXPECT_EQ(exclusive->kind().value().number_text(), "0");

  json::Value pattern = parse(R"({"pattern": "(("})");
  BoxedError format = meta_draft4_check(pattern);
  ASSERT_TRUE(format);
  // The payload of a format failure is the name of the format, not the pattern that failed it.
  EXPECT_EQ(format->kind().text(), "regex");

  json::Value array = parse(R"({"allOf": []})");
  BoxedError min_items = meta_draft4_check(array);
  ASSERT_TRUE(min_items);
  EXPECT_EQ(min_items->kind().limit(), 1u);

  // Each failure holds its own copy of its location.
  BoxedError again = meta_draft4_check(array);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->schema_path(), min_items->schema_path());
  EXPECT_FALSE(again->schema_path().shares_text_with(min_items->schema_path()));
}

// Opens up the anyOf failure that "type" produces, using a string that is none of the allowed
// names. The outer failure borrows its instance while those inside its branches hold copies, so
// the two levels have different lifetime rules.
TEST(MetaDraft4Test, EnumFailureListsTheSevenNames) {
  json::Value schema = parse(R"({"type": "any"})");
  BoxedError error = meta_draft4_check(schema);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->owns_instance());
  const ErrorContext& branches = error->kind().context();
  // Both sizes are asserted before indexing: one list per anyOf branch, in branch order, with the
  // list of the first branch holding just the enum failure.
  ASSERT_EQ(branches.size(), 2u);
  ASSERT_EQ(branches[0].size(), 1u);
  const ValidationError& enum_failure = *branches[0][0];
  EXPECT_EQ(enum_failure.kind().code(), ValidationErrorKind::Code::Enum);
  std::string options;
  // Written out as compact JSON so that one comparison covers the names, their number and their
  // order.
  write_compact_json(enum_failure.kind().value(), options);
  EXPECT_EQ(options, R"(["array","boolean","integer","null","number","object","string"])");
  // Branch failures keep a copy of their instance, so they outlive the schema.
  EXPECT_TRUE(enum_failure.owns_instance());
  EXPECT_EQ(enum_failure.instance().as_string(), "any");
}

// Callers that pick a check by table position get draft 4 from slot 0. Comparing addresses catches
// a reordered table, which would still compile.
TEST(MetaDraft4Test, EntryTable) {
  EXPECT_EQ(meta_check_by_draft[0], &meta_draft4_check);
}

// The accepted patterns include a back-reference, lookahead, lookbehind and a control escape, so a
// regex engine without these would fail the test. The refused ones are unbalanced brackets, in
// both directions for parentheses, and a "*" with nothing to repeat. The empty pattern is valid.
TEST(MetaFormatsTest, RegexFormat) {
  struct RegexCase {
    const char* pattern;
    bool valid;
  };
  const RegexCase cases[] = {
      {"", true},           {"a{2,3}", true},      {"^(a)\\1$", true}, {"(?=a)b", true},
      {"(?<=a)b", true},    {"(?!a)", true},       {"\\cJ", true},     {"(", false},
      {"[a", false},        {"a)", false},         {"*", false},
  };
  for (const RegexCase& c : cases) {
    // The first call has to work the answer out unless an earlier test on this thread already
    // asked. Invalid patterns go through the same two calls, so a cached "false" must come back as
    // "false".
    EXPECT_EQ(regex_format_is_valid_cached(c.pattern), c.valid) << c.pattern;
    // The cached answer is the same.
    EXPECT_EQ(regex_format_is_valid_cached(c.pattern), c.valid) << c.pattern;
  }
}

// Runs on a new thread because the slot numbers below hold only if the cache starts empty. The
// cache belongs to the thread that asks, so patterns used by other tests do not show up here.
TEST(MetaFormatsTest, RegexCacheReplacesOldestFirst) {
  std::thread([] {
    MetaRegexCache& cache = meta_regex_cache();
    // If this fails, the return leaves just the lambda. The thread then ends normally and is still
    // joined.
    ASSERT_EQ(cache.size(), 0u);
    // One pattern more than the cache holds. p0 to p15 fill slots 0 to 15, then p16 wraps round to
    // slot 0 and pushes out p0, while p1 stays in slot 1. A change of kCapacity needs a new count
    // here and new slot numbers below.
    for (int i = 0; i < 17; ++i) {
      std::string pattern = "p";
      pattern += std::to_string(i);
      regex_format_is_valid_cached(pattern);
    }
    EXPECT_EQ(cache.size(), MetaRegexCache::kCapacity);
    EXPECT_EQ(cache.pattern_at(0), "p16");
    EXPECT_EQ(cache.pattern_at(1), "p1");
    // The first pattern was dropped: asking again recomputes it into the next slot.
    EXPECT_TRUE(regex_format_is_valid_cached("p0"));
    // p16 took slot 0, so slot 1 is the next to be replaced and p1, by now the oldest, makes way
    // for p0. Slot 2 must be left alone.
    EXPECT_EQ(cache.pattern_at(1), "p0");
    EXPECT_EQ(cache.pattern_at(2), "p2");
    // A held pattern is answered from its slot without replacing anything.
    EXPECT_TRUE(regex_format_is_valid_cached("p2"));
    EXPECT_EQ(cache.pattern_at(2), "p2");
  }).join();
}

TEST(MetaFormatsTest, SimpleTypeNames) {
  // Every name that may stand in "type" has to be here. The list must agree with the names
  // expected from meta_simple_type_names() at the end of this test.
  for (const char* text : {R"("array")", R"("boolean")", R"("integer")", R"("null")",
                           R"("number")", R"("object")", R"("string")"}) {
    EXPECT_TRUE(meta_common_simple_types_is_valid(parse(text))) << text;
  }
  // Near misses: wrong case, a prefix of a real name, and the empty string. An array with a valid
  // name inside is refused as well, because this check judges a single name and the array form of
  // "type" is a separate anyOf branch.
  for (const char* text : {R"("Integer")", R"("any")", R"("")", R"("strin")", R"(1)", R"(null)",
                           R"(["string"])", R"({"type": "string"})"}) {
    EXPECT_FALSE(meta_common_simple_types_is_valid(parse(text))) << text;
  }
  std::string text;
  write_compact_json(meta_simple_type_names(0), text);
  EXPECT_EQ(text, R"(["array","boolean","integer","null","number","object","string"])");
}

// A URI needs a scheme, while a reference may also be relative, a bare fragment or empty, so the
// rows differ only in those cases. A raw space or a byte outside ASCII is refused by both, though
// the same space written as %20 passes. Whatever is a URI here is also a reference.
TEST(MetaFormatsTest, UriFormats) {
  struct UriCase {
    const char* text;
    bool uri;
    bool reference;
  };
  const UriCase cases[] = {
      {"http://example.com/a?b=c#frag", true, true},
      {"urn:isbn:0451450523", true, true},
      {"http://example.com/%20a", true, true},
      {"relative/path", false, true},
      {"#frag", false, true},
      {"", false, true},
      {"http://example.com/a b", false, false},
      {"a b", false, false},
      {"http://example.com/\xc3\xa9", false, false},
  };
  for (const UriCase& c : cases) {
    std::string_view text = c.text;
    // Both drafts must answer alike, yet each is asked separately because each keeps its own
    // caches. These calls also fill the caches that the checks after the loop look at.
    EXPECT_EQ(meta_draft6_uri_format_is_valid(text), c.uri) << c.text;
    EXPECT_EQ(meta_draft7_uri_format_is_valid(text), c.uri) << c.text;
    EXPECT_EQ(meta_draft6_uri_reference_format_is_valid(text), c.reference) << c.text;
    EXPECT_EQ(meta_draft7_uri_reference_format_is_valid(text), c.reference) << c.text;
  }
  // Shows that there was something to clear; without it the zero sizes below would prove nothing.
  // The first argument selects the draft, false for 6 and true for 7, and each draft has two
  // caches, told apart by the second.
  EXPECT_GT(meta_uri_cache(false, false).size(), 0u);
  meta_draft6_clear_uri_caches();
  EXPECT_EQ(meta_uri_cache(false, false).size(), 0u);
  EXPECT_EQ(meta_uri_cache(false, true).size(), 0u);
  EXPECT_GT(meta_uri_cache(true, false).size(), 0u);  // the other draft keeps its answers
}

// The checks call themselves for each nested schema, so the depth of the input decides how much
// stack they use. The bound has to be high enough for the first two values and must stop the rest
// in every form of the check: entry, validity, validate and collect.
TEST(MetaDraft4Test, NestingIsBounded) {
  // Nesting that JSON text can hold passes.
  EXPECT_FALSE(meta_draft4_check(nested("not", 120, false)));
  EXPECT_TRUE(meta_draft4_root_is_valid(nested("items", 60, true)));

  // Deeper nesting, which only a value built in memory can have, fails at the bound instead of
  // exhausting the stack.
  json::Value deep = nested("not", 1000, false);
  BoxedError error = meta_draft4_check(deep);
  ASSERT_TRUE(error);
  // Hitting the bound is reported as a FalseSchema failure with an empty meta-schema location,
  // since no keyword of the meta-schema was broken. Only the instance path tells where the check
  // gave up.
  EXPECT_EQ(error->kind().code(), ValidationErrorKind::Code::FalseSchema);
  EXPECT_EQ(error->schema_path().text(), "");
  std::string expected_path;
  // The loop includes the limit itself, so the path has one step more than the limit. Were the
  // limit 3, the path would be /not/not/not/not: the schemas at depths 0 to 3 are read and the one
  // at depth 4 is refused.
  for (std::size_t i = 0; i <= kMetaCheckDepthLimit; ++i) expected_path += "/not";
  EXPECT_EQ(error->instance_path().text(), expected_path);

  // These keys reach the nested schema by other routes than "not": the first two through an anyOf,
  // "allOf" through an array. Each route has to pass the depth on, or the bound would not take
  // effect there. "allOf" accepts nothing but an array, hence the different last argument for it.
  for (const char* key : {"items", "additionalProperties", "allOf"}) {
    json::Value value = nested(key, 1000, std::string_view(key) == "allOf");
    EXPECT_FALSE(meta_draft4_root_is_valid(value)) << key;
    BoxedError failure = meta_draft4_check(value);
    ASSERT_TRUE(failure) << key;
    InstancePath root;
    ErrorList all;
    meta_draft4_root_collect(value, root, all);
    // Asks only that something was collected, because the shape of the failure depends on the key:
    // an anyOf wraps the failure at the bound in its branch list.
    EXPECT_FALSE(all.empty()) << key;
  }

  // A value 100,000 levels deep gets from the entry what the root check reports: a failure at
  // the bound for keywords read as schemas, none under "default".
  InstancePath top;
  for (const char* key : {"not", "items", "additionalItems", "dependencies", "default"}) {
    // Declared before the two failures, so it is destroyed after them and any instance they borrow
    // stays valid.
    json::Value value = nested(key, 100000, false);
    BoxedError failure = meta_draft4_check(value);
    BoxedError root_failure = meta_draft4_root_validate(value, top);
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses. The value of "default" is not read as a schema, so even this depth passes there.
    const bool read = key != std::string_view("default");
    // Both results are asserted first because describe() below dereferences them, and for
    // "default" both are empty.
    ASSERT_EQ(static_cast<bool>(failure), read) << key;
    ASSERT_EQ(static_cast<bool>(root_failure), read) << key;
    if (read) EXPECT_EQ(describe(*failure), describe(*root_failure)) << key;
  }
}

// A check against schemas written elsewhere: any failure here means that the meta-schema check is
// too strict. The rows above cover the opposite mistake, letting a bad schema through.
TEST(MetaDraft4Test, TestSuiteSchemasPass) {
  fs::path dir = testing::shared_dir() / "jsonschema-test-suite" / "tests" / "draft4";
  // The suite is optional data, so its absence skips the test instead of failing it.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "JSON-Schema-Test-Suite not found at " << dir;
  std::size_t schemas = 0;
  for_each_suite_schema(dir, false, [&](json::ValueRef schema, const std::string& where) {
    ++schemas;
    BoxedError error = meta_draft4_check(schema);
    EXPECT_FALSE(error) << where << ": " << (error ? describe(*error) : "");
  });
  // Guards against an empty pass: if the directory exists but yields no schemas, the callback
  // never runs and no other expectation could fail.
  EXPECT_GT(schemas, 0u);
}

}  // namespace
}  // namespace quorvela::tessaly
