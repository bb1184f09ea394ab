/*
 * Pins down predicates that judge from a schema alone whether it accepts every value or none,
 * along with the checks on keywords, type lists, references and patterns that go with them. An
 * answer of true is a proof, while false means only that nothing was shown, so one schema can get
 * false from both schema_always_true and schema_always_false, as null does. The resolving variants
 * also take the root document and a ResolveChain, whose chain holds the targets being followed and
 * whose memo holds judged ones. The chain must be left as it was found, and the tests check this
 * after their calls.
 */
#include "zembra/satisfiability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "test_util.h"

namespace quorvela::zembra {
namespace {

using testing::parse;

struct Case {
  const char* schema;
  bool expected;
};

// A schema passes only if each of its keywords is an annotation or trivially satisfied. For
// {"not": {"not": {}}} the inner "not" rejects everything, so the outer one accepts everything. An
// "anyOf" can also pass by naming all seven types in separate alternatives. Dropping "integer"
// loses the proof, although "number" covers integers. "oneOf" needs exactly one match, so [true,
// true] does not pass.
TEST(SchemaAlwaysTrue, Table) {
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"{}", true},
      {R"({"description": "d", "x-internal": 1})", true},
      {R"({"not": false})", true},
      {R"({"not": false, "type": "string"})", false},
      {R"({"items": true})", true},
      {R"({"items": [true]})", false},
      {R"({"properties": {}})", true},
      {R"({"properties": {"a": {}}})", false},
      {R"({"nullable": true})", true},
      {R"({"x-nullable": true, "title": "t"})", true},
      {R"({"nullable": true, "type": "string"})", false},
      {R"({"nullable": false})", false},
      {R"("string")", false},
      {"null", false},
      {"[]", false},
      {"1", false},
      {R"({"anyOf": [{"type": "null"}, {"type": "boolean"}, {"type": "integer"},
           {"type": "number"}, {"type": "string"}, {"type": "array"}, {"type": "object"}]})",
       true},
      {R"({"anyOf": [{"type": "null"}, {"type": "boolean"}, {"type": "number"},
           {"type": "string"}, {"type": "array"}, {"type": "object"}]})",
       false},
      {R"({"anyOf": [{"type": "null", "minLength": 1}, {"type": "boolean"}, {"type": "integer"},
           {"type": "number"}, {"type": "string"}, {"type": "array"}, {"type": "object"}]})",
       false},
      {R"({"anyOf": [true], "type": "string"})", false},
      {R"({"anyOf": [{}, {"type": "string"}], "description": "x"})", true},
      {R"({"allOf": []})", true},
      {R"({"allOf": [{}, true]})", true},
      {R"({"allOf": [{"type": "string"}]})", false},
      {R"({"oneOf": [true, false]})", true},
      {R"({"oneOf": [true, true]})", false},
      {R"({"oneOf": []})", false},
      {R"({"additionalProperties": {}, "unevaluatedItems": true})", true},
      {R"({"not": {"not": {}}})", true},
      {R"({"$ref": "#/definitions/A"})", false},
  };
  for (const Case& c : cases) {
    const json::Value s = parse(c.schema);
    EXPECT_EQ(schema_always_true(s), c.expected) << c.schema;
  }
}

// An "enum" or "const" is weighed against "type": if no listed value fits a listed type, nothing
// can pass. 1.5 is no integer, so that schema is always false, while 1.0 and 2e3 are whole numbers
// and fit. A type that is not recognised, such as "float" or 3, leaves the question open, but an
// empty type list admits nothing. Only the boolean true makes a schema nullable, so "x-nullable":
// "yes" changes nothing.
TEST(SchemaAlwaysFalse, Table) {
  const Case cases[] = {
      {"false", true},
      {"true", false},
      {"{}", false},
      {"null", false},
      {R"({"enum": []})", true},
      {R"({"enum": ["a", "b"], "type": "integer"})", true},
      {R"({"enum": [1.0], "type": "integer"})", false},
      {R"({"enum": [2e3], "type": "integer"})", false},
      {R"({"enum": [1.5], "type": "integer"})", true},
      {R"({"enum": [1.5], "type": "number"})", false},
      {R"({"enum": ["a"], "type": "float"})", false},
      {R"({"enum": ["a"], "type": []})", true},
      {R"({"enum": ["a"], "type": ["integer", "string"]})", false},
      {R"({"enum": ["a"], "type": ["integer", 3]})", false},
      {R"({"enum": [null, true, [], {}], "type": "string"})", true},
      {R"({"const": "x", "type": "number"})", true},
      {R"({"const": 3, "type": "number"})", false},
      {R"({"const": "x"})", false},
      {R"({"not": {}})", true},
      {R"({"not": {}, "description": "d", "items": true})", true},
      {R"({"not": {}, "type": "string"})", false},
      {R"({"not": true})", true},
      {R"({"not": {"type": "string"}})", false},
      // A null passes an object that says it is nullable, whatever else it says.
      {R"({"enum": [], "nullable": true})", false},
      {R"({"enum": ["a"], "type": "integer", "x-nullable": true})", false},
      {R"({"not": {}, "nullable": true})", false},
      {R"({"not": {}, "x-nullable": false})", true},
      {R"({"enum": [], "x-nullable": "yes"})", true},
  };
  for (const Case& c : cases) {
    const json::Value s = parse(c.schema);
    EXPECT_EQ(schema_always_false(s), c.expected) << c.schema;
  }
}

// The plain check does not look into the elements of an "items" list or the members of
// "properties", and it follows no reference. The resolving check does all three, so it says true
// wherever the plain one does and in more rows besides.
TEST(KeywordTriviallySatisfied, PlainAndResolving) {
  const json::Value root = parse(R"({"definitions": {"Any": {}, "Str": {"type": "string"}}})");
  struct Row {
    const char* name;
    const char* value;
    bool plain;
    bool resolving;
  };
  const Row rows[] = {
      {"not", "false", true, true},
      {"not", "{}", false, false},
      {"items", "true", true, true},
      {"items", "[true, {}]", false, true},
      {"items", "[]", false, true},
      {"items", "[{\"type\": \"string\"}]", false, false},
      {"items", "3", false, false},
      {"properties", "{}", true, true},
      {"properties", R"({"a": {}})", false, true},
      {"properties", R"({"a": {"$ref": "#/definitions/Any"}})", false, true},
      {"properties", R"({"a": {"$ref": "#/definitions/Str"}})", false, false},
      {"patternProperties", "[]", false, false},
      {"additionalProperties", R"({"$ref": "#/definitions/Any"})", false, true},
      {"unevaluatedProperties", "false", false, false},
      {"type", "\"string\"", false, false},
  };
  for (const Row& r : rows) {
    const json::Value v = parse(r.value);
    EXPECT_EQ(keyword_trivially_satisfied(r.name, v), r.plain) << r.name << " " << r.value;
    // Each row gets a new chain, so that a target remembered from one row cannot decide the next.
    ResolveChain chain;
    EXPECT_EQ(keyword_trivially_satisfied_resolving(r.name, v, root, chain), r.resolving)
        << r.name << " " << r.value;
    // Targets put on the chain have to come off again when the answer is false too, as in the row
    // that refers to "Str".
    EXPECT_TRUE(chain.chain.empty());
  }
}

// Names are compared exactly and with case, apart from the prefix "x-", which is enough on its
// own. "nullable" is not an annotation, because it affects which values pass.
TEST(IsAnnotationKeyword, Names) {
  for (const char* name : {"x-nullable", "x-", "$id", "title", "$defs", "example", "default",
                           "$schema", "$anchor", "$comment", "examples", "readOnly", "writeOnly",
                           "deprecated", "description", "definitions", "$vocabulary"}) {
    EXPECT_TRUE(is_annotation_keyword(name)) << name;
  }
  for (const char* name : {"x", "", "X-a", "id", "nullable", "type", "$ref", "Title"}) {
    EXPECT_FALSE(is_annotation_keyword(name)) << name;
  }
}

// All seven type names must appear, each as the single "type" of some element, and an empty list
// covers nothing. Other keywords in an element are accepted here only as annotations or when
// trivially satisfied, like "title" and "items": true.
TEST(TypesCoverAll, Lists) {
  EXPECT_FALSE(types_cover_all(std::span<const json::ValueRef>()));
  const json::Value all = parse(
      R"([{"type": "null"}, {"type": "boolean", "title": "b"}, {"type": "integer"},
          {"type": "number", "items": true}, {"type": "string"}, {"type": "array"},
          {"type": "object"}])");
  EXPECT_TRUE(types_cover_all(all));
  std::vector<json::ValueRef> elements(all.items().begin(), all.items().end());
  EXPECT_TRUE(types_cover_all(elements));
  // Index 2 is the "integer" element. Its loss breaks the cover although "number" is still listed.
  elements.erase(elements.begin() + 2);
  EXPECT_FALSE(types_cover_all(elements));
  // Type arrays and unknown names add nothing.
  const json::Value arrays = parse(
      R"([{"type": ["null", "boolean", "integer", "number", "string", "array", "object"]}])");
  EXPECT_FALSE(types_cover_all(arrays));
}

// A reference proves its schema true only if the target exists, is itself always true and has no
// constraining sibling. Loop1 leads to Loop2, whose "allOf" leads back to Loop1. That target is
// already being followed, so the answer is false instead of endless recursion. "pct%25" decodes to
// the key "pct%", while "%FF" does not decode to valid UTF-8 and so finds nothing.
TEST(SchemaAlwaysTrueResolving, References) {
  const json::Value root = parse(R"({
    "definitions": {
      "Empty": {},
      "Str": {"type": "string"},
      "Self": {"$ref": "#/definitions/Self"},
      "Loop1": {"$ref": "#/definitions/Loop2"},
      "Loop2": {"allOf": [{"$ref": "#/definitions/Loop1"}]},
      "Via": {"items": {"$ref": "#/definitions/Empty"}},
      "Esc": {"a/b": 1},
      "pct%": {}
    }})");
  struct Row {
    const char* schema;
    bool expected;
  };
  const Row rows[] = {
      {R"({"$ref": "#/definitions/Empty", "description": "d"})", true},
      {R"({"$ref": "#/definitions/Str"})", false},
      {R"({"$ref": "#/definitions/Self"})", false},
      {R"({"$ref": "#/definitions/Loop1"})", false},
      {R"({"$ref": "#/definitions/Missing"})", false},
      {R"({"$ref": "#/definitions/Empty", "type": "string"})", false},
      {R"({"$ref": 3})", false},
      {R"({"$ref": "#/definitions/Via"})", true},
      {R"({"$ref": "#/definitions/pct%25"})", true},
      {R"({"$ref": "#/definitions/%FF"})", false},
      {R"({"allOf": [{"$ref": "#/definitions/Empty"}]})", true},
      {R"({"anyOf": [{"$ref": "#/definitions/Empty"}], "items": {"$ref": "#/definitions/Via"}})",
       true},
      {R"({"not": {"$ref": "#/definitions/Empty"}})", false},
  };
  for (const Row& r : rows) {
    const json::Value s = parse(r.schema);
    ResolveChain chain;
    EXPECT_EQ(schema_always_true_resolving(s, root, chain), r.expected) << r.schema;
    EXPECT_TRUE(chain.chain.empty()) << r.schema;
  }
}

// A schema with a reference to a target already on the chain proves nothing.
TEST(SchemaAlwaysTrueResolving, TargetOnChainIsFalse) {
  const json::Value root = parse(R"({"definitions": {"A": {}}})");
  const json::Value s = parse(R"({"$ref": "#/definitions/A"})");
  ResolveChain chain;
  // Puts the target on the chain by hand, as if the call came from inside its resolution. "A" is
  // {} and would otherwise give true, so the chain alone causes the false.
  chain.chain.insert(root.find("definitions")->find("A")->id());
  EXPECT_FALSE(schema_always_true_resolving(s, root, chain));
  // The call must not remove an entry that it did not add.
  EXPECT_EQ(chain.chain.size(), 1u);
}

// A wide diamond of references is judged once per target, not once per path.
TEST(SchemaAlwaysTrueResolving, DiamondIsMemoised) {
  std::string doc = R"({"definitions": {"D0": {})";
  // Each level refers twice to the one below, so D60 reaches D0 along 2^60 paths. Without the memo
  // the test would not finish in any useful time.
  constexpr int kLevels = 60;
  for (int i = 1; i <= kLevels; ++i) {
    const std::string prev = "#/definitions/D" + std::to_string(i - 1);
    doc += ", \"D" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"" + prev +
           "\"}, {\"$ref\": \"" + prev + "\"}]}";
  }
  doc += "}}";
  const json::Value root = parse(doc);
  const json::Value s =
      parse("{\"$ref\": \"#/definitions/D" + std::to_string(kLevels) + "\"}");
  ResolveChain chain;
  EXPECT_TRUE(schema_always_true_resolving(s, root, chain));
  // The definitions run from D0 to D60, so there are at most 61 targets to remember.
  EXPECT_LE(chain.memo.size(), static_cast<std::size_t>(kLevels + 1));
}

// The nested "items" end in {}, so every value does pass. The false from schema_always_true comes
// from the depth of the schema and is the answer for "not shown".
TEST(SchemaPredicates, DeepNestingAnswersNotShown) {
  std::string deep;
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) deep += R"({"items": )";
  deep += "{}";
  for (int i = 0; i < kDepth; ++i) deep += "}";
  json::ParseOptions options;
  // Raised far above the nesting of the text, so that the parser's own limit does not refuse it
  // before the predicates see it.
  options.max_depth = 10 * kDepth;
  auto v = json::parse(deep, options);
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(schema_always_true(*v));
  EXPECT_FALSE(schema_always_false(*v));
}

// Leading "#" characters are dropped and a reference without one is accepted. Percent escapes are
// decoded, a malformed one such as "%2" or "%zz" stays as written, and the result must be valid
// UTF-8: a lone C3 byte or an encoded surrogate fails. Pointer escapes are left for later, so
// "%7e0" becomes "~0" and not "~".
TEST(DecodeLocalReference, Forms) {
  struct Row {
    const char* ref;
    const char* decoded;  // null: fails
  };
  const Row rows[] = {
      {"#/a/b", "/a/b"},   {"##/a", "/a"},       {"#", ""},         {"/x%20y", "/x y"},
      {"#/%7e0", "/~0"},   {"#/a%2", "/a%2"},    {"#/a%zz", "/a%zz"}, {"#/%C3%A9", "/\xC3\xA9"},
      {"#/%FF", nullptr},  {"#/%C3", nullptr},   {"#/%ED%A0%80", nullptr},
  };
  for (const Row& r : rows) {
    auto d = decode_local_reference(r.ref);
    if (r.decoded == nullptr) {
      EXPECT_FALSE(d.ok()) << r.ref;
    } else {
      ASSERT_TRUE(d.ok()) << r.ref;
      EXPECT_EQ(*d, r.decoded) << r.ref;
    }
  }
}

// Patterns are searched for and not anchored, so "a*" matches any text through an empty match.
// "^.*$" does not, since "." stops at a line break. As elsewhere, false means not shown: "^a*"
// also finds an empty match in every text and still gets false. "[" does not compile and proves
// nothing in either direction.
TEST(PatternPredicates, Table) {
  for (const char* p : {".*", "^[\\s\\S]*$", "a*", "(|x)", "^(.|\\n)*$"}) {
    EXPECT_TRUE(pattern_matches_everything(p)) << p;
  }
  // A bounded repetition between both anchors rejects every longer text ("abcdef" here), so
  // such a pattern is not taken to match everything even though its class covers every character.
  for (const char* p : {"^.*$", "^a*", "^$", "[", "^[\\s\\S]{0,5}$"}) {
    EXPECT_FALSE(pattern_matches_everything(p)) << p;
  }
  for (const char* p : {"a^", "$a"}) EXPECT_TRUE(pattern_never_matches(p)) << p;
  // In "(a^)|b" the second branch can match, and "a{0}^" consumes nothing before the anchor, so
  // neither is impossible.
  for (const char* p : {"(a^)|b", "a{0}^", "["}) EXPECT_FALSE(pattern_never_matches(p)) << p;
}

}  // namespace
}  // namespace quorvela::zembra
